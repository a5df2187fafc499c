// The dataset route of the user-format import: a CNTLOUT dataset (PROC FORMAT CNTLOUT=), one row
// per mapping, read through a nested environment. Its columns are found by position and checked
// by name: FMTNAME 0, START 1, END 2, LABEL 3, TYPE 13, HLO 16 (the standard layout has 21
// columns). Runs of rows with the same FMTNAME make one format; only rows that map one value to
// one label survive: ranges (START differs from END), special ranges (any HLO text: LOW, HIGH,
// OTHER...) and picture or informat rows (TYPE neither 'N' nor 'C') are reported and dropped.
#include <strings.h>

#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/option_slots.h"
#include "core/transcode_dictionary.h"
#include "formats/sas/sas_formats.h"
#include "formats/sas_library/cport_read.h"
#include "formats/sas_library/sas_format_import.h"
#include "formats/sas_library/sas_import_routes.h"
#include "formats/sas_library/xpt_read.h"

namespace kr {

// Imports value labels from a CNTLOUT dataset and hangs them on the variables of the outer
// environment. cntlout_import opens the dataset in a nested environment, picks the member, reads
// its dictionary and then its rows. read_formats gathers the rows into a local vector of
// UserFormat, and attach_formats walks the outer variables and matches their native_format against
// it. The label array of a format is built at its first match and then shared by later variables,
// so it must not point into the vector. The order is fixed: member before dictionary, dictionary
// before selection and rows.
size_t utf8_prefix_bytes(const char *text, size_t length, size_t chars) {
    size_t at = 0;
    for (size_t n = 0; n < chars && at < length; ++n) {
        // The first byte is taken whatever it is, so every pass moves forward; the inner loop then
        // adds its continuation bytes. For "aé" (3 bytes) and 2 chars, at goes to 1 and then to 3.
        ++at;
        while (at < length && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return at;
}

namespace {

constexpr int32_t kFormatsMissing = 28;
constexpr size_t kValueTextMax = 32768;
// Counts bytes of FMTNAME. Longer names are cut before runs are compared, so two names that agree
// in their first 31 bytes fall into one run.
constexpr size_t kFormatNameMax = 31;
// Position i here goes with kColumnNames[i] and with text_of(i) in read_formats, so the two arrays
// must change together.
constexpr int kColumns[6] = {0, 1, 2, 3, 13, 16};
const char *const kColumnNames[6] = {"FMTNAME", "START", "END", "LABEL", "TYPE", "HLO"};

// One kept mapping. A numeric format uses value, or missing_code when it is not 0; a character
// format uses text.
struct UserFormatValue {
    double value = 0;
    std::string text;
    uint32_t missing_code = 0;
    std::string label;
};

// One run of rows, plus the state that attach_formats needs to share it among variables.
// values.size() equals rows - ignored once the run is read.
struct UserFormat {
    std::string fmtname;  // as stored, at most 31 characters
    std::string name;     // "$" first for character formats
    std::vector<UserFormatValue> values;
    int32_t rows = 0, ignored = 0;
    uint32_t missing_labels = 0;
    // Stays null until a variable first asks for the format, so an unused format allocates no
    // labels.
    ValueLabel *array = nullptr;
    Variable *last_user = nullptr;
    int32_t users = 0;
};

std::string trim(const std::string &s) {
    size_t a = 0, b = s.size();
    while (a < b && s[a] == ' ') ++a;
    while (b > a && s[b - 1] == ' ') --b;
    return s.substr(a, b - a);
}

// The number a text starts with (leading blanks, sign, digits, point, exponent); 0 when none.
double number_prefix(const std::string &s) {
    // Blanks and the sign are skipped by hand because std::from_chars accepts neither leading
    // white space nor a plus sign.
    size_t at = 0;
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) ++at;
    bool negative = false;
    if (at < s.size() && (s[at] == '+' || s[at] == '-')) negative = s[at++] == '-';
    double value = 0;
    // Parsing stops at the first character that cannot belong to the number, so "12abc" gives 12.
    // The decimal point is a period whatever the locale.
    const auto r = std::from_chars(s.data() + at, s.data() + s.size(), value, std::chars_format::general);
    // Text without a number and a number out of range both give 0. The caller therefore has to
    // look at the text again to tell a true 0 from a missing code such as ".A".
    if (r.ec != std::errc()) return 0;
    return negative ? -value : value;
}

// ".", ".A"-".Z" (either case) and "._": their missing codes; 0 for any other text.
uint32_t missing_text_code(const std::string &s) {
    if (s == ".") return kMissingSystem;
    if (s.size() != 2 || s[0] != '.') return 0;
    const char c = s[1];
    if (c == '_') return kMissingUnderscore;
    // The codes for letters are consecutive: ".C" gives kMissingLetterA + 2, and ".c" gives the
    // same.
    if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(c - 'A' + kMissingLetterA);
    if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a' + kMissingLetterA);
    return 0;
}

// Reports a finished run. read_formats calls it when FMTNAME changes and once more after the last
// row, since no later row would close that run.
void close_format(Environment *env, const UserFormat &f) {
    if (f.ignored > 0)
        send_message(env, kMsgWarnings, "%s%s%s%s%d%s%d%s", "Warning:", "Format <", f.fmtname.c_str(), "> was found (",
                     f.rows - f.ignored, " value labels processed, ", f.ignored, " ignored)");
    else
        send_message(env, kMsgInfo, "%s%s%s%s%s%d%s", "Info:\t", "Format", " <", f.fmtname.c_str(), "> was found (",
                     f.rows, " value labels processed)");
}

// 0 when the member of the format library is selected.
int32_t select_member(Environment *env, Environment *nested, const ImportContext &c, int32_t id, std::string &looked_for) {
    // Here the opened file is itself the dataset, so no member is looked up and looked_for stays
    // empty.
    if (id == 129) {
        send_message(env, kMsgInfo, "%s%s%s%s", "Info:\t", "Dataset ", c.shown.c_str(), " will be processed.");
        return 0;
    }
    const char *option = option_text(env, kOptUdfDataMember);
    const bool by_default = option == nullptr || option[0] == '\0';
    // Set before the lookup, because cntlout_import puts this name into its error text when the
    // lookup fails.
    looked_for = by_default ? "SAS_FMTS" : option;
    int32_t r;
    if (id == 49) {
        r = cport_set_member(nested, looked_for.c_str(), kCportDatasets);
    } else {
        r = xpt_set_member(nested, looked_for.c_str());
    }
    if (r != 0) return r;
    send_message(env, kMsgInfo, "%s%s%s%s%s%s", "Info:\t", "Dataset ", c.shown.c_str(), "/", looked_for.c_str(),
                 by_default ? " (name by default) will be processed." : " will be processed.");
    return 0;
}

// Reads the rows into formats: 0 when at least one format was made, else -1.
int32_t read_formats(Environment *env, int nested_handle, std::vector<UserFormat> &formats) {
    Environment *nested = env_lookup(nested_handle);
    // The column addresses are taken once, before the loop; each KR_ReadRecord then fills the same
    // buffers with the next row.
    const unsigned char *addr[6] = {};
    uint32_t width[6] = {};
    // HLO is at position 16, so at least 17 columns must exist before the positions can be used.
    bool bound = nested != nullptr && nested->transfer.variable_count >= 17;
    for (int i = 0; bound && i < 6; ++i) {
        const char *name = KR_GetVarName(nested_handle, kColumns[i]);
        void *value = nullptr;
        int cls = 0;
        Variable *v = var_at(nested, kColumns[i]);
        KR_GetVarData(nested_handle, kColumns[i], &value, &cls);
        // All six are read as text: a column of another type cannot be one of them.
        if (v == nullptr || name == nullptr || strcasecmp(name, kColumnNames[i]) != 0 || value == nullptr ||
            v->type != kTypeString)
            bound = false;
        else {
            addr[i] = static_cast<const unsigned char *>(value);
            width[i] = v->storage_width;
        }
    }
    if (!bound) {
        // A message already left by the nested reader is kept, as it is more specific.
        // cntlout_import adds nested.message() to its own error text.
        if (nested != nullptr && nested->transfer.message_buffer[0] == '\0')
            set_message(nested, "Some of mandatory variables have not been found in the file.");
        return -1;
    }
    auto text_of = [&](int i) {
        // A value that fills the whole column has no terminator, so the search and the length are
        // bounded by the column width.
        const void *end = std::memchr(addr[i], '\0', width[i]);
        const size_t n = end != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(end) - addr[i]) : width[i];
        return std::string(reinterpret_cast<const char *>(addr[i]), n);
    };
    const bool whole_values = option_flag(env, kOptFullWidthLabelValues);
    // Declared outside the loop: the note on missing values is sent once per import and names the
    // first format that has them.
    bool missing_logged = false;
    UserFormat *current = nullptr;
    while (KR_ReadRecord(nested_handle) >= 0) {
        const std::string fmtname = text_of(0).substr(0, kFormatNameMax);
        const std::string start = trim(text_of(1)), end = trim(text_of(2));
        const std::string label = text_of(3), type = text_of(4), hlo = trim(text_of(5));
        const char kind = type.empty() ? '\0' : type[0];
        // Only neighbouring rows are compared. If a name comes back after another format, it
        // starts a second UserFormat with the same name.
        if (current != nullptr && fmtname != current->fmtname) {
            close_format(env, *current);
            current = nullptr;
        }
        // push_back may move the earlier elements, which would leave an old pointer dangling. That
        // is harmless here because current is null at this point and is taken afresh from back().
        if (current == nullptr) {
            UserFormat f;
            f.fmtname = fmtname;
            // The first row of the run decides whether the format is a character one. make_array
            // and the name match in attach_formats both rely on this "$".
            f.name = kind == 'C' ? "$" + fmtname : fmtname;
            formats.push_back(std::move(f));
            current = &formats.back();
        }
        ++current->rows;
        const char *tail = nullptr;
        std::string range;
        // The tests run from range to HLO to TYPE, and the first that applies words the warning.
        // START and END are compared as trimmed text, so "1" and "1.0" count as a range.
        if (start != end) {
            range = " assigned to the range [" + start + "-" + end + "] will be ignored";
        } else if (!hlo.empty()) {
            range = " assigned to [" + start + "-" + end + "] will be ignored";
        } else if (kind != 'C' && kind != 'N') {
            tail = " assigned to variables other than Numeric or Character types will be ignored";
        }
        if (!range.empty() || tail != nullptr) {
            ++current->ignored;
            send_message(env, kMsgWarnings, "%s<%s> - value label \"%s\"%s", "Warning:", fmtname.c_str(), label.c_str(),
                         tail != nullptr ? tail : range.c_str());
            continue;
        }
        UserFormatValue value;
        if (kind == 'N') {
            value.value = number_prefix(start);
            // Zero is ambiguous: "0" stays the value 0, while ".B" also parses to 0 and gets its
            // missing code here. An empty START stays 0 with no code.
            if (value.value == 0 && !start.empty()) {
                value.missing_code = missing_text_code(start);
                if (value.missing_code > 0) {
                    ++current->missing_labels;
                    env->transfer.labels_marked = 1;
                    if (!missing_logged)
                        send_message(env, kMsgInfo, "%s%s%s%s%s", "Info:\t", "Format<", fmtname.c_str(), "> - ",
                                     "value labels were assigned to extended missing values");
                    missing_logged = true;
                }
            }
        } else {
            std::string v = start;
            size_t n = v.size();
            if (n > kValueTextMax) {
                send_message(env, kMsgWarnings, "%s%s", "Warning:", " Length of the variable value will be limited to 32768 bytes");
                n = kValueTextMax;
            }
            // Cuts by characters and not by bytes, so that a multibyte character is not split at
            // the kLabelValueChars limit. START was already trimmed, so blanks at the end can only
            // come from this cut or the one above, and they are removed next.
            if (!whole_values) n = utf8_prefix_bytes(v.data(), n, kLabelValueChars);
            v.resize(n);
            while (v.size() > 1 && v.back() == ' ') v.pop_back();
            value.text = std::move(v);
        }
        value.label = label;
        current->values.push_back(std::move(value));
    }
    if (current != nullptr) close_format(env, *current);
    // A format whose rows were all dropped still counts as made, so this fails only when no row
    // was read.
    return formats.empty() ? -1 : 0;
}

// The value-label array of a format, made once and shared by every variable that takes it.
ValueLabel *make_array(Environment *env, UserFormat &f, const char *kind) {
    // The caller makes sure that values is not empty, so n is at least 1.
    const size_t n = f.values.size();
    auto *array = static_cast<ValueLabel *>(mem_alloc(env, n * sizeof(ValueLabel), 1, 3210));
    for (size_t i = 0; i < n; ++i) {
        const UserFormatValue &u = f.values[i];
        ValueLabel &l = array[i];
        if (f.name[0] != '$') {
            l.value = u.value;
            l.value_length = 0;
        } else {
            // The texts are duplicated because the UserFormat strings die when cntlout_import
            // returns, while the variables keep the array.
            l.value_text = mem_strdup(env, u.text.c_str());
            l.value_length = static_cast<int32_t>(u.text.size());
        }
        l.missing_code = u.missing_code;
        l.label = mem_strdup(env, u.label.c_str());
        l.label_length = static_cast<int32_t>(u.label.size());
        if (message_wanted(env, kMsgData))
            send_message(env, kMsgData, "%s%s:<%s> - value was assigned", "Data:\t", kind, f.name.c_str());
    }
    return array;
}

int32_t attach_formats(Environment *env, std::vector<UserFormat> &formats, int32_t id, const ImportContext &c) {
    TransferState &t = env->transfer;
    const char *kind = id == 12 || id == 88 ? "SAS Transport file" : id == 49 ? "SAS CPORT dataset" : "SAS dataset";
    int32_t found = 0, missing = 0;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        const char *name = v->native_format;
        if (name[0] == '\0') continue;
        if (sasfmt_is_builtin_format(env, v, name, nullptr) != 0) {
            send_message(env, kMsgInfo, "%s%s:found builtin SAS format <%s> - skipped", "Info:\t", kind, name);
            continue;
        }
        // A variable that already has labels keeps them, as in the catalog routes.
        if (v->labels != nullptr && v->label_count + v->missing_label_count > 0) {
            t.value_labels_present = 1;
            send_message(env, kMsgInfo, "%s%s <%s> was already assigned to variable <%s>", "Info:\t", "Format ", name,
                         v->name);
            continue;
        }
        // A bare "$" names no format to look up, so it is passed over and not counted as missing.
        if (std::strcmp(name, "$") == 0) continue;
        send_message(env, kMsgInfo, "%s%s:looking for format <%s>", "Info:\t", kind, name);
        bool matched = false;
        // The loop does not stop at a match: when two runs carry the same name, the later one sets
        // the variable's labels last.
        for (UserFormat &f : formats) {
            if (strcasecmp(f.name.c_str(), name) != 0) continue;
            matched = true;
            send_message(env, kMsgInfo, "%s%s:format <%s> - was processed", "Info:\t", kind, name);
            ++found;
            if (f.array == nullptr) {
                t.value_labels_present = 1;
                // With no surviving rows the array stays null and the variable gets a zero count,
                // yet the format still counts as found.
                if (!f.values.empty()) f.array = make_array(env, f, kind);
            }
            v->labels = f.array;
            // The count is stored in 16 bits. Without the cap, 65536 values would wrap to 0; with
            // it they are recorded as 65535.
            v->label_count = static_cast<uint16_t>(std::min<size_t>(f.values.size(), UINT16_MAX));
            v->missing_label_count = f.missing_labels;
            v->label_set_name = intern_name(env, f.name.c_str());
            // The mark is the variable's rank among the users of this format, held at 32767 once
            // that many are reached.
            if (f.users < INT16_MAX) ++f.users;
            v->label_mark = static_cast<uint16_t>(f.users);
            // Links the users in dictionary order. If A, B and C take one format, their marks are
            // 1, 2 and 3, A points to B and B points to C.
            if (f.last_user != nullptr && f.last_user != v) f.last_user->label_sharers = v;
            f.last_user = v;
        }
        if (!matched) {
            send_message(env, kMsgWarnings, "%s%s:format <%s> is not present in %s", "Warning:", kind, name, kind);
            ++missing;
        }
    }
    send_message(env, kMsgInfo, "%s%d formats from %s were processed", "Info:\t", found, kind);
    // Missing formats do not undo the others: labels already attached stay, and the caller gets
    // kFormatsMissing. With 3 found and 1 missing the message reads "Only 3 out of 4".
    if (missing == 0) return 0;
    const std::string sentence = "Only " + std::to_string(found) + " out of " + std::to_string(found + missing) +
                                 " required formats were found in the input " + kind + ":\n\t" + c.shown;
    set_message(env, sentence.c_str());
    return kFormatsMissing;
}

}  // namespace

int32_t cntlout_import(Environment *env, ImportContext &c, int32_t id) {
    NestedEnvironment nested(env);
    if (!nested.ok())
        return import_step_failed(env, c, c.shown + ";" + "\n\tNew enviroment was not created, please try again later.", false);
    nested.copy_input_encoding();
    const int h = nested.handle();
    if (KR_OpenInputFile(h, id, c.path.c_str()) != 0)
        return import_step_failed(env, c, "Problem with opening format file: " + c.shown + ";" + nested.message(), false);
    std::string looked_for;
    // The open may settle on format 88 whatever id was asked for, so the member is selected by
    // what the nested environment reports.
    const int32_t selected = select_member(env, nested.env(), c, nested.env()->transfer.input_format_id == 88 ? 88 : id, looked_for);
    if (selected != 0) {
        // A more precise error already in the context is kept; otherwise the member name is
        // reported, cut to 339 bytes.
        if (c.error.empty()) {
            c.error = "The requested member-dataset [" + looked_for + "] is invalid.";
            if (c.error.size() > 339) c.error.resize(339);
        }
        return selected;
    }
    if (KR_ReadDict(h) < 1)
        return import_step_failed(env, c, "Problem with reading dictionary of format file\n\t" + c.shown + ";" + nested.message(), true);
    // All columns are selected because read_formats addresses them by their position in the
    // dataset.
    if (KR_SelectAllVars(h) != 0)
        return import_step_failed(env, c,
                                  c.shown + "; " + "\n\tError of reading of user defined formats.\n\tDictionary was not "
                                                   "allocated in advance, please try again. ",
                                  true);
    if (int32_t r = KR_InitReadOnlyEx(h)) return r;
    std::vector<UserFormat> formats;
    if (read_formats(env, h, formats) != 0)
        return import_step_failed(env, c, "Problem with reading dictionary of format file.\n\t" + nested.message(), true);
    return attach_formats(env, formats, id, c);
}

}  // namespace kr
