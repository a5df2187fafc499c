// Minitab worksheets of versions 14 to 18: the column count from the worksheet stream, the
// compressed object store expanded with the LZH decoder and opened as a compound file in memory,
// one object stream per column read into memory, and the rows decoded from those columns.
//
// Every size a file gives is checked before it is used: the column count against the object
// streams present, every announced data size against its stream, every entry of a row against
// its column's data. The expanded store has a ceiling, so a few hostile bytes cannot ask for
// gigabytes; a store that does not end with its end symbol is a failure, never half a file.
#include "formats/packages/mtw14_read.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/transcode_dictionary.h"
#include "formats/packages/mtw12_layout.h"
#include "formats/packages/mtw_lzh.h"
#include "formats/packages/mtw_state.h"
#include "platform/byte_order.h"
#include "platform/compound_file.h"
#include "platform/compound_stream.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/string_util.h"
#include "platform/transcoder.h"

namespace kr {

namespace {

using namespace mtw12;

constexpr int kAuxUtf16 = 1;  // the input area's slot of the UTF-16LE to UTF-8 converter
// With the ratio below, this floor decides for streams of up to 16,384 compressed bytes, since
// 16,384 * 4096 is exactly 64 MiB.
constexpr uint64_t kCeilingFloor = uint64_t{64} << 20;
constexpr uint64_t kCeilingRatio = 4096;  // far above what any real table reaches per input byte
constexpr uint64_t kCeilingTop = std::numeric_limits<int32_t>::max();
// 0 means no override; another value replaces the whole computation in mtw_expansion_ceiling,
// floor and top included.
uint64_t g_ceiling_for_testing = 0;

// A compound-layer object, released (with what it alone holds) when it goes out of scope.
struct Held {
    FileObject *f = nullptr;
    int32_t flags = kCompoundReleaseStream;
    Held() = default;
    Held(FileObject *object, int32_t release) : f(object), flags(release) {}
    // Two holders of one object would release it twice, so copying is ruled out.
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    ~Held() {
        // The release goes through the same entry point as the open: with no name and no image,
        // the flags alone say how much goes with the object.
        if (f != nullptr) fobj_open_compound_ex(nullptr, 0, f, nullptr, nullptr, 0, nullptr, flags, nullptr);
    }
};

// On a null result *code is never 0, so a caller can return it directly as its own failure.
FileObject *open_child(Environment *env, FileObject *parent, const char *storage, const char *stream, int32_t *code) {
    *code = 0;
    FileObject *f = fobj_open_compound_ex(nullptr, 0, parent, storage, stream, 1, &env->ole_state, 0, code);
    if (f == nullptr && *code == 0) *code = -6;
    return f;
}

// The size of a stream object by a seek to its end; -1 when the seek fails.
int64_t stream_size(FileObject *f) {
    // The position is left at the end, so a caller that goes on to read has to seek back first, as
    // the expansion and the column reader do.
    if (fobj_seek(f, 0, SEEK_END) != 0) return -1;
    return fobj_tell(f);
}

bool read_exact(FileObject *f, void *destination, int64_t n) {
    auto *out = static_cast<unsigned char *>(destination);
    while (n > 0) {
        // fobj_read takes and returns 32-bit counts, so a longer read is split into pieces of at
        // most 1 GiB. After a failure the position is somewhere inside the range.
        const int32_t piece = static_cast<int32_t>(std::min<int64_t>(n, 1 << 30));
        if (fobj_read(f, out, piece) != piece) return false;
        out += piece;
        n -= piece;
    }
    return true;
}

// Moves forward from the current position. Positions are 32-bit, so a target past 2,147,483,647 is
// refused before the narrowing cast. The stream's own end is not checked here; ObjectReader and
// the block loop do that against the known size.
bool skip(FileObject *f, int64_t n) {
    if (n < 0) return false;
    const int32_t at = fobj_tell(f);
    if (at < 0 || at + n > std::numeric_limits<int32_t>::max()) return false;
    return fobj_seek(f, static_cast<int32_t>(at + n), SEEK_SET) == 0;
}

// ---- Expanding the store -------------------------------------------------------------------

struct ExpandContext {
    // Borrowed: the Held object in mtw_expand_compressed_store owns the stream and outlives the
    // decoding.
    FileObject *data = nullptr;
    int64_t left = 0;  // compressed bytes not yet read from the stream
    std::vector<unsigned char> chunk;
    size_t chunk_at = 0;
    // Owned here until a successful expansion hands it to the caller and clears this pointer;
    // otherwise the destructor frees it.
    unsigned char *image = nullptr;  // malloc block, grown geometrically
    uint64_t size = 0;
    uint64_t capacity = 0;
    uint64_t ceiling = 0;
    // Set when the ceiling or an allocation stops the output. It is kept apart from the decoder's
    // own result, and the caller tests both.
    bool refused = false;

    ~ExpandContext() { std::free(image); }
    bool refill() {
        // With nothing left the chunk becomes empty and the call succeeds: the end of input is not
        // an error. A short read keeps the bytes that came and sets left to 0, so no later call
        // tries the stream again.
        const int64_t n = std::min<int64_t>(left, kChunkSize);
        chunk.resize(static_cast<size_t>(n));
        chunk_at = 0;
        left -= n;
        if (n == 0) return true;
        const int32_t got = fobj_read(data, chunk.data(), static_cast<int32_t>(n));
        chunk.resize(static_cast<size_t>(std::max(got, 0)));
        if (got != n) left = 0;
        return got == n;
    }
};

int32_t expand_input(unsigned char *buffer, int32_t count, void *context) {
    auto *c = static_cast<ExpandContext *>(context);
    // The next chunk is read only when the current one is used up, so a request that crosses a
    // chunk's end gets just the bytes up to that end. A result of 0 means the input is finished. A
    // failed refill is not reported here: its bytes are handed out, then the input ends.
    if (c->chunk_at == c->chunk.size() && c->left > 0) c->refill();
    const size_t n = std::min(static_cast<size_t>(std::max(count, 0)), c->chunk.size() - c->chunk_at);
    if (n > 0) std::memcpy(buffer, c->chunk.data() + c->chunk_at, n);
    c->chunk_at += n;
    return static_cast<int32_t>(n);
}

int32_t expand_output(const unsigned char *data, int32_t length, void *context, int32_t final_flag) {
    auto *c = static_cast<ExpandContext *>(context);
    // Returns the length when the bytes were stored and 0 otherwise. Once refused, nothing more is
    // added, so the image stays a plain prefix of the output.
    if (final_flag || length <= 0 || c->refused) return 0;
    const auto n = static_cast<uint64_t>(length);
    if (c->size + n > c->ceiling) {
        c->refused = true;
        return 0;
    }
    if (c->size + n > c->capacity) {
        // Capacity at least doubles, which keeps the number of copies small, but stops at the
        // ceiling: with 40 MiB full and a ceiling of 64 MiB, the next block is 64 MiB, not 80. The
        // cut still leaves enough room, because size + n was found within the ceiling above.
        const uint64_t grown = std::min(c->ceiling, std::max({c->capacity * 2, c->size + n, uint64_t{kChunkSize}}));
        // realloc leaves the old block alive when it fails, so its result goes to a separate
        // pointer and the destructor can still free the old one.
        auto *bigger = static_cast<unsigned char *>(std::realloc(c->image, static_cast<size_t>(grown)));
        if (bigger == nullptr) {
            c->refused = true;
            return 0;
        }
        c->image = bigger;
        c->capacity = grown;
    }
    std::memcpy(c->image + c->size, data, n);
    c->size += n;
    return length;
}

// ---- Column objects --------------------------------------------------------------------------

// A UTF-16LE text through the auxiliary converter into UTF-8, or null without a converter.
std::string utf16_to_utf8(Environment *env, const std::vector<unsigned char> &units, const char *prefix,
                          uint32_t counter, int variable_number) {
    if (units.empty()) return {};
    char *converted = nullptr;
    int kind = 0;
    const int32_t n = enc_transcode(env, enc_slot(env, kInputArea, kAuxUtf16), units.data(),
                                    static_cast<int32_t>(units.size()), &converted, 0, 1, 0, 0, 4, 0, &kind, prefix,
                                    variable_number, 0, &env->transfer.encoding_error_counts[counter]);
    // The text is copied out at once. A null result or a length of 0 or less becomes an empty
    // string, which callers see as an empty text.
    return converted != nullptr && n > 0 ? std::string(converted, static_cast<size_t>(n)) : std::string();
}

// Reads n bytes that must lie inside the object (its size known); false for a short object.
struct ObjectReader {
    FileObject *f;
    int64_t size;
    // Mirrors the stream's position, so the stream must stand at its start when the reader is made
    // and must not be moved by others. Since at never passes size, comparing n with size - at
    // cannot overflow, as at + n could. After a failed call the two positions may differ and the
    // reader must be dropped.
    int64_t at = 0;
    bool read(void *destination, int64_t n) {
        if (n < 0 || n > size - at || !read_exact(f, destination, n)) return false;
        at += n;
        return true;
    }
    bool skip_bytes(int64_t n) {
        if (n < 0 || n > size - at || !skip(f, n)) return false;
        at += n;
        return true;
    }
    bool i32(int32_t &v) {
        unsigned char b[4];
        if (!read(b, 4)) return false;
        v = get_i32_le(b);
        return true;
    }
    bool i64(int64_t &v) {
        unsigned char b[8];
        if (!read(b, 8)) return false;
        v = static_cast<int64_t>(get_u64_le(b));
        return true;
    }
};

[[noreturn]] void entry_damaged(Environment *env, const Variable *v, uint64_t row) {
    TransferState &t = env->transfer;
    // The code is recorded before the fatal error because that call does not return. The row
    // decoder relies on this: it uses the checked offsets right after its tests, without an else
    // branch.
    t.last_module_error = kMtwEntryDamaged;
    raise_fatal_errorf(env,
                       "Error:\tThe Minitab Worksheet %.255s is damaged: the value of variable [%s] in row %llu lies "
                       "outside the column's data (error %d).",
                       t.input_path, v->name, static_cast<unsigned long long>(row), static_cast<int>(kMtwEntryDamaged));
}

// The dictionary's failure: the module's sentence for the input, then the state goes.
int32_t fail(Environment *env, int32_t code) {
    TransferState &t = env->transfer;
    // The sentence is composed while the input state still exists; mtw_close_input comes last. The
    // result is -1 whatever the code, which survives only in the message.
    std::snprintf(t.message_buffer, sizeof t.message_buffer,
                  "Error:\tThe Minitab Worksheet %.255s could not be read, the error code %d. ", t.input_path,
                  static_cast<int>(code));
    compose_module_error(env, kModuleErrorInput, code, kModuleErrorDictionary, t.message_buffer, 0);
    t.message = t.message_buffer;
    mtw_close_input(env);
    return -1;
}

int32_t load_store(Environment *env, MinitabInputState &s, int32_t columns) {
    TransferState &t = env->transfer;
    void *image = nullptr;
    uint64_t image_size = 0;
    // A ceiling of 0 selects the one derived from the compressed size.
    int32_t code = mtw_expand_compressed_store(env, t.input_file, &image, &image_size, 0);
    if (code != 0) return code;
    if (image_size == 0) {
        // No compound file has been opened on the block yet, so an empty expansion has to be freed
        // here.
        std::free(image);
        return -8;
    }
    code = 0;
    FileObject *shared_object = fobj_open_compound_ex(image, static_cast<int64_t>(image_size), nullptr, "Shared",
                                                      nullptr, 1, &env->ole_state, 0, &code);
    if (shared_object == nullptr) return code != 0 ? code : -8;
    // Declared before the objects opened below, so it is destroyed after them: the children go
    // first, then the root with the inner file.
    Held shared(shared_object, kCompoundReleaseRoot);
    {
        // The stream "Key" must exist and hold at least one byte, but its content is not read. The
        // inner scope releases it before the column objects are opened.
        FileObject *key_object = open_child(env, shared.f, nullptr, "Key", &code);
        if (key_object == nullptr) return code;
        Held key(key_object, kCompoundReleaseStream);
        const int64_t key_size = stream_size(key.f);
        if (key_size < 0) return -53;
        if (key_size == 0) return -93;
    }
    // No more columns than object streams: the count is checked before any variable is made.
    CompoundEntry *entries = nullptr;
    uint32_t entry_count = 0;
    if (cfb_list_storage(static_cast<CompoundStorage *>(shared.f->storage), &entries, &entry_count) != kCfbOk)
        return -5;
    uint32_t streams = 0;
    // Storages in the listing do not count; a column needs a stream.
    for (uint32_t i = 0; i < entry_count; ++i) streams += entries[i].type == kCfbEntryStream;
    cfb_free_listing(entries, entry_count);
    // The extra one is for "Key", itself a stream: 3 columns need at least 4 streams. An empty
    // worksheet passes. The caller has already refused negative counts, so the cast and the
    // addition cannot wrap.
    if (static_cast<uint32_t>(columns) + 1 > streams && columns > 0) return kMtwColumnCountPastObjects;

    var_list_alloc(env, columns);
    // Sized once, before the first column is read: each variable keeps a pointer to its element,
    // and a later growth of the vector would move the elements away from under those pointers.
    s.raw_columns.resize(static_cast<size_t>(columns));
    Variable *v = t.variables;
    for (int32_t i = 0; i < columns; ++i, v = v->next) {
        char name[32];
        // Column objects have even numbers: the first column is "Object2", the third "Object6".
        std::snprintf(name, sizeof name, "Object%d", static_cast<int>(2 * (i + 1)));
        FileObject *object = open_child(env, shared.f, nullptr, name, &code);
        if (object == nullptr) return code;
        Held held(object, kCompoundReleaseStream);
        code = mtw_read_column_object(env, v, i, object);
        // Columns already read stay in place; the caller passes the code to fail, which closes the
        // input.
        if (code != 0) return code;
    }
    // The columns are in memory; the inner file goes with `shared`.
    return 0;
}

}  // namespace

uint64_t mtw_expansion_ceiling(uint64_t compressed_size) {
    if (g_ceiling_for_testing != 0) return g_ceiling_for_testing;
    // The division tests for the top before the product is formed, so the product cannot overflow.
    // 1,000 bytes give 4,096,000 and are raised to 64 MiB; 100,000 give 409,600,000; 1,000,000 are
    // past 524,287 and get the top of 2,147,483,647.
    const uint64_t by_ratio = compressed_size > kCeilingTop / kCeilingRatio ? kCeilingTop : compressed_size * kCeilingRatio;
    return std::min(kCeilingTop, std::max(kCeilingFloor, by_ratio));
}

void mtw_set_expansion_ceiling_for_testing(uint64_t ceiling) { g_ceiling_for_testing = ceiling; }

int32_t mtw_expand_compressed_store(Environment *env, FileObject *parent, void **image, uint64_t *size,
                                    uint64_t ceiling) {
    *image = nullptr;
    *size = 0;
    // The outputs were cleared first and are filled only at the very end, so on any failure the
    // caller sees null and 0 and has nothing to free.
    int32_t code = 0;
    FileObject *data_object = open_child(env, parent, "Compressed", "Data", &code);
    if (data_object == nullptr) return code;
    Held data(data_object, kCompoundReleaseStorage);
    // Every early return below destroys the context and with it a partly expanded image.
    auto context = std::make_unique<ExpandContext>();
    const int64_t total = stream_size(data.f);
    if (total < 0) return -51;
    // The skipped head must be followed by at least one byte, so left is 1 or more when the first
    // chunk is read.
    if (total <= kCompressedSkip) return -92;
    if (fobj_seek(data.f, kCompressedSkip, SEEK_SET) != 0) return -52;
    context->data = data.f;
    context->left = total - kCompressedSkip;
    context->ceiling = ceiling != 0 ? ceiling : mtw_expansion_ceiling(static_cast<uint64_t>(context->left));
    // The first chunk has to be in memory before the decoder is set up, because its size is passed
    // to lzh_init. expand_input later serves these same bytes, as chunk_at is still 0.
    if (!context->refill()) return -101;

    LzhDecoderState lzh;
    if (lzh_init(&lzh, static_cast<int32_t>(context->chunk.size()), kWindowBits) != 0) {
        lzh_free(&lzh);
        return -142;
    }
    lzh.input_fn = expand_input;
    lzh.output = expand_output;
    lzh.context = context.get();
    const int32_t decoded = lzh_decode(&lzh);
    lzh_free(&lzh);
    // A refused output is a failure even if the decoder itself reports success; otherwise a cut
    // image would pass as whole. A store that expands to nothing still succeeds, with a null image
    // and size 0, which load_store turns into an error.
    if (decoded != 0 || context->refused) return -143;
    *image = context->image;
    *size = context->size;
    // Ownership has passed to the caller, who frees with std::free; without this line the
    // context's destructor would free the block as well.
    context->image = nullptr;
    return 0;
}

// The fields are read strictly in file order: head, name, label, type, a block that is passed
// over, sizes, then the data. A field skipped by the wrong amount would shift all that follow. The
// row decoder uses what is stored here.
int32_t mtw_read_column_object(Environment *env, Variable *v, int32_t index, FileObject *object) {
    TransferState &t = env->transfer;
    auto *s = state_as<MinitabInputState>(t.input_state);
    if (s == nullptr || index < 0 || static_cast<size_t>(index) >= s->raw_columns.size()) return -161;
    MinitabRawColumn &c = s->raw_columns[static_cast<size_t>(index)];
    // Drops data and offsets of an earlier reading of the same column.
    c = MinitabRawColumn{};
    c.variable = v;

    const int64_t size = stream_size(object);
    if (size < 0) return -55;
    if (size == 0) return -94;
    if (fobj_seek(object, 0, SEEK_SET) != 0) return -57;
    ObjectReader in{object, size};
    int32_t n = 0;
    if (!in.skip_bytes(kObjectHeadSkip) || !in.i32(n)) return -108;

    // Name.
    if (n <= 0) {
        // The message and the made name count from 1: index 0 becomes "col1".
        send_message(env, kMsgInfo, "%s%s%d%s", "Info:\t", "Var. name for the variable ", static_cast<int>(index + 1),
                     " is not present in the input Minitab file and will be generated automatically");
        char made[24];
        std::snprintf(made, sizeof made, "col%d", static_cast<int>(index + 1));
        var_set_name(env, v, made);
    } else {
        // n counts UTF-16 units, two bytes each. The product is formed in 64 bits and checked
        // against what is left of the object before memory is taken for it.
        if (int64_t{n} * 2 > size - in.at) return -108;
        std::vector<unsigned char> units(static_cast<size_t>(n) * 2);
        if (!in.read(units.data(), static_cast<int64_t>(units.size()))) return -108;
        std::string name = utf16_to_utf8(env, units, "Error encoding input variable name, ", kCountInputNames, index + 1);
        if (name.size() > static_cast<size_t>(kVarNameMax)) {
            // One byte beyond the limit is kept for the cut to work on. Whichever way the cut
            // ends, the string then shrinks to its first NUL, so its size and its text agree.
            name.resize(static_cast<size_t>(kVarNameMax) + 1);
            int cut = 0;
            if (utf8_truncate_bytes(name.data(), kVarNameMax + 1, &cut) < 0) name.resize(kVarNameMax);
            name.resize(std::strlen(name.c_str()));
        }
        var_set_name(env, v, name.c_str(), name.size());
    }

    // Label.
    int32_t m = 0;
    if (!in.skip_bytes(kObjectAfterName) || !in.i32(m)) return -108;
    if (m > 0) {
        // The kept part bounds the buffer whatever m says, so no size check is needed before the
        // allocation. Units beyond it are skipped, not left unread, since the type field follows
        // directly after the full label.
        const int32_t kept = std::min(m, kLabelUnitsKept);
        if (m > kLabelUnitsKept)
            send_message(env, kMsgWarnings, "%s%s%s%s%s%s%d%s", "Warning:", "The label assigned to the variable ", "[",
                         v->name, "]", " will be truncated to ", static_cast<int>(kLabelUnitsKept), " bytes.");
        std::vector<unsigned char> units(static_cast<size_t>(kept) * 2);
        if (!in.read(units.data(), static_cast<int64_t>(units.size()))) return -108;
        if (m > kept && !in.skip_bytes((int64_t{m} - kept) * 2)) return -60;
        const std::string label = utf16_to_utf8(env, units, "Error encoding input variable label, ",
                                                kCountInputVarLabels, index + 1);
        if (!label.empty()) {
            v->label = mem_strndup(env, label.c_str(), label.size());
            v->label_length = static_cast<uint32_t>(label.size());
        }
    }

    int32_t type = 0;
    if (!in.i32(type)) return -108;
    if (type == kDataNumeric) v->type = kTypeDouble;
    else if (type == kDataDate) v->type = kTypeDate;
    else if (type == kDataText) v->type = kTypeString;
    else return -192;

    int64_t block = 0;
    int32_t word = 0;
    // The block's length counts the 16 bytes read here, itself and two unused words: a length of
    // 40 leaves 24 bytes to skip, and one below 16 is refused.
    if (!in.i64(block) || !in.i32(word) || !in.i32(word)) return -109;
    if (block < 16 || !in.skip_bytes(block - 16)) return -58;
    int64_t text_size = 0;
    int32_t rows = 0, width = 0;
    if (!in.skip_bytes(kObjectAfterBlock)) return -109;
    if (!in.i64(text_size)) return -113;
    if (!in.skip_bytes(4)) return -118;
    if (!in.i32(rows)) return -117;
    if (!in.skip_bytes(4)) return -116;
    if (!in.i32(width)) return -115;
    if (rows < 0) return -117;
    c.rows = static_cast<uint32_t>(rows);
    // The case count becomes that of the longest column; the row decoder reports shorter columns
    // as missing past their end.
    if (rows > t.input_case_count) {
        t.input_case_count = rows;
        s->rows_left = static_cast<uint64_t>(rows);
    }
    c.text = v->type == kTypeString;
    if (c.text) {
        if (!in.skip_bytes(1)) return -59;
        if (width < 1 || width > kMaxTextSlot) return -196;
        // width is in UTF-16 units and the slot in bytes: 10 units need 20 bytes.
        v->print_width = 2 * width;
        v->input_width = static_cast<uint32_t>(2 * width);
    } else {
        v->print_width = 8;
        v->input_width = 8;
    }
    v->module_data[1] = reinterpret_cast<void *>(static_cast<uintptr_t>(v->print_width));
    v->selected = 1;
    v->decimals = kDecimalsNone;
    int32_t count = 0;
    if (!in.skip_bytes(1)) return -60;
    if (!in.i32(count)) return -108;
    // Texts vary in length, so their size in bytes comes from the 64-bit field read earlier;
    // numbers take 8 bytes each, 100 values giving 800 bytes.
    const int64_t data_size = c.text ? text_size : int64_t{count} * 8;
    if (data_size < 0 || data_size > size - in.at) return kMtwDataPastStream;
    // The additional byte makes even an empty column a real allocation, so a null result means
    // lack of memory here and a column without data in the row decoder.
    c.data.reset(static_cast<unsigned char *>(std::calloc(static_cast<size_t>(data_size) + 1, 1)));
    if (c.data == nullptr) return -167;
    c.size = static_cast<uint64_t>(data_size);
    if (!in.read(c.data.get(), data_size)) return -194;
    v->module_data[0] = &c;
    return 0;
}

int32_t mtw_read_worksheet_data(Environment *env, int32_t kind) {
    TransferState &t = env->transfer;
    FileObject *in = t.input_file;
    auto &s = make_state<MinitabInputState>(t.input_state);
    // Kinds 1 to 5 become versions 14 to 18.
    s.version = kind + 13;
    if (in == nullptr) return fail(env, -161);

    // Names and labels are converted here from UTF-16LE; the record's texts by the core, from the
    // encoding the file declares.
    t.file_input_encoding = mem_strdup(env, "UTF-16LE");
    if (enc_open_input(env, ENC_FROM_MODULE | ENC_KEEP_INPUT_NAMES) != 0 ||
        enc_open_aux(env, kInputArea, kAuxUtf16, "UTF-16LE", "UTF-8") != 0)
        return fail(env, -191);

    if (fobj_seek(in, 0, SEEK_END) != 0) return fail(env, -91);
    s.input_size = fobj_tell(in);
    if (s.input_size < 0) return fail(env, -61);
    if (fobj_seek(in, 0, SEEK_SET) != 0) return fail(env, -195);

    if (fobj_seek(in, kBlocksStart, SEEK_SET) != 0 || s.input_size < kBlocksStart) return fail(env, -54);
    // One code per block, so a failure tells which of the four could not be read or passed.
    static constexpr int32_t kShortRead[kBlockCount] = {-55, -57, -106, -104};
    static constexpr int32_t kBadSkip[kBlockCount] = {-56, -58, -105, -103};
    int64_t at = kBlocksStart;
    for (int b = 0; b < kBlockCount; ++b) {
        unsigned char length_bytes[8];
        if (!read_exact(in, length_bytes, 8)) return fail(env, kShortRead[b]);
        const uint64_t length = get_u64_le(length_bytes);
        // The fourth block is passed with the one byte behind it. A length the file cannot hold
        // is refused before any arithmetic on it.
        if (length < 8 || length > static_cast<uint64_t>(s.input_size)) return fail(env, kBadSkip[b]);
        // A block's length includes its own 8 bytes. A length of 108 skips 100 further bytes, or
        // 101 for the last block.
        const int64_t step = static_cast<int64_t>(length) - (b + 1 == kBlockCount ? 7 : 8);
        // The first test keeps the skip within the file size, as a seek alone need not fail past
        // the end.
        if (step > s.input_size - at - 8 || !skip(in, step)) return fail(env, kBadSkip[b]);
        at += 8 + step;
    }
    unsigned char count_bytes[4];
    if (!read_exact(in, count_bytes, 4)) return fail(env, -102);
    const int32_t columns = get_i32_le(count_bytes);
    if (columns < 0) return fail(env, -102);

    t.input_case_count = 0;
    s.rows_left = 0;
    const int32_t code = load_store(env, s, columns);
    if (code != 0) return fail(env, code);
    // The stream was read to where the count lies; nothing marks a failed read any more.
    in->error_bits &= kFileIncompleteOutput;
    // Set again from the final case count, after all columns have had their say.
    s.rows_left = static_cast<uint64_t>(t.input_case_count);
    return 0;
}

int32_t mtw_read_record_compound(Environment *env) {
    TransferState &t = env->transfer;
    auto *s = state_as<MinitabInputState>(t.input_state);
    if (s == nullptr) return -161;
    if (s->rows_left == 0) return -1;
    const auto cases = static_cast<uint64_t>(std::max(t.input_case_count, 0));
    // A full rows_left marks the first row of a pass, so restoring it is all a rewind needs: the
    // offsets start again here.
    if (s->rows_left >= cases)
        for (MinitabRawColumn &c : s->raw_columns) c.read_offset = 0;
    s->rows_left = std::min(s->rows_left, cases) - 1;
    // With 3 cases, rows_left goes from 3 to 2 and the row is 1; the last row leaves 0, and the
    // next call returns -1.
    const uint64_t row = cases - s->rows_left;  // 1-based
    size_t i = 0;
    for (Variable *v = t.variables; v != nullptr && i < s->raw_columns.size(); v = v->next, ++i) {
        // The offset of an unselected column stands still. Columns are read one entry after the
        // other, so the selection must not change in the middle of a pass.
        if (!v->selected) continue;
        MinitabRawColumn &c = s->raw_columns[i];
        unsigned char *destination = t.record_buffer + v->offset;
        if (c.rows < row || c.data == nullptr) {
            v->missing_now = 1;
            continue;
        }
        const unsigned char *data = c.data.get();
        if (c.text) {
            // If the offset were past the size, the unsigned difference would wrap to a huge
            // number; the second comparison catches that case.
            if (c.size - c.read_offset < kEntryHead || c.read_offset > c.size) entry_damaged(env, v, row);
            const uint32_t entry = get_u32_le(data + c.read_offset);
            if (entry < kEntryHead || entry > c.size - c.read_offset) entry_damaged(env, v, row);
            const uint32_t room = static_cast<uint32_t>(std::max(v->print_width, 0));
            // Cut to the slot and rounded down to whole UTF-16 units: 7 bytes of text give 6, and
            // 30 bytes in a slot of 20 give 20.
            const uint32_t n = std::min(entry - kEntryHead, room) & ~1u;
            const unsigned char *text = data + c.read_offset + kEntryHead;
            // Moves by the whole entry, not by the part that is copied; otherwise the next row
            // would start inside a cut text.
            c.read_offset += entry;
            if (n < 2 || (text[0] == 0 && text[1] == 0)) {
                destination[0] = destination[1] = 0;
                v->missing_now = 1;
                continue;
            }
            std::memcpy(destination, text, n);
            // The terminator is a full UTF-16 unit, so the slot needs two bytes beyond
            // print_width.
            destination[n] = destination[n + 1] = 0;
            v->missing_now = 0;
            continue;
        }
        if (c.read_offset > c.size || c.size - c.read_offset < 8) entry_damaged(env, v, row);
        const unsigned char *value = data + c.read_offset;
        c.read_offset += 8;
        // The missing value is recognised by its exact bits, so a number merely close to it stays
        // a number.
        if (get_u64_le(value) == kMinitabMissingBits) {
            v->missing_now = 1;
            continue;
        }
        std::memcpy(destination, value, 8);
        v->missing_now = 0;
    }
    return 0;
}

}  // namespace kr
