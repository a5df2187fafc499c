// XML Document files written (see xmldoc_write.h and xmldoc_layout.h).
//
// Both the document and the schema go through the XML library's text writer into file objects
// of the library's own (the document into the core's output file), so that a failed write is
// seen like any other and a failed transfer deletes both. The schema is complete before the
// document starts; the document is ended at close.
//
// Element names are the variables' output names made legal XML Names, unique without regard to
// case (as the reader finds them) and, in the own layout, none of its eight element names (each
// is a global element of the schema). Characters XML 1.0 cannot hold become U+FFFD.
#include "formats/columnar_markup/xmldoc_write.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <strings.h>
#include <unordered_set>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/module_state.h"
#include "core/option_slots.h"
#include "core/output.h"
#include "formats/columnar_markup/xmldoc_layout.h"
#include "formats/text/delimited.h"
#include "korrapin.h"
#include "platform/date_format.h"
#include "platform/file_object.h"
#include "platform/library_binding.h"
#include "platform/number_text.h"
#include "platform/string_util.h"

namespace kr {
namespace {

using namespace xmldoc;

// Module codes of the sentences.
constexpr int32_t kErrSlotInUse = 10;
constexpr int32_t kErrNoState = 11;
// Raised by a row call that finds no writer state, that is, before a successful open or after the
// close.
constexpr int32_t kErrRecordEnd = 23;
// Raised while opening, for a layout number outside the supported ones, the generic layout
// included.
constexpr int32_t kErrNoRecordElement = 24;
constexpr int32_t kErrSchemaPath = 25;  // the output itself would be the schema
constexpr int32_t kLibraryFailed = -1;  // a text writer that cannot be made

constexpr int kSchemaBuffer = 8192;

using WriteCallback = int (*)(void *, const char *, int);
using CloseCallback = int (*)(void *);
using OutputBufferFn = void *(*)(WriteCallback, CloseCallback, void *, void *);
using NewWriterFn = void *(*)(void *);
using WriterFn = int (*)(void *);
using IndentFn = int (*)(void *, int);
using StartDocumentFn = int (*)(void *, const char *, const char *, const char *);
using WriterTextFn = int (*)(void *, const unsigned char *);
using WriterPairFn = int (*)(void *, const unsigned char *, const unsigned char *);
using FreeFn = void (*)(void *);

// The cast is unchecked: F must match the C signature of the library function held in that slot,
// and the library must be loaded before the first call.
template <typename F>
F xml_entry(int slot) {
    return reinterpret_cast<F>(g_xml_binding.entries[slot]);
}
const unsigned char *x(const char *text) { return reinterpret_cast<const unsigned char *>(text); }

// Carries an error code from any depth up to xmldoc_open_output or xmldoc_write_record, which turn
// it into a return value. The code must not be 0, because both callers read 0 as success.
struct Failure {
    int32_t code;
};
[[noreturn]] void fail(int32_t code) { throw Failure{code}; }

// One text writer over a file object; failed writes of the file are kept.
struct XmlSink {
    // Borrowed: the sink never closes it. Null means detached, and text that still arrives is
    // dropped.
    FileObject *file = nullptr;
    // Stays set once a write fails, so nothing is written after a gap. The text writer buffers, so
    // the flag can rise well after the call that produced the text.
    bool failed = false;
    void *writer = nullptr;

    // Called back from the C library, so it reports failure by returning -1 and setting the flag
    // instead of throwing through foreign frames. A detached sink claims full success, which lets
    // the writer be freed without touching a file.
    static int write(void *context, const char *buffer, int length) {
        auto *s = static_cast<XmlSink *>(context);
        if (s->file == nullptr || length < 0) return length;  // detached: the file is gone
        if (s->failed || fobj_write(s->file, buffer, length) != length) {
            s->failed = true;
            return -1;
        }
        return length;
    }
    // The library calls this when the writer is freed. It does nothing because the file belongs to
    // whoever opened it: write_schema for the schema, the core for the document.
    static int close(void *) { return 0; }

    // Hands the address of this object to the library as callback context, so the sink must stay
    // where it is until the writer is released.
    bool open(FileObject *f) {
        file = f;
        void *buffer = xml_entry<OutputBufferFn>(kXml_xmlOutputBufferCreateIO)(write, close, this, nullptr);
        if (buffer == nullptr) return false;
        writer = xml_entry<NewWriterFn>(kXml_xmlNewTextWriter)(buffer);
        return writer != nullptr;
    }
    // Frees the writer (which flushes what it holds); the file stays open.
    void release() {
        // The flush runs through write() during this call, so `failed` has its final value only
        // afterwards. Callers test it after release, not before.
        if (writer != nullptr) xml_entry<FreeFn>(kXml_xmlFreeTextWriter)(writer);
        writer = nullptr;
    }
    // Detaches first, so text still buffered is discarded instead of reaching a file that may
    // already be closed. To keep that text, call release() while the file is still attached.
    ~XmlSink() {
        file = nullptr;
        release();
    }
};

// Every call of the text writer goes through these: a negative result ends the step with it.
void check(int result) {
    // The library's negative result itself becomes the failure code. Zero and positive results are
    // byte counts and pass.
    if (result < 0) fail(result);
}
void start(void *w, const char *name) { check(xml_entry<WriterTextFn>(kXml_xmlTextWriterStartElement)(w, x(name))); }
void end(void *w) { check(xml_entry<WriterFn>(kXml_xmlTextWriterEndElement)(w)); }
void attribute(void *w, const char *name, const char *value) {
    check(xml_entry<WriterPairFn>(kXml_xmlTextWriterWriteAttribute)(w, x(name), x(value)));
}
void comment(void *w, const char *text) { check(xml_entry<WriterTextFn>(kXml_xmlTextWriterWriteComment)(w, x(text))); }
void begin_document(void *w) {
    check(xml_entry<IndentFn>(kXml_xmlTextWriterSetIndent)(w, 1));
    check(xml_entry<StartDocumentFn>(kXml_xmlTextWriterStartDocument)(w, "1.0", "UTF-8", nullptr));
}

// ---- Names and texts -----------------------------------------------------------------------

// One UTF-8 character at text[at]: its code point and length, or length 0 for a bad sequence.
uint32_t decode(std::string_view text, size_t at, size_t *length) {
    // Reads text[at] without a bounds test, so `at` must be below the size. Example: C3 A9 gives
    // cp = 3 from the first byte, then (3 << 6) | 0x29 = 0xE9 with length 2.
    const auto b = static_cast<unsigned char>(text[at]);
    *length = 0;
    uint32_t cp = 0;
    size_t n = 0;
    if (b < 0x80) {
        *length = 1;
        return b;
    } else if ((b & 0xE0) == 0xC0) {
        cp = b & 0x1Fu, n = 2;
    } else if ((b & 0xF0) == 0xE0) {
        cp = b & 0x0Fu, n = 3;
    } else if ((b & 0xF8) == 0xF0) {
        cp = b & 0x07u, n = 4;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as bad, so the loop below never reads past
    // the view.
    if (at + n > text.size()) return 0;
    for (size_t i = 1; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[at + i]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3Fu);
    }
    // The least value for each length rejects overlong forms: C0 80 would decode to 0, which is
    // below 0x80. Surrogates and values above 0x10FFFF are rejected as well.
    const uint32_t least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    *length = n;
    return cp;
}

// The allowed control characters are tab, line feed and carriage return. U+FFFE and U+FFFF are
// excluded although they decode correctly.
bool xml_char(uint32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

// The colon is not accepted, so a variable name can never look like a namespace prefix: "xs:a"
// becomes "xs_a".
bool name_start_char(uint32_t cp) {
    return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || cp == '_' || (cp >= 0xC0 && cp <= 0xD6) ||
           (cp >= 0xD8 && cp <= 0xF6) || (cp >= 0xF8 && cp <= 0x2FF) || (cp >= 0x370 && cp <= 0x37D) ||
           (cp >= 0x37F && cp <= 0x1FFF) || (cp >= 0x200C && cp <= 0x200D) || (cp >= 0x2070 && cp <= 0x218F) ||
           (cp >= 0x2C00 && cp <= 0x2FEF) || (cp >= 0x3001 && cp <= 0xD7FF) || (cp >= 0xF900 && cp <= 0xFDCF) ||
           (cp >= 0xFDF0 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0xEFFFF);
}

// Digits, the hyphen and the full stop are legal only after the first character, which is why
// xmldoc_legal_name asks a different question at the start of a name.
bool name_char(uint32_t cp) {
    return name_start_char(cp) || cp == '-' || cp == '.' || (cp >= '0' && cp <= '9') || cp == 0xB7 ||
           (cp >= 0x300 && cp <= 0x36F) || (cp >= 0x203F && cp <= 0x2040);
}

// The text with every character XML 1.0 cannot hold (and every bad UTF-8 sequence) as U+FFFD,
// into out; true when something was replaced.
bool clean_text(std::string_view text, std::string &out) {
    // Cleared before reading, so `text` must not be a view into `out`.
    out.clear();
    bool replaced = false;
    for (size_t at = 0; at < text.size();) {
        const auto b = static_cast<unsigned char>(text[at]);
        // Fast path for plain ASCII; control characters and multi-byte sequences take the slower
        // way through decode.
        if (b >= 0x20 && b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++at;
            continue;
        }
        size_t n = 0;
        const uint32_t cp = decode(text, at, &n);
        if (n == 0 || !xml_char(cp)) {
            out.append("\xEF\xBF\xBD");
            replaced = true;
            // A bad sequence advances one byte only, so a valid character right after a stray byte
            // survives: 41 FF 42 becomes A, U+FFFD, B. A well-formed but forbidden character is
            // skipped whole and yields one U+FFFD.
            at += n == 0 ? 1 : n;
        } else {
            out.append(text.substr(at, n));
            at += n;
        }
    }
    return replaced;
}

// Folds A to Z only and leaves the bytes of multi-byte characters alone, so names differing in the
// case of an accented letter count as different.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// ---- The writer ----------------------------------------------------------------------------

struct XmlDocWriterState : ModuleState {
    Environment *env = nullptr;
    // Selects the root, the record element, whether a schema and dictionary are written, and
    // whether values become elements or attributes.
    int32_t layout = kOutputOwn;
    std::string base_name;
    std::string record_name;  // the record element of the sas and mssql layouts
    std::string opened_at;    // ctime text of the open, with its line feed
    // Its callbacks hold its address. Destroying the state without releasing the writer first
    // drops the buffered text.
    XmlSink document;
    // Parallel to element_names and cut_warned: index i means the same variable in all three, so
    // they must be filled from the same list. The pointers refer to the core's variables and are
    // not owned.
    std::vector<Variable *> written;       // the selected variables in dictionary order
    std::vector<std::string> element_names;  // one per written variable
    int64_t records = 0;
    // One shared buffer for clean(): the pointer it returns is valid only until the next call, so
    // a cleaned text must be handed to the writer before another is cleaned.
    std::string text;  // the value being written
    bool warned_characters = false;
    std::vector<uint8_t> cut_warned;  // per written variable: a text longer than declared was told
};

// The bytes of a text that its declared width of characters keeps (UTF-8: continuation bytes
// do not count), so that no value is longer than the schema's maxLength says.
size_t declared_bytes(std::string_view text, int32_t width) {
    // A width of 0 or less counts as 1, the same floor that the schema and the size attribute use.
    const auto limit = static_cast<size_t>(std::max(width, 1));
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        // Stops at the first byte of the character that no longer fits, so a character is never
        // split. With width 2, the bytes 6E C3 A9 21 (n, é, !) count n and é, skip A9 and return
        // 3.
        if (characters == limit) return i;
        ++characters;
    }
    return text.size();
}

XmlDocWriterState *state_of(Environment *env) { return state_as<XmlDocWriterState>(env->transfer.output_state); }

// A text handed to the writer, cleaned; the first replacement in a transfer is told once.
const char *clean(XmlDocWriterState &s, std::string_view text) {
    if (clean_text(text, s.text) && !s.warned_characters) {
        s.warned_characters = true;
        send_message(s.env, kMsgWarnings, "%sCharacters that XML cannot hold were written as U+FFFD.", "Warning:");
    }
    return s.text.c_str();
}

void make_element_names(Environment *env, XmlDocWriterState &s) {
    // "xmlns" as an attribute would declare a namespace.
    std::unordered_set<std::string> taken{"xmlns"};
    if (s.layout == kOutputOwn)
        for (const char *reserved : kReservedNames) taken.insert(reserved);
    // Dictionary order decides who keeps the plain name. For Age, AGE and age the results are Age,
    // AGE_1 and age_2, because "age_1" is already taken in lower case.
    for (Variable *v : s.written) {
        const std::string_view given(v->name, std::min<size_t>(v->name_length, kVarNameMax));
        std::string name = xmldoc_legal_name(given);
        // Both spellings are tested because the reserved names are inserted as they stand, while
        // variable names are inserted in lower case.
        if (taken.count(lower_ascii(name)) != 0 || taken.count(name) != 0) {
            const std::string stem = name.substr(0, std::min<size_t>(name.size(), kNameMax - 8));
            for (int n = 1;; ++n) {
                name = stem + "_" + std::to_string(n);
                if (taken.count(lower_ascii(name)) == 0 && taken.count(name) == 0) break;
            }
        }
        if (name != given)
            send_message(env, kMsgInfo, "%sThe variable %s is written as the element %s.", "Info:\t",
                         std::string(given).c_str(), name.c_str());
        taken.insert(lower_ascii(name));
        s.element_names.push_back(std::move(name));
    }
}

void write_schema(Environment *env, XmlDocWriterState &s, const std::string &path) {
    FileObject *f = fobj_open(env, path.c_str(), "wb", kSchemaBuffer);
    if (f == nullptr) fail(kLibraryFailed);
    // Registered before any text is written, so a schema left half finished by a later failure is
    // already known to the core.
    register_side_file(env, path.c_str());
    // Closes the file when a failure is thrown below. It is declared before the sink, so on that
    // path the sink is destroyed first, while the file object still exists.
    struct Closer {
        FileObject *f;
        ~Closer() {
            if (f != nullptr) fobj_close(f);
        }
    } closer{f};
    XmlSink sink;
    if (!sink.open(f)) fail(kLibraryFailed);
    void *w = sink.writer;
    begin_document(w);
    // opened_at brings its own line feed, which therefore ends up inside the XML comment.
    const std::string note = "Schema was written by Korrapin10, " + s.opened_at;
    comment(w, note.c_str());
    start(w, "xs:schema");
    attribute(w, "xmlns:xs", kXsdNamespace);
    attribute(w, "targetNamespace", kNamespace);
    attribute(w, "xmlns", kNamespace);
    attribute(w, "elementFormDefault", "qualified");

    // The four building blocks of the declarations.
    auto declare = [&](const char *name, bool sequence) {
        // Leaves three elements open when a sequence is wanted (xs:element, xs:complexType,
        // xs:sequence) and two otherwise. The close() calls that follow must add up to that
        // number.
        start(w, "xs:element");
        attribute(w, "name", name);
        start(w, "xs:complexType");
        if (sequence) start(w, "xs:sequence");
    };
    auto element = [&](std::initializer_list<std::pair<const char *, const char *>> attributes) {
        start(w, "xs:element");
        for (const auto &[name, value] : attributes) attribute(w, name, value);
        end(w);
    };
    auto declare_attribute = [&](const char *name, const char *use, const char *type) {
        start(w, "xs:attribute");
        attribute(w, "name", name);
        if (use != nullptr) attribute(w, "use", use);
        attribute(w, "type", type);
        end(w);
    };
    // XML Schema wants attribute declarations after the sequence, inside the complexType. Hence
    // the pattern close(1), attributes, close(2); a declaration without attributes ends with
    // close(3) at once.
    auto close = [&](int k) {
        for (int i = 0; i < k; ++i) end(w);
    };
    // Must be built exactly as in open_output, which writes this attribute on the root; otherwise
    // the document would not match its schema.
    const std::string version_attribute = std::string(kVersionAttributeBase) + "_" + kVersionValue;

    declare(kRootElement, true);
    element({{"ref", kVariablesElement}});
    element({{"ref", kDataElement}});
    close(1);
    declare_attribute(version_attribute.c_str(), "required", "xs:integer");
    close(2);

    declare(kVariablesElement, true);
    element({{"maxOccurs", "unbounded"}, {"ref", kVariableElement}});
    close(1);
    declare_attribute("num", "required", "xs:integer");
    close(2);

    declare(kVariableElement, true);
    element({{"minOccurs", "0"}, {"ref", kLabelElement}});
    element({{"minOccurs", "0"}, {"ref", kValuesElement}});
    close(1);
    declare_attribute("name", "required", "xs:string");
    declare_attribute("type", "required", "xs:string");
    declare_attribute("type_id", "required", "xs:integer");
    declare_attribute("size", nullptr, "xs:integer");
    close(2);

    element({{"name", kLabelElement}, {"type", "xs:string"}});

    declare(kValuesElement, true);
    element({{"maxOccurs", "unbounded"}, {"ref", kValueElement}});
    close(1);
    declare_attribute("name", nullptr, "xs:string");
    declare_attribute("num", nullptr, "xs:integer");
    close(2);

    declare(kValueElement, false);
    declare_attribute("code", "required", "xs:string");
    declare_attribute("label", "required", "xs:string");
    close(2);

    // A dataset without records is a document without record_data.
    declare(kDataElement, true);
    element({{"minOccurs", "0"}, {"maxOccurs", "unbounded"}, {"ref", kRecordElement}});
    close(3);

    declare(kRecordElement, true);
    // Optional because write_record leaves out the element of a missing value. The sequence also
    // fixes the order, which matches since rows are written from the same list.
    for (const std::string &name : s.element_names) element({{"ref", name.c_str()}, {"minOccurs", "0"}});
    close(3);

    char number[32];
    for (size_t i = 0; i < s.written.size(); ++i) {
        const Variable *v = s.written[i];
        start(w, "xs:element");
        attribute(w, "name", s.element_names[i].c_str());
        if (v->type == kTypeString) {
            start(w, "xs:simpleType");
            start(w, "xs:restriction");
            attribute(w, "base", "xs:string");
            start(w, "xs:maxLength");
            // maxLength counts characters, not bytes, which is also how declared_bytes cuts the
            // values.
            std::snprintf(number, sizeof number, "%d", static_cast<int>(std::max(v->print_width, 1)));
            attribute(w, "value", number);
            close(3);
        } else if (v->type == kTypeTime) {
            // A time is a time of day or, past a day or below zero, an elapsed time: xs:time
            // cannot hold 100 hours, so those are written as xs:duration.
            start(w, "xs:simpleType");
            start(w, "xs:union");
            attribute(w, "memberTypes", "xs:time xs:duration");
            close(2);
        } else {
            // A type number beyond the last known one is declared as double, so the table is never
            // indexed out of range.
            attribute(w, "type", kSchemaTypes[v->type <= kTypeLast ? v->type : static_cast<unsigned>(kTypeDouble)]);
        }
        end(w);
    }
    // Ends xs:schema, the only element still open here.
    end(w);
    check(xml_entry<WriterFn>(kXml_xmlTextWriterEndDocument)(w));
    // Must come before the flush: freeing the writer pushes its last buffered text into the file
    // object.
    sink.release();
    // Three places can hold a failure: the callback's flag, the flush itself, and an error bit
    // left on the file by an earlier write.
    if (sink.failed || fobj_flush(f) != 0 || (f->error_bits & kFileErrorWrite) != 0) fail(kLibraryFailed);
    // Disarmed before the close, since a failing close throws and the guard would then close the
    // same file a second time.
    closer.f = nullptr;
    if (fobj_close(f) != 0) fail(kLibraryFailed);
}

// The number text of a value label's code, or of a number in a record.
void number_text(double value, bool integer, char *buffer, size_t size) {
    // NaN, INF and -INF are the spellings that xs:double defines.
    if (!std::isfinite(value)) {
        std::snprintf(buffer, size, "%s", std::isnan(value) ? "NaN" : value > 0 ? "INF" : "-INF");
        return;
    }
    if (integer) {
        // Drops the fraction toward zero: 3.7 gives "3", and -0.4 gives "0" because the cast to an
        // integer loses the negative zero.
        const double t = std::trunc(value);
        // The bound lies just under the int64_t maximum of about 9.22e18, so the cast is always
        // defined. Larger whole numbers go to format_double.
        if (std::fabs(t) < 9.2e18) {
            // to_chars writes no terminator, so one byte of the buffer is held back for the zero
            // set below.
            const auto [end, ec] = std::to_chars(buffer, buffer + size - 1, static_cast<int64_t>(t));
            *end = '\0';
            return;
        }
        value = t;
    }
    format_double(buffer, value);
}

// Writes the variables element complete, then opens the data element and leaves it open. The rows
// are added inside it, and ending the document at close also ends it.
void write_dictionary(XmlDocWriterState &s) {
    void *w = s.document.writer;
    start(w, kVariablesElement);
    char number[64];
    std::snprintf(number, sizeof number, "%zu", s.written.size());
    attribute(w, "num", number);
    for (size_t i = 0; i < s.written.size(); ++i) {
        const Variable *v = s.written[i];
        start(w, kVariableElement);
        attribute(w, "name", clean(s, s.element_names[i]));
        // A type number out of range falls back to entry 0, which keeps the lookup in the word
        // table within bounds; type_id then carries the same number as the word.
        const unsigned type = v->type <= kTypeLast ? v->type : 0;
        attribute(w, "type", kTypeWords[type]);
        std::snprintf(number, sizeof number, "%u", type);
        attribute(w, "type_id", number);
        if (v->type == kTypeString) {
            std::snprintf(number, sizeof number, "%d", static_cast<int>(std::max(v->print_width, 1)));
            attribute(w, "size", number);
        }
        if (v->label != nullptr && v->label_length > 0) {
            check(xml_entry<WriterPairFn>(kXml_xmlTextWriterWriteElement)(
                w, x(kLabelElement), x(clean(s, std::string_view(v->label, v->label_length)))));
        }
        if (v->label_count > 0 && v->labels != nullptr) {
            start(w, kValuesElement);
            // An unnamed label set gets neither name nor num; the schema declares both as
            // optional.
            if (v->label_set_name != nullptr && v->label_set_name[0] != '\0') {
                attribute(w, "name", clean(s, v->label_set_name));
                std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(v->label_count));
                attribute(w, "num", number);
            }
            for (uint16_t k = 0; k < v->label_count; ++k) {
                const ValueLabel &l = v->labels[k];
                start(w, kValueElement);
                if (v->type == kTypeString) {
                    // The text is taken by its stored length, with a null pointer or a negative
                    // length read as empty.
                    const std::string_view code =
                        l.value_text != nullptr ? std::string_view(l.value_text, static_cast<size_t>(std::max(l.value_length, 0)))
                                                : std::string_view();
                    attribute(w, "code", clean(s, code));
                } else {
                    // Not forced to an integer, so the code of a fractional value keeps its
                    // fraction.
                    number_text(l.value, false, number, sizeof number);
                    attribute(w, "code", number);
                }
                // The schema requires the label: an unlabelled code has an empty one.
                const std::string_view label =
                    l.label != nullptr ? std::string_view(l.label, static_cast<size_t>(std::max(l.label_length, 0)))
                                       : std::string_view();
                attribute(w, "label", clean(s, label));
                end(w);
            }
            end(w);
        }
        end(w);
    }
    end(w);
    start(w, kDataElement);
}

void open_output(Environment *env, XmlDocWriterState &s) {
    TransferState &t = env->transfer;
    // Has to run first: every xml_entry call below takes its function from the binding that this
    // fills.
    xml_load_library(env);
    xml_entry<void (*)(int)>(kXml_xmlCheckVersion)(20626);
    s.layout = option_number(env, kOptXmlOutputType);
    // Also protects the two tables below, which are indexed by the layout and must stay in the
    // order of its constants.
    if (s.layout < kOutputOwn || s.layout > kOutputGeneric || s.layout == kOutputGeneric) fail(kErrNoRecordElement);

    char base[kPathMax];
    path_base_name(t.output_path, base, sizeof base);
    s.base_name = base;
    const std::time_t now = std::time(nullptr);
    char when[64] = {};
    // The fallback is a lone line feed, so the notes end the same way whether or not the time
    // could be formatted.
    if (ctime_r(&now, when) == nullptr) std::snprintf(when, sizeof when, "\n");
    s.opened_at = when;

    // Must precede make_element_names and write_schema, which both work from this list.
    for (Variable *v = t.variables; v != nullptr; v = v->next)
        if (v->selected) s.written.push_back(v);
    s.cut_warned.assign(s.written.size(), 0);
    make_element_names(env, s);
    s.record_name = s.layout == kOutputOracle ? std::string(kOracleRow)
                    : s.layout == kOutputOwn  ? std::string(kRecordElement)
                                              : xmldoc_legal_name(s.base_name);

    const char *comments[] = {"File was written by Korrapin10", "Oracle xml file was written by Korrapin10",
                              "SAS generic XML file was written by Korrapin10",
                              "MSSQL generic XML file was written by Korrapin10"};
    const char *roots[] = {kRootElement, kOracleRoot, kSasRoot, kMssqlRoot};

    if (s.layout == kOutputOwn) {
        // The schema goes beside the output, under the output's name with ".xsd".
        std::string schema = t.output_path;
        // A dot counts as an extension only after the last slash. In "/data.v2/out" the dot is at
        // 5 and the slash at 8, so there is none and the schema is "/data.v2/out.xsd";
        // "/tmp/out.xml" gives "/tmp/out.xsd".
        const size_t slash = schema.find_last_of('/');
        const size_t dot = schema.find_last_of('.');
        const std::string_view extension =
            dot != std::string::npos && (slash == std::string::npos || dot > slash) ? std::string_view(schema).substr(dot)
                                                                                   : std::string_view();
        // Compared without regard to case, so ".XSD" is refused too. The test stands before
        // write_schema, which would open that path for writing.
        if (strcasecmp(std::string(extension).c_str(), ".xsd") == 0) {
            send_message(env, kMsgErrors, "%sThe output file %s would be overwritten by its own schema.", "Error:\t",
                         static_cast<const char *>(t.output_path));
            fail(kErrSchemaPath);
        }
        // `extension` is a view into this string, so it is not used again once the string has been
        // changed.
        if (!extension.empty()) schema.resize(dot);
        schema += ".xsd";
        write_schema(env, s, schema);
    }

    // The document's file is the core's own; the sink only borrows it and never closes it.
    if (t.output_file == nullptr || !s.document.open(t.output_file)) fail(kLibraryFailed);
    void *w = s.document.writer;
    begin_document(w);
    const std::string note = std::string(comments[s.layout]) + " " + KR_GetDLLVersion() + ", " + s.opened_at;
    comment(w, note.c_str());
    // The root stays open after this function. In the layouts other than the own one, the records
    // become its direct children.
    start(w, roots[s.layout]);
    if (s.layout == kOutputOwn) {
        attribute(w, "xmlns", kNamespace);
        attribute(w, "xmlns:xsi", kXsiNamespace);
        const std::string location = std::string(kNamespace) + " " + s.base_name + ".xsd";
        attribute(w, "xsi:schemaLocation", clean(s, location));
        const std::string version_attribute = std::string(kVersionAttributeBase) + "_" + kVersionValue;
        attribute(w, version_attribute.c_str(), kVersionValue);
        write_dictionary(s);
    }
}

// An elapsed time of a day or more, or below zero, in the ISO 8601 form of xs:duration that pandas
// writes and reads too, the days apart ("P4DT4H0M0S" for 100 hours, "-P0DT1H30M0S", "P1DT2H0M1.25S").
// out holds 64 bytes; -1 for a value too large to count in milliseconds.
int iso_duration_text(double value, int decimals, char *out) {
    const double days = std::fabs(value);
    // Written as a negated comparison so that NaN fails too. Below the limit the product stays
    // under 6.92e15, which a double holds exactly to the millisecond and int64_t holds easily.
    if (!(days < 80000000.0)) return -1;
    // Works on the magnitude; the sign is only printed in front. For 100 hours, 360000000 ms /
    // 86400000 gives 4 days, and 360000000 / 3600000 = 100, % 24 leaves 4 hours.
    const int64_t ms = std::llround(days * 86400000.0);
    int n = std::snprintf(out, 48, "%sP%lldDT%lldH%lldM%lld", value < 0 ? "-" : "",
                          static_cast<long long>(ms / 86400000), static_cast<long long>(ms / 3600000 % 24),
                          static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60));
    // The fraction goes directly behind the whole seconds and n moves on by its length, so the
    // closing S lands after it.
    n += date_format_fraction(&value, kDateKindDuration, decimals, out + n);
    out[n++] = 'S';
    out[n] = '\0';
    return n;
}

void write_record(Environment *env, XmlDocWriterState &s) {
    void *w = s.document.writer;
    const unsigned char *record = env->transfer.record_buffer;
    start(w, s.record_name.c_str());
    char buffer[128];
    const auto write_element = xml_entry<WriterPairFn>(kXml_xmlTextWriterWriteElement);
    const auto write_attribute = xml_entry<WriterPairFn>(kXml_xmlTextWriterWriteAttribute);
    for (size_t i = 0; i < s.written.size(); ++i) {
        const Variable *v = s.written[i];
        // A missing value writes nothing at all, neither element nor attribute.
        if (v->missing_now != kMissingNone) continue;
        const char *text = buffer;
        if (v->type == kTypeString) {
            const char *slot = reinterpret_cast<const char *>(record + v->offset);
            // The slot may be filled to its full width without a terminating zero, so the scan is
            // bounded by storage_width.
            const std::string_view whole(slot, strnlen(slot, v->storage_width));
            const size_t kept = declared_bytes(whole, v->print_width);
            if (kept < whole.size() && s.cut_warned.size() == s.written.size() && !s.cut_warned[i]) {
                s.cut_warned[i] = 1;
                send_message(env, kMsgWarnings,
                             "%sThe variable %s has texts longer than the %d characters its schema declares; they "
                             "are cut.",
                             "Warning:", static_cast<const char *>(v->name),
                             static_cast<int>(std::max(v->print_width, 1)));
            }
            text = clean(s, whole.substr(0, kept));
        } else {
            double value = 0;
            // Copied rather than read through a cast pointer, because a double at this offset need
            // not be aligned.
            std::memcpy(&value, record + v->offset, sizeof value);
            // A date without text (a year past 9999) leaves its element out, as a missing value
            // does: said once per variable.
            const auto unwritten = [&] {
                // An infinite or NaN value is left out without this warning.
                if (std::isfinite(value))
                    txt_warn_unwritten_date(env, v, static_cast<int32_t>(i), env->transfer.records_read,
                                            "missing values (no element)");
            };
            // Only [0, 1) fits a time of day. 100 hours is about 4.17 and -1.5 hours is -0.0625,
            // so both become durations, the other half of the union in the schema.
            if (v->type == kTypeTime && (value < 0 || value >= 1)) {
                if (iso_duration_text(value, v->decimals == kDecimalsNone ? 0 : v->decimals, buffer) < 0) {
                    unwritten();
                    continue;
                }
            } else if (v->type >= kTypeDate && v->type <= kTypeDateTime) {
                const char *pattern = v->type == kTypeDate ? kDatePattern : v->type == kTypeTime ? kTimePattern : kDateTimePattern;
                const int kind = v->type == kTypeDate ? kDateKindDate : v->type == kTypeTime ? kDateKindDuration : kDateKindDateTime;
                const int n = date_format(&value, pattern, nullptr, kind, buffer, 100);
                if (n < 0) {
                    unwritten();
                    continue;
                }
                // xs:time and xs:dateTime hold a fraction of a second; whole seconds are written
                // without one.
                if (v->type != kTypeDate)
                    date_format_fraction(&value, kind, v->decimals == kDecimalsNone ? 0 : v->decimals, buffer + n);
            } else {
                // The whole-number types lose any fraction here; the other numeric types are
                // written as doubles.
                number_text(value, v->type >= kTypeByte && v->type <= kTypeLong, buffer, sizeof buffer);
            }
        }
        const char *name = s.element_names[i].c_str();
        // The mssql layout puts the values on the record element as attributes. That works because
        // no child element is written before them.
        check(s.layout == kOutputMssql ? write_attribute(w, x(name), x(text)) : write_element(w, x(name), x(text)));
    }
    if (xml_entry<WriterFn>(kXml_xmlTextWriterEndElement)(w) < 0) fail(kErrRecordEnd);
    // Catches a failed write of this row or of an earlier one whose text was still buffered.
    // Whatever fails later shows up only at close.
    if (s.document.failed) fail(kLibraryFailed);
    ++s.records;
}

}  // namespace

// Maps each bad byte or illegal character to one underscore: "my var" gives "my_var". A character
// that is legal but not at the start is kept behind an underscore, so "1abc" gives "_1abc". An
// empty name gives "_".
std::string xmldoc_legal_name(std::string_view name) {
    std::string out;
    for (size_t at = 0; at < name.size();) {
        size_t n = 0;
        const uint32_t cp = decode(name, at, &n);
        const bool ok = n != 0 && (out.empty() ? name_start_char(cp) : name_char(cp));
        if (ok) {
            out.append(name.substr(at, n));
        } else if (n != 0 && out.empty() && name_char(cp)) {
            out.push_back('_');
            out.append(name.substr(at, n));
        } else {
            out.push_back('_');
        }
        at += n == 0 ? 1 : n;
    }
    if (out.empty()) out = "_";
    // At most 255 bytes, on a whole character.
    if (out.size() > static_cast<size_t>(kNameMax)) {
        // out[keep] is the first byte dropped. While it is a continuation byte the cut would split
        // a character, so it moves back to that character's first byte.
        size_t keep = kNameMax;
        while (keep > 0 && (static_cast<unsigned char>(out[keep]) & 0xC0) == 0x80) --keep;
        out.resize(keep);
    }
    return out;
}

int32_t xmldoc_open_output(Environment *env) {
    TransferState &t = env->transfer;
    // A filled slot means another output is still open; its state is left untouched.
    if (t.output_state != nullptr) {
        report_module_error(env, kModuleErrorOutput, kErrSlotInUse, kModuleErrorDictionary, 0);
        return -1;
    }
    // The state is created in its slot before anything is opened, so the document sink has its
    // final address when the library receives it.
    auto &s = make_state<XmlDocWriterState>(t.output_state);
    s.env = env;
    int32_t code = 0;
    try {
        open_output(env, s);
    } catch (const Failure &f) {
        code = f.code;
    }
    if (code != 0) {
        // Destroying the state detaches the sink before freeing the writer, so the buffered start
        // of the document is not written. The report needs only the saved code.
        t.output_state.reset();
        report_module_error(env, kModuleErrorOutput, code, kModuleErrorDictionary, 0);
        return -1;
    }
    // Hooked up only after a complete open, when the writer and the name list are ready.
    t.write_record = xmldoc_write_record;
    return 0;
}

int32_t xmldoc_write_record(Environment *env) {
    XmlDocWriterState *s = state_of(env);
    int32_t code = 0;
    try {
        if (s == nullptr) fail(kErrNoState);
        write_record(env, *s);
    } catch (const Failure &f) {
        code = f.code;
    }
    // Codes may be negative library results or the positive module codes, so any value but 0 is a
    // failure. The state is kept; xmldoc_close_output releases it.
    if (code == 0) return 0;
    report_module_error(env, kModuleErrorOutput, code, kModuleErrorData, 0);
    return -2;
}

int32_t xmldoc_close_output(Environment *env) {
    TransferState &t = env->transfer;
    XmlDocWriterState *s = state_of(env);
    // Nothing is open, for instance after a failed open, so closing again is a no-op that
    // succeeds.
    if (s == nullptr) return 0;
    int result = 0;
    if (s->document.writer != nullptr) {
        // Ending the document closes every element still open, the root included.
        result = xml_entry<WriterFn>(kXml_xmlTextWriterEndDocument)(s->document.writer);
        // Releasing flushes the rest of the document, so the failed flag is tested only after
        // this.
        s->document.release();
    }
    if (result < 0 || s->document.failed) {
        // Marks the core's file object, so the failure stays visible beyond this return value.
        if (t.output_file != nullptr) t.output_file->error_bits |= kFileIncompleteOutput;
        send_message(env, kMsgErrors, "%s%s", "Error:\t",
                     "Document may be saved improperly, please check that its size is not 0");
        // Ending the document may succeed while the final flush fails, so a non-negative result is
        // replaced by an error.
        if (result >= 0) result = kLibraryFailed;
    }
    // Frees the state and leaves `s` dangling; only the local result is used afterwards.
    t.output_state.reset();
    // The library returns a byte count on success, which is reduced to 0 for the caller.
    return result < 0 ? result : 0;
}

}  // namespace kr
