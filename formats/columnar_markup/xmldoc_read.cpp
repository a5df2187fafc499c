// XML Document files read (see xmldoc_read.h and xmldoc_layout.h).
//
// The XML library's text reader walks the input once and the reader keeps a compact tree of its
// own: elements with their local names, attributes and texts, names interned, texts in one
// buffer each followed by a NUL. Comments and processing instructions are not kept; namespace
// declarations are not attributes. The entities the document declares itself are replaced by
// their texts, under the library's own limits on how much they may grow a document (no "huge"
// parse). Nothing is taken from outside the document: no external entity (its reference reads
// as nothing), no DTD and no network. A document that is not well formed fails as a whole, so a
// truncated file never reads as fewer rows.
//
// Validation, when the options ask for it, parses the document a second time into the library's
// own tree and checks it against a schema read from the local disk only: the one the document's
// schemaLocation hint names (a relative path at or below the document's directory) or, with
// `xml-use-external-schema`, the document's base name with ".xsd" beside it. While the schema
// loads and validates, files may be loaded but nothing from the network.
//
// The library hands out every text in UTF-8, whatever the document's encoding: the texts are used
// as they stand.
#include "formats/columnar_markup/xmldoc_read.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/module_state.h"
#include "core/name_conversion.h"
#include "core/option_slots.h"
#include "core/options.h"
#include "core/transcode_dictionary.h"
#include "formats/columnar_markup/xmldoc_layout.h"
#include "formats/text/text_parse.h"
#include "platform/date_parse.h"
#include "platform/dates.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/file_system.h"
#include "platform/library_binding.h"
#include "platform/number_text.h"
#include "platform/string_util.h"
#include "platform/xml_loads.h"

namespace kr {
namespace {

using namespace xmldoc;

// Module codes of the sentences.
constexpr int32_t kErrNoState = 9;
constexpr int32_t kErrParse = 32;
constexpr int32_t kErrNoRoot = 33;
constexpr int32_t kErrNoVariable = 34;
constexpr int32_t kErrNoVariables = 35;
constexpr int32_t kErrNoName = 37;
constexpr int32_t kErrTypeId = 38;
constexpr int32_t kErrNotValue = 41;
constexpr int32_t kErrValuesEmpty = 42;
constexpr int32_t kErrSize = 43;
constexpr int32_t kErrNoNum = 44;
constexpr int32_t kErrNumBelowOne = 45;
constexpr int32_t kErrNoData = 47;      // dictionary: no kr_data; data: no first row
constexpr int32_t kErrNoRecord = 48;
constexpr int32_t kErrUnknownElement = 51;
constexpr int32_t kErrValidContext = 52;
constexpr int32_t kErrSchema = 53;
constexpr int32_t kErrSchemaContext = 54;
constexpr int32_t kErrSchemaInvalid = 55;
constexpr int32_t kErrDocumentInvalid = 56;
constexpr int32_t kErrMixedRow = 57;
constexpr int32_t kErrNoAttributes = 58;
constexpr int32_t kErrNoChildren = 59;
constexpr int32_t kErrNoRowName = 60;
constexpr int32_t kErrHash = 61;
constexpr int32_t kErrHashInsert = 62;
constexpr int32_t kErrNoValues = 63;
constexpr int32_t kErrMode = 64;

constexpr int32_t kAllocValueLabels = 7784;
constexpr size_t kLabelCountMax = 65535;

// Text reader node types.
constexpr int kNodeElement = 1;
constexpr int kNodeText = 3;
constexpr int kNodeCData = 4;
constexpr int kNodeWhitespace = 13;
constexpr int kNodeSignificantWhitespace = 14;
constexpr int kNodeEndElement = 15;

// NOENT, NOERROR, NOWARNING, NONET, NSCLEAN, COMPACT: entities substituted (the loader scope
// refuses every external one), no DTD loading, no recovery of broken documents, no network, and
// never HUGE, which would lift the limits on entity growth. Not NOBLANKS: the library guesses
// which blanks are indentation from the bytes it happens to hold, so a value of blanks that met
// the end of a read chunk was dropped; build_tree tells indentation from values itself.
constexpr int kParseOptions = (1 << 1) | (1 << 5) | (1 << 6) | (1 << 11) | (1 << 13) | (1 << 16);

using ReadCallback = int (*)(void *, char *, int);
using CloseCallback = int (*)(void *);
using ReaderForIoFn = void *(*)(ReadCallback, CloseCallback, void *, const char *, const char *, int);
using ReaderFn = int (*)(void *);
using ReaderTextFn = const unsigned char *(*)(void *);
using FreeFn = void (*)(void *);
using ReadMemoryFn = void *(*)(const char *, int, const char *, const char *, int);
using ErrorFn = void (*)(void *, const char *, ...);
using SchemaParserFn = void *(*)(const char *);
using SchemaSetErrorsFn = void (*)(void *, ErrorFn, ErrorFn, void *);
using SchemaParseFn = void *(*)(void *);
using NewValidFn = void *(*)(void *);
using ValidateDocFn = int (*)(void *, void *);

template <typename F>
F xml_entry(int slot) {
    return reinterpret_cast<F>(g_xml_binding.entries[slot]);
}

struct Failure {
    int32_t code;
};
[[noreturn]] void fail(int32_t code) { throw Failure{code}; }

// ---- The tree ------------------------------------------------------------------------------

constexpr int32_t kNoNode = -1;
constexpr uint32_t kNoName = UINT32_MAX;

struct Node {
    uint32_t name = 0;
    int32_t first_child = kNoNode;
    int32_t next = kNoNode;
    uint32_t attribute_begin = 0;
    uint32_t attribute_count = 0;
    uint32_t text_length = 0;
    uint64_t text_offset = 0;
    // Where the element stands among its parent's texts: how many bytes of the parent's own
    // text come before it, so that mixed content reads in document order.
    uint32_t text_before = 0;
};

struct Attribute {
    uint32_t name = 0;
    uint32_t length = 0;
    uint64_t offset = 0;
};

struct Tree {
    std::vector<Node> nodes;  // in document order; nodes[0] is the root
    std::vector<Attribute> attributes;
    std::string texts;  // every text followed by a NUL
    std::vector<std::string> names;
    // Looked up by views, so that the names of every row are found without a copy.
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view v) const { return std::hash<std::string_view>{}(v); }
    };
    std::unordered_map<std::string, uint32_t, NameHash, std::equal_to<>> name_ids;

    uint32_t intern(std::string_view qualified) {
        // Elements and attributes go by their local names, as in the library's own tree.
        const size_t colon = qualified.find(':');
        const std::string_view local = colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
        auto found = name_ids.find(local);
        if (found != name_ids.end()) return found->second;
        const auto id = static_cast<uint32_t>(names.size());
        names.emplace_back(local);
        name_ids.emplace(std::string(local), id);
        return id;
    }
    uint64_t store(std::string_view text) {
        const uint64_t at = texts.size();
        texts.append(text);
        texts.push_back('\0');
        return at;
    }

    const std::string &name(int32_t n) const { return names[nodes[static_cast<size_t>(n)].name]; }
    bool named(int32_t n, std::string_view what) const { return n != kNoNode && name(n) == what; }
    std::string_view text(int32_t n) const {
        const Node &node = nodes[static_cast<size_t>(n)];
        return {texts.data() + node.text_offset, node.text_length};
    }
    const Attribute *attribute_at(int32_t n, uint32_t i) const {
        return &attributes[nodes[static_cast<size_t>(n)].attribute_begin + i];
    }
    uint32_t attribute_count(int32_t n) const { return nodes[static_cast<size_t>(n)].attribute_count; }
    std::string_view value(const Attribute *a) const { return {texts.data() + a->offset, a->length}; }
    const Attribute *find_attribute(int32_t n, std::string_view what) const {
        for (uint32_t i = 0; i < attribute_count(n); ++i) {
            const Attribute *a = attribute_at(n, i);
            if (names[a->name] == what) return a;
        }
        return nullptr;
    }
    int32_t first_child(int32_t n) const { return nodes[static_cast<size_t>(n)].first_child; }
    int32_t next(int32_t n) const { return nodes[static_cast<size_t>(n)].next; }
    int32_t last_child(int32_t n) const {
        int32_t c = first_child(n), last = kNoNode;
        for (; c != kNoNode; c = next(c)) last = c;
        return last;
    }
    bool has_children(int32_t n) const { return first_child(n) != kNoNode; }

    // The text content of an element: its own texts and those of its descendants, in document
    // order (`<v>a<i>x</i>y</v>` reads "axy"). A leaf's content is its text, without a copy;
    // others are gathered into scratch (NUL-terminated).
    std::string_view content(int32_t n, std::string &scratch) const {
        if (!has_children(n)) return text(n);
        scratch.clear();
        walk.clear();
        walk.push_back({n, first_child(n), 0});
        while (!walk.empty()) {
            Walk &at = walk.back();
            const std::string_view own = text(at.node);
            if (at.child == kNoNode) {
                scratch.append(own.substr(at.done));
                walk.pop_back();
                continue;
            }
            const int32_t child = at.child;
            const size_t before = std::clamp<size_t>(nodes[static_cast<size_t>(child)].text_before, at.done, own.size());
            scratch.append(own.substr(at.done, before - at.done));
            at.done = before;
            at.child = next(child);
            walk.push_back({child, first_child(child), 0});  // may move `at`: not used after
        }
        return {scratch.c_str(), scratch.size()};
    }

  private:
    // The elements open in a walk of content(), kept between calls so that reading a row of
    // mixed content allocates nothing once the walk has reached its depth.
    struct Walk {
        int32_t node;
        int32_t child;  // the next child to visit
        size_t done;    // bytes of the node's own text already given
    };
    mutable std::vector<Walk> walk;
};

// The input's bytes as the text reader asks for them, read only up to the file's known end.
struct Source {
    FileObject *file = nullptr;
    int64_t left = 0;
    bool failed = false;
};

int source_read(void *context, char *buffer, int length) {
    auto *s = static_cast<Source *>(context);
    if (s->failed || length < 0) return -1;
    const int64_t want = std::min<int64_t>(length, s->left);
    if (want == 0) return 0;
    const int32_t n = fobj_read(s->file, buffer, static_cast<int32_t>(want));
    if (n != want) {
        s->failed = true;
        return -1;
    }
    s->left -= n;
    return n;
}
int source_close(void *) { return 0; }

struct ReaderOwner {
    void *reader = nullptr;
    ~ReaderOwner() {
        if (reader != nullptr) xml_entry<FreeFn>(kXml_xmlFreeTextReader)(reader);
    }
};

void build_tree(Environment *env, Tree &tree) {
    TransferState &t = env->transfer;
    FileObject *f = t.input_file;
    if (f == nullptr) fail(kErrParse);
    const int64_t length = fobj_length64(f);
    if (length < 0 || fobj_seek64(f, 0, SEEK_SET) < 0) fail(kErrParse);
    Source source{f, length, false};
    const XmlLoadScope nothing_from_outside(XmlLoads::nothing);
    ReaderOwner owner;
    owner.reader = xml_entry<ReaderForIoFn>(kXml_xmlReaderForIO)(source_read, source_close, &source, t.input_path,
                                                                 nullptr, kParseOptions);
    if (owner.reader == nullptr) fail(kErrParse);
    void *r = owner.reader;
    const auto read = xml_entry<ReaderFn>(kXml_xmlTextReaderRead);
    const auto node_type = xml_entry<ReaderFn>(kXml_xmlTextReaderNodeType);
    const auto is_empty = xml_entry<ReaderFn>(kXml_xmlTextReaderIsEmptyElement);
    const auto next_attribute = xml_entry<ReaderFn>(kXml_xmlTextReaderMoveToNextAttribute);
    const auto const_name = xml_entry<ReaderTextFn>(kXml_xmlTextReaderConstName);
    const auto const_value = xml_entry<ReaderTextFn>(kXml_xmlTextReaderConstValue);
    auto chars = [](const unsigned char *p) { return p == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char *>(p)); };

    // Blanks alone between two nodes are indentation when they stand beside child elements of an
    // element that holds no other text, and the value of a leaf element otherwise (" " in
    // <name> </name>). They wait in `blanks` until the next node of the element tells which.
    struct Open {
        int32_t node;
        int32_t last_child;
        std::string text;
        std::string blanks;
        bool has_text = false;  // text other than blanks
    };
    std::vector<Open> open;
    std::string attribute_name;
    for (;;) {
        const int step = read(r);
        if (step == 0) break;
        if (step < 0) fail(kErrParse);
        const int type = node_type(r);
        if (type == kNodeElement) {
            if (tree.nodes.size() >= static_cast<size_t>(INT32_MAX) - 1) fail(kErrParse);
            const auto index = static_cast<int32_t>(tree.nodes.size());
            Node node;
            node.name = tree.intern(chars(const_name(r)));
            const bool empty = is_empty(r) == 1;
            node.attribute_begin = static_cast<uint32_t>(tree.attributes.size());
            while (next_attribute(r) == 1) {
                const std::string_view qualified = chars(const_name(r));
                if (qualified == "xmlns" || qualified.substr(0, 6) == "xmlns:") continue;
                const std::string_view value = chars(const_value(r));
                Attribute a;
                a.name = tree.intern(qualified);
                a.length = static_cast<uint32_t>(std::min<size_t>(value.size(), UINT32_MAX));
                a.offset = tree.store(value.substr(0, a.length));
                tree.attributes.push_back(a);
                ++node.attribute_count;
            }
            node.text_offset = tree.store({});
            if (open.empty()) {
                if (!tree.nodes.empty()) fail(kErrParse);
            } else {
                Open &parent = open.back();
                if (parent.has_text) parent.text += parent.blanks;
                parent.blanks.clear();
                if (parent.last_child == kNoNode) tree.nodes[static_cast<size_t>(parent.node)].first_child = index;
                else tree.nodes[static_cast<size_t>(parent.last_child)].next = index;
                parent.last_child = index;
                node.text_before = static_cast<uint32_t>(std::min<size_t>(parent.text.size(), UINT32_MAX));
            }
            tree.nodes.push_back(node);
            if (!empty) open.push_back({index, kNoNode, {}, {}, false});
        } else if (type == kNodeWhitespace || type == kNodeSignificantWhitespace) {
            // The library names blanks "significant" unless xml:space="default" is in force.
            if (!open.empty()) open.back().blanks.append(chars(const_value(r)));
        } else if (type == kNodeText || type == kNodeCData) {
            if (!open.empty()) {
                Open &o = open.back();
                o.text += o.blanks;
                o.blanks.clear();
                o.text.append(chars(const_value(r)));
                o.has_text = true;
            }
        } else if (type == kNodeEndElement) {
            if (open.empty()) fail(kErrParse);
            Open &done = open.back();
            if (done.has_text || done.last_child == kNoNode) done.text += done.blanks;
            if (!done.text.empty()) {
                Node &node = tree.nodes[static_cast<size_t>(done.node)];
                node.text_length = static_cast<uint32_t>(std::min<size_t>(done.text.size(), UINT32_MAX));
                node.text_offset = tree.store(std::string_view(done.text).substr(0, node.text_length));
            }
            open.pop_back();
        }
    }
    if (source.failed || !open.empty()) fail(kErrParse);
    if (tree.nodes.empty()) fail(kErrNoRoot);
}

// ---- Reader state --------------------------------------------------------------------------

// What a row-set scan learns of one column.
struct Column {
    std::string name;
    int32_t width = 0;
    int32_t digits = 0;
    int32_t decimals = 0;
    bool number = false, date = false, time = false, datetime = false, string = false;
    bool repeated = false;       // a row held the column twice
    int32_t last_row = kNoNode;  // the last row that held it
};

struct XmlDocReaderState : ModuleState {
    Environment *env = nullptr;
    Tree tree;
    int32_t first_row = kNoNode;
    int32_t current_row = kNoNode;
    int64_t row_count = 0;
    int64_t rows_read = 0;
    int32_t layout = kLayoutOwn;
    int32_t mode = kModeNone;
    NameHashTableOwner hash;  // row sets: column name (any case) to its index
    // Row sets whose values are repeated elements naming their column in an attribute
    // (<COLUMN NAME="EMPNO">7369</COLUMN>): the element's and the attribute's interned names.
    uint32_t column_element = kNoName;
    uint32_t name_attribute = kNoName;
    std::vector<Variable *> variables;
    // Own layout: the element names of the variables, and where each name stands.
    std::vector<std::string> element_names;
    std::unordered_map<std::string, std::vector<int32_t>> name_positions;
    uint32_t validation_flags = 0;  // bit 0 an error was reported, bit 1 a warning
    std::string scratch;
};

XmlDocReaderState *state_of(Environment *env) { return state_as<XmlDocReaderState>(env->transfer.input_state); }

// ---- Validation ----------------------------------------------------------------------------

struct Reporter {
    Environment *env;
    uint32_t *flags;
};

void report(void *context, bool error, const char *format, va_list ap) {
    auto *rep = static_cast<Reporter *>(context);
    char text[2048];
    std::vsnprintf(text, sizeof text, format, ap);
    *rep->flags |= error ? 1u : 2u;
    if (error && option_flag(rep->env, kOptXmlPrintErrors))
        send_message(rep->env, kMsgErrors, "%s%s", "Error:\t", static_cast<const char *>(text));
    if (!error && option_flag(rep->env, kOptXmlShowWarnings))
        send_message(rep->env, kMsgErrors, "%s%s", "Warning:", static_cast<const char *>(text));
}
void on_error(void *context, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    report(context, true, format, ap);
    va_end(ap);
}
void on_warning(void *context, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    report(context, false, format, ap);
    va_end(ap);
}

// The libraries' objects of one validation, freed in reverse order.
struct Validation {
    void *document = nullptr, *parser = nullptr, *schema = nullptr, *context = nullptr;
    ~Validation() {
        if (context != nullptr) xml_entry<FreeFn>(kXml_xmlSchemaFreeValidCtxt)(context);
        if (schema != nullptr) xml_entry<FreeFn>(kXml_xmlSchemaFree)(schema);
        if (parser != nullptr) xml_entry<FreeFn>(kXml_xmlSchemaFreeParserCtxt)(parser);
        if (document != nullptr) xml_entry<FreeFn>(kXml_xmlFreeDoc)(document);
    }
};

// A schemaLocation hint the reader follows: a relative path at or below the document's
// directory, without a scheme, escapes or "..".
bool is_local_hint(std::string_view hint) {
    if (hint.empty() || hint[0] == '/' || hint.find_first_of(":%\\?#") != std::string_view::npos) return false;
    size_t at = 0;
    while (at <= hint.size()) {
        size_t end = hint.find('/', at);
        if (end == std::string_view::npos) end = hint.size();
        if (hint.substr(at, end - at) == "..") return false;
        at = end + 1;
    }
    return true;
}

std::string_view word(std::string_view text, int index) {
    size_t at = 0;
    for (int i = 0;; ++i) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
        size_t end = at;
        while (end < text.size() && !(text[end] == ' ' || text[end] == '\t' || text[end] == '\n' || text[end] == '\r'))
            ++end;
        if (i == index || end == at) return text.substr(at, end - at);
        at = end;
    }
}

std::string directory_of(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash == nullptr ? std::string() : std::string(path, static_cast<size_t>(slash - path + 1));
}

void validate(Environment *env, XmlDocReaderState &s) {
    if (!option_flag(env, kOptXmlValidateSchema)) return;
    TransferState &t = env->transfer;
    const Tree &tree = s.tree;
    const bool external = option_flag(env, kOptXmlUseExternalSchema);
    std::string schema_path = directory_of(t.input_path);
    if (external) {
        char base[kPathMax];
        path_base_name(t.input_path, base, sizeof base);
        schema_path += base;
        schema_path += ".xsd";
        if (access_utf8(schema_path.c_str(), R_OK) != 0) fail(kErrSchemaContext);
    } else {
        std::string_view hint;
        if (const Attribute *a = tree.find_attribute(0, "schemaLocation")) hint = word(tree.value(a), 1);
        else if (const Attribute *b = tree.find_attribute(0, "noNamespaceSchemaLocation")) hint = word(tree.value(b), 0);
        else return;
        const std::string location(hint);
        if (!is_local_hint(hint)) {
            send_message(env, kMsgWarnings,
                         "%sThe schema location \"%s\" is not a file beside the document; the document is read "
                         "without validation.",
                         "Warning:", location.c_str());
            return;
        }
        schema_path += location;
    }
    const bool strict_schema = external || !option_flag(env, kOptXmlIgnoreSchemaErrors);

    // The document again, as the library's own tree.
    FileObject *f = t.input_file;
    const int64_t length = fobj_length64(f);
    if (length < 0 || length > INT32_MAX || fobj_seek64(f, 0, SEEK_SET) < 0) fail(kErrParse);
    std::string bytes(static_cast<size_t>(length), '\0');
    if (length > 0 && fobj_read(f, bytes.data(), static_cast<int32_t>(length)) != static_cast<int32_t>(length))
        fail(kErrParse);

    uint32_t schema_flags = 0;
    Reporter schema_reporter{env, &schema_flags};
    Validation v;
    {
        const XmlLoadScope nothing_from_outside(XmlLoads::nothing);
        v.document = xml_entry<ReadMemoryFn>(kXml_xmlReadMemory)(bytes.data(), static_cast<int>(bytes.size()),
                                                                 t.input_path, nullptr, kParseOptions);
    }
    if (v.document == nullptr) fail(kErrParse);
    const XmlLoadScope local_files(XmlLoads::local_files);
    v.parser = xml_entry<SchemaParserFn>(kXml_xmlSchemaNewParserCtxt)(schema_path.c_str());
    if (v.parser == nullptr) fail(kErrSchemaContext);
    xml_entry<SchemaSetErrorsFn>(kXml_xmlSchemaSetParserErrors)(v.parser, on_error, on_warning, &schema_reporter);
    v.schema = xml_entry<SchemaParseFn>(kXml_xmlSchemaParse)(v.parser);
    if (v.schema == nullptr) {
        if (strict_schema) fail(kErrSchema);
        send_message(env, kMsgWarnings, "%sThe schema \"%s\" could not be read; the document is read without validation.",
                     "Warning:", schema_path.c_str());
        return;
    }
    v.context = xml_entry<NewValidFn>(kXml_xmlSchemaNewValidCtxt)(v.schema);
    if (v.context == nullptr) fail(kErrValidContext);
    if (!option_flag(env, kOptXmlValidateDocument)) return;
    Reporter reporter{env, &s.validation_flags};
    xml_entry<SchemaSetErrorsFn>(kXml_xmlSchemaSetValidErrors)(v.context, on_error, on_warning, &reporter);
    const int result = xml_entry<ValidateDocFn>(kXml_xmlSchemaValidateDoc)(v.context, v.document);
    const bool invalid = result != 0 || (s.validation_flags & 1u) != 0;
    if (!invalid) return;
    if (external && !option_flag(env, kOptXmlIgnoreSchemaErrors)) fail(kErrSchemaInvalid);
    if (!external && !option_flag(env, kOptXmlIgnoreDocumentErrors)) fail(kErrDocumentInvalid);
}

// ---- Own layout dictionary -----------------------------------------------------------------

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

bool to_integer(std::string_view text, int64_t *out) {
    text = trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// At most 255 bytes, cut on a whole character, trailing blanks cut.
std::string variable_name(std::string_view text) {
    std::string name(text.substr(0, std::min<size_t>(text.size(), kNameMax + 1)));
    int cut = 0;
    const ptrdiff_t kept = utf8_truncate_bytes(name.data(), kNameMax + 1, &cut);
    if (kept >= 0) name.resize(static_cast<size_t>(kept));
    else name.resize(std::min<size_t>(name.size(), kNameMax));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

char *arena_text(Environment *env, std::string_view text) { return mem_strndup(env, text.data(), text.size()); }

void read_value_labels(Environment *env, const Tree &tree, int32_t values, Variable *v) {
    const Attribute *set_name = tree.find_attribute(values, "name");
    size_t children = 0;
    for (int32_t c = tree.first_child(values); c != kNoNode; c = tree.next(c)) ++children;
    size_t count = children;
    if (set_name != nullptr) {
        const Attribute *num = tree.find_attribute(values, "num");
        if (num == nullptr) fail(kErrNoNum);
        int64_t n = 0;
        if (!to_integer(tree.value(num), &n) || n < 1) fail(kErrNumBelowOne);
        // The count never sizes more than the labels present.
        count = std::min<size_t>(children, static_cast<size_t>(n));
    }
    if (children == 0) fail(kErrValuesEmpty);
    count = std::min(count, kLabelCountMax);
    auto *labels = static_cast<ValueLabel *>(mem_alloc(env, sizeof(ValueLabel) * count, 1, kAllocValueLabels));
    size_t i = 0;
    for (int32_t c = tree.first_child(values); c != kNoNode && i < count; c = tree.next(c), ++i) {
        if (!tree.named(c, kValueElement)) fail(kErrNotValue);
        ValueLabel &l = labels[i];
        const Attribute *code = tree.find_attribute(c, "code");
        const std::string_view code_text = code != nullptr ? tree.value(code) : std::string_view();
        if (v->type == kTypeString) {
            l.value_text = arena_text(env, code_text);
            l.value_length = static_cast<int32_t>(code_text.size());
        } else {
            l.value = parse_double(std::string(trim(code_text)).c_str());
        }
        const Attribute *label = tree.find_attribute(c, "label");
        const std::string_view label_text = label != nullptr ? tree.value(label) : std::string_view();
        l.label = arena_text(env, label_text);
        l.label_length = static_cast<int32_t>(label_text.size());
    }
    v->labels = labels;
    v->label_count = static_cast<uint16_t>(count);
    v->label_set_name = set_name != nullptr && set_name->length > 0
                            ? intern_name(env, std::string(tree.value(set_name)).c_str())
                            : intern_name(env, v->name);
    env->transfer.value_labels_present = 1;
}

void read_own_dictionary(Environment *env, XmlDocReaderState &s) {
    const Tree &tree = s.tree;
    const int32_t variables = tree.first_child(0);
    if (!tree.named(variables, kVariablesElement)) fail(kErrNoVariables);
    if (!tree.named(tree.first_child(variables), kVariableElement)) fail(kErrNoVariable);
    std::vector<int32_t> entries;
    for (int32_t c = tree.first_child(variables); c != kNoNode; c = tree.next(c)) entries.push_back(c);
    if (entries.size() > static_cast<size_t>(INT32_MAX)) fail(kErrNoVariable);
    var_list_alloc(env, static_cast<int32_t>(entries.size()));
    env->transfer.dict_variable_count = static_cast<int32_t>(entries.size());

    for (size_t i = 0; i < entries.size(); ++i) {
        const int32_t e = entries[i];
        Variable *v = var_at(env, static_cast<int64_t>(i));
        const Attribute *name = tree.find_attribute(e, "name");
        if (name == nullptr) fail(kErrNoName);
        const std::string n = variable_name(tree.value(name));
        if (n.empty()) fail(kErrNoName);
        var_set_name(env, v, n.c_str(), n.size());
        const Attribute *type_id = tree.find_attribute(e, "type_id");
        int64_t type = 0;
        if (type_id == nullptr || !to_integer(tree.value(type_id), &type) || type < kTypeString || type > kTypeLast)
            fail(kErrTypeId);
        v->type = static_cast<uint16_t>(type);
        v->selected = 1;
        if (v->type == kTypeString) {
            const Attribute *size = tree.find_attribute(e, "size");
            int64_t width = 0;
            if (size == nullptr || !to_integer(tree.value(size), &width) || width < 1 || width > kStringSizeMax)
                fail(kErrSize);
            v->print_width = static_cast<int32_t>(width);
            v->input_width = static_cast<uint32_t>(width);
        }
        v->decimals = kDecimalsNone;
        for (int32_t c = tree.first_child(e); c != kNoNode; c = tree.next(c)) {
            if (tree.named(c, kLabelElement)) {
                const std::string_view label = tree.content(c, s.scratch);
                if (!label.empty()) enc_set_var_label(env, v, label.data(), static_cast<int32_t>(label.size()));
            } else if (tree.named(c, kValuesElement)) {
                read_value_labels(env, tree, c, v);
            }
        }
        s.variables.push_back(v);
        s.element_names.push_back(n);
        s.name_positions[n].push_back(static_cast<int32_t>(i));
    }

    const int32_t data = tree.next(variables);
    if (!tree.named(data, kDataElement)) fail(kErrNoData);
    const int32_t first = tree.first_child(data);
    // An empty kr_data is a dataset without records.
    if (first != kNoNode && !tree.named(first, kRecordElement)) fail(kErrNoRecord);
    s.first_row = first;
    s.mode = kModeChildren;
    for (int32_t r = first; r != kNoNode; r = tree.next(r)) ++s.row_count;
}

// ---- Row-set dictionary --------------------------------------------------------------------

// A date, a time or both in a NUL-terminated text: a date, "T" or a blank, and a time; a date
// alone; a time alone, each with anything after it (a fraction of a second is kept, a zone is
// passed over). The one free character of the pattern the format names would take the first
// digit of the hour after a blank (blanks being optional) and of a time that stands alone, so
// the forms are tried one by one.
bool parse_date_text(std::string_view text, DateParts *parts) {
    // Every form holds a '-' or a ':' after its first character: other texts (most numbers) are
    // no dates.
    if (text.size() < 2 || text.find_first_of("-:", 1) == std::string_view::npos) return false;
    for (const char *pattern : kReadPatterns) {
        DateParts found;
        if (date_parse(nullptr, pattern, text.data(), &found) == 0 && (found.flags & (kDatePresent | kTimePresent)) != 0) {
            *parts = found;
            return true;
        }
    }
    return false;
}

// pandas writes a timedelta as whole days and a time of day added to them: "1 days 01:15:00",
// "-1 days +22:30:00" (-1.5 hours), "0 days 09:30:00.250000". The days in signed days.
bool parse_timedelta_text(const char *text, double *value) {
    const auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
    const auto two = [&](const char *at) { return digit(at[0]) && digit(at[1]) ? (at[0] - '0') * 10 + (at[1] - '0') : -1; };
    const char *p = text;
    while (*p == ' ') ++p;
    const bool negative = *p == '-';
    if (negative) ++p;
    if (!digit(*p)) return false;
    int64_t days = 0;
    for (int n = 0; digit(*p); ++p) {
        if (++n > 9) return false;
        days = days * 10 + (*p - '0');
    }
    if (std::strncmp(p, " day", 4) != 0) return false;
    p += 4;
    if (*p == 's') ++p;
    if (*p != ' ') return false;
    while (*p == ' ') ++p;
    if (*p == '+') ++p;
    const int hours = two(p);
    if (hours < 0 || hours > 23 || p[2] != ':') return false;
    const int minutes = two(p + 3);
    if (minutes < 0 || minutes > 59 || p[5] != ':') return false;
    const int seconds = two(p + 6);
    if (seconds < 0 || seconds > 59) return false;
    p += 8;
    int32_t millisecond = 0;
    if (*p == '.') {
        p = txt_parse_milliseconds(p + 1, &millisecond);
        if (p == nullptr) return false;
    }
    while (*p == ' ') ++p;
    if (*p != '\0') return false;
    const int64_t ms = ((int64_t{hours} * 60 + minutes) * 60 + seconds) * 1000 + millisecond;
    *value = static_cast<double>(negative ? -days : days) + static_cast<double>(ms) / 86400000.0;
    return true;
}

// An xs:duration of days, hours, minutes and seconds ("PT100H0M0S", "-P1DT2H", "PT1.5S"); years and
// months, whose length varies, are no elapsed time of a fixed length and are not taken.
bool parse_iso_duration_text(const char *text, double *value) {
    const char *p = text;
    while (*p == ' ') ++p;
    const bool negative = *p == '-';
    if (negative) ++p;
    if (*p++ != 'P') return false;
    bool in_time = false, any = false;
    double seconds = 0;
    char last = 0;  // the unit read last, so that units come in order and once
    static constexpr char kOrder[] = "DHMS";
    while (*p != '\0' && *p != ' ') {
        if (*p == 'T') {
            if (in_time) return false;
            in_time = true;
            ++p;
            if (*p == '\0') return false;
            continue;
        }
        const char *start = p;
        double amount = 0;
        for (; *p >= '0' && *p <= '9'; ++p) amount = amount * 10 + (*p - '0');
        if (p == start || p - start > 12) return false;
        if (*p == '.') {
            double scale = 0.1;
            if (!(p[1] >= '0' && p[1] <= '9')) return false;
            for (++p; *p >= '0' && *p <= '9'; ++p, scale /= 10) amount += (*p - '0') * scale;
            if (*p != 'S') return false;
        }
        const char unit = *p++;
        const char *at = std::strchr(kOrder, unit);
        if (at == nullptr || unit == '\0' || (unit == 'D') == in_time) return false;
        if (last != 0 && at <= std::strchr(kOrder, last)) return false;
        last = unit;
        any = true;
        seconds += amount * (unit == 'D' ? 86400.0 : unit == 'H' ? 3600.0 : unit == 'M' ? 60.0 : 1.0);
    }
    while (*p == ' ') ++p;
    if (!any || *p != '\0') return false;
    *value = (negative ? -seconds : seconds) / 86400.0;
    return true;
}

// A time variable's text that is no time of day: a duration of the hours past a day or below
// zero, an xs:duration, or pandas' timedelta.
bool parse_duration_text(const char *text, double *value) {
    return txt_parse_duration(text, value) || parse_iso_duration_text(text, value) || parse_timedelta_text(text, value);
}

void infer_type(Environment *env, Column &c, std::string_view text) {
    if (c.string) return;
    DateParts parts;
    double duration = 0;
    if (parse_duration_text(text.data(), &duration)) {
        c.time = true;
    } else if (parse_date_text(text, &parts)) {
        const bool has_date = (parts.flags & kDatePresent) != 0, has_time = (parts.flags & kTimePresent) != 0;
        if (has_date && has_time) c.datetime = true;
        else if (has_date) c.date = true;
        else c.time = true;
    } else {
        int32_t missing = 0, decimals = 0, digits = 0, status = 0;
        txt_parse_number_ex(env, text.data(), static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX)), &missing,
                            &decimals, &digits, &status, false);
        if (status != 0) {
            c.string = true;
            return;
        }
        if (missing == 0) {
            c.number = true;
            c.decimals = std::max(c.decimals, decimals);
            c.digits = std::max(c.digits, digits);
        }
    }
    // Dates or times beside numbers: only a string keeps every text.
    if (c.number && (c.date || c.time || c.datetime)) c.string = true;
}

// The value nodes of a row: its attributes or its child elements, each with the name of its
// column: the attribute's or element's own, or for a column element the value of its name
// attribute.
template <typename Visit>
void each_value(const XmlDocReaderState &s, int32_t row, std::string &scratch, Visit &&visit) {
    const Tree &tree = s.tree;
    if (s.mode == kModeAttributes) {
        for (uint32_t i = 0; i < tree.attribute_count(row); ++i) {
            const Attribute *a = tree.attribute_at(row, i);
            visit(std::string_view(tree.names[a->name]), tree.value(a));
        }
        return;
    }
    for (int32_t c = tree.first_child(row); c != kNoNode; c = tree.next(c)) {
        std::string_view name = tree.name(c);
        if (tree.nodes[static_cast<size_t>(c)].name == s.column_element)
            for (uint32_t i = 0; i < tree.attribute_count(c); ++i)
                if (const Attribute *a = tree.attribute_at(c, i); a->name == s.name_attribute) {
                    name = tree.value(a);
                    break;
                }
        visit(name, tree.content(c, scratch));
    }
}

bool has_values(const Tree &tree, int32_t row, int32_t mode) {
    return mode == kModeAttributes ? tree.attribute_count(row) > 0 : tree.has_children(row);
}

void find_rows(Environment *env, XmlDocReaderState &s) {
    const Tree &tree = s.tree;
    const std::string &root = tree.name(0);
    const int32_t first = tree.first_child(0);
    // ROW elements that carry their values as attributes (pandas writes them so) are read by
    // the generic rule, which finds the attributes.
    if (root == kOracleRoot && tree.named(first, kOracleRow) &&
        !(tree.attribute_count(first) > 0 && !tree.has_children(first))) {
        s.layout = kLayoutOracle;
        s.mode = kModeChildren;
        s.first_row = first;
        return;
    }
    if (root == kSasRoot && first != kNoNode && tree.has_children(first) && tree.attribute_count(first) == 0) {
        s.layout = kLayoutSasOrMssql;
        s.mode = kModeChildren;
        s.first_row = first;
        return;
    }
    if (root == kMssqlRoot && first != kNoNode && !tree.has_children(first) && tree.attribute_count(first) > 0) {
        s.layout = kLayoutSasOrMssql;
        s.mode = kModeAttributes;
        s.first_row = first;
        return;
    }
    // Generic: the rows bear the name of the root's last child; an Access export keeps them in
    // its "dataroot".
    s.layout = kLayoutGeneric;
    int32_t parent = 0;
    int32_t row_node = tree.last_child(0);
    if (row_node == kNoNode) fail(kErrNoRowName);
    if (tree.named(row_node, kAccessDataRoot) && !tree.named(first, kAccessSchemeChild)) {
        parent = row_node;
        row_node = tree.first_child(parent);
        if (row_node == kNoNode) fail(kErrNoRowName);
    }
    const bool attributes = tree.attribute_count(row_node) > 0, children = tree.has_children(row_node);
    switch (option_number(env, kOptXmlAutosenseDocType)) {
        case kAutosenseDecide:
            if (attributes && children) fail(kErrMixedRow);
            s.mode = attributes ? kModeAttributes : kModeChildren;
            break;
        case kAutosenseChildren:
            if (!children) fail(kErrNoChildren);
            s.mode = kModeChildren;
            break;
        case kAutosenseAttributes:
            if (!attributes) fail(kErrNoAttributes);
            s.mode = kModeAttributes;
            break;
        default:
            s.mode = kModeNone;
            break;
    }
    const uint32_t row_name = tree.nodes[static_cast<size_t>(row_node)].name;
    for (int32_t c = tree.first_child(parent); c != kNoNode; c = tree.next(c))
        if (tree.nodes[static_cast<size_t>(c)].name == row_name) {
            s.first_row = c;
            break;
        }
}

// Rows whose children are all one element, repeated (or named COLUMN, as Oracle SQL Developer
// writes even one column), each with a "name" attribute (any case) saying which column it is:
// the columns are named by the attributes. The first row with children decides.
void find_named_columns(XmlDocReaderState &s) {
    if (s.mode != kModeChildren) return;
    const Tree &tree = s.tree;
    int32_t row = s.first_row;
    while (row != kNoNode && !tree.has_children(row)) row = tree.next(row);
    if (row == kNoNode) return;
    const int32_t first = tree.first_child(row);
    const uint32_t element = tree.nodes[static_cast<size_t>(first)].name;
    uint32_t attribute = kNoName;
    size_t children = 0;
    for (int32_t c = first; c != kNoNode; c = tree.next(c), ++children) {
        if (tree.nodes[static_cast<size_t>(c)].name != element) return;
        uint32_t found = kNoName;
        for (uint32_t i = 0; i < tree.attribute_count(c) && found == kNoName; ++i) {
            const uint32_t n = tree.attribute_at(c, i)->name;
            if (n == attribute || (attribute == kNoName && opt_equal_nocase(tree.names[n].c_str(), "name"))) found = n;
        }
        if (found == kNoName) return;
        attribute = found;
    }
    if (children < 2 && tree.names[element] != "COLUMN") return;
    s.column_element = element;
    s.name_attribute = attribute;
}

// One warning naming the columns that a row held more than once: the last value is the one read.
void warn_repeated(Environment *env, const std::vector<Column> &columns) {
    constexpr size_t kNamed = 10;
    std::string names;
    size_t count = 0;
    for (const Column &c : columns) {
        if (!c.repeated) continue;
        if (++count <= kNamed) names += (names.empty() ? "[" : ", [") + c.name + "]";
    }
    if (count == 0) return;
    if (count > kNamed) names += " and " + std::to_string(count - kNamed) + " more";
    send_message(env, kMsgWarnings,
                 "%sA row holds more than one value named %s; only the last value of each name in a row is read.",
                 "Warning:", names.c_str());
}

void read_rowset_dictionary(Environment *env, XmlDocReaderState &s) {
    find_rows(env, s);
    if (s.mode != kModeAttributes && s.mode != kModeChildren) fail(kErrNoValues);
    find_named_columns(s);
    if (name_hash_create(&s.hash.table) != 0) fail(kErrHash);
    const Tree &tree = s.tree;
    const int32_t cap_option = opt_max_string_length(env);
    const int32_t cap = cap_option > 0 ? cap_option : kDefaultStringCap;
    std::vector<Column> columns;
    bool any_values = false;
    for (int32_t row = s.first_row; row != kNoNode; row = tree.next(row)) {
        ++s.row_count;
        if (!has_values(tree, row, s.mode)) continue;  // a row of missing values
        any_values = true;
        each_value(s, row, s.scratch, [&](std::string_view name, std::string_view text) {
            if (text.empty()) return;
            uint64_t index = 0;
            if (name_hash_lookup_ci(s.hash.table, name.data(), name.size(), &index) == 0) {
                index = columns.size();
                if (name_hash_insert_ci(s.hash.table, name.data(), name.size(), index) != 0) fail(kErrHashInsert);
                columns.push_back({});
                columns.back().name = std::string(name);
            }
            Column &c = columns[index];
            if (c.last_row == row) c.repeated = true;
            c.last_row = row;
            c.width = std::max(c.width, static_cast<int32_t>(std::min<size_t>(text.size(), static_cast<size_t>(cap))));
            infer_type(env, c, text);
        });
    }
    if (!any_values) fail(kErrNoValues);
    warn_repeated(env, columns);

    if (columns.size() > static_cast<size_t>(INT32_MAX)) fail(kErrHashInsert);
    var_list_alloc(env, static_cast<int32_t>(columns.size()));
    env->transfer.dict_variable_count = static_cast<int32_t>(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
        const Column &c = columns[i];
        Variable *v = var_at(env, static_cast<int64_t>(i));
        const std::string name = variable_name(c.name);
        var_set_name(env, v, name.c_str(), name.size());
        v->selected = 1;
        v->decimals = 0;
        if (c.string) v->type = kTypeString;
        else if (c.datetime || (c.date && c.time)) v->type = kTypeDateTime;
        else if (c.date) v->type = kTypeDate;
        else if (c.time) v->type = kTypeTime;
        else if (c.decimals > 0) v->type = kTypeFloat;
        else v->type = kTypeLong;
        v->input_width = static_cast<uint32_t>(std::max(c.width, 1));
        v->print_width = std::max(c.width, 1);
        if (v->type == kTypeFloat || v->type == kTypeLong) {
            v->print_width = std::max(v->print_width, c.digits);
            v->decimals = static_cast<uint8_t>(std::min(c.decimals, 254));
        }
        s.variables.push_back(v);
    }
}

void read_dictionary(Environment *env, XmlDocReaderState &s) {
    TransferState &t = env->transfer;
    xml_load_library(env);
    xml_entry<void (*)(int)>(kXml_xmlCheckVersion)(20626);
    t.variable_count = 0;
    t.dict_variable_count = 0;
    build_tree(env, s.tree);
    validate(env, s);
    // The library hands out every text in UTF-8, whatever the document declares.
    t.file_input_encoding = mem_strdup(env, "UTF-8");
    enc_open_input(env, ENC_FROM_MODULE);
    if (s.tree.name(0) == kRootElement) {
        s.layout = kLayoutOwn;
        read_own_dictionary(env, s);
    } else {
        read_rowset_dictionary(env, s);
    }
    t.input_case_count = static_cast<int32_t>(std::min<int64_t>(s.row_count, INT32_MAX));
}

// ---- Records -------------------------------------------------------------------------------

void put_value(Environment *env, Variable *v, std::string_view text) {
    unsigned char *slot = env->transfer.record_buffer + v->offset;
    if (v->type == kTypeString) {
        v->missing_now = kMissingNone;
        const uint32_t room = record_string_room(env, v);
        if (room == 0 || text.empty()) return;
        const size_t width = static_cast<size_t>(std::max(v->print_width, 1));
        const size_t n = std::min({text.size(), static_cast<size_t>(room - 1), width});
        // Cut on a whole character.
        size_t keep = n;
        if (keep < text.size())
            while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
        std::memcpy(slot, text.data(), keep);
        slot[keep] = 0;
        return;
    }
    double value = 0;
    if (v->type >= kTypeDate) {
        // A datetime with a zone is the instant it names, in UTC, as pandas and DuckDB read it; a
        // time may be a duration past a day or below zero.
        DateParts parts;
        if ((v->type == kTypeDateTime && txt_parse_iso_datetime(text.data(), &value)) ||
            (v->type == kTypeTime && parse_duration_text(text.data(), &value)) ||
            (parse_date_text(text, &parts) && date_parts_to_exact_value(parts, &value) == 0)) {
            std::memcpy(slot, &value, sizeof value);
            v->missing_now = kMissingNone;
        } else {
            v->missing_now = kMissingSystem;
        }
        return;
    }
    const int32_t missing = txt_parse_number_field(env, text.data(),
                                                   static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX)), 0, &value);
    v->missing_now = static_cast<uint16_t>(missing);
    if (missing == 0) std::memcpy(slot, &value, sizeof value);
}

int32_t read_own_row(Environment *env, XmlDocReaderState &s, int32_t row) {
    const Tree &tree = s.tree;
    size_t next = 0;  // the variable the next element should be
    for (int32_t c = tree.first_child(row); c != kNoNode && next < s.variables.size(); c = tree.next(c)) {
        const std::string &name = tree.name(c);
        size_t at = next;
        if (s.element_names[at] != name) {
            auto found = s.name_positions.find(name);
            if (found == s.name_positions.end()) return kErrUnknownElement;
            const auto &positions = found->second;
            auto later = std::lower_bound(positions.begin(), positions.end(), static_cast<int32_t>(next));
            if (later == positions.end()) return kErrUnknownElement;
            at = static_cast<size_t>(*later);
        }
        Variable *v = s.variables[at];
        if (v->selected) put_value(env, v, tree.content(c, s.scratch));
        next = at + 1;
    }
    return 0;
}

int32_t read_rowset_row(Environment *env, XmlDocReaderState &s, int32_t row) {
    if (s.mode != kModeAttributes && s.mode != kModeChildren) return kErrMode;
    each_value(s, row, s.scratch, [&](std::string_view name, std::string_view text) {
        if (text.empty()) return;
        uint64_t index = 0;
        if (name_hash_lookup_ci(s.hash.table, name.data(), name.size(), &index) == 0 || index >= s.variables.size())
            return;
        Variable *v = s.variables[index];
        if (v->selected) put_value(env, v, text);
    });
    return 0;
}

}  // namespace

int32_t xmldoc_read_dict(Environment *env) {
    TransferState &t = env->transfer;
    auto &s = make_state<XmlDocReaderState>(t.input_state);
    s.env = env;
    int32_t code = 0;
    try {
        read_dictionary(env, s);
    } catch (const Failure &f) {
        code = f.code;
    }
    if (code != 0) {
        var_list_truncate(env, 0);
        report_module_error(env, kModuleErrorInput, code, kModuleErrorDictionary, 0);
        return -1;
    }
    t.read_record = xmldoc_read_record;
    return 1;
}

int32_t xmldoc_read_record(Environment *env) {
    XmlDocReaderState *s = state_of(env);
    if (s == nullptr) {
        report_module_error(env, kModuleErrorInput, kErrNoState, kModuleErrorData, 0);
        return -2;
    }
    if (s->rows_read == 0) {
        s->current_row = s->first_row;
        if (s->current_row == kNoNode && s->layout != kLayoutOwn) {
            report_module_error(env, kModuleErrorInput, kErrNoData, kModuleErrorData, 0);
            return -2;
        }
    } else if (s->current_row != kNoNode) {
        s->current_row = s->tree.next(s->current_row);
    }
    if (s->current_row == kNoNode || s->rows_read >= s->row_count) {
        s->rows_read = 0;
        s->current_row = kNoNode;
        return -1;
    }
    ++s->rows_read;
    for (Variable *v : s->variables) v->missing_now = kMissingSystem;
    const int32_t code = s->layout == kLayoutOwn ? read_own_row(env, *s, s->current_row)
                                                 : read_rowset_row(env, *s, s->current_row);
    if (code != 0) {
        report_module_error(env, kModuleErrorInput, code, kModuleErrorData, 0);
        return -2;
    }
    return 0;
}

int32_t xmldoc_close_input(Environment *env) {
    env->transfer.input_state.reset();
    return 0;
}

}  // namespace kr
