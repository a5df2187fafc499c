// DDI Codebook documents read (see ddic_read.h).
//
// The document is read whole from the input file object and parsed by the XML library's text
// reader into a small tree of our own: elements by their local names (a namespace prefix is never
// looked at, case always is), their attributes, and their text nodes. Entities are not substituted
// and no DTD or network resource is loaded: a document that is not well formed, or is cut short,
// fails as a whole.
//
// Lookups walk the tree as DDI readers always have: along a path of element names, descending only
// into an element that matches the current name, otherwise on to the next sibling, climbing to
// the nearest ancestor that has one when a level runs out.
//
// What the document says:
//   codeBook@version (required, any value), codeBook@codeBookAgency
//   fileDscr@URI, fileDscr/fileTxt/fileName        the data file (its name only; see data_path)
//   fileDscr/fileTxt/dimensns/caseQnty, varQnty    the counts
//   fileDscr/fileTxt/fileType@charset              the data file's character set
//   dataDscr/var                                   one variable each, the k-th the k-th field:
//     @name, @dcml, labl, location@width, varFormat@type|category|formatname,
//     invalrng/item@VALUE (discrete missing values), catgry/catValu + catgry/labl
#include "formats/columnar_markup/ddic_read.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dictionary.h"
#include "core/dictionary_accessors.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/module_state.h"
#include "core/option_slots.h"
#include "platform/date_names.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/file_system.h"
#include "platform/library_binding.h"
#include "platform/number_text.h"

namespace kr {
namespace {

// Module error codes of the dictionary phase.
constexpr int32_t kErrRoot = 4;        // the root element is not codeBook
constexpr int32_t kErrNoRoot = 5;      // no root element ("Not a valid DDI Codebook file.")
constexpr int32_t kErrParse = 6;       // the document is not well formed, or cannot be read
constexpr int32_t kErrLibrary = 7;     // the XML library cannot be bound
constexpr int32_t kErrNoVersion = 8;   // codeBook has no version
constexpr int32_t kErrWidth = 10;      // a location without width, or a width outside 1-32767
constexpr int32_t kErrType = 12;       // varFormat@type other than numeric and character
constexpr int32_t kErrCaseQnty = 14;   // caseQnty without text
constexpr int32_t kErrVarQnty = 15;    // varQnty without text
constexpr int32_t kErrDataPath = 16;   // the data path does not fit a path
constexpr int32_t kErrLabels = 20;     // a value-label array cannot be allocated

constexpr int32_t kAllocLabels = 4060;  // a tag whose failure returns null
constexpr int32_t kDataBuffer = 8192;
constexpr int32_t kLineWidth = 65534;
constexpr int32_t kWidthMax = 32767;
constexpr size_t kNameMax = 254;
constexpr size_t kMissingMax = 3;

// XML_PARSE_NONET | NOBLANKS | NSCLEAN | COMPACT, and the library's own printing off
// (NOERROR | NOWARNING). Never NOENT, DTDLOAD, HUGE or RECOVER.
constexpr int kParseOptions = (1 << 11) | (1 << 8) | (1 << 13) | (1 << 16) | (1 << 5) | (1 << 6);

// Node types of the text reader.
constexpr int kReaderElement = 1;
constexpr int kReaderText = 3;
constexpr int kReaderCData = 4;
constexpr int kReaderSignificantWhitespace = 14;
constexpr int kReaderEndElement = 15;

using ReaderFn = int (*)(void *);
using ReaderTextFn = const unsigned char *(*)(void *);
using ReaderForMemoryFn = void *(*)(const char *, int, const char *, const char *, int);
using FreeReaderFn = void (*)(void *);

template <typename F>
F xml_entry(int slot) {
    return reinterpret_cast<F>(g_xml_binding.entries[slot]);
}

std::string_view text_of(const unsigned char *p) {
    return p == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char *>(p));
}

struct Failure {
    int32_t code;
};
[[noreturn]] void fail(int32_t code) { throw Failure{code}; }

constexpr int32_t kNone = -1;

// One node of the document: an element (its local name and attributes) or a text.
struct DdicNode {
    std::string name;  // empty for a text node
    std::string text;  // a text node's characters
    std::vector<std::pair<std::string, std::string>> attributes;
    int32_t parent = kNone;
    int32_t first_child = kNone;
    int32_t last_child = kNone;
    int32_t next = kNone;
    bool is_element() const { return !name.empty(); }
};

struct DdicDocument {
    std::vector<DdicNode> nodes;
    int32_t root = kNone;
    std::string encoding;  // as the XML declaration names it
};

struct DdicReaderState : ModuleState {
    DdicDocument document;
    std::string charset;
    std::string data_path;
    uint16_t version = 0;
    std::string agency;
    // Text settings changed for the data file, put back at close.
    bool settings_saved = false;
    int32_t line_width = 0;
};

// ---- The tree ---------------------------------------------------------------------------------

int32_t add_node(DdicDocument &d, int32_t parent, DdicNode node) {
    const auto index = static_cast<int32_t>(d.nodes.size());
    node.parent = parent;
    d.nodes.push_back(std::move(node));
    if (parent != kNone) {
        DdicNode &p = d.nodes[static_cast<size_t>(parent)];
        if (p.last_child == kNone) p.first_child = index;
        else d.nodes[static_cast<size_t>(p.last_child)].next = index;
        p.last_child = index;
    }
    return index;
}

// The text reader over the document bytes, freed on every path.
class TextReader {
public:
    explicit TextReader(void *reader) : reader_(reader) {}
    ~TextReader() { xml_entry<FreeReaderFn>(kXml_xmlFreeTextReader)(reader_); }
    TextReader(const TextReader &) = delete;
    TextReader &operator=(const TextReader &) = delete;

    int read() { return xml_entry<ReaderFn>(kXml_xmlTextReaderRead)(reader_); }
    int type() const { return xml_entry<ReaderFn>(kXml_xmlTextReaderNodeType)(reader_); }
    bool empty() const { return xml_entry<ReaderFn>(kXml_xmlTextReaderIsEmptyElement)(reader_) == 1; }
    std::string_view name() const { return text_of(xml_entry<ReaderTextFn>(kXml_xmlTextReaderConstName)(reader_)); }
    std::string_view value() const { return text_of(xml_entry<ReaderTextFn>(kXml_xmlTextReaderConstValue)(reader_)); }
    std::string_view encoding() const {
        return text_of(xml_entry<ReaderTextFn>(kXml_xmlTextReaderConstEncoding)(reader_));
    }
    // The attributes of the current element; the reader stays on the last one, from which the
    // next read goes on as from the element.
    void attributes(std::vector<std::pair<std::string, std::string>> &out) {
        while (xml_entry<ReaderFn>(kXml_xmlTextReaderMoveToNextAttribute)(reader_) == 1) {
            const std::string_view n = name();
            if (n == "xmlns" || n.starts_with("xmlns:")) continue;
            out.emplace_back(std::string(n), std::string(value()));
        }
    }

private:
    void *reader_;
};

std::string_view local_name(std::string_view qualified) {
    const size_t colon = qualified.rfind(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

void parse_document(Environment *env, DdicDocument &d) {
    TransferState &t = env->transfer;
    FileObject *f = t.input_file;
    if (f == nullptr || fobj_seek64(f, 0, SEEK_END) < 0) fail(kErrParse);
    const int64_t size = fobj_tell64(f);
    if (size < 0 || size > INT32_MAX - 1 || fobj_seek64(f, 0, SEEK_SET) < 0) fail(kErrParse);
    std::string bytes(static_cast<size_t>(size), '\0');
    if (size > 0 && fobj_read(f, bytes.data(), static_cast<int32_t>(size)) != static_cast<int32_t>(size))
        fail(kErrParse);
    if (size == 0) fail(kErrNoRoot);

    void *handle = xml_entry<ReaderForMemoryFn>(kXml_xmlReaderForMemory)(bytes.data(), static_cast<int>(bytes.size()),
                                                                         nullptr, nullptr, kParseOptions);
    if (handle == nullptr) fail(kErrParse);
    TextReader reader(handle);
    std::vector<int32_t> open;  // the elements whose end is still to come
    bool encoding_taken = false;
    for (;;) {
        const int r = reader.read();
        if (r < 0) fail(kErrParse);
        if (r == 0) break;
        if (!encoding_taken) {
            d.encoding = std::string(reader.encoding());
            encoding_taken = true;
        }
        const int type = reader.type();
        if (type == kReaderElement) {
            DdicNode node;
            node.name = std::string(local_name(reader.name()));
            if (node.name.empty()) node.name = ":";  // a name of a prefix alone matches nothing
            const bool empty = reader.empty();
            reader.attributes(node.attributes);
            const int32_t parent = open.empty() ? kNone : open.back();
            const int32_t index = add_node(d, parent, std::move(node));
            if (parent == kNone && d.root == kNone) d.root = index;
            if (!empty) open.push_back(index);
        } else if (type == kReaderEndElement) {
            if (!open.empty()) open.pop_back();
        } else if ((type == kReaderText || type == kReaderCData || type == kReaderSignificantWhitespace) &&
                   !open.empty()) {
            DdicNode node;
            node.text = std::string(reader.value());
            add_node(d, open.back(), std::move(node));
        }
    }
    // The reader stops at the end of the input; an element still open means the document was cut.
    if (!open.empty()) fail(kErrParse);
}

const DdicNode &node_at(const DdicDocument &d, int32_t index) { return d.nodes[static_cast<size_t>(index)]; }

const std::string *attribute(const DdicDocument &d, int32_t node, std::string_view name) {
    if (node == kNone) return nullptr;
    for (const auto &[n, v] : node_at(d, node).attributes)
        if (n == name) return &v;
    return nullptr;
}

// The node that follows in the walk when `node` does not match: its next sibling, else the next
// sibling of its nearest ancestor that has one; kNone when the climb runs out of parents.
int32_t next_in_walk(const DdicDocument &d, int32_t node) {
    while (node != kNone) {
        const DdicNode &n = node_at(d, node);
        if (n.next != kNone) return n.next;
        node = n.parent;
        if (node != kNone && node_at(d, node).parent == kNone) return kNone;
    }
    return kNone;
}

// The element at the end of the path of names, walked from start (see the file comment).
int32_t ddic_find_path(const DdicDocument &d, int32_t start, std::initializer_list<std::string_view> names) {
    auto name = names.begin();
    int32_t node = start;
    while (node != kNone && name != names.end()) {
        const DdicNode &n = node_at(d, node);
        if (n.is_element() && n.name == *name) {
            if (++name == names.end()) return node;
            node = n.first_child;
        } else {
            node = next_in_walk(d, node);
        }
    }
    return kNone;
}

int32_t first_child(const DdicDocument &d, int32_t node) {
    return node == kNone ? kNone : node_at(d, node).first_child;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trimmed(std::string s) {
    size_t end = s.size();
    while (end > 0 && is_blank(s[end - 1])) --end;
    size_t begin = 0;
    while (begin < end && is_blank(s[begin])) ++begin;
    return s.substr(begin, end - begin);
}

// All text under the node in document order, or false when the node has none (no text node at
// all, so an element written empty).
bool ddic_node_text(const DdicDocument &d, int32_t node, std::string *out) {
    out->clear();
    if (node == kNone) return false;
    bool any = false;
    // Depth-first over the subtree without recursion: down to the first child, else on to the
    // next sibling, else up until an ancestor below `node` has one.
    int32_t at = node_at(d, node).first_child;
    while (at != kNone) {
        const DdicNode &n = node_at(d, at);
        if (!n.is_element()) {
            out->append(n.text);
            any = true;
        }
        if (n.first_child != kNone) {
            at = n.first_child;
            continue;
        }
        while (at != kNone && at != node && node_at(d, at).next == kNone) at = node_at(d, at).parent;
        if (at == kNone || at == node) break;
        at = node_at(d, at).next;
    }
    return any;
}

std::string text_at(const DdicDocument &d, int32_t node) {
    std::string text;
    ddic_node_text(d, node, &text);
    return trimmed(std::move(text));
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

bool ends_with_dat(std::string_view text) { return text.size() >= 4 && text.ends_with(".dat"); }

// A decimal integer at the start of the text (blanks first, an optional sign), saturated; false
// without digits.
bool parse_integer(std::string_view s, int64_t *value) {
    size_t i = 0;
    while (i < s.size() && is_blank(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    int64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) v = std::min<int64_t>(v * 10 + (s[i] - '0'), INT64_MAX / 16);
    *value = negative ? -v : v;
    return true;
}

// The last path component (after '/' or '\').
std::string_view file_part(std::string_view path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// The data file: in the document's own directory, named by the first rule that applies.
//   1. fileDscr@URI holds "file://" and ends with ".dat": the name the URI ends with;
//   2. fileDscr/fileTxt/fileName ends with ".dat": the name it ends with;
//   3. the document's name with the extension ".dat".
// A directory the document names is never followed, nor is the current directory searched:
// the document decides only which file of its own directory holds the data.
std::string data_path(Environment *env, const DdicDocument &d, int32_t file_dscr) {
    const std::string input(env->transfer.input_path);
    const std::string_view name_of_input = file_part(input);
    const std::string directory = input.substr(0, input.size() - name_of_input.size());
    std::string name;
    if (const std::string *uri = attribute(d, file_dscr, "URI")) {
        const size_t at = uri->find("file://");
        if (at != std::string::npos && ends_with_dat(*uri))
            name = std::string(file_part(std::string_view(*uri).substr(at + 7)));
    }
    if (name.empty() && file_dscr != kNone) {
        const std::string text = text_at(d, ddic_find_path(d, first_child(d, file_dscr), {"fileTxt", "fileName"}));
        if (ends_with_dat(text)) name = std::string(file_part(text));
    }
    if (name.empty()) {
        std::string base(name_of_input);
        const size_t dot = base.rfind('.');
        if (dot != std::string::npos) base.resize(dot);
        name = base + ".dat";
    }
    std::string path = directory + name;
    if (path.size() >= static_cast<size_t>(kPathMax)) fail(kErrDataPath);
    return path;
}

// A name cut to at most n bytes at a whole UTF-8 character.
size_t whole_character_cut(std::string_view s, size_t n) {
    if (s.size() <= n) return s.size();
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return n;
}

void set_text(Environment *env, const std::string &text, char **field, uint32_t *length) {
    *field = mem_strndup(env, text.data(), text.size());
    *length = static_cast<uint32_t>(text.size());
}

// ---- One variable -----------------------------------------------------------------------------

void read_format(Environment *env, const DdicDocument &d, int32_t format, Variable *v) {
    const char *name = v->name;
    const std::string *type = attribute(d, format, "type");
    // DDI's default type is numeric.
    const std::string type_text = type != nullptr ? *type : std::string("numeric");
    send_message(env, kMsgInfo, "%sParsing var. [%s] attribute \"type\" set to \"%s\"", "Info:\t", name,
                 type_text.c_str());
    if (type_text == "numeric") {
        v->type = kTypeDouble;
        v->input_width = 8;
        v->print_width = 8;
    } else if (type_text == "character") {
        v->type = kTypeString;
        v->print_width = 255;
        v->input_width = 255;
    } else {
        fail(kErrType);
    }
    if (const std::string *category = attribute(d, format, "category")) {
        send_message(env, kMsgInfo, "%sParsing var. [%s] attribute \"category\" set to \"%s\"", "Info:\t", name,
                     category->c_str());
        if (v->type == kTypeString) {
            if (starts_with_nocase(*category, "date")) v->type = kTypeDate;
            else if (starts_with_nocase(*category, "time")) v->type = kTypeTime;
        }
    }
    const std::string *format_name = attribute(d, format, "formatname");
    if (format_name != nullptr) {
        if (starts_with_nocase(*format_name, "datetime")) v->type = kTypeDateTime;
        else if (starts_with_nocase(*format_name, "date")) v->type = kTypeDate;
        else if (starts_with_nocase(*format_name, "time")) v->type = kTypeTime;
    }
    std::string text;
    if (ddic_node_text(d, format, &text)) {
        const char *shown = format_name != nullptr ? format_name->c_str() : "";
        send_message(env, kMsgInfo, "%sParsing var. [%s] attribute \"formatname\"=\"%s\" set to \"%s\"", "Info:\t",
                     name, shown, text.c_str());
        if (v->type == kTypeString && !starts_with_nocase(shown, "a"))
            send_message(env, kMsgWarnings, "%sCharacter variable [%s] uses unrecognized format which will be ignored.",
                         "Warning:", name);
    }
}

// The picture the data file's dates, times and datetimes are read with.
void set_date_picture(Environment *env, Variable *v) {
    if (v->type < kTypeDate || v->type > kTypeDateTime) return;
    const int kind = v->type - kTypeDate;  // 0 date, 1 time, 2 datetime
    const char *own = env->date_patterns[kInputPatternSlot + kind];
    static constexpr const char *kPictures[] = {"YMD", "hms", "YMDhms"};
    const char *picture =
        option_flag(env, kOptDdicUseAsciiDateFormat) && own != nullptr && own[0] != '\0' ? own : kPictures[kind];
    v->date_pattern = mem_strdup(env, picture);
}

void read_missing_values(Environment *env, const DdicDocument &d, int32_t var, Variable *v) {
    const int32_t range = ddic_find_path(d, first_child(d, var), {"invalrng"});
    if (range == kNone || v->type == kTypeString) return;
    size_t kept = 0;
    bool warned = false;
    for (int32_t child = first_child(d, range); child != kNone; child = node_at(d, child).next) {
        const DdicNode &n = node_at(d, child);
        if (!n.is_element()) continue;
        if (kept == kMissingMax) {
            send_message(env, kMsgWarnings,
                         "%sOne or more missing values for the variable [%s] will be ignored because the current "
                         "version of Korrapin supports up to 3 distict missing values.",
                         "Warning:", v->name);
            return;
        }
        // Items are discrete values; a range with inclusive bounds (an open end has none) takes
        // one slot, or two when both ends are bounded. Anything else is passed over, so that the
        // values after it count once each.
        const std::string *low = n.name == "range" ? attribute(d, child, "min") : nullptr;
        const std::string *high = n.name == "range" ? attribute(d, child, "max") : nullptr;
        const bool range = n.name == "range" && (low != nullptr || high != nullptr) &&
                           attribute(d, child, "minExclusive") == nullptr && attribute(d, child, "maxExclusive") == nullptr;
        if (n.name != "item" && !range) {
            if (!warned)
                send_message(env, kMsgWarnings,
                             "%sOne or more missing values for the variable [%s] will be ignored due to unsupported "
                             "type.",
                             "Warning:", v->name);
            warned = true;
            continue;
        }
        if (range) {
            if (low != nullptr && high != nullptr) {
                if (kept + 2 > kMissingMax) {
                    send_message(env, kMsgWarnings,
                                 "%sOne or more missing values for the variable [%s] will be ignored because the current "
                                 "version of Korrapin supports up to 3 distict missing values.",
                                 "Warning:", v->name);
                    return;
                }
                v->missing_value[kept] = parse_double(trimmed(*low).c_str());
                v->missing_value[kept + 1] = parse_double(trimmed(*high).c_str());
                v->missing_kind[kept] = v->missing_kind[kept + 1] = kMissingRangeLow;
                kept += 2;
            } else {
                v->missing_value[kept] = parse_double(trimmed(low != nullptr ? *low : *high).c_str());
                v->missing_kind[kept] = low != nullptr ? kMissingAtOrAbove : kMissingAtOrBelow;
                ++kept;
            }
            continue;
        }
        if (const std::string *value = attribute(d, child, "VALUE")) {
            v->missing_value[kept] = parse_double(trimmed(*value).c_str());
            v->missing_kind[kept] = kMissingDiscrete;
            ++kept;
        }
    }
}

void read_value_labels(Environment *env, const DdicDocument &d, int32_t var, Variable *v) {
    const int32_t first = ddic_find_path(d, first_child(d, var), {"catgry"});
    if (first == kNone) return;
    // The run of catgry elements: texts between them do not interrupt it, another element does.
    size_t count = 0;
    for (int32_t at = first; at != kNone && count < UINT16_MAX; at = node_at(d, at).next) {
        const DdicNode &n = node_at(d, at);
        if (!n.is_element()) continue;
        if (n.name != "catgry") break;
        ++count;
    }
    send_message(env, kMsgInfo, "%sThe variable [%s] contains %d value labels.", "Info:\t", v->name,
                 static_cast<int>(count));
    env->transfer.value_labels_present = 1;
    auto *labels = static_cast<ValueLabel *>(mem_alloc(env, count * sizeof(ValueLabel), 1, kAllocLabels));
    if (labels == nullptr) fail(kErrLabels);
    size_t filled = 0;
    for (int32_t at = first; at != kNone && filled < count; at = node_at(d, at).next) {
        if (!node_at(d, at).is_element()) continue;
        const int32_t value_node = ddic_find_path(d, first_child(d, at), {"catValu"});
        const int32_t label_node = ddic_find_path(d, first_child(d, at), {"labl"});
        if (value_node == kNone || label_node == kNone) break;
        const std::string value = text_at(d, value_node);
        const std::string label = text_at(d, label_node);
        ValueLabel &l = labels[filled++];
        if (v->type == kTypeString) {
            l.value_text = mem_strndup(env, value.data(), value.size());
            l.value_length = static_cast<int32_t>(value.size());
        } else {
            l.value = parse_double(value.c_str());
        }
        l.label = mem_strndup(env, label.data(), label.size());
        l.label_length = static_cast<int32_t>(label.size());
    }
    v->labels = labels;
    v->label_count = static_cast<uint16_t>(filled);
}

int32_t ddic_read_var(Environment *env, const DdicDocument &d, int32_t var, int32_t number, Variable *v) {
    // Name: at most 254 bytes at a whole character, trailing blanks removed. A var without one
    // still makes a variable, named after its place.
    std::string name;
    if (const std::string *given = attribute(d, var, "name")) name = *given;
    name.resize(whole_character_cut(name, kNameMax));
    while (!name.empty() && is_blank(name.back())) name.pop_back();
    if (name.empty()) {
        name = "V" + std::to_string(number + 1);
        v->flags |= kVarNameMadeUp;
    }
    var_set_name(env, v, name.c_str(), name.size());

    const std::string label = text_at(d, ddic_find_path(d, var, {"var", "labl"}));
    if (!label.empty()) set_text(env, label, &v->label, &v->label_length);

    const int32_t format = ddic_find_path(d, first_child(d, var), {"varFormat"});
    if (format != kNone) {
        read_format(env, d, format, v);
    } else {
        v->type = kTypeDouble;
        v->input_width = 8;
        v->print_width = 8;
    }
    set_date_picture(env, v);

    if (const int32_t location = ddic_find_path(d, first_child(d, var), {"location"}); location != kNone) {
        const std::string *width = attribute(d, location, "width");
        int64_t w = 0;
        if (width == nullptr || !parse_integer(*width, &w) || w < 1 || w > kWidthMax) fail(kErrWidth);
        v->input_width = static_cast<uint32_t>(w);
        v->print_width = static_cast<int32_t>(w);
    }

    v->decimals = kDecimalsNone;
    int64_t decimals = 0;
    if (const std::string *dcml = attribute(d, var, "dcml"); dcml != nullptr && parse_integer(*dcml, &decimals) &&
                                                               decimals >= 0 && decimals < kDecimalsNone)
        v->decimals = static_cast<uint8_t>(decimals);

    v->input_position = static_cast<uint32_t>(number);
    read_missing_values(env, d, var, v);
    read_value_labels(env, d, var, v);
    return 0;
}

// ---- The document -----------------------------------------------------------------------------

void log_found(Environment *env, const char *what, const std::string &text) {
    send_message(env, kMsgInfo, "%s%s<%s>", "Info:\t", what, text.c_str());
}

void log_found_attribute(Environment *env, const char *what, const char *attribute_name, const std::string *value) {
    if (value != nullptr)
        send_message(env, kMsgInfo, "%s%s[[%s]:%s]", "Info:\t", what, attribute_name, value->c_str());
}

void read_counts(Environment *env, const DdicDocument &d, int32_t file_txt, int32_t var_count) {
    TransferState &t = env->transfer;
    const int32_t dimensions = ddic_find_path(d, file_txt, {"fileTxt", "dimensns"});
    if (dimensions == kNone) return;
    std::string text;
    if (const int32_t cases = ddic_find_path(d, first_child(d, dimensions), {"caseQnty"}); cases != kNone) {
        if (!ddic_node_text(d, cases, &text)) fail(kErrCaseQnty);
        log_found(env, "Found::  caseQnty:", text);
        int64_t n = 0;
        if (parse_integer(text, &n) && n >= 0 && n <= INT32_MAX) {
            t.input_case_count = static_cast<int32_t>(n);
            t.input_case_count_stated = 1;
        } else {
            t.input_case_count = 0;
            send_message(env, kMsgWarnings, "%sThe number of cases [%s] given by the DDI Codebook is not used.",
                         "Warning:", trimmed(text).c_str());
        }
    }
    if (const int32_t vars = ddic_find_path(d, first_child(d, dimensions), {"varQnty"}); vars != kNone) {
        if (!ddic_node_text(d, vars, &text)) fail(kErrVarQnty);
        log_found(env, "Found::  varQnty:", text);
        int64_t n = 0;
        if (!parse_integer(text, &n) || n != var_count)
            send_message(env, kMsgWarnings,
                         "%sThe DDI Codebook gives %s variables in varQnty but describes %d; every var is read.",
                         "Warning:", trimmed(text).c_str(), static_cast<int>(var_count));
    }
}

void read_document(Environment *env, DdicReaderState &s) {
    TransferState &t = env->transfer;
    DdicDocument &d = s.document;
    parse_document(env, d);

    // Texts come from the XML library in UTF-8 whatever the declared encoding: they are not
    // converted again.
    const std::string &declared = d.encoding;
    const bool utf8 = declared.empty() || strcasecmp(declared.c_str(), "UTF-8") == 0 ||
                      strcasecmp(declared.c_str(), "UTF8") == 0;
    send_message(env, kMsgInfo, "%sThe input DDI Codebook uses [%s] encoding", "Info:\t",
                 utf8 ? "UTF-8" : declared.c_str());

    if (d.root == kNone) fail(kErrNoRoot);
    const int32_t root = d.root;
    if (node_at(d, root).name != "codeBook") fail(kErrRoot);
    const std::string *version = attribute(d, root, "version");
    if (version == nullptr) fail(kErrNoVersion);
    int64_t major = 0;
    s.version = parse_integer(*version, &major) && major >= 0 ? static_cast<uint16_t>(major) : 0;
    const std::string *agency = attribute(d, root, "codeBookAgency");
    s.agency = agency != nullptr ? *agency : std::string("Not defined");
    send_message(env, kMsgInfo, "%s%s%d%s%s", "Info:\t", "Parsing DDI CodeBook, ver:", static_cast<int>(s.version),
                 ", Agency: ", s.agency.c_str());

    // What the document says of itself is only logged.
    const int32_t top = first_child(d, root);
    if (const int32_t title = ddic_find_path(d, top, {"docDscr", "citation", "titlStmt", "titl"}); title != kNone)
        log_found(env, "Found::  docDscr:titl:", text_at(d, title));
    const int32_t production = ddic_find_path(d, top, {"docDscr", "citation", "prodStmt"});
    if (production != kNone) {
        if (const int32_t date = ddic_find_path(d, first_child(d, production), {"prodDate"}); date != kNone) {
            log_found(env, "Found::  ProdDate:", text_at(d, date));
            log_found_attribute(env, "Found::  ProdDate:", "date", attribute(d, date, "date"));
        }
        if (const int32_t software = ddic_find_path(d, first_child(d, production), {"software"}); software != kNone) {
            log_found(env, "Found::  software:", text_at(d, software));
            log_found_attribute(env, "Found::  software:", "version", attribute(d, software, "version"));
        }
    }

    const int32_t file_dscr = ddic_find_path(d, top, {"fileDscr"});
    s.data_path = data_path(env, d, file_dscr);

    // The variables: the var children of dataDscr, in order; other children (varGrp, notes, ...)
    // describe no field.
    std::vector<int32_t> vars;
    const int32_t data_dscr = ddic_find_path(d, top, {"dataDscr"});
    for (int32_t at = first_child(d, data_dscr); at != kNone; at = node_at(d, at).next)
        if (node_at(d, at).is_element() && node_at(d, at).name == "var") vars.push_back(at);
    if (vars.size() > static_cast<size_t>(INT32_MAX / 8)) fail(kErrParse);

    if (file_dscr != kNone) {
        const int32_t file_txt = first_child(d, file_dscr);
        read_counts(env, d, file_txt, static_cast<int32_t>(vars.size()));
        const int32_t file_type = ddic_find_path(d, file_txt, {"fileTxt", "fileType"});
        if (file_type != kNone) {
            log_found(env, "Found::  fileDscr:fileName:", text_at(d, file_type));
            if (const std::string *charset = attribute(d, file_type, "charset")) {
                log_found_attribute(env, "Found::  fileType:", "charset", charset);
                s.charset = trimmed(*charset);
            }
        }
    }

    if (vars.empty()) return;
    var_list_alloc(env, static_cast<int32_t>(vars.size()));
    Variable *v = t.variables;
    for (size_t k = 0; k < vars.size() && v != nullptr; ++k, v = v->next)
        if (const int32_t code = ddic_read_var(env, d, vars[k], static_cast<int32_t>(k), v); code != 0) fail(code);
}

// The data file becomes the input: lines in the document's character set. Only an empty field is
// missing beyond what the document declares: a text "NA" is that text, and a number field that
// holds no number is missing anyway.
void open_data(Environment *env, DdicReaderState &s) {
    TransferState &t = env->transfer;
    fobj_close(t.input_file);
    t.input_file = fobj_open(env, s.data_path.c_str(), "rb", kDataBuffer);
    if (t.input_file == nullptr) raise_fatal_error(env, "Error opening input data file %s", s.data_path.c_str());

    char *charset = s.charset.empty() ? nullptr : mem_strndup(env, s.charset.data(), s.charset.size());
    t.file_input_encoding = charset;
    if (enc_open_input(env, ENC_FROM_MODULE | ENC_KEEP_INPUT_NAMES | ENC_NO_CONVERTER) != 0)
        raise_fatal_error(env, "Cannot open line reader for character set: ", charset != nullptr ? charset : "");
    // Reopening the encoder forgets the file's encoding; the line reader needs it.
    t.file_input_encoding = charset;

    s.line_width = env->text_options.line_width;
    s.settings_saved = true;
    env->text_options.line_width = kLineWidth;
}

}  // namespace

int32_t ddic_read_dict(Environment *env) {
    TransferState &t = env->transfer;
    int32_t code = 0;
    DdicReaderState *state = nullptr;
    try {
        if (xml_load_library(env) != 0) fail(kErrLibrary);
        state = &make_state<DdicReaderState>(t.input_state);
        read_document(env, *state);
    } catch (const Failure &f) {
        code = f.code;
    }
    if (code != 0) {
        report_module_error(env, kModuleErrorInput, code, kModuleErrorDictionary, 0);
        return -1;
    }
    // The tree is not needed by the records.
    state->document = DdicDocument();
    open_data(env, *state);
    return 0;
}

int32_t ddic_restore_position(Environment *env) {
    // The core seeks the data file back; a return to its start reads the byte-order mark again,
    // so that the first record after a pre-pass does not take it into its first field.
    TextIoState &r = env->transfer.text_io;
    if (env->transfer.saved_position == 0) r.bom_checked = false;
    r.reading_started = 0;
    return 0;
}

int32_t ddic_close_input(Environment *env) {
    DdicReaderState *s = state_as<DdicReaderState>(env->transfer.input_state);
    if (s != nullptr && s->settings_saved) {
        env->text_options.line_width = s->line_width;
        s->settings_saved = false;
    }
    return 0;
}

}  // namespace kr
