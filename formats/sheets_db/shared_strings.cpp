// The shared string table and its BIFF8 form.
//
// BIFF8 SST layout: the record holds the total number of references (u32) and the number of
// distinct strings (u32), then each string as a character count (u16), a flags byte (bit 0:
// 16-bit UTF-16LE characters, else 8-bit ISO-8859-1) and the characters. A record body holds at
// most 8,224 bytes; the rest goes on in CONTINUE records. A string's 3-byte header is never split;
// characters that go on in a CONTINUE begin with the flags byte again, and a 16-bit character
// is never split between records. EXTSST, written after the last record, indexes every bucket
// of strings by the stream position of its first string and that string's offset inside its
// record.
#include "formats/sheets_db/shared_strings.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/environment.h"
#include "core/memory.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/transcoder.h"

namespace kr {

namespace {

constexpr uint16_t kSstType = 0x00FC;
constexpr uint16_t kContinueType = 0x003C;
constexpr uint16_t kExtSstType = 0x00FF;
constexpr int32_t kLatin1Max = 32767;      // bytes of an 8-bit string
// Characters of a 16-bit string: Excel's limit for a cell, 32,767 UTF-16 units (65,534 bytes).
constexpr int32_t kUtf16UnitsMax = 32767;
constexpr int32_t kConversionSize = 65538;
constexpr int kLatin1Slot = 2;  // auxiliary slots of the output area
constexpr int kUtf16Slot = 1;

void put_u16(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void put_u32(unsigned char *p, uint32_t v) {
    put_u16(p, v);
    put_u16(p + 2, v >> 16);
}

// The bytes of text that give at most max_units UTF-16 code units, ending on a whole
// character (a character outside the BMP takes two units and is never split).
int32_t utf8_prefix_for_units(const char *text, int32_t length, int32_t max_units) {
    int32_t i = 0, units = 0;
    while (i < length) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int32_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const int32_t u = n == 4 ? 2 : 1;
        if (units + u > max_units || i + n > length) break;
        units += u;
        i += n;
    }
    return i;
}

// The BIFF8 writing state of one table.
struct SstWriter {
    Environment *env;
    FileObject *out;
    unsigned char record[kBiffRecordMax];
    int32_t used = 4;  // the header counts
    int32_t flushed = 0;
    std::vector<unsigned char> positions;  // 6 bytes per eighth string
    unsigned char conversion[kConversionSize];

    void flush() {
        put_u16(record, flushed == 0 ? kSstType : kContinueType);
        put_u16(record + 2, static_cast<uint32_t>(used - 4));
        fobj_write(out, record, used);
        ++flushed;
        used = 4;
    }
    void append(const unsigned char *p, int32_t n) {
        std::memcpy(record + used, p, static_cast<size_t>(n));
        used += n;
        if (used == kBiffRecordMax) flush();
    }
    void append_byte(unsigned char b) { append(&b, 1); }

    void write_string(const unsigned char *chars, int32_t bytes, bool wide) {
        // The header never splits: fewer than 5 bytes left start a new record first.
        if (kBiffRecordMax - used < 5) flush();
        unsigned char head[3];
        put_u16(head, static_cast<uint32_t>(wide ? bytes / 2 : bytes));
        head[2] = wide ? 1 : 0;
        append(head, 3);
        while (bytes > 0) {
            int32_t room = kBiffRecordMax - used;
            if (wide) room &= ~1;
            int32_t piece = std::min(room, bytes);
            // A character outside the BMP stays whole in one record: readers decode each record's
            // characters on their own, and half a surrogate pair breaks them (xlrd stops, Gnumeric
            // drops the rest of the text).
            if (wide && piece < bytes && piece >= 2 && (chars[piece - 1] & 0xFC) == 0xD8) piece -= 2;
            if (piece > 0) append(chars, piece);
            chars += piece;
            bytes -= piece;
            if (bytes > 0) {
                // The characters go on in a CONTINUE record, behind the flags byte again.
                if (used != 4) flush();
                append_byte(wide ? 1 : 0);
            }
        }
    }
};

}  // namespace

SharedStringTable *sst_create(Environment *env) {
    auto *t = new SharedStringTable;
    t->env = env;
    t->capacity = kSstGrowth;
    t->entries.reserve(t->capacity);
    return t;
}

void sst_destroy(SharedStringTable *table) { delete table; }

namespace {

uint32_t hash_bytes(const unsigned char *p, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i < length; ++i) sum += (i & 1) != 0 ? static_cast<uint32_t>(p[i]) << 8 : p[i];
    return ((sum * 40499u) >> 8) & 0xFFu;
}

// FNV-1a over the text, with the kind mixed in: the key of the table's index.
uint64_t index_hash(const char *text, size_t length, uint32_t kind) {
    uint64_t h = 0xcbf29ce484222325ull ^ kind;
    for (size_t i = 0; i < length; ++i) {
        h ^= static_cast<unsigned char>(text[i]);
        h *= 0x100000001b3ull;
    }
    return h ^ (h >> 29);
}

constexpr uint64_t kTagMask = 0xFFFFFFFF00000000ull;

uint64_t slot_of(uint64_t hash, uint32_t index) { return (hash & kTagMask) | (uint64_t{index} + 1); }

// Doubles the index and puts every entry back into it.
void grow_index(SharedStringTable *table) {
    std::vector<uint64_t> slots(table->slots.empty() ? 1024 : table->slots.size() * 2, 0u);
    const size_t mask = slots.size() - 1;
    for (uint32_t i = 0; i < table->entries.size(); ++i) {
        size_t at = table->entries[i].hash & mask;
        while (slots[at] != 0) at = (at + 1) & mask;
        slots[at] = slot_of(table->entries[i].hash, i);
    }
    table->slots.swap(slots);
}

}  // namespace

int32_t sst_hash(const char *text) {
    return static_cast<int32_t>(hash_bytes(reinterpret_cast<const unsigned char *>(text), std::strlen(text)));
}

int32_t sst_add(SharedStringTable *table, const char *text, uint32_t kind) {
    return sst_add_bytes(table, text, text != nullptr ? std::strlen(text) : 0, kind);
}

int32_t sst_add_bytes(SharedStringTable *table, const char *text, size_t length, uint32_t kind) {
    if (text == nullptr || length == 0 || text[0] == '\0') {
        text = " ";
        length = 1;
        kind = 1;
    }
    length = std::min<size_t>(length, UINT32_MAX);
    if (table->entries.size() * 2 >= table->slots.size()) grow_index(table);
    const uint64_t h = index_hash(text, length, kind);
    const size_t mask = table->slots.size() - 1;
    size_t at = h & mask;
    for (uint64_t slot; (slot = table->slots[at]) != 0; at = (at + 1) & mask) {
        if (((slot ^ h) & kTagMask) != 0) continue;
        const auto index = static_cast<uint32_t>(slot) - 1;
        const SharedStringEntry &e = table->entries[index];
        if (e.hash == h && e.kind == kind && e.length == length && std::memcmp(e.text, text, length) == 0) {
            ++table->total_count;
            return static_cast<int32_t>(index);
        }
    }
    if (table->unique_count == table->capacity) table->capacity += kSstGrowth;
    SharedStringEntry e;
    e.kind = kind;
    e.length = static_cast<uint32_t>(length);
    e.hash = h;
    e.text = mem_strndup(table->env, text, length);
    table->entries.push_back(e);
    const uint32_t index = table->unique_count++;
    table->slots[at] = slot_of(h, index);
    ++table->total_count;
    return static_cast<int32_t>(index);
}

int32_t sst_counts(const SharedStringTable *table, uint32_t *total) {
    if (table == nullptr) return 0;
    if (total != nullptr) *total = table->total_count;
    return static_cast<int32_t>(table->unique_count);
}

const char *sst_entry(const SharedStringTable *table, int32_t i, uint32_t *kind) {
    if (table == nullptr || i < 0 || static_cast<size_t>(i) >= table->entries.size()) {
        if (kind != nullptr) *kind = 0;
        return "";
    }
    const SharedStringEntry &e = table->entries[static_cast<size_t>(i)];
    if (kind != nullptr) *kind = e.kind;
    return e.text;
}

void sst_free_entries(SharedStringTable *table) {
    if (table == nullptr) return;
    std::vector<SharedStringEntry>().swap(table->entries);
    std::vector<uint64_t>().swap(table->slots);
}

int32_t sst_write_biff8(SharedStringTable *table, FileObject *out) {
    Environment *env = table->env;
    if (enc_open_aux(env, kOutputArea, kLatin1Slot, "UTF-8", "ISO-8859-1") != 0 ||
        enc_open_aux(env, kOutputArea, kUtf16Slot, "UTF-8", "UTF-16LE") != 0) {
        enc_close(env, kOutputArea, kLatin1Slot);
        enc_close(env, kOutputArea, kUtf16Slot);
        return -1;
    }
    Encoder *latin1 = enc_slot(env, kOutputArea, kLatin1Slot);
    Encoder *utf16 = enc_slot(env, kOutputArea, kUtf16Slot);

    auto w = std::make_unique<SstWriter>();
    w->env = env;
    w->out = out;
    w->positions.reserve(512);
    put_u32(w->record + 4, table->total_count);
    put_u32(w->record + 8, table->unique_count);
    w->used = 12;

    for (uint32_t i = 0; i < table->unique_count; ++i) {
        const SharedStringEntry &e = table->entries[i];
        const auto length = static_cast<int32_t>(std::min<uint32_t>(e.length, INT32_MAX));
        // A header that would not fit goes to the next record before its position is taken, so
        // that the index points at the string itself.
        if (kBiffRecordMax - w->used < 5) w->flush();
        if (i % 8 == 0) {
            const int64_t at = fobj_tell64(out);
            unsigned char pair[6];
            put_u32(pair, static_cast<uint32_t>(std::max<int64_t>(at, 0) + w->used));
            put_u16(pair + 4, static_cast<uint32_t>(w->used));
            w->positions.insert(w->positions.end(), pair, pair + 6);
        }
        bool wide = true;
        int32_t bytes = 0;
        if (e.kind == 0) {
            const unsigned char *in = reinterpret_cast<const unsigned char *>(e.text);
            int32_t in_left = std::min(length, kLatin1Max);
            unsigned char *o = w->conversion;
            int32_t out_left = kConversionSize;
            enc_iconv(latin1->converter, nullptr, nullptr, nullptr, nullptr, true);
            if (enc_iconv(latin1->converter, &in, &in_left, &o, &out_left, false) >= 0 && in_left == 0) {
                wide = false;
                bytes = static_cast<int32_t>(o - w->conversion);
            }
        }
        if (wide) {
            const int32_t take = utf8_prefix_for_units(e.text, length, kUtf16UnitsMax);
            int kind = 0;
            bytes = enc_transcode(env, utf16, reinterpret_cast<const unsigned char *>(e.text), take, w->conversion, 0,
                                  0, kConversionSize, 0, 0, 0, &kind, "Error encoding output string, ", 0, 0,
                                  &env->transfer.encoding_error_counts[kCountOutputRecords]);
            bytes = std::clamp(bytes, 0, 2 * kUtf16UnitsMax) & ~1;
        }
        w->write_string(w->conversion, bytes, wide);
    }
    if (w->used > 4) w->flush();

    // EXTSST: buckets of 8, 16, 32 ... strings, as many as make the record small enough.
    uint32_t per_bucket = 8;
    while (std::max<uint32_t>(table->unique_count / per_bucket, 1) * 12 + 6 >= kBiffRecordMax) per_bucket *= 2;
    const uint32_t buckets = table->unique_count / per_bucket;
    std::vector<unsigned char> ext(4 + 2 + size_t{8} * buckets, 0);
    put_u16(ext.data(), kExtSstType);
    put_u16(ext.data() + 2, static_cast<uint32_t>(ext.size() - 4));
    put_u16(ext.data() + 4, per_bucket);
    for (uint32_t b = 0; b < buckets; ++b) {
        const size_t pair = size_t{b} * (per_bucket / 8) * 6;
        if (pair + 6 > w->positions.size()) break;
        std::memcpy(ext.data() + 6 + size_t{b} * 8, w->positions.data() + pair, 6);
    }
    fobj_write(out, ext.data(), static_cast<int32_t>(ext.size()));

    sst_free_entries(table);
    enc_close(env, kOutputArea, kLatin1Slot);
    enc_close(env, kOutputArea, kUtf16Slot);
    return 0;
}

}  // namespace kr
