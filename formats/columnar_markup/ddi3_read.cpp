// DDI 3 documents with delimited data read (see ddi3_read.h and ddi3_layout.h).
//
// The document is walked once with the XML library's streaming reader. The walk keeps one state,
// set by the start and end tags of the elements that matter (a data item, a variable, a code
// scheme reference, a category, a code scheme, a code, the data file, the physical format); the
// node is then offered to the handler of that state, which takes each field from its first
// occurrence. The text of an element is the value of the node that follows its start tag; an
// element without text (an empty tag) gives "" and the node after it goes unexamined, which is
// how the documents this library writes have always been read.
//
// References are resolved as they are met, so they must point backwards: an l:Variable links to
// an earlier data item by id (without regard to case), a code to an earlier category and a
// variable's r:CodeSchemeReference to an earlier code scheme (exact ids). A scheme referenced by
// several variables becomes a shared value-label set named "LAB" + spreadsheet letters of the
// count of shared sets so far.
//
// The data file is the file name and extension of pi:URI in the document's own directory (the
// directories of the URI are never followed), read as a line stream in the character set of
// p:CharacterSet with the document's one-character p:DefaultDelimiter between fields.
#include "formats/columnar_markup/ddi3_read.h"

#include <sys/stat.h>
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/module_state.h"
#include "core/transcode_dictionary.h"
#include "formats/columnar_markup/ddi3_layout.h"
#include "formats/columnar_markup/ddi_services.h"
#include "formats/sheets_db/sheet_refs.h"
#include "formats/text/delim_common.h"
#include "formats/text/delimited.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/library_binding.h"
#include "platform/number_text.h"
#include "platform/text_input_stream.h"

namespace kr {

namespace {

using namespace ddi3;

using XmlChar = unsigned char;
using ReaderForMemoryFn = void *(*)(const char *, int, const char *, const char *, int);
using ReaderFn = int (*)(void *);
using ReaderTextFn = const XmlChar *(*)(void *);
using FreeReaderFn = void (*)(void *);

template <class Fn>
Fn xml_entry(int slot) {
    return reinterpret_cast<Fn>(g_xml_binding.entries[slot]);
}

// XML_PARSE_NONET, NOERROR and NOWARNING: no network, and neither entity substitution nor DTD
// loading, so a document cannot make the reader open another file.
constexpr int kParseOptions = (1 << 11) | (1 << 5) | (1 << 6);
constexpr int kNodeElement = 1;
constexpr int kNodeText = 3;
constexpr int kNodeCData = 4;
constexpr int kNodeWhitespace = 13;
constexpr int kNodeSignificantWhitespace = 14;
constexpr int kNodeEndElement = 15;
constexpr int kDataFileBuffer = 8192;
constexpr uint32_t kLabelCountLimit = 65535;

enum class State : uint8_t {
    none,
    data_item,
    variable,
    scheme_reference,
    category,
    code_scheme,
    code,
    data_file,
    format,
    delimiter,
    character_set,
    array_base,
};

struct DdiCategory {
    std::string id;
    std::string label;
    bool has_label = false;
    bool missing = false;
};

struct DdiCode {
    double value = 0;
    std::string value_text;
    bool has_value = false;
    bool resolved = false;  // its category was found: it has a label
    bool missing = false;
    std::string label;
};

struct DdiCodeScheme {
    std::string id;
    std::string name;
    bool has_name = false;
    std::vector<DdiCode> codes;
    uint32_t references = 0;
    // Built by the first variable that uses the scheme.
    bool built = false;
    bool string_values = false;
    ValueLabel *labels = nullptr;
    uint16_t label_count = 0;
    const char *set_name = nullptr;  // shared sets only
    Variable *last_sharer = nullptr;
    DdiMissingValues *missing = nullptr;
};

struct DdiVariableNode {
    std::string name, label, reference_id, scheme_reference;
    bool has_name = false, has_label = false, has_reference = false, has_scheme_reference = false;
    bool has_position = false, has_storage = false;
    bool linked = false;
    int32_t array_position = 0;
    int32_t storage = kStorageNone;
    bool blank_is_missing = true;
    int32_t decimals = -1;  // -1: not given
    uint16_t type = 0;
    int32_t max_length = 0;
    const char *pattern = nullptr;
    int64_t scheme = -1;
};

// The walk's working state; gone when the dictionary is made.
struct DdiReaderState {
    std::vector<DdiVariableNode> nodes;
    int64_t current = -1;
    std::unordered_map<std::string, size_t> node_by_id;  // lower-case id -> first node
    std::vector<DdiCategory> categories;
    std::unordered_map<std::string, std::vector<size_t>> category_by_id;
    int64_t current_category = -1;
    std::vector<DdiCodeScheme> schemes;
    std::unordered_map<std::string, std::vector<size_t>> scheme_by_id;
    int64_t current_code = -1;  // in the last scheme
    std::string uri, delimiter, character_set;
    bool has_uri = false, has_delimiter = false, has_character_set = false, has_array_base = false;
    bool format_checked = false;
    int32_t array_base = 0;
    bool names_on_first_row = false;
    int32_t shared_sets = 0;
};

// What the record side needs after the dictionary: the settings the reader changed and the names
// line to skip after a rewind.
struct DdiInputState : ModuleState {
    Environment *env = nullptr;
    bool names_on_first_row = false;
    bool delimiter_replaced = false;
    char caller_delimiter = 0;

    void give_back() {
        if (delimiter_replaced) env->text_options.input_delimiter = caller_delimiter;
        delimiter_replaced = false;
    }
    ~DdiInputState() override { give_back(); }
};

bool same_name(const char *a, const char *b) { return strcasecmp(a, b) == 0; }

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// At most limit bytes of text, cut before a partial UTF-8 character.
std::string cut_utf8(std::string text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    text.resize(n);
    return text;
}

// A decimal integer from the text's leading digits (after blanks and a sign); 0 when none.
int32_t leading_integer(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t n = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) n = std::min<int64_t>(n * 10 + (text[i] - '0'), INT32_MAX);
    return static_cast<int32_t>(negative ? -n : n);
}

// A boolean attribute: "true" in any case is 1, another text 0, absent or empty the default.
bool bool_attribute(void *reader, const char *name, bool fallback) {
    char value[255];
    xml_attr_copy(reader, name, value);
    if (value[0] == '\0') return fallback;
    return strcasecmp(value, "true") == 0;
}

std::string text_attribute(void *reader, const char *name) {
    char value[255];
    xml_attr_copy(reader, name, value);
    return value;
}

class Walker {
  public:
    Walker(Environment *env, DdiReaderState &s, void *reader) : env_(env), s_(s), reader_(reader) {}
    ~Walker() { xml_entry<FreeReaderFn>(kXml_xmlFreeTextReader)(reader_); }
    Walker(const Walker &) = delete;
    Walker &operator=(const Walker &) = delete;

    void run() {
        while (!ended_ && advance()) {
            const char *name = node_name();
            if (name == nullptr) continue;
            if (name[0] == '#' && same_name(name + 1, "text")) continue;
            const int type = node_type();
            if (type == kNodeElement) start_tag(name);
            else if (type == kNodeEndElement) end_tag(name);
            if (type == kNodeElement) handle(name);
        }
    }

  private:
    Environment *env_;
    DdiReaderState &s_;
    void *reader_;
    State state_ = State::none;
    bool ended_ = false;

    bool advance() {
        const int r = xml_entry<ReaderFn>(kXml_xmlTextReaderRead)(reader_);
        if (r < 0) raise_fatal_error(env_, "XML error reading DDI File", nullptr);
        if (r == 0) ended_ = true;
        return r == 1;
    }
    const char *node_name() {
        return reinterpret_cast<const char *>(xml_entry<ReaderTextFn>(kXml_xmlTextReaderConstName)(reader_));
    }
    int node_type() { return xml_entry<ReaderFn>(kXml_xmlTextReaderNodeType)(reader_); }

    // The element's text: the value of the next node when it is text. That node is consumed
    // whatever it is.
    std::string text() {
        if (!advance()) return std::string();
        const int type = node_type();
        if (type != kNodeText && type != kNodeCData && type != kNodeWhitespace && type != kNodeSignificantWhitespace)
            return std::string();
        const XmlChar *value = xml_entry<ReaderTextFn>(kXml_xmlTextReaderConstValue)(reader_);
        return value != nullptr ? std::string(reinterpret_cast<const char *>(value)) : std::string();
    }
    std::string short_text() { return cut_utf8(text(), kShortTextLimit); }

    DdiVariableNode *current() { return s_.current >= 0 ? &s_.nodes[static_cast<size_t>(s_.current)] : nullptr; }
    DdiCodeScheme *current_scheme() { return s_.schemes.empty() ? nullptr : &s_.schemes.back(); }
    DdiCode *current_code() {
        DdiCodeScheme *scheme = current_scheme();
        return scheme != nullptr && s_.current_code >= 0 ? &scheme->codes[static_cast<size_t>(s_.current_code)]
                                                          : nullptr;
    }

    void start_tag(const char *name) {
        if (same_name(name, kDataItem)) {
            s_.nodes.emplace_back();
            s_.current = static_cast<int64_t>(s_.nodes.size()) - 1;
            state_ = State::data_item;
        } else if (same_name(name, kVariable)) {
            link_variable();
            state_ = State::variable;
        } else if (same_name(name, kCodeSchemeReference)) {
            state_ = State::scheme_reference;
        } else if (same_name(name, kCategory)) {
            DdiCategory c;
            if (char *id = xml_attr_dup(env_, reader_, "id")) c.id = id;
            c.missing = bool_attribute(reader_, "missing", false);
            s_.category_by_id[c.id].push_back(s_.categories.size());
            s_.current_category = static_cast<int64_t>(s_.categories.size());
            s_.categories.push_back(std::move(c));
            state_ = State::category;
        } else if (same_name(name, kCodeScheme)) {
            DdiCodeScheme scheme;
            if (char *id = xml_attr_dup(env_, reader_, "id")) scheme.id = id;
            s_.scheme_by_id[scheme.id].push_back(s_.schemes.size());
            s_.schemes.push_back(std::move(scheme));
            s_.current_code = -1;
            state_ = State::code_scheme;
        } else if (same_name(name, kCode)) {
            // A code before any scheme belongs to none and is passed over.
            if (DdiCodeScheme *scheme = current_scheme()) {
                scheme->codes.emplace_back();
                s_.current_code = static_cast<int64_t>(scheme->codes.size()) - 1;
            }
            state_ = State::code;
        } else if (same_name(name, kDataFileIdentification)) {
            state_ = State::data_file;
        } else if (same_name(name, kFormat)) {
            state_ = State::format;
        } else if (same_name(name, kDefaultDelimiter)) {
            state_ = State::delimiter;
        } else if (same_name(name, kCharacterSet)) {
            state_ = State::character_set;
        } else if (same_name(name, kArrayBase)) {
            state_ = State::array_base;
        } else if (same_name(name, kRecordLayout)) {
            s_.names_on_first_row = bool_attribute(reader_, "namesOnFirstRow", false);
        }
    }

    void end_tag(const char *name) {
        if (same_name(name, kCodeSchemeReference)) {
            if (current() != nullptr) state_ = State::variable;
        } else if (same_name(name, kCode)) {
            state_ = State::code_scheme;
        } else if (same_name(name, kDataItem) || same_name(name, kVariable) || same_name(name, kCategory) ||
                   same_name(name, kCodeScheme) || same_name(name, kDataFileIdentification) ||
                   same_name(name, kFormat) || same_name(name, kDefaultDelimiter) || same_name(name, kCharacterSet) ||
                   same_name(name, kArrayBase)) {
            state_ = State::none;
        }
    }

    void handle(const char *name) {
        switch (state_) {
            case State::data_item:
                if (DdiVariableNode *n = current()) physical_field(*n, name, true);
                break;
            case State::variable:
                if (DdiVariableNode *n = current()) variable_field(*n, name);
                break;
            case State::scheme_reference:
                if (DdiVariableNode *n = current(); n != nullptr && same_name(name, kId) && !n->has_scheme_reference) {
                    n->scheme_reference = short_text();
                    n->has_scheme_reference = true;
                    resolve_code_scheme(*n);
                }
                break;
            case State::category:
                if (same_name(name, kLabel) && s_.current_category >= 0) {
                    DdiCategory &c = s_.categories[static_cast<size_t>(s_.current_category)];
                    if (!c.has_label) {
                        c.label = text();
                        c.has_label = true;
                    }
                }
                break;
            case State::code_scheme:
                if (DdiCodeScheme *scheme = current_scheme();
                    scheme != nullptr && same_name(name, kCodeSchemeName) && !scheme->has_name) {
                    scheme->name = text();
                    scheme->has_name = true;
                }
                break;
            case State::code:
                if (DdiCode *code = current_code()) code_field(*code, name);
                break;
            case State::data_file:
                if (same_name(name, kUri) && !s_.has_uri) {
                    s_.uri = text();
                    s_.has_uri = true;
                }
                break;
            case State::format:
                if (same_name(name, kFormat) && !s_.format_checked) {
                    s_.format_checked = true;
                    const std::string format = short_text();
                    if (strcasecmp(format.c_str(), "delimited") != 0)
                        raise_fatal_error(env_, "Sorry only delimited data are supported now; %s is illegal.",
                                          format.c_str());
                }
                break;
            case State::delimiter:
                if (same_name(name, kDefaultDelimiter) && !s_.has_delimiter) {
                    s_.delimiter = text();
                    s_.has_delimiter = true;
                }
                break;
            case State::character_set:
                if (same_name(name, kCharacterSet) && !s_.has_character_set) {
                    s_.character_set = cut_utf8(text(), kShortTextLimit);
                    s_.has_character_set = true;
                }
                break;
            case State::array_base:
                if (same_name(name, kArrayBase) && !s_.has_array_base) {
                    s_.array_base = leading_integer(text());
                    s_.has_array_base = true;
                }
                break;
            case State::none:
                break;
        }
    }

    // p:ArrayPosition and p:StorageFormat (and, in a data item, the variable's identifier).
    void physical_field(DdiVariableNode &n, const char *name, bool in_data_item) {
        if (in_data_item && same_name(name, kId)) {
            if (!n.has_reference) {
                n.reference_id = text();
                n.has_reference = true;
                s_.node_by_id.emplace(lower_ascii(n.reference_id), static_cast<size_t>(s_.current));
            }
        } else if (same_name(name, kArrayPosition)) {
            if (!n.has_position) {
                n.array_position = leading_integer(text());
                n.has_position = true;
            }
        } else if (same_name(name, kStorageFormat)) {
            if (!n.has_storage) {
                const std::string word = short_text();
                n.storage = strcasecmp(word.c_str(), kStorageInteger) == 0 ? kStorageKindInteger
                            : strcasecmp(word.c_str(), kStorageReal) == 0  ? kStorageKindReal
                            : strcasecmp(word.c_str(), kStorageString) == 0 ? kStorageKindString
                                                                            : kStorageNone;
                n.has_storage = true;
            }
        }
    }

    void variable_field(DdiVariableNode &n, const char *name) {
        if (same_name(name, kVariableName)) {
            if (!n.has_name) {
                n.name = text();
                n.has_name = true;
            }
        } else if (same_name(name, kLabel)) {
            if (!n.has_label) {
                n.label = text();
                n.has_label = true;
            }
        } else if (same_name(name, kArrayPosition) || same_name(name, kStorageFormat)) {
            physical_field(n, name, false);
        } else if (n.type == 0) {
            representation(n, name);
        }
    }

    void representation(DdiVariableNode &n, const char *name) {
        if (same_name(name, kNumericRepresentation)) {
            n.blank_is_missing = bool_attribute(reader_, "blankIsMissingValue", true);
            const std::string decimals = text_attribute(reader_, "decimalPositions");
            if (!decimals.empty()) n.decimals = std::clamp(leading_integer(decimals), 0, 254);
            static constexpr struct {
                const char *name;
                uint16_t type;
            } kTypes[] = {{"Integer", kTypeLong}, {"Long", kTypeLong},  {"Short", kTypeInt},
                          {"Decimal", kTypeDouble}, {"Float", kTypeFloat}, {"Double", kTypeDouble},
                          {"Count", kTypeLong},   {"BigInteger", kTypeLong}, {"Incremental", kTypeLong}};
            const std::string type = text_attribute(reader_, "type");
            n.type = kTypeDouble;
            for (const auto &t : kTypes)
                if (type == t.name) n.type = t.type;
        } else if (same_name(name, kCodeRepresentation)) {
            n.blank_is_missing = bool_attribute(reader_, "blankIsMissingValue", true);
            // Codes over "real" storage keep their decimals.
            n.type = n.storage == kStorageKindString ? kTypeString
                     : n.storage == kStorageKindReal  ? kTypeDouble
                                                      : kTypeLong;
        } else if (same_name(name, kTextRepresentation)) {
            n.blank_is_missing = bool_attribute(reader_, "blankIsMissingValue", true);
            n.max_length = std::max(leading_integer(text_attribute(reader_, "maxLength")), 0);
            n.type = kTypeString;
        } else if (same_name(name, kDateTimeRepresentation)) {
            n.blank_is_missing = bool_attribute(reader_, "blankIsMissingValue", true);
            const std::string type = text_attribute(reader_, "type");
            if (strcasecmp(type.c_str(), "DateTime") == 0) {
                n.type = kTypeDateTime;
                n.pattern = kDateTimePattern;
            } else if (strcasecmp(type.c_str(), "Date") == 0) {
                n.type = kTypeDate;
                n.pattern = kDatePattern;
            } else if (strcasecmp(type.c_str(), "Time") == 0) {
                n.type = kTypeTime;
                n.pattern = kTimePattern;
            } else {
                raise_fatal_error(env_, "Unsupported date type: %s", type.c_str());
            }
        }
    }

    void code_field(DdiCode &code, const char *name) {
        if (same_name(name, kId)) {
            if (!code.resolved) resolve_code_category(code, short_text());
        } else if (same_name(name, kValue)) {
            if (!code.has_value) {
                code.value_text = short_text();
                code.value = parse_double(code.value_text.c_str());
                code.has_value = true;
            }
        }
    }

    void link_variable() {
        const std::string id = text_attribute(reader_, "id");
        const auto found = id.empty() ? s_.node_by_id.end() : s_.node_by_id.find(lower_ascii(id));
        if (found == s_.node_by_id.end())
            raise_fatal_error(env_, "Missing unresolved link to variable id: %s", id.c_str());
        s_.current = static_cast<int64_t>(found->second);
        s_.nodes[found->second].linked = true;
    }

    void resolve_code_category(DdiCode &code, const std::string &id) {
        const auto found = s_.category_by_id.find(id);
        if (found == s_.category_by_id.end())
            raise_fatal_error(env_, "Cannot find label for Code ID: %s", id.c_str());
        for (size_t index : found->second) {
            const DdiCategory &c = s_.categories[index];
            code.label = c.label;
            code.missing = c.missing;
        }
        code.resolved = true;
    }

    void resolve_code_scheme(DdiVariableNode &n) {
        const auto found = s_.scheme_by_id.find(n.scheme_reference);
        if (found == s_.scheme_by_id.end())
            raise_fatal_error(env_, "Cannot find CodeScheme for Variable Referenece ID: %s", n.scheme_reference.c_str());
        for (size_t index : found->second) {
            ++s_.schemes[index].references;
            n.scheme = static_cast<int64_t>(index);
        }
    }
};

char *arena_text(Environment *env, const std::string &text) { return mem_strndup(env, text.data(), text.size()); }

// The scheme's value labels, for string values or numbers as the variable that builds them needs.
ValueLabel *build_labels(Environment *env, const DdiCodeScheme &scheme, bool string_values, uint16_t *count) {
    size_t n = 0;
    for (const DdiCode &c : scheme.codes) n += c.resolved ? 1 : 0;
    if (n > kLabelCountLimit) {
        send_message(env, kMsgWarnings, "Warning:The code scheme %s has more than %u codes; the rest are left out.",
                     scheme.id.c_str(), static_cast<unsigned>(kLabelCountLimit));
        n = kLabelCountLimit;
    }
    *count = static_cast<uint16_t>(n);
    if (n == 0) return nullptr;
    auto *labels = static_cast<ValueLabel *>(mem_alloc(env, n * sizeof(ValueLabel), 1, 0));
    size_t k = 0;
    for (const DdiCode &c : scheme.codes) {
        if (!c.resolved || k == n) continue;
        ValueLabel &l = labels[k++];
        if (string_values) {
            l.value_text = arena_text(env, c.value_text);
            l.value_length = static_cast<int32_t>(c.value_text.size());
        } else {
            l.value = c.value;
        }
        l.label = arena_text(env, c.label);
        l.label_length = static_cast<int32_t>(c.label.size());
    }
    return labels;
}

// The scheme's missing codes: the values of its codes whose category is marked missing.
DdiMissingValues *build_missing(Environment *env, const DdiCodeScheme &scheme) {
    size_t n = 0;
    for (const DdiCode &c : scheme.codes) n += c.missing && c.has_value ? 1 : 0;
    if (n == 0) return nullptr;
    auto *list = static_cast<DdiMissingValues *>(mem_alloc(env, sizeof(DdiMissingValues), 1, 0));
    auto *values = static_cast<double *>(mem_alloc(env, n * sizeof(double), 0, 0));
    size_t k = 0;
    for (const DdiCode &c : scheme.codes)
        if (c.missing && c.has_value) values[k++] = c.value;
    list->count = static_cast<uint32_t>(n);
    list->values = values;
    return list;
}

// The value labels of a variable whose scheme was built for the other kind of value (a string
// and a number cannot share one array): a set of its own.
void give_own_labels(Environment *env, Variable *v, const DdiCodeScheme &scheme) {
    v->labels = build_labels(env, scheme, v->type == kTypeString, &v->label_count);
    v->label_set_name = intern_name(env, v->name);
    v->module_data[0] = build_missing(env, scheme);
}

void attach_scheme(Environment *env, DdiReaderState &s, Variable *v, DdiCodeScheme &scheme) {
    env->transfer.value_labels_present = 1;
    const bool string_values = v->type == kTypeString;
    if (!scheme.built) {
        scheme.built = true;
        scheme.string_values = string_values;
        scheme.labels = build_labels(env, scheme, string_values, &scheme.label_count);
        scheme.missing = build_missing(env, scheme);
        if (scheme.references > 1) {
            char letters[8] = {};
            char name[32];
            if (col_letters(s.shared_sets, letters) > 0) std::snprintf(name, sizeof name, "LAB%s", letters);
            else std::snprintf(name, sizeof name, "LAB%d", s.shared_sets);
            ++s.shared_sets;
            scheme.set_name = intern_name(env, name);
        }
    } else if (scheme.string_values != string_values) {
        give_own_labels(env, v, scheme);
        return;
    }
    v->labels = scheme.labels;
    v->label_count = scheme.label_count;
    v->module_data[0] = scheme.missing;
    if (scheme.set_name != nullptr) {
        v->label_set_name = const_cast<char *>(scheme.set_name);
        if (scheme.last_sharer != nullptr && scheme.last_sharer != v) scheme.last_sharer->label_sharers = v;
        scheme.last_sharer = v;
    } else {
        v->label_set_name = intern_name(env, v->name);
    }
}

[[noreturn]] void incomplete_item(Environment *env, const DdiVariableNode &n, const char *what) {
    raise_fatal_errorf(env, "The DDI data item %s has %s.", n.reference_id.c_str(), what);
}

void finish_dictionary(Environment *env, DdiReaderState &s) {
    if (s.nodes.empty())
        raise_fatal_error(env,
                          "The input XML file you are trying to read is not a valid DDI XML file since it contains 0 "
                          "variables",
                          nullptr);
    // Every data item must be described: a variable without a name or a type cannot be read.
    for (const DdiVariableNode &n : s.nodes) {
        if (!n.linked) incomplete_item(env, n, "no l:Variable");
        if (n.name.empty()) incomplete_item(env, n, "no variable name");
        if (n.type == 0) incomplete_item(env, n, "no representation");
    }
    Variable *last = nullptr;
    for (DdiVariableNode &n : s.nodes) {
        Variable *v = var_list_append(env, last);
        last = v;
        const std::string name = cut_utf8(n.name, kNameLimit);
        var_set_name(env, v, name.data(), name.size());
        v->type = n.type;
        v->input_width = static_cast<uint32_t>(n.max_length);
        v->print_width = n.max_length;
        if (n.has_label) {
            v->label = arena_text(env, n.label);
            v->label_length = static_cast<uint32_t>(n.label.size());
        }
        v->decimals = n.type == kTypeString ? 0 : n.decimals >= 0 ? static_cast<uint8_t>(n.decimals) : kDecimalsNone;
        if (n.pattern != nullptr) v->date_pattern = mem_strdup(env, n.pattern);
        if (n.scheme >= 0) attach_scheme(env, s, v, s.schemes[static_cast<size_t>(n.scheme)]);
    }
}

// The data file: the URI's file name and extension in the document's directory.
std::string data_file_path(Environment *env, const std::string &uri) {
    std::string rest = uri;
    if (const size_t at = rest.find("file://"); at != std::string::npos) {
        rest = rest.substr(at + 7);
        if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
        else if (const size_t host = rest.find("localhost"); host != std::string::npos) rest = rest.substr(host + 9);
    }
    const size_t slash = rest.find_last_of("/\\");
    const std::string file = slash == std::string::npos ? rest : rest.substr(slash + 1);
    const std::string document = env->transfer.input_path;
    const size_t cut = document.find_last_of("/\\");
    const std::string path = (cut == std::string::npos ? std::string() : document.substr(0, cut + 1)) + file;
    // A name that is no file (none at all, "." or "..") would open a directory.
    if (file.empty() || file == "." || file == ".." || path.size() >= kPathLimit)
        raise_fatal_error(env, "Cannot open data file: %s", path.c_str());
    return path;
}

// The document's bytes from the input file object (or, without one, from the input path).
std::string document_bytes(Environment *env) {
    TransferState &t = env->transfer;
    FileObject *f = t.input_file;
    bool own = false;
    if (f == nullptr) {
        f = fobj_open(env, t.input_path, "rb", kDataFileBuffer);
        if (f == nullptr) raise_fatal_error(env, "Cannot open xml reader for: %s", t.input_path);
        own = true;
    }
    const int64_t size = fobj_length64(f);
    std::string bytes;
    bool good = size >= 0 && size < INT32_MAX && fobj_seek64(f, 0, SEEK_SET) == 0;
    if (good && size > 0) {
        bytes.resize(static_cast<size_t>(size));
        good = fobj_read(f, bytes.data(), static_cast<int32_t>(size)) == static_cast<int32_t>(size);
    }
    if (own) fobj_close(f);
    if (!good) raise_fatal_error(env, "Cannot open xml reader for: %s", t.input_path);
    return bytes;
}

void walk_document(Environment *env, DdiReaderState &s) {
    TransferState &t = env->transfer;
    const std::string bytes = document_bytes(env);
    // The library opens the document from memory: the input file object is not needed any more.
    fobj_close(t.input_file);
    t.input_file = nullptr;
    void *reader = xml_entry<ReaderForMemoryFn>(kXml_xmlReaderForMemory)(
        bytes.data(), static_cast<int>(bytes.size()), t.input_path, nullptr, kParseOptions);
    if (reader == nullptr) raise_fatal_error(env, "Cannot open xml reader for: %s", t.input_path);
    Walker walker(env, s, reader);
    walker.run();
}

// Variables the document gives no width (a code scheme over string storage, a text without
// maxLength) take the longest field of their column, so that no value is lost. True when the
// data were read (and the stream rewound).
bool measure_string_widths(Environment *env) {
    TransferState &t = env->transfer;
    std::vector<Variable *> columns;
    bool any = false;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        const bool unsized = v->type == kTypeString && v->input_width == 0;
        columns.push_back(unsized ? v : nullptr);
        any = any || unsized;
    }
    if (!any || !t.text_io.stream) return false;
    std::vector<uint32_t> widths(columns.size(), 0);
    char *line = nullptr;
    int32_t length = 0;
    while (delim_next_line(env, &line, &length) == 1) {
        FieldWalker walker(env, line, length);
        char *field = nullptr;
        int32_t quoted = 0;
        for (int32_t skip = env->text_options.first_column - 1; skip > 0 && walker.next(&field, &quoted); --skip) {
        }
        for (size_t i = 0; i < columns.size() && walker.next(&field, &quoted); ++i)
            if (columns[i] != nullptr) widths[i] = std::max(widths[i], static_cast<uint32_t>(std::strlen(field)));
    }
    for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i] == nullptr) continue;
        const uint32_t width = std::max<uint32_t>(widths[i], 1);
        columns[i]->input_width = width;
        columns[i]->print_width = static_cast<int32_t>(width);
    }
    tstream_rewind(t.text_io.stream.get());
    return true;
}

void skip_names_line(Environment *env, const DdiInputState &state) {
    TextIoState &r = env->transfer.text_io;
    if (!state.names_on_first_row || !r.stream) return;
    const char *text = nullptr;
    uint32_t n = 0;
    tstream_read_line(r.stream.get(), &text, &n);
}

void open_data(Environment *env, DdiReaderState &s, DdiInputState &state) {
    TransferState &t = env->transfer;
    const std::string path = data_file_path(env, s.uri);
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) raise_fatal_error(env, "Cannot open data file: %s", path.c_str());
    t.input_file = fobj_open(env, path.c_str(), "rb", kDataFileBuffer);
    if (t.input_file == nullptr) raise_fatal_error(env, "Cannot open data file: %s", path.c_str());

    const std::string charset = s.character_set.empty() ? std::string("utf-8") : s.character_set;
    // The document's character set is the data file's encoding.
    t.file_input_encoding = arena_text(env, charset);
    TextIoState &r = t.text_io;
    r.reading_started = 0;
    // An empty data file holds no records.
    if (fobj_length64(t.input_file) > 0) {
        r.stream.reset(tstream_open(env, t.input_file, t.file_input_encoding, 0));
        if (!r.stream) {
            if ((t.input_file->error_bits & kFileErrorRead) != 0)
                raise_fatal_error(env, "The input file [%s] could not be read, please check the log for details.",
                                  t.input_file->name);
            raise_fatal_error(env, "Cannot open line reader for character set: ", charset.c_str());
        }
        tstream_set_quote(r.stream.get(), static_cast<unsigned char>(env->text_options.input_quote));
    }
    // Names and labels come from the XML library in UTF-8, and so do the stream's lines.
    t.input_encoders[0].flags |= ENC_PASS_THROUGH | ENC_NO_CONVERTER | ENC_KEEP_RECORDS | ENC_KEEP_INPUT_NAMES;

    // The document's one-character delimiter separates the fields, until the input closes.
    state.caller_delimiter = env->text_options.input_delimiter;
    state.delimiter_replaced = true;
    if (s.delimiter.size() == 1) env->text_options.input_delimiter = s.delimiter[0];
    else if (env->text_options.input_delimiter == '\0') env->text_options.input_delimiter = ',';

    skip_names_line(env, state);
    if (measure_string_widths(env)) skip_names_line(env, state);
}

}  // namespace

int32_t ddi_read_dict(Environment *env) {
    if (xml_load_library(env) != 0) return -1;
    TransferState &t = env->transfer;
    DdiInputState &state = make_state<DdiInputState>(t.input_state);
    state.env = env;
    {
        DdiReaderState s;
        walk_document(env, s);
        finish_dictionary(env, s);
        state.names_on_first_row = s.names_on_first_row;
        open_data(env, s, state);
    }
    return 0;
}

int32_t ddi_restore_position(Environment *env) {
    TransferState &t = env->transfer;
    const DdiInputState *state = state_as<DdiInputState>(t.input_state);
    if (state == nullptr || t.input_file == nullptr) return -1;
    t.text_io.reading_started = 0;
    if (!t.text_io.stream) return 0;
    tstream_rewind(t.text_io.stream.get());
    skip_names_line(env, *state);
    return 0;
}

int32_t ddi_close_input(Environment *env) {
    TransferState &t = env->transfer;
    t.text_io.stream.reset();
    if (DdiInputState *state = state_as<DdiInputState>(t.input_state)) state->give_back();
    return 0;
}

}  // namespace kr
