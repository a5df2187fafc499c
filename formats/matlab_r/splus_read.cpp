// S-PLUS data objects read: the header, the object tree (containers and character vectors in
// memory, numeric bodies left in the file), the choice of the dataset the object makes and the
// records, fetched through a small read-ahead window per variable.
//
// Everything the file describes is bounded before it is used: the tree's depth, offsets that
// lead back into an ancestor, every component offset and vector body against the file's length,
// and every count against the bytes left; the tree as a whole may not grow past a budget set by
// the file's size, so that shared components cannot multiply it.
#include "formats/matlab_r/splus_read.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/module_state.h"
#include "core/option_slots.h"
#include "core/memory.h"
#include "core/transcode_dictionary.h"
#include "formats/matlab_r/splus_layout.h"
#include "platform/dates.h"
#include "platform/file_object.h"
#include "platform/string_util.h"

namespace kr {

namespace {

using namespace splus;

// Deepest container level that read_container accepts. The root is depth 0, so containers can nest
// at depths 0 to 63, which bounds the recursion between read_object and read_container whatever
// the file claims.
constexpr int kMaxDepth = 64;
// Bytes fetched per refill of a Window. It must stay at least as large as the widest element
// splus_element copies, 8 bytes; at 4096 one refill serves 512 doubles or 1024 four-byte words.
constexpr int32_t kWindowSize = 4096;
// Longest variable name kept, in bytes; set_name cuts longer ones here.
constexpr size_t kMaxOutputName = 255;

// The shape the Builder recognised. kSingle stands for a lone vector as well as a lone factor,
// kNamed for a vector with a text per element.
enum Kind : uint32_t { kMatrix = 1, kDataFrame = 2, kSingle = 16, kNamed = 32 };

// One object of the tree. Nodes refer to each other by raw pointer and `texts` points into
// `block`, so a node must stay where it was created and its block must not change once it has been
// split.
struct SPlusNode {
    std::string name;
    // In version 4 this comes from the class list of the parent, or from the header for the root.
    // In version 3 it stays empty until read_container copies the text of a "class" component,
    // which happens only after the components have been read.
    std::string cls;
    int32_t mode = 0;
    // Elements for a vector, components for a container. A factor therefore has the length of its
    // structure here, not its number of rows; element_count makes up the difference.
    int32_t length = 0;
    bool in_file = false;  // a numeric body left in the file at `offset`
    // Where the body starts. For a vector left in the file body_in_file replaces it with the
    // aligned position; for a container it is the value that goes on the path of ancestors.
    int64_t offset = 0;
    std::vector<SPlusNode *> components;
    std::string block;                    // texts (mode 5) or raw bytes (mode 257)
    std::vector<std::string_view> texts;  // into block
    SPlusNode *parent = nullptr;
    bool factor_mark = false;
};

// File bytes read ahead for one source of a variable's values.
struct Window {
    std::vector<unsigned char> bytes;
    // With start -1 and size 0 no element can lie inside the window, so the first fetch is forced
    // to read.
    int64_t start = -1;
    int32_t size = 0;
};

// What the dictionary step leaves for the record step. The node pointers below all lead into
// `nodes`, so they live exactly as long as this state.
struct SPlusReaderState : ModuleState {
    // 0 for a version-3 file and 1 for a version-4 file, not the version number itself.
    uint32_t version = 0;
    uint32_t word = 4;
    bool swap = false;
    uint32_t kind = 0;
    // The row the next read returns. It moves past `cases` once the end has been reported.
    uint32_t record_index = 0;
    uint32_t cases = 0;
    // 1 when a "rownames" variable goes ahead of the columns. It is added to the column count when
    // variables are allocated, so it must stay 0 or 1.
    uint32_t row_names_flag = 0;
    uint32_t column_names_flag = 0;
    int64_t file_length = 0;
    int64_t budget = 0;  // bytes the tree may still take
    // A deque, because emplace_back leaves the addresses of earlier elements valid; in a vector,
    // growth would break the component, parent and root pointers.
    std::deque<SPlusNode> nodes;
    SPlusNode *root = nullptr;
    const SPlusNode *values = nullptr;
    const SPlusNode *row_names = nullptr;
    const SPlusNode *names = nullptr;
    bool factor_as_string = false;
};

// Thrown from any depth of the tree reader or the Builder and caught in splus_read_dict, which
// hands the code to report_module_error. Helpers that throw it must therefore run inside that try
// block.
struct Failure {
    int32_t code;
};

// The reader of the tree: file, state and the offsets of the bodies on the current path.
struct TreeReader {
    Environment *env;
    FileObject *file;
    SPlusReaderState &s;
    std::vector<int64_t> path;

    [[noreturn]] static void fail(int32_t code) { throw Failure{code}; }

    int64_t tell() { return fobj_tell64(file); }
    // Bytes from the current position to the end of the file. An unknown position or one past the
    // end gives 0, so a comparison with a positive count fails instead of meeting a negative
    // remainder.
    int64_t left() {
        const int64_t at = tell();
        return at < 0 || at > s.file_length ? 0 : s.file_length - at;
    }
    bool read(void *d, int64_t n) { return n == 0 || fobj_read(file, d, static_cast<int32_t>(n)) == n; }

    // The number in one file word. A big-endian 8-byte 2 is 00 00 00 00 00 00 00 02; reversed it
    // starts with 02 00 00 00, and those four bytes are the result. The high half is dropped
    // without a check.
    int32_t word_value(const unsigned char *b) const {
        unsigned char c[8] = {};
        std::memcpy(c, b, s.word);
        if (s.swap) std::reverse(c, c + s.word);
        uint32_t low;
        std::memcpy(&low, c, 4);  // the low half of a little-endian word comes first
        if constexpr (std::endian::native == std::endian::big) low = __builtin_bswap32(low);
        return static_cast<int32_t>(low);
    }
    // A word; a short read fails with code.
    int32_t read_word(int32_t code) {
        unsigned char b[8] = {};
        if (!read(b, s.word)) fail(code);
        return word_value(b);
    }
    // Moves forward to the next multiple of `a` and stays put when already on one: from 70 with a
    // = 8 the remainder is 6, so the new position is 70 + 8 - 6 = 72. Version-3 bodies are not
    // aligned, hence the early return.
    void align(int64_t a) {
        if (s.version == 0) return;
        const int64_t p = tell();
        if (p % a != 0 && fobj_seek64(file, p + a - p % a, SEEK_SET) < 0) fail(5);
    }
    // Charges memory to the budget, which nothing pays back, so temporary name blocks count too. A
    // file of 1,000,000 bytes starts with 16 times its size plus 1,048,576, that is 17,048,576
    // bytes.
    void spend(int64_t n) {
        s.budget -= n;
        if (s.budget < 0) fail(7);
    }
    // Charges the node before creating it, so a file that points at the same components again and
    // again runs out of budget instead of memory.
    SPlusNode *new_node(SPlusNode *parent) {
        spend(static_cast<int64_t>(sizeof(SPlusNode)));
        SPlusNode &n = s.nodes.emplace_back();
        n.parent = parent;
        return &n;
    }
    // A byte count and its block; a count out of range fails with range_code, a short block
    // with short_code.
    void read_block(std::string &out, int32_t range_code, int32_t short_code, bool empty_allowed = false) {
        const int32_t n = read_word(short_code);
        if (empty_allowed && n == 0) return;
        // The order matters: the range test, the bytes left in the file and the budget all come
        // before the resize, so a false count cannot cause a large allocation.
        if (n < 1 || n >= kBlockLimit) fail(range_code);
        if (n > left()) fail(short_code);
        spend(n);
        out.resize(static_cast<size_t>(n));
        if (!read(out.data(), n)) fail(short_code);
    }
    // The zero-terminated texts of a block: `count` of them, else fail with code.
    static void split(const std::string &block, int32_t count, std::vector<std::string_view> &out, int32_t code) {
        // Counting the terminators first guarantees that each find below succeeds. The block
        // "a\0\0b\0" with a count of 3 gives "a", "" and "b"; texts beyond `count` are ignored.
        // The views point into the block, which must outlive them.
        const auto terminators = std::count(block.begin(), block.end(), '\0');
        if (terminators < count) fail(code);
        out.reserve(static_cast<size_t>(count));
        size_t at = 0;
        for (int32_t i = 0; i < count; ++i) {
            const size_t end = block.find('\0', at);
            out.emplace_back(block.data() + at, end - at);
            at = end + 1;
        }
    }

    // Records where a numeric body lies without reading it. Alignment has to come first, since the
    // offset and the length test refer to the aligned start. Ten doubles need 80 bytes between
    // there and the end of the file; the product is taken in 64 bits so that a large length cannot
    // overflow.
    void body_in_file(SPlusNode &n, int64_t element, int64_t alignment) {
        align(alignment);
        n.in_file = true;
        n.offset = tell();
        if (n.offset < 0 || int64_t{n.length} * element > s.file_length - n.offset) fail(5);
    }

    void read_object(SPlusNode &n, int depth) {
        // Expects mode, length and, in version 4, class to be set already and the file to stand at
        // the body. Negative lengths stop here, so the code below can convert lengths to size_t.
        if (n.length < 0) fail(3);
        // Outside the range 1 to kModeLimit only a null object of class "NULL" passes, and it has
        // no body. Version-3 nodes have no class at this point, so a mode of 0 fails there.
        if (n.mode < 1 || n.mode > kModeLimit) {
            if (!(n.mode == kModeNull && n.cls == "NULL")) fail(4);
            return;
        }
        switch (n.mode) {
            case kModeRaw:
                // The byte count of the block decides how much is read; the length of the node is
                // not compared with it.
                read_block(n.block, 12, 13);
                return;
            case kModeEmpty:
                return;
            case kModeLogical:
            case kModeInteger:
                body_in_file(n, s.word, s.word);
                return;
            case kModeSingle:
                body_in_file(n, kSingleSize, kAlignSingle);
                return;
            case kModeDouble:
                body_in_file(n, kDoubleSize, kAlignDouble);
                return;
            case kModeComplex:
                body_in_file(n, kComplexSize, kAlignComplex);
                return;
            case kModeCharacter:
                // An empty character vector has no block to read, and its `texts` stays empty.
                if (n.length > 0) {
                    read_block(n.block, 11, 10);
                    split(n.block, n.length, n.texts, 10);
                    // The views are charged after they exist, which is acceptable because split
                    // has already limited them to the number of terminators in a block below
                    // kBlockLimit bytes.
                    spend(int64_t{n.length} * static_cast<int64_t>(sizeof(std::string_view)));
                }
                return;
            default:
                // Lists, structures and every other mode in range without a case above are read as
                // containers.
                read_container(n, depth);
        }
    }

    void read_container(SPlusNode &n, int depth) {
        const int32_t k = n.length;
        if (s.version == 0 && k == 0) return;
        if (depth >= kMaxDepth) fail(5);
        // Each component takes at least three words of the file.
        if (int64_t{k} * 3 * s.word > left()) fail(s.version == 0 ? 10 : 17);
        // Reached only once the bytes left have been found enough for k components: k = 1000 with
        // 4-byte words needs 12000 bytes.
        spend(int64_t{k} * static_cast<int64_t>(sizeof(SPlusNode *)));
        n.components.reserve(static_cast<size_t>(k));
        // Scratch views, first into `classes` and then into `names`. Both blocks end with this
        // call, so the assignments below copy the texts into the strings of the nodes.
        std::vector<std::string_view> texts;
        std::string classes;
        if (s.version == 1) {
            read_block(classes, 15, 17);
            split(classes, k, texts, 17);
        }
        // The components are created before their names, modes and lengths are known, because the
        // file stores those as separate runs that are filled in one after another.
        for (int32_t i = 0; i < k; ++i) {
            SPlusNode *c = new_node(&n);
            if (s.version == 1) c->cls = texts[static_cast<size_t>(i)];
            n.components.push_back(c);
        }
        std::string names;
        read_block(names, s.version == 0 ? 11 : 15, s.version == 0 ? 10 : 17, s.version == 1);
        // An empty name block is possible in version 4 only and leaves the components unnamed; in
        // version 3 the block is required and must hold k names.
        if (!names.empty() || s.version == 0) {
            texts.clear();
            split(names, k, texts, s.version == 0 ? 10 : 17);
            for (int32_t i = 0; i < k; ++i) n.components[static_cast<size_t>(i)]->name = texts[static_cast<size_t>(i)];
        }
        // The file holds k modes, then k lengths, then k offsets, hence one loop for each. All
        // three must be finished before the first component body is read, since reading a body
        // moves the file position.
        for (SPlusNode *c : n.components) c->mode = read_word(10);
        for (SPlusNode *c : n.components) c->length = read_word(10);
        std::vector<int64_t> offsets(static_cast<size_t>(k));
        for (int64_t &o : offsets) o = read_word(10);
        // Only containers that are still being read are on the path. An offset equal to one of
        // theirs would recurse without end and is refused, while two siblings may share a body;
        // the budget limits that kind of repetition.
        path.push_back(n.offset);
        for (int32_t i = 0; i < k; ++i) {
            const int64_t o = offsets[static_cast<size_t>(i)];
            // An offset outside the file, or one that leads back into an ancestor, is unreachable.
            if (o < 0 || o > s.file_length || std::find(path.begin(), path.end(), o) != path.end()) fail(5);
            if (fobj_seek64(file, o, SEEK_SET) != o) fail(5);
            SPlusNode &c = *n.components[static_cast<size_t>(i)];
            // Set before the recursion, because a nested container pushes its own offset onto the
            // path.
            c.offset = o;
            read_object(c, depth + 1);
        }
        path.pop_back();
        // Version-3 nodes carry no class names: a structure's class is its "class" text.
        if (s.version == 0 && n.cls.empty()) {
            // This has to follow the loop over the components, since their texts are loaded there.
            // Only the first text is taken: a class vector of "ordered" and "factor" makes the
            // node "ordered", one of the names setup_variable looks for.
            for (const SPlusNode *c : n.components)
                if (c->name == "class" && c->mode == kModeCharacter && !c->texts.empty()) {
                    n.cls = c->texts[0];
                    break;
                }
        }
    }
};

// ---- Searches ----

bool counts(const SPlusNode *c) { return c != nullptr && (c->length != 0 || c->mode != 0); }

// The node itself (position 0) or a component (position 1..length) whose name or else class is
// `text`, from position `from`; the position found, or -1. Only structures and lists are
// searched unless `any` is set.
int32_t find_position(const SPlusNode *n, std::string_view text, bool any, int32_t from) {
    if (n == nullptr || (!any && n->mode != kModeStructure && n->mode != kModeList)) return -1;
    // Positions are one ahead of component indexes, since 0 is the node itself: position 3 is
    // components[2]. That is why the loop includes components.size().
    for (int32_t p = from; p <= static_cast<int32_t>(n->components.size()); ++p) {
        const SPlusNode *c = p == 0 ? n : n->components[static_cast<size_t>(p - 1)];
        // Name and class are tested together at each position, so an earlier component that
        // matches by class wins over a later one that matches by name. Placeholders with mode 0
        // and length 0 are passed over.
        if (counts(c) && (c->name == text || c->cls == text)) return p;
    }
    return -1;
}

const SPlusNode *at_position(const SPlusNode *n, int32_t p) {
    if (p < 0) return nullptr;
    return p == 0 ? n : n->components[static_cast<size_t>(p - 1)];
}

// The first match among the node and its direct components; deeper levels are not searched. The
// result can be `n` itself, so callers that need a component compare it with the node they passed.
const SPlusNode *splus_find(const SPlusNode *n, std::string_view text, bool any = false) {
    return at_position(n, find_position(n, text, any, 0));
}

const SPlusNode *splus_find_last(const SPlusNode *n, std::string_view text, bool any = false) {
    // Restarts the search one past each hit and keeps the last position. Starting beyond the last
    // component gives -1, which ends the loop.
    int32_t last = -1;
    for (int32_t p = find_position(n, text, any, 0); p >= 0; p = find_position(n, text, any, p + 1)) last = p;
    return at_position(n, last);
}

const SPlusNode *component(const SPlusNode *n, size_t i) {
    // Takes a zero-based index and accepts a null node, so calls can be nested, as element_count
    // does for the days of a timeDate.
    return n != nullptr && i < n->components.size() ? n->components[i] : nullptr;
}

bool first_text_is(const SPlusNode *n, const char *text) {
    return n != nullptr && n->mode == kModeCharacter && !n->texts.empty() && n->texts[0] == text;
}

bool class_component_is(const SPlusNode *root, const char *text) {
    return first_text_is(splus_find(root, "class"), text);
}

// Applied to string values, factor levels and variable names alike, so a column whose name is the
// text "NA" counts as having no name.
bool is_missing_text(std::string_view t) { return t.empty() || t == "NA"; }

bool same_nocase(std::string_view a, const char *b) {
    const size_t n = std::strlen(b);
    // Comparing the sizes first keeps the loop inside both texts. The casts to unsigned char are
    // needed because tolower is undefined for negative values other than EOF.
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// ---- Elements ----

struct Element {
    // `present` false means that nothing could be fetched, `missing` that the stored value is a
    // missing one; callers test both. `text` points into the block of the node and is valid as
    // long as the reader state.
    bool present = false;  // false: no value (read as missing)
    bool missing = false;
    double number = 0;
    std::string_view text;
};

// Element i of a vector: texts from memory, numbers through the window over the file.
Element splus_element(Environment *env, SPlusReaderState &s, const SPlusNode *n, int64_t i, Window &w) {
    Element e;
    // A null vector or an index past the end yields no value rather than an error. A column
    // shorter than the number of cases therefore reads as missing in its last rows.
    if (n == nullptr || n->length < 1 || i < 0 || i >= n->length) return e;
    if (n->mode == kModeCharacter) {
        if (static_cast<size_t>(i) >= n->texts.size()) return e;
        e.present = true;
        e.text = n->texts[static_cast<size_t>(i)];
        e.missing = is_missing_text(e.text);
        return e;
    }
    int64_t size = 0;
    switch (n->mode) {
        case kModeLogical:
        case kModeInteger: size = s.word; break;
        case kModeSingle: size = kSingleSize; break;
        case kModeDouble: size = kDoubleSize; break;
        case kModeComplex: return e;
        default:
            send_message(env, kMsgErrors, "%s%s%d%s", "Error:\t", "Unknown type ", static_cast<int>(n->mode),
                         " of vector");
            return e;
    }
    if (!n->in_file) return e;
    const int64_t at = n->offset + i * size;
    // Compares absolute file positions, so the window needs no reset when rows are read again from
    // the start: an element outside it simply causes a refill.
    if (at < w.start || at + size > w.start + w.size) {
        // Read ahead from the element on: the file is read in windows, not once per value.
        FileObject *f = env->transfer.input_file;
        if (w.bytes.empty()) w.bytes.resize(kWindowSize);
        const int64_t want = std::min<int64_t>(kWindowSize, s.file_length - at);
        // The window is emptied before the seek and the read, so if either fails the old bytes
        // cannot be taken for those at the new position.
        w.start = -1;
        w.size = 0;
        if (want < size || fobj_seek64(f, at, SEEK_SET) != at) return e;
        const int32_t got = fobj_read(f, w.bytes.data(), static_cast<int32_t>(want));
        // A short read is good enough if it holds the wanted element. Later elements it does not
        // cover fail the window test and are fetched again.
        if (got < size) return e;
        w.start = at;
        w.size = got;
    }
    unsigned char b[8] = {};
    std::memcpy(b, w.bytes.data() + (at - w.start), static_cast<size_t>(size));
    // The whole element is reversed, so a big-endian 8-byte word ends up with its low half first,
    // where the 4-byte copy below expects it.
    if (s.swap) std::reverse(b, b + size);
    if constexpr (std::endian::native == std::endian::big) std::reverse(b, b + size);
    e.present = true;
    if (n->mode == kModeLogical || n->mode == kModeInteger) {
        uint32_t u;
        std::memcpy(&u, b, 4);  // the low 32 bits of a word
        // Compared as bits before the conversion. As a plain number the pattern would come out as
        // 2146435073.
        e.missing = u == kIntegerNA;
        e.number = static_cast<double>(static_cast<int32_t>(u));
    } else if (n->mode == kModeSingle) {
        uint32_t u;
        std::memcpy(&u, b, 4);
        e.missing = u == kSingleNA || std::isnan(std::bit_cast<float>(u));
        e.number = static_cast<double>(std::bit_cast<float>(u));
    } else {
        uint64_t u;
        std::memcpy(&u, b, 8);
        // S-PLUS's NA patterns are NaNs, and every other NaN is no number either; infinities are
        // values (S-PLUS computes 1/0 as Inf, and R's read.S reads it so).
        e.number = std::bit_cast<double>(u);
        e.missing = std::isnan(e.number);
    }
    return e;
}

// ---- Dictionary ----

// Where a variable's values come from: a vector (element base + row), a factor or a date kind.
enum Source : int32_t { kVector = 1, kFactor = 2, kDates = 3, kDateTime = 4 };

// How to fetch one variable, row by row. Each variable holds a raw pointer to its cursor in
// module_data[0], while the cursor itself belongs to the reader state.
struct SPlusVarCursor {
    Source source = kVector;
    const SPlusNode *node = nullptr;
    const SPlusNode *second = nullptr;  // factor labels; date-time days
    const SPlusNode *third = nullptr;   // factor codes; date-time milliseconds; dates' days
    // Added to the stored day count to reach the date scale of the engine; used for kDates and
    // kDateTime only.
    int32_t origin = 0;
    int64_t base = 0;  // matrices: the element of the column's first row
    // Date-times read days and milliseconds from two separate bodies. With one window the two
    // would push each other out on every row.
    Window windows[2];
};

// Turns the tree into the variable list. Its four recognisers, data_frame, matrix, factor and
// vector, set the number of cases and leave a cursor on each variable they keep.
struct Builder {
    Environment *env;
    SPlusReaderState &s;
    std::deque<SPlusVarCursor> &cursors;

    [[noreturn]] static void fail(int32_t code) { throw Failure{code}; }
    void warn(const char *text) { send_message(env, kMsgWarnings, "%s%s", "Warning:", text); }

    // The print width of a string variable: the longest text, at least 1.
    static int32_t max_length(const SPlusNode *n) {
        // Measured in bytes and capped at 65535. store_text later cuts values to this width, so it
        // has to cover the longest text.
        if (n == nullptr || n->mode != kModeCharacter) fail(33);
        size_t widest = 1;
        for (std::string_view t : n->texts) widest = std::max(widest, t.size());
        return static_cast<int32_t>(std::min<size_t>(widest, UINT16_MAX));
    }

    SPlusVarCursor &cursor(Variable *v, Source source, const SPlusNode *node) {
        // The deque keeps earlier cursors in place when it grows, so the pointer stored in the
        // variable and the returned reference both stay valid while the caller fills in the rest.
        SPlusVarCursor &c = cursors.emplace_back();
        c.source = source;
        c.node = node;
        v->module_data[0] = &c;
        return c;
    }

    void factor_labels(Variable *v, const SPlusNode *labels) {
        // Capped because label_count is a 16-bit field; levels past 65535 get no label.
        const size_t n = std::min<size_t>(labels->texts.size(), UINT16_MAX);
        if (n == 0) return;
        auto *l = static_cast<ValueLabel *>(mem_alloc(env, sizeof(ValueLabel) * n, 1, 3985));
        for (size_t k = 0; k < n; ++k) {
            const std::string text(labels->texts[k]);
            if (text.empty()) fail(47);
            // Factor codes start at 1, so the levels "low" and "high" become the labels 1 = low
            // and 2 = high.
            l[k].value = static_cast<double>(k + 1);
            l[k].label = mem_strdup(env, text.c_str());
            l[k].label_length = static_cast<int32_t>(text.size());
        }
        // Attached after the loop, so an empty level, which fails above, cannot leave a
        // half-filled label list on the variable.
        v->labels = l;
        v->label_count = static_cast<uint16_t>(n);
        // The label set takes the name of the variable, which must therefore be set before the
        // factor is set up; columns and factor both keep that order.
        v->label_set_name = intern_name(env, v->name);
        env->transfer.value_labels_present = 1;
    }

    // A factor from its structure: codes from "integer" (version 3: ".Data"), level texts from
    // ".Label".
    void setup_factor(Variable *v, SPlusNode *node, int32_t no_labels, int32_t no_codes) {
        const SPlusNode *labels = splus_find(node, ".Label", true);
        const SPlusNode *codes = splus_find(node, "integer", true);
        // Version-3 components have no class from a class list, so a search for "integer" may find
        // nothing there and the codes are looked up by name. element_count repeats this search and
        // must stay in step with it.
        if (codes == nullptr && s.version == 0) codes = splus_find(node, ".Data", true);
        if (codes == nullptr || (codes->mode != kModeInteger && codes->mode != kModeLogical)) fail(no_codes);
        if (labels == nullptr || labels->mode != kModeCharacter) fail(no_labels);
        SPlusVarCursor &c = cursor(v, kFactor, node);
        c.second = labels;
        c.third = codes;
        node->factor_mark = true;
        v->decimals = 0;
        // As strings, the levels become the values and no labels are made. Otherwise the codes
        // stay numbers and the levels are attached as labels.
        if (s.factor_as_string) {
            v->type = kTypeString;
            v->print_width = max_length(labels);
        } else {
            v->type = kTypeLong;
            v->print_width = 10;
            factor_labels(v, labels);
        }
        v->native_type = v->type;
    }

    double number_at(const SPlusNode *n, int32_t i, int32_t code) {
        // A window of its own for each call is affordable here, since only the three parts of an
        // origin are read this way. The limits of 1e7 keep the later conversion to int32_t in
        // range.
        Window w;
        const Element e = splus_element(env, s, n, i, w);
        if (!e.present || e.missing || !(e.number > -1e7 && e.number < 1e7)) fail(code);
        return e.number;
    }

    // The origin of a dates object as a day number: (month, day, year) by the first letters of
    // its part names, as a named vector or as a list of values and names.
    int32_t dates_origin(const SPlusNode *node) {
        const SPlusNode *origin = splus_find(node, "origin", true);
        if (origin == nullptr) fail(55);
        const SPlusNode *data = splus_find(origin, ".Data", true);
        const SPlusNode *names = splus_find(origin, ".Names", true);
        // A part whose name starts with none of m, d and y leaves its default, so an origin
        // without a usable name for the year stays in 1970. The order of the parts in the file
        // does not matter.
        int32_t parts[3] = {1, 1, 1970};  // month, day, year
        auto assign = [&](std::string_view name, double value) {
            const auto x = static_cast<int32_t>(value);
            if (name.empty()) return;
            if (name[0] == 'm') parts[0] = x;
            else if (name[0] == 'd') parts[1] = x;
            else if (name[0] == 'y') parts[2] = x;
        };
        if (names != nullptr) {
            if (data == nullptr) fail(54);
            // With names present, ".Data" holds the three numbers and ".Names" their names,
            // matched by index; the lengths are tested before any element is fetched.
            if (data->length != 3 || names->texts.size() != 3) fail(57);
            for (int32_t k = 0; k < 3; ++k) assign(names->texts[static_cast<size_t>(k)], number_at(data, k, 56));
        } else {
            // Without ".Names" the origin must be a pair: the values first, then the texts that
            // name them.
            if (origin->components.size() != 2) fail(59);
            const SPlusNode *values = origin->components[0], *labels = origin->components[1];
            if (values->length != 3 || labels->texts.size() != 3) fail(58);
            for (int32_t k = 0; k < 3; ++k) assign(labels->texts[static_cast<size_t>(k)], number_at(values, k, 58));
        }
        double day = 0;
        // date_from_mdy is given the year counted from 1900, so 1960 is passed as 60. The range
        // test stands first so that the call is skipped for a year outside 1 to 9999.
        if (parts[2] < 1 || parts[2] > 9999 || date_from_mdy(parts[0], parts[1], parts[2] - 1900, &day) != 0)
            fail(56);
        return static_cast<int32_t>(day);
    }

    static bool numeric_in_file(const SPlusNode *n) {
        // Complex bodies also stay in the file, but splus_element returns no value for them, so
        // they cannot serve as days or milliseconds.
        return n != nullptr && n->in_file && n->mode != kModeComplex;
    }

    // The variable's type and source; 35 leaves the column out with a warning.
    int32_t setup_variable(Variable *v, SPlusNode *node, int64_t base = 0) {
        switch (node->mode) {
            case kModeLogical: v->type = kTypeInt, v->print_width = 3, v->decimals = 0; break;
            case kModeInteger: v->type = kTypeLong, v->print_width = 10, v->decimals = 0; break;
            case kModeSingle: v->type = kTypeFloat, v->print_width = 12, v->decimals = 2; break;
            case kModeDouble: v->type = kTypeDouble, v->print_width = 12, v->decimals = 2; break;
            case kModeCharacter:
                v->print_width = max_length(node);
                v->type = kTypeString;
                break;
            default:
                // Needs at least two components, codes and levels. With fewer the node falls
                // through to the warning below and the column is left out.
                if (node->mode == kModeStructure && (node->cls == "ordered" || node->cls == "factor") &&
                    node->components.size() >= 2) {
                    setup_factor(v, node, 42, 43);
                    return 0;
                }
                if (node->mode == kModeStructure && node->cls == "dates") {
                    // The day counts are the first component whatever its name. They are relative
                    // to the origin stored in the object, which dates_origin converts once for the
                    // whole column.
                    const SPlusNode *days = component(node, 0);
                    if (!numeric_in_file(days)) fail(54);
                    const int32_t origin = dates_origin(node);
                    SPlusVarCursor &c = cursor(v, kDates, node);
                    c.third = days;
                    c.origin = origin;
                    v->type = v->native_type = kTypeDate;
                    if (v->print_width == 0) v->print_width = 10;
                    return 0;
                }
                if (node->mode == kModeList && same_nocase(node->cls, "timeDate")) {
                    // The first component is itself a pair: the days, then the milliseconds within
                    // the day. Both bodies must be numeric and in the file.
                    const SPlusNode *parts = component(node, 0);
                    if (parts == nullptr || parts->components.size() != 2 || !numeric_in_file(parts->components[0]) ||
                        !numeric_in_file(parts->components[1]))
                        fail(48);
                    SPlusVarCursor &c = cursor(v, kDateTime, node);
                    c.second = parts->components[0];
                    c.third = parts->components[1];
                    c.origin = kTimeDateOrigin;
                    v->type = v->native_type = kTypeDateTime;
                    if (v->print_width == 0) v->print_width = 19;
                    return 0;
                }
                send_message(env, kMsgWarnings, "%s%s[%s] %s - %d %s", "Warning:", "Variable",
                             static_cast<const char *>(v->name), "has unsupported type", static_cast<int>(node->mode),
                             "and will be excluded from the transfer");
                // No cursor is attached on this path, so the caller must not select the variable;
                // columns gives it to the next column instead.
                return 35;
        }
        v->native_type = v->type;
        // `base` is nonzero only for matrix columns after the first; any other vector starts at
        // its element 0.
        cursor(v, kVector, node).base = base;
        return 0;
    }

    void set_name(Variable *v, std::string_view name, int32_t position) {
        // `position` counts the variables kept so far, including the row names. A nameless first
        // column is COL1 after a "rownames" variable and COL0 without one.
        if (is_missing_text(name)) {
            char generated[32];
            std::snprintf(generated, sizeof generated, "%s%d", "COL", static_cast<int>(position));
            send_message(env, kMsgWarnings, "%s%s[%d] %s%s", "Warning:", "Variable ", static_cast<int>(position),
                         "has no name. The assigned name is ", static_cast<const char *>(generated));
            var_set_name(env, v, generated);
            return;
        }
        const std::string cut(name.substr(0, kMaxOutputName));
        var_set_name(env, v, cut.c_str());
    }

    static std::string_view text_at(const SPlusNode *names, size_t k) {
        // Fewer names than columns is no error: the empty text returned here makes set_name
        // generate a name.
        return names != nullptr && k < names->texts.size() ? names->texts[k] : std::string_view{};
    }

    // The variables of a data frame or matrix: the row names first (unless the first column is
    // itself "rownames"), then every column that can be read. Returns the number kept.
    template <class Name, class Setup>
    void columns(uint32_t count, Name name, Setup setup, int32_t empty_code, bool rows_warning) {
        TransferState &t = env->transfer;
        // `count > 0` must be tested before name(0), which may index the first component. When the
        // first column already carries the row names, the separate variable is dropped so that the
        // name appears once.
        if (s.row_names_flag != 0 && count > 0 && same_nocase(name(0), "rownames")) {
            s.row_names_flag = 0;
            warn("Variable \"rownames\" is aready present in the input file");
        } else if (s.row_names_flag == 0 && rows_warning) {
            warn("Variable \"rownames\" is not in the input file");
        }
        // Room for the largest possible list; the tail left by excluded columns is cut off at the
        // end.
        var_list_alloc(env, static_cast<int32_t>(count + s.row_names_flag));
        Variable *v = t.variables;
        int32_t kept = 0;
        if (s.row_names_flag != 0) {
            var_set_name(env, v, "rownames");
            row_name_variable(v);
            v->selected = 1;
            v = v->next;
            ++kept;
        }
        int32_t columns_kept = 0;
        for (uint32_t k = 0; k < count && v != nullptr; ++k) {
            set_name(v, name(k), kept);
            // `v` does not advance for an excluded column, so the next one takes over the same
            // variable. If the second of three columns is unsupported, the two variables kept have
            // the input positions 0 and 2.
            if (setup(v, k) == 35) continue;
            v->selected = 1;
            v->input_position = k;
            v = v->next;
            ++kept;
            ++columns_kept;
        }
        // Row names alone do not make a dataset, so only real columns are counted here.
        if (columns_kept == 0) fail(empty_code);
        var_list_truncate(env, kept);
    }

    // Set by matrix before it calls columns. Row names of a matrix may only be integers or texts,
    // while those of a data frame may have any type setup_variable accepts.
    bool matrix_rows = false;
    void row_name_variable(Variable *v) {
        SPlusNode *rows = const_cast<SPlusNode *>(s.row_names);
        if (!matrix_rows) {
            if (setup_variable(v, rows) == 35) fail(35);
            return;
        }
        if (rows->mode == kModeInteger) {
            v->type = kTypeLong, v->print_width = 12, v->decimals = 0;
        } else if (rows->mode == kModeCharacter) {
            v->type = kTypeString, v->print_width = max_length(rows);
        } else {
            fail(34);
        }
        v->native_type = v->type;
        cursor(v, kVector, rows);
    }

    // The rows a column holds: a structure's length counts its components, so factors, dates
    // and timeDates give the length of their values.
    int32_t element_count(const SPlusNode *column) {
        // The length of a factor counts its parts: a structure of two components with 100 codes
        // has length 2 but stands for 100 rows.
        if (column->mode == kModeStructure && (column->cls == "factor" || column->cls == "ordered")) {
            const SPlusNode *codes = splus_find(column, "integer", true);
            if (codes == nullptr && s.version == 0) codes = splus_find(column, ".Data", true);
            // The search can return the column itself, whose length is not a row count, so that
            // match gives 0.
            return codes != nullptr && codes != column ? codes->length : 0;
        }
        if (column->mode == kModeStructure && column->cls == "dates") {
            const SPlusNode *days = component(column, 0);
            return days != nullptr ? days->length : 0;
        }
        if (column->mode == kModeList && same_nocase(column->cls, "timeDate")) {
            const SPlusNode *days = component(component(column, 0), 0);
            return days != nullptr ? days->length : 0;
        }
        return column->length;
    }

    bool data_frame() {
        SPlusNode *root = s.root;
        // Recognised by a name or class "data.frame" on the root or a component, or by the text of
        // a "class" component. Nothing is changed before this test, so a false result lets the
        // next recogniser start afresh.
        if (splus_find(root, "data.frame") == nullptr && !class_component_is(root, "data.frame")) return false;
        s.kind = kDataFrame;
        s.names = splus_find(root, ".Names");
        s.column_names_flag = s.names != nullptr;
        const SPlusNode *data = splus_find(root, ".Data");
        if (data == nullptr) fail(29);
        if (data->components.empty()) fail(28);
        const SPlusNode *first = data->components[0];
        if (first == nullptr) fail(30);
        // The first column alone sets the number of rows. Shorter columns read as missing at their
        // end, and extra elements of longer ones are not read.
        s.cases = static_cast<uint32_t>(element_count(first));
        s.values = data;
        s.row_names = splus_find(root, "row.names");
        s.row_names_flag = s.row_names != nullptr;
        auto name = [&](uint32_t k) {
            // A text from ".Names" comes first. If there is none, or it is empty or "NA", the name
            // of the component is used, and set_name generates one if that is missing too.
            std::string_view n = s.names != nullptr ? text_at(s.names, k) : std::string_view{};
            if (s.names == nullptr || is_missing_text(n)) n = data->components[k]->name;
            return n;
        };
        columns(static_cast<uint32_t>(data->components.size()), name,
                [&](Variable *v, uint32_t k) { return setup_variable(v, data->components[k]); }, 40, true);
        return true;
    }

    bool matrix() {
        SPlusNode *root = s.root;
        const SPlusNode *dim = splus_find(root, ".Dim");
        if (splus_find(root, "matrix") == nullptr && !class_component_is(root, "matrix") && dim == nullptr)
            return false;
        s.kind = kMatrix;
        // Without a ".Dim" name the dimensions are sought by class. The last match is taken
        // because the values of an integer matrix can have the same class and may be the first
        // component.
        if (dim == nullptr) dim = splus_find_last(root, "integer", true);
        if (dim == nullptr || dim->mode != kModeInteger) fail(41);
        // Rows and columns are the first two elements; further dimensions are not looked at.
        if (dim->length < 2) fail(23);
        Window w;
        const Element rows = splus_element(env, s, dim, 0, w), cols = splus_element(env, s, dim, 1, w);
        if (!rows.present || !cols.present || rows.missing || cols.missing || rows.number < 0 || cols.number < 0)
            fail(23);
        s.cases = static_cast<uint32_t>(rows.number);
        const auto column_count = static_cast<uint32_t>(cols.number);
        const SPlusNode *dimnames = splus_find(root, ".Dimnames");
        if (dimnames == nullptr) dimnames = splus_find(root, "list", true);
        // The search tests the root too, and a root of class "list" would match itself, so that
        // result is discarded.
        if (dimnames == root) dimnames = nullptr;
        // An empty placeholder with mode 0 and length 0 stands for a dimension without names and
        // is treated as absent.
        s.row_names = counted(component(dimnames, 0));
        s.names = counted(component(dimnames, 1));
        s.row_names_flag = s.row_names != nullptr;
        s.column_names_flag = s.names != nullptr;
        // The root is again excluded as its own match, and the first component is the fallback
        // when no ".Data" is found.
        const SPlusNode *values = splus_find(root, ".Data", true);
        if (values == root) values = nullptr;
        if (values == nullptr) values = component(root, 0);
        if (values == nullptr) fail(36);
        s.values = values;
        // The values must hold rows x columns elements; without rows the names bound the
        // columns, so that no dimension makes more variables than the file describes.
        if (int64_t{s.cases} * column_count > values->length) fail(23);
        // With 0 rows the product above is 0 and passes for any column count, so this second limit
        // is needed.
        if (s.cases == 0 && column_count > (s.names != nullptr ? s.names->texts.size() : 0)) fail(23);
        matrix_rows = true;
        columns(column_count, [&](uint32_t k) { return text_at(s.names, k); },
                [&](Variable *v, uint32_t k) {
                    // Values are stored column after column, so column k starts at cases * k: with
                    // 3 rows, column 2 starts at element 6. All columns share one node and differ
                    // only in this base.
                    return setup_variable(v, const_cast<SPlusNode *>(values), int64_t{s.cases} * k);
                },
                41, s.column_names_flag != 0);
        return true;
    }

    static const SPlusNode *counted(const SPlusNode *n) { return counts(n) ? n : nullptr; }

    bool factor() {
        SPlusNode *root = s.root;
        if (splus_find(root, "factor") == nullptr && !class_component_is(root, "factor")) return false;
        s.kind = kSingle;
        var_list_alloc(env, 1);
        Variable *v = env->transfer.variables;
        // Named before setup_factor, which uses the name for the label set.
        var_set_name(env, v, "COL_1");
        setup_factor(v, root, 45, 44);
        // The number of codes, since the length of the root counts the components of the
        // structure.
        s.cases = static_cast<uint32_t>(static_cast<SPlusVarCursor *>(v->module_data[0])->third->length);
        v->selected = 1;
        return true;
    }

    void vector() {
        SPlusNode *root = s.root;
        TransferState &t = env->transfer;
        const int32_t mode = root->mode;
        // The last resort, which throws instead of returning false. Complex vectors are let in
        // here but then refused by setup_variable, so they end with code 35 after its warning.
        if ((mode >= kModeLogical && mode <= kModeCharacter) || mode == kModeComplex) {
            s.kind = kSingle;
            s.cases = static_cast<uint32_t>(root->length);
            var_list_alloc(env, 1);
            var_set_name(env, t.variables, "COL_1");
            if (setup_variable(t.variables, root) != 0) fail(35);
            t.variables->selected = 1;
            return;
        }
        // What remains is a structure marked "named": its first component holds the values and its
        // second the names. The number of values sets the cases, so missing names at the end read
        // as missing texts.
        if (mode != kModeStructure || splus_find(root, "named") == nullptr) fail(35);
        s.kind = kNamed;
        SPlusNode *values = const_cast<SPlusNode *>(component(root, 0));
        if (values == nullptr) fail(51);
        s.row_names = component(root, 1);
        if (s.row_names == nullptr) fail(52);
        s.values = values;
        s.cases = static_cast<uint32_t>(values->length);
        s.row_names_flag = 1;
        var_list_alloc(env, 2);
        Variable *names = t.variables, *v = names->next;
        var_set_name(env, names, "rownames");
        var_set_name(env, v, "COL_1");
        if (setup_variable(names, const_cast<SPlusNode *>(s.row_names)) != 0 || setup_variable(v, values) != 0)
            fail(35);
        names->selected = v->selected = 1;
    }
};

// Keeps the cursors next to the nodes they point to, so that one reset of the input state releases
// both.
struct SPlusState : SPlusReaderState {
    std::deque<SPlusVarCursor> cursors;
};

void check_header(Environment *env, FileObject *f, SPlusReaderState &s) {
    unsigned char magic[8];
    // Sets version, word size and byte order, which word_value and align depend on, so it must run
    // before the tree is read.
    if (fobj_read(f, magic, 8) != 8) throw Failure{49};
    unsigned char b[8];
    // Only seven bytes are compared, because in version 4 the eighth carries the word-size flag.
    if (std::memcmp(magic, kMagic3, kMagicCompared) == 0) {
        s.version = 0;
        if (fobj_read(f, b, 8) != 8) throw Failure{49};
        const auto first = static_cast<int32_t>(uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 |
                                                uint32_t{b[3]} << 24);
        // A root mode of 21 in a big-endian file of 4-byte words is 00 00 00 15, which reads as
        // 352321536 here, far outside the range, so swapping is turned on. The little-endian form
        // reads as 21.
        s.swap = !(first >= 0 && first <= kLittleModeLimit);
        s.word = first == 0 ? 8 : 4;
        // A first value of 0 is the high half of an 8-byte word written first: the words are
        // big-endian (a little-endian 8-byte mode word starts with its non-zero low half).
        if (s.word == 8) s.swap = true;
    } else if (std::memcmp(magic, kMagic4, kMagicCompared) == 0) {
        s.version = 1;
        s.word = (magic[7] & kWide4) != 0 ? 8 : 4;
        if (fobj_read(f, b, 4) != 4) throw Failure{2};
        const auto count = static_cast<int32_t>(uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 |
                                                uint32_t{b[3]} << 24);
        // A name length of 5 reads as 5 from a little-endian file but as 83886080 from a
        // big-endian one, which is above the limit.
        s.swap = count >= kSwappedCountLimit;
    } else {
        throw Failure{50};
    }
    if (std::endian::native == std::endian::big) s.swap = !s.swap;
    // Goes back to just after the magic: the bytes inspected above belong to the root and are read
    // again by the caller.
    if (fobj_seek64(f, 8, SEEK_SET) != 8) throw Failure{49};
    (void)env;
}

}  // namespace

int32_t splus_read_dict(Environment *env) {
    TransferState &t = env->transfer;
    auto &s = make_state<SPlusState>(t.input_state);
    FileObject *f = t.input_file;
    try {
        // Runs in a fixed order: header, tree, then variables. A failure in any of them releases
        // the whole state and returns -1, after a single error report.
        if (f == nullptr) throw Failure{49};
        s.file_length = fobj_length64(f);
        if (s.file_length < 0) throw Failure{49};
        // The tree may take a few times the file's size, never more.
        s.budget = 16 * s.file_length + (int64_t{1} << 20);
        s.factor_as_string = option_flag(env, kOptFactorAsString);
        check_header(env, f, s);
        TreeReader r{env, f, s, {}};
        SPlusNode *root = r.new_node(nullptr);
        s.root = root;
        if (s.version == 1) {
            // This count takes 4 bytes even in files with 8-byte words, so read_word cannot be
            // used for it.
            unsigned char b[4];
            if (fobj_read(f, b, 4) != 4) throw Failure{2};
            if (s.swap != (std::endian::native == std::endian::big)) std::reverse(b, b + 4);
            uint32_t n;
            std::memcpy(&n, b, 4);
            if (std::endian::native == std::endian::big) n = __builtin_bswap32(n);
            // Tested before the string is allocated, so a false count cannot request more than the
            // file holds.
            if (static_cast<int64_t>(n) > r.left()) throw Failure{10};
            std::string cls(n, '\0');
            if (!r.read(cls.data(), n)) throw Failure{10};
            // Drops the terminator and any bytes after it; otherwise the comparisons with plain
            // class names would fail.
            cls.resize(strnlen(cls.c_str(), cls.size()));
            root->name = root->cls = cls;
            // The padding after the name has to be skipped before the mode is read: a count at
            // bytes 8 to 11 and 11 bytes of name end at 23, so with 4-byte words the mode is at
            // 24.
            r.align(s.word);
        }
        root->mode = r.read_word(49);
        root->length = r.read_word(49);
        // Taken before the body is read, so that a component leading back to the body of the root
        // is caught by the path.
        root->offset = r.tell();
        r.read_object(*root, 0);
        Builder b{env, s, s.cursors};
        // Tried from the most specific to the most general. A data frame must come first because
        // its parts could also satisfy a later test, and vector comes last because it fails on
        // what it does not know.
        if (!b.data_frame() && !b.matrix() && !b.factor()) b.vector();
    } catch (const Failure &failure) {
        // Destroys the object behind `s`, so nothing after this line on the failure path may use
        // it.
        t.input_state.reset();
        report_module_error(env, kModuleErrorInput, failure.code, kModuleErrorDictionary, 1);
        return -1;
    }
    t.input_case_count = static_cast<int32_t>(std::min<uint32_t>(s.cases, INT32_MAX));
    // Reads that met the end of the file leave their mark; every fetch positions the file itself.
    f->error_bits &= kFileIncompleteOutput;
    return 0;
}

namespace {

void store_text(Variable *v, unsigned char *slot, std::string_view text) {
    // Cut to the print width first, then trailing blanks are removed: "ab   " is stored as "ab",
    // and a text of blanks becomes an empty string that is not missing. The slot needs one byte
    // more than the width for the terminator.
    size_t n = std::min<size_t>(text.size(), static_cast<size_t>(std::max(v->print_width, 0)));
    while (n > 0 && text[n - 1] == ' ') --n;
    std::memcpy(slot, text.data(), n);
    slot[n] = '\0';
}

}  // namespace

int32_t splus_read_record(Environment *env) {
    TransferState &t = env->transfer;
    auto *s = state_as<SPlusState>(t.input_state);
    // Returns 0 for a record, -1 at the end of the data and -2 when no input state exists.
    if (s == nullptr) {
        report_module_error(env, kModuleErrorInput, 37, kModuleErrorData, 1);
        return -2;
    }
    if (s->record_index >= s->cases) {
        // Counts on past the end but stops at the largest value, since wrapping round to 0 would
        // start the data again.
        if (s->record_index < UINT32_MAX) ++s->record_index;
        return -1;
    }
    const int64_t row = s->record_index;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        auto *c = static_cast<SPlusVarCursor *>(v->module_data[0]);
        unsigned char *slot = t.record_buffer + v->offset;
        // Set first, so that each `continue` below leaves the value missing; only a path that has
        // filled the slot clears it.
        v->missing_now = 1;
        if (c == nullptr) continue;
        Element e;
        double value = 0;
        switch (c->source) {
            case kVector:
                e = splus_element(env, *s, c->node, c->base + row, c->windows[0]);
                if (!e.present || e.missing) continue;
                if (v->type == kTypeString) {
                    store_text(v, slot, e.text);
                    v->missing_now = 0;
                    continue;
                }
                value = e.number;
                break;
            case kFactor: {
                e = splus_element(env, *s, c->third, row, c->windows[0]);
                if (!e.present || e.missing) continue;
                // The code is passed on unchanged even if it has no level; only the string form
                // has to look up a text and therefore checks the range.
                if (v->type != kTypeString) {
                    value = e.number;
                    break;
                }
                // A code outside the levels reads as a missing text.
                if (e.number < 1 || e.number > static_cast<double>(c->second->texts.size())) continue;
                // Code 1 is the first level, at index 0. The test above keeps the index inside the
                // texts.
                const std::string_view text = c->second->texts[static_cast<size_t>(e.number) - 1];
                if (is_missing_text(text)) continue;
                store_text(v, slot, text);
                v->missing_now = 0;
                continue;
            }
            case kDates:
                e = splus_element(env, *s, c->third, row, c->windows[0]);
                if (!e.present || e.missing) continue;
                // The stored count is relative to the origin of the object: with an origin on day
                // 21916, a stored 1 gives 21917.
                value = e.number + c->origin;
                break;
            case kDateTime: {
                e = splus_element(env, *s, c->second, row, c->windows[0]);
                // Uses the second window, so each body keeps its own read-ahead. If either half is
                // missing, the whole date-time is.
                const Element ms = splus_element(env, *s, c->third, row, c->windows[1]);
                if (!e.present || e.missing || !ms.present || ms.missing) continue;
                // The last argument says how many units make a day: 43,200,000 milliseconds of
                // 86,400,000 is noon.
                value = date_value_from_day_time(e.number + c->origin, ms.number, kMillisecondsPerDay);
                break;
            }
        }
        // Every numeric variable is stored as an 8-byte double whatever its type, so its slot in
        // the record must hold 8 bytes.
        std::memcpy(slot, &value, 8);
        v->missing_now = 0;
    }
    ++s->record_index;
    return 0;
}

int32_t splus_restore_position(Environment *env) {
    // Resetting the row is enough, because each fetch works out its own file position. Without an
    // input state the call does nothing and still returns 0.
    if (auto *s = state_as<SPlusState>(env->transfer.input_state)) s->record_index = 0;
    return 0;
}

int32_t splus_close_input(Environment *env) {
    // Releases the nodes, texts, windows and cursors together. The cursor pointers in module_data
    // are invalid from here on.
    env->transfer.input_state.reset();
    return 0;
}

}  // namespace kr
