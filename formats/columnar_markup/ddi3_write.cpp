// DDI 3 documents with delimited data written (see ddi3_write.h and ddi3_layout.h).
//
// The whole document goes out when the output opens, through the XML library's text writer into
// a file object of our own, so that every failed write is seen: citation, logical product,
// physical data product with one p:DataItem per variable, physical instance naming the data file,
// then a category scheme and a code scheme per value-label set and the variable scheme. Identifiers
// are fresh random UUIDs; only three kinds point elsewhere: a variable's (data item to
// l:Variable), a category's (l:Category to l:Code) and a code scheme's (l:CodeScheme to
// r:CodeSchemeReference). The records then go to the data file through the delimited writer.
//
// The document declares what the data file holds: the output delimiter, UTF-8 (the output of this
// format is always UTF-8) and no names line. A failed transfer deletes both files.
#include "formats/columnar_markup/ddi3_write.h"

#include <sys/stat.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/module_state.h"
#include "core/option_slots.h"
#include "core/output.h"
#include "core/output_staging.h"
#include "core/value_labels.h"
#include "formats/columnar_markup/ddi3_layout.h"
#include "formats/columnar_markup/ddi_services.h"
#include "formats/text/delimited.h"
#include "formats/text/programs/program_writer.h"
#include "platform/dates.h"
#include "platform/file_object.h"
#include "platform/file_system.h"
#include "platform/library_binding.h"
#include "platform/number_text.h"
#include "platform/string_util.h"

namespace kr {

namespace {

using namespace ddi3;

using XmlChar = unsigned char;
using XmlWriterPtr = void *;
using OutputWriteFn = int (*)(void *, const char *, int);
using OutputCloseFn = int (*)(void *);
using OutputBufferCreateFn = void *(*)(OutputWriteFn, OutputCloseFn, void *, void *);
using NewTextWriterFn = XmlWriterPtr (*)(void *);
using StartDocumentFn = int (*)(XmlWriterPtr, const char *, const char *, const char *);
using WriterNameFn = int (*)(XmlWriterPtr, const XmlChar *);
using WriterPairFn = int (*)(XmlWriterPtr, const XmlChar *, const XmlChar *);
using WriterFn = int (*)(XmlWriterPtr);
using WriterIndentFn = int (*)(XmlWriterPtr, int);
using FreeWriterFn = void (*)(XmlWriterPtr);

// The cast checks nothing: each function type named at a call must match the C signature of the
// library function in that slot. The binding table has to be loaded first, which ddi_open_output
// does before it makes any call.
template <class Fn>
Fn xml_entry(int slot) {
    return reinterpret_cast<Fn>(g_xml_binding.entries[slot]);
}
#define XML_CALL(name, type) xml_entry<type>(kXml_##name)

const XmlChar *x(const char *text) { return reinterpret_cast<const XmlChar *>(text); }

constexpr int kDocumentBuffer = 65536;
constexpr int kDataFileBuffer = 8192;
// Counted in bytes, not characters, so the cut in scheme_name has to look for a UTF-8 boundary.
constexpr size_t kSchemeNameLimit = 255;
constexpr int32_t kErrDocument = 1;   // the document could not be written
constexpr int32_t kErrSlotTaken = 2;  // the output slot holds another writer's state

// A negative value turns the limit off. It is compared with the byte count of the current
// document, which starts at 0 in each new context.
int64_t g_fail_writes_after = -1;

// The document's bytes go to a file object; a refused write is kept here rather than answered,
// since the XML library would report it on the standard error stream.
struct DocumentSink {
    FileObject *file = nullptr;
    int64_t written = 0;
    bool failed = false;
};

// Claims the full length even after a failure, so the library carries on quietly. The caller must
// therefore read DocumentSink::failed once the writer has been freed.
int sink_write(void *context, const char *bytes, int length) {
    auto *s = static_cast<DocumentSink *>(context);
    // A block that would cross the test limit is refused whole: with a limit of 100 and 80 bytes
    // written, a block of 30 sets the flag and nothing of it reaches the file.
    if (length < 0 || (g_fail_writes_after >= 0 && s->written + length > g_fail_writes_after)) s->failed = true;
    // Once the flag is set no later block is written, so the file never holds text with a gap in
    // the middle.
    if (!s->failed && fobj_write(s->file, bytes, length) != length) s->failed = true;
    if (!s->failed) s->written += length;
    return length;
}

struct DdiWriterContext : ModuleState {
    XmlWriterPtr writer = nullptr;
    DocumentSink sink;
    bool failed = false;  // a writer call answered an error
    bool replaced_characters = false;
    // current_id is the identifier made or set last. user_id() repeats it and versioned() can
    // reuse it, so a call to new_id() in between changes what both of them write.
    std::string agency, dataset_name, title, data_path, version_date, current_id;
    // Holds the result of the latest xml_text call; the next call overwrites it.
    std::string scratch;
    // Per selected variable: its identifier and the identifier of its code scheme ("" none).
    std::unordered_map<const Variable *, std::string> variable_ids;
    // Filled while the code schemes are written and looked up by the variable scheme. A variable
    // with no entry gets a text, numeric or date representation instead of a code one.
    std::unordered_map<const Variable *, std::string> scheme_ids;
    DdiUnmarked unmarked;  // the record writer's scratch list

    ~DdiWriterContext() override { abandon(); }
    // Gives up an unfinished document and can be called repeatedly, since both handles are
    // cleared. The writer goes first because freeing it flushes its buffer through sink_write,
    // which still uses the sink.
    void abandon() {
        if (writer != nullptr) {
            // Set before the writer is freed, so the text it still buffers is dropped instead of
            // being written to the file.
            sink.failed = true;
            XML_CALL(xmlFreeTextWriter, FreeWriterFn)(writer);
            writer = nullptr;
        }
        if (sink.file != nullptr) {
            fobj_close(sink.file);
            sink.file = nullptr;
        }
    }
};

// A variable's value labels, ordinary and missing-coded ones, in array order.
uint32_t label_total(const Variable *v) { return v->labels != nullptr ? v->label_count + v->missing_label_count : 0; }

bool is_date_type(int type) { return type >= kTypeDate && type <= kTypeDateTime; }

// Whether the label can be written: a numeric variable's lettered missing values carry a text in
// place of their number and have no code in DDI.
bool writable_label(const Variable *v, const ValueLabel &l) { return v->type == kTypeString || l.value_length == 0; }

// Keeps a set made up only of lettered missing values from producing an empty category scheme and
// code scheme.
bool has_writable_label(const Variable *v) {
    for (uint32_t i = 0; i < label_total(v); ++i)
        if (writable_label(v, v->labels[i])) return true;
    return false;
}

// Text for the document: XML 1.0 holds neither C0 controls other than TAB, LF and CR nor broken
// UTF-8; each such character becomes U+FFFD.
const char *xml_text(DdiWriterContext &c, const char *text, size_t length) {
    std::string &out = c.scratch;
    out.clear();
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    size_t i = 0;
    while (i < length) {
        const unsigned char b = s[i];
        // The lead byte gives the sequence length: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3, 0xF0
        // gives 4. A stray continuation byte such as 0x82 gives 0 and counts as broken.
        size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        uint32_t cp = n == 1 ? b : n == 2 ? b & 0x1Fu : n == 3 ? b & 0x0Fu : b & 0x07u;
        // A sequence cut off by the end of the text is broken, and the loop below then reads
        // nothing past the end.
        bool whole = n != 0 && i + n <= length;
        for (size_t k = 1; whole && k < n; ++k) {
            whole = (s[i + k] & 0xC0) == 0x80;
            // Each continuation byte adds six bits: E2 82 AC starts at 0x2, goes to 0x82 and ends
            // at 0x20AC, the euro sign.
            cp = (cp << 6) | (s[i + k] & 0x3Fu);
        }
        // The least code point each length may encode, indexed by the length. It rejects overlong
        // forms: C1 81 decodes to 0x41, which is below 0x80 and belongs in one byte.
        static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // Surrogates, U+FFFE and U+FFFF are also outside XML's character range. An embedded NUL
        // fails the control test too, so the result has no early terminator.
        const bool good = whole && cp >= kSmallest[n] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE &&
               cp != 0xFFFF && (cp >= 0x20 || cp == '\t' || cp == '\n' || cp == '\r');
        if (good) {
            out.append(text + i, n);
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            c.replaced_characters = true;
            // For E2 41 only the E2 is replaced and the letter A survives. A complete but
            // forbidden sequence such as ED A0 80 is skipped as one and leaves a single U+FFFD.
            i += whole ? n : 1;  // a broken sequence gives up its first byte only
        }
    }
    return out.c_str();
}

// The element writer: every call's result is checked, and the first failure is kept.
class DocumentWriter {
  public:
    DocumentWriter(DdiWriterContext &c) : c_(c) {}

    // The library answers a negative number on error and a byte count otherwise. The flag is never
    // cleared here, so writing runs on to the end and ddi_open_output tests the outcome once.
    void check(int rc) {
        if (rc < 0) c_.failed = true;
    }
    void start(const char *name) { check(XML_CALL(xmlTextWriterStartElement, WriterNameFn)(c_.writer, x(name))); }
    void end() { check(XML_CALL(xmlTextWriterEndElement, WriterFn)(c_.writer)); }
    // Passes the value on without the character check of xml_text, so it is meant for constants,
    // generated identifiers, dates and numbers. Text from options or data goes through
    // attribute_text.
    void attribute(const char *name, const char *value) {
        check(XML_CALL(xmlTextWriterWriteAttribute, WriterPairFn)(c_.writer, x(name), x(value)));
    }
    void attribute_text(const char *name, const char *value, size_t length) {
        attribute(name, xml_text(c_, value, length));
    }
    void string(const char *text, size_t length) {
        check(XML_CALL(xmlTextWriterWriteString, WriterNameFn)(c_.writer, x(xml_text(c_, text, length))));
    }
    void element(const char *name, const char *text) { element(name, text, std::strlen(text)); }
    void element(const char *name, const char *text, size_t length) {
        check(XML_CALL(xmlTextWriterWriteElement, WriterPairFn)(c_.writer, x(name), x(xml_text(c_, text, length))));
    }
    // The text is not filtered, and XML forbids two hyphens in a row inside a comment, so pass
    // fixed strings only.
    void comment(const char *text) { check(XML_CALL(xmlTextWriterWriteComment, WriterNameFn)(c_.writer, x(text))); }
    void empty(const char *name) {
        start(name);
        end();
    }

    // Returns a reference to current_id, whose content changes with the next call. Copy the string
    // if it must outlive that, as the category list does.
    const std::string &new_id() {
        // 36 characters and the terminator. If no random bytes can be had the identifier is empty,
        // and the failure flag rejects the whole document.
        char id[37];
        if (ddi_make_uuid(id) != 0) c_.failed = true;
        c_.current_id = id;
        return c_.current_id;
    }

    // A versioned start: a new id (or the current one), the version, its date and the agency.
    void versioned(const char *name, bool with_agency = true, bool keep_id = false) {
        start(name);
        // Attributes have to follow the start tag at once, before any child or text. Callers that
        // add further ones, such as the namespaces, do so directly after this method returns.
        attribute("id", keep_id ? c_.current_id.c_str() : new_id().c_str());
        attribute("version", kElementVersion);
        attribute("versionDate", c_.version_date.c_str());
        if (with_agency) attribute_text("agency", c_.agency.data(), c_.agency.size());
    }
    void identified(const char *name) {
        start(name);
        attribute("id", new_id().c_str());
    }
    void user_id() {
        // An identifier that would be too long is left out rather than cut. The sizes compared are
        // those of the agency and the UUID, without the separators and the version.
        if (c_.agency.size() + c_.current_id.size() > kUserIdLimit) return;
        start("r:UserID");
        attribute("type", kUserIdType);
        // The agency, the UUID of the enclosing element and version 1, joined by colons. The
        // element must therefore have made or set its identifier just before.
        const std::string text = c_.agency + ":" + c_.current_id + ":1";
        string(text.data(), text.size());
        end();
    }
    void lang_element(const char *name, const char *text, size_t length) {
        start(name);
        attribute("xml:lang", kLanguage);
        // With no text the element is still written, carrying just its language attribute.
        if (length > 0) string(text, length);
        end();
    }
    void lang_element(const char *name, const std::string &text) { lang_element(name, text.data(), text.size()); }
    void citation() {
        start("r:Citation");
        lang_element("r:Title", c_.title);
        start("dc:DCElements");
        lang_element("dc2:title", c_.title);
        end();
        end();
    }
    // A reference: r:ID, r:IdentifyingAgency and r:Version.
    void reference(const char *id, const std::string &agency, const char *version) {
        element("r:ID", id);
        element("r:IdentifyingAgency", agency.data(), agency.size());
        element("r:Version", version);
    }
    // The fresh identifier stays in current_id afterwards, which is how write_document learns the
    // one a data item has just been given for its variable.
    void new_reference(const std::string &agency, const char *version) {
        reference(new_id().c_str(), agency, version);
    }

  private:
    DdiWriterContext &c_;
};


// The scheme name of an owner: its set name, or its first labels joined by commas.
std::string scheme_name(const Variable *v) {
    std::string name;
    if (v->label_set_name != nullptr && v->label_set_name[0] != '\0') {
        name = v->label_set_name;
    } else {
        // Takes at most three labels and stops at the first empty one: Yes, No, Maybe, Other gives
        // "Yes,No,Maybe". Lettered missing values count here as well, although they get no
        // category.
        for (uint32_t i = 0, taken = 0; i < label_total(v) && taken < 3; ++i) {
            const ValueLabel &l = v->labels[i];
            if (l.label == nullptr || l.label_length <= 0) break;
            if (taken++ > 0) name += ",";
            name.append(l.label, static_cast<size_t>(l.label_length));
        }
    }
    if (name.size() > kSchemeNameLimit) {
        // Steps back to the start of a character so that none is split. If a two-byte character
        // occupies bytes 254 and 255, byte 255 is a continuation byte, n drops to 254 and the
        // whole character goes.
        size_t n = kSchemeNameLimit;
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
        name.resize(n);
    }
    return name;
}

// The selected variables that own a value-label set (in dictionary order), each with the selected
// variables of its chain that share it. A set whose first variable is not selected is owned by its
// first selected member; dates, times and datetimes have no codes (their values are ISO texts).
struct LabelSet {
    Variable *owner;
    std::vector<Variable *> sharers;
};

// Works in two passes: the first finds the variables another one points to, the second walks each
// chain from a variable nobody points to. That way a shared set is listed once and not again from
// its middle.
std::vector<LabelSet> label_sets(Environment *env) {
    TransferState &t = env->transfer;
    std::unordered_set<const Variable *> later;
    for (const Variable *v = t.variables; v != nullptr; v = v->next)
        if (v->label_sharers != nullptr && v->label_sharers != v) later.insert(v->label_sharers);
    std::vector<LabelSet> sets;
    // Bounds the walk by the number of variables, so that a chain running into a loop further down
    // still ends.
    const int64_t steps_limit = static_cast<int64_t>(t.variable_count) + 1;
    for (Variable *head = t.variables; head != nullptr; head = head->next) {
        // For a chain A to B to C, B and C are in the later set and only A starts a walk.
        if (later.count(head) != 0 || label_total(head) == 0) continue;
        LabelSet set{nullptr, {}};
        int64_t steps = steps_limit;
        for (Variable *m = head; m != nullptr && steps-- > 0; m = m->label_sharers == m ? nullptr : m->label_sharers) {
            // Skipping a member does not end the walk. If A is not selected and B and C are, B
            // becomes the owner and C its sharer.
            if (!m->selected || !has_writable_label(m)) continue;
            if (is_date_type(m->type)) {
                send_message(env, kMsgWarnings,
                             "Warning:The value labels of %s are not written: DDI 3 codes cannot hold dates and "
                             "times.",
                             static_cast<const char *>(m->name));
                continue;
            }
            if (set.owner == nullptr) set.owner = m;
            else if ((m->type == kTypeString) == (set.owner->type == kTypeString)) set.sharers.push_back(m);
        }
        if (set.owner != nullptr) sets.push_back(std::move(set));
    }
    return sets;
}

// Two passes over the same sets: the first writes the categories and remembers their identifiers,
// the second writes codes that refer to them. Only the owner's labels are read; sharers just
// receive the code scheme's identifier.
void write_category_and_code_schemes(Environment *env, DdiWriterContext &c, DocumentWriter &w) {
    const std::vector<LabelSet> sets = label_sets(env);
    // One list per set, holding one identifier for each label that was written, in label order.
    std::vector<std::vector<std::string>> category_ids(sets.size());
    for (size_t k = 0; k < sets.size(); ++k) {
        const Variable *v = sets[k].owner;
        w.versioned("l:CategoryScheme");
        w.lang_element("l:CategorySchemeName", scheme_name(v));
        const bool numeric = v->type != kTypeString;
        for (uint32_t i = 0; i < label_total(v); ++i) {
            const ValueLabel &l = v->labels[i];
            if (!writable_label(v, l)) continue;
            w.start("l:Category");
            category_ids[k].push_back(w.new_id());
            w.attribute("id", c.current_id.c_str());
            w.attribute("version", kElementVersion);
            w.attribute("versionDate", c.version_date.c_str());
            // Numeric values are checked against the variable's user-missing definition, so a
            // reader can tell a missing code from an ordinary one. Categories of string variables
            // are always marked false.
            w.attribute("missing", numeric && var_is_user_missing(v, l.value) ? "true" : "false");
            w.user_id();
            w.lang_element("r:Label", l.label, l.label != nullptr ? static_cast<size_t>(std::max(l.label_length, 0)) : 0);
            w.end();
        }
        w.end();
    }
    for (size_t k = 0; k < sets.size(); ++k) {
        const Variable *v = sets[k].owner;
        w.versioned("l:CodeScheme");
        // Recorded straight after the scheme starts, while current_id is still its identifier; the
        // codes below make no new identifiers.
        c.scheme_ids[v] = c.current_id;
        for (const Variable *m : sets[k].sharers) c.scheme_ids[m] = c.current_id;
        w.lang_element("l:CodeSchemeName", scheme_name(v));
        size_t n = 0;
        for (uint32_t i = 0; i < label_total(v); ++i) {
            const ValueLabel &l = v->labels[i];
            if (!writable_label(v, l)) continue;
            w.start("l:Code");
            w.start("l:CategoryReference");
            // n moves on only for labels that pass the filter, which must stay the same as in the
            // first pass. With labels 1, .A and 2, the values 1 and 2 take identifiers 0 and 1,
            // and .A takes none.
            w.reference(category_ids[k][n++].c_str(), c.agency, "1");
            w.end();
            if (v->type == kTypeString) {
                w.element("l:Value", l.value_text != nullptr ? l.value_text : "",
                          l.value_text != nullptr ? static_cast<size_t>(std::max(l.value_length, 0)) : 0);
            } else {
                char number[kNumberTextSize];
                const int length = format_double(number, l.value);
                w.element("l:Value", number, static_cast<size_t>(std::max(length, 0)));
            }
            w.end();
        }
        w.end();
    }
}

// Must run after the data items and the code schemes, because it takes the variables' identifiers
// from the first and the scheme identifiers from the second.
void write_variable_scheme(Environment *env, DdiWriterContext &c, DocumentWriter &w) {
    w.versioned("l:VariableScheme");
    w.lang_element("l:VariableSchemeName", c.dataset_name);
    for (const Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        // Puts back the identifier the data item referred to; the start below then keeps it
        // instead of making a new one. This match is what ties a column to its variable.
        c.current_id = c.variable_ids[v];
        w.versioned("l:Variable", false, true);
        w.user_id();
        w.lang_element("l:VariableName", v->name, strnlen(v->name, kVarNameMax));
        if (v->label != nullptr && v->label_length > 0) w.lang_element("r:Label", v->label, v->label_length);
        w.empty("l:ResponseUnit");
        w.empty("r:AnalysisUnit");
        w.start("l:Representation");
        // Codes win over the type: a labelled number or string gets a code representation, and its
        // numeric type or text length is not written.
        const auto scheme = c.scheme_ids.find(v);
        if (scheme != c.scheme_ids.end()) {
            w.start("l:CodeRepresentation");
            w.attribute("blankIsMissingValue", "true");
            w.start("r:CodeSchemeReference");
            w.reference(scheme->second.c_str(), c.agency, "1");
            w.end();
            w.end();
        } else if (v->type == kTypeString) {
            w.start("l:TextRepresentation");
            w.attribute("blankIsMissingValue", "true");
            // The output width is used when one is set, otherwise the print width, with a negative
            // one counted as 0.
            const uint32_t width = v->output_width > 0 ? v->output_width : static_cast<uint32_t>(std::max(v->print_width, 0));
            w.attribute("maxLength", std::to_string(width).c_str());
            w.end();
        } else if (v->type >= kTypeByte && v->type <= kTypeDouble) {
            w.start("l:NumericRepresentation");
            w.attribute("blankIsMissingValue", "true");
            w.attribute("type", type_name(v->type));
            // The decimals an input stated travel with the number.
            if (v->decimals != kDecimalsNone) w.attribute("decimalPositions", std::to_string(v->decimals).c_str());
            w.end();
        } else {
            w.start("l:DateTimeRepresentation");
            w.attribute("blankIsMissingValue", "true");
            w.attribute("type", type_name(v->type));
            w.end();
        }
        w.end();  // l:Representation
        w.end();  // l:Variable
    }
    w.end();
}

// Writes the elements strictly in document order, since the text writer cannot go back. Each start
// needs its matching end, and identifiers needed further on are kept in the context as they are
// made.
void write_document(Environment *env, DdiWriterContext &c) {
    DocumentWriter w(c);
    const TransferState &t = env->transfer;
    // A one-character string with a comma as the default, so the document names a delimiter even
    // when the option is unset.
    const char delimiter[2] = {env->text_options.output_delimiter != '\0' ? env->text_options.output_delimiter : ',',
                               '\0'};
    w.check(XML_CALL(xmlTextWriterSetIndent, WriterIndentFn)(c.writer, 1));
    w.check(XML_CALL(xmlTextWriterStartDocument, StartDocumentFn)(c.writer, "1.0", "UTF-8", "no"));
    w.versioned("ddi:DDIInstance");
    // The declarations must be added while the root's start tag is still open, before the citation
    // begins.
    for (const Namespace &ns : kNamespaces) w.attribute(("xmlns:" + std::string(ns.prefix)).c_str(), ns.uri);
    w.citation();
    w.versioned("g:ResourcePackage");
    w.citation();
    w.identified("g:Purpose");
    w.lang_element("r:Content", kPurpose, std::strlen(kPurpose));
    w.end();

    w.start("g:LogicalProduct");
    w.versioned("l:LogicalProduct");
    w.versioned("l:DataRelationship", false);
    w.user_id();
    w.lang_element("l:DataRelationshipName", c.dataset_name);
    w.start("l:LogicalRecord");
    w.attribute("hasLocator", "false");
    w.attribute("id", w.new_id().c_str());
    w.user_id();
    w.lang_element("l:LogicalRecordName", c.dataset_name);
    w.start("l:VariablesInRecord");
    w.attribute("allVariablesInLogicalProduct", "false");
    w.start("l:VariableSchemeReference");
    w.new_reference(c.agency, "1");
    w.end();
    w.end();  // l:VariablesInRecord
    w.end();  // l:LogicalRecord
    w.end();  // l:DataRelationship
    w.end();  // l:LogicalProduct
    w.end();  // g:LogicalProduct

    w.start("g:PhysicalDataProduct");
    w.versioned("p:PhysicalDataProduct");
    w.lang_element("p:PhysicalDataProductName", c.dataset_name);
    w.versioned("p:PhysicalStructureScheme");
    w.versioned("p:PhysicalStructure", false);
    w.user_id();
    w.comment(kComment);
    w.start("p:LogicalProductReference");
    w.new_reference(kPlaceholderAgency, "0");
    w.end();
    w.element("p:Format", kFormatDelimited);
    w.element("p:DefaultDelimiter", delimiter);
    w.identified("p:GrossRecordStructure");
    w.start("p:LogicalRecordReference");
    w.new_reference(kPlaceholderAgency, "1");
    w.end();
    w.identified("p:PhysicalRecordSegment");
    w.end();
    w.end();  // p:GrossRecordStructure
    w.end();  // p:PhysicalStructure
    w.end();  // p:PhysicalStructureScheme
    w.versioned("p:RecordLayoutScheme");
    w.versioned("p:RecordLayout", false);
    // Has to come before user_id(), which opens a child element and so closes the start tag to
    // attributes.
    w.attribute("namesOnFirstRow", "false");
    w.user_id();
    w.start("p:PhysicalStructureReference");
    w.new_reference(c.agency, "1");
    w.comment(kComment);
    w.element("p:PhysicalRecordSegmentUsed", kSegmentUse);
    w.end();
    w.element("p:CharacterSet", kCharacterSetUtf8);
    w.element("p:ArrayBase", "0");
    // Counts selected variables only and starts at 0, in line with the array base above. If the
    // second of three variables is not selected, the others get positions 0 and 1.
    int32_t position = 0;
    for (const Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        w.start("p:DataItem");
        w.start("p:VariableReference");
        w.new_reference(c.agency, "1");
        // Has to follow new_reference directly, before another identifier is made;
        // write_variable_scheme gives this one to the variable's own element.
        c.variable_ids[v] = c.current_id;
        w.end();
        w.start("p:PhysicalLocation");
        w.element("p:StorageFormat", v->type == kTypeString                             ? kStorageString
                                     : v->type == kTypeFloat || v->type == kTypeDouble ? kStorageReal
                                                                                        : kStorageInteger);
        w.element("p:ArrayPosition", std::to_string(position++).c_str());
        w.end();
        w.end();
    }
    w.end();  // p:RecordLayout
    w.end();  // p:RecordLayoutScheme
    w.end();  // p:PhysicalDataProduct
    w.end();  // g:PhysicalDataProduct

    w.versioned("pi:PhysicalInstance");
    w.citation();
    w.start("pi:RecordLayoutReference");
    w.new_reference(c.agency, "1");
    w.end();
    w.identified("pi:DataFileIdentification");
    w.element("pi:Location", c.dataset_name.data(), c.dataset_name.size());
    w.start("pi:URI");
    w.attribute("isPublic", "false");
    w.string(c.data_path.data(), c.data_path.size());
    w.end();
    w.end();  // pi:DataFileIdentification
    w.end();  // pi:PhysicalInstance

    // The order matters: the variable scheme looks up the code scheme identifiers that this call
    // stores.
    write_category_and_code_schemes(env, c, w);
    write_variable_scheme(env, c, w);
    w.end();  // g:ResourcePackage
    w.end();  // ddi:DDIInstance
    w.check(XML_CALL(xmlTextWriterEndDocument, WriterFn)(c.writer));
}

// The local time as the documents' version date.
std::string version_date() {
    DateParts p{};
    date_now_parts(&p);
    char text[48];
    // The month counts from 0 in DateParts, so March is stored as 2 and printed as 03.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", p.year, p.month + 1, p.day, p.hour, p.minute,
                  p.second);
    return text;
}

bool is_regular_file(const char *path) {
    struct stat st;
    // lstat does not follow a symbolic link, so a link is not taken for a regular file and is left
    // alone by the cleanup.
    return lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Removes what a failed open wrote, unless the open finished: the files under their temporary
// names (a previous file of the final name stays).
struct FilesOfOpen {
    explicit FilesOfOpen(Environment *e) : env(e) {}
    Environment *env;
    std::string document, data;
    bool kept = false;
    void remove_written(const std::string &path) const {
        if (path.empty()) return;
        // While the output is staged the bytes lie under another name, so that name is removed and
        // not the final path.
        const std::string written = staging_name_of(env, path.c_str());
        if (is_regular_file(written.c_str())) remove_utf8(written.c_str());
    }
    ~FilesOfOpen() {
        if (kept) return;
        remove_written(document);
        remove_written(data);
    }
};

// Closes the document before returning, so the handle is gone by the time the caller's FilesOfOpen
// removes the file. The return value is -1 so that callers can return it directly.
int32_t fail_open(Environment *env, DdiWriterContext &c, int32_t code) {
    c.abandon();
    TransferState &t = env->transfer;
    if (code == kErrDocument)
        format_message(t.message_buffer, sizeof t.message_buffer, "Error:\tThe DDI document %s could not be written.",
                       static_cast<const char *>(t.output_path));
    else
        format_message(t.message_buffer, sizeof t.message_buffer,
                       "Error:\tThe DDI output cannot be opened: another writer's state is in place.");
    report_module_error(env, kModuleErrorOutput, code, kModuleErrorDictionary, 0);
    return -1;
}

}  // namespace

int32_t ddi_open_output(Environment *env) {
    if (xml_load_library(env) != 0) return -1;
    TransferState &t = env->transfer;
    FilesOfOpen files(env);
    files.document = t.output_path;
    if (t.output_state != nullptr) {
        // An empty context stands in here, so that the failure path closes nothing and leaves the
        // other writer's state untouched.
        DdiWriterContext none;
        return fail_open(env, none, kErrSlotTaken);
    }
    DdiWriterContext &c = make_state<DdiWriterContext>(t.output_state);

    // The data file beside the document must neither replace it nor outgrow the path limit.
    char data_path[kPathLimit * 2] = {};
    copy_text_bounded(data_path, t.output_path, sizeof data_path);
    replace_path_extension(data_path, sizeof data_path, "dat");
    // An output path of survey.dat would yield the same name for the data, and opening that would
    // overwrite the document; survey.xml yields survey.dat and passes.
    if (std::strlen(data_path) >= kPathLimit || std::strcmp(data_path, t.output_path) == 0)
        raise_fatal_error(env, "Error writing output file %s", data_path);
    c.data_path = data_path;

    const char *agency = option_text(env, kOptDdiAgency);
    c.agency = agency != nullptr && agency[0] != '\0' ? agency : kDefaultAgency;
    char base[kPathLimit];
    // The data set is named after the input file, not the output; the title falls back to this
    // name when there is no file label.
    path_base_name(t.input_path, base, sizeof base);
    c.dataset_name = base;
    c.title = t.file_label != nullptr && t.file_label[0] != '\0' ? std::string(t.file_label) : c.dataset_name;
    c.version_date = version_date();

    c.sink.file = fobj_open(env, t.output_path, "wb", kDocumentBuffer);
    if (c.sink.file == nullptr) return fail_open(env, c, kErrDocument);
    // No close callback is given, so the library leaves the file object open and its closing
    // result can be checked below.
    void *buffer = XML_CALL(xmlOutputBufferCreateIO, OutputBufferCreateFn)(sink_write, nullptr, &c.sink, nullptr);
    c.writer = buffer != nullptr ? XML_CALL(xmlNewTextWriter, NewTextWriterFn)(buffer) : nullptr;
    if (c.writer == nullptr) return fail_open(env, c, kErrDocument);
    write_document(env, c);
    // Freeing the writer flushes the remaining text through sink_write. The failure flags are
    // final only after this and the close, so they are tested after both.
    XML_CALL(xmlFreeTextWriter, FreeWriterFn)(c.writer);
    c.writer = nullptr;
    const bool closed = fobj_close(c.sink.file) == 0;
    c.sink.file = nullptr;
    if (c.failed || c.sink.failed || !closed) return fail_open(env, c, kErrDocument);
    if (c.replaced_characters)
        send_message(env, kMsgWarnings,
                     "Warning:Characters that XML cannot hold were replaced by U+FFFD in the DDI document %s.",
                     static_cast<const char *>(t.output_path));
    // From here a failed transfer deletes the document together with the data.
    register_side_file(env, t.output_path);

    if (!prog_may_replace(env, c.data_path)) raise_fatal_error(env, "Error writing output file %s", c.data_path.c_str());
    t.output_file = fobj_open(env, c.data_path.c_str(), "wb", kDataFileBuffer);
    if (t.output_file == nullptr)
        raise_fatal_errorf(env,
                           "Error:\tCannot open output file: %s. \n\tPossible reason - requested file has <READ ONLY> "
                           "attribute. \n\tProcessing will be stopped.",
                           c.data_path.c_str());
    // Set only once the file is open, so an earlier failure does not touch a data file this call
    // did not create.
    files.data = c.data_path;
    register_side_file(env, c.data_path.c_str());
    // Room for every variable up front, so the list need not grow while records are written.
    c.unmarked.reserve(static_cast<size_t>(std::max(t.variable_count, 0)));
    files.kept = true;
    return 0;
}

int32_t ddi_write_record(Environment *env) {
    DdiWriterContext *c = state_as<DdiWriterContext>(env->transfer.output_state);
    // Without a context of this writer there is no scratch list, and the record goes out with its
    // missing marks as they stand.
    if (c == nullptr) return txt_write_delimited_record(env);
    return ddi_write_delimited_record(env, c->unmarked);
}

void ddi_fail_document_writes_after_for_testing(int64_t bytes) { g_fail_writes_after = bytes; }

}  // namespace kr
