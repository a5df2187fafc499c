// Minitab projects of versions 14 and newer.
//
// The project is a compound file:
//   UI/Description          the project's creator, date and comment (three text entries)
//   Worksheets/<w>/...       per worksheet a "...WorksheetData..." and a "...WorksheetInfo..." stream
//   Compressed/Data          the LZH-coded inner compound file whose storage "Shared" holds the key
//                            table "Key" and the object streams "Object<n>" of every worksheet
// A text entry is a 64-bit and a 32-bit field, a 32-bit count n of UTF-16 units and 2n bytes.
// A worksheet's data stream names the worksheet and lists its columns by id; the key table maps
// an id to an object number. A column's "CmColumnVar" object holds, at byte 39, the id of its
// "CmWorksheetVarBody" object, which holds the column as a worksheet of version 16 stores it.
//
// Every count is checked against its stream before anything is allocated for it; the store is
// expanded once per open, under the same ceiling as a worksheet's.
#include "formats/packages/mpj_read.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/attributes.h"
#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "formats/packages/mtw14_read.h"
#include "platform/byte_order.h"
#include "platform/compound_file.h"
#include "platform/compound_stream.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/string_util.h"
#include "platform/transcoder.h"

namespace kr {

namespace {

constexpr int kAuxUtf16 = 1;          // the input area's slot of the UTF-16LE to UTF-8 converter
constexpr int32_t kTextUnitsMax = 256;  // the longest text entry taken
constexpr size_t kTextBytesMax = 255;   // a converted text's room
constexpr int32_t kColumnRefSize = 28;  // a worksheet's column reference with its 12-byte tag
constexpr int32_t kColumnVarSkip = 39;  // where a CmColumnVar object holds its body's reference
constexpr int32_t kWorksheetTag = 12;   // "CmColumnVar" and its terminator
constexpr int32_t kColumnVarTag = 19;   // "CmWorksheetVarBody" and its terminator
constexpr int32_t kInfoSkip = 40;
constexpr size_t kDisplayNameMax = 128;

constexpr int32_t kErrNotProject = -211;
constexpr char kOldProject[] = "Only Minitab Project files v.14 and newer are supported. Transfer has been canceled.";

void release(FileObject *&f, int32_t flags) {
    if (f != nullptr) fobj_open_compound_ex(nullptr, 0, f, nullptr, nullptr, 0, nullptr, flags, nullptr);
    f = nullptr;
}

// A compound-layer object released when it goes out of scope.
// (A fatal conversion error may leave through any read.)
struct Held {
    FileObject *f = nullptr;
    int32_t flags = kCompoundReleaseStream;
    explicit Held(FileObject *object, int32_t release_flags = kCompoundReleaseStream)
        : f(object), flags(release_flags) {}
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    ~Held() { release(f, flags); }
};

FileObject *open_child(Environment *env, FileObject *parent, const char *storage, const char *stream, int32_t *code) {
    *code = 0;
    FileObject *f = fobj_open_compound_ex(nullptr, 0, parent, storage, stream, 1, &env->ole_state, 0, code);
    if (f == nullptr && *code == 0) *code = -6;
    return f;
}

// The project file: by its path, or from the bytes of a memory input (copied; the compound layer
// owns the copy).
FileObject *open_root(Environment *env, int32_t *code) {
    TransferState &t = env->transfer;
    FileObject *f = t.input_file;
    *code = 0;
    if (f != nullptr && f->kind == kFileKindMemoryBuffer) {
        if (f->buffer_size <= 0) return nullptr;
        void *copy = std::malloc(static_cast<size_t>(f->buffer_size));
        if (copy == nullptr) return nullptr;
        std::memcpy(copy, f->buffer_data, static_cast<size_t>(f->buffer_size));
        return fobj_open_compound_ex(copy, f->buffer_size, nullptr, nullptr, nullptr, 1, &env->ole_state, 0, code);
    }
    return fobj_open_compound_ex(t.input_path, 0, nullptr, nullptr, nullptr, 1, &env->ole_state, 0, code);
}

std::string utf16_name(const char16_t *units, uint32_t n) {
    std::string out;
    for (uint32_t i = 0; i < n && units[i] != 0; ++i) {
        uint32_t c = units[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        utf8_append_char(out, c);
    }
    return out;
}

// The names of a storage's children (every one of them, whatever their number); false when the
// compound file refuses the listing.
bool list_children(FileObject *storage, std::vector<std::string> &names) {
    names.clear();
    if (storage == nullptr || storage->storage == nullptr) return false;
    CompoundEntry *entries = nullptr;
    uint32_t count = 0;
    if (cfb_list_storage(static_cast<CompoundStorage *>(storage->storage), &entries, &count) != kCfbOk) return false;
    names.reserve(count);
    for (uint32_t i = 0; i < count; ++i) names.push_back(utf16_name(entries[i].name, entries[i].name_units));
    cfb_free_listing(entries, count);
    return true;
}

// A stream read with its size known, so that no count read from it asks for more than it holds.
struct StreamReader {
    FileObject *f;
    int64_t size = 0;
    int64_t at = 0;

    bool read(void *destination, int64_t n) {
        if (n < 0 || n > size - at) return false;
        auto *out = static_cast<unsigned char *>(destination);
        for (int64_t left = n; left > 0;) {
            const auto piece = static_cast<int32_t>(std::min<int64_t>(left, 1 << 30));
            if (fobj_read(f, out, piece) != piece) return false;
            out += piece;
            left -= piece;
        }
        at += n;
        return true;
    }
    bool skip(int64_t n) {
        if (n < 0 || n > size - at) return false;
        if (fobj_seek(f, static_cast<int32_t>(at + n), SEEK_SET) != 0) return false;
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

// The size of a stream, the stream then at its start: 0 or one of the three codes.
int32_t measure(FileObject *f, StreamReader &in, int32_t seek_end, int32_t empty, int32_t seek_start) {
    in.f = f;
    in.at = 0;
    if (fobj_seek(f, 0, SEEK_END) != 0) return seek_end;
    in.size = fobj_tell(f);
    if (in.size <= 0) return empty;
    if (fobj_seek(f, 0, SEEK_SET) != 0) return seek_start;
    return 0;
}

// A text entry converted to UTF-8 (at most 255 bytes, cut on a whole character). 0, -1 for a
// short stream, -197 for more than 256 units; with consume_long such a text is passed whole
// and its first 256 units kept.
int32_t read_text(Environment *env, StreamReader &in, std::string &text, bool consume_long) {
    text.clear();
    unsigned char head[16];
    if (!in.read(head, 16)) return -1;
    const int32_t n = get_i32_le(head + 12);
    if (n <= 0) return 0;
    if (int64_t{n} * 2 > in.size - in.at) return -1;
    if (n > kTextUnitsMax && !consume_long) return -197;
    const int32_t kept = std::min(n, kTextUnitsMax);
    std::vector<unsigned char> units(static_cast<size_t>(kept) * 2);
    if (!in.read(units.data(), static_cast<int64_t>(units.size()))) return -1;
    if (n > kept && !in.skip((int64_t{n} - kept) * 2)) return -1;
    char *converted = nullptr;
    int kind = 0;
    const int32_t length = enc_transcode(env, enc_slot(env, kInputArea, kAuxUtf16), units.data(),
                                         static_cast<int32_t>(units.size()), &converted, 0, 1, 0, 0, 4, 0, &kind,
                                         "Error encoding input worksheet name, ", 0, 0,
                                         &env->transfer.encoding_error_counts[kCountInputNames]);
    if (converted == nullptr || length <= 0) return 0;
    text.assign(converted, static_cast<size_t>(length));
    if (text.size() > kTextBytesMax) {
        text.resize(kTextBytesMax + 1);
        int cut = 0;
        if (utf8_truncate_bytes(text.data(), static_cast<ptrdiff_t>(kTextBytesMax + 1), &cut) < 0)
            text.resize(kTextBytesMax);
        text.resize(std::strlen(text.c_str()));
    }
    return 0;
}

// A column reference: 4 bytes, the id, two words and the class tag. 0 or the code of the part
// that could not be read.
int32_t read_column_ref(StreamReader &in, int32_t tag_size, int32_t &id) {
    int32_t word = 0;
    unsigned char tag[kColumnVarTag];
    if (!in.skip(4)) return -120;
    if (!in.i32(id)) return -121;
    if (!in.i32(word)) return -122;
    if (!in.i32(word)) return -197;
    if (!in.read(tag, tag_size)) return -123;
    return 0;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with_nocase(const std::string &s, const char *tail) {
    const size_t n = std::strlen(tail);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (lower(s[s.size() - n + i]) != lower(tail[i])) return false;
    return true;
}

std::string clean_name(Environment *env, const std::string &name) {
    std::string cleaned = name;
    if (cleaned.size() > 4 && cleaned.compare(cleaned.size() - 4, 4, " ***") == 0) cleaned.resize(cleaned.size() - 4);
    if (cleaned.size() > 4 && ends_with_nocase(cleaned, ".mtw")) cleaned.resize(cleaned.size() - 4);
    if (cleaned != name)
        send_message(env, kMsgWarnings, "%s%s[%s]%s[%s]", "Warning:", "The original Minitab worksheet name ",
                     name.c_str(), " has been changed to ", cleaned.c_str());
    return cleaned;
}

// The attribute texts of a stream: up to three text entries, a node for each non-empty one.
// Answers the code of the first failure (text, node, filling by entry), 0 when all were read,
// and leaves the count of nodes made; a text longer than 256 units ends the reading quietly.
int32_t read_attributes(Environment *env, StreamReader &in, const char *const names[3], LabelNode **head,
                        LabelNode **last, int32_t *made) {
    *made = 0;
    LabelNode **link = head;
    for (int i = 0; i < 3; ++i) {
        std::string text;
        const int32_t r = read_text(env, in, text, false);
        if (r == -197) return 0;
        if (r != 0) return -202 - 3 * i;
        if (text.empty()) continue;
        LabelNode *node = nullptr;
        int32_t counter = 0;
        if (label_node_new(env, link, &node, &counter) != 0 || node == nullptr) return -203 - 3 * i;
        if (label_node_set(env, node, 0.0, text.c_str(), names[i], kAttrDatasetKind) != 0) return -204 - 3 * i;
        link = &node->next;
        *last = node;
        ++*made;
    }
    return 0;
}

constexpr const char *kProjectAttributes[3] = {"CREATOR", "DATE", "COMMENT"};
constexpr const char *kWorksheetAttributes[3] = {"WORKSHEET_CREATOR", "WORKSHEET_DATE", "WORKSHEET_COMMENT"};

void read_project_attributes(Environment *env, MinitabProjectState &s) {
    int32_t code = 0;
    Held description(open_child(env, s.root, "UI", "Description", &code), kCompoundReleaseStorage);
    int32_t made = 0;
    if (description.f != nullptr) {
        StreamReader in{description.f};
        if (measure(description.f, in, -1, -1, -1) == 0)
            read_attributes(env, in, kProjectAttributes, &s.attributes, &s.last_attribute, &made);
    }
    if (made == 0)
        send_message(env, kMsgInfo, "%sMinitab File extended attributes were not found.", "Info:\t");
    else
        send_message(env, kMsgInfo, "%sMinitab File extended attributes (%d) were found and parsed.", "Info:\t",
                     static_cast<int>(made));
}

// Items 1 to 8 of a worksheet's data stream.
int32_t read_worksheet_data(Environment *env, MinitabWorksheet &w, FileObject *f) {
    StreamReader in{f};
    if (int32_t code = measure(f, in, -68, -67, -66); code != 0) return code;
    static constexpr int32_t kHeadCodes[5] = {-128, -126, -125, -124, -123};
    static constexpr int32_t kHeadWidths[5] = {8, 4, 4, 4, 4};
    unsigned char scratch[8];
    for (int i = 0; i < 5; ++i)
        if (!in.read(scratch, kHeadWidths[i])) return kHeadCodes[i];
    std::string unused, name;
    // A text of more than 256 units is passed whole here, so that the items behind it are read in
    // place; the name keeps its first 256 units.
    if (read_text(env, in, unused, true) != 0) return -128;
    if (read_text(env, in, name, true) != 0) return -128;
    w.display_name = clean_name(env, name);
    static constexpr int32_t kLengthCodes[2] = {-122, -127};
    static constexpr int32_t kSkipCodes[2] = {-65, -64};
    for (int b = 0; b < 2; ++b) {
        int64_t length = 0;
        if (!in.i64(length)) return kLengthCodes[b];
        if (length < 8 || !in.skip(length - 8)) return kSkipCodes[b];
    }
    if (!in.read(scratch, 1)) return -121;
    int32_t count = 0;
    if (!in.i32(count)) return -120;
    // The references must fit in the stream before any memory is given to them.
    if (count < 0 || int64_t{count} * kColumnRefSize > in.size - in.at) return -120;
    w.columns.assign(static_cast<size_t>(count), MinitabColumnRef{});
    for (MinitabColumnRef &c : w.columns) read_column_ref(in, kWorksheetTag, c.column_id);
    return 0;
}

int32_t fail_open(Environment *env, int32_t code) {
    mtw_close_input(env);
    return code;
}

// The object number an id maps to, by binary search of the key table; 0 when the id is absent.
int32_t find_key(const std::vector<int32_t> &key, int32_t id) {
    size_t low = 0, high = key.size() / 2;
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        const int32_t at = key[2 * mid];
        if (at < id) low = mid + 1;
        else if (at > id) high = mid;
        else return key[2 * mid + 1];
    }
    return 0;
}

// The store expanded, "Shared" opened and the key table loaded: once per open.
int32_t load_store(Environment *env, MinitabProjectState &s) {
    void *image = nullptr;
    uint64_t image_size = 0;
    ++s.expansions;
    int32_t code = mtw_expand_compressed_store(env, s.root, &image, &image_size, 0);
    if (code == -5 || code == -6) return -141;
    if (code != 0) return code;
    if (image_size == 0) {
        std::free(image);
        return -143;
    }
    s.shared = fobj_open_compound_ex(image, static_cast<int64_t>(image_size), nullptr, "Shared", nullptr, 1,
                                     &env->ole_state, 0, &code);
    if (s.shared == nullptr) return code != 0 ? code : -8;
    FileObject *key_object = open_child(env, s.shared, nullptr, "Key", &code);
    if (key_object == nullptr) return code;
    Held key(key_object);
    StreamReader in{key.f};
    if (fobj_seek(key.f, 0, SEEK_END) != 0) return -53;
    in.size = fobj_tell(key.f);
    if (in.size <= 0) return -93;
    if (fobj_seek(key.f, 0, SEEK_SET) != 0) return -63;
    // The key's size is its stream's, which the ceiling of the expanded store bounds.
    const auto entries = static_cast<size_t>(in.size / 8);
    std::vector<unsigned char> bytes(entries * 8);
    if (!in.read(bytes.data(), static_cast<int64_t>(bytes.size()))) return -124;
    s.key.resize(entries * 2);
    for (size_t i = 0; i < entries * 2; ++i) s.key[i] = get_i32_le(bytes.data() + 4 * i);
    return 0;
}

FileObject *open_object(Environment *env, MinitabProjectState &s, int32_t number, int32_t *code) {
    char name[32];
    std::snprintf(name, sizeof name, "Object%d", static_cast<int>(number));
    return open_child(env, s.shared, nullptr, name, code);
}

// Steps 3 and 5 for one worksheet: the chain from every column id to its body, then the bodies.
int32_t read_columns(Environment *env, MinitabProjectState &s, MinitabWorksheet &w) {
    for (MinitabColumnRef &c : w.columns) {
        c.column_object = find_key(s.key, c.column_id);
        if (c.column_object < 1) return -200;
        int32_t code = 0;
        FileObject *object = open_object(env, s, c.column_object, &code);
        if (object == nullptr) return code;
        Held held(object);
        StreamReader in{held.f};
        if (fobj_seek(held.f, 0, SEEK_END) != 0) return -64;
        in.size = fobj_tell(held.f);
        if (in.size < 0 || fobj_seek(held.f, 0, SEEK_SET) != 0 || !in.skip(kColumnVarSkip)) return -64;
        int32_t body_id = 0;
        if (int32_t r = read_column_ref(in, kColumnVarTag, body_id); r != 0) return r;
        c.body_object = find_key(s.key, body_id);
        if (c.body_object < 1) return -199;
    }

    TransferState &t = env->transfer;
    s.raw_columns.clear();
    s.raw_columns.resize(w.columns.size());
    t.input_case_count = 0;
    s.rows_left = 0;
    var_list_alloc(env, static_cast<int32_t>(w.columns.size()));
    Variable *v = t.variables;
    for (size_t k = 0; k < w.columns.size(); ++k, v = v->next) {
        int32_t code = 0;
        FileObject *object = open_object(env, s, w.columns[k].body_object, &code);
        if (object == nullptr) return code;
        Held held(object);
        code = mtw_read_column_object(env, v, static_cast<int32_t>(k), held.f);
        if (code != 0) return code;
    }
    s.rows_left = static_cast<uint64_t>(std::max(t.input_case_count, 0));
    return 0;
}

// Step 6: the project's attributes, then the selected worksheet's.
int32_t read_worksheet_attributes(Environment *env, MinitabProjectState &s, MinitabWorksheet &w) {
    TransferState &t = env->transfer;
    LabelNode **link = &t.dataset_attributes;
    if (s.attributes != nullptr) {
        t.dataset_attributes = s.attributes;
        s.last_attribute->next = nullptr;  // an earlier worksheet's attributes are cut off
        link = &s.last_attribute->next;
    } else {
        t.dataset_attributes = nullptr;
    }
    if (w.info == nullptr) {
        send_message(env, kMsgInfo, "%sMinitab Worksheet extended attributes were not found.", "Info:\t");
        return 0;
    }
    StreamReader in{w.info};
    if (fobj_seek(w.info, 0, SEEK_END) != 0) return -73;
    in.size = fobj_tell(w.info);
    if (in.size < 0 || fobj_seek(w.info, 0, SEEK_SET) != 0) return -73;
    int64_t block = 0;
    if (!in.i64(block)) return -129;
    if (block < 8 || !in.skip(block - 8)) return -72;
    if (!in.skip(kInfoSkip)) return -71;
    LabelNode *last = nullptr;
    int32_t made = 0;
    const int32_t code = read_attributes(env, in, kWorksheetAttributes, link, &last, &made);
    if (made == 0)
        send_message(env, kMsgInfo, "%sMinitab Worksheet extended attributes were not found.", "Info:\t");
    else
        send_message(env, kMsgInfo, "%sMinitab Worksheet extended attributes (%d) were found and parsed.", "Info:\t",
                     static_cast<int>(made));
    return code;
}

MinitabProjectState *project(Environment *env) {
    return dynamic_cast<MinitabProjectState *>(env->transfer.input_state.get());
}

}  // namespace

MinitabProjectState::~MinitabProjectState() {
    for (MinitabWorksheet &w : sheets) {
        release(w.info, kCompoundReleaseStream);
        release(w.storage, kCompoundReleaseStream);
    }
    release(worksheets, kCompoundReleaseStream);
    release(shared, kCompoundReleaseRoot);
    release(root, kCompoundReleaseRoot);
}

int32_t mtw_project_open(Environment *env) {
    TransferState &t = env->transfer;
    if (t.input_state != nullptr) return -173;
    auto &s = make_state<MinitabProjectState>(t.input_state);
    s.version = 16;
    s.byte_swap = 0;

    // Names, texts and labels are converted here from UTF-16LE; the record's texts by the core.
    t.file_input_encoding = mem_strdup(env, "UTF-16LE");
    if (int32_t code = enc_open_input(env, ENC_FROM_MODULE | ENC_KEEP_INPUT_NAMES); code != 0)
        return fail_open(env, code);
    if (int32_t code = enc_open_aux(env, kInputArea, kAuxUtf16, "UTF-16LE", "UTF-8"); code != 0)
        return fail_open(env, code);

    FileObject *in = t.input_file;
    if (in != nullptr) {
        if (fobj_seek(in, 0, SEEK_END) != 0) return fail_open(env, -70);
        s.input_size = fobj_tell(in);
        if (s.input_size < 0) return fail_open(env, -95);
        if (fobj_seek(in, 0, SEEK_SET) != 0) return fail_open(env, -69);
    }

    int32_t code = 0;
    s.root = open_root(env, &code);
    if (s.root == nullptr) return fail_open(env, -201);

    read_project_attributes(env, s);

    s.worksheets = open_child(env, s.root, "Worksheets", nullptr, &code);
    if (s.worksheets == nullptr) return fail_open(env, code);
    std::vector<std::string> names;
    if (!list_children(s.worksheets, names)) return fail_open(env, -176);
    s.sheets.resize(names.size());
    for (size_t i = 0; i < names.size(); ++i) s.sheets[i].storage_name = names[i];

    for (MinitabWorksheet &w : s.sheets) {
        w.storage = open_child(env, s.worksheets, w.storage_name.c_str(), nullptr, &code);
        if (w.storage == nullptr) return fail_open(env, code);
        if (!list_children(w.storage, names)) return fail_open(env, -174);
        for (const std::string &n : names) {
            if (n.find("WorksheetData") != std::string::npos) {
                w.data_stream_name = n;
            } else if (n.find("WorksheetInfo") != std::string::npos) {
                w.info_stream_name = n;
            } else {
                send_message(env, kMsgErrors, "%s%s", "Error:\t", kOldProject);
                std::snprintf(t.message_buffer, sizeof t.message_buffer, "%s%s", "Error:\t", kOldProject);
                t.message = t.message_buffer;
                mtw_close_input(env);
                return kErrNotProject;
            }
        }
    }

    for (MinitabWorksheet &w : s.sheets) {
        if (!w.info_stream_name.empty()) w.info = open_child(env, w.storage, nullptr, w.info_stream_name.c_str(), &code);
        if (w.data_stream_name.empty()) return fail_open(env, -6);
        FileObject *data = open_child(env, w.storage, nullptr, w.data_stream_name.c_str(), &code);
        if (data == nullptr) return fail_open(env, code);
        Held held(data);
        code = read_worksheet_data(env, w, held.f);
        if (code != 0) return fail_open(env, code);
    }
    // The input was read to its end to learn its size; nothing marks a failed read any more.
    if (in != nullptr) in->error_bits &= kFileIncompleteOutput;
    return 0;
}

int32_t mtw_project_member_count(Environment *env) {
    const MinitabProjectState *s = project(env);
    if (s == nullptr) return -169;
    return static_cast<int32_t>(std::min<size_t>(s->sheets.size(), std::numeric_limits<int32_t>::max()));
}

int32_t mtw_project_get_member_name(Environment *env, int32_t index, char *buffer) {
    const MinitabProjectState *s = project(env);
    if (s == nullptr) return -170;
    if (index < 0 || static_cast<size_t>(index) >= s->sheets.size() || buffer == nullptr) return -1;
    const std::string &name = s->sheets[static_cast<size_t>(index)].display_name;
    char copy[kDisplayNameMax + 1] = {};
    std::memcpy(copy, name.data(), std::min(name.size(), kDisplayNameMax));
    if (name.size() > kDisplayNameMax) {
        char whole[kDisplayNameMax + 2] = {};
        std::memcpy(whole, name.data(), kDisplayNameMax + 1);
        int cut = 0;
        if (utf8_truncate_bytes(whole, static_cast<ptrdiff_t>(kDisplayNameMax + 1), &cut) >= 0)
            std::memcpy(copy, whole, kDisplayNameMax + 1);
    }
    std::memcpy(buffer, copy, std::strlen(copy) + 1);
    return 0;
}

int32_t mtw_project_set_member(Environment *env, const char *name) {
    MinitabProjectState *s = project(env);
    if (s == nullptr) return -168;
    if (name == nullptr) return -198;
    for (size_t i = 0; i < s->sheets.size(); ++i) {
        if (s->sheets[i].display_name == name) {
            s->selected = static_cast<int32_t>(i);
            return 0;
        }
    }
    return -1;
}

int32_t mtw_project_read_dict(Environment *env) {
    TransferState &t = env->transfer;
    MinitabProjectState *s = project(env);
    if (s == nullptr) return -171;
    s->version = 16;
    int32_t code = 0;
    if (s->selected < 0 || static_cast<size_t>(s->selected) >= s->sheets.size()) {
        code = -1;
    } else {
        MinitabWorksheet &w = s->sheets[static_cast<size_t>(s->selected)];
        if (s->key.empty() && s->expansions == 0) code = load_store(env, *s);
        else if (s->key.empty()) code = -93;
        if (code == 0) code = read_columns(env, *s, w);
        if (code == 0) code = read_worksheet_attributes(env, *s, w);
    }
    if (code == 0) {
        // The objects were read to where their data end; nothing marks a failed read.
        if (t.input_file != nullptr) t.input_file->error_bits &= kFileIncompleteOutput;
        return 0;
    }
    std::snprintf(t.message_buffer, sizeof t.message_buffer,
                  "Error:\tThe Minitab Project %.255s could not be read, the error code %d. ", t.input_path,
                  static_cast<int>(code));
    compose_module_error(env, kModuleErrorInput, code, kModuleErrorDictionary, t.message_buffer, 0);
    t.message = t.message_buffer;
    return code;
}

}  // namespace kr
