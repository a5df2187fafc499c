// Triple-S surveys (see sss_read.h).
//
// The metadata document is read whole into memory ("<br/>" replaced by a blank first, so that
// line breaks inside labels read as one blank) and walked with the XML library's text reader up
// to the end of its first `record`: nothing after it is read. Every `variable` becomes an entry
// with its position, its codes and its texts per mode. A multiple-response entry becomes one
// variable per response: with `subfields`, one per subfield; without (a bitstring), one per
// column (or per code up to the largest).
//
// The texts of the document come from the XML library in UTF-8 and are used as they stand; only
// the data lines are transcoded from the encoding the document declares. Fixed columns count
// the data file's own bytes: fields are cut first and converted after.
#include "formats/columnar_markup/sss_read.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/module_state.h"
#include "core/transcode_dictionary.h"
#include "formats/sas/sas_formats.h"
#include "formats/sheets_db/sheet_refs.h"
#include "formats/text/line_reader.h"
#include "formats/text/text_parse.h"
#include "formats/text/text_settings.h"
#include "platform/dates.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/file_system.h"
#include "platform/library_binding.h"
#include "platform/string_util.h"
#include "platform/transcoder.h"

namespace kr {
namespace {

// Module codes of the sentences.
constexpr int32_t kErrRecordIdent = 8;
constexpr int32_t kErrRecordFormat = 10;
constexpr int32_t kErrLibrary = 11;
constexpr int32_t kErrIdent = 14;
constexpr int32_t kErrType = 16;
constexpr int32_t kErrUse = 17;
constexpr int32_t kErrCodeFormat = 18;
constexpr int32_t kErrNoText = 24;
constexpr int32_t kErrNoVariable = 42;
constexpr int32_t kErrNoFirstLine = 46;
constexpr int32_t kErrModes = 50;
constexpr int32_t kErrNoSuchIndex = 51;
constexpr int32_t kErrNoSuchMode = 52;
constexpr int32_t kErrNameIndex = 53;
constexpr int32_t kErrNoMode = 54;
constexpr int32_t kErrStartBeyond = 55;
constexpr int32_t kErrDictNoState = 56;
constexpr int32_t kErrDataNoState = 59;
constexpr int32_t kErrNoReader = 60;
constexpr int32_t kErrShortRead = 62;
constexpr int32_t kErrUnfinished = 63;  // the document ends or fails inside its first record
constexpr int32_t kErrNoSss = 64;
constexpr int32_t kErrSeekStart = 65;
constexpr int32_t kErrSeekEnd = 66;
constexpr int32_t kErrRewind = 67;
// Raised by Walker::next when the reader reports a failure before the first record is entered. The
// same failure inside the record becomes kErrUnfinished.
constexpr int32_t kErrParse = -1;

// Passed to mem_alloc for the value-label arrays; read_dict repeats the same number as text in its
// out-of-memory message, so the two change together.
constexpr int32_t kAllocValueLabels = 4080;
// Responses of one multiple entry: more are refused before anything is allocated.
constexpr int32_t kMaxResponses = 32767;
constexpr int kDataFileBuffer = 8192;

// Node kinds as libxml2's text reader numbers them. They are spelled out here because the library
// is reached through a run-time binding.
constexpr int kNodeElement = 1;
constexpr int kNodeText = 3;
constexpr int kNodeCData = 4;
constexpr int kNodeComment = 8;
constexpr int kNodeWhitespace = 13;
constexpr int kNodeSignificantWhitespace = 14;
constexpr int kNodeEndElement = 15;
// XML_PARSE_NONET, NOERROR, NOWARNING: no network, no entity substitution, no DTD loading.
constexpr int kParseOptions = (1 << 11) | (1 << 5) | (1 << 6);

// The numbers are one more than the index of the matching word in kTypes of read_variable, so the
// order here and there must stay the same. 0 stands for an entry whose type was never stated.
enum EntryType : int32_t {
    kSingle = 1,
    kMultiple = 2,
    kQuantity = 3,
    kCharacter = 4,
    kLogical = 5,
    kDate = 6,
    kTime = 7,
};

using Text = std::optional<std::string>;

// One code of a variable. For literal codes `value` stays 0 and `code` carries the meaning;
// read_dict picks one or the other by the variable's type.
struct SssValueEntry {
    std::string code;
    double value = 0;
    // False until a label is settled. The second pass of read_values looks for entries still false
    // and labels them with their code.
    bool labelled = false;
    std::string label;
    std::vector<Text> texts;  // per mode; slot 0 the Default text
};

// One `variable` element as read. Links keep pointers to these entries, so SssReaderState::entries
// must not grow once build_variables has started making links.
struct SssVariableEntry {
    int32_t type = 0;
    int32_t ident = 0;
    int32_t use = 0;
    // 0 when no format was given, 1 literal, 2 numeric. Code tests for 1, so an unstated format is
    // handled as numeric.
    int32_t code_format = 0;
    std::string name;
    // `start` counts from 1: a byte column in fixed data, a field number in comma-separated data.
    // `width` stays 0 until the position attributes or field_width settle it.
    int32_t start = 0, finish = 0, size = 0, width = 0;
    int32_t subfields = 0, subfield_width = 0;
    // Whole part of the highest numeric code, never below 0. For a bitstring it can raise the
    // number of responses above the declared width.
    int64_t largest_code = 0;
    std::vector<Text> labels;  // per mode; slot 0 the Default label
    std::vector<SssValueEntry> values;
};

// One variable of the dictionary and what it came from.
struct SssVariableLink {
    Variable *variable = nullptr;
    // Points into SssReaderState::entries; the responses of one multiple entry share the same
    // entry.
    const SssVariableEntry *entry = nullptr;
    // Counted from 0, while names, labels and stored bitstring values use this plus one.
    int32_t response_index = 0;
    int32_t response_count = 0;  // 0 for an ordinary variable
    // Makes store_numeric turn a 1 in the column into the response's number.
    bool bitstring = false;
    // Set once the variable belongs to a value-label set, so that read_dict neither starts a
    // second set for it nor adds it to another.
    bool grouped = false;
};

// Created by sss_open_input, held in the transfer's input_state and dropped by sss_close_input.
// Variables point into `links` through module_data[0], so those pointers are good only as long as
// this state lives.
struct SssReaderState : ModuleState {
    // -1 means the record did not state its format; open_data_file then decides from the first
    // lines, so that the record readers find 0 or 1.
    int32_t data_format = -1;  // 0 fixed, 1 comma-separated
    std::optional<std::string> href;
    int32_t skip = 0;
    // Sum of the widths of the fixed positions, in 64 bits because one position alone may reach
    // 2^31 - 1. It sizes the line limit in open_data_file.
    int64_t record_length = 0;
    std::vector<SssVariableEntry> entries;
    // Slot 0 is there from the start. Labels and texts are vectors indexed by these positions, so
    // the list must be complete before the first variable is read.
    std::vector<std::string> modes{"Default"};
    int32_t selected = 0;
    std::vector<SssVariableLink> links;  // list order
    // Zero also tells the record readers that the `skip` lines have not been passed yet.
    int64_t lines_read = 0;
    std::vector<unsigned char> raw;  // fixed data: the line as read
    std::string field;               // one string field, or a whole comma-separated line, transcoded
    std::string data_encoding;       // the record's encoding attribute
    Encoder encoder;                 // data bytes to UTF-8, or the check of UTF-8 data
};

// Carries a module code out of nested parsing calls. sss_open_input and sss_read_dict catch it and
// report it, so fail must be called only beneath one of those two.
struct Failure {
    int32_t code;
};
[[noreturn]] void fail(int32_t code) { throw Failure{code}; }

using ReaderFn = int (*)(void *);
using ReaderIntFn = int (*)(void *, int);
using ReaderTextFn = const unsigned char *(*)(void *);
using ReaderForMemoryFn = void *(*)(const char *, int, const char *, const char *, int);
using FreeReaderFn = void (*)(void *);

// Casts the bound entry to the signature the caller names; nothing checks that they agree. Usable
// only after xml_load_library has succeeded, which sss_open_input sees to first.
template <typename F>
F xml_entry(int slot) {
    return reinterpret_cast<F>(g_xml_binding.entries[slot]);
}

// A null from the library reads as empty text. The view borrows the library's memory, so a caller
// that moves the reader and still needs the text must copy it first.
std::string_view text_of(const unsigned char *p) {
    return p == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char *>(p));
}

// The text reader over the document, freed on every path.
class Walker {
public:
    // Takes over the reader, which must not be null because the destructor hands it to the library
    // untested.
    explicit Walker(void *reader) : reader_(reader) {}
    ~Walker() { xml_entry<FreeReaderFn>(kXml_xmlFreeTextReader)(reader_); }
    Walker(const Walker &) = delete;
    Walker &operator=(const Walker &) = delete;

    // The next node that is not a comment or whitespace. The end of the document, or a parse
    // failure, before the first record ends fails the open: the walk never waits for more.
    void next() {
        // Reading on leaves the attributes, so depth() and empty() ask the library again.
        on_attribute_ = false;
        for (;;) {
            const int r = xml_entry<ReaderFn>(kXml_xmlTextReaderRead)(reader_);
            // The library answers 1 for a node, 0 at the end and -1 on a failure. A failure
            // outside the record gives -1; the end of the document anywhere, or a failure inside
            // the record, gives 63.
            if (r != 1) fail(r < 0 && !in_record ? kErrParse : kErrUnfinished);
            const int t = type();
            if (t != kNodeComment && t != kNodeWhitespace && t != kNodeSignificantWhitespace) return;
        }
    }
    // Passes over the current element and its content.
    void skip_element() {
        // An element written as <a/> has no end node. Waiting for one would run on past its
        // siblings.
        if (empty()) return;
        // Elements of the same name nested inside sit deeper, so the end node at this depth is the
        // one that belongs to the starting element.
        const int d = depth();
        for (;;) {
            next();
            if (type() == kNodeEndElement && depth() == d) return;
        }
    }
    // Unlike depth() and empty(), this answers for the attribute once attributes() has moved onto
    // one, and so do name() and value(). Ask for the element's own name before visiting its
    // attributes.
    int type() const { return xml_entry<ReaderFn>(kXml_xmlTextReaderNodeType)(reader_); }
    // On an attribute the reader answers for the attribute: the element's facts are kept.
    int depth() const { return on_attribute_ ? depth_ : xml_entry<ReaderFn>(kXml_xmlTextReaderDepth)(reader_); }
    bool empty() const {
        return on_attribute_ ? empty_ : xml_entry<ReaderFn>(kXml_xmlTextReaderIsEmptyElement)(reader_) == 1;
    }
    // The name as written, prefix included, which is why language attributes are compared with
    // "xml:lang".
    std::string_view name() const { return text_of(xml_entry<ReaderTextFn>(kXml_xmlTextReaderConstName)(reader_)); }
    std::string_view value() const {
        return text_of(xml_entry<ReaderTextFn>(kXml_xmlTextReaderConstValue)(reader_));
    }
    std::string_view encoding() const {
        return text_of(xml_entry<ReaderTextFn>(kXml_xmlTextReaderConstEncoding)(reader_));
    }
    bool in_record = false;  // inside the first record: any end of the reading is code 63

    bool is_element(std::string_view n) const { return type() == kNodeElement && name() == n; }
    bool is_end(std::string_view n) const { return type() == kNodeEndElement && name() == n; }

    // The element's attributes as (name, value) pairs, visited by index.
    template <typename F>
    void attributes(F &&visit) {
        // A negative count, the library's sign of an error, runs the loop zero times, just like an
        // element without attributes.
        const int count = xml_entry<ReaderFn>(kXml_xmlTextReaderAttributeCount)(reader_);
        if (count > 0 && !on_attribute_) {
            // The facts must be taken before the first move, since afterwards the library would
            // answer for the attribute. Callers rely on this when they visit attributes first and
            // then test empty() or walk the content.
            depth_ = depth();
            empty_ = empty();
            on_attribute_ = true;
        }
        for (int i = 0; i < count; ++i) {
            if (xml_entry<ReaderIntFn>(kXml_xmlTextReaderMoveToAttributeNo)(reader_, i) != 1) fail(25);
            // Copied because the library's strings belong to the reader and the visitor may want
            // to keep them.
            const std::string n(name()), v(value());
            visit(n, v);
        }
    }

private:
    void *reader_;
    bool on_attribute_ = false;
    int depth_ = 0;
    bool empty_ = false;
};

// Text nodes lose their trailing control characters (the first character always stays).
std::string node_text(std::string_view v) {
    // "Yes" followed by a line feed gives "Yes", while a lone line feed stays as it is. Blanks are
    // kept here and go later through sss_trim_right. The cast to unsigned keeps UTF-8 bytes from
    // 128 up from looking like control characters.
    size_t n = v.size();
    while (n > 1 && (static_cast<unsigned char>(v[n - 1]) < 32 || v[n - 1] == 127)) --n;
    return std::string(v.substr(0, n));
}

// ASCII letters only, whatever the locale: a record ident or mode list that begins with an
// accented letter is refused.
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// An integer attribute or element text as the C library reads one: leading blanks, a sign,
// digits; whatever follows is ignored; no digits give 0. Clamped to the 32-bit range.
int32_t to_int(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int64_t v = 0;
    // Clamping at every digit keeps v at most 2^31 - 1, so the next v * 10 + 9 fits easily in 64
    // bits however long the number is. "12abc" gives 12 and "-7" gives -7; the lowest possible
    // result is -(2^31 - 1).
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) v = std::min<int64_t>(v * 10 + (s[i] - '0'), INT32_MAX);
    return static_cast<int32_t>(negative ? -v : v);
}

// from_chars ignores the locale but takes neither leading blanks nor a plus sign, so both are
// passed over first. Text after the number is ignored; no number, or one out of range, gives 0.
// "inf" and "nan" do parse, which is why store_code tests for a finite value.
double to_double(const std::string &s) {
    const char *b = s.c_str();
    while (*b == ' ' || *b == '\t') ++b;
    if (*b == '+') ++b;
    double v = 0;
    const auto r = std::from_chars(b, s.c_str() + s.size(), v);
    return r.ec == std::errc() ? v : 0.0;
}

// Exact, case-sensitive match. "Default" is found at 0, so a text marked with that mode fills slot
// 0; -1 means the survey does not list the mode.
int32_t find_mode(const SssReaderState &s, std::string_view mode) {
    for (size_t i = 0; i < s.modes.size(); ++i)
        if (s.modes[i] == mode) return static_cast<int32_t>(i);
    return -1;
}

// The text directly inside the current element; `text` children with a known mode go to
// *per_mode (when given), other elements are passed over whole.
std::string own_text(Walker &w, const SssReaderState &s, std::vector<Text> *per_mode, bool *has_own) {
    // Expects the walker on the element's start, possibly on its attributes, and leaves it on the
    // element's end node, or where it was for an empty element. *per_mode must already have one
    // slot per mode.
    std::string own;
    *has_own = false;
    if (w.empty()) return own;
    const int d = w.depth();
    for (;;) {
        w.next();
        const int t = w.type();
        // The element's own end. Elements inside are consumed whole below, so their end nodes do
        // not reach this test.
        if (t == kNodeEndElement && w.depth() == d) return own;
        if ((t == kNodeText || t == kNodeCData) && w.depth() == d + 1) {
            // Text and CDATA pieces are joined in document order, each losing its own trailing
            // control characters first.
            own += node_text(w.value());
            *has_own = true;
        } else if (t == kNodeElement) {
            if (per_mode != nullptr && w.name() == "text" && w.depth() == d + 1) {
                // Stays -1 when the `text` has no mode or an unlisted one. Its content is still
                // read, which moves the walker past it, and then dropped.
                int32_t mode = -1;
                w.attributes([&](const std::string &n, const std::string &v) {
                    if (n == "mode" || n == "xml:lang") mode = find_mode(s, v);
                });
                bool any = false;
                // Without per_mode the inner call skips any `text` nested further down, so the
                // recursion goes one level deep. A later text for the same mode replaces an
                // earlier one.
                std::string content = own_text(w, s, nullptr, &any);
                if (mode >= 0) (*per_mode)[static_cast<size_t>(mode)] = std::move(content);
            } else {
                w.skip_element();
            }
        }
    }
}

// Literal codes return at once: their value stays 0 and they do not count towards largest_code.
// Numeric codes are parsed, and only finite ones can raise the maximum.
void store_code(SssVariableEntry &e, SssValueEntry &v) {
    if (e.code_format == 1) return;
    v.value = to_double(v.code);
    if (std::isfinite(v.value)) {
        const double t = std::trunc(v.value);
        // Bounded before the cast, because casting a double beyond the 64-bit range is undefined.
        // "3.7" counts as 3. The bound of a thousand million is far above kMaxResponses, so an
        // oversized code still gets the entry refused in build_variables.
        const int64_t whole = t > 1e9 ? int64_t{1000000000} : t < -1e9 ? int64_t{-1000000000} : static_cast<int64_t>(t);
        e.largest_code = std::max(e.largest_code, whole);
    }
}

// Works in two passes: first every `value` with a code is appended in document order, labelled
// where it has a default or own text; then the ones left without a label get their code as label,
// with a warning each.
void read_values(Environment *env, Walker &w, SssReaderState &s, SssVariableEntry &e) {
    if (w.empty()) return;
    const int d = w.depth();
    // A variable may hold more than one `values` element; the second pass starts here so that it
    // looks only at the values added by this call.
    const size_t first = e.values.size();
    for (;;) {
        w.next();
        if (w.type() == kNodeEndElement && w.depth() == d) break;
        if (w.type() != kNodeElement) continue;
        if (w.name() != "value") {
            w.skip_element();  // `range` and anything else: accepted, not used
            continue;
        }
        std::optional<std::string> code;
        w.attributes([&](const std::string &n, const std::string &v) {
            if (n == "code") code = v;
        });
        // A value without a code cannot be matched to data, so it is dropped together with its
        // content.
        if (!code) {
            w.skip_element();
            continue;
        }
        SssValueEntry v;
        v.code = *code;
        v.texts.assign(s.modes.size(), std::nullopt);
        bool has_own = false;
        std::string own = own_text(w, s, &v.texts, &has_own);
        // Copied before slot 0 is overwritten below.
        const Text default_text = v.texts[0];
        // When both exist, the text marked "Default" becomes `label` and the element's own text
        // takes slot 0, the slot read_dict falls back on. With only one of them, both places get
        // it. A value with texts for other modes alone stays unlabelled here.
        if ((has_own && !own.empty()) || default_text) {
            v.label = default_text ? *default_text : own;
            v.texts[0] = has_own && !own.empty() ? own : v.label;
            v.labelled = true;
            store_code(e, v);
        }
        e.values.push_back(std::move(v));
    }
    // Values without text take their code as their label.
    for (size_t i = first; i < e.values.size(); ++i) {
        SssValueEntry &v = e.values[i];
        if (v.labelled) continue;
        // Fills slot 0 alone, so texts already read for other modes are kept. From here on every
        // value has a slot 0 text, which read_dict counts on.
        v.texts[0] = v.code;
        v.label = v.code;
        v.labelled = true;
        store_code(e, v);
        send_message(env, kMsgWarnings,
                     "%sVariable[%s] contains incomplete value label, value label will be created from value tag[%s]",
                     "Warning:", e.name.c_str(), v.code.c_str());
    }
}

// Called for every element found inside a variable, whatever its name, so the attributes count
// wherever they stand.
void read_position_attributes(Walker &w, SssReaderState &s, SssVariableEntry &e) {
    w.attributes([&](const std::string &n, const std::string &v) {
        if (n == "start") {
            e.start = to_int(v);
        } else if (n == "finish") {
            e.finish = to_int(v);
            // Needs the record's format, which parse_metadata has read by now. Start 5 and finish
            // 8 give width 4 and add 4 to record_length. With an unstated format the width is left
            // to field_width.
            if (s.data_format == 0 && e.finish >= e.start) {
                // Positions run to 2^31 - 1: the width in 64 bits, at most what a line can hold.
                const int64_t width = int64_t{e.finish} - e.start + 1;
                e.width = static_cast<int32_t>(std::min<int64_t>(width, INT32_MAX));
                s.record_length += width;
            }
        } else if (n == "subfields") {
            e.subfields = to_int(v);
        } else if (n == "width") {
            e.subfield_width = to_int(v);
        }
    });
}

void read_variable(Environment *env, Walker &w, SssReaderState &s) {
    // The reference holds for the whole call because no other entry is added before the variable
    // ends.
    SssVariableEntry &e = s.entries.emplace_back();
    // One slot per mode, as own_text writes by mode number without checking the size.
    e.labels.assign(s.modes.size(), std::nullopt);
    w.attributes([&](const std::string &n, const std::string &v) {
        if (n == "ident") {
            e.ident = to_int(v);
            // Text without digits reads as 0 and is refused too. The test runs only when the
            // attribute is there.
            if (e.ident == 0) fail(kErrIdent);
        } else if (n == "type") {
            static constexpr const char *kTypes[] = {"single", "multiple", "quantity", "character",
                                                     "logical", "date", "time"};
            // Reset so that an unknown word ends as 0 and is refused. A missing attribute also
            // leaves 0, but passes here and is refused in build_variables.
            e.type = 0;
            for (int i = 0; i < 7; ++i)
                if (v == kTypes[i]) e.type = i + 1;
            if (e.type == 0) fail(kErrType);
        } else if (n == "use") {
            if (v == "serial") e.use = 1;
            else if (v == "weight") e.use = 2;
            else fail(kErrUse);
        } else if (n == "format") {
            if (v == "literal") e.code_format = 1;
            else if (v == "numeric") e.code_format = 2;
            else fail(kErrCodeFormat);
        }
    });
    if (w.empty()) return;
    const int d = w.depth();
    for (;;) {
        w.next();
        if (w.type() == kNodeEndElement && w.depth() == d) return;
        if (w.type() != kNodeElement) continue;
        // Copied before the attributes are visited: afterwards name() would answer with the last
        // attribute's name.
        const std::string n(w.name());
        read_position_attributes(w, s, e);
        bool has_own = false;
        if (n == "name") {
            e.name = own_text(w, s, nullptr, &has_own);
        } else if (n == "size") {
            e.size = to_int(own_text(w, s, nullptr, &has_own));
        } else if (n == "label") {
            // The element's own text, when not empty, wins slot 0 over a `text` marked "Default".
            // Texts for other modes have gone into e.labels already.
            std::string own = own_text(w, s, &e.labels, &has_own);
            if (has_own && !own.empty()) e.labels[0] = std::move(own);
        } else if (n == "values") {
            read_values(env, w, s, e);
        } else if (n == "text") {
            w.skip_element();
        }
        // Other elements (`position` and the like) give only their attributes.
    }
}

// Reads in a fixed order, since each step needs the one before: the whole document, the `sss`
// element with its encoding and modes, the first `record` with its format, then the variables,
// whose slots and widths depend on modes and format.
void parse_metadata(Environment *env, SssReaderState &s) {
    TransferState &t = env->transfer;
    FileObject *f = t.input_file;
    if (f == nullptr || fobj_seek64(f, 0, SEEK_END) < 0) fail(kErrSeekEnd);
    const int64_t size = fobj_tell64(f);
    // The size travels as a 32-bit number to fobj_read and to the XML library, hence the upper
    // limit.
    if (size < 0 || size > INT32_MAX - 1 || fobj_seek64(f, 0, SEEK_SET) < 0) fail(kErrSeekStart);
    std::string doc(static_cast<size_t>(size), '\0');
    if (size > 0 && fobj_read(f, doc.data(), static_cast<int32_t>(size)) != static_cast<int32_t>(size))
        fail(kErrShortRead);
    // "<br/>" reads as one blank.
    for (size_t at = doc.find("<br/>"); at != std::string::npos; at = doc.find("<br/>", at + 1))
        doc.replace(at, 5, " ");

    void *reader = xml_entry<ReaderForMemoryFn>(kXml_xmlReaderForMemory)(doc.data(), static_cast<int>(doc.size()),
                                                                         nullptr, nullptr, kParseOptions);
    // Tested before the Walker exists, because its destructor frees the reader without a null
    // test.
    if (reader == nullptr) fail(kErrNoReader);
    // Declared after `doc`, so the reader is freed before the memory it reads from, also when a
    // failure is thrown.
    Walker w(reader);
    for (int nodes = 0;; ++nodes) {
        // `sss` must be among the first nine nodes; comments and whitespace do not count, as
        // next() passes over them. This turns away other XML documents early.
        if (nodes >= 9) fail(kErrNoSss);
        w.next();
        if (w.is_element("sss")) break;
    }
    // The document's declared encoding names the data file's.
    const std::string_view declared = w.encoding();
    // Without a declaration the name already in the transfer stays. The new one is duplicated
    // because the view belongs to the reader.
    if (!declared.empty()) {
        mem_free(env, t.file_input_encoding);
        t.file_input_encoding = mem_strndup(env, declared.data(), declared.size());
    }
    if (enc_open_input(env, ENC_FROM_MODULE | ENC_KEEP_INPUT_NAMES | ENC_KEEP_RECORDS | ENC_NO_CONVERTER) != 0)
        fail(kErrNoReader);

    // The members: the modes of the survey, or the languages of the standard's language form
    // (languages="EN FR", texts marked xml:lang="FR"); a name listed twice is one member.
    w.attributes([&](const std::string &n, const std::string &v) {
        if (n != "modes" && n != "languages") return;
        size_t b = 0;
        while (b < v.size() && v[b] == ' ') ++b;
        std::string list = v.substr(b);
        // sss_trim_right shortens the text in place but cannot change the string's size, so its
        // answer is used to resize. The same pair of steps returns in read_dict.
        list.resize(static_cast<size_t>(sss_trim_right(list.data())));
        // An attribute that is present but empty or blank is refused, not taken as "no modes".
        if (list.empty() || !is_letter(list[0])) fail(kErrModes);
        for (size_t at = 0; at < list.size();) {
            while (at < list.size() && (list[at] == ' ' || list[at] == '\t')) ++at;
            size_t end = at;
            while (end < list.size() && list[end] != ' ' && list[end] != '\t') ++end;
            // With "EN FR" the list becomes Default, EN, FR, so EN is member 1 and FR member 2. A
            // listed "Default" matches slot 0 and adds nothing.
            if (end > at && find_mode(s, std::string_view(list).substr(at, end - at)) < 0)
                s.modes.push_back(list.substr(at, end - at));
            at = end;
        }
    });
    if (w.empty()) fail(kErrUnfinished);

    // On to the first record; what stands before it is not kept.
    for (;;) {
        w.next();
        if (w.is_element("record")) break;
        // Elements other than `text` are walked into, not skipped, so the record is found inside
        // its enclosing elements.
        if (w.is_element("text")) w.skip_element();
        if (w.is_end("sss")) fail(kErrUnfinished);
    }
    w.attributes([&](const std::string &n, const std::string &v) {
        if (n == "ident") {
            // Only the first character is checked; the ident itself is not kept.
            if (v.empty() || !is_letter(v[0])) fail(kErrRecordIdent);
        } else if (n == "skip") {
            // A negative count means no lines to skip.
            s.skip = std::max(0, to_int(v));
        } else if (n == "href") {
            // Kept as written; open_data_file puts it through safe_href before opening anything.
            s.href = v;
        } else if (n == "encoding") {
            s.data_encoding = v;
        } else if (n == "format") {
            if (v == "csv") s.data_format = 1;
            else if (v == "fixed") s.data_format = 0;
            else fail(kErrRecordFormat);
        }
    });
    if (w.empty()) return;
    const int d = w.depth();
    // From here a broken document is reported as unfinished, not as a parse failure.
    w.in_record = true;
    for (;;) {
        w.next();
        if (w.type() == kNodeEndElement && w.depth() == d) break;
        if (w.is_element("variable")) read_variable(env, w, s);
        else if (w.type() == kNodeElement) w.skip_element();
    }
    xml_entry<ReaderFn>(kXml_xmlTextReaderClose)(reader);
}

// ---- Dictionary and data file ----

int32_t field_width(SssVariableEntry &e) {
    // A width already known is final and later calls return it. Otherwise the first source that
    // fits wins: the size, start and finish, then subfields times their width (3 subfields of 2
    // give 6), and 1 when nothing is stated.
    if (e.width != 0) return e.width;
    if (e.size >= 1) e.width = e.size;
    else if (e.finish > e.start && e.start > 0) e.width = e.finish - e.start + 1;
    else if (e.subfields > 0 && e.subfield_width > 0 && int64_t{e.subfields} * e.subfield_width <= INT32_MAX)
        e.width = e.subfields * e.subfield_width;
    else e.width = 1;
    return e.width;
}

// An `href` names a file at or below the document's directory.
bool safe_href(const std::string &h) {
    // Refuses an empty name, a leading slash of either kind and a colon anywhere, which covers
    // drive letters and URLs.
    if (h.empty() || h[0] == '/' || h[0] == '\\' || h.find(':') != std::string::npos) return false;
    size_t at = 0;
    while (at <= h.size()) {
        size_t end = h.find_first_of("/\\", at);
        if (end == std::string::npos) end = h.size();
        // Compares whole path parts: "a/../b" is refused while "a..b" passes. The loop runs while
        // `at` <= the size, so the last part is compared as well.
        if (h.compare(at, end - at, "..") == 0) return false;
        at = end + 1;
    }
    return true;
}

// Commas outside double quotes, counted from the line's end.
int64_t count_commas(const char *line, int32_t length) {
    // A comma counts when an even number of quotes stands to its right. In a,"b,c",d the inner
    // comma has one quote after it and is left out, which gives 2.
    int64_t commas = 0, quotes = 0;
    for (int32_t i = length - 1; i >= 0; --i) {
        if (line[i] == '"') ++quotes;
        else if (line[i] == ',' && quotes % 2 == 0) ++commas;
    }
    return commas;
}

// The data bytes p[0..n) in UTF-8 into s.field (converted when the data file's encoding is not
// UTF-8, else checked); a NUL follows the text. Bytes the encoding cannot read are replaced and
// counted, or stop the transfer, as the encoding options say.
std::string_view to_utf8(Environment *env, SssReaderState &s, const char *p, int32_t n) {
    // Nothing to convert: the field is emptied, so that text from the previous call does not show
    // through.
    if (n < 1) {
        s.field.clear();
        return s.field;
    }
    // Four output bytes for each input byte, and a few to spare. In 64 bits, because above
    // 536,870,910 input bytes the product no longer fits the 32-bit lengths used below.
    const int64_t room = int64_t{n} * 4 + 4;
    if (room > INT32_MAX) raise_fatal_error(env, "Data line too long", nullptr);
    // The buffer only grows, so that the record path allocates once.
    if (s.field.size() < static_cast<size_t>(room)) s.field.resize(static_cast<size_t>(room));
    int kind = kEncOk;
    const int32_t m = enc_transcode(env, &s.encoder, reinterpret_cast<const unsigned char *>(p), n, s.field.data(), 0, 0,
                                    static_cast<int32_t>(room - 1), 0, 1, 0, &kind, "Error encoding input data record, ",
                                    -1, static_cast<int>(std::min<int64_t>(s.lines_read, INT32_MAX)),
                                    &env->transfer.encoding_error_counts[kCountInputRecords]);
    // Cuts the buffer to the text written, treating a negative answer as no text. The string then
    // keeps a NUL right after the text, which the comma-separated reader needs. The returned view
    // is good until the next call.
    s.field.resize(static_cast<size_t>(std::clamp<int32_t>(m, 0, static_cast<int32_t>(room - 1))));
    return s.field;
}

// The next line of the data file, as its bytes: 1 with *length, -1 at the end.
int read_raw(Environment *env, SssReaderState &s, int32_t *length) { return txt_read_raw_line(env, s.raw, length); }

// The data file's encoding: the caller's when named, else the one the record states (Triple-S 3.0),
// else the one the document declares, else UTF-8.
void open_converter(Environment *env, SssReaderState &s) {
    const TransferState &t = env->transfer;
    const char *from = t.input_encoding_name;
    if (from == nullptr || from[0] == '\0') from = s.data_encoding.empty() ? nullptr : s.data_encoding.c_str();
    if (from == nullptr || from[0] == '\0') from = t.file_input_encoding;
    // Done before the flags are set, so nothing remains of an earlier converter.
    s.encoder.release();
    s.encoder.flags = ENC_INPUT_AREA;
    if (from == nullptr || from[0] == '\0' || strcasecmp(from, "UTF-8") == 0 || strcasecmp(from, "UTF8") == 0) {
        // With no converter, has_converter() is false, and build_variables leaves string widths as
        // declared.
        s.encoder.flags |= ENC_NO_CONVERTER | ENC_UNICODE;
        return;
    }
    if (enc_open_converter(env, from, "UTF-8", &s.encoder.converter) != 0) {
        s.encoder.converter = nullptr;
        raise_fatal_error(env, "Required data transcoding from \"%s\" to \"UTF-8\" is not supported", from);
    }
}

// Replaces the document in t.input_file with the data file, so it must run after parse_metadata.
// It also settles the line limit, the converter and, when the record did not say, the data format.
void open_data_file(Environment *env, SssReaderState &s) {
    TransferState &t = env->transfer;
    const std::string input(t.input_path);
    const size_t slash = input.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string() : input.substr(0, slash + 1);
    std::string base = input.substr(dir.size());
    // Only the last extension goes: survey.v2.xml leads to survey.v2.asc and then survey.v2.csv.
    const size_t dot = base.find_last_of('.');
    if (dot != std::string::npos) base.resize(dot);
    std::string path;
    if (s.href) {
        path = dir + *s.href;
        // Checked after the path is built so that the message can show it.
        if (!safe_href(*s.href)) raise_fatal_error(env, "Cannot open data file: %s", path.c_str());
    } else {
        path = dir + base + ".asc";
        // Mode 0 asks only whether the file exists. When neither does, the open below fails and
        // the message names the .csv file.
        if (access_utf8(path.c_str(), 0) != 0) path = dir + base + ".csv";
    }
    fobj_close(t.input_file);
    // Cleared between closing and opening, so the transfer does not hold a closed file while the
    // next one is opened.
    t.input_file = nullptr;
    t.input_file = fobj_open(env, path.c_str(), "rb", kDataFileBuffer);
    if (t.input_file == nullptr) raise_fatal_error(env, "Cannot open data file: %s", path.c_str());
    // The declared positions plus 8 bytes, so 72 columns give a limit of 80. When no widths were
    // summed, as in comma-separated data, or the sum is too large, 8192 is used.
    txt_set_max_line_width(env, s.record_length < 1 || s.record_length > INT32_MAX - 8
                                    ? 8192
                                    : static_cast<int32_t>(s.record_length + 8));
    open_converter(env, s);
    if (s.data_format != -1) return;
    int32_t length = 0;
    // Counts in whichever line was read last, since it refers to s.raw and `length` and not to
    // copies.
    auto commas = [&] { return count_commas(reinterpret_cast<const char *>(s.raw.data()), length); };
    if (read_raw(env, s, &length) < 0) fail(kErrNoFirstLine);
    const int64_t want = static_cast<int64_t>(s.entries.size()) - 1;
    // Three variables need exactly two commas. The second line, if there is one, must agree,
    // otherwise the data counts as fixed. A single variable expects none, so a first line without
    // commas passes.
    if (commas() == want) {
        s.data_format = 1;
        if (read_raw(env, s, &length) > 0 && commas() != want) s.data_format = 0;
    } else {
        s.data_format = 0;
    }
    // The lines read for the guess are real data or lines to skip, and the record readers must see
    // them again.
    if (fobj_seek64(t.input_file, 0, SEEK_SET) < 0) fail(kErrRewind);
}

// A response name: the entry's name cut (at a whole character) so that the suffix fits.
std::string response_name(const std::string &name, int32_t r) {
    char suffix[16];
    // The suffix follows the case of the last character: "brand" gives brand_r1, while "Q5",
    // ending in a digit, gives Q5_R1.
    const bool lower = !name.empty() && name.back() >= 'a' && name.back() <= 'z';
    std::snprintf(suffix, sizeof suffix, lower ? "_r%d" : "_R%d", r + 1);
    // Counted in bytes. The loop below then steps back while the cut falls on a UTF-8 continuation
    // byte, so no character is split.
    size_t keep = std::min(name.size(), static_cast<size_t>(kVarNameMax) - std::strlen(suffix));
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return name.substr(0, keep) + suffix;
}

// The first loop checks every entry, settles widths and counts variables; the second creates them.
// The total must be known first, because both the variable list and the links are sized once.
void build_variables(Environment *env, SssReaderState &s) {
    TransferState &t = env->transfer;
    if (s.selected < 0) fail(kErrNoMode);
    // Comes first because the format decides how `start` is read, and the converter decides how
    // wide strings become.
    open_data_file(env, s);
    const bool csv = s.data_format == 1;
    const size_t n_entries = s.entries.size();
    // Entries in the order the data holds them: by field number for comma-separated data, in
    // document order for fixed data.
    std::vector<SssVariableEntry *> order;
    if (csv) order.assign(n_entries, nullptr);
    int64_t count = 0;
    for (SssVariableEntry &e : s.entries) {
        // In comma-separated data `start` is a field number, so it cannot exceed the number of
        // entries.
        if (csv && e.start > static_cast<int64_t>(n_entries)) fail(kErrStartBeyond);
        if (e.finish != 0 && e.finish < e.start) fail(kErrNoVariable);
        if (e.type == kMultiple) {
            if (e.subfields > 0) {
                if (e.subfields > kMaxResponses) fail(kErrNoVariable);
                count += e.subfields;
                field_width(e);
                // Needs the total width from field_width just above: width 6 with 3 subfields
                // gives 2 each. A quotient of 0 is read as 1 further down.
                if (e.subfield_width == 0) e.subfield_width = e.width / e.subfields;
            } else {
                if (e.largest_code > kMaxResponses) fail(kErrNoVariable);
                // One column per response, raised to the largest code: positions 5 to 8 with codes
                // up to 6 give six responses, not four.
                if (e.width <= e.largest_code) e.width = static_cast<int32_t>(e.largest_code);
                // Also refuses an entry with neither a width nor codes, which would give no
                // response at all.
                if (e.width > kMaxResponses || e.width < 1) fail(kErrNoVariable);
                count += e.width;
            }
        } else {
            field_width(e);
            ++count;
        }
        if (csv) {
            // Two entries on the same field, or one without a start, are refused. With n entries
            // on distinct fields from 1 to n, every slot ends up filled.
            if (e.start < 1 || order[static_cast<size_t>(e.start - 1)] != nullptr) fail(kErrNoVariable);
            order[static_cast<size_t>(e.start - 1)] = &e;
        }
    }
    if (!csv)
        for (SssVariableEntry &e : s.entries) order.push_back(&e);
    if (count > INT32_MAX / 2) fail(kErrNoVariable);
    var_list_alloc(env, static_cast<int32_t>(count));
    // Each variable keeps a pointer to its link, so the vector must not reallocate while it is
    // filled.
    s.links.reserve(static_cast<size_t>(count));
    int64_t index = 0;
    for (SssVariableEntry *ep : order) {
        if (ep == nullptr) continue;
        SssVariableEntry &e = *ep;
        // 0 for an ordinary variable; the loop still runs once for it, while response_count keeps
        // the 0 that tells the readers apart.
        const int32_t responses = e.type == kMultiple ? (e.subfields > 0 ? e.subfields : e.width) : 0;
        for (int32_t r = 0; r < std::max(responses, 1); ++r) {
            Variable *v = var_at(env, index++);
            SssVariableLink &l = s.links.emplace_back();
            l.variable = v;
            l.entry = &e;
            l.response_index = r;
            l.response_count = responses;
            l.bitstring = e.type == kMultiple && e.subfields <= 0;
            v->selected = 0;
            v->module_data[0] = &l;
            int32_t width = e.width;
            if (e.type == kMultiple) {
                width = e.subfield_width > 0 ? e.subfield_width : 1;
                // Zero-based column of the response: start 10 with subfields of 2 puts the fourth
                // response (r = 3) at 9 + 6 = 15.
                const int64_t col = int64_t{e.start} - 1 + int64_t{r} * (e.subfield_width > 0 ? e.subfield_width : 1);
                v->input_position = static_cast<uint32_t>(std::clamp<int64_t>(col, 0, INT32_MAX));
                const std::string name = response_name(e.name, r);
                var_set_name(env, v, name.c_str(), name.size());
            } else {
                v->input_position = csv ? 0u : static_cast<uint32_t>(std::max(e.start - 1, 0));
                var_set_name(env, v, e.name.c_str(), std::min<size_t>(e.name.size(), kVarNameMax));
            }
            switch (e.type) {
                case kSingle:
                    if (e.code_format == 1) {
                        v->type = kTypeString;
                        // A stated size overrides the width derived from the position, for the
                        // field cut from the data as well as for printing.
                        if (e.size > 0) width = e.size;
                        v->print_width = width;
                    } else {
                        v->type = kTypeLong;
                        v->print_width = 10;
                    }
                    break;
                case kMultiple: v->type = kTypeInt; v->print_width = 5; break;
                case kQuantity: v->type = kTypeDouble; v->print_width = 12; break;
                case kCharacter:
                    v->type = kTypeString;
                    if (e.size > 0) width = e.size;
                    v->print_width = width;
                    break;
                case kLogical: v->type = kTypeByte; v->print_width = 1; break;
                case kDate: v->type = kTypeDate; v->print_width = 8; break;
                case kTime: v->type = kTypeTime; v->print_width = 8; break;
                // Catches entries that never stated a type.
                default: fail(kErrNoVariable);
            }
            v->input_width = static_cast<uint32_t>(std::max(width, 1));
            // Columns count the data file's bytes; converted, a character takes up to three.
            if (v->type == kTypeString && s.encoder.has_converter())
                v->print_width = static_cast<int32_t>(std::min<int64_t>(int64_t{v->print_width} * 3, INT32_MAX));
        }
    }
    t.variable_count = static_cast<int32_t>(count);
}

// Covers the labels only, not the codes, and ignores case for variables that are not strings. A
// match is therefore just a hint, which same_labels confirms.
void label_checksum(const std::string &text, bool string, uint16_t *crc) {
    for (unsigned char c : text) crc16_add_printable(string ? c : std::tolower(c), crc);
}

// Value labels are shared only when codes and labels are equal.
bool same_labels(const Variable *a, const Variable *b) {
    if (a->label_count != b->label_count || a->type != b->type) return false;
    for (uint16_t i = 0; i < a->label_count; ++i) {
        const ValueLabel &x = a->labels[i], &y = b->labels[i];
        if (x.value_length != y.value_length || x.label_length != y.label_length) return false;
        // A length of 0 marks a numeric code, compared as a number; otherwise the code texts are
        // compared byte by byte.
        if (x.value_length == 0 ? !(x.value == y.value)
                                : std::memcmp(x.value_text, y.value_text, static_cast<size_t>(x.value_length)) != 0)
            return false;
        if (std::memcmp(x.label, y.label, static_cast<size_t>(x.label_length)) != 0) return false;
    }
    return true;
}

// Fills labels for the selected mode, falling back on slot 0 wherever that mode has no text, then
// gathers variables with equal value labels into named sets.
void read_dict(Environment *env, SssReaderState &s) {
    const size_t m = static_cast<size_t>(s.selected);
    std::vector<uint16_t> checksums(s.links.size(), 0);
    for (size_t i = 0; i < s.links.size(); ++i) {
        SssVariableLink &l = s.links[i];
        Variable *v = l.variable;
        const SssVariableEntry &e = *l.entry;
        const Text &chosen = m < e.labels.size() && e.labels[m] ? e.labels[m] : e.labels[0];
        std::string text = chosen ? *chosen : std::string();
        text.resize(static_cast<size_t>(sss_trim_right(text.data())));
        std::string label;
        // Response 2 of "Brands seen" becomes "Brands seen - Response 2", and of "brands seen"
        // becomes "brands seen - response 2". With no label at all it is just "Response 2".
        if (l.response_count == 0) {
            label = text;
        } else {
            const std::string number = std::to_string(l.response_index + 1);
            if (!chosen) label = "Response " + number;
            else if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') label = text + " - response " + number;
            else label = text + " - Response " + number;
        }
        v->label = nullptr;
        v->label_length = 0;
        if (!label.empty()) {
            v->label = mem_strdup_room(env, label.c_str(), 3);
            v->label_length = static_cast<uint32_t>(label.size());
        }
        if (e.values.empty()) continue;
        l.grouped = false;
        // label_count is a 16-bit field, so values beyond 65535 are left out.
        const size_t n = std::min<size_t>(e.values.size(), UINT16_MAX);
        // The codes do not depend on the mode. If the array already exists, it is kept and only
        // the label texts are set again below.
        if (v->labels == nullptr) {
            v->labels = static_cast<ValueLabel *>(mem_alloc(env, sizeof(ValueLabel) * n, 1, kAllocValueLabels));
            if (v->labels == nullptr) raise_fatal_error(env, "Out of memory at position %s", "4080");
            v->label_count = static_cast<uint16_t>(n);
            for (size_t k = 0; k < n; ++k) {
                ValueLabel &vl = v->labels[k];
                if (v->type == kTypeString) {
                    vl.value_text = mem_strndup(env, e.values[k].code.data(), e.values[k].code.size());
                    vl.value_length = static_cast<int32_t>(e.values[k].code.size());
                } else {
                    vl.value = e.values[k].value;
                    vl.value_length = 0;
                }
                vl.missing_code = 0;
            }
        }
        for (size_t k = 0; k < n; ++k) {
            const SssValueEntry &ve = e.values[k];
            const Text &vt = m < ve.texts.size() && ve.texts[m] ? ve.texts[m] : ve.texts[0];
            if (!vt) fail(kErrNoText);
            std::string lt = *vt;
            lt.resize(static_cast<size_t>(sss_trim_right(lt.data())));
            v->labels[k].label = mem_strndup(env, lt.data(), lt.size());
            v->labels[k].label_length = static_cast<int32_t>(lt.size());
            // The checksum runs on over all labels of the variable in order, so the same labels in
            // another order normally give another sum.
            label_checksum(lt, v->type == kTypeString, &checksums[i]);
        }
        env->transfer.value_labels_present = 1;
    }
    // Value-label sets: the checksums pick candidates, the codes and labels decide.
    int32_t c = 0;
    // The first variable not yet in a set leads a new one and collects every later match.
    // Responses of one multiple entry have the same codes and labels and so end up together.
    for (size_t i = 0; i < s.links.size(); ++i) {
        SssVariableLink &leader = s.links[i];
        Variable *lv = leader.variable;
        if (lv->label_count == 0 || leader.grouped) continue;
        char letters[8] = {};
        col_letters(c++, letters);
        char set_name[16];
        std::snprintf(set_name, sizeof set_name, "VLAB%s", letters);
        lv->label_set_name = intern_name(env, set_name);
        lv->label_sharers = nullptr;
        leader.grouped = true;
        Variable *last = lv;
        for (size_t j = i + 1; j < s.links.size(); ++j) {
            SssVariableLink &other = s.links[j];
            Variable *ov = other.variable;
            // The cheap tests stand first; the full comparison runs only for equal checksums,
            // which keeps this pairwise search affordable.
            if (ov->label_count == 0 || other.grouped || checksums[j] != checksums[i] || !same_labels(lv, ov))
                continue;
            ov->label_set_name = lv->label_set_name;
            other.grouped = true;
            (void)last;
            last = ov;
        }
    }
}

// The fields of one line: dates YYYYMMDD (years 1 to 2999), times HHMMSS (hours 0 to 24).
bool digits(const char *p, int n, int32_t *out) {
    // Reads exactly n characters, so the caller must have checked the length. *out is left alone
    // on failure. Four digits at most are asked for, far from overflow.
    int32_t v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + (p[i] - '0');
    }
    *out = v;
    return true;
}

// Answers false for anything it cannot read, and the callers store that as missing. Characters
// after the eighth of a date or the sixth of a time are ignored.
bool parse_date_field(const char *p, size_t n, int type, double *value) {
    DateParts parts{};
    if (type == kTypeDate) {
        int32_t y = 0, mo = 0, d = 0;
        // The length is tested first, so the digits are never read beyond the field.
        if (n < 8 || !digits(p, 4, &y) || !digits(p + 4, 2, &mo) || !digits(p + 6, 2, &d)) return false;
        if (d < 1 || d > 31 || mo < 1 || mo > 12 || y < 1 || y > 2999) return false;
        parts.year = y;
        // Months count from 0 in DateParts: 20240315 is stored as year 2024, month 2, day 15.
        parts.month = mo - 1;
        parts.day = d;
        parts.flags = kDatePresent;
    } else {
        int32_t h = 0, mi = 0, sec = 0;
        if (n < 6 || !digits(p, 2, &h) || !digits(p + 2, 2, &mi) || !digits(p + 4, 2, &sec)) return false;
        if (sec > 59 || mi > 59 || h > 24) return false;
        parts.hour = h;
        parts.minute = mi;
        parts.second = sec;
        parts.flags = kTimePresent;
    }
    // The day was checked only against 31 above; the conversion's own answer has the last word.
    return date_parts_to_exact_value(parts, value) == 0;
}

// Writes a double whatever the variable's type. memcpy is used because the offset need not be
// aligned. The caller must have checked that the variable is selected and that a record buffer
// exists.
void put_number(Environment *env, Variable *v, double value) {
    std::memcpy(env->transfer.record_buffer + v->offset, &value, sizeof value);
}
// Checks the selection itself, since the comma-separated reader calls it before its own test. The
// one zero byte makes a string empty; for other types missing_now carries the meaning.
void put_missing(Environment *env, Variable *v, uint16_t code) {
    v->missing_now = code;
    if (v->selected && env->transfer.record_buffer != nullptr) env->transfer.record_buffer[v->offset] = 0;
}

void put_string(Environment *env, Variable *v, const char *text, size_t n) {
    const uint32_t room = record_string_room(env, v);
    if (room == 0) return;
    char *out = reinterpret_cast<char *>(env->transfer.record_buffer + v->offset);
    // Gives the copy a terminating NUL, as txt_copy_bounded is told the room but not the length of
    // the text.
    std::string tmp(text, n);
    txt_copy_bounded(out, tmp.c_str(), static_cast<int32_t>(std::min<uint32_t>(room, INT32_MAX)));
}

void store_numeric(Environment *env, SssVariableLink &l, const char *p, int32_t n) {
    Variable *v = l.variable;
    double value = 0;
    const int32_t missing = txt_parse_number_field(env, p, n, 0, &value);
    v->missing_now = static_cast<uint16_t>(missing);
    // In a bitstring the column says only yes or no: a 1 in the third column is stored as 3, the
    // response's number, and anything else as 0.
    if (l.bitstring && missing == 0) value = value == 1.0 ? l.response_index + 1 : 0;
    // A missing value still writes 0, so nothing from the previous record stays in the buffer.
    put_number(env, v, missing == 0 ? value : 0.0);
}

int32_t read_fixed_record(Environment *env, SssReaderState &s) {
    TransferState &t = env->transfer;
    int32_t length = 0;
    // Runs before the first record only. Skipped lines are not added to lines_read in fixed data.
    if (s.lines_read == 0)
        for (int32_t i = 0; i < s.skip; ++i)
            if (read_raw(env, s, &length) < 0) return -1;
    ++s.lines_read;
    // Lines that are empty or hold a single blank are passed over and do not become records.
    do {
        if (read_raw(env, s, &length) < 0) return -1;
    } while (length == 0 || (length == 1 && s.raw[0] == ' '));
    const char *line = reinterpret_cast<const char *>(s.raw.data());
    for (SssVariableLink &l : s.links) {
        Variable *v = l.variable;
        if (!v->selected || t.record_buffer == nullptr) continue;
        v->missing_now = 0;
        const uint32_t col = v->input_position;
        // A line may end before its last fields; those variables are missing, not an error.
        if (col >= static_cast<uint32_t>(length)) {
            put_missing(env, v, kMissingSystem);
            continue;
        }
        const char *p = line + col;
        // The last field on a short line is cut at the line's end.
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(v->input_width, length - int64_t{col}));
        if (v->type == kTypeString) {
            // Trailing blanks are padding in fixed data, and a field of nothing but blanks is
            // missing.
            int32_t e = n;
            while (e > 0 && p[e - 1] == ' ') --e;
            if (e == 0) {
                put_missing(env, v, kMissingSystem);
                continue;
            }
            const std::string_view text = to_utf8(env, s, p, e);
            put_string(env, v, text.data(), text.size());
        } else if (v->type == kTypeDate || v->type == kTypeTime) {
            double value = 0;
            // Gets the rest of the line, not the field's declared width; the parser takes its 8 or
            // 6 characters from the front.
            if (parse_date_field(p, static_cast<size_t>(length - int64_t{col}), v->type, &value)) put_number(env, v, value);
            else put_missing(env, v, kMissingSystem);
        } else {
            store_numeric(env, l, p, n);
        }
    }
    return 0;
}

int32_t read_csv_record(Environment *env, SssReaderState &s) {
    TransferState &t = env->transfer;
    int32_t length = 0;
    if (s.lines_read == 0)
        for (int32_t i = 0; i < s.skip; ++i) {
            if (read_raw(env, s, &length) < 0) return -1;
            ++s.lines_read;
        }
    ++s.lines_read;
    if (txt_read_raw_quoted_line(env, s.raw, &length, '"') < 0) {  // a quoted field may span lines
        s.lines_read = 0;
        return -1;
    }
    // The whole line is converted once and split afterwards, so the fields below are already
    // UTF-8.
    to_utf8(env, s, reinterpret_cast<const char *>(s.raw.data()), length);
    if (length == 1 && s.field[0] == ' ') s.field.clear();
    // Fields are cut in place inside s.field, so `field` stays good only until the next
    // conversion.
    char *cursor = s.field.data();
    char *end = cursor + s.field.size();
    bool ended = false;
    char *field = nullptr;
    size_t at = 0;  // multiple responses: the position inside the shared field
    for (SssVariableLink &l : s.links) {
        Variable *v = l.variable;
        v->missing_now = 0;
        if (ended || cursor >= end) {
            ended = true;
            put_missing(env, v, kMissingSystem);
            continue;
        }
        // The responses of one multiple entry share a field, so only the first one fetches it.
        // This happens before the selection test, so an unselected variable still uses up its
        // field and the later ones stay in step.
        if (l.response_count == 0 || l.response_index == 0) {
            int32_t quoted = 0;
            char *f = cursor;
            cursor = txt_next_field(env, &f, &quoted);
            field = f;
            at = 0;
        }
        if (!v->selected || t.record_buffer == nullptr) continue;
        const size_t flen = std::strlen(field);
        if (flen == 0) {
            put_missing(env, v, kMissingSystem);
            continue;
        }
        if (l.response_count > 0) {
            if (at < flen) {
                const int32_t w = static_cast<int32_t>(std::max<uint32_t>(v->input_width, 1));
                store_numeric(env, l, field + at, static_cast<int32_t>(std::min<size_t>(w, flen - at)));
                at += static_cast<size_t>(w);
            } else {
                put_number(env, v, 0);
                v->missing_now = kMissingSystem;
            }
        } else if (v->type == kTypeString) {
            put_string(env, v, field, flen);
        } else if (v->type == kTypeDate || v->type == kTypeTime) {
            double value = 0;
            if (parse_date_field(field, flen, v->type, &value)) put_number(env, v, value);
            else put_missing(env, v, kMissingSystem);
        } else {
            int32_t missing = 0, decimals = 0, ndigits = 0, status = 0;
            const double value = txt_parse_number(env, field, static_cast<int32_t>(flen), &missing, &decimals,
                                                  &ndigits, &status);
            v->missing_now = static_cast<uint16_t>(missing);
            put_number(env, v, missing == 0 ? value : 0.0);
        }
    }
    return 0;
}

// Null when no input is open; the entry points below test for that before using the state.
SssReaderState *state_of(Environment *env) { return state_as<SssReaderState>(env->transfer.input_state); }

}  // namespace

// Shortens the text in place and returns the new length; null gives 0. Callers that pass a
// string's data must resize the string to the answer.
int32_t sss_trim_right(char *text) {
    if (text == nullptr) return 0;
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t' || text[n - 1] == '\r' || text[n - 1] == '\n')) --n;
    text[n] = '\0';
    return static_cast<int32_t>(n);
}

// The library has to load before anything uses xml_entry, and the metadata has to be complete
// before the variables are built. A failure is reported here and answered with -1; the state stays
// with the transfer until it is closed.
int32_t sss_open_input(Environment *env) {
    TransferState &t = env->transfer;
    auto &s = make_state<SssReaderState>(t.input_state);
    int32_t code = 0;
    bool built = false;
    try {
        if (xml_load_library(env) != 0) fail(kErrLibrary);
        parse_metadata(env, s);
        built = true;
        build_variables(env, s);
    } catch (const Failure &f) {
        code = f.code;
    }
    if (code != 0) {
        (void)built;
        report_module_error(env, kModuleErrorInput, code, kModuleErrorDictionary, 0);
        return -1;
    }
    return 0;
}

// At least 1 for an open survey, as "Default" is always listed.
int32_t sss_member_count(Environment *env) {
    SssReaderState *s = state_of(env);
    return s == nullptr ? -1 : static_cast<int32_t>(s->modes.size());
}

int32_t sss_get_member_name(Environment *env, int32_t index, char *buffer) {
    SssReaderState *s = state_of(env);
    if (s == nullptr) return -1;
    if (index < 0 || static_cast<size_t>(index) >= s->modes.size()) return kErrNameIndex;
    // The name as a blank-padded field of 32 characters, trimmed.
    char field[32];
    std::memset(field, ' ', sizeof field);
    const std::string &mode = s->modes[static_cast<size_t>(index)];
    // A longer mode name is cut to its first 32 bytes.
    std::memcpy(field, mode.data(), std::min(mode.size(), sizeof field));
    copy_field_trim(buffer, field, sizeof field);
    return 0;
}

// An unknown name leaves the earlier selection in place. The choice takes effect when
// sss_read_dict runs, since that is where the labels are picked.
int32_t sss_select_member(Environment *env, const char *name) {
    SssReaderState *s = state_of(env);
    if (s == nullptr) return -1;
    const int32_t m = find_mode(*s, name);
    if (m < 0) return kErrNoSuchMode;
    s->selected = m;
    return 0;
}

// Selects the "Default" member.
int32_t sss_select_member_index(Environment *env) {
    SssReaderState *s = state_of(env);
    if (s == nullptr) return -1;
    if (s->modes.empty()) return kErrNoSuchIndex;
    s->selected = 0;
    return 0;
}

int32_t sss_read_dict(Environment *env) {
    SssReaderState *s = state_of(env);
    int32_t code = 0;
    try {
        if (s == nullptr) fail(kErrDictNoState);
        if (s->selected < 0) fail(kErrNoMode);
        read_dict(env, *s);
    } catch (const Failure &f) {
        code = f.code;
    }
    if (code != 0) {
        report_module_error(env, kModuleErrorInput, code, kModuleErrorDictionary, 0);
        return -1;
    }
    // Set only after the dictionary is complete, so a failed read leaves the transfer's record
    // function unchanged.
    env->transfer.read_record = sss_read_record;
    return 1;
}

// 0 for a record, -1 at the end of the data, -2 with an error reported when no survey is open.
int32_t sss_read_record(Environment *env) {
    SssReaderState *s = state_of(env);
    if (s == nullptr) {
        report_module_error(env, kModuleErrorInput, kErrDataNoState, kModuleErrorData, 0);
        return -2;
    }
    const int32_t r = s->data_format == 1 ? read_csv_record(env, *s) : read_fixed_record(env, *s);
    return r < 0 ? -1 : 0;
}

int32_t sss_close_input(Environment *env) {
    // Destroys the entries and links, so the links' addresses kept in the variables must not be
    // used afterwards.
    env->transfer.input_state.reset();
    return 0;
}

}  // namespace kr
