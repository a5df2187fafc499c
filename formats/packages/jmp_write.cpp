// JMP data tables written: a narrow table of level 3 with big-endian numbers. A table stores its
// columns one after the other, each with all its rows, so every cell waits in memory in a chain of
// 256-byte chunks (an 8-byte link and 248 data bytes) per column, and the whole file is written at
// close: the header, the table properties, the offset table, then per column its header, its
// property list and its data. Every length and position is known before the first byte is
// written, so the file is written in one pass, without seeking back.
//
// Integer columns (one-, two- and four-byte cells) hold only whole values inside their cell's range
// that differ from the cell's missing code; the first value that does not fit turns the column
// into a column of doubles, once, so that no value wraps or reads back as missing.
#include "formats/packages/jmp_write.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/attributes.h"
#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/module_state.h"
#include "core/name_conversion.h"
#include "core/option_slots.h"
#include "core/transcode_dictionary.h"
#include "formats/packages/jmp_layout.h"
#include "korrapin.h"
#include "platform/dates.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/string_util.h"

namespace kr {
namespace jmp {
namespace {

// Module error codes of the writer.
enum WriteError : int32_t {
    kErrState = 1,
    kErrNoState = 3,
    kErrNames = 4,
    kErrWrite = 5,
    kErrTooManyColumns = 6,
};

constexpr uint32_t kChunkSize = 256;
constexpr uint32_t kChunkData = kChunkSize - 8;
constexpr int32_t kTagChunk = 2322;
constexpr uint64_t kTableLimit = UINT32_MAX;  // column positions are u32
constexpr int32_t kUserMissingNone = 2;       // option user-miss "none"

struct Chunk {
    Chunk *next;
    unsigned char data[kChunkData];
};
static_assert(sizeof(Chunk) == kChunkSize);

// How a column's cells are stored.
enum class Cell : uint8_t { text, int1, int2, int4, real, date, time };

struct ColumnBuffer {
    Variable *v = nullptr;
    Cell cell = Cell::real;
    uint32_t width = 8;       // bytes per cell
    uint32_t text_width = 0;  // texts: the bytes after the length byte
    uint32_t room = 0;        // texts: the most bytes the record's field may hold
    bool cut_warned = false;  // texts: a cut was reported
    Chunk *first = nullptr;
    Chunk *last = nullptr;
    uint32_t fill = kChunkData;  // of the last chunk; no chunk counts as a full one
};

struct JmpWriterContext : ModuleState {
    std::vector<ColumnBuffer> columns;
    int32_t narrow_numbers = 0;  // selected variables of types 2 to 5
    uint32_t records = 0;
    uint64_t row_bytes = 0;      // the bytes one record adds to the columns
    uint64_t fixed_bytes = 0;    // what the table takes besides the cells (a bound before close)
    bool utf8 = true;            // cuts keep whole UTF-8 characters
    std::vector<Chunk *> spare;  // chunks given back by a widened column
};

bool is_integer(Cell c) { return c == Cell::int1 || c == Cell::int2 || c == Cell::int4; }

// ---- Big-endian bytes into a text ----

void be16(std::string &out, uint32_t v) {
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
    out.push_back(static_cast<char>(v & 0xFF));
}
void be32(std::string &out, uint32_t v) {
    be16(out, v >> 16);
    be16(out, v & 0xFFFF);
}
void set_be32(std::string &out, size_t at, uint32_t v) {
    std::string b;
    be32(b, v);
    out.replace(at, 4, b);
}
void be64(unsigned char *out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(v >> (56 - 8 * i));
}

// The first `limit` bytes of a text, or fewer so that no UTF-8 character is cut in two.
size_t cut(std::string_view text, size_t limit, bool utf8) {
    if (text.size() <= limit) return text.size();
    size_t n = limit;
    if (utf8)
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

bool output_is_utf8(Environment *env) {
    if (env->transfer.output_format_id == 60) return true;
    const Encoder &e = env->transfer.output_encoders[0];
    if (!e.has_converter() || (e.flags & ENC_NO_CONVERTER) != 0) return true;
    const char *to = e.to_name;
    return to != nullptr && (find_nocase(to, "utf-8") == to || find_nocase(to, "utf8") == to);
}

// ---- The chunk store ----

void append(Environment *env, JmpWriterContext &s, ColumnBuffer &c, const unsigned char *p, uint32_t n) {
    while (n > 0) {
        if (c.fill == kChunkData) {
            Chunk *chunk;
            if (!s.spare.empty()) {
                chunk = s.spare.back();
                s.spare.pop_back();
            } else {
                chunk = static_cast<Chunk *>(mem_alloc(env, kChunkSize, 0, kTagChunk));
            }
            chunk->next = nullptr;
            (c.last != nullptr ? c.last->next : c.first) = chunk;
            c.last = chunk;
            c.fill = 0;
        }
        const uint32_t step = std::min(n, kChunkData - c.fill);
        std::memcpy(c.last->data + c.fill, p, step);
        c.fill += step;
        p += step;
        n -= step;
    }
}

void append_double(Environment *env, JmpWriterContext &s, ColumnBuffer &c, double d, bool missing) {
    unsigned char b[8];
    if (missing) std::memcpy(b, kMissingDoubleBytes, 8);
    else be64(b, std::bit_cast<uint64_t>(d));
    append(env, s, c, b, 8);
}

struct IntegerCell {
    double low, high;
    int32_t missing;
    uint32_t width;
};
IntegerCell integer_cell(Cell c) {
    switch (c) {
        case Cell::int1: return {-128.0, 127.0, static_cast<int8_t>(kMissingByte), 1};
        case Cell::int2: return {-32768.0, 32767.0, static_cast<int16_t>(kMissingInt2), 2};
        default: return {-2147483648.0, 2147483647.0, static_cast<int32_t>(kMissingInt4), 4};
    }
}

// The value as the column's integer: false when it is not whole, lies outside the cell's range or
// equals the cell's missing code.
bool fits(double d, const IntegerCell &k, int32_t &out) {
    if (!(d >= k.low && d <= k.high) || d != std::trunc(d)) return false;
    out = static_cast<int32_t>(d);
    return out != k.missing;
}

void append_integer(Environment *env, JmpWriterContext &s, ColumnBuffer &c, int32_t i) {
    const auto u = static_cast<uint32_t>(i);
    const unsigned char b[4] = {static_cast<unsigned char>(u >> 24), static_cast<unsigned char>(u >> 16),
                                static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
    append(env, s, c, b + 4 - c.width, c.width);
}

// Turns an integer column into a column of doubles: every cell stored so far is read back and
// stored again; its chunks are reused for the new cells.
void widen(Environment *env, JmpWriterContext &s, ColumnBuffer &c) {
    send_message(env, kMsgInfo,
                 "%sVariable [%s] holds values that its %d-byte integer cells cannot keep; it is written as a "
                 "column of doubles.",
                 "Info:\t", c.v->name, static_cast<int32_t>(c.width));
    const IntegerCell k = integer_cell(c.cell);
    Chunk *old = c.first;
    const Chunk *old_last = c.last;
    const uint32_t old_fill = c.fill;
    s.row_bytes += 8 - c.width;
    c.first = c.last = nullptr;
    c.fill = kChunkData;
    c.cell = Cell::real;
    c.width = 8;
    while (old != nullptr) {
        Chunk *next = old->next;
        const uint32_t used = old == old_last ? old_fill : kChunkData;
        for (uint32_t at = 0; at + k.width <= used; at += k.width) {
            const unsigned char *p = old->data + at;
            int32_t i = 0;
            switch (k.width) {
                case 1: i = static_cast<int8_t>(p[0]); break;
                case 2: i = static_cast<int16_t>((p[0] << 8) | p[1]); break;
                default:
                    i = static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
                    break;
            }
            append_double(env, s, c, i, i == k.missing);
        }
        s.spare.push_back(old);  // read whole: free for the new cells
        old = next;
    }
}

// ---- Errors ----

// A refusal of the writer's own, in the words of the module sentences: the message names the
// file, the code is recorded and the output is marked incomplete.
template <class... Args>
int32_t refuse(Environment *env, int32_t code, FormatFor<const char *, Args...> format, Args... args) {
    TransferState &t = env->transfer;
    format_message(t.message_buffer, sizeof t.message_buffer, format, static_cast<const char *>(t.output_path),
                   args...);
    t.message = t.message_buffer;
    t.last_module_error = code;
    if (t.output_file != nullptr) t.output_file->error_bits |= kFileIncompleteOutput;
    t.output_incomplete = 1;
    return code;
}

int32_t refuse_size(Environment *env) {
    return refuse(env, kErrWrite,
                  "JMP table %s\nWriting JMP table (data error) was stopped because the table would pass 4 GiB, "
                  "the most that the positions of its columns can address.");
}

// ---- Column headers and properties ----

uint32_t string_width(const Variable *v) {
    const int64_t w = v->output_width != 0 ? static_cast<int64_t>(v->output_width) : v->print_width;
    return w < 1 ? kMaxTextWidth : static_cast<uint32_t>(std::min<int64_t>(w, kMaxTextWidth));
}

int8_t type_byte(const ColumnBuffer &c) {
    switch (c.cell) {
        case Cell::text: return kColCharacter;
        case Cell::int1: return kColByte;
        case Cell::int2: return kColInt2;
        case Cell::int4: return kColInt4;
        default: return kColFloat;
    }
}

void width_and_format(const ColumnBuffer &c, uint8_t &width, uint8_t &format) {
    switch (c.cell) {
        case Cell::text: width = format = static_cast<uint8_t>(c.text_width); return;
        case Cell::date:
            if (c.v->type == kTypeDateTime) width = 20, format = kWriterDateTimeFormat;
            else width = 12, format = kWriterDateFormat;
            return;
        case Cell::time: width = 10; format = kWriterTimeFormat; return;
        default: {
            // A width byte of 0 would make the column unreadable: 12 stands in, as for the format.
            const int32_t pw = c.v->print_width;
            width = format = pw <= 0 ? 12 : static_cast<uint8_t>(std::min(pw, 255));
            return;
        }
    }
}

bool has_user_missing(const Variable *v) { return v->missing_kind[0] != kMissingUnused; }

// Custom properties: one text per extended attribute, name(value) or name("value") when the value
// holds a parenthesis, then the terminator. The data only, without the 6-byte head.
std::string custom_properties(Environment *env, const JmpWriterContext &s, const Variable *v) {
    std::string data;
    const int32_t count = attr_count(v->extended_attributes);
    if (count > 0)
        send_message(env, kMsgInfo, "%sStoring extended attributes (%d) for variable [%s] as custom properties",
                     "Info:\t", count, static_cast<const char *>(v->name));
    for (const LabelNode *a = v->extended_attributes; a != nullptr; a = a->next) {
        std::string_view name = a->label != nullptr ? std::string_view(a->label, std::strlen(a->label)) : std::string_view{};
        std::string_view value = a->value_text != nullptr ? std::string_view(a->value_text, std::strlen(a->value_text))
                                                          : std::string_view{};
        if (name.size() + 2 > kMaxCustomItem) name = name.substr(0, cut(name, kCustomNameCut, s.utf8));
        const bool quoted = value.find_first_of("()") != std::string_view::npos;
        const size_t frame = name.size() + (quoted ? 4 : 2);
        value = value.substr(0, cut(value, frame < kMaxCustomItem ? kMaxCustomItem - frame : 0, s.utf8));
        std::string item(name);
        item += quoted ? "(\"" : "(";
        item += value;
        item += quoted ? "\")" : ")";
        be32(data, static_cast<uint32_t>(item.size()));
        data += item;
    }
    be32(data, kCustomTerminator);
    return data;
}

// Value labels: the values, then the label texts, each run with its byte length and count.
std::string value_labels(Environment *env, const JmpWriterContext &s, const Variable *v) {
    const uint32_t c = v->label_count;
    std::string data;
    if (v->type == kTypeString) {
        const bool whole = option_flag(env, kOptFullWidthLabelValues);
        std::string values;
        for (uint32_t i = 0; i < c; ++i) {
            const ValueLabel &l = v->labels[i];
            std::string_view value(l.value_text != nullptr ? l.value_text : "",
                                   l.value_text != nullptr ? static_cast<size_t>(std::max(l.value_length, 0)) : 0);
            value = value.substr(0, std::min(value.find('\0'), value.size()));
            if (!whole) value = value.substr(0, cut(value, kShortLabelValue, s.utf8));
            values += value;
            values.push_back('\0');
        }
        be32(data, static_cast<uint32_t>(values.size()));
        be32(data, c);
        data += values;
    } else {
        be32(data, c);
        be32(data, 8 * c);
        for (uint32_t i = 0; i < c; ++i) {
            unsigned char b[8];
            be64(b, std::bit_cast<uint64_t>(v->labels[i].value));
            data.append(reinterpret_cast<const char *>(b), 8);
        }
    }
    std::string texts;
    for (uint32_t i = 0; i < c; ++i) {
        const ValueLabel &l = v->labels[i];
        std::string_view text(l.label != nullptr ? l.label : "",
                              l.label != nullptr ? static_cast<size_t>(std::max(l.label_length, 0)) : 0);
        text = text.substr(0, std::min(text.find('\0'), text.size()));
        if (text.empty()) {
            send_message(env, kMsgInfo, "%s<%s %s %s> [%d]", "Warning:", "Empty user defined format will be assigned to",
                         static_cast<const char *>(v->name), "variable.", static_cast<int32_t>(i + 1));
            text = " ";
        }
        texts += text;
        texts.push_back('\0');
    }
    be32(data, static_cast<uint32_t>(texts.size()));
    be32(data, c);
    data += texts;
    return data;
}

void property(std::string &out, uint16_t id, const std::string &data) {
    be16(out, id);
    be32(out, static_cast<uint32_t>(data.size()));
    out += data;
}

// The column's header and property list, everything before its data.
std::string column_head(Environment *env, const JmpWriterContext &s, const ColumnBuffer &c) {
    const Variable *v = c.v;
    std::string out;
    // Name: a length byte, then the name in a field of 31 bytes (padded with blanks) or whole.
    const std::string_view name(v->name, cut(std::string_view(v->name, strnlen(v->name, kVarNameMax)), 255, s.utf8));
    out.push_back(static_cast<char>(name.size()));
    out += name;
    if (name.size() < kNarrowNameField) out.append(kNarrowNameField - name.size(), ' ');
    uint8_t width = 0, format = 0;
    width_and_format(c, width, format);
    out.push_back(static_cast<char>(type_byte(c)));
    out.push_back('\0');
    out.push_back(static_cast<char>(width));
    out.push_back(static_cast<char>(format));
    be16(out, c.width);
    be16(out, 0);

    const bool old_version = env->transfer.old_version != 0;
    const bool labels = v->label_count > 0 && v->labels != nullptr && !old_version;
    const bool labels_on = labels && option_flag(env, kOptJmpLabels);
    const bool note = v->label != nullptr && v->label_length > 0 && v->label[0] != '\0';
    const bool custom = v->extended_attributes != nullptr ||
                        (has_user_missing(v) && opt_user_missing(env) != kUserMissingNone);
    const int count = (custom ? 1 : 0) + (note ? 1 : 0) + (labels ? 1 : 0) + (labels_on ? 1 : 0);
    be16(out, static_cast<uint32_t>(count));
    if (count == 0) return out;
    const size_t block = out.size();
    be32(out, 0);
    if (custom) property(out, kColPropCustom, custom_properties(env, s, v));
    if (note) {
        const std::string_view text(v->label, strnlen(v->label, v->label_length));
        property(out, kColPropNote, std::string(text.substr(0, cut(text, kMaxColumnNote, s.utf8))));
    }
    if (labels_on) {
        std::string on;
        be16(on, static_cast<uint16_t>(kValueLabelsOnValue));
        property(out, kColPropValueLabelsOn, on);
    }
    if (labels) property(out, kColPropValueLabels, value_labels(env, s, v));
    set_be32(out, block, static_cast<uint32_t>(out.size() - block - 4 + 6));
    return out;
}

// The header and the table properties.
std::string table_head(Environment *env, const JmpWriterContext &s) {
    const int id = env->transfer.output_format_id;
    const auto n = static_cast<uint32_t>(s.columns.size());
    std::string out(reinterpret_cast<const char *>(kMagics[0].bytes), 4);
    be32(out, kWriterLevel);
    be32(out, s.records);
    be16(out, n);
    be16(out, 0);

    std::string items;
    property(items, static_cast<uint16_t>(kTablePropEmpty), {});
    if (id == 60) property(items, kTablePropEncoding, std::string(kWriterEncoding, sizeof kWriterEncoding));
    std::string note = caller_kind(env) == 0 ? std::string(kNoteFromJmp) : std::string(kNoteFromLibrary) + KR_GetDLLVersion();
    note.push_back('\0');
    property(items, kTablePropNotes, note);
    // The column layout: 4n + 16 bytes, so that its u32 length passes 16 bits from 16380 columns on.
    std::string layout;
    be16(layout, 0);
    be16(layout, n);
    for (int i = 0; i < 5; ++i) be16(layout, 0);
    for (uint32_t i = 0; i < n; ++i) be16(layout, i);
    for (uint32_t i = 0; i < n; ++i) be16(layout, static_cast<uint16_t>(kLayoutColumnCode));
    be16(layout, 0);
    property(items, static_cast<uint16_t>(kTablePropColumnLayout), layout);

    be16(out, id == 60 ? 4 : 3);
    be32(out, static_cast<uint32_t>(items.size()));
    out += items;
    return out;
}

bool put(FileObject *f, const void *bytes, size_t n) {
    return fobj_write(f, bytes, static_cast<int32_t>(n)) == static_cast<int32_t>(n) &&
           (f->error_bits & (kFileErrorWrite | kFileErrorPutc)) == 0;
}

int32_t write_table(Environment *env, JmpWriterContext &s) {
    FileObject *f = env->transfer.output_file;
    if (f == nullptr) return kErrWrite;
    const auto n = static_cast<uint32_t>(s.columns.size());
    std::string head = table_head(env, s);
    int32_t integers = 0;
    for (const ColumnBuffer &c : s.columns)
        if (is_integer(c.cell)) ++integers;
    const bool offsets = 4 * uint64_t{n} < kOffsetTableLimit;
    const bool count = offsets && s.narrow_numbers > 0;
    size_t table_at = 0;
    if (offsets) {
        be16(head, 4 * n + (count ? 4 : 0));
        table_at = head.size();
        head.append(4 * size_t{n}, '\0');
        if (count) be32(head, static_cast<uint32_t>(integers));
    } else {
        be16(head, 0);
    }
    std::vector<std::string> heads;
    heads.reserve(n);
    uint64_t at = head.size();
    for (uint32_t i = 0; i < n; ++i) {
        const ColumnBuffer &c = s.columns[i];
        heads.push_back(column_head(env, s, c));
        if (offsets) set_be32(head, table_at + 4 * size_t{i}, static_cast<uint32_t>(std::min<uint64_t>(at, kTableLimit)));
        at += heads.back().size() + uint64_t{c.width} * s.records;
        if (at > kTableLimit) return refuse_size(env);
    }

    if (!put(f, head.data(), head.size())) return kErrWrite;
    for (uint32_t i = 0; i < n; ++i) {
        const ColumnBuffer &c = s.columns[i];
        if (!put(f, heads[i].data(), heads[i].size())) return kErrWrite;
        for (const Chunk *k = c.first; k != nullptr; k = k->next)
            if (!put(f, k->data, k == c.last ? c.fill : kChunkData)) return kErrWrite;
    }
    if (fobj_flush(f) != 0 || (f->error_bits & (kFileErrorWrite | kFileErrorPutc)) != 0) return kErrWrite;
    return 0;
}

}  // namespace
}  // namespace jmp

int32_t jmp_open_output(Environment *env) {
    using namespace jmp;
    TransferState &t = env->transfer;
    auto &s = make_state<JmpWriterContext>(t.output_state);
    const int id = t.output_format_id;
    uint32_t selected = 0;
    for (const Variable *v = t.variables; v != nullptr; v = v->next)
        if (v->selected) ++selected;
    if (selected > kMaxColumns)
        return refuse(env, kErrTooManyColumns,
                      "JMP table %s\nWriting JMP table (dictionary error) was stopped because %d variables were "
                      "selected and a table holds at most 65535.",
                      static_cast<int32_t>(selected));

    NameRuleSet rules;
    if (name_rules_for_output(env, id == 35 ? 35 : 60, &rules) == kNamesLegalize &&
        convert_output_names(env, rules, nullptr) != kNamesDone) {
        report_module_error(env, kModuleErrorOutput, kErrNames, kModuleErrorDictionary, 0);
        return kErrNames;
    }

    s.utf8 = output_is_utf8(env);
    const bool old_version = t.old_version != 0;
    s.columns.reserve(selected);
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        if (v->type >= kTypeByte && v->type <= kTypeFloat) ++s.narrow_numbers;
        ColumnBuffer c;
        c.v = v;
        switch (v->type) {
            case kTypeString:
                c.cell = Cell::text;
                c.text_width = string_width(v);
                c.width = c.text_width + 1;
                c.room = std::min(record_string_room(env, v), c.text_width + 4);
                break;
            case kTypeByte: c.cell = old_version ? Cell::real : Cell::int1; break;
            case kTypeInt: c.cell = old_version ? Cell::real : Cell::int2; break;
            case kTypeLong: c.cell = old_version ? Cell::real : Cell::int4; break;
            case kTypeDate: case kTypeDateTime: c.cell = Cell::date; break;
            case kTypeTime: c.cell = Cell::time; break;
            default: c.cell = Cell::real; break;
        }
        if (is_integer(c.cell)) c.width = integer_cell(c.cell).width;
        s.row_bytes += c.width;
        // Bound of the header and properties: names, notes, layout and offsets are small; labels
        // and attributes are counted at close.
        s.fixed_bytes += 64 + 8 + v->name_length + std::min<uint32_t>(v->label_length, kMaxColumnNote);
        s.columns.push_back(c);
    }
    s.fixed_bytes += 256;
    return 0;
}

int32_t jmp_write_record(Environment *env) {
    using namespace jmp;
    TransferState &t = env->transfer;
    auto *s = state_as<JmpWriterContext>(t.output_state);
    if (s == nullptr || t.record_buffer == nullptr) return 0;
    if (s->fixed_bytes + (uint64_t{s->records} + 1) * s->row_bytes > kTableLimit) {
        refuse_size(env);
        return -2;
    }
    for (ColumnBuffer &c : s->columns) {
        const Variable *v = c.v;
        const unsigned char *value = t.record_buffer + v->offset;
        const bool missing = v->missing_now != kMissingNone;
        if (c.cell == Cell::text) {
            unsigned char cell[kMaxTextWidth + 1];
            size_t n = 0;
            if (!missing) {
                const auto *text = reinterpret_cast<const char *>(value);
                const size_t length = strnlen(text, c.room);
                n = cut(std::string_view(text, length), c.text_width, s->utf8);
                std::memcpy(cell + 1, text, n);
                if (n < length && !c.cut_warned) {
                    c.cut_warned = true;
                    send_message(env, kMsgWarnings,
                                 "%sThe variable %s has texts longer than its JMP column of %u bytes; they are cut.",
                                 "Warning:", static_cast<const char *>(v->name), c.text_width);
                }
            }
            cell[0] = static_cast<unsigned char>(n);
            std::memset(cell + 1 + n, ' ', c.text_width - n);
            append(env, *s, c, cell, c.width);
            continue;
        }
        double d = 0;
        std::memcpy(&d, value, 8);
        if (is_integer(c.cell)) {
            const IntegerCell k = integer_cell(c.cell);
            int32_t i = 0;
            if (missing) {
                append_integer(env, *s, c, k.missing);
                continue;
            }
            if (fits(d, k, i)) {
                append_integer(env, *s, c, i);
                continue;
            }
            widen(env, *s, c);
        }
        // Dates and datetimes count seconds since 1904-01-01, times seconds since midnight; the
        // record keeps its day values.
        if (!missing) {
            if (c.cell == Cell::date) d = date_value_to_seconds(d, kEpochDays);
            else if (c.cell == Cell::time) d = duration_to_seconds(d);
        }
        append_double(env, *s, c, d, missing);
    }
    ++s->records;
    return 0;
}

int32_t jmp_close_output(Environment *env) {
    using namespace jmp;
    TransferState &t = env->transfer;
    auto *s = state_as<JmpWriterContext>(t.output_state);
    if (s == nullptr) return kErrNoState;
    const int32_t code = write_table(env, *s);
    if (code == 0) return 0;
    if (t.last_module_error == 0) report_module_error(env, kModuleErrorOutput, code, kModuleErrorData, 0);
    return code;
}

}  // namespace kr
