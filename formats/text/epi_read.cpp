// The Epi Info reader. The header and the descriptors are read as text lines converted to UTF-8
// from the file's code page (DOS code page 437 unless the caller names another); the records are
// read as the file's own bytes, so that the columns of the descriptors count the bytes the file
// holds whatever its code page, and only the string fields are converted.
//
// Type codes: 0, 5, 6 and 12 integers (5 holds Y for yes, N or blank), 1, 3, 7 and 9 strings
// (texts, upper-case texts, telephone numbers, times), 2, 10, 11 and 19 dates (month first, the
// American day, the European day first, year first), 100 + d numbers with d decimals.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/module_state.h"
#include "core/transcode_dictionary.h"
#include "formats/sheets_db/fixed_record.h"
#include "formats/text/epi_info.h"
#include "formats/text/epi_layout.h"
#include "formats/text/line_reader.h"
#include "formats/text/text_parse.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/transcoder.h"

namespace kr {

namespace {

constexpr int32_t kCodeYesNo = 5;
constexpr int32_t kCodeEuropeanDate = 11;
constexpr int32_t kCodeYearFirstDate = 19;
constexpr int32_t kCodeFloatBase = 100;
constexpr int32_t kNumberFieldMax = 255;  // the number conversion reads at most this many characters
constexpr int32_t kCtrlZ = 0x1A;

struct EpiReaderState : ModuleState {
    int64_t data_width = 0;             // W: the bytes of one record's fields
    std::vector<char> record;           // the record's bytes and its marker (W + 1)
    std::vector<unsigned char> line;    // one raw line
};

EpiReaderState &state_of(Environment *env) {
    EpiReaderState *s = state_as<EpiReaderState>(env->transfer.input_state);
    return s != nullptr ? *s : make_state<EpiReaderState>(env->transfer.input_state);
}

// The integer of a fixed column (blanks around it allowed); 0 when there is none.
int32_t int_at(const std::string &line, size_t column, size_t width) {
    if (column >= line.size()) return 0;
    const char *p = line.data() + column;
    const char *end = line.data() + std::min(line.size(), column + width);
    while (p < end && *p == ' ') ++p;
    if (p < end && *p == '+') ++p;
    int32_t value = 0;
    const auto r = std::from_chars(p, end, value);
    return r.ec == std::errc() ? value : 0;
}

// Columns first to last of a descriptor with trailing blanks and control characters cut.
std::string columns(const std::string &line, size_t first, size_t last) {
    if (first >= line.size()) return {};
    std::string s = line.substr(first, last == std::string::npos ? std::string::npos : last - first + 1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) < 33) s.pop_back();
    return s;
}

// The variable type of a type code and width; 0 for a code the format does not know.
uint16_t type_of_code(int32_t code, int32_t width) {
    switch (code) {
        case 0:
        case 5:
        case 6:
        case 12: return width < 3 ? kTypeByte : width < 5 ? kTypeInt : kTypeLong;
        case 1:
        case 3:
        case 7:
        case 9: return kTypeString;
        case 2:
        case 10:
        case 11:
        case 19: return kTypeDate;
        default: return code >= kCodeFloatBase ? kTypeFloat : 0;
    }
}

void describe(Environment *env, Variable *v, const std::string &d, int32_t code, int32_t width, int64_t column,
              int32_t number) {
    std::string name = columns(d, epi::kNameColumn, epi::kNameColumn + epi::kNameWidth - 1);
    size_t lead = 0;
    while (lead < name.size()) {
        const unsigned char c = static_cast<unsigned char>(name[lead]);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80) break;
        ++lead;
    }
    name.erase(0, lead);
    if (name.empty()) {
        name = "V" + std::to_string(number);
        v->flags |= kVarNameMadeUp;
    }
    var_set_name(env, v, name.c_str(), name.size());
    v->type = type_of_code(code, width);
    v->native_type = static_cast<uint16_t>(std::min(code, 0xFFFF));
    v->input_position = static_cast<uint32_t>(column);
    v->input_width = static_cast<uint32_t>(width);
    v->print_width = width;
    // A text field counts the code page's bytes; converted to UTF-8 a character takes up to three.
    if (v->type == kTypeString && env->transfer.input_encoders[1].has_converter())
        v->print_width = static_cast<int32_t>(std::min<int64_t>(int64_t{width} * 3, INT32_MAX));
    v->decimals = v->type == kTypeFloat ? static_cast<uint8_t>(std::min(code - kCodeFloatBase, 99)) : 0;
    const std::string label = columns(d, epi::kLabelColumn, std::string::npos);
    if (!label.empty()) enc_set_var_label(env, v, label.c_str(), static_cast<int32_t>(label.size()));
}

void store(Environment *env, const Variable *v, double value) {
    std::memcpy(env->transfer.record_buffer + v->offset, &value, sizeof value);
}

void set_missing(Environment *env, Variable *v) {
    v->missing_now = kMissingSystem;
    unsigned char *slot = env->transfer.record_buffer + v->offset;
    if (v->type == kTypeString) slot[0] = '\0';
    else store(env, v, 0);
}

void read_string(Environment *env, Variable *v, const char *field, int32_t width) {
    int32_t n = width;
    while (n > 0 && static_cast<unsigned char>(field[n - 1]) < 33) --n;
    unsigned char *slot = env->transfer.record_buffer + v->offset;
    const int32_t room = static_cast<int32_t>(std::min<uint32_t>(v->storage_width, INT32_MAX)) - 1;
    if (room < 1 || n == 0) {
        slot[0] = '\0';
        v->string_length = 0;
        return;
    }
    // The field in the file's code page becomes UTF-8 through the line reader's converter.
    Encoder &line_encoder = env->transfer.input_encoders[1];
    int kind = 0;
    unsigned char *cell = slot;
    int32_t length;
    if (line_encoder.flags & ENC_FIXED_BUFFER) {
        length = enc_transcode(env, &line_encoder, reinterpret_cast<const unsigned char *>(field), n, &cell, 0, 0, room,
                               0, 0, 0, &kind, "Error encoding input record, ", 0,
                               static_cast<int>(env->transfer.records_read + 1),
                               &env->transfer.encoding_error_counts[kCountInputRecords]);
    } else {
        length = std::min(n, room);
        std::memcpy(slot, field, static_cast<size_t>(length));
    }
    length = std::clamp(length, 0, room);
    slot[length] = '\0';
    v->string_length = static_cast<uint32_t>(length);
}

void read_value(Environment *env, Variable *v, const char *field) {
    const int32_t width = static_cast<int32_t>(v->input_width);
    v->missing_now = 0;
    if (v->type == kTypeString) {
        read_string(env, v, field, width);
        return;
    }
    if (v->type == kTypeDate) {
        const char *pattern = v->native_type == kCodeEuropeanDate    ? "%d/%m/%y"
                              : v->native_type == kCodeYearFirstDate ? "%y/%m/%d"
                                                                     : "%m/%d/%y";
        char text[kNumberFieldMax + 1];
        const int32_t n = std::min(width, kNumberFieldMax);
        std::memcpy(text, field, static_cast<size_t>(n));
        text[n] = '\0';
        double value = 0;
        int32_t kind = kTypeDate;
        if (txt_parse_date(env, &value, text, n, &kind, pattern) != 0) set_missing(env, v);
        else store(env, v, value);
        return;
    }
    if (v->native_type == kCodeYesNo) {
        if (field[0] == ' ') set_missing(env, v);
        else store(env, v, field[0] == 'Y' || field[0] == 'y' ? 1.0 : 0.0);
        return;
    }
    double value = 0;
    if (dbf_parse_number(field, std::min(width, kNumberFieldMax), &value) != 0) set_missing(env, v);
    else store(env, v, value);
}

[[noreturn]] void cut_short(Environment *env) {
    raise_fatal_errorf(env,
                       "Error:\tThe Epi Info file %s ends inside a record (record %.0f): the file is truncated or "
                       "its field descriptors do not match its records.",
                       env->transfer.input_path, env->transfer.records_read + 1);
}

}  // namespace

int32_t epi_read_dict(Environment *env) {
    TransferState &t = env->transfer;
    // Epi Info is a DOS program and its files name no code page: their texts are read in code page
    // 437 unless the caller names the input encoding.
    if (t.file_input_encoding == nullptr && !enc_input_named_by_caller(env))
        t.file_input_encoding = mem_strdup(env, "CP437");
    char *line = nullptr;
    int32_t length = 0;
    if (txt_read_line(env, &line, &length) < 0) {
        set_message(env, "Error:\tThe Epi Info file holds no header line.");
        return -1;
    }
    const int32_t count = int_at(std::string(line, static_cast<size_t>(length)), 0, static_cast<size_t>(length));
    if (count < 1) {
        set_message(env, "Error:\tThe header of the Epi Info file counts no field.");
        return -1;
    }

    EpiReaderState &s = state_of(env);
    Variable *last = nullptr;
    int64_t column = 0;
    std::string d;
    // The header's count is believed only as far as descriptor lines follow.
    for (int32_t i = 0; i < count; ++i) {
        if (txt_read_line(env, &line, &length) < 0) break;
        d.assign(line, static_cast<size_t>(length));
        const int32_t width = int_at(d, epi::kWidthColumn, epi::kNumberWidth);
        if (width < 0 || width > epi::kFieldWidthMax)
            raise_fatal_errorf(env, "Error:\tThe Epi Info field descriptor %d gives the width %d, outside 0 to 32,767.",
                               i + 1, width);
        if (width == 0) continue;  // a label or a heading line of the questionnaire: no data
        const int32_t code = int_at(d, epi::kTypeColumn, epi::kNumberWidth);
        if (code < 0 || type_of_code(code, width) == 0)
            raise_fatal_error(env, "unrecognized type in epi-info file", nullptr);
        Variable *v = var_list_append(env, last);
        last = v;
        describe(env, v, d, code, width, column, t.variable_count);
        column += width;
    }
    if (t.variables == nullptr) {
        set_message(env, "Error:\tThe Epi Info file describes no field that holds data.");
        return -1;
    }
    s.data_width = column;
    // The record area grows with the lines read, never ahead of the bytes the file holds.
    s.record.clear();
    return 0;
}

int32_t epi_read_raw_record(Environment *env) {
    EpiReaderState &s = state_of(env);
    const int64_t width = s.data_width;
    s.record.clear();
    bool blank = true;
    int64_t taken = 0;
    // A record takes ceil(W / 78) lines, each giving min(78, rest) bytes; the marker is the byte
    // after the data on the last line.
    for (bool first = true; first || taken < width; first = false) {
        int32_t n = 0;
        if (txt_read_raw_line(env, s.line, &n) < 0) {
            if (first || blank) return -1;
            cut_short(env);
        }
        if (first && n == 1 && s.line[0] == kCtrlZ) return -1;  // the end-of-file mark of DOS editors
        const int64_t want = std::min<int64_t>(epi::kLineChars, width - taken);
        const bool last_line = taken + want >= width;
        const int64_t keep = want + (last_line ? 1 : 0);
        const int64_t have = std::min<int64_t>(n, keep);
        const char *bytes = reinterpret_cast<const char *>(s.line.data());
        for (int64_t i = 0; i < std::min(have, want) && blank; ++i) blank = bytes[i] == ' ';
        s.record.insert(s.record.end(), bytes, bytes + have);
        s.record.insert(s.record.end(), static_cast<size_t>(keep - have), ' ');  // short lines lost their blanks
        taken += want;
    }
    // '?' marks a deleted record. A record of blanks is one whose every field is missing when it
    // ends in its "!" (the writer writes such a record so): only a line of blanks without the
    // marker, a blank line among the records, is passed over.
    if (s.record.back() == '?' || (blank && s.record.back() != '!')) return 1;
    return 0;
}

int32_t epi_read_record(Environment *env) {
    TransferState &t = env->transfer;
    for (;;) {
        const int32_t rc = epi_read_raw_record(env);
        if (rc < 0) return -1;
        if (rc == 0) break;
    }
    EpiReaderState &s = state_of(env);
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        read_value(env, v, s.record.data() + v->input_position);
    }
    return 0;
}

int32_t epi_close_input(Environment *env) {
    env->transfer.input_state.reset();
    return 0;
}

}  // namespace kr
