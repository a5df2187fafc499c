// Minitab worksheets: the choice between the generations of the file (the legacy worksheet of
// versions 10 and 11 is read here, compound files and record streams in mtw12_read.cpp), and the
// record dispatch, rewind and close that every Minitab input shares.
#include "formats/packages/mtw_read.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "formats/packages/mtw12_read.h"
#include "formats/packages/mtw14_read.h"
#include "formats/packages/mtw19_read.h"
#include "formats/packages/mtw_layout.h"
#include "formats/packages/mtw_state.h"
#include "platform/byte_order.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/string_util.h"

namespace kr {

namespace {

using namespace mtw;

constexpr char kNotWorksheet[] = "Error: Data file is not a Minitab Worksheet!";
constexpr char kEmpty[] = "Error: Minitab Worksheet is empty!";
constexpr char kCorrupt[] = "Warning: Minitab Worksheet is corrupt!";

// Allocation tags of the reader's arena memory.
constexpr int32_t kTagColumnValues = 2320;

// The input with its length, so that every size read from the file is checked before it is used.
struct Input {
    Environment *env;
    FileObject *file;
    int64_t length;  // -1 when the file object cannot tell
    int32_t record;  // 1-based number of the record being read, for the damage report

    int64_t left() const {
        if (length < 0) return std::numeric_limits<int64_t>::max();
        const int64_t at = fobj_tell64(file);
        return at < 0 || at > length ? 0 : length - at;
    }
    // Reads n bytes; the count actually read.
    int32_t read(void *destination, int32_t n) { return n > 0 ? fobj_read(file, destination, n) : 0; }
    bool read_exact(void *destination, int32_t n) { return read(destination, n) == n; }

    // The file ends or lies about its sizes: the transfer stops with the worksheet's own text,
    // after an error naming the file and the record.
    [[noreturn]] void corrupt() {
        send_message(env, kMsgErrors, "Error:\tThe Minitab Worksheet %s is damaged or cut short in record %d.",
                     static_cast<const char *>(env->transfer.input_path), static_cast<int>(record));
        raise_fatal_error(env, kCorrupt, nullptr);
    }

    bool skip(int64_t n) {
        if (n < 0 || n > left()) return false;
        if (n == 0) return true;
        if (n <= 4096) {
            unsigned char scratch[4096];
            return read_exact(scratch, static_cast<int32_t>(n));
        }
        const int64_t at = fobj_tell64(file);
        return at >= 0 && fobj_seek64(file, at + n, SEEK_SET) == at + n;
    }
};

struct Head {
    int32_t type = 0;
    int32_t column = 0;
    int32_t size = 0;
    int32_t kind = 0;
    unsigned char name[kNameSize] = {};
};

void decode_head(const unsigned char *b, Head &h) {
    h.type = get_i32_le(b);
    h.column = get_i32_le(b + 4);
    h.size = get_i32_le(b + 8);
    h.kind = get_i32_le(b + 12);
    std::memcpy(h.name, b + 16, kNameSize);
}

// Bytes of data a head announces; -1 for a size below 0.
int64_t data_bytes(const Head &h) { return h.size < 0 ? -1 : int64_t{h.size} * 4; }

// Words of one value of a column, and its row count; false for a text kind the reader refuses.
bool column_shape(const Head &h, int32_t version, uint32_t &words, uint32_t &rows) {
    if (h.size < 0) return false;
    if (h.kind >= 0) {
        words = version == 10 ? 1 : 2;
    } else {
        if (h.kind < -kMaxTextWidth) return false;
        words = text_words(static_cast<uint32_t>(-h.kind)) * (version == 10 ? 1 : 2);
    }
    rows = static_cast<uint32_t>(h.size) / words;
    return true;
}

// A version-10 name stored as decimal digit pairs: each integer holds four characters, the first
// in its most significant pair, every character as its code minus 32; 0 means four blanks.
void decode_digit_pairs(unsigned char *name) {
    for (int half = 0; half < 2; ++half) {
        unsigned char *p = name + 4 * half;
        uint32_t v = get_u32_le(p);
        if (v == 0) {
            std::memset(p, ' ', 4);
            continue;
        }
        for (int j = 3; j >= 0; --j) {
            p[j] = static_cast<unsigned char>(v % 100 + 32);
            v /= 100;
        }
    }
}

void set_column_name(Environment *env, Variable *v, Head &h, int32_t version) {
    if (version == 10 && caller_kind(env) != 0 &&
        std::any_of(h.name, h.name + kNameSize, [](unsigned char c) { return c < 32 || c > 126; }))
        decode_digit_pairs(h.name);
    char name[kNameSize + 1];
    std::memcpy(name, h.name, kNameSize);
    name[kNameSize] = '\0';
    name[strnlen(name, kNameSize)] = '\0';
    trim_trailing_blanks(name);
    if (name[0] == '\0' || (name[0] == ' ' && name[1] == '\0'))
        std::snprintf(name, sizeof name, "Col%d", static_cast<int>(h.column));
    var_set_name(env, v, name);
}

// Version 11 may store a text as singles widened to doubles, four characters to each 8-byte
// group. Taken so only when every group looks like one: the low three bytes of the double are
// 0 (a single has 29 fewer mantissa bits), the upper four are at least 4 and the top byte at
// least 0x38 (the exponent of a widened single is biased by 896 more). A fourth character of 0x80
// or above is the single's sign, which the double keeps in its own top bit. Answers the text length.
uint32_t decode_widened_text(unsigned char *slot, uint32_t bytes) {
    for (uint32_t g = 0; g + 8 <= bytes; g += 8) {
        const unsigned char *b = slot + g;
        if (b[0] != 0 || b[1] != 0 || b[2] != 0) return bytes;
        if (b[4] < 4 || b[5] < 4 || b[6] < 4 || b[7] < 4 || b[7] < 0x38) return bytes;
    }
    uint32_t k = 0;
    for (uint32_t g = 0; g + 8 <= bytes; g += 8, ++k) {
        const uint32_t lo = get_u32_le(slot + g);
        const uint32_t hi = get_u32_le(slot + g + 4);
        const uint32_t word = (hi & 0x80000000u) | (((hi + 0xC8000000u) << 3) & 0x7FFFFFFFu) | (lo >> 29);
        put_u32_le(word, slot + 4 * k);
    }
    return 4 * k;
}

void load_text_column(Input &in, MinitabColumn &c, uint32_t slot_bytes, int32_t version) {
    Environment *env = in.env;
    auto **values = static_cast<char **>(c.values);
    std::vector<unsigned char> slot(slot_bytes + 1);
    for (uint32_t r = 0; r < c.rows; ++r) {
        if (!in.read_exact(slot.data(), static_cast<int32_t>(slot_bytes))) in.corrupt();
        uint32_t n = version == 11 ? decode_widened_text(slot.data(), slot_bytes) : slot_bytes;
        slot[n] = '\0';
        n = static_cast<uint32_t>(strnlen(reinterpret_cast<const char *>(slot.data()), n));
        slot[n] = '\0';
        n = static_cast<uint32_t>(trim_trailing_blanks(reinterpret_cast<char *>(slot.data())));
        values[r] = n == 0 ? nullptr : mem_strndup(env, reinterpret_cast<const char *>(slot.data()), n);
    }
}

void load_numeric_column(Input &in, MinitabColumn &c, int32_t version) {
    auto *values = static_cast<double *>(c.values);
    unsigned char buffer[4096];
    const uint32_t width = version == 10 ? 4 : 8;
    const uint32_t per_block = sizeof buffer / width;
    for (uint32_t r = 0; r < c.rows;) {
        const uint32_t n = std::min(per_block, c.rows - r);
        if (!in.read_exact(buffer, static_cast<int32_t>(n * width))) in.corrupt();
        for (uint32_t i = 0; i < n; ++i, ++r) {
            const unsigned char *b = buffer + i * width;
            if (version == 11) {
                values[r] = get_f64_le(b);
            } else if (get_u32_le(b) == kMissingFloatBits) {
                values[r] = std::bit_cast<double>(kMissingDoubleBits);
            } else {
                values[r] = static_cast<double>(get_f32(b, 0));
            }
        }
    }
}

// A date or time format from the separators the pattern holds.
uint16_t date_type(const unsigned char *block) {
    const bool date = block[kFmtDateSeparator] != 0;
    const bool time = block[kFmtTimeSeparator] != 0;
    if (date && !time) return kTypeDate;
    if (!date && time) return kTypeTime;
    return kTypeDateTime;
}

// The format records behind the columns, each naming the column it is for; a second record for
// a column is passed over. A record whose kind does not fit the column (a number or date format
// for a text column, a text format for a number) is ignored with a warning: applied, it would
// read a text's storage as numbers.
void read_formats(Input &in, MinitabInputState &s) {
    std::vector<std::pair<int32_t, uint32_t>> by_number;  // column number, index
    by_number.reserve(s.columns.size());
    for (uint32_t i = 0; i < s.columns.size(); ++i) by_number.emplace_back(s.columns[i].number, i);
    std::sort(by_number.begin(), by_number.end());
    std::vector<bool> done(s.columns.size(), false);
    size_t left = s.columns.size();
    while (left > 0) {
        ++in.record;
        unsigned char b[kHeadSize];
        if (in.left() == 0) return;  // the file ends between records
        const int32_t got = in.read(b, kHeadSize);
        if (got == 0) return;
        if (got != kHeadSize) in.corrupt();
        Head h;
        decode_head(b, h);
        if (h.type != kRecordFormat) {
            if (!in.skip(data_bytes(h))) in.corrupt();
            continue;
        }
        unsigned char block[kFormatBlockSize];
        if (!in.read_exact(block, kFormatBlockSize)) in.corrupt();
        const auto at = std::lower_bound(by_number.begin(), by_number.end(), std::pair<int32_t, uint32_t>{h.column, 0});
        if (at == by_number.end() || at->first != h.column || done[at->second]) continue;
        done[at->second] = true;
        --left;
        Variable *v = s.columns[at->second].variable;
        const int32_t kind = get_i32_le(block + kFmtKind);
        if ((v->type == kTypeString) != (kind == kFormatKindText)) {
            send_message(in.env, kMsgWarnings, "Warning:\tThe format of column C%d (%s) is for another type of column; it is ignored.",
                         static_cast<int>(h.column), v->name);
            continue;
        }
        if (kind == kFormatKindDateTime) v->type = date_type(block);
        v->decimals = block[kFmtDecimals];
    }
}

int32_t read_legacy(Environment *env, FileObject *file, const unsigned char *header) {
    TransferState &t = env->transfer;
    auto &s = make_state<MinitabInputState>(t.input_state);
    s.version = header[kVersionByte] < '1' ? 10 : 11;
    send_message(env, kMsgInfo, "%s%s%d", "Info:\t", "Reading the input file, written/exported by Minitab v.",
                 static_cast<int>(s.version));
    Input in{env, file, fobj_length64(file), 0};

    // First pass: count the columns and their rows, checking every size against the file.
    uint32_t columns = 0;
    uint32_t most_rows = 0;
    for (;;) {
        unsigned char b[kHeadSize];
        const int32_t got = in.read(b, 16);
        if (got == 0) break;
        ++in.record;
        if (got != 16) in.corrupt();
        Head h;
        decode_head(b, h);
        if (h.type != kRecordColumn) break;
        uint32_t words = 0, rows = 0;
        if (!column_shape(h, s.version, words, rows) || !in.skip(data_bytes(h) + kNameSize)) in.corrupt();
        most_rows = std::max(most_rows, rows);
        ++columns;
    }
    if (columns < 1 || most_rows < 1) raise_fatal_error(env, kEmpty, nullptr);
    s.row_count = most_rows;

    // Second pass: load every column.
    in.record = 0;
    if (fobj_seek64(file, kHeaderSize, SEEK_SET) != kHeaderSize) in.corrupt();
    var_list_alloc(env, static_cast<int32_t>(columns));
    s.columns.resize(columns);
    Variable *v = t.variables;
    for (uint32_t i = 0; i < columns; ++i, v = v->next) {
        ++in.record;
        unsigned char b[kHeadSize];
        if (!in.read_exact(b, kHeadSize)) in.corrupt();
        Head h;
        decode_head(b, h);
        uint32_t words = 0, rows = 0;
        if (h.type != kRecordColumn || !column_shape(h, s.version, words, rows) || data_bytes(h) > in.left())
            in.corrupt();
        MinitabColumn &c = s.columns[i];
        c.variable = v;
        c.number = h.column;
        c.rows = rows;
        v->module_data[0] = &c;
        v->selected = 1;
        v->input_position = static_cast<uint32_t>(h.column);
        set_column_name(env, v, h, s.version);
        if (h.kind < 0) {
            v->type = kTypeString;
            v->print_width = -h.kind;
            v->input_width = static_cast<uint32_t>(-h.kind);
            // The width counts the code page's bytes; converted to UTF-8 a character takes up to three.
            if (t.input_encoders[0].has_converter())
                v->print_width = static_cast<int32_t>(std::min<int64_t>(int64_t{v->print_width} * 3, INT32_MAX));
        } else {
            // Version 11 holds doubles: a float kind would let writers narrow them.
            v->type = s.version == 10 ? kTypeFloat : kTypeDouble;
            v->print_width = 12;
        }
        v->decimals = kDecimalsNone;
        c.values = rows > 0 ? mem_alloc(env, uint64_t{rows} * 8, 1, kTagColumnValues) : nullptr;
        if (h.kind < 0)
            load_text_column(in, c, words * 4, s.version);
        else
            load_numeric_column(in, c, s.version);
        // Words behind the last whole value belong to no row.
        if (!in.skip(data_bytes(h) - int64_t{rows} * words * 4)) in.corrupt();
    }
    t.input_case_count = static_cast<int32_t>(std::min<uint32_t>(most_rows, INT32_MAX));

    read_formats(in, s);
    // A read that met the end of the file leaves its mark in the file's error word, which the
    // fetch would take for a failed record read; the rows come from memory from here on.
    file->error_bits &= kFileIncompleteOutput;
    return 0;
}

}  // namespace

int32_t mtw_read_dict(Environment *env) {
    TransferState &t = env->transfer;
    FileObject *file = t.input_file;
    if (file == nullptr) raise_fatal_error(env, kNotWorksheet, nullptr);
    unsigned char header[kHeaderSize];
    if (fobj_read(file, header, kHeaderSize) != kHeaderSize) raise_fatal_error(env, kNotWorksheet, nullptr);
    if (std::memcmp(header, kHeaderMagic, 8) == 0) {
        // Worksheets before release 12 name no code page: Minitab for Windows wrote the Windows one.
        if (enc_open_input_code_page(env, "CP1252", 0) != 0)
            raise_fatal_error(env, "Error:\tThe input encoder for the worksheet could not be opened.", nullptr);
        return read_legacy(env, file, header);
    }
    // Worksheets of version 12 and newer: a compound file, or the record stream of 12 and 13.
    if (std::memcmp(header, kCompoundMagic, sizeof kCompoundMagic) == 0) return mtw_open_compound_worksheet(env, 1);
    if (fobj_seek(file, 0, SEEK_SET) != 0) raise_fatal_error(env, kNotWorksheet, nullptr);
    return mtw_open_compound_worksheet(env, 0);
}

int32_t mtw_read_record(Environment *env) {
    TransferState &t = env->transfer;
    auto *s = state_as<MinitabInputState>(t.input_state);
    if (s == nullptr) return -161;
    if (s->version >= 19) return mtw19_read_columns(env, 0);
    if (s->version >= 14) return mtw_read_record_compound(env);
    if (s->row_cursor >= s->row_count) return -1;
    const uint32_t r = s->row_cursor;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        const auto *c = static_cast<const MinitabColumn *>(v->module_data[0]);
        unsigned char *destination = t.record_buffer + v->offset;
        const bool present = c != nullptr && r < c->rows;
        if (v->type != kTypeString) {
            double value = 0;
            if (present) std::memcpy(&value, static_cast<const double *>(c->values) + r, 8);
            if (present && std::bit_cast<uint64_t>(value) != kMissingDoubleBits) {
                std::memcpy(destination, &value, 8);
                v->missing_now = 0;
            } else {
                v->missing_now = 1;
            }
            continue;
        }
        const char *text = present ? static_cast<char *const *>(c->values)[r] : nullptr;
        if (text == nullptr || text[0] == '\0' || (text[0] == ' ' && text[1] == '\0')) {
            destination[0] = '\0';
            v->missing_now = 1;
            continue;
        }
        // The text is bounded by the column's width in the file; its room in the record holds it
        // once converted.
        const size_t room = v->input_width;
        const size_t n = strnlen(text, room);
        std::memcpy(destination, text, n);
        destination[n] = '\0';
        v->missing_now = 0;
    }
    ++s->row_cursor;
    return 0;
}

int32_t mtw_save_position(Environment *env) {
    auto *s = state_as<MinitabInputState>(env->transfer.input_state);
    if (s == nullptr) return -111;
    if (s->version <= 13) {
        s->saved_row = s->row_cursor;
    } else {
        s->saved_row = s->rows_left;
        for (MinitabRawColumn &c : s->raw_columns) c.saved_offset = c.read_offset;
    }
    s->position_saved = true;
    return 0;
}

int32_t mtw_restore_position(Environment *env) {
    auto *s = state_as<MinitabInputState>(env->transfer.input_state);
    if (s == nullptr) return -111;
    if (s->version < 19 && s->position_saved) {
        if (s->version <= 13) {
            s->row_cursor = static_cast<uint32_t>(s->saved_row);
        } else {
            s->rows_left = s->saved_row;
            for (MinitabRawColumn &c : s->raw_columns) c.read_offset = c.saved_offset;
        }
        return 0;
    }
    if (s->version >= 19) mtw19_rewind(env);
    else if (s->version <= 13) s->row_cursor = 0;
    // The next row sees rows left equal to the case count and starts every column again.
    else s->rows_left = static_cast<uint64_t>(std::max(env->transfer.input_case_count, 0));
    return 0;
}

int32_t mtw_close_input(Environment *env) {
    TransferState &t = env->transfer;
    if (t.input_state == nullptr) return 0;
    // The columns' values live in the general arena and go with it.
    t.input_state.reset();
    return 0;
}

}  // namespace kr
