// The Stata dataset writer: the choice of the release, names, the classic layout and the record
// writer that serves every release.
//
// The release follows the emulated Stata version (write-old-ver) or the release byte of
// KR_SetStataVer4, 118 when neither is set; a tagged request with more than 32767 variables
// becomes 119 before anything else is decided, so that its encoder and labels are UTF-8 from the
// start. Every selected variable gets a plan entry (its storage, its width in the record, its
// type code) once, and the record writer follows the plan: one observation is assembled in a
// buffer of the record's width and written with one call.
#include "formats/spss_stata/dta_write.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/name_conversion.h"
#include "core/optimize.h"
#include "core/option_slots.h"
#include "core/transcode_dictionary.h"
#include "core/utilities.h"
#include "core/value_labels.h"
#include "formats/spss_stata/dta_write_internal.h"
#include "platform/byte_order.h"
#include "platform/dates.h"
#include "platform/file_object.h"
#include "platform/string_util.h"

namespace kr {

using namespace dta;

namespace {

constexpr const char kDiskFull[] = "Disk Full?";

FileObject *out(Environment *env) { return env->transfer.output_file; }

// ---- The release --------------------------------------------------------------------------------

// The release of an emulated Stata version (9 already taken as 8).
int release_for_version(int v) {
    if (v <= 3) return kRelease104;
    if (v <= 5) return kRelease105;
    if (v == 6) return kRelease108;
    if (v == 7) return kRelease110;
    if (v == 8) return kRelease113;
    if (v <= 11) return kRelease114;
    if (v == 12) return kRelease115;
    if (v == 13) return kRelease117;
    return kRelease118;
}

int32_t selected_count(const Environment *env) {
    int32_t n = 0;
    for (const Variable *v = env->transfer.variables; v != nullptr; v = v->next)
        if (v->selected) ++n;
    return n;
}

void choose_release(Environment *env, DtaWriterState &s) {
    const TransferState &t = env->transfer;
    s.release = t.stata_release;
    s.se = t.stata_se_layout != 0;
    const int32_t slot = option_number(env, kOptOutputVersion);
    if (slot != 0) {
        s.se = option_flag(env, kOptWriteStataSe) || (slot & 0x100) != 0;
        int v = slot & 0xFF;
        s.version9 = v >= 9;
        if (v == 9) v = 8;
        if (v == 0) {
            s.release = kRelease118;
        } else {
            if (v < 7) s.se = false;
            s.release = release_for_version(v);
            if (s.release == kRelease110 && s.se) s.release = kRelease111;
        }
    }
    if (s.release == 0) s.release = kRelease118;

    const int32_t count = selected_count(env);
    if (is_tagged(s.release) && count > kMaxVariablesShort) s.release = kRelease119;
    if (!is_tagged(s.release) && count > kMaxVariablesShort)
        raise_fatal_errorf(env,
                           "Error:\tStata release %d holds at most %d variables; %d are selected. Write the default "
                           "release (Stata 14 and later) instead.",
                           s.release, kMaxVariablesShort, count);
    // Stata/SE came with Stata 7 (release 110): older releases hold at most 2047 variables.
    if (s.release < kRelease110 && count > 2047)
        raise_fatal_error(env, "Standard (Intercooled) Stata has limit of 2047 variables, you should select Stata/SE.",
                          nullptr);

    if (s.release < kRelease113) {
        s.byte_missing = kOldByteMissing;
        s.int_missing = kOldIntMissing;
        s.long_missing = kOldLongMissing;
    }
    // Readers take 2^1023 as "." in every release; the older 2^333 reads as a number in them,
    // and 2^1023 is above it, so readers of the oldest files see a missing value as well.
    s.double_missing = kDoubleMissingBits;
}

// ---- Names --------------------------------------------------------------------------------------

bool is_letter_or_underscore(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

// Characters that can never stand inside a Stata name; they become "_".
bool is_name_breaker(unsigned char c) {
    return c != 0 && std::strchr(" \\!@#$%^&*()-+=[]{}:;,'\"~<>?/|.", c) != nullptr;
}

}  // namespace

// Cleans a name before the length and class rules apply: a first byte that is neither a letter
// nor "_" gets a "_" in front, and punctuation inside becomes "_". Bytes of multi-byte characters
// are left to the name converter.
void dta_sanitize_name(Environment *env, Variable *v) {
    char name[kVarNameMax + 2];
    size_t n = strnlen(v->name, kVarNameMax);
    size_t at = 0;
    const auto first = static_cast<unsigned char>(v->name[0]);
    if (n > 0 && first < 0x80 && !is_letter_or_underscore(first)) name[at++] = '_';
    bool changed = at != 0;
    for (size_t i = 0; i < n && at < kVarNameMax; ++i) {
        const auto c = static_cast<unsigned char>(v->name[i]);
        if (i > 0 && c < 0x80 && is_name_breaker(c)) {
            name[at++] = '_';
            changed = true;
        } else {
            name[at++] = static_cast<char>(c);
        }
    }
    if (changed) var_set_name(env, v, name, at);
}

namespace {

constexpr const char *kNameFirst = "A-Za-z_";
constexpr const char *kNameOther = "_0-9A-Za-z";
constexpr const char *kNameLast = "0-9A-Za-z_";

// Below release 118 names are ASCII (the file's encoding is not known to be UTF-8). Set names
// pass through the same rules as the variable names, in a table of their own: Stata keeps
// label names apart from variable names, and two sets must stay two.
void prepare_set_names(Environment *env, DtaWriterState &s) {
    s.set_names.clear();
    if (s.release < kRelease108 || s.release >= kRelease118 || !option_flag(env, kOptPreserveLabelSets)) return;
    NameHashTableOwner owner;
    NameRuleSet rules;
    rules.max_length = static_cast<uint8_t>(name_chars(s.release));
    rules.case_mode = kNameCaseKeep;  // the case rules are for variable names; sets keep theirs
    rules.first = kNameFirst;
    rules.other = kNameOther;
    rules.last = kNameLast;
    rules.alphabet = "0-9";
    rules.ascii_only = 1;
    for (const Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (!v->selected || v->label_set_name == nullptr || v->label_set_name[0] == '\0') continue;
        std::string key(v->label_set_name, strnlen(v->label_set_name, kVarNameMax));
        if (s.set_names.count(key) != 0) continue;
        if (owner.table == nullptr && name_hash_create(&owner.table) != 0)
            raise_fatal_error(env, "Required could not be allocated, the transfer will be canceled.", nullptr);
        char name[kVarNameMax + 1] = {};
        std::memcpy(name, key.data(), key.size());
        const int rc = convert_tag_name(env, name, rules, owner.table, 0, nullptr, nullptr,
                                        "The original name of value label set [", "value label set names", nullptr);
        if (rc != 0)
            raise_fatal_errorf(env, "Error:\tThe value label set names could not be made valid for Stata, code %d", rc);
        s.set_names.emplace(std::move(key), name);
    }
}

void prepare_names(Environment *env, DtaWriterState &s) {
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next)
        if (v->selected) dta_sanitize_name(env, v);
    const int ascii_only = s.release < kRelease118 ? 1 : 0;
    const int rc = make_output_field_names(env, static_cast<uint8_t>(name_chars(s.release)), kNameCaseOption, nullptr,
                                           kNameFirst, kNameOther, kNameLast, "0-9", 0, kNamesModeLegalize,
                                           ascii_only);
    if (rc != 0) raise_fatal_errorf(env, "Error:\tThe variable names could not be made valid for Stata, code %d", rc);
    prepare_set_names(env, s);
}

// ---- The plan -----------------------------------------------------------------------------------

uint32_t string_width(const Variable *v) {
    if (v->output_width != 0) return v->output_width;
    return v->print_width > 0 ? static_cast<uint32_t>(v->print_width) : 0;
}

uint32_t longest_fixed_string(const DtaWriterState &s) {
    if (is_tagged(s.release)) return kTaggedStringMax;
    return s.se || s.version9 ? kClassicStringMax : kClassicSmallStringMax;
}

void plan_string(Environment *env, DtaWriterState &s, DtaColumn &c) {
    Variable *v = c.variable;
    uint32_t w = std::max<uint32_t>(string_width(v), 1);
    if (is_tagged(s.release)) {
        int32_t threshold = option_number(env, kOptStataStrLThreshold);
        if (threshold <= 0) threshold = 32;
        if (w > kTaggedFixedMax || w >= static_cast<uint32_t>(threshold)) {
            c.storage = DtaStorage::strl;
            c.width = 8;
            c.tagged_type = kTagStrL;
            return;
        }
    } else if (w > longest_fixed_string(s)) {
        const uint32_t limit = longest_fixed_string(s);
        send_message(env, kMsgWarnings,
                     "Warning:The variable %s is %u bytes wide; Stata release %d holds strings of at most %u bytes, so "
                     "its values are cut to %u bytes.",
                     v->name, w, s.release, limit, limit);
        w = limit;
    }
    c.storage = DtaStorage::fixed_string;
    c.width = w;
    c.tagged_type = static_cast<uint16_t>(w);
}

// The pre-pass chooses integer kinds by ranges a little wider than Stata's (an int down to
// -32768, which Stata keeps for itself): a variable whose values the chosen kind cannot hold
// takes the next wider one, so that the values the pass saw are written as they are.
// Answers whether a time column needs a double for its milliseconds: an SPSS or SAS time is a
// duration, and past 24.8 days (596 hours) its count no longer fits a long, which would fail the
// transfer at that record.
bool widen_for_stata(Environment *env, Variable *v, int32_t list_index) {
    const OptimizeState *o = env->transfer.optimize_state;
    if (o == nullptr || o->statistics == nullptr || list_index >= o->statistics_count) return false;
    if ((v->optimize_flags & kVarOptimized) == 0) return false;
    const VariableStatistics &st = o->statistics[list_index];
    if (st.values_counted == 0) return false;
    auto fits = [&](double low, double high) { return st.minimum >= low && st.maximum <= high; };
    if (v->type == kTypeByte && !fits(kByteMin, kByteMissing - 1)) v->type = kTypeInt;
    if (v->type == kTypeInt && !fits(kIntMin, kIntMissing - 1)) v->type = kTypeLong;
    if (v->type == kTypeLong && !fits(kLongMin, kLongMissing - 1)) v->type = kTypeDouble;
    if (v->type != kTypeTime) return false;
    const auto ms = [](double days) { return std::round(duration_to_seconds(days) * 1000.0); };
    return !(ms(st.minimum) >= kLongMin && ms(st.maximum) < kLongMissing);
}

void plan_columns(Environment *env, DtaWriterState &s) {
    TransferState &t = env->transfer;
    const uint32_t record_size = static_cast<uint32_t>(std::max(t.record_buffer_size, 0));
    const int r = s.release;
    uint32_t number = 0;
    int32_t list_index = -1;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        ++list_index;
        if (!v->selected) continue;
        const bool wide_time = widen_for_stata(env, v, list_index);
        DtaColumn c;
        c.variable = v;
        c.number = ++number;
        c.offset = v->offset;
        switch (v->type) {
            case kTypeString: plan_string(env, s, c); break;
            case kTypeByte: c.storage = DtaStorage::byte, c.width = 1, c.tagged_type = kTagByte; break;
            case kTypeInt: c.storage = DtaStorage::int16, c.width = 2, c.tagged_type = kTagInt; break;
            case kTypeLong: c.storage = DtaStorage::int32, c.width = 4, c.tagged_type = kTagLong; break;
            case kTypeFloat: c.storage = DtaStorage::float32, c.width = 4, c.tagged_type = kTagFloat; break;
            case kTypeDate:
                if (r <= kRelease104)
                    c.storage = DtaStorage::date_text, c.width = 8;
                else
                    c.storage = DtaStorage::date_days, c.width = 4, c.tagged_type = kTagLong;
                break;
            case kTypeTime:
                // Below release 114 a time is a fraction of a day, which a float rarely holds exactly.
                if (r >= kRelease114 && wide_time)
                    c.storage = DtaStorage::time_ms_wide, c.width = 8, c.tagged_type = kTagDouble;
                else if (r >= kRelease114)
                    c.storage = DtaStorage::time_ms, c.width = 4, c.tagged_type = kTagLong;
                else
                    c.storage = DtaStorage::time_days, c.width = 8;
                break;
            case kTypeDateTime:
                c.storage = r >= kRelease114 ? DtaStorage::datetime_ms : DtaStorage::datetime_days;
                c.width = 8;
                c.tagged_type = kTagDouble;
                break;
            default: c.storage = DtaStorage::float64, c.width = 8, c.tagged_type = kTagDouble; break;
        }
        if (c.storage == DtaStorage::fixed_string || c.storage == DtaStorage::strl)
            c.room = record_string_room(env, v);
        else
            c.room = c.offset < record_size && record_size - c.offset >= 8 ? 8 : 0;
        switch (c.width) {
            case 1: c.first_missing = s.byte_missing, c.low = kByteMin; break;
            case 2: c.first_missing = s.int_missing, c.low = kIntMin; break;
            default: c.first_missing = s.long_missing, c.low = kLongMin; break;
        }
        s.columns.push_back(c);
    }
    s.plain_columns = std::all_of(s.columns.begin(), s.columns.end(), [](const DtaColumn &c) {
        if (c.storage == DtaStorage::date_text) return false;
        return c.storage == DtaStorage::fixed_string || c.storage == DtaStorage::strl || c.room >= 8;
    });
    uint64_t width = 0;
    for (DtaColumn &c : s.columns) {
        c.position = static_cast<uint32_t>(width);
        s.by_storage[static_cast<size_t>(c.storage)].push_back(static_cast<uint32_t>(&c - s.columns.data()));
        width += c.width;
    }
    s.record.assign(width, 0);
    s.label_cut.assign(s.columns.size(), false);
}

// The classic type byte of a planned column.
uint8_t classic_type(const DtaWriterState &s, const DtaColumn &c) {
    const bool letters = s.release < kRelease111;
    switch (c.storage) {
        case DtaStorage::byte: return letters ? kOldByte : kByte;
        case DtaStorage::int16: return letters ? kOldInt : kInt;
        case DtaStorage::int32:
        case DtaStorage::date_days:
        case DtaStorage::time_ms: return letters ? kOldLong : kLong;
        case DtaStorage::float32: return letters ? kOldFloat : kFloat;
        case DtaStorage::date_text: return static_cast<uint8_t>(kOldStringBase + 8);
        case DtaStorage::fixed_string:
            return letters ? static_cast<uint8_t>(kOldStringBase + c.width) : static_cast<uint8_t>(c.width);
        default: return letters ? kOldDouble : kDouble;
    }
}

// The %fmt nearest to the display the input's own format named (Variable::display_style), or ""
// when Stata has none or the column's storage does not suit it. Numbers: %w.df, %w.0g (as many
// decimals as fit), %w.dfc with commas (Stata has no currency sign), %w,dfc with a decimal comma,
// %w.de and %0w.df; a percentage shows the value itself with the two more decimals its factor 100
// moves (Stata has no percent format), a custom currency the commas. Dates from release 114 by the
// %td codes, with SPSS's separators where its format had them (15-Jan-2020 for DATE11, 15.01.2020,
// 2020/01/15, Jan 2020, 1 Q 2020).
std::string styled_format(const DtaWriterState &s, const DtaColumn &c) {
    const Variable *v = c.variable;
    const int style = v->display_style;
    const bool year4 = (v->display_flags & kDisplayFourDigitYear) != 0;
    const bool spss = (v->display_flags & kDisplaySpssForm) != 0;
    if (c.storage == DtaStorage::date_days && s.release >= kRelease114 && v->type == kTypeDate) {
        const std::string y = year4 ? "CCYY" : "YY";
        switch (style) {
            case kDisplayDateDayMonthName:
                if (spss) return "%tdDD-Mon-" + y;
                return year4 ? "%td" : "%tdDDmonYY";
            case kDisplayDateMdy: return "%tdNN/DD/" + y;
            case kDisplayDateDmy: return spss ? "%tdDD.NN." + y : "%tdDD/NN/" + y;
            case kDisplayDateYmd: return "%td" + y + (spss ? "/NN/DD" : "-NN-DD");
            case kDisplayDateJulian: return "%td" + y + "JJJ";
            case kDisplayDateMonthYear: return spss ? "%tdMon_" + y : "%tdMon" + y;
            case kDisplayDateQuarterYear: return spss ? "%tdq_!Q_" + y : "%td" + y + "!Qq";
            default: return {};
        }
    }
    const bool number = c.storage == DtaStorage::byte || c.storage == DtaStorage::int16 ||
                        c.storage == DtaStorage::int32 || c.storage == DtaStorage::float32 ||
                        c.storage == DtaStorage::float64;
    if (!number || v->type < kTypeByte || v->type > kTypeDouble || style < kDisplayFixed ||
        (style > kDisplayPercentSign && style != kDisplayCustomCurrency))
        return {};
    constexpr int kWidest = 40, kMostDecimals = 16;
    int w = std::clamp<int>(v->display_width, 1, kWidest);
    int d = v->display_decimals == kDecimalsNone ? 0 : std::min<int>(v->display_decimals, kMostDecimals);
    if (style == kDisplayBest) return "%" + std::to_string(w) + ".0g";
    if (style == kDisplayPercent) d = std::min(d + 2, kMostDecimals);
    if (style == kDisplayScientific && d == 0) d = std::max(w - 7, 0);
    // A sign, a digit and the point beside the decimals.
    w = std::max(w, std::min(d + (d > 0 ? 3 : 2), kWidest));
    d = std::min(d, w - 2);
    const std::string wd = std::to_string(w) + (style == kDisplayDot ? "," : ".") + std::to_string(d);
    switch (style) {
        case kDisplayComma: case kDisplayDot: case kDisplayDollar: case kDisplayCustomCurrency: return "%" + wd + "fc";
        case kDisplayScientific: return "%" + wd + "e";
        case kDisplayZeros: return "%0" + wd + "f";
        default: return "%" + wd + "f";
    }
}

}  // namespace

// The display format of a planned column.
std::string dta_display_format(const DtaWriterState &s, const DtaColumn &c) {
    const int r = s.release;
    // The field holds the text and its terminating zero.
    if (std::string f = styled_format(s, c); !f.empty() && f.size() < static_cast<size_t>(format_field(r))) return f;
    switch (c.storage) {
        case DtaStorage::fixed_string:
        case DtaStorage::strl: {
            const uint32_t w = std::min<uint32_t>(std::max<uint32_t>(string_width(c.variable), 1), kTaggedStringMax);
            return "%" + std::to_string(c.storage == DtaStorage::fixed_string ? c.width : w) + "s";
        }
        case DtaStorage::date_text: return "%8s";
        case DtaStorage::date_days: return r >= kRelease114 ? "%tdD_m_Y" : "%dD_m_Y";
        case DtaStorage::datetime_ms: return "%tc";
        case DtaStorage::datetime_days: return r >= kRelease105 ? "%dD_m_Y" : "%9.0g";
        case DtaStorage::time_ms:
        case DtaStorage::time_ms_wide: return "%tcHH:MM:SS";
        case DtaStorage::time_days: return "%8.0g";
        case DtaStorage::byte:
        case DtaStorage::int16: return "%8.0g";
        case DtaStorage::int32: return "%12.0g";
        case DtaStorage::float32: return "%9.0g";
        default: return "%12.0g";
    }
}

// The value-label names: the set name or the output name, empty for strings and unlabelled
// variables. The largest label count goes into the state.
void dta_write_label_names(Environment *env, DtaWriterState &s) {
    const int width = name_field(s.release);
    for (const DtaColumn &c : s.columns) {
        const Variable *v = c.variable;
        const uint32_t total = static_cast<uint32_t>(v->label_count) + v->missing_label_count;
        if (v->type == kTypeString || c.storage == DtaStorage::date_text || total == 0 || v->labels == nullptr ||
            v->label_mark >= 2) {
            dta_put_zeros(env, static_cast<size_t>(width));
            continue;
        }
        const char *name = dta_label_name(env, v);
        dta_put_field(env, name, static_cast<size_t>(width - 1), static_cast<size_t>(width));
        s.most_labels = std::max(s.most_labels, static_cast<int32_t>(total));
    }
}

namespace {

// ---- Classic layout -----------------------------------------------------------------------------

// The data label: the caller's (option code 81) when set, else the file label.
const char *data_label(Environment *env) {
    const char *text = option_text(env, 81);
    if (text != nullptr && text[0] != '\0') return text;
    return env->transfer.file_label != nullptr ? env->transfer.file_label : "";
}

void write_classic_header(Environment *env, DtaWriterState &s) {
    const int r = s.release;
    dta_put_u8(env, static_cast<uint8_t>(r));
    dta_put_u8(env, 2);  // little-endian
    dta_put_u8(env, 1);  // a dataset
    dta_put_u8(env, 0);
    dta_put_u16(env, static_cast<uint16_t>(s.columns.size()));
    dta_put_u32(env, 0);  // the observations, patched at close
    const int label = label_field(r);
    dta_put_field(env, data_label(env), static_cast<size_t>(label - 1), static_cast<size_t>(label));
    if (r >= kRelease105) dta_put_zeros(env, 18);
    if (dta_output_failed(env)) raise_fatal_error(env, "Error in writing file header", kDiskFull);

    for (const DtaColumn &c : s.columns) dta_put_u8(env, classic_type(s, c));
    const int name = name_field(r);
    for (const DtaColumn &c : s.columns)
        dta_put_field(env, c.variable->name, static_cast<size_t>(name - 1), static_cast<size_t>(name));
    dta_put_zeros(env, (s.columns.size() + 1) * 2);
    const int format = format_field(r);
    for (const DtaColumn &c : s.columns) {
        const std::string f = dta_display_format(s, c);
        dta_put_field(env, f.c_str(), static_cast<size_t>(format - 1), static_cast<size_t>(format));
    }
    dta_write_label_names(env, s);
    dta_write_labels_and_characteristics(env);
    if (dta_output_failed(env)) raise_fatal_error(env, "Error in writing file header", kDiskFull);
}

void close_classic_output(Environment *env, DtaWriterState &s) {
    dta_write_value_labels(env);
    FileObject *f = out(env);
    if (fobj_flush(f) != 0 || dta_output_failed(env)) raise_fatal_error(env, "Error writing data", kDiskFull);
    if (fobj_seek64(f, 6, SEEK_SET) != 6)
        raise_fatal_error(env, "Cannot seek to beginning of file to write number of observations", nullptr);
    unsigned char n[4];
    put_u32_le(static_cast<uint32_t>(std::max(env->transfer.records_written, 0)), n);
    if (fobj_write(f, n, 4) != 4 || fobj_flush(f) != 0 || dta_output_failed(env))
        raise_fatal_error(env, "Error writing number of observations", nullptr);
    (void)s;
}

// ---- Records ------------------------------------------------------------------------------------

// The missing code to write: "._" is written as ".", codes outside .a-.z as well.
inline uint8_t written_code(uint8_t code) {
    return code >= kMissingLetterA && code <= kMissingLetterZ ? code : kMissingSystem;
}

[[noreturn]] void fail_range(Environment *env, const DtaColumn &c, double value, const char *type) {
    raise_fatal_errorf(env,
                       "Error:\tThe value %.17g of the variable %s in observation %d is outside the range of a Stata "
                       "%s; let the optimisation pass choose the types, or ask for a wider type.",
                       value, c.variable->name, env->transfer.records_written + 1, type);
}

[[noreturn]] void fail_float(Environment *env, const DtaColumn &c) {
    if (caller_kind(env) == 2)
        raise_fatal_error(env,
                          ": The data in variable, %s, can not be represented in a float.  Please enable optimizaiton "
                          "and have Korrapin chose appropriate types for your variables.",
                          c.variable->name);
    raise_fatal_error(env,
                      " The data in variable, %s, can not be represented in a float.\nPlease enable optimizaiton and "
                      "have Korrapin chose appropriate types for your variables.",
                      c.variable->name);
}

// A lettered missing value where the release has none: written as ".", said once per variable.
void warn_letters(Environment *env, const DtaWriterState &s, DtaColumn &c) {
    if (c.letters_warned) return;
    c.letters_warned = true;
    send_message(env, kMsgWarnings,
                 "Warning:Stata release %d has no extended missing values (.a-.z): those of the variable %s are "
                 "written as system missing.",
                 s.release, c.variable->name);
}

inline void put_integer(unsigned char *p, int64_t value, uint32_t width) {
    switch (width) {
        case 1: *p = static_cast<unsigned char>(static_cast<int8_t>(value)); break;
        case 2: put_u16_le(static_cast<uint16_t>(value), p); break;
        default: put_u32_le(static_cast<uint32_t>(value), p); break;
    }
}

// A long, int or byte: missing codes from the type's first missing value, present values
// truncated and checked against the type's range.
void write_integer(Environment *env, DtaWriterState &s, DtaColumn &c, unsigned char *p, double value, uint8_t code) {
    int32_t first_missing;
    int32_t low;
    const char *type;
    switch (c.width) {
        case 1: first_missing = s.byte_missing, low = kByteMin, type = "byte"; break;
        case 2: first_missing = s.int_missing, low = kIntMin, type = "int"; break;
        default: first_missing = s.long_missing, low = kLongMin, type = "long"; break;
    }
    if (code != 0) {
        code = written_code(code);
        int64_t stored = first_missing;
        if (code != kMissingSystem) {
            if (s.release >= kRelease113)
                stored += code - 1;
            else
                warn_letters(env, s, c);
        }
        put_integer(p, stored, c.width);
        return;
    }
    const double whole = std::trunc(value);
    // Values at the first missing value and above would read back as missing codes.
    if (!(whole >= low && whole < first_missing)) fail_range(env, c, value, type);
    put_integer(p, static_cast<int64_t>(whole), c.width);
}

// Stata reads every double above 2^1023 - 2^970 as a missing code, every float above 2^127 - 2^103
// likewise, and has no infinities: such a value is written as system missing, said once per
// variable with the observation that first held one, rather than turning silently into ".", ".a"
// or a code no reader knows.
constexpr double kLargestStataDouble = 0x1.fffffffffffffp+1022;
constexpr float kLargestStataFloat = 0x1.fffffep+126f;

inline bool stata_holds(double value) {
    return value <= kLargestStataDouble && value >= -std::numeric_limits<double>::max();
}

// Checked as narrowed (a double just below the limit may round up to it), after the range test
// that makes the narrowing defined.
inline bool stata_holds_float(double value) {
    constexpr double widest = std::numeric_limits<float>::max();
    return value <= widest && value >= -widest && static_cast<float>(value) <= kLargestStataFloat;
}

void warn_beyond(Environment *env, DtaColumn &c, const char *largest) {
    if (c.beyond_warned) return;
    c.beyond_warned = true;
    send_message(env, kMsgWarnings,
                 "Warning:The variable %s holds values above Stata's largest %s or infinite ones, the first in "
                 "observation %d: they are written as system missing.",
                 c.variable->name, largest, env->transfer.records_written + 1);
}

void write_double(Environment *env, DtaWriterState &s, DtaColumn &c, unsigned char *p, double value, uint8_t code) {
    if (code == 0 && !stata_holds(value)) {
        warn_beyond(env, c, "number (8.988e+307)");
        code = kMissingSystem;
    }
    if (code != 0) {
        code = written_code(code);
        uint64_t bits = s.double_missing;
        if (code != kMissingSystem) {
            if (s.release >= kRelease113)
                bits = kDoubleMissingBits + (static_cast<uint64_t>(code - 1) << 40);
            else
                warn_letters(env, s, c);
        }
        put_u64_le(bits, p);
        return;
    }
    put_f64_le(value, p);
}

void write_float(Environment *env, DtaWriterState &s, DtaColumn &c, unsigned char *p, double value, uint8_t code) {
    // Without the pre-pass only a value a float holds exactly is written (which lies below 2^125);
    // with it, a column the pass made a float from the records it sampled can meet larger ones.
    if (code == 0 && env->transfer.optimize_state == nullptr && !is_exact_float(&value, 1)) fail_float(env, c);
    if (code == 0 && !stata_holds_float(value)) {
        warn_beyond(env, c, "float (1.701e+38)");
        code = kMissingSystem;
    }
    if (code != 0) {
        code = written_code(code);
        uint32_t bits = kFloatMissingBits;
        if (code != kMissingSystem) {
            if (s.release >= kRelease113)
                bits += static_cast<uint32_t>(code - 1) * 0x800u;
            else
                warn_letters(env, s, c);
        }
        put_u32_le(bits, p);
        return;
    }
    put_u32_le(std::bit_cast<uint32_t>(static_cast<float>(value)), p);
}

void write_string(const DtaColumn &c, unsigned char *p, const unsigned char *record) {
    std::memset(p, 0, c.width);
    if (c.variable->missing_now != 0 || c.room == 0) return;
    const size_t n = strnlen(reinterpret_cast<const char *>(record + c.offset), std::min<size_t>(c.room, c.width));
    std::memcpy(p, record + c.offset, n);
}

void write_strl(Environment *env, DtaWriterState &s, const DtaColumn &c, unsigned char *p, const unsigned char *record) {
    uint32_t v = 0, o = 0;
    if (c.variable->missing_now == 0 && c.room > 0) {
        const char *text = reinterpret_cast<const char *>(record + c.offset);
        const auto n = static_cast<uint32_t>(strnlen(text, c.room));
        v = c.number;
        o = static_cast<uint32_t>(env->transfer.records_written) + 1;
        strl_collection_add(s.strls, text, n, o, v);
    }
    if (s.release == kRelease117) {
        put_u32_le(v, p);
        put_u32_le(o, p + 4);
    } else {
        const int shift = s.release == kRelease119 ? 24 : 16;
        put_u64_le(static_cast<uint64_t>(v) | (static_cast<uint64_t>(o) << shift), p);
    }
}

void write_date_text(Environment *env, const DtaColumn &c, unsigned char *p, double value, uint8_t code) {
    std::memset(p, 0, 8);
    if (code != 0) return;
    char text[32];
    date_to_mdy_text(env, value, text, sizeof text);
    std::memcpy(p, text, strnlen(text, 8));
    (void)c;
}

}  // namespace

// ---- Output primitives --------------------------------------------------------------------------

DtaWriterState *dta_writer_state(Environment *env) { return state_as<DtaWriterState>(env->transfer.output_state); }

void dta_put(Environment *env, const void *bytes, size_t count) {
    FileObject *f = out(env);
    DtaWriterState *s = dta_writer_state(env);
    if (f == nullptr || count == 0) return;
    while (count > 0) {
        const auto n = static_cast<int32_t>(std::min<size_t>(count, 1u << 30));
        fobj_write(f, bytes, n);
        bytes = static_cast<const unsigned char *>(bytes) + n;
        count -= static_cast<size_t>(n);
        if (s != nullptr) s->position += static_cast<uint64_t>(n);
    }
}

void dta_put_u8(Environment *env, uint8_t value) { dta_put(env, &value, 1); }
void dta_put_u16(Environment *env, uint16_t value) {
    unsigned char b[2];
    put_u16_le(value, b);
    dta_put(env, b, 2);
}
void dta_put_u32(Environment *env, uint32_t value) {
    unsigned char b[4];
    put_u32_le(value, b);
    dta_put(env, b, 4);
}
void dta_put_u64(Environment *env, uint64_t value) {
    unsigned char b[8];
    put_u64_le(value, b);
    dta_put(env, b, 8);
}
void dta_put_zeros(Environment *env, size_t count) {
    static const unsigned char zeros[512] = {};
    while (count > 0) {
        const size_t n = std::min(count, sizeof zeros);
        dta_put(env, zeros, n);
        count -= n;
    }
}
void dta_put_field(Environment *env, const char *text, size_t keep, size_t width) {
    const size_t n = text != nullptr ? strnlen(text, std::min(keep, width)) : 0;
    dta_put(env, text, n);
    dta_put_zeros(env, width - n);
}
void dta_put_tag(Environment *env, const char *name, bool end, int entry) {
    DtaWriterState *s = dta_writer_state(env);
    if (s != nullptr && entry >= 0 && entry < kMapEntries) s->map.offsets[entry] = s->position;
    dta_put(env, end ? "</" : "<", end ? 2 : 1);
    dta_put(env, name, std::strlen(name));
    dta_put(env, ">", 1);
}
bool dta_output_failed(Environment *env) {
    const FileObject *f = out(env);
    return f == nullptr || (f->error_bits & (kFileErrorWrite | kFileErrorPutc)) != 0;
}

// ---- The writer's routines ----------------------------------------------------------------------

bool dta_is_se(Environment *env) {
    if (const DtaWriterState *s = dta_writer_state(env)) return s->se;
    return env->transfer.stata_se_layout != 0 || option_flag(env, kOptWriteStataSe);
}

int32_t dta_open_output(Environment *env) {
    TransferState &t = env->transfer;
    DtaWriterState &s = make_state<DtaWriterState>(t.output_state);
    if (out(env) == nullptr) raise_fatal_error(env, "Error in writing file header", kDiskFull);
    choose_release(env, s);
    send_diagnostic(env, "%s The Stata release %d file is being written.", "LIB: ", s.release);
    if (is_tagged(s.release)) {
        dta_open_tagged_output(env);
        return 0;
    }
    prepare_names(env, s);
    // Value labels the file cannot hold go now, so that no variable names a table left out.
    if (s.release >= kRelease108 && vlab_keep_integer_labels(env) != 0)
        raise_fatal_error(env, "Required could not be allocated, the transfer will be canceled.", nullptr);
    plan_columns(env, s);
    write_classic_header(env, s);
    return 0;
}

// The tagged opening shares the plan and the names.
void dta_prepare_tagged_dictionary(Environment *env, DtaWriterState &s) {
    prepare_names(env, s);
    if (vlab_keep_integer_labels(env) != 0)
        raise_fatal_error(env, "Required could not be allocated, the transfer will be canceled.", nullptr);
    plan_columns(env, s);
}

namespace {

// The common case of a record, every column written as the general path below writes it, without
// its calls and branches on what no value of the column can be, a storage at a time (each loop
// without a choice between storages): false, and the general path writes the record again, as
// soon as a value needs a warning or fails (a lettered missing value where the release has none, a
// value outside its type's range, a float the pass did not prove), so that messages and failures
// come in column order. Nothing here but the observation's bytes changes: the strL columns are
// left to the caller, for an observation this accepts.
bool write_plain_record(const DtaWriterState &s, const Environment *env, const unsigned char *record,
                        unsigned char *out) {
    const bool letters = s.release >= kRelease113;
    const bool proved_floats = env->transfer.optimize_state != nullptr;
    const auto columns_of = [&s](DtaStorage storage) -> const std::vector<uint32_t> & {
        return s.by_storage[static_cast<size_t>(storage)];
    };
    // A numeric column's value and the missing code written for it (0: none, else 1 for "." or
    // 2-27 for ".a"-".z"); false for a lettered code the release has no room for.
    const auto number = [&](const DtaColumn &c, double &value, uint8_t &code) {
        std::memcpy(&value, record + c.offset, 8);
        const uint16_t missing = c.variable->missing_now;
        code = 0;
        if (missing == 0 && !std::isnan(value)) return true;
        code = missing != 0 ? written_code(static_cast<uint8_t>(std::min<uint16_t>(missing, 255))) : kMissingSystem;
        return code == kMissingSystem || letters;
    };
    const auto letter = [](uint8_t code) { return code != 0 && code != kMissingSystem ? code - 1 : 0; };
    // Long, int and byte storages; whole(c, value, stored) makes a present value's integer, false
    // when it lies outside the type's range.
    const auto integers = [&](DtaStorage storage, auto &&whole) {
        for (const uint32_t i : columns_of(storage)) {
            const DtaColumn &c = s.columns[i];
            double value;
            uint8_t code;
            if (!number(c, value, code)) return false;
            int64_t stored = int64_t{c.first_missing} + letter(code);
            if (code == 0 && !whole(c, value, stored)) return false;
            put_integer(out + c.position, stored, c.width);
        }
        return true;
    };
    const auto in_range = [](const DtaColumn &c, double whole, int64_t &stored) {
        if (!(whole >= c.low && whole < c.first_missing)) return false;
        stored = static_cast<int64_t>(whole);
        return true;
    };
    // The whole part lies in [low, first missing value) exactly when the value lies in (low - 1,
    // first missing value), low being at most 0 and the first missing value above it; the
    // conversion then truncates as std::trunc does.
    const auto truncated = [](const DtaColumn &c, double value, int64_t &stored) {
        if (!(value > c.low - 1.0 && value < c.first_missing)) return false;
        stored = static_cast<int64_t>(value);
        return true;
    };
    for (const DtaStorage storage : {DtaStorage::byte, DtaStorage::int16, DtaStorage::int32})
        if (!integers(storage, truncated)) return false;
    if (!integers(DtaStorage::date_days, [&](const DtaColumn &c, double value, int64_t &stored) {
            return in_range(c, std::trunc(std::trunc(value) - kStataEpoch), stored);
        }))
        return false;
    if (!integers(DtaStorage::time_ms, [&](const DtaColumn &c, double value, int64_t &stored) {
            return in_range(c, std::trunc(std::round(duration_to_seconds(value) * 1000.0)), stored);
        }))
        return false;
    for (const uint32_t i : columns_of(DtaStorage::float32)) {
        const DtaColumn &c = s.columns[i];
        double value;
        uint8_t code;
        if (!number(c, value, code)) return false;
        if (code != 0) {
            put_u32_le(kFloatMissingBits + static_cast<uint32_t>(letter(code)) * 0x800u, out + c.position);
        } else {
            if (!stata_holds_float(value) || (!proved_floats && !is_exact_float(&value, 1))) return false;
            put_u32_le(std::bit_cast<uint32_t>(static_cast<float>(value)), out + c.position);
        }
    }
    // Doubles: as they are, or a datetime's count from the Stata epoch.
    const auto doubles = [&](DtaStorage storage, auto &&stored_of) {
        for (const uint32_t i : columns_of(storage)) {
            const DtaColumn &c = s.columns[i];
            double value;
            uint8_t code;
            if (!number(c, value, code)) return false;
            if (code != 0)
                put_u64_le(code == kMissingSystem ? s.double_missing
                                                  : kDoubleMissingBits + (static_cast<uint64_t>(letter(code)) << 40),
                           out + c.position);
            else if (const double stored = stored_of(value); stata_holds(stored))
                put_f64_le(stored, out + c.position);
            else
                return false;
        }
        return true;
    };
    const auto as_is = [](double value) { return value; };
    if (!doubles(DtaStorage::float64, as_is) || !doubles(DtaStorage::time_days, as_is)) return false;
    const auto milliseconds = [](double value) { return std::round(duration_to_seconds(value) * 1000.0); };
    if (!doubles(DtaStorage::time_ms_wide, milliseconds)) return false;
    if (!doubles(DtaStorage::datetime_ms, [](double value) {
            return static_cast<double>(round_to_i64(date_value_to_count(value, kMillisecondsPerDay, kStataEpoch)));
        }))
        return false;
    if (!doubles(DtaStorage::datetime_days,
                 [](double value) { return date_value_to_count(value, 1.0, kStataEpoch); }))
        return false;
    for (const uint32_t i : columns_of(DtaStorage::fixed_string)) {
        const DtaColumn &c = s.columns[i];
        write_string(c, out + c.position, record);
    }
    return true;
}

}  // namespace

int32_t dta_write_record(Environment *env) {
    DtaWriterState *s = dta_writer_state(env);
    const unsigned char *record = env->transfer.record_buffer;
    if (s == nullptr || record == nullptr) return -2;
    unsigned char *p = s->record.data();
    if (s->plain_columns && write_plain_record(*s, env, record, p)) {
        for (const uint32_t i : s->by_storage[static_cast<size_t>(DtaStorage::strl)]) {
            const DtaColumn &c = s->columns[i];
            write_strl(env, *s, c, p + c.position, record);
        }
        dta_put(env, s->record.data(), s->record.size());
        if (dta_output_failed(env)) raise_fatal_error(env, "Error writing data", kDiskFull);
        return 0;
    }
    for (DtaColumn &c : s->columns) {
        const Variable *v = c.variable;
        double value = 0;
        if (c.room >= 8) std::memcpy(&value, record + c.offset, 8);
        uint8_t code = static_cast<uint8_t>(std::min<uint16_t>(v->missing_now, 255));
        if (code == 0 && c.storage != DtaStorage::fixed_string && c.storage != DtaStorage::strl &&
            (c.room < 8 || std::isnan(value)))
            code = kMissingSystem;
        switch (c.storage) {
            case DtaStorage::byte:
            case DtaStorage::int16:
            case DtaStorage::int32: write_integer(env, *s, c, p, value, code); break;
            case DtaStorage::float32: write_float(env, *s, c, p, value, code); break;
            case DtaStorage::float64: write_double(env, *s, c, p, value, code); break;
            case DtaStorage::date_days:
                write_integer(env, *s, c, p, code != 0 ? 0 : std::trunc(value) - kStataEpoch, code);
                break;
            case DtaStorage::time_ms:
                // The whole elapsed time, days and sign included.
                write_integer(env, *s, c, p, code != 0 ? 0 : std::round(duration_to_seconds(value) * 1000.0), code);
                break;
            case DtaStorage::time_days: write_double(env, *s, c, p, value, code); break;
            case DtaStorage::time_ms_wide:
                write_double(env, *s, c, p, code != 0 ? 0 : std::round(duration_to_seconds(value) * 1000.0), code);
                break;
            case DtaStorage::datetime_ms:
                write_double(env, *s, c, p,
                             static_cast<double>(round_to_i64(date_value_to_count(value, kMillisecondsPerDay, kStataEpoch))),
                             code);
                break;
            case DtaStorage::datetime_days:
                write_double(env, *s, c, p, date_value_to_count(value, 1.0, kStataEpoch), code);
                break;
            case DtaStorage::date_text: write_date_text(env, c, p, value, code); break;
            case DtaStorage::fixed_string: write_string(c, p, record); break;
            case DtaStorage::strl: write_strl(env, *s, c, p, record); break;
        }
        p += c.width;
    }
    dta_put(env, s->record.data(), s->record.size());
    if (dta_output_failed(env)) raise_fatal_error(env, "Error writing data", kDiskFull);
    return 0;
}

int32_t dta_close_output(Environment *env) {
    DtaWriterState *s = dta_writer_state(env);
    if (s == nullptr || out(env) == nullptr) return -1;
    // A transfer that failed has its own message; its file is deleted, not finished.
    if ((out(env)->error_bits & kFileIncompleteOutput) != 0) return -1;
    if (is_tagged(s->release))
        dta_close_tagged_output(env);
    else
        close_classic_output(env, *s);
    return 0;
}

}  // namespace kr
