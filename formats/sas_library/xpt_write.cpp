// SAS transport writer, versions 5 and 8.
//
// Everything up to the observations is written when the output opens. Version 8 leaves the
// place of its "OBSV8" header (which holds the number of observations) as 80 zero bytes that go
// out with the first observation, and writes the header there when the files close, also for a
// file without observations. Every stream between two headers is padded with blanks to the next
// multiple of 80 bytes of the file.
#include "formats/sas_library/xpt_write.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/module_state.h"
#include "core/name_conversion.h"
#include "core/transfer.h"
#include "formats/sas/sas_formats.h"
#include "formats/sas/sas_output_format.h"
#include "formats/sas_library/xpt_layout.h"
#include "formats/sheets_db/db_driver.h"
#include "korrapin.h"
#include "platform/file_object.h"
#include "platform/foreign_float.h"
#include "platform/string_util.h"
#include "platform/transcoder.h"

namespace kr {

namespace {

using namespace xpt;

// Module error codes of version 8.
constexpr int32_t kErrHeaders = -196, kErrNamestrs = -195, kErrLabels = -194, kErrLabelPad = -192;
constexpr int32_t kErrShortWrite = -199, kErrPad = -198, kErrSeek = -180, kErrObsHeader = -197;

// Cap on a version-5 character field. field_width applies it, and lay_out_fields compares against
// it to decide whether a variable's texts will be cut.
constexpr uint32_t kV5StringMax = 200;

// One selected variable as it lies in the observation. The pointer refers to the dictionary's own
// Variable, which the writer does not own, so the variable list must outlive the writer state. The
// position counts from the start of the observation, not from the start of the version-8 buffer
// with its placeholder.
struct Field {
    Variable *variable;
    uint32_t width;
    uint32_t position;
    bool numeric;
    bool range_warned = false;  // a value outside the IBM range was reported
};

struct XptWriter final : ModuleState {
    FileObject *file = nullptr;
    int version = 5;
    std::vector<Field> fields;
    uint64_t record_length = 0;
    std::vector<uint8_t> observation;  // version 8: 80 bytes of placeholder, then one observation
    uint64_t bytes = 0;                // written so far
    // Set at the end of open_v8, and used at close to seek back to the reserved 80 bytes. Version
    // 5 writes its "OBS" header directly and leaves this at 0.
    int64_t obs_header_position = 0;
    // Goes up only after an observation was written whole. While it is 0, the next version-8 write
    // still has to carry the placeholder in front.
    uint64_t count = 0;
    // Sticky: a short write sets it and nothing here clears it, so a run of put calls can be
    // checked once at its end, as open_v5 does.
    bool failed = false;
    bool utf8 = false;  // texts cut to their field end before a UTF-8 character they would split
};

XptWriter *writer_of(Environment *env) { return state_as<XptWriter>(env->transfer.output_state); }

bool put(XptWriter &w, const void *data, size_t n) {
    if (n == 0) return true;
    const int32_t done = fobj_write(w.file, data, static_cast<int32_t>(n));
    // Bytes that went out count even when the write fell short, because pad and the position of
    // the "OBSV8" header are both worked out from this total.
    if (done > 0) w.bytes += static_cast<uint64_t>(done);
    if (done != static_cast<int32_t>(n)) w.failed = true;
    return done == static_cast<int32_t>(n);
}

bool pad(XptWriter &w) {
    static const uint8_t blanks[kRecord] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                            ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                            ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                            ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                            ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                            ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    // The outer modulo turns a full 80 into 0 when the stream already ends on a record. With 1000
    // bytes written, 1000 % 80 is 40 and 40 blanks follow; with 960 written, nothing does.
    const size_t n = static_cast<size_t>((kRecord - w.bytes % kRecord) % kRecord);
    return put(w, blanks, n);
}

// Copies text blank padded (or cut) to n bytes.
void put_text(uint8_t *p, const char *text, size_t n) {
    // The scan stops after n bytes, so a text that fills the field needs no terminator. A null
    // text gives an all-blank field. The cut is by bytes, so callers that must keep UTF-8
    // characters whole shorten the text first.
    const size_t length = text != nullptr ? strnlen(text, n) : 0;
    std::memcpy(p, text, length);
    std::memset(p + length, ' ', n - length);
}

// The length of text cut to at most n bytes without splitting a UTF-8 character.
size_t cut_at_character(const char *text, size_t length, size_t n) {
    if (length <= n) return length;
    // text[cut] is the first byte to be dropped. While it is a continuation byte, the cut lies
    // inside a character and moves back. For "abc" followed by a two-byte character and n = 4,
    // text[4] is a continuation byte, text[3] is the lead byte, and the result is 3.
    size_t cut = n;
    while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

std::string cut_text(const char *text, size_t n) {
    if (text == nullptr) return {};
    const size_t length = std::strlen(text);
    return std::string(text, cut_at_character(text, length, n));
}

// Builds one 80-byte header record from 20 + 8 + 20 + 32 bytes. The tail is copied without looking
// for a terminator, so it must supply at least 32 bytes.
void header(uint8_t *r, const char *kind, const char *tail) {
    std::memcpy(r, kHeaderStart, 20);
    put_text(r + 20, kind, 8);
    std::memcpy(r + 28, kHeaderMiddle, 20);
    std::memcpy(r + 48, tail, 32);
}

// "05MAR24:09:07:00": the local time now.
void time_text(char out[17]) {
    static const char *const months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                         "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[40];
    // The remainders hold each number to two digits, so the text is exactly 16 characters, the
    // size of the timestamp fields the callers copy it into.
    std::snprintf(text, sizeof text, "%02d%s%02d:%02d:%02d:%02d", (tm.tm_mday % 100 + 100) % 100,
                  months[(tm.tm_mon % 12 + 12) % 12], (tm.tm_year % 100 + 100) % 100, (tm.tm_hour % 100 + 100) % 100,
                  (tm.tm_min % 100 + 100) % 100, (tm.tm_sec % 100 + 100) % 100);
    std::memcpy(out, text, 16);
    out[16] = '\0';
}

// The base name of the input file, or of the output when there is no input.
std::string base_name(const TransferState &t) {
    char buffer[kPathMax];
    path_base_name(t.input_path[0] != '\0' ? t.input_path : t.output_path, buffer, sizeof buffer);
    return buffer;
}

// A version-5 member name: upper case, letters, digits and '_' (every other character, a
// multi-byte one as a whole, becomes '_'), not starting with a digit, at most 8 characters.
std::string v5_member_name(const std::string &text) {
    std::string name;
    for (size_t i = 0; i < text.size() && name.size() < 8; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) == 0x80) continue;  // continuation bytes of a character already replaced
        if (c >= 'a' && c <= 'z')
            name += static_cast<char>(c - 'a' + 'A');
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
            name += static_cast<char>(c);
        else
            name += '_';
        // The name has length 1 only right after its first character, so this catches a leading
        // digit and no later one. "2020 sales" starts as "_2", goes on to "_2020_" when the blank
        // is replaced, and stops at "_2020_SA".
        if (name.size() == 1 && c >= '0' && c <= '9') name.insert(0, "_");
    }
    if (name.size() > 8) name.resize(8);
    return name.empty() ? std::string("DATASET") : name;
}

// Numbers take 8 bytes whatever their display width. A string takes the requested output_width if
// the version accepts it, else its print width up to the version's cap, and at least 1 byte, since
// the reader refuses a field of length 0.
uint32_t field_width(const Variable *v, int version) {
    if (v->type != kTypeString) return 8;
    const uint32_t print = static_cast<uint32_t>(std::max(v->print_width, 1));
    uint32_t width;
    // Version 5 takes any requested width from 1 to 199, even one above the print width; version 8
    // takes a requested width only when it is narrower than the print width. With a print width of
    // 10 and a request of 50, version 5 gives 50 and version 8 gives 10.
    if (version == 5)
        width = v->output_width >= 1 && v->output_width <= 199 ? v->output_width : std::min(print, kV5StringMax);
    else
        width = v->output_width > 0 && v->output_width < print ? v->output_width : std::min(print, kFieldMax);
    return std::max<uint32_t>(width, 1);
}

// Gives the selected variables their places back to back, in dictionary order. A number, a 20-byte
// string and another number get positions 0, 8 and 28, and the record length is 36. The header
// writers and fill_observation all depend on this layout, so it has to run before any of them.
int32_t lay_out_fields(Environment *env, XptWriter &w) {
    w.fields.clear();
    w.record_length = 0;
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        Field f{v, field_width(v, w.version), static_cast<uint32_t>(w.record_length), v->type != kTypeString};
        // A text wider than the field holds is cut on every record: say so once, as the SAS
        // dataset writer does.
        const uint32_t widest = w.version == 5 ? kV5StringMax : kFieldMax;
        if (!f.numeric && f.width == widest && static_cast<uint32_t>(std::max(v->print_width, 0)) > widest)
            send_message(env, kMsgWarnings, "%sThe width of the variable %s was cut to %d bytes, the widest string %s.",
                         "Warning:", static_cast<const char *>(v->name), static_cast<int>(widest),
                         w.version == 5 ? "a version 5 transport file stores" : "SAS stores");
        w.record_length += f.width;
        w.fields.push_back(f);
    }
    // The limit of 2^30 bytes keeps an observation, with the 80-byte placeholder in front, inside
    // the 32-bit length that fobj_write takes.
    return w.record_length > (uint64_t{1} << 30) ? -1 : 0;
}

// Reports a failure through the message text and marks the output incomplete. It takes everything
// from the environment and nothing from the writer state, so the close can call it after that
// state has been released.
int32_t fail_v5(Environment *env, const char *what) {
    TransferState &t = env->transfer;
    format_message(t.message_buffer, sizeof t.message_buffer,
                   "Error:\tSAS Transport file (%s)\nWriting the file was stopped: %s.",
                   static_cast<const char *>(t.output_path), what);
    t.message = t.message_buffer;
    mark_output_incomplete(env);
    return -1;
}

// The phase chooses the result: -1 while the headers are being written, -2 once observations are.
int32_t fail_v8(Environment *env, int32_t code, uint32_t phase) {
    report_module_error(env, kModuleErrorOutput, code, phase, 0);
    return phase == kModuleErrorDictionary ? -1 : -2;
}

// The label of a NAMESTR record: at most 40 bytes, whole characters.
std::string short_label(const Variable *v) {
    if (v->label == nullptr) return {};
    return cut_text(v->label, 40);
}

// ---- Version 5 ------------------------------------------------------------------------------

int32_t open_v5(Environment *env, XptWriter &w) {
    TransferState &t = env->transfer;
    const char *table = db_get_parameter(env, 2, 5, 0);
    // A table name given as a parameter wins over the file's base name. Both go through the same
    // conversion, so the member name always fits its 8-byte field.
    const std::string member = v5_member_name(table != nullptr && table[0] != '\0' ? std::string(table) : base_name(t));
    char now[17];
    time_text(now);

    uint8_t r[kRecord * 2];
    header(r, "LIBRARY", kZeroTail);
    // The results of these header writes are not tested one by one; w.failed collects them until
    // the check after the "OBS" header.
    put(w, r, kRecord);
    std::memset(r, ' ', sizeof r);
    put_text(r, "SAS", 8);
    put_text(r + 8, "SAS", 8);
    put_text(r + 16, "SASLIB", 8);
    put_text(r + 24, "6.06", 8);
    put_text(r + 32, "bsd4.2", 8);
    std::memcpy(r + 64, now, 16);
    std::memcpy(r + 80, now, 16);
    put(w, r, sizeof r);

    header(r, "MEMBER", kMemberTail);
    put(w, r, kRecord);
    header(r, "DSCRPTR", kZeroTail);
    put(w, r, kRecord);
    std::memset(r, ' ', sizeof r);
    put_text(r, "SAS", 8);
    put_text(r + 8, member.c_str(), 8);
    put_text(r + 16, "SASDATA", 8);
    put_text(r + 24, "6.06", 8);
    put_text(r + 32, "bsd4.2", 8);
    std::memcpy(r + 64, now, 16);
    std::memcpy(r + 80, now, 16);
    put(w, r, sizeof r);

    // The count in the "NAMESTR" header has four digits. A fifth would lengthen the tail and shift
    // what follows, so more variables are refused before the header is built.
    if (w.fields.size() > 9999) return fail_v5(env, "a version 5 file holds at most 9999 variables");
    char tail[33];
    std::snprintf(tail, sizeof tail, "000000%04u00000000000000000000  ", static_cast<unsigned>(w.fields.size()));
    header(r, "NAMESTR", tail);
    put(w, r, kRecord);

    // Has to run before the loop, which copies the first 8 bytes of v->name into each record.
    sas_convert_names_v5(env);
    uint32_t number = 0;
    for (const Field &f : w.fields) {
        Variable *v = f.variable;
        uint8_t ns[kNamestrSize];
        // Text fields that are not filled below, such as the informat and the format of a plain
        // string, must read as blanks, while the rest of the record after byte 88 is binary zero.
        std::memset(ns, ' ', 88);
        std::memset(ns + 88, 0, kNamestrSize - 88);
        put16(ns + kNsType, f.numeric ? 1 : 2);
        put16(ns + kNsHash, 0);
        put16(ns + kNsLength, f.width);
        put16(ns + kNsNumber, ++number);
        put_text(ns + kNsName, v->name, 8);
        const std::string label = short_label(v);
        put_text(ns + kNsLabel, label.c_str(), 40);
        uint32_t format_width = 0;
        uint16_t format_decimals = 0, own_width = 0;
        char own[kSasFormatNameBuffer] = {};
        // The first case that fits decides the format. Dates and times get an assigned one, other
        // numbers keep a SAS input's own or fall back to BEST12., and strings carry one only if
        // its name fits the 8-byte field. Otherwise the name stays blank and the width 0.
        if (f.numeric && v->type >= kTypeDate) {
            char name[kSasFormatNameBuffer] = {};
            format_width = sas_assign_output_format(env, v, name, sizeof name, &format_decimals);
            if (format_width > 0) put_text(ns + kNsFormat, name, 8);
        } else if (f.numeric && sasfmt_input_format(v, own, sizeof own, &own_width, &format_decimals)) {
            // A SAS input's own built-in format goes out as it came; other numbers are BEST12.
            put_text(ns + kNsFormat, own, 8);
            format_width = own_width;
        } else if (f.numeric) {
            put_text(ns + kNsFormat, "BEST", 8);
            format_width = 12;
        } else if (sasfmt_input_char_format(v, own, sizeof own, &own_width) && std::strlen(own) <= 8) {
            put_text(ns + kNsFormat, own, 8);
            format_width = own_width;
        }
        put16(ns + kNsFormatWidth, format_width);
        put16(ns + kNsFormatDecimals, format_decimals);
        put16(ns + kNsJustify, 0);
        put16(ns + kNsInformatWidth, 0);
        put16(ns + kNsInformatDecimals, 0);
        put32(ns + kNsPosition, f.position);
        if (!put(w, ns, sizeof ns)) return fail_v5(env, "a NAMESTR record was not written");
    }
    // The records are 140 bytes each, so they seldom end on an 80-byte boundary: three take 420
    // bytes and need 60 blanks to reach 480, where the "OBS" header may start.
    pad(w);
    header(r, "OBS", kZeroTail);
    put(w, r, kRecord);
    if (w.failed) return fail_v5(env, "the header records were not written");
    w.observation.assign(static_cast<size_t>(w.record_length), 0);
    return 0;
}

// ---- Version 8 ------------------------------------------------------------------------------

struct LongText {
    // The variable's number counted from 1, as in its NAMESTR record; the reader matches the two
    // to attach the long texts.
    uint32_t number;
    std::string name, label, format;
};

int32_t open_v8(Environment *env, XptWriter &w) {
    TransferState &t = env->transfer;
    const std::string member = cut_text(base_name(t).c_str(), 32);
    send_message(env, kMsgInfo, "%s Output member name will be set to [%s]", "Info:\t", member.c_str());
    std::string dataset_label;
    if (t.file_label != nullptr && t.file_label[0] != '\0') {
        // The descriptor holds 40 bytes of label. A result shorter than the original means
        // something was cut, which is what the warning reports.
        dataset_label = cut_text(t.file_label, 40);
        if (dataset_label.size() < std::strlen(t.file_label))
            send_message(env, kMsgWarnings, "%s File description [%s] will be limited to %d characters.", "Warning:",
                         t.file_label, 40);
    } else {
        dataset_label = cut_text((std::string("Written by Korrapin v.") + KR_GetDLLVersion()).c_str(), 40);
    }
    char now[17];
    time_text(now);

    // Eight records are built in one buffer and written together: the library header at 0, its two
    // records at 80, the member header at 240, the descriptor header at 320, its two records at
    // 400 and the NAMESTR header at 560. The blank fill covers the gaps between their fields.
    uint8_t r[kRecord * 8];
    std::memset(r, ' ', sizeof r);
    header(r, "LIBV8", kZeroTail);
    uint8_t *lib = r + 80;
    put_text(lib, "SAS", 8);
    put_text(lib + 8, "SAS", 8);
    put_text(lib + 16, "SASLIB", 8);
    put_text(lib + 24, "9.1", 8);
    std::memcpy(lib + 32, "WIN\0\0\0\0\0", 8);
    std::memcpy(lib + 64, kFixedTime, 16);
    std::memcpy(lib + 80, now, 16);
    header(r + 240, "MEMBV8", kMemberTail);
    header(r + 320, "DSCPTV8", kZeroTail);
    uint8_t *d = r + 400;
    put_text(d, "SAS", 8);
    put_text(d + 8, member.c_str(), 32);
    put_text(d + 40, "SASDATA", 8);
    put_text(d + 48, "9.1", 8);
    std::memcpy(d + 56, "WIN\0\0\0\0\0", 8);
    std::memcpy(d + 64, kFixedTime, 16);
    std::memcpy(d + 80, kFixedTime, 16);
    // Byte 112 from the first descriptor record is byte 32 of the second, where the reader looks
    // for the dataset label.
    put_text(d + 112, dataset_label.c_str(), 40);
    char tail[33];
    std::snprintf(tail, sizeof tail, "%010u00000000000000000000  ", static_cast<unsigned>(w.fields.size()));
    header(r + 560, "NAMSTV8", tail);
    if (!put(w, r, sizeof r)) return fail_v8(env, kErrHeaders, kModuleErrorDictionary);

    // The records start as zeros here, not blanks as in version 5, so the format and informat
    // names must be blanked explicitly below even when a variable has none.
    std::vector<uint8_t> namestrs(w.fields.size() * kNamestrSize, 0);
    std::vector<LongText> long_texts;
    bool long_label = false, long_format = false;
    uint32_t number = 0;
    for (const Field &f : w.fields) {
        Variable *v = f.variable;
        uint8_t *ns = namestrs.data() + number * kNamestrSize;
        // Raised between its two uses: the record's place in the buffer counts from 0, the number
        // stored in it from 1.
        ++number;
        put16(ns + kNsType, f.numeric ? 1 : 2);
        put16(ns + kNsLength, f.width);
        put16(ns + kNsNumber, number);
        const std::string name = cut_text(v->name, 32);
        // Long names with the same beginning can share this short form. The full name follows in
        // its own field, and the reader prefers that one for version 8.
        put_text(ns + kNsName, cut_text(name.c_str(), 8).c_str(), 8);
        put_text(ns + kNsLongName, name.c_str(), 32);
        const std::string label = short_label(v);
        put_text(ns + kNsLabel, label.c_str(), 40);
        // This is the length of the full label, not of the 40 bytes stored above. A value over 40
        // tells the reader to look for the rest in a label record.
        const size_t label_length = v->label != nullptr ? std::min<size_t>(std::strlen(v->label), kFieldMax) : 0;
        put16(ns + kNsLabelLength, label_length > 0 ? static_cast<uint32_t>(label_length) : 1);
        char format[kSasFormatNameBuffer] = {};
        uint16_t format_decimals = 0;
        const uint32_t format_width = sas_assign_output_format(env, v, format, sizeof format, &format_decimals);
        std::memset(ns + kNsFormat, ' ', 8);
        if (format_width > 0) {
            put_text(ns + kNsFormat, format, 8);
            put16(ns + kNsFormatWidth, format_width);
            put16(ns + kNsFormatDecimals, format_decimals);
        }
        put_text(ns + kNsInformat, "", 8);
        put32(ns + kNsPosition, f.position);
        const bool this_long_label = label_length > 40;
        const bool this_long_format = format_width > 0 && std::strlen(format) > 8;
        long_label |= this_long_label;
        long_format |= this_long_format;
        if (this_long_label || this_long_format) {
            // Either long text alone is enough for an entry, and the entry then holds both label
            // and format. The choice between the two record kinds has to wait until all variables
            // were seen, because one long format name switches every entry to "LABELV9".
            LongText l{number, name, v->label != nullptr ? std::string(v->label, label_length) : std::string(), {}};
            if (format_width > 0) {
                char digits[8];
                const auto end = std::to_chars(digits, digits + sizeof digits, format_width).ptr;
                // The period is written even without decimals, because the reader cuts the text at
                // its last period and then drops the trailing digits. ABCDEFGHIJ with width 12 and
                // 2 decimals becomes "ABCDEFGHIJ12.2", which reads back as ABCDEFGHIJ.
                l.format = std::string(format) + std::string(digits, end) + ".";
                if (format_decimals > 0) {
                    const auto tail = std::to_chars(digits, digits + sizeof digits, format_decimals).ptr;
                    l.format += std::string(digits, tail);
                }
            }
            long_texts.push_back(std::move(l));
        }
    }
    if (!put(w, namestrs.data(), namestrs.size()) || !pad(w)) return fail_v8(env, kErrNamestrs, kModuleErrorDictionary);

    // Long labels go into "LABELV8" records; with a long format name as well, all long texts go
    // into "LABELV9" records, which carry the format text too.
    if (long_label || long_format) {
        const bool v9 = long_format;
        std::string tail_text = std::to_string(long_texts.size());
        // The count stands at the left, padded with blanks to the 32 bytes that header copies.
        tail_text.resize(32, ' ');
        header(r, v9 ? "LABELV9" : "LABELV8", tail_text.c_str());
        if (!put(w, r, kRecord)) return fail_v8(env, kErrLabels, kModuleErrorDictionary);
        for (const LongText &l : long_texts) {
            // Five 16-bit numbers: the variable, then the lengths of name, label, format and
            // informat. "LABELV8" sends only the first 6 bytes and so must not send the format
            // text either, or the reader would take it for the next entry. The entries follow each
            // other unpadded; only the whole group is padded.
            uint8_t head[10];
            put16(head, l.number);
            put16(head + 2, static_cast<uint32_t>(l.name.size()));
            put16(head + 4, static_cast<uint32_t>(l.label.size()));
            put16(head + 6, static_cast<uint32_t>(l.format.size()));
            put16(head + 8, 0);
            const bool ok = put(w, head, v9 ? 10 : 6) && put(w, l.name.data(), l.name.size()) &&
                            put(w, l.label.data(), l.label.size()) && (!v9 || put(w, l.format.data(), l.format.size()));
            if (!ok) return fail_v8(env, kErrLabels, kModuleErrorDictionary);
        }
        if (!pad(w)) return fail_v8(env, kErrLabelPad, kModuleErrorDictionary);
    }
    // Everything before this point was padded to a full record, so the total is both the current
    // offset and a multiple of 80.
    w.obs_header_position = static_cast<int64_t>(w.bytes);
    // The first 80 bytes stay zero for the life of the buffer, because observations are filled in
    // behind them.
    w.observation.assign(kRecord + static_cast<size_t>(w.record_length), 0);
    return 0;
}

// Fills the observation from the record buffer.
void fill_observation(Environment *env, XptWriter &w, uint8_t *out) {
    const unsigned char *record = env->transfer.record_buffer;
    // Taken by reference because the range warning below is remembered in the field from one
    // observation to the next.
    for (Field &f : w.fields) {
        const Variable *v = f.variable;
        uint8_t *p = out + f.position;
        if (!f.numeric) {
            // The format has no marker for a missing string, so it becomes blanks and looks the
            // same as an empty text.
            if (v->missing_now != kMissingNone) {
                std::memset(p, ' ', f.width);
                continue;
            }
            const char *text = reinterpret_cast<const char *>(record + v->offset);
            const size_t slot = v->storage_width > 0 ? v->storage_width : f.width;
            // The scan is limited by both the variable's slot in the record buffer and the field,
            // so a text that fills its slot needs no terminator. Where the field is narrower than
            // the slot, one more byte may be read to see whether the text goes on.
            const size_t room = std::min<size_t>(slot, f.width);
            size_t n = strnlen(text, room);
            // A text longer than its field is cut there, in UTF-8 before a character it would split.
            if (w.utf8 && n == room && room < slot)
                n = static_cast<size_t>(utf8_cut_length(text, static_cast<int32_t>(strnlen(text, room + 1)),
                                                        static_cast<int32_t>(room), true));
            std::memcpy(p, text, n);
            std::memset(p + n, ' ', f.width - n);
            continue;
        }
        double value = 0;
        std::memcpy(&value, record + v->offset, sizeof value);
        // A NaN goes out as missing too, since IBM floating point has no such value. A missing
        // number is a marker in the first byte followed by seven zeros.
        if (v->missing_now != kMissingNone || std::isnan(value)) {
            std::memset(p, 0, 8);
            p[0] = missing_marker(v->missing_now);
            continue;
        }
        if (v->type >= kTypeDate) {
            // Day fractions hold seconds only to about 1e-10 of a day: a whole second must not
            // come out a hair below itself (readers that floor would show the second before).
            value = sas_date_from_internal(value, v);
            // Rounds to a millionth of a second, so 86399.9999999 becomes 86400. Plain dates are
            // left out because SAS counts them in days.
            if (v->type != kTypeDate) value = std::round(value * 1e6) / 1e6;
        }
        // IBM doubles reach about 7.2e75 and down to about 5.4e-79: the conversion writes the
        // nearest of them, which is reported once per variable.
        const double given = value;
        fp_convert_double(&value, kFloatNative, p, kFloatIbm);
        if (value != given && !f.range_warned) {
            f.range_warned = true;
            send_message(env, kMsgWarnings,
                         "%sThe variable %s has values that a SAS transport number cannot hold (the first in record "
                         "%.0f); they are written as the nearest number it holds.",
                         "Warning:", static_cast<const char *>(v->name), env->transfer.records_written + 1.0);
        }
    }
}

}  // namespace

int32_t xpt_open_output(Environment *env) {
    TransferState &t = env->transfer;
    auto &w = make_state<XptWriter>(t.output_state);
    w.file = t.output_file;
    w.version = t.output_format_id == 88 ? 8 : 5;
    w.utf8 = enc_output_is_utf8(t.output_encoders[0]);
    if (w.file == nullptr) return fail_v5(env, "no output file is open");
    // The layout comes before either open function, since the headers state the number of fields
    // and each field's width and position.
    if (lay_out_fields(env, w) != 0) return fail_v5(env, "the observation is too long");
    return w.version == 8 ? open_v8(env, w) : open_v5(env, w);
}

int32_t xpt_write_record(Environment *env) {
    XptWriter *w = writer_of(env);
    if (w == nullptr || env->transfer.record_buffer == nullptr) return -1;
    if (w->version == 5) {
        fill_observation(env, *w, w->observation.data());
        return put(*w, w->observation.data(), w->observation.size()) ? 0 : -1;
    }
    fill_observation(env, *w, w->observation.data() + kRecord);
    // The first write includes the placeholder, later ones skip it. With a 36-byte observation the
    // first call writes 116 bytes and each later one 36.
    const size_t from = w->count == 0 ? 0 : kRecord;
    const size_t n = w->observation.size() - from;
    const int32_t done = fobj_write(w->file, w->observation.data() + from, static_cast<int32_t>(n));
    if (done > 0) w->bytes += static_cast<uint64_t>(done);
    if (done != static_cast<int32_t>(n)) {
        w->failed = true;
        // When the file has its own error bits set, the result is -1 and no module error is
        // reported here; a short write without them is reported and gives -2.
        if (w->file->error_bits != 0) return -1;
        return fail_v8(env, kErrShortWrite, kModuleErrorData);
    }
    ++w->count;
    return 0;
}

int32_t xpt_close_output(Environment *env) {
    XptWriter *w = writer_of(env);
    if (w == nullptr) return 0;
    if (w->version == 5) {
        // Version 5 stores no count, so the blanks added here are what the reader later has to
        // tell apart from observations. The result is worked out before the reset, because w
        // points into the state being released.
        const bool ok = pad(*w) && !w->failed && fobj_flush(w->file) == 0;
        env->transfer.output_state.reset();
        return ok ? 0 : fail_v5(env, "the end of the data could not be written");
    }
    int32_t code = 0;
    // Padding must come before the seek, since it belongs at the end of the data. If it fails, the
    // header is not written and the reserved bytes stay as they are.
    if (!pad(*w)) code = kErrPad;
    if (code == 0) {
        char tail[33];
        // The count is right-aligned in 15 columns and 17 blanks complete the 32 bytes. Its last
        // digit falls on byte 62 of the record and byte 64 is blank, which makes the reader take
        // the ten bytes from 53 to 62.
        std::snprintf(tail, sizeof tail, "%15llu%17s", static_cast<unsigned long long>(w->count), "");
        uint8_t r[kRecord];
        header(r, "OBSV8", tail);
        if (fobj_seek64(w->file, w->obs_header_position, SEEK_SET) != w->obs_header_position)
            code = kErrSeek;
        else if (fobj_write(w->file, r, kRecord) != static_cast<int32_t>(kRecord))
            code = kErrObsHeader;
    }
    env->transfer.output_state.reset();
    if (code != 0) {
        report_module_error(env, kModuleErrorOutput, code, kModuleErrorData, 0);
        return code;
    }
    return 0;
}

}  // namespace kr
