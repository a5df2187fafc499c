// The SPSS system file writer: header, dictionary and bytecode-compressed cases.
//
// The file is written in one pass. The header goes out with a nominal case size of 0 and a case
// count of -1 (unknown); both are patched when the files close. Every case goes through the
// bytecode compressor: blocks of eight one-byte codes, each block followed by the 8-byte units of
// its 253 codes. Integers -99..151 fit in the code itself (code = value + 100), 254 is a unit of
// blanks, 255 system missing and 252 the end of the data. Code 100 reads back as +0, so a negative
// zero goes out as its own 8 bytes.
//
// Strings wider than 255 bytes are stored as several string variables of their own (segments of
// 255 bytes, 256 with the padding byte) that extension subtype 14 joins again; the name converter
// makes the segments and their short names.
#include "formats/spss_stata/sav_write.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/name_conversion.h"
#include "core/option_slots.h"
#include "core/transcode_dictionary.h"
#include "core/value_labels.h"
#include "formats/spss_stata/sav_common.h"
#include "formats/spss_stata/sav_write_behind.h"
#include "formats/spss_stata/sav_write_internal.h"
#include "korrapin.h"
#include "platform/byte_order.h"
#include "platform/file_object.h"
#include "platform/transcoder.h"

namespace kr {

using namespace sav;

namespace {

// Module error codes of the dictionary phase.
constexpr int32_t kErrSegmentWidth = 13;
constexpr int32_t kErrNoCloseState = 67;
constexpr int32_t kErrDictionaryWrite = 96;

constexpr int32_t kLongestLabel = 256;

// The file version the output version option chose: 11 to 24, 16 when unset or out of range.
int32_t file_version(const Environment *env) {
    const int32_t v = option_number(env, kOptOutputVersion);
    return v >= 11 && v <= 24 ? v : 16;
}

inline int32_t units_of(uint32_t width) { return static_cast<int32_t>((width + 7) / 8); }

int32_t format_word(int type, int width, int decimals) {
    return static_cast<int32_t>((static_cast<uint32_t>(type & 0xFF) << 16) | (static_cast<uint32_t>(width & 0xFF) << 8) |
                                static_cast<uint32_t>(decimals & 0xFF));
}

bool is_date_kind(uint16_t type) { return type == kTypeDate || type == kTypeTime || type == kTypeDateTime; }

std::atomic<size_t> g_stage_bytes_for_testing{0};

FileObject *out(Environment *env) { return env->transfer.output_file; }

bool output_failed(Environment *env) {
    const FileObject *f = out(env);
    return f == nullptr || (f->error_bits & (kFileErrorWrite | kFileErrorPutc)) != 0;
}

// ---- Header -------------------------------------------------------------------------------------

constexpr const char *kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void sav_write_header(Environment *env) {
    TransferState &t = env->transfer;
    unsigned char header[kHeaderSize];
    std::memset(header, ' ', sizeof header);
    std::memcpy(header, "$FL2", 4);
    char product[kProductSize + 1] = {};
    if (caller_kind(env) != 0)
        std::snprintf(product, sizeof product, "@(#) SPSS DATA FILE - Korrapin Ver. %s", KR_GetDLLVersion());
    else
        std::snprintf(product, sizeof product, "@(#) Written by SPSS");
    std::memcpy(header + 4, product, std::strlen(product));
    sav_put_bytes(env, header, 64);

    // Readers accept only the layout codes 2 and 3 in the file's own order, so a reversed file
    // carries 2 reversed, whatever order number the caller chose.
    sav_put_i32(env, kLayoutCodeA);
    sav_put_i32(env, 0);   // nominal case size, patched at close
    sav_put_i32(env, kCompressionBytecode);
    sav_put_i32(env, 0);  // no weight variable
    sav_put_i32(env, kCaseCountUnknown);
    sav_put_f64(env, kCompressionBias);

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d %s %02d%02d:%02d:%02d", local.tm_mday % 100, kMonths[local.tm_mon % 12],
                  local.tm_year % 100, local.tm_hour % 100, local.tm_min % 100, local.tm_sec % 100);
    std::memcpy(header + kCreationOffset, stamp, kCreationSize);
    if (t.file_label != nullptr && t.file_label[0] != '\0') {
        const int32_t n = utf8_fit_bytes(t.file_label, kFileLabelSize);
        if (n > 0) std::memcpy(header + kFileLabelOffset, t.file_label, static_cast<size_t>(n));
    }
    sav_put_bytes(env, header + kCreationOffset, kHeaderSize - kCreationOffset);
}

// ---- Variable records ---------------------------------------------------------------------------

// The variable label of a record: i32 length, the bytes, blanks up to a multiple of 4.
void write_variable_label(Environment *env, SavWriterState &s, const Variable *v, const char *name) {
    int32_t n = static_cast<int32_t>(v->label_length);
    const int32_t limit = s.version < 13 ? 120 : kLongestLabel;
    if (n > limit) {
        if (s.version >= 16) {
            n = utf8_fit_bytes(v->label, limit);
            if (n <= 0) {
                send_message(env, kMsgErrors, "%s%s%s%s%s", "Error:\t", "The variable label assigned to the variable ", name,
                             " was lost ", " because the chosen output encoding is incorrect");
                n = 0;
            }
        } else {
            n = limit;
        }
        if (n > 0)
            send_message(env, kMsgWarnings, "%s%s%s%s%d%s%d", "Warning:", "The width of the var.label assigned to the variable ",
                         name, " was truncated to ", n, " bytes, since this is the max. var. label length, supported by SPSS ",
                         s.version);
    }
    sav_put_i32(env, n);
    sav_put_bytes(env, v->label, static_cast<size_t>(n));
    static const char blanks[4] = {' ', ' ', ' ', ' '};
    if (n % 4 != 0) sav_put_bytes(env, blanks, static_cast<size_t>(4 - n % 4));
}

void sav_put_variable_record(Environment *env, int32_t type, int32_t has_label, int32_t format, const char *name,
                             size_t name_length, int32_t missing_count = 0) {
    sav_put_i32(env, kRecVariable);
    sav_put_i32(env, type);
    sav_put_i32(env, has_label);
    sav_put_i32(env, missing_count);
    sav_put_i32(env, format);
    sav_put_i32(env, format);
    sav_put_name8(env, name, name_length);
}

void write_continuations(Environment *env, int32_t count, int32_t format) {
    static const char blanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    for (int32_t i = 0; i < count; ++i) sav_put_variable_record(env, -1, 0, format & 0xFF00, blanks, 8);
}

bool has_label(const Variable *v) { return v->label != nullptr && v->label_length > 0; }

// The user-missing values a string declares: up to three discrete values, each the slot's 8 bytes
// of text up to the first zero byte and the string's width, padded with blanks (never reversed).
// Ranges exist for numbers only. A record carries values for strings of up to 8 bytes; the values
// of wider ones go in an extension record (from version 16).
struct DeclaredStringMissing {
    int32_t count = 0;
    char values[kMissingSlots][8] = {};
};

DeclaredStringMissing declared_string_missing(const Variable *v, uint32_t width) {
    DeclaredStringMissing d;
    if (width > 8) return d;
    for (int i = 0; i < kMissingSlots; ++i) {
        if (v->missing_kind[i] != kMissingDiscrete) continue;
        char text[8];
        std::memcpy(text, &v->missing_value[i], sizeof text);
        const size_t n = strnlen(text, width);
        char *out = d.values[d.count++];
        std::memset(out, ' ', 8);
        std::memcpy(out, text, n);
    }
    return d;
}

// A string record (a whole string or one segment) of the given width; missing values only for a
// whole string (segments are always wider than 8 bytes).
void write_string_record(Environment *env, SavWriterState &s, const Variable *v, const Variable *labelled,
                         uint32_t width, int format_width, bool whole = false) {
    const int32_t units = units_of(width);
    const int32_t format = format_word(kFormatString, format_width, 0);
    ++s.named_records;
    const DeclaredStringMissing missing = whole ? declared_string_missing(v, width) : DeclaredStringMissing{};
    sav_put_variable_record(env, static_cast<int32_t>(width), has_label(labelled) ? 1 : 0, format, v->name,
                            v->name_length, missing.count);
    if (has_label(labelled)) write_variable_label(env, s, labelled, v->name);
    for (int i = 0; i < missing.count; ++i) sav_put_bytes(env, missing.values[i], 8);
    write_continuations(env, units - 1, format);
    s.nominal_case_size += units;
}

// The user-missing values a number declares, as its record carries them: up to three values
// (count 1-3), a range (-2: low, high) or a range and one value (-3). Open ends are the lowest and
// highest doubles; dates and times in the file's seconds.
struct DeclaredMissing {
    int32_t count = 0;
    double values[3] = {};
};

DeclaredMissing declared_missing(const Variable *v) {
    auto in_file_units = [v](double x) {
        if (v->type == kTypeTime) return duration_to_seconds(x);
        if (v->type == kTypeDate || v->type == kTypeDateTime) date_value_to_spss(&x, v->type);
        return x;
    };
    constexpr double kLowest = -std::numeric_limits<double>::max() + 0x1p971;  // the double above -DBL_MAX
    constexpr double kHighest = std::numeric_limits<double>::max();
    double discrete[kMissingSlots];
    int discrete_count = 0;
    bool range = false;
    double low = 0, high = 0;
    for (int i = 0; i < kMissingSlots; ++i) {
        const double x = v->missing_value[i];
        switch (v->missing_kind[i]) {
            case kMissingDiscrete: discrete[discrete_count++] = in_file_units(x); break;
            case kMissingAtOrAbove: range = true, low = in_file_units(x), high = kHighest; break;
            case kMissingAtOrBelow: range = true, low = kLowest, high = in_file_units(x); break;
            case kMissingRangeLow:
                if (i + 1 < kMissingSlots) {
                    range = true, low = in_file_units(x), high = in_file_units(v->missing_value[i + 1]);
                    ++i;
                }
                break;
            default: break;
        }
    }
    DeclaredMissing d;
    if (range) {
        d.values[0] = low;
        d.values[1] = high;
        d.count = -2;
        if (discrete_count > 0) d.values[2] = discrete[0], d.count = -3;
    } else {
        for (int i = 0; i < discrete_count; ++i) d.values[i] = discrete[i];
        d.count = discrete_count;
    }
    return d;
}

// Whether no input gave v's decimals: kDecimalsNone, or the 0 of delimited text (which counts
// the decimals of the values it met) and of a caller-built dictionary. A 0 that a file's own
// display format states (SPSS F4.0, Stata %9.0g, SAS 4.) is given.
bool decimals_not_given(const Environment *env, const Variable *v) {
    constexpr int32_t kDelimitedTextId = 18;
    const TransferState &t = env->transfer;
    return v->decimals == kDecimalsNone ||
           (v->decimals == 0 && (t.input_format_id == kDelimitedTextId || t.transfer_mode == 2));
}

// The print and write format of a number: the nearest to the display the input's format named,
// else F with 2 decimals for the floating kinds whose decimals no input gave, DATE, TIME and
// DATETIME for the date kinds.
int32_t number_format(const Environment *env, const Variable *v) {
    // A display the input's own format named (COMMA10.2, DATE9., ...) as the nearest SPSS format.
    if (int t = 0, w = 0, d = 0; spss_format_of_display(v, &t, &w, &d)) return format_word(t, w, d);
    int type = kFormatNumber;
    int width = v->print_width & 0xFF;
    int decimals = v->decimals == kDecimalsNone ? 0 : v->decimals;
    if ((v->type == kTypeFloat || v->type == kTypeDouble) && decimals_not_given(env, v)) decimals = 2;
    if (is_date_kind(v->type)) {
        type = v->type == kTypeDate ? kFormatDate : v->type == kTypeTime ? kFormatTime : kFormatDateTime;
        width = std::max(width, 12);
        // Readers refuse DATE with decimals, DATETIME below 17 columns and fractions of seconds
        // wider than the columns left for them.
        if (v->type == kTypeDate) decimals = 0;
        if (v->type == kTypeDateTime) width = std::max(width, 17);
        decimals = std::min(decimals, std::max(0, std::min(width - (v->type == kTypeTime ? 10 : 21), 16)));
    } else {
        // An F format needs room for its decimals, the point and a digit: F3.2 shows 1 as "1.0".
        if (width < 1) width = 8;
        if (decimals > 16) decimals = 16;
        if (decimals > 0 && width < decimals + 2) width = std::min(decimals + 2, 40);
    }
    return format_word(type, width, decimals);
}

// Writes the variable records of the selected variables and plans the items of a case.
int32_t write_variable_records(Environment *env, SavWriterState &s, bool *any_segments) {
    TransferState &t = env->transfer;
    const uint32_t record_size = static_cast<uint32_t>(std::max(t.record_buffer_size, 0));
    auto room_of = [record_size](uint32_t offset, uint32_t wanted) {
        return offset >= record_size ? 0u : std::min(wanted, record_size - offset);
    };
    uint32_t selected = 0;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        ++selected;
        if (v->type == kTypeString && v->segments != nullptr) {
            *any_segments = true;
            const uint32_t end = v->offset + std::max(v->storage_width, sav_string_width(v));
            for (const Variable *seg = v->segments; seg != nullptr; seg = seg->next_segment) {
                const int32_t width = static_cast<int32_t>(seg->output_width);
                if (width < 1) return kErrSegmentWidth;
                const uint32_t w = static_cast<uint32_t>(std::min(width, kSegmentWidth));
                // Readers refuse an A format narrower than its segment's width.
                write_string_record(env, s, seg, v, w, static_cast<int>(w));
                SavCaseItem item{};
                item.kind = SavCaseItem::segment;
                item.last_segment = seg->next_segment == nullptr;
                item.variable = v;
                item.offset = seg->offset;
                const uint32_t carried = seg->offset < end ? std::min(seg->segment_data_length, end - seg->offset) : 0;
                item.room = room_of(seg->offset, carried);
                item.units = static_cast<uint32_t>(units_of(w));
                s.items.push_back(item);
            }
        } else if (v->type == kTypeString) {
            const uint32_t width = std::clamp<uint32_t>(sav_string_width(v), 1, kSegmentWidth);
            write_string_record(env, s, v, v, width, v->print_width & 0xFF, true);
            SavCaseItem item{};
            item.kind = SavCaseItem::string;
            item.variable = v;
            item.offset = v->offset;
            item.room = room_of(v->offset, v->storage_width);
            item.units = static_cast<uint32_t>(units_of(width));
            item.width = width;
            item.name_index = selected - 1;
            s.items.push_back(item);
        } else {
            ++s.named_records;
            // The user-missing values the dictionary declares travel with it, and with them the
            // values a reader marked user-missing but kept (kept_user_missing_value); with user-miss
            // "none" they arrive as values.
            const DeclaredMissing missing = declared_missing(v);
            sav_put_variable_record(env, 0, has_label(v) ? 1 : 0, number_format(env, v), v->name, v->name_length,
                                    missing.count);
            if (has_label(v)) write_variable_label(env, s, v, v->name);
            for (int i = 0; i < std::abs(missing.count); ++i) sav_put_f64(env, missing.values[i]);
            s.nominal_case_size += 1;
            SavCaseItem item{};
            item.kind = is_date_kind(v->type) ? SavCaseItem::date : SavCaseItem::number;
            item.variable = v;
            item.offset = v->offset;
            item.room = room_of(v->offset, 8);
            item.units = 1;
            item.type = v->type;
            s.items.push_back(item);
        }
    }
    s.cut_reported.assign(s.items.size(), 0);
    return 0;
}

// ---- Value labels -------------------------------------------------------------------------------

// Records 3 and 4 for every selected variable with ordinary labels that fit them: numbers and
// strings of up to 8 bytes. Record 4 names the variable by its first unit, counted from 1.
void sav_write_value_labels(Environment *env, SavWriterState &s) {
    int32_t position = 1;
    const int32_t limit = s.version < 14 ? 60 : 120;
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        const int32_t first_unit = position;
        if (v->type != kTypeString) {
            position += 1;
        } else if (v->segments != nullptr) {
            for (const Variable *seg = v->segments; seg != nullptr; seg = seg->next_segment)
                position += units_of(std::min<uint32_t>(seg->output_width, kSegmentWidth));
        } else {
            position += units_of(std::clamp<uint32_t>(sav_string_width(v), 1, kSegmentWidth));
        }
        if (v->label_count == 0 || v->labels == nullptr) continue;
        const uint32_t width = v->type == kTypeString ? sav_string_width(v) : 8;
        if (v->type == kTypeString && width > 8) {
            if (s.version < 16)
                send_message(env, kMsgWarnings, "%s%s%s%s%d%s", "Warning:", "Variable ", v->name,
                             " has lost the assigned value lables since SPSS ", s.version,
                             " does not allow labeling string variables, wider than 8 bytes.");
            continue;
        }
        sav_put_i32(env, kRecValueLabels);
        sav_put_i32(env, v->label_count);
        for (uint32_t i = 0; i < v->label_count; ++i) {
            ValueLabel &label = v->labels[i];
            if (v->type == kTypeString) {
                char value[8];
                std::memset(value, ' ', sizeof value);
                const size_t n = std::min<size_t>({static_cast<size_t>(std::max(label.value_length, 0)), width, 8});
                if (label.value_text != nullptr) std::memcpy(value, label.value_text, n);
                sav_put_bytes(env, value, 8);
            } else {
                sav_put_f64(env, label.value);
            }
            int32_t n = label.label != nullptr ? std::max(label.label_length, 0) : 0;
            if (n > limit) {
                n = s.version >= 16 ? std::max(utf8_fit_bytes(label.label, limit), 0) : limit;
                send_message(env, kMsgWarnings, "%s%s%s%s%d%s%d", "Warning:",
                             "The width of the val.label assigned to the variable ", v->name, " was truncated to ", limit,
                             " bytes, since this is the max. value label length, supported by SPSS ", s.version);
                label.label_length = n;
            }
            unsigned char length_byte = static_cast<unsigned char>(n);
            sav_put_bytes(env, &length_byte, 1);
            sav_put_bytes(env, label.label, static_cast<size_t>(n));
            static const char zeros[8] = {};
            const int32_t used = (n + 1) % 8;
            if (used != 0) sav_put_bytes(env, zeros, static_cast<size_t>(8 - used));
        }
        sav_put_i32(env, kRecLabelVariables);
        sav_put_i32(env, 1);
        sav_put_i32(env, first_unit);
    }
}

// ---- Open ---------------------------------------------------------------------------------------

// Long names: up to 64 bytes, unique, one entry per selected variable.
int32_t make_long_names(Environment *env, SavWriterState &s) {
    NameRuleSet rules;
    name_rules_for_output(env, 22, &rules, kNamesMain);
    NameHashTable *table = nullptr;
    if (name_hash_create(&table) != 0) return kNamesNoTable;
    int32_t result = 0;
    for (Variable *v = env->transfer.variables; v != nullptr && result == 0; v = v->next) {
        if (!v->selected) continue;
        char name[kVarNameMax + 1] = {};
        std::memcpy(name, v->name, strnlen(v->name, kVarNameMax));
        int length = 0;
        result = convert_one_name(env, name, rules, table, 0, &env->transfer.output_encoders[0], &length,
                                  "The original name of var.[", "var. names");
        if (result != 0) break;
        length = std::clamp(length, 0, 255);
        if (length > 0) {
            s.long_names.push_back(static_cast<char>(length));
            s.long_names.append(name, static_cast<size_t>(length));
        }
    }
    name_hash_free(table);
    return result;
}

// Short names of 8 bytes and the segments of strings wider than 255 bytes. Below the warning
// categories the converter's messages are silenced: they describe names the user never sees.
int32_t make_short_names(Environment *env) {
    uint32_t &mask = env->info_categories[2];
    const uint32_t saved = mask;
    if (mask > 15) mask = 0;
    NameRuleSet rules;
    name_rules_for_output(env, 22, &rules, kNamesSpssShort);
    const int32_t rc = make_output_field_names(env, rules.max_length, rules.case_mode, nullptr, rules.first, rules.other,
                                               rules.last, rules.alphabet, rules.split_length, kNamesModeLegalize,
                                               rules.ascii_only);
    mask = saved;
    return rc;
}

void write_machine_integers(Environment *env, const SavWriterState &s) {
    sav_put_i32(env, kRecExtension);
    sav_put_i32(env, kExtMachineIntegers);
    sav_put_i32(env, 4);
    sav_put_i32(env, 8);
    // version, minor, revision, machine code, IEEE floats, compression, byte order (2 little-endian,
    // 1 big-endian: it must agree with the layout of the numbers), code page UTF-8.
    const int32_t fields[8] = {s.version, 0, 0, 720, 1, 1, s.swap != 0 ? 1 : 2, 65001};
    for (int32_t field : fields) sav_put_i32(env, field);
}

void write_encoding(Environment *env) {
    sav_put_i32(env, kRecExtension);
    sav_put_i32(env, kExtEncoding);
    sav_put_i32(env, 1);
    sav_put_i32(env, 5);
    sav_put_bytes(env, "UTF-8", 5);
}

int32_t open_output(Environment *env) {
    TransferState &t = env->transfer;
    const int32_t version = file_version(env);
    if (caller_kind(env) == 0)
        send_message(env, kMsgInfo, "%s%s%d%s", "Info:\t", "Writing SPSS ver. ", version, " file has started");

    const uint32_t max_width = version < 13 ? 255 : kMaxVeryLongStringWidth;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected || v->type != kTypeString || sav_string_width(v) <= max_width) continue;
        v->output_width = max_width;
        v->print_width = static_cast<int32_t>(max_width);
        send_message(env, kMsgWarnings, "%s%s%s%s%d%s%d", "Warning:", "The width of the variable ", v->name,
                     " was truncated to ", static_cast<int>(max_width),
                     " bytes, since this is the max. string length, supported by SPSS. The output file can be invalid.",
                     version);
    }

    SavWriterState &s = make_state<SavWriterState>(t.output_state);
    s.version = version;
    s.swap = t.binary_byte_order != 0 && t.binary_byte_order != kLayoutCodeA ? 1 : 0;

    sav_write_header(env);
    if (int32_t rc = make_long_names(env, s); rc != 0) return rc;
    for (const Variable *v = t.variables; v != nullptr; v = v->next)
        if (v->selected) s.names.emplace_back(v->name);
    if (int32_t rc = make_short_names(env); rc != 0) return rc;

    bool any_segments = false;
    if (int32_t rc = write_variable_records(env, s, &any_segments); rc != 0) return rc;
    bool any_labels = false;
    for (const Variable *v = t.variables; v != nullptr; v = v->next)
        if (v->selected && v->label_count > 0 && v->labels != nullptr) any_labels = true;
    if (any_labels) sav_write_value_labels(env, s);

    if (version >= 16) {
        write_machine_integers(env, s);
        if (int32_t rc = sav_write_attributes(env, s.long_names); rc != 0) return rc;
    }
    if (int32_t rc = sav_write_long_names(env, s.long_names); rc != 0) return rc;
    if (version >= 16) {
        sav_write_display(env);
        write_encoding(env);
        if (any_labels && sav_has_long_string_labels(env)) sav_write_long_string_labels(env, s.long_names);
        sav_write_long_string_missing(env, s.long_names);
    }
    if (any_segments)
        if (int32_t rc = sav_write_very_long_strings(env); rc != 0) return rc;

    sav_put_i32(env, kRecEnd);
    sav_put_i32(env, 0);
    s.stage_used = 0;
    const size_t limit = g_stage_bytes_for_testing.load();
    s.stage_limit = limit != 0 && limit < SavWriterState::kStageBytes ? limit : SavWriterState::kStageBytes;
    s.code_count = 0;
    s.block_bytes = kCommandBlockSize;
    // The long-name list is needed only for the dictionary.
    std::string().swap(s.long_names);
    if (output_failed(env)) return kErrDictionaryWrite;
    return 0;
}

// ---- Cases --------------------------------------------------------------------------------------

// The staged blocks, sent to the file.
void flush_stage(Environment *env, SavWriterState &s) {
    if (s.stage_used != 0) {
        if (s.behind)
            sav_behind_take(s, s.stage, s.stage_used);
        else
            fobj_write(out(env), s.stage, static_cast<int32_t>(s.stage_used));
    }
    s.stage_used = 0;
}

// The code cursor of one record: the block being filled, its code count and its size, held in
// locals while a record is encoded. The blocks are unsigned char, which may alias anything, so
// counters kept in the writer's state would be reloaded from memory after every byte stored;
// the cursor's address never escapes, which lets the compiler keep them in registers.
struct CodeCursor {
    unsigned char *block;
    int32_t count;
    int32_t bytes;
};

CodeCursor open_cursor(SavWriterState &s) { return {s.stage + s.stage_used, s.code_count, s.block_bytes}; }

void close_cursor(SavWriterState &s, const CodeCursor &c) {
    s.code_count = c.count;
    s.block_bytes = c.bytes;
}

// A full block is complete: the next one starts behind it, after the staged blocks went out
// when no room for a whole block is left. Answers where the next block starts.
unsigned char *next_block(Environment *env, SavWriterState &s, int32_t full_bytes) {
    s.stage_used += static_cast<size_t>(full_bytes);
    if (s.stage_used > s.stage_limit) flush_stage(env, s);
    return s.stage + s.stage_used;
}

// Adds one code, with its 8-byte unit for code 253. A full block is closed only when the next
// code arrives, so that the end code can still fall into it.
[[gnu::always_inline]] inline void put_code(Environment *env, SavWriterState &s, CodeCursor &c, unsigned char code) {
    if (c.count == kCommandBlockSize) {
        c.block = next_block(env, s, c.bytes);
        c.count = 0;
        c.bytes = kCommandBlockSize;
    }
    c.block[c.count++] = code;
}

[[gnu::always_inline]] inline void put_raw(Environment *env, SavWriterState &s, CodeCursor &c, const void *unit,
                                           bool reverse) {
    put_code(env, s, c, kCodeRaw);
    unsigned char *p = c.block + c.bytes;
    std::memcpy(p, unit, 8);
    if (reverse) std::reverse(p, p + 8);
    c.bytes += 8;
}

// The end code fills the rest of its block with 0; every staged block then goes out.
void put_end_code(Environment *env, SavWriterState &s) {
    CodeCursor c = open_cursor(s);
    put_code(env, s, c, kCodeEnd);
    std::memset(c.block + c.count, 0, static_cast<size_t>(kCommandBlockSize - c.count));
    s.stage_used += static_cast<size_t>(c.bytes);
    s.code_count = 0;
    s.block_bytes = kCommandBlockSize;
    flush_stage(env, s);
}

inline bool all_blank(const unsigned char *unit) {
    uint64_t word;
    std::memcpy(&word, unit, 8);
    return word == 0x2020202020202020ull;
}

// byte_count / 8 units of buffer: 254 for a blank unit, else 253 with the unit.
void sav_write_units(Environment *env, SavWriterState &s, CodeCursor &c, const unsigned char *buffer,
                     uint32_t byte_count) {
    for (uint32_t i = 0; i + 8 <= byte_count; i += 8) {
        if (all_blank(buffer + i))
            put_code(env, s, c, kCodeBlanks);
        else
            put_raw(env, s, c, buffer + i, false);
    }
}

// A text longer than its string's width is cut to the width, as readers take no more; in a UTF-8
// file (version 16 and up) the cut falls before a character the width would split. The first cut
// of each string is reported, naming the record; the record path formats nothing before it.
uint32_t cut_to_width(Environment *env, SavWriterState &s, const SavCaseItem &item, const unsigned char *value) {
    // Release 16 files hold UTF-8: the cut goes before a character the width would split.
    const auto width = static_cast<int32_t>(item.width);
    const auto cut = static_cast<uint32_t>(
        utf8_cut_length(reinterpret_cast<const char *>(value), width + 1, width, s.version >= 16));
    const size_t index = static_cast<size_t>(&item - s.items.data());
    if (index < s.cut_reported.size() && s.cut_reported[index] == 0) {
        s.cut_reported[index] = 1;
        send_message(env, kMsgWarnings,
                     "Warning:Texts of the variable %s are longer than its width of %d bytes; they are cut (the first "
                     "in record %.0f).",
                     item.name_index < s.names.size() ? s.names[item.name_index].c_str()
                                                      : static_cast<const char *>(item.variable->name),
                     static_cast<int>(item.width),
                     env->transfer.records_read);
    }
    return cut;
}

[[gnu::always_inline]] inline void sav_write_string(Environment *env, SavWriterState &s, CodeCursor &c,
                                                    const SavCaseItem &item, const unsigned char *record) {
    const unsigned char *value = record + item.offset;
    const uint32_t length = static_cast<uint32_t>(strnlen(reinterpret_cast<const char *>(value), item.room));
    uint32_t n = length;
    if (n > static_cast<uint32_t>(kSegmentWidth)) {
        n = kSegmentWidth;
        send_message(env, kMsgWarnings, "%s<%s:<%.0f>::%s:<%s>::%s>", "Warning:", "Rec", env->transfer.records_read,
                     "VarName", item.variable->name, "String was cut to 255 bytes.");
    }
    if (length > item.width) n = cut_to_width(env, s, item, value);
    for (uint32_t u = 0; u < item.units; ++u) {
        const uint32_t start = u * 8;
        if (n <= start) {
            put_code(env, s, c, kCodeBlanks);
            continue;
        }
        // A whole unit is one fixed-size copy. The last, partial one is padded with blanks: where
        // its 8 bytes lie inside the value's room, by a masked word instead of a byte loop (most
        // strings end in a partial unit).
        unsigned char unit[8];
        const uint32_t have = n - start;
        if (have >= 8) {
            std::memcpy(unit, value + start, 8);
        } else if (std::endian::native == std::endian::little && start + 8 <= item.room) {
            uint64_t word;
            std::memcpy(&word, value + start, 8);
            const uint64_t keep = (uint64_t{1} << (8 * have)) - 1;
            word = (word & keep) | (0x2020202020202020ull & ~keep);
            std::memcpy(unit, &word, 8);
        } else {
            std::memset(unit, ' ', sizeof unit);
            for (uint32_t k = 0; k < have; ++k) unit[k] = value[start + k];
        }
        if (all_blank(unit))
            put_code(env, s, c, kCodeBlanks);
        else
            put_raw(env, s, c, unit, false);
    }
}

// One segment of a very long string, padded with blanks to its units.
void sav_write_segment(Environment *env, SavWriterState &s, CodeCursor &c, const SavCaseItem &item,
                       const unsigned char *record) {
    unsigned char buffer[kSegmentBytes];
    std::memset(buffer, ' ', sizeof buffer);
    if (item.variable->missing_now == kMissingNone && item.room > 0) {
        const unsigned char *value = record + item.offset;
        const size_t n = strnlen(reinterpret_cast<const char *>(value), std::min<uint32_t>(item.room, kSegmentWidth));
        std::memcpy(buffer, value, n);
    }
    sav_write_units(env, s, c, buffer, std::min<uint32_t>(item.units * 8, kSegmentBytes));
}

[[gnu::always_inline]] inline void sav_write_number(Environment *env, SavWriterState &s, CodeCursor &c,
                                                    const SavCaseItem &item, const unsigned char *record) {
    double value;
    // The variable record declares the user-missing values, so a value its reader kept beside
    // the missing code goes out as it came in and stays missing for every reader of the file.
    if (item.room < 8 || (item.variable->missing_now != kMissingNone &&
                          !kept_user_missing_value(env, item.variable, record + item.offset, &value))) {
        put_code(env, s, c, kCodeSysmis);
        return;
    }
    std::memcpy(&value, record + item.offset, 8);
    if (item.kind == SavCaseItem::date) {
        // Times are durations: 100 hours stay 360000 seconds, whole days included.
        if (item.type == kTypeTime)
            value = duration_to_seconds(value);
        else
            date_value_to_spss(&value, item.type);
    }
    if (std::isnan(value)) {
        put_code(env, s, c, kCodeSysmis);
        return;
    }
    if (item.kind == SavCaseItem::number && value >= -99.0 && value <= 151.0 && value == std::trunc(value) &&
        !(value == 0.0 && std::signbit(value))) {
        put_code(env, s, c, static_cast<unsigned char>(static_cast<int>(value) + 100));
        return;
    }
    put_raw(env, s, c, &value, s.swap != 0);
}

}  // namespace

// ---- Shared primitives --------------------------------------------------------------------------

SavWriterState *sav_writer_state(Environment *env) { return state_as<SavWriterState>(env->transfer.output_state); }

void sav_put_bytes(Environment *env, const void *bytes, size_t count) {
    FileObject *f = out(env);
    if (f == nullptr || count == 0) return;
    fobj_write(f, bytes, static_cast<int32_t>(count));
}

void sav_put_i32(Environment *env, int32_t value) {
    unsigned char bytes[4];
    const SavWriterState *s = sav_writer_state(env);
    put_u32(static_cast<uint32_t>(value), bytes, s != nullptr ? s->swap : 0);
    sav_put_bytes(env, bytes, 4);
}

void sav_put_f64(Environment *env, double value) {
    unsigned char bytes[8];
    const SavWriterState *s = sav_writer_state(env);
    put_f64(value, bytes, s != nullptr ? s->swap : 0);
    sav_put_bytes(env, bytes, 8);
}

void sav_put_name8(Environment *env, const char *name, size_t length) {
    char field[8];
    std::memset(field, ' ', sizeof field);
    std::memcpy(field, name, std::min<size_t>(length, 8));
    sav_put_bytes(env, field, 8);
}

uint32_t sav_string_width(const Variable *v) {
    if (v->output_width != 0) return v->output_width;
    return v->print_width > 0 ? static_cast<uint32_t>(v->print_width) : 0;
}

// ---- The writer's routines ----------------------------------------------------------------------

int32_t sav_open_output(Environment *env) {
    const int32_t rc = open_output(env);
    if (rc == 0) return 0;
    report_module_error(env, kModuleErrorOutput, rc, kModuleErrorDictionary, 0);
    return -1;
}

int32_t sav_write_record(Environment *env) {
    SavWriterState *s = sav_writer_state(env);
    const unsigned char *record = env->transfer.record_buffer;
    if (s == nullptr || record == nullptr) return -2;
    CodeCursor c = open_cursor(*s);
    for (const SavCaseItem &item : s->items) {
        switch (item.kind) {
            case SavCaseItem::number:
            case SavCaseItem::date:
                sav_write_number(env, *s, c, item, record);
                break;
            case SavCaseItem::string:
                sav_write_string(env, *s, c, item, record);
                break;
            case SavCaseItem::segment:
                sav_write_segment(env, *s, c, item, record);
                break;
        }
    }
    close_cursor(*s, c);
    // Written behind, a failed write shows at a later case, which goes back to this one.
    if (s->behind) {
        sav_behind_case_end(*s);
        return 0;
    }
    if (output_failed(env)) {
        report_module_error(env, kModuleErrorOutput, 0, kModuleErrorData, 0);
        return -2;
    }
    return 0;
}

int32_t sav_close_output(Environment *env) {
    SavWriterState *s = sav_writer_state(env);
    if (s == nullptr) return kErrNoCloseState;
    FileObject *f = out(env);
    if (f == nullptr) return kErrDictionaryWrite;
    if (!s->ended) {
        put_end_code(env, *s);
        s->ended = true;
    }
    // The patch is checked: a file whose header still says "case count unknown" after a failed
    // write would pass for complete.
    bool ok = fobj_flush(f) == 0 && !output_failed(env);
    if (ok) ok = fobj_seek64(f, kCaseSizeOffset, SEEK_SET) == kCaseSizeOffset;
    if (ok) {
        sav_put_i32(env, s->nominal_case_size);
        ok = fobj_seek64(f, kCaseCountOffset, SEEK_SET) == kCaseCountOffset;
    }
    if (ok) {
        sav_put_i32(env, env->transfer.records_written);
        ok = fobj_flush(f) == 0 && !output_failed(env);
    }
    if (ok) return 0;
    report_module_error(env, kModuleErrorOutput, kErrDictionaryWrite, kModuleErrorData, 0);
    return kErrDictionaryWrite;
}

void sav_stage_bytes_for_testing(size_t bytes) { g_stage_bytes_for_testing = bytes; }

}  // namespace kr
