// Legacy Minitab worksheets written (version 10): each column record needs its final size
// before its data, so every value is kept in memory, column by column in chains of fixed chunks,
// and the whole file is written when the output closes.
#include "formats/packages/mtw_write.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/module_state.h"
#include "formats/packages/mtw_layout.h"
#include "platform/byte_order.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/string_util.h"
#include "platform/transcoder.h"

namespace kr {

namespace {

using namespace mtw;

// A column's bytes: a chain of 256-byte chunks from the general arena, each an 8-byte link to the
// next and 248 data bytes, so that a column grows without copying.
constexpr uint32_t kChunkSize = 256;
constexpr uint32_t kChunkData = kChunkSize - 8;
constexpr int32_t kTagChunk = 2322;

struct Chunk {
    Chunk *next;
    unsigned char data[kChunkData];
};
static_assert(sizeof(Chunk) == kChunkSize);

struct ColumnBuffer {
    Variable *variable = nullptr;
    uint32_t words = 1;   // per value
    int32_t width = 0;    // texts: the written width, 1 to 80
    Chunk *first = nullptr;
    Chunk *current = nullptr;
    uint32_t used = kChunkData;  // no chunk yet counts as a full one
};

struct MinitabWriterState : ModuleState {
    ~MinitabWriterState() override {
        if (back != nullptr) enc_iconv_close(back);
    }
    std::vector<ColumnBuffer> columns;
    uint32_t records = 0;
    bool utf8_output = true;  // texts are cut between whole UTF-8 characters
    // Other multi-byte output encodings: a converter from the output encoding, which tells where
    // the last whole character of a cut text ends.
    void *back = nullptr;
};

void append(Environment *env, ColumnBuffer &c, const void *source, uint32_t n) {
    const auto *p = static_cast<const unsigned char *>(source);
    while (n > 0) {
        if (c.used == kChunkData) {
            auto *chunk = static_cast<Chunk *>(mem_alloc(env, kChunkSize, 0, kTagChunk));
            chunk->next = nullptr;
            (c.current != nullptr ? c.current->next : c.first) = chunk;
            c.current = chunk;
            c.used = 0;
        }
        const uint32_t step = std::min(n, kChunkData - c.used);
        std::memcpy(c.current->data + c.used, p, step);
        c.used += step;
        p += step;
        n -= step;
    }
}

bool is_numeric_kind(uint16_t type) { return type >= kTypeByte && type <= kTypeDouble; }

bool output_is_utf8(Environment *env) {
    const Encoder &e = env->transfer.output_encoders[0];
    if (!e.has_converter() || (e.flags & ENC_NO_CONVERTER) != 0) return true;
    const char *to = e.to_name;
    return to != nullptr && (find_nocase(to, "utf-8") == to || find_nocase(to, "utf8") == to);
}

// A converter from the output encoding back to UTF-8, for encodings whose characters take more
// than one byte; null when none is needed or none can be made (texts are then cut at a byte).
void *open_back_converter(Environment *env) {
    const Encoder &e = env->transfer.output_encoders[0];
    if (!e.has_converter() || (e.flags & ENC_SINGLE_BYTE) != 0 || e.to_name == nullptr) return nullptr;
    std::string name = e.to_name;
    if (const size_t suffix = name.find("//"); suffix != std::string::npos) name.resize(suffix);
    void *h = enc_iconv_open("UTF-8", name.c_str());
    return h == kConverterFailed ? nullptr : h;
}

// The bytes of a text that fit `limit`, ending on a whole character of the output encoding.
uint32_t cut_text(const MinitabWriterState &s, const char *text, uint32_t length, uint32_t limit) {
    if (length <= limit) return length;
    uint32_t n = limit;
    if (s.utf8_output) {
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    } else if (s.back != nullptr) {
        // Decoding the first `limit` bytes stops before a character cut in two.
        unsigned char decoded[kMaxWrittenText * 6];
        const auto *in = reinterpret_cast<const unsigned char *>(text);
        unsigned char *out = decoded;
        int32_t in_left = static_cast<int32_t>(limit), out_left = static_cast<int32_t>(sizeof decoded);
        enc_iconv(s.back, nullptr, nullptr, nullptr, nullptr, true);
        enc_iconv(s.back, &in, &in_left, &out, &out_left, false);
        n = limit - static_cast<uint32_t>(std::max(in_left, 0));
    }
    return n;
}

// Stops the close: the output is marked incomplete, so that closing deletes it.
int32_t write_failed(Environment *env) {
    TransferState &t = env->transfer;
    if (t.output_file != nullptr) t.output_file->error_bits |= kFileIncompleteOutput;
    t.output_incomplete = 1;
    send_message(env, kMsgErrors, "Error:\tThe Minitab Worksheet %s could not be written.",
                 static_cast<const char *>(t.output_path));
    return 1;
}

bool put(FileObject *f, const void *bytes, uint32_t n) {
    return fobj_write(f, bytes, static_cast<int32_t>(n)) == static_cast<int32_t>(n) &&
           (f->error_bits & kFileErrorWrite) == 0;
}

bool put_head(FileObject *f, int32_t type, int32_t column, int32_t size, int32_t kind, const char *name) {
    unsigned char b[kHeadSize];
    put_i32_le(type, b);
    put_i32_le(column, b + 4);
    put_i32_le(size, b + 8);
    put_i32_le(kind, b + 12);
    std::memset(b + 16, ' ', kNameSize);
    if (name != nullptr) std::memcpy(b + 16, name, strnlen(name, kNameSize));
    return put(f, b, kHeadSize);
}

void format_block(const Variable *v, unsigned char *b) {
    std::memset(b, 0, kFormatBlockSize);
    put_i32_le(std::max(v->print_width, 8), b + kFmtWidth);
    put_i32_le(v->decimals == kDecimalsNone ? -1 : v->decimals, b + kFmtDecimals);
    const bool numeric = is_numeric_kind(v->type);
    const bool dated = v->type == kTypeDate || v->type == kTypeTime || v->type == kTypeDateTime;
    put_i32_le(numeric ? kFormatKindNumeric : dated ? kFormatKindDateTime : kFormatKindText, b + kFmtKind);
    put_i32_le(1, b + kFmtOne1);
    put_i32_le(numeric ? 1 : 0, b + kFmtNumeric);
    put_i32_le(1, b + kFmtOne2);
    put_i32_le(1, b + kFmtOne3);
    switch (v->type) {
        case kTypeDate:
            put_u32_le(kPatternDate, b + kFmtPattern);
            b[kFmtDateSeparator] = '/';
            break;
        case kTypeDateTime:
            put_u32_le(kPatternDateTime, b + kFmtPattern);
            put_u32_le(kPatternDateTime2, b + kFmtPattern2);
            b[kFmtDateSeparator] = '/';
            b[kFmtTimeSeparator] = ':';
            break;
        case kTypeTime:
            put_u32_le(kPatternTime, b + kFmtPattern);
            b[kFmtTimeSeparator] = ':';
            break;
        default:
            break;
    }
}

}  // namespace

int32_t mtw6_open_output(Environment *env) {
    TransferState &t = env->transfer;
    auto &s = make_state<MinitabWriterState>(t.output_state);
    s.utf8_output = output_is_utf8(env);
    if (!s.utf8_output) s.back = open_back_converter(env);
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        ColumnBuffer c;
        c.variable = v;
        if (v->type == kTypeString) {
            if (v->print_width > kMaxWrittenText)
                send_message(env, kMsgWarnings, "%s%s%d%s", "Warning:",
                             "String variable too long for MINITAB text field, truncated to ",
                             static_cast<int>(kMaxWrittenText), " characters.");
            c.width = std::clamp(v->print_width, 1, kMaxWrittenText);
            c.words = text_words(static_cast<uint32_t>(c.width));
        } else if (v->type == kTypeDateTime) {
            send_message(env, kMsgWarnings,
                         "Warning:The date and time variable [%s] is written as a single-precision number: its "
                         "times keep a precision of about 5 minutes.",
                         static_cast<const char *>(v->name));
        }
        s.columns.push_back(c);
    }
    return 0;
}

int32_t mtw6_write_record(Environment *env) {
    TransferState &t = env->transfer;
    auto *s = state_as<MinitabWriterState>(t.output_state);
    if (s == nullptr) return 0;
    for (ColumnBuffer &c : s->columns) {
        const Variable *v = c.variable;
        const unsigned char *value = t.record_buffer + v->offset;
        if (v->type != kTypeString) {
            unsigned char b[4];
            if (v->missing_now != 0) {
                put_u32_le(kMissingFloatBits, b);
            } else {
                double d;
                std::memcpy(&d, value, 8);
                put_u32_le(std::bit_cast<uint32_t>(static_cast<float>(d)), b);
            }
            append(env, c, b, 4);
            continue;
        }
        unsigned char slot[kMaxWrittenText];
        const uint32_t slot_bytes = c.words * 4;
        uint32_t n = 0;
        if (v->missing_now == 0) {
            const auto *text = reinterpret_cast<const char *>(value);
            const auto length = static_cast<uint32_t>(strnlen(text, slot_bytes + 4));
            n = cut_text(*s, text, length, slot_bytes);
            std::memcpy(slot, text, n);
        }
        std::memset(slot + n, ' ', slot_bytes - n);
        append(env, c, slot, slot_bytes);
    }
    ++s->records;
    return 0;
}

int32_t mtw6_close_output(Environment *env) {
    TransferState &t = env->transfer;
    auto *s = state_as<MinitabWriterState>(t.output_state);
    FileObject *f = t.output_file;
    if (s == nullptr) return 0;
    if (f == nullptr) return write_failed(env);

    // The header line, dated with the local date of the close: exactly 80 characters, the last
    // a blank (which reads back as version 10).
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char line[160];
    std::snprintf(line, sizeof line, "WORKSHEET STORED BY MINITAB VERSION  6.1    %4d%2d%2d Release  11EA",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    char header[kHeaderSize];
    std::memset(header, ' ', kHeaderSize);
    std::memcpy(header, line, std::min<size_t>(std::strlen(line), kHeaderSize - 1));
    if (!put(f, header, kHeaderSize)) return write_failed(env);

    const uint64_t records = s->records;
    int32_t number = 0;
    for (const ColumnBuffer &c : s->columns) {
        ++number;
        const Variable *v = c.variable;
        const uint64_t size = records * c.words;
        if (size > INT32_MAX) return write_failed(env);
        const int32_t kind = v->type == kTypeString ? -c.width : 0;
        if (!put_head(f, kRecordColumn, number, static_cast<int32_t>(size), kind, v->name)) return write_failed(env);
        for (const Chunk *chunk = c.first; chunk != nullptr; chunk = chunk->next)
            if (!put(f, chunk->data, chunk == c.current ? c.used : kChunkData)) return write_failed(env);
    }
    number = 0;
    for (const ColumnBuffer &c : s->columns) {
        ++number;
        unsigned char block[kFormatBlockSize];
        format_block(c.variable, block);
        if (!put_head(f, kRecordFormat, number, kFormatWords, 0, nullptr) || !put(f, block, kFormatBlockSize))
            return write_failed(env);
    }
    if (fobj_flush(f) != 0 || (f->error_bits & kFileErrorWrite) != 0) return write_failed(env);
    return 0;
}

}  // namespace kr
