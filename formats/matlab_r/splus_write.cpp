// S-PLUS data objects written: a version-3 data frame of 4-byte words. The root structure has
// the components ".Data" (a list of the columns), "row.names" and "class" ("data.frame"); every
// component is found through an absolute offset that precedes its body. The columns are kept in
// chains of 256-byte arena blocks while records arrive; at close every size is known, so the
// offsets are computed before the first byte and the file is written in one sequential pass.
//
// A variable named "rownames" (in any case) gives the row names when it is selected; otherwise
// the row names are 1..N. Integer kinds are written as integers, floating kinds as doubles, texts
// and dates (formatted with the output pattern of their kind) as character vectors.
#include "formats/matlab_r/splus_write.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/module_state.h"
#include "formats/matlab_r/splus_layout.h"
#include "formats/text/delimited.h"
#include "platform/date_format.h"
#include "platform/date_names.h"
#include "platform/file_object.h"

namespace kr {

namespace {

using namespace splus;

constexpr uint32_t kBlockSize = 256;
constexpr uint32_t kBlockData = kBlockSize - 8;
constexpr int32_t kTagBlock = 2322;
// Offsets are signed 32-bit words: a larger file cannot be addressed.
constexpr int64_t kFileLimit = INT32_MAX;

struct Block {
    Block *next;
    unsigned char data[kBlockData];
};
static_assert(sizeof(Block) == kBlockSize);

struct SPlusColumnBuffer {
    Variable *variable = nullptr;
    int32_t mode = kModeInteger;
    Block *first = nullptr;
    Block *current = nullptr;
    uint32_t fill = kBlockData;  // no block yet counts as a full one
    uint64_t blocks = 0;
    bool narrowed = false;  // an integer value could not be written and became NA
    uint64_t bytes() const { return blocks == 0 ? 0 : (blocks - 1) * kBlockData + fill; }
};

struct SPlusWriterContext : ModuleState {
    bool swap = false;
    std::vector<SPlusColumnBuffer> columns;  // selected variables in list order
    int32_t row_names = -1;                  // the column that gives the row names, or -1
    uint32_t records = 0;
};

void append(Environment *env, SPlusColumnBuffer &c, const void *source, uint32_t n) {
    const auto *p = static_cast<const unsigned char *>(source);
    while (n > 0) {
        if (c.fill == kBlockData) {
            auto *b = static_cast<Block *>(mem_alloc(env, kBlockSize, 0, kTagBlock));
            b->next = nullptr;
            (c.current != nullptr ? c.current->next : c.first) = b;
            c.current = b;
            c.fill = 0;
            ++c.blocks;
        }
        const uint32_t step = std::min(n, kBlockData - c.fill);
        std::memcpy(c.current->data + c.fill, p, step);
        c.fill += step;
        p += step;
        n -= step;
    }
}

// A value in the output's byte order.
template <class T>
void append_value(Environment *env, SPlusColumnBuffer &c, T value, bool swap) {
    unsigned char b[sizeof(T)];
    std::memcpy(b, &value, sizeof(T));
    if ((std::endian::native == std::endian::big) != swap) std::reverse(b, b + sizeof(T));
    append(env, c, b, sizeof(T));
}

int32_t mode_of(uint16_t type) {
    if (type == kTypeString || type >= kTypeDate) return kModeCharacter;
    if (type >= kTypeByte && type <= kTypeLong) return kModeInteger;
    return kModeDouble;
}

// The bytes of a column body: the byte count word of a character vector and its texts.
int64_t body_size(const SPlusColumnBuffer &c) {
    return static_cast<int64_t>(c.bytes()) + (c.mode == kModeCharacter ? 4 : 0);
}

struct Out {
    FileObject *f;
    bool swap;
    bool ok = true;
    void bytes(const void *p, size_t n) {
        if (ok && n > 0)
            ok = fobj_write(f, p, static_cast<int32_t>(n)) == static_cast<int32_t>(n) &&
                 (f->error_bits & kFileErrorWrite) == 0;
    }
    void word(int64_t value) {
        const auto v = static_cast<uint32_t>(value);
        unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
        if (swap) std::reverse(b, b + 4);
        bytes(b, 4);
    }
    void text(const char *t) { bytes(t, std::strlen(t) + 1); }
    void column(const SPlusColumnBuffer &c) {
        if (c.mode == kModeCharacter) word(static_cast<int64_t>(c.bytes()));
        for (const Block *b = c.first; b != nullptr && ok; b = b->next) bytes(b->data, b == c.current ? c.fill : kBlockData);
    }
};

int32_t write_failed(Environment *env, const char *why) {
    TransferState &t = env->transfer;
    if (t.output_file != nullptr) t.output_file->error_bits |= kFileIncompleteOutput;
    t.output_incomplete = 1;
    send_message(env, kMsgErrors, "Error:\tThe S-PLUS object %s could not be written: %s",
                 static_cast<const char *>(t.output_path), why);
    return 1;
}

}  // namespace

int32_t splus_open_output(Environment *env) {
    TransferState &t = env->transfer;
    auto &s = make_state<SPlusWriterContext>(t.output_state);
    s.swap = t.binary_byte_order != 0 && t.binary_byte_order != 2;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        SPlusColumnBuffer c;
        c.variable = v;
        c.mode = mode_of(v->type);
        // The last selected variable named rownames gives the row names.
        if (strcasecmp(v->name, "rownames") == 0) s.row_names = static_cast<int32_t>(s.columns.size());
        s.columns.push_back(c);
    }
    return 0;
}

int32_t splus_write_record(Environment *env) {
    TransferState &t = env->transfer;
    auto *s = state_as<SPlusWriterContext>(t.output_state);
    if (s == nullptr) return 0;
    for (SPlusColumnBuffer &c : s->columns) {
        Variable *v = c.variable;
        const unsigned char *slot = t.record_buffer + v->offset;
        const bool missing = v->missing_now != 0;
        double value = 0;
        if (v->type != kTypeString) std::memcpy(&value, slot, 8);
        if (c.mode == kModeInteger) {
            uint32_t word = kIntegerNA;
            if (!missing) {
                const double whole = std::trunc(value);
                if (whole >= INT32_MIN && whole <= INT32_MAX &&
                    static_cast<uint32_t>(static_cast<int32_t>(whole)) != kIntegerNA) {
                    word = static_cast<uint32_t>(static_cast<int32_t>(whole));
                } else if (!c.narrowed) {
                    c.narrowed = true;
                    send_message(env, kMsgWarnings,
                                 "Warning:Variable [%s] holds values that do not fit a 32-bit integer; they are "
                                 "written as missing.",
                                 static_cast<const char *>(v->name));
                }
            }
            append_value(env, c, word, s->swap);
        } else if (c.mode == kModeDouble) {
            append_value(env, c, missing ? kDoubleNA : std::bit_cast<uint64_t>(value), s->swap);
        } else if (v->type == kTypeString) {
            const auto *text = reinterpret_cast<const char *>(slot);
            const size_t n = missing ? 0 : strnlen(text, v->storage_width);
            append(env, c, text, static_cast<uint32_t>(n));
            append(env, c, "", 1);
        } else {
            char text[128];
            int n = 0;
            if (!missing) {
                static constexpr int kKinds[] = {kDateKindDate, kDateKindDuration, kDateKindDateTime};
                const int kind = v->type - 6;
                n = date_format_output(env, &value, txt_output_date_pattern(env, kind), env_date_names(env),
                                       kKinds[kind - 1], text, sizeof text - 1, &t.output_encoders[0]);
                n = std::clamp(n, 0, static_cast<int>(sizeof text) - 1);
            }
            append(env, c, text, static_cast<uint32_t>(n));
            append(env, c, "", 1);
        }
    }
    if (s->records < UINT32_MAX) ++s->records;
    return 0;
}

int32_t splus_close_output(Environment *env) {
    TransferState &t = env->transfer;
    auto *s = state_as<SPlusWriterContext>(t.output_state);
    if (s == nullptr) return 0;
    FileObject *f = t.output_file;
    if (f == nullptr) return write_failed(env, "no output file.");
    const int64_t n = s->records;
    const SPlusColumnBuffer *rows = s->row_names >= 0 ? &s->columns[static_cast<size_t>(s->row_names)] : nullptr;

    // Every offset from the sizes: the header, the column list, the row names, the class.
    int64_t columns = 0, names = 0, bodies = 0;
    for (const SPlusColumnBuffer &c : s->columns) {
        if (&c == rows) continue;
        ++columns;
        names += static_cast<int64_t>(std::strlen(c.variable->name)) + 1;
        bodies += body_size(c);
    }
    const int64_t data_at = kRootOffsetsAt + 12;
    const int64_t rows_at = data_at + 4 + names + 12 * columns + bodies;
    const int64_t class_at = rows_at + (rows != nullptr ? body_size(*rows) : 4 * n);
    const int64_t end = class_at + 4 + static_cast<int64_t>(sizeof kDataFrameClass);
    if (end > kFileLimit) return write_failed(env, "the file would pass 2 GiB, which its 32-bit offsets cannot address.");

    Out o{f, s->swap};
    o.bytes(kMagic3, sizeof kMagic3);
    o.word(kModeStructure);
    o.word(3);
    o.word(kRootNamesSize);
    o.bytes(kRootNames, kRootNamesSize);
    o.word(kModeList);
    o.word(rows != nullptr ? rows->mode : kModeInteger);
    o.word(kModeCharacter);
    o.word(columns);
    o.word(n);
    o.word(1);
    o.word(data_at);
    o.word(rows_at);
    o.word(class_at);

    // ".Data": names, modes, lengths and offsets of the columns, then their bodies.
    o.word(names);
    for (const SPlusColumnBuffer &c : s->columns)
        if (&c != rows) o.text(c.variable->name);
    for (const SPlusColumnBuffer &c : s->columns)
        if (&c != rows) o.word(c.mode);
    for (const SPlusColumnBuffer &c : s->columns)
        if (&c != rows) o.word(n);
    int64_t at = data_at + 4 + names + 12 * columns;
    for (const SPlusColumnBuffer &c : s->columns) {
        if (&c == rows) continue;
        o.word(at);
        at += body_size(c);
    }
    for (const SPlusColumnBuffer &c : s->columns)
        if (&c != rows) o.column(c);

    // "row.names": the row-name column, or 1..N.
    if (rows != nullptr) {
        o.column(*rows);
    } else {
        for (int64_t i = 1; i <= n && o.ok; ++i) o.word(i);
    }
    o.word(sizeof kDataFrameClass);
    o.bytes(kDataFrameClass, sizeof kDataFrameClass);
    if (!o.ok || fobj_flush(f) != 0 || (f->error_bits & kFileErrorWrite) != 0)
        return write_failed(env, "a write failed.");
    return 0;
}

}  // namespace kr
