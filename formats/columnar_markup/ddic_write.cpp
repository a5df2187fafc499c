// DDI Codebook documents written (see ddic_write.h).
//
// The data file holds one line per record, one field per selected variable, written by the
// delimited writer (no names line; dates "%Y-%0m-%0d", times "%0H:%0M:%0S", datetimes
// "%Y-%0m-%0dT%0H:%0M:%0S", a fraction of a second after the seconds when the value has one).
// The document is printed as text, tab-indented with LF line ends:
//
//   codeBook (version 2.5, ID, codeBookAgency)
//     docDscr/citation       titl (the input's file name), prodDate, software
//     stdyDscr/citation      titl
//     fileDscr (ID)          fileTxt: fileName, dimensns (caseQnty: the records the data file
//                            holds; varQnty: its fields), fileType charset="UTF-8"
//     dataDscr               one var per field (ID, name, files = the fileDscr ID, dcml), with
//                            location width, labl, invalrng items, catgry, varFormat
//
// Numbers (VALUE, catValu) are the library's number text, exact to 15 significant digits. Every
// text is escaped for XML 1.0; characters XML 1.0 cannot hold become U+FFFD.
#include "formats/columnar_markup/ddic_write.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/module_state.h"
#include "core/option_slots.h"
#include "core/output.h"
#include "core/value_labels.h"
#include "formats/columnar_markup/ddi_services.h"
#include "formats/text/delimited.h"
#include "korrapin.h"
#include "platform/dates.h"
#include "platform/file_object.h"
#include "platform/file_system.h"
#include "platform/number_text.h"

namespace kr {
namespace {

// Module error codes (output direction).
constexpr int32_t kErrDataFile = 31;    // the data file could not be completed (data phase)
constexpr int32_t kErrDocument = 32;    // the document could not be written
constexpr int32_t kErrIdentifier = 33;  // no identifier: the system's random source failed

constexpr int32_t kDataBuffer = 8192;
constexpr const char *kDefaultAgency = "example.org";
constexpr size_t kIdSize = 33;

// The variables whose user-missing value the current record carries: the data file keeps the
// value (the document declares it missing), so the delimited writer sees it as present.
// widest: by variable number, the longest text a time or datetime of the data file had (a
// duration of days or a negative one, a fraction of a second); the document, written at close,
// declares that width.
struct DdicWriterState : ModuleState {
    DdiUnmarked unmarked;
    std::vector<uint32_t> widest;
    std::string scratch;
};

bool is_number_type(uint16_t type) { return type >= kTypeByte && type <= kTypeDouble; }

// Appends the UTF-8 text escaped for XML 1.0: "&" and "<" always, ">" in text, the double quote
// in attribute values. Control characters a parser would change go as character references (CR
// everywhere; TAB and LF in attributes, where they would become blanks). What XML 1.0 cannot
// hold at all (other control characters, U+FFFE, U+FFFF, bytes that are no UTF-8) becomes
// U+FFFD and is counted in *replaced.
void append_escaped(std::string &out, std::string_view text, bool in_attribute, int *replaced) {
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            switch (c) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += in_attribute ? ">" : "&gt;"; break;
                case '"': out += in_attribute ? "&quot;" : "\""; break;
                case '\r': out += "&#13;"; break;
                case '\t': out += in_attribute ? "&#9;" : "\t"; break;
                case '\n': out += in_attribute ? "&#10;" : "\n"; break;
                default:
                    if (c < 0x20 || c == 0x7F) {
                        if (c == 0x7F) {
                            out.push_back(static_cast<char>(c));  // DEL is allowed in XML 1.0
                        } else {
                            out += "\xEF\xBF\xBD";
                            ++*replaced;
                        }
                    } else {
                        out.push_back(static_cast<char>(c));
                    }
                    break;
            }
            ++i;
            continue;
        }
        const size_t length = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        uint32_t cp = length == 2 ? c & 0x1Fu : length == 3 ? c & 0x0Fu : c & 0x07u;
        bool valid = length != 0 && i + length <= n;
        for (size_t k = 1; valid && k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) valid = false;
            else cp = (cp << 6) | (s[i + k] & 0x3Fu);
        }
        static constexpr uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
        valid = valid && cp >= kMinimum[length] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) &&
                cp != 0xFFFE && cp != 0xFFFF;
        if (!valid) {
            out += "\xEF\xBF\xBD";
            ++*replaced;
            // A broken sequence loses its lead byte only; what follows is looked at again.
            ++i;
            continue;
        }
        out.append(text.data() + i, length);
        i += length;
    }
}

void append_number(std::string &out, double value) {
    char text[kNumberTextSize];
    const int n = format_double(text, value);
    out.append(text, static_cast<size_t>(std::max(n, 0)));
}

// The document under construction, one line at a time.
class DocumentText {
public:
    std::string text;
    int replaced = 0;

    DocumentText &line(int tabs) {
        text.append(static_cast<size_t>(tabs), '\t');
        return *this;
    }
    DocumentText &operator<<(std::string_view raw) {
        text += raw;
        return *this;
    }
    DocumentText &operator<<(int64_t n) {
        text += std::to_string(n);
        return *this;
    }
    DocumentText &text_of(std::string_view s) {
        append_escaped(text, s, false, &replaced);
        return *this;
    }
    DocumentText &attribute_of(std::string_view s) {
        append_escaped(text, s, true, &replaced);
        return *this;
    }
    DocumentText &number(double value) {
        append_number(text, value);
        return *this;
    }
    void end() { text += '\n'; }
};

std::string_view file_part(std::string_view path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// The path with the extension of its last component replaced (or added).
std::string with_extension(std::string_view path, std::string_view extension) {
    const size_t name = path.size() - file_part(path).size();
    const size_t dot = path.rfind('.');
    const size_t cut = dot != std::string_view::npos && dot >= name ? dot : path.size();
    return std::string(path.substr(0, cut)) + std::string(extension);
}

struct Failure {
    int32_t code;
    uint32_t phase;
};

void make_id_or_fail(char *buffer) {
    if (ddic_make_id(buffer) == nullptr) throw Failure{kErrIdentifier, kModuleErrorDictionary};
}

uint32_t location_width(const Variable *v, uint32_t widest) {
    const auto measured = [v] {
        return v->output_width > 0 ? v->output_width : static_cast<uint32_t>(std::max(v->print_width, 0));
    };
    switch (v->type) {
        case kTypeDate: return 11;
        case kTypeTime: return std::max<uint32_t>(8, widest);
        case kTypeDateTime:
            return std::max({static_cast<uint32_t>(std::max(v->print_width, 0)), uint32_t{20}, widest});
        case kTypeString: return std::max<uint32_t>(measured(), 1);
        default: {
            const uint32_t w = measured();
            return w > 0 ? w : 8;
        }
    }
}

void write_format(DocumentText &out, const Variable *v, uint32_t width) {
    out.line(3) << "<ddi:varFormat type=\"";
    const char *prefix = "F";
    switch (v->type) {
        case kTypeString:
            out << "character\" category=\"other\" schema=\"other\" formatname=\"A\">";
            prefix = "A";
            break;
        case kTypeDate:
            out << "character\" category=\"date\" schema=\"other\" formatname=\"Date\">";
            prefix = "Date";
            break;
        case kTypeDateTime:
            out << "character\" category=\"date\" schema=\"other\" formatname=\"DateTime\">";
            prefix = "DateTime";
            break;
        case kTypeTime:
            out << "character\" category=\"date\" schema=\"other\" formatname=\"Time\">";
            prefix = "Time";
            break;
        default:
            out << "numeric\" schema=\"other\" formatname=\"F\">";
            break;
    }
    out << prefix << static_cast<int64_t>(width) << "</ddi:varFormat>";
    out.end();
}

void write_variable(DocumentText &out, const Variable *v, const char *file_id, uint32_t widest) {
    char id[kIdSize];
    make_id_or_fail(id);
    out.line(2) << "<ddi:var ID=\"" << id << "\" name=\"";
    const size_t name_length = v->name_length > 0 ? v->name_length : strnlen(v->name, kVarNameMax);
    out.attribute_of(std::string_view(v->name, name_length)) << "\" files=\"" << file_id << "\"";
    // The decimals travel beside the format, which DDI names without them.
    if (is_number_type(v->type) && v->decimals != kDecimalsNone) out << " dcml=\"" << int64_t{v->decimals} << "\"";
    out << ">";
    out.end();
    // The children in the order the schema's sequence gives them: location, labl, invalrng,
    // catgry, varFormat.
    const uint32_t width = location_width(v, widest);
    out.line(3) << "<ddi:location width=\"" << static_cast<int64_t>(width) << "\"/>";
    out.end();
    if (v->label != nullptr && v->label_length > 0) {
        out.line(3) << "<ddi:labl xml:lang=\"en-US\">";
        out.text_of(std::string_view(v->label, v->label_length)) << "</ddi:labl>";
        out.end();
    }

    // The user-missing values: discrete ones as items, ranges as range elements whose open end
    // has no bound (LO THRU x gives max alone). A list that held ranges only up to its first one
    // lost the rest of the definition, and an empty invalrng is not valid.
    if (v->type != kTypeString && v->missing_kind[0] != kMissingUnused) {
        out.line(2) << "<ddi:invalrng>";
        out.end();
        const auto range = [&out](const double *low, const double *high) {
            const bool whole = (low == nullptr || std::trunc(*low) == *low) && (high == nullptr || std::trunc(*high) == *high);
            out.line(3) << "<ddi:range UNITS=\"" << (whole ? "INT" : "REAL") << "\"";
            if (low != nullptr) (out << " min=\"").number(*low) << "\"";
            if (high != nullptr) (out << " max=\"").number(*high) << "\"";
            out << "/>";
            out.end();
        };
        for (int i = 0; i < kMissingSlots; ++i) {
            const double *x = &v->missing_value[i];
            switch (v->missing_kind[i]) {
                case kMissingDiscrete:
                    out.line(3) << "<ddi:item VALUE=\"";
                    out.number(*x) << "\"/>";
                    out.end();
                    break;
                case kMissingAtOrAbove: range(x, nullptr); break;
                case kMissingAtOrBelow: range(nullptr, x); break;
                case kMissingRangeLow:
                    if (i + 1 < kMissingSlots) range(x, &v->missing_value[i + 1]);
                    ++i;
                    break;
                default: break;
            }
        }
        out.line(2) << "</ddi:invalrng>";
        out.end();
    }

    if (v->labels != nullptr) {
        for (uint32_t i = 0; i < v->label_count; ++i) {
            const ValueLabel &l = v->labels[i];
            const bool string = v->type == kTypeString;
            out.line(2) << (!string && var_is_user_missing(v, l.value) != 0 ? "<ddi:catgry missing=\"Y\">"
                                                                            : "<ddi:catgry>");
            out.end();
            out.line(3) << "<ddi:catValu>";
            if (string) {
                const size_t length = l.value_text != nullptr ? static_cast<size_t>(std::max(l.value_length, 0)) : 0;
                out.text_of(std::string_view(l.value_text != nullptr ? l.value_text : "", length));
            } else {
                out.number(l.value);
            }
            out << "</ddi:catValu>";
            out.end();
            out.line(3) << "<ddi:labl xml:lang=\"en-US\">";
            out.text_of(std::string_view(l.label != nullptr ? l.label : "",
                                         l.label != nullptr ? static_cast<size_t>(std::max(l.label_length, 0)) : 0))
                << "</ddi:labl>";
            out.end();
            out.line(2) << "</ddi:catgry>";
            out.end();
        }
    }
    write_format(out, v, width);
    out.line(2) << "</ddi:var>";
    out.end();
}

std::string production_time() {
    DateParts p{};
    date_now_parts(&p);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month + 1, p.day, p.hour, p.minute,
                  p.second);
    return text;
}

std::string build_document(Environment *env) {
    TransferState &t = env->transfer;
    const char *option = option_text(env, kOptDdiAgency);
    const std::string agency = option != nullptr && option[0] != '\0' ? option : kDefaultAgency;
    const std::string when = production_time();
    const std::string_view title = file_part(t.input_path);
    const char *version = KR_GetDLLVersion();

    char codebook_id[kIdSize];
    make_id_or_fail(codebook_id);
    DocumentText out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    out.end();
    out << "<!--This file was produced automatically by Korrapin v. " << version << "-->";
    out.end();
    out << "<ddi:codeBook version=\"2.5\" ID=\"" << codebook_id << "\" codeBookAgency=\"";
    out.attribute_of(agency) << "\" elementVersion=\"1.0.0\" xmlns:ddi=\"ddi:codebook:2_5\">";
    out.end();
    out.line(1) << "<ddi:docDscr>";
    out.end();
    out.line(2) << "<ddi:citation>";
    out.end();
    out.line(3) << "<ddi:titlStmt>";
    out.end();
    out.line(4) << "<ddi:titl>";
    out.text_of(title) << "</ddi:titl>";
    out.end();
    out.line(3) << "</ddi:titlStmt>";
    out.end();
    out.line(3) << "<ddi:prodStmt>";
    out.end();
    out.line(4) << "<ddi:prodDate date=\"" << when << "\">" << when << "</ddi:prodDate>";
    out.end();
    out.line(4) << "<ddi:software version=\"" << version << "\">Korrapin</ddi:software>";
    out.end();
    out.line(3) << "</ddi:prodStmt>";
    out.end();
    out.line(2) << "</ddi:citation>";
    out.end();
    out.line(1) << "</ddi:docDscr>";
    out.end();
    out.line(1) << "<ddi:stdyDscr>";
    out.end();
    out.line(2) << "<ddi:citation>";
    out.end();
    out.line(3) << "<ddi:titlStmt>";
    out.end();
    out.line(4) << "<ddi:titl>";
    out.text_of(title) << "</ddi:titl>";
    out.end();
    out.line(3) << "</ddi:titlStmt>";
    out.end();
    out.line(3) << "<ddi:prodStmt/>";
    out.end();
    out.line(2) << "</ddi:citation>";
    out.end();
    out.line(1) << "</ddi:stdyDscr>";
    out.end();

    int64_t fields = 0;
    for (const Variable *v = t.variables; v != nullptr; v = v->next)
        if (v->selected) ++fields;
    char file_id[kIdSize];
    make_id_or_fail(file_id);
    out.line(1) << "<ddi:fileDscr ID=\"" << file_id << "\">";
    out.end();
    out.line(2) << "<ddi:fileTxt>";
    out.end();
    out.line(3) << "<ddi:fileName>";
    out.text_of(title) << "</ddi:fileName>";
    out.end();
    out.line(3) << "<ddi:dimensns>";
    out.end();
    out.line(4) << "<ddi:caseQnty>" << int64_t{t.records_written} << "</ddi:caseQnty>";
    out.end();
    out.line(4) << "<ddi:varQnty>" << fields << "</ddi:varQnty>";
    out.end();
    out.line(3) << "</ddi:dimensns>";
    out.end();
    out.line(3) << "<ddi:fileType charset=\"UTF-8\">DDI-Codebook XML + Delimited Data</ddi:fileType>";
    out.end();
    out.line(2) << "</ddi:fileTxt>";
    out.end();
    out.line(1) << "</ddi:fileDscr>";
    out.end();
    out.line(1) << "<ddi:dataDscr>";
    out.end();
    const DdicWriterState *s = state_as<DdicWriterState>(t.output_state);
    size_t number = 0;
    for (const Variable *v = t.variables; v != nullptr; v = v->next, ++number)
        if (v->selected)
            write_variable(out, v, file_id, s != nullptr && number < s->widest.size() ? s->widest[number] : 0);
    out.line(1) << "</ddi:dataDscr>";
    out.end();
    out << "</ddi:codeBook>";
    out.end();
    if (out.replaced > 0)
        send_message(env, kMsgWarnings,
                     "%sSome texts of the DDI Codebook held characters that XML 1.0 cannot hold; %d of them were "
                     "written as U+FFFD.",
                     "Warning:", out.replaced);
    return std::move(out.text);
}

bool written_well(const FileObject *f) { return (f->error_bits & (kFileErrorWrite | kFileErrorPutc)) == 0; }

}  // namespace

char *ddic_make_id(char *buffer) {
    char uuid[37];
    if (ddi_make_uuid(uuid) != 0) return nullptr;
    size_t n = 0;
    for (const char *p = uuid; *p != '\0'; ++p)
        if (*p != '-') buffer[n++] = *p;
    buffer[n] = '\0';
    if (buffer[0] >= '0' && buffer[0] <= '9') buffer[0] = 'Z';
    return buffer;
}

void ddic_output_name(char *path, size_t size) {
    const std::string_view current(path);
    const std::string_view name = file_part(current);
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && strcasecmp(name.data() + dot, ".xml") == 0) return;
    const std::string renamed = with_extension(current, ".xml");
    if (renamed.size() < size) std::memcpy(path, renamed.c_str(), renamed.size() + 1);
}

int32_t ddic_open_output(Environment *env) {
    TransferState &t = env->transfer;
    const std::string data = with_extension(t.output_path, ".dat");
    // The core made the document's file already; a failed open takes it away again.
    auto refuse = [env, &data] {
        env->transfer.output_incomplete = 1;
        raise_fatal_error(env, "Error writing output file %s", data.c_str());
    };
    if (access_utf8(data.c_str(), F_OK) == 0 && !ask_overwrite(env, data.c_str())) refuse();
    FileObject *f = fobj_open(env, data.c_str(), "wb", kDataBuffer);
    if (f == nullptr) refuse();
    register_side_file(env, data.c_str());
    if (t.output_file != nullptr) fobj_close(t.output_file);
    t.output_file = f;
    make_state<DdicWriterState>(t.output_state).unmarked.reserve(static_cast<size_t>(std::max(t.variable_count, 0)));
    return 0;
}

int32_t ddic_write_record(Environment *env) {
    TransferState &t = env->transfer;
    DdicWriterState *s = state_as<DdicWriterState>(t.output_state);
    if (s == nullptr) return txt_write_delimited_record(env);
    size_t number = 0;
    for (const Variable *v = t.variables; v != nullptr; v = v->next, ++number) {
        if (!v->selected || v->missing_now != kMissingNone || (v->type != kTypeTime && v->type != kTypeDateTime))
            continue;
        double value;
        std::memcpy(&value, t.record_buffer + v->offset, sizeof value);
        const uint32_t n = txt_date_text_length(env, v, value, s->scratch);
        if (number >= s->widest.size()) s->widest.resize(number + 1, 0);
        s->widest[number] = std::max(s->widest[number], n);
    }
    return ddi_write_delimited_record(env, s->unmarked);
}

int32_t ddic_close_output(Environment *env) {
    TransferState &t = env->transfer;
    try {
        // The data file first: the document counts what it holds.
        FileObject *data = t.output_file;
        t.output_file = nullptr;
        if (data == nullptr) throw Failure{kErrDataFile, kModuleErrorData};
        const bool data_written = written_well(data);
        if (fobj_close(data) != 0 || !data_written) throw Failure{kErrDataFile, kModuleErrorData};

        const std::string document = build_document(env);
        FileObject *f = fobj_open(env, t.output_path, "wb", kDataBuffer);
        if (f == nullptr) raise_fatal_error(env, "Error writing output file %s", t.output_path);
        t.output_file = f;
        if (document.size() > INT32_MAX ||
            fobj_write(f, document.data(), static_cast<int32_t>(document.size())) !=
                static_cast<int32_t>(document.size()) ||
            !written_well(f))
            throw Failure{kErrDocument, kModuleErrorDictionary};
    } catch (const Failure &failure) {
        report_module_error(env, kModuleErrorOutput, failure.code, failure.phase, 0);
        return -1;
    }
    return 0;
}

}  // namespace kr
