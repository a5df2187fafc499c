// The schema outputs: the library's schema language describing text data (formats 46, 53, 55).
//
//   ENCODING UTF-8                       (only when an output encoding is set)
//   // The following line should ...    (unless code-omit-header)
//   FILE /data/x.dat                     (46 and 55; 53 holds its records after DATA)
//
//   FILE LABEL "Survey 2024"
//   VARIABLES
//      id              1-3   [9,>=90,<=99] 	{Identifier} 	\id
//      name            4-13  (A)
//   VALUE LABELS
//     \id
//        1 "One"
//   ATTRIBUTES
//     \FILE
//        origin         test
//   DATA                                 (53 only; the fixed records follow)
//
// Format 55 writes "FORMAT delimited commas" first and gives each variable its field number and
// a format item; its records are comma-separated.
//
// The language has no escape: "//" starts a comment anywhere, a quoted token runs to its quote,
// a "{label}" to the first '}', and a token starting with '\' or '~' is a tag or ends a statement.
// Texts are written so that none of these can change what the schema says: control characters
// become blanks, "//" gets a blank between its slashes, '}' in a label becomes ')', a label
// holding both quote characters has its apostrophes turned into '`', and a value label whose
// value cannot stand in quotes is left out. Each such change is reported naming the variable.
#include "formats/text/schema/schema_write.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstring>
#include <string>
#include <unordered_set>

#include "core/attributes.h"
#include "core/dictionary.h"
#include "core/dictionary_accessors.h"
#include "core/messages.h"
#include "core/module_state.h"
#include "core/option_slots.h"
#include "core/output.h"
#include "core/utilities.h"
#include "formats/text/delimited.h"
#include "formats/text/programs/program_writer.h"
#include "formats/text/schema/fixed_record_reader.h"
#include "formats/text/schema/schema_text.h"
#include "formats/sheets_db/fixed_record.h"
#include "formats/text/text_settings.h"
#include "platform/date_names.h"
#include "platform/dates.h"
#include "platform/file_object.h"

namespace kr {

namespace {

constexpr int32_t kInlineId = 53;
constexpr int32_t kDelimitedId = 55;
constexpr int32_t kUserMissingFirst = 1;
constexpr int32_t kUserMissingNone = 2;
constexpr size_t kStataNameMax = 32;
constexpr size_t kShortValue = 16;
constexpr int kFieldColumns = 15;

// Words of the language that a variable's name must not be: a name "TO" or "LRECL" would be read
// as part of DATA LIST, "FILE" as the dataset's tag in ATTRIBUTES.
constexpr const char *kSchemaWords[] = {"TO", "LRECL", "FILE"};

// What the open of format 55 changes besides what the program writers' state keeps.
struct DelimitedSchemaState : ModuleState {
    Environment *env;
    int32_t user_missing;
    char delimiter;
    explicit DelimitedSchemaState(Environment *e)
        : env(e), user_missing(opt_user_missing(e)), delimiter(e->text_options.output_delimiter) {}
    DelimitedSchemaState(const DelimitedSchemaState &) = delete;
    DelimitedSchemaState &operator=(const DelimitedSchemaState &) = delete;
    ~DelimitedSchemaState() override {
        env->option_slots[option_slot_index(kOptUserMissing)] = user_missing;
        env->text_options.output_delimiter = delimiter;
    }
};

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_date(int type) { return type >= kTypeDate && type <= kTypeDateTime; }

std::string padded(std::string text, size_t width) {
    if (text.size() < width) text.resize(width, ' ');
    return text;
}

// Puts a blank between two slashes in a row; true when the text changed.
bool break_comments(std::string &text) {
    bool changed = false;
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '/' && text[i - 1] == '/') {
            text.insert(i, 1, ' ');
            changed = true;
        }
    }
    return changed;
}

bool blank_only(const std::string &text) { return text.find_first_not_of(' ') == std::string::npos; }

class SchemaWriter {
public:
    SchemaWriter(Environment *env, int mode)
        : env_(env),
          t_(env->transfer),
          mode_(mode),
          delimited_(env->transfer.output_format_id == kDelimitedId),
          extended_(extended_missing_output(env)),
          keep_sets_(option_flag(env, kOptPreserveLabelSets)) {
        out_.line_end = prog_line_end(env, t_.output_path);
    }

    int32_t write();

private:
    Environment *env_;
    TransferState &t_;
    ProgramText out_;
    int mode_;
    bool delimited_;
    bool extended_;
    bool keep_sets_;
    LabelSets sets_;
    std::unordered_set<const Variable *> warned_;
    bool file_warned_ = false;

    bool tagged(const Variable *v) const {
        return v->labels != nullptr && (v->label_count > 0 || (v->missing_label_count > 0 && extended_));
    }
    // A text of v (null: of the dataset) was written changed.
    void changed(const Variable *v) {
        if (v == nullptr) {
            if (file_warned_) return;
            file_warned_ = true;
            send_message(env_, kMsgWarnings,
                         "%sThe file label or a dataset attribute holds \"//\", \"}\", both quote characters or a "
                         "leading '\\' or '~', which the schema cannot carry: the text is written changed.",
                         "Warning:");
            return;
        }
        if (!warned_.insert(v).second) return;
        send_message(env_, kMsgWarnings,
                     "%sA label, value label or attribute of variable [%s] holds \"//\", \"}\", both quote "
                     "characters or a leading '\\' or '~', which the schema cannot carry: the text is written "
                     "changed or left out.",
                     "Warning:", v->name);
    }

    std::string quoted(std::string text, char preferred, const Variable *owner);
    std::string attribute_field(const std::string &raw, const Variable *owner, bool *ok);
    std::string type_text(const Variable *v) const;
    std::string missing_text(const Variable *v) const;
    std::string label_part(const Variable *v);
    std::string tag_part(const Variable *v) const;
    void head();
    void variables();
    void label_columns();
    void value_labels();
    void attributes();
    std::string attribute_lines(const LabelNode *list, const Variable *owner);
};

// A text in quotes, the preferred quote when the text allows it: the other one otherwise; a text
// holding both gets its apostrophes changed. A text the reader would skip (a leading '.' outside
// apostrophes), take as a tag or as the end of the statement is kept from being so.
std::string SchemaWriter::quoted(std::string text, char preferred, const Variable *owner) {
    text = sch_clean(text);
    bool change = break_comments(text);
    if (!text.empty() && (text[0] == '\\' || text[0] == '~')) {
        text.insert(0, 1, ' ');
        change = true;
    }
    const bool dot = !text.empty() && text[0] == '.' && (text.size() < 2 || !is_letter(text[1]));
    auto fits = [&](char q) { return text.find(q) == std::string::npos && !(q == '"' && dot); };
    char q = preferred;
    if (!fits(q)) q = preferred == '"' ? '\'' : '"';
    if (!fits(q)) {
        q = '\'';
        for (char &c : text)
            if (c == '\'') c = '`';
        change = true;
    }
    if (change) changed(owner);
    return std::string(1, q) + text + std::string(1, q);
}

// A field of an attribute line: the text, in quotes when it holds a blank or starts like a quoted
// or bracketed token. *ok is false for a text the reader would drop (empty, or starting with '.').
std::string SchemaWriter::attribute_field(const std::string &raw, const Variable *owner, bool *ok) {
    std::string text = sch_clean(raw);
    bool change = break_comments(text);
    if (blank_only(text) || text[0] == '.') {
        *ok = false;
        return {};
    }
    if (text[0] == '\\' || text[0] == '~') {
        text.insert(0, 1, ' ');
        change = true;
    }
    std::string field = text;
    if (text.find(' ') != std::string::npos || std::strchr("\"'([{", text[0]) != nullptr) {
        char q = text.find('"') != std::string::npos ? '\'' : '"';
        if (q == '\'' && text.find('\'') != std::string::npos) {
            for (char &c : text)
                if (c == '\'') c = '`';
            change = true;
        }
        field = std::string(1, q) + text + std::string(1, q);
    }
    if (change) changed(owner);
    return field.size() < kFieldColumns ? padded(field, kFieldColumns) : field + " ";
}

std::string SchemaWriter::type_text(const Variable *v) const {
    if (v->type == kTypeString) return "A";
    if (!is_date(v->type)) return delimited_ ? "F" : "";
    const int kind = v->type - kTypeDate + 1;
    const char *pattern = delimited_ ? txt_output_date_pattern(env_, kind) : env_->date_patterns[kOutputPatternSlot + kind - 1];
    // Without a pattern of its own the fixed writer writes these.
    static constexpr const char *kDefaults[] = {"%m/%d/%Y", "%H:%M:%S", "%m/%d/%Y %H:%M:%S"};
    std::string text = sch_clean(pattern != nullptr ? pattern : kDefaults[kind - 1]);
    std::erase(text, '0');
    std::erase(text, ')');
    return text;
}

std::string SchemaWriter::missing_text(const Variable *v) const {
    const int32_t user_missing = opt_user_missing(env_);
    if (user_missing == kUserMissingNone || option_flag(env_, kOptMapUserMissing)) return {};
    const int slots = user_missing == kUserMissingFirst ? 1 : kMissingSlots;
    std::string text;
    auto item = [&](const std::string &s) {
        text += text.empty() ? "[" : ",";
        text += s;
    };
    auto number = [](double x) { return prog_number_text(x); };
    for (int i = 0; i < slots && v->missing_kind[i] != kMissingUnused; ++i) {
        const double x = v->missing_value[i];
        if (!std::isfinite(x)) continue;
        switch (v->missing_kind[i]) {
            case kMissingDiscrete: item(number(x)); break;
            case kMissingAtOrAbove: item(">=" + number(x)); break;
            case kMissingAtOrBelow: item("<=" + number(x)); break;
            case kMissingRangeLow:
                if (i + 1 < kMissingSlots && std::isfinite(v->missing_value[i + 1])) {
                    item(">=" + number(x) + ",<=" + number(v->missing_value[i + 1]));
                    ++i;
                } else {
                    item(">=" + number(x));
                }
                break;
            // The two one-sided kinds of the language itself.
            case kMissingBelow: item("<" + number(x)); break;
            case kMissingAbove: item(">" + number(x)); break;
            default: break;
        }
    }
    if (!text.empty()) text += "]";
    return text;
}

std::string SchemaWriter::label_part(const Variable *v) {
    std::string label = sch_clean(sch_label_of(v));
    if (blank_only(label)) return {};
    bool change = break_comments(label);
    for (char &c : label) {
        if (c == '}') {
            c = ')';
            change = true;
        }
    }
    if (change) changed(v);
    return "\t{" + label + "} ";
}

std::string SchemaWriter::tag_part(const Variable *v) const {
    const LabelSets::Set *set = sets_.find(v);
    return set != nullptr ? "\t\\" + set->tag : std::string();
}

void SchemaWriter::head() {
    // Format 53 names the encoding too: its records follow in the same file and encoding.
    const Encoder &e = t_.output_encoders[0];
    if (e.to_name != nullptr && e.to_name[0] != '\0') {
        out_ << "ENCODING " << prog_output_encoding(env_);
        out_.end_lines(2);
    }
    if (mode_ == kSchemaInlineData) return;
    std::string data_name, unused;
    prog_output_names(t_.output_path, &data_name, &unused, ".dat");
    if (!option_flag(env_, kOptCodeOmitHeader)) {
        out_ << "// The following line should contain the complete path and name of your raw data file";
        out_.end_lines(2);
    }
    out_ << "FILE " << sch_path_text(env_, data_name);
    out_.end_lines(2);
}

void SchemaWriter::variables() {
    if (delimited_) {
        out_ << "FORMAT delimited commas";
        out_.end_lines(1);
    } else {
        out_.end_lines(1);
    }
    const std::string file_label = sch_clean(t_.file_label != nullptr ? t_.file_label : "");
    if (!blank_only(file_label)) {
        std::string text = file_label;
        const bool changed_slashes = break_comments(text);
        // Written as it stands when it is one token already: a quoted text, or a word.
        const bool quoted_token = text.size() >= 2 && text[0] == '"' && text.back() == '"' &&
                                  text.find('"', 1) == text.size() - 1 && !blank_only(text.substr(1, text.size() - 2));
        const bool word = text.find(' ') == std::string::npos && std::strchr("\"'([{~\\", text[0]) == nullptr;
        if (changed_slashes) changed(nullptr);
        out_ << "FILE LABEL " << (quoted_token || word ? text : quoted(text, '"', nullptr));
    }
    out_.end_lines(1);
    out_ << "VARIABLES";
    out_.end_lines(1);

    int field = 0;
    for (const Variable *v = t_.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        ++field;
        std::string line = "   " + padded(sch_name_of(v), kFieldColumns);
        const std::string type = type_text(v);
        if (delimited_) {
            line += "\t";
            if (option_flag(env_, kOptSchemaVarNumbers)) line += "   " + std::to_string(field) + "\t";
            if (is_date(v->type)) {
                line += " (" + type + ")";
            } else {
                const int64_t width = v->output_width != 0 ? int64_t{v->output_width} : int64_t{v->print_width};
                line += width > 0 || v->type == kTypeString ? " (" + type + std::to_string(std::max<int64_t>(width, 0)) + ")"
                                                            : " (" + type + ")";
            }
        } else {
            line += " " + std::to_string(uint64_t{v->output_position} + 1);
            if (v->output_width < 2)
                line += "\t";
            else
                line += "-" + padded(std::to_string(uint64_t{v->output_position} + v->output_width), 3);
            if (!type.empty()) line += " (" + type + ")";
        }
        if (v->missing_kind[0] != kMissingUnused) {
            if (v->type == kTypeString)
                send_message(env_, kMsgWarnings,
                             "%sCurrent version of Korrapin does not support user defined missing values for "
                             "character variables.  Missing values for variable [%s] will be ignored.",
                             "Warning:", v->name);
            else
                line += "\t" + missing_text(v) + " ";
        }
        line += label_part(v);
        line += tag_part(v);
        out_ << line;
        out_.end_lines(1);
    }
    if (delimited_) label_columns();
}

// The label columns of the delimited data: one per variable whose labels the delimited writer
// writes beside the values (the same variables, so that the fields line up).
void SchemaWriter::label_columns() {
    if (!option_flag(env_, kOptSchemaWriteLabels) || !t_.value_labels_present || sets_.sets.empty()) return;
    int field = 0;
    for (const Variable *v = t_.variables; v != nullptr; v = v->next)
        if (v->selected) ++field;
    for (const Variable *v = t_.variables; v != nullptr; v = v->next) {
        const uint32_t count = v->label_count + v->missing_label_count;
        if (!v->selected || count == 0) continue;
        ++field;
        size_t longest = 1;
        for (uint32_t i = 0; v->labels != nullptr && i < count; ++i)
            longest = std::max(longest, sch_label_text(v->labels[i]).size());
        std::string line = "   " + padded(sch_name_of(v) + "_L", kFieldColumns) + "\t";
        if (option_flag(env_, kOptSchemaVarNumbers)) line += "   " + std::to_string(field) + "\t";
        line += " (A" + std::to_string(longest) + ")";
        line += label_part(v);
        out_ << line;
        out_.end_lines(1);
    }
}

void SchemaWriter::value_labels() {
    out_.end_lines(1);
    out_ << "VALUE LABELS";
    out_.end_lines(1);
    const bool full_values = option_flag(env_, kOptFullWidthLabelValues);
    // The apostrophe when any label to be written holds a double quote.
    char quote = '"';
    for (const LabelSets::Set &set : sets_.sets) {
        const Variable *v = set.writer;
        for (uint32_t i = 0; i < uint32_t{v->label_count} + v->missing_label_count; ++i)
            if (sch_label_text(v->labels[i]).find('"') != std::string::npos) quote = '\'';
    }
    bool first = true;
    for (const Variable *v = t_.variables; v != nullptr; v = v->next) {
        const uint32_t count = uint32_t{v->label_count} + v->missing_label_count;
        if (!v->selected || count == 0 || v->labels == nullptr) continue;
        const LabelSets::Set *set = sets_.find(v);
        if (set != nullptr && set->writer != v) continue;
        if (!first) out_.end_lines(1);
        first = false;
        if (set == nullptr) {
            if (v->label_count == 0)
                send_message(env_, kMsgInfo,
                             "%s Value label set [%s] assigned to variable [%s] will be ignored since it contains "
                             "only value labels assigned to missing values",
                             "Info:\t", v->label_set_name != nullptr ? v->label_set_name : v->name, v->name);
            continue;
        }
        out_ << "  \\" << set->tag;
        if (!keep_sets_ && v->label != nullptr && v->label[0] != '\0')
            out_ << "\t\t\t// " << sch_clean(sch_label_of(v));
        out_.end_lines(1);
        for (uint32_t i = 0; i < count; ++i) {
            const ValueLabel &l = v->labels[i];
            std::string text = sch_label_text(l);
            if (blank_only(sch_clean(text))) text = "null";
            std::string value;
            if (l.missing_code != kMissingNone && v->type != kTypeString) {
                if (!extended_) continue;
                if (l.missing_code == kMissingSystem)
                    value = ".";
                else if (l.missing_code >= kMissingLetterA && l.missing_code <= kMissingLetterZ)
                    value = std::string(".") + static_cast<char>(l.missing_code + 95);
                else if (l.missing_code == kMissingUnderscore)
                    value = "._";
                else
                    continue;
            } else if (v->type == kTypeString) {
                std::string s = l.value_text != nullptr ? std::string(l.value_text, strnlen(l.value_text, std::max(l.value_length, 0)))
                                                        : std::string();
                if (!full_values) s = sch_cut(s, kShortValue);
                while (!s.empty() && s.back() == ' ') s.pop_back();
                s = sch_clean(s);
                // No quote can stand inside the apostrophes, and the reader ends the statement at
                // an empty value.
                if (blank_only(s) || s.find('\'') != std::string::npos || s.find("//") != std::string::npos ||
                    s[0] == '\\' || s[0] == '~') {
                    changed(v);
                    continue;
                }
                value = "'" + s + "'";
            } else {
                if (!std::isfinite(l.value)) continue;
                value = prog_number_text(l.value);
            }
            out_ << "     " << value << " " << quoted(text, quote, v);
            out_.end_lines(1);
        }
    }
    out_.end_lines(2);
}

// The attribute lines of one owner; empty when none can be written (a tag without attributes
// would make the reader fail).
std::string SchemaWriter::attribute_lines(const LabelNode *list, const Variable *owner) {
    std::string lines;
    for (const LabelNode *a = list; a != nullptr; a = a->next) {
        bool name_ok = true, value_ok = true;
        const std::string name = attribute_field(a->label != nullptr ? a->label : "", owner, &name_ok);
        const std::string value = attribute_field(a->value_text != nullptr ? std::string(a->value_text) : std::string(),
                                                  owner, &value_ok);
        if (!name_ok || !value_ok) {
            changed(owner);
            continue;
        }
        lines += "     " + name + value + out_.line_end;
    }
    return lines;
}

void SchemaWriter::attributes() {
    ProgramText section;
    section.line_end = out_.line_end;
    if (const std::string lines = attribute_lines(t_.dataset_attributes, nullptr); !lines.empty()) {
        section << "  \\FILE";
        section.end_lines(1);
        section << lines;
    }
    for (const Variable *v = t_.variables; v != nullptr; v = v->next) {
        if (!v->selected || v->extended_attributes == nullptr) continue;
        const std::string lines = attribute_lines(v->extended_attributes, v);
        if (lines.empty()) continue;
        section << "  \\" << sch_name_of(v);
        section.end_lines(1);
        section << lines;
        section.end_lines(1);
    }
    if (section.text.empty()) return;
    out_ << "ATTRIBUTES";
    out_.end_lines(1);
    out_ << section.text;
}

int32_t SchemaWriter::write() {
    if (t_.output_format_id == kInlineId) {
        static constexpr const char *kPatterns[] = {"%0m/%0d/%Y", "%0H:%0M:%0S", "%0m/%0d/%Y %0H:%0M:%0S"};
        for (int i = 0; i < 3; ++i)
            date_set_setting(env_, kDateOutputPattern, i, kPatterns[i], static_cast<int>(std::strlen(kPatterns[i])));
    }
    std::string data_name, unused;
    prog_output_names(t_.output_path, &data_name, &unused, ".dat");
    CopyUserHeaderFile(env_, out_, delimited_ ? "krsd" : t_.output_format_id == kInlineId ? "krsdat" : "krs");
    head();

    if (make_output_names_for_writer(env_, kStataNameMax, "A-Za-z", "_a-z0-9A-Z", "a-z0-9_A-Z", 0) != 0) return -1;
    prog_rename_reserved(env_, kSchemaWords, std::size(kSchemaWords), false, kStataNameMax);
    sets_.build(env_, keep_sets_, [this](const Variable *v) { return tagged(v); });

    variables();
    if (!sets_.sets.empty()) value_labels();
    attributes();

    if (mode_ == kSchemaInlineData) {
        out_ << "DATA";
        out_.end_lines(1);
        FileObject *f = t_.output_file;
        if (f == nullptr) return -1;
        fobj_write(f, out_.text.data(), static_cast<int32_t>(out_.text.size()));
        if ((f->error_bits & (kFileErrorWrite | kFileErrorPutc)) != 0) return -1;
    } else {
        out_.end_lines(1);
        if (int rc = prog_finish_program(env_, out_, data_name, mode_ == kSchemaDataFile ? 1 : 0); rc != 0) return rc;
    }
    // The schema declares the user-missing values: the data hold them as they are.
    if (!option_flag(env_, kOptMapUserMissing)) prog_user_missing_none(env_);
    return 0;
}

// The longest text a date, time or datetime variable's output pattern gives: month and day names
// differ in length, so every month and weekday is tried.
uint32_t widest_date_text(Environment *env, const Variable *v) {
    Variable probe = *v;
    probe.output_width = 0;
    probe.print_width = 0;
    static constexpr double kTimes[] = {0.0, 0.5, 86399.0 / 86400.0};
    uint32_t widest = 0;
    for (int month = 1; month <= 12; ++month) {
        for (int day = 22; day <= 28; ++day) {
            double date = 0;
            date_from_mdy(month, day, 100, &date);
            for (double time : kTimes) {
                char text[256];
                const int n = date_value_to_text(env, &probe, date + time, text, sizeof text);
                if (n > 0) widest = std::max(widest, static_cast<uint32_t>(n));
            }
        }
    }
    return widest;
}

// Fields of dates written with a pattern of the caller's own are made as wide as its longest
// text, so that no date is cut; the columns behind them move.
void widen_date_fields(Environment *env) {
    TransferState &t = env->transfer;
    bool widened = false;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected || !is_date(v->type)) continue;
        if (env->date_patterns[kOutputPatternSlot + (v->type - kTypeDate)] == nullptr) continue;
        const uint32_t widest = widest_date_text(env, v);
        if (widest > v->output_width) {
            v->output_width = widest;
            widened = true;
        }
    }
    if (!widened) return;
    uint64_t position = 0;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        v->output_position = static_cast<uint32_t>(position);
        position += v->output_width;
    }
    t.fixed_output.record_length = static_cast<uint32_t>(position);
    fixed_reserve_record(env);
}

}  // namespace

int32_t sch_write_schema(Environment *env, int mode) { return SchemaWriter(env, mode).write(); }

int32_t sch_open_output(Environment *env) {
    TransferState &t = env->transfer;
    const int32_t id = t.output_format_id;
    int mode = kSchemaDataFile;
    if (id == kDelimitedId) {
        make_state<DelimitedSchemaState>(t.output_state, env);
        txt_set_delimiter_dir(env->text_options, ',', 0);
    } else {
        prog_save_settings(env);
        prog_keep_input_widths(env);
        prog_fixed_layout(env);
        // Format 53 writes its dates in patterns of its own, which fit.
        if (id != kInlineId) widen_date_fields(env);
        if (id == kInlineId)
            mode = kSchemaInlineData;
        else if (option_number(env, kOptProgramMode) != 0)
            mode = kSchemaNoData;
    }
    if (mode == kSchemaDataFile) {
        std::string data_name, unused;
        prog_output_names(t.output_path, &data_name, &unused, ".dat");
        if (!prog_may_replace(env, data_name)) return -6;
    }
    return sch_write_schema(env, mode);
}

int32_t sch_close_output(Environment *env) {
    // The writers' state puts back what the open changed.
    env->transfer.output_state.reset();
    return 0;
}

}  // namespace kr
