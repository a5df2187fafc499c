// The Proc Format program (see sas_proc_format.h).
#include "formats/sas_library/sas_proc_format.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/name_conversion.h"
#include "core/name_template.h"
#include "core/option_slots.h"
#include "core/transcode_dictionary.h"
#include "formats/sas_library/sas_naming.h"
#include "formats/sheets_db/sheet_refs.h"
#include "formats/text/programs/program_writer.h"
#include "platform/string_util.h"

namespace kr {

namespace {

constexpr int kSasProgramOutput = 40;     // the SAS program writer embeds the text: no "quit;"
constexpr size_t kUserFormatNameMax = 31;  // 32 with the '$' of a character format
constexpr size_t kFormatNameMax = 32;
constexpr size_t kLabelLimit = 256;
constexpr size_t kOldLabelLimit = 40;
constexpr size_t kShortValueMax = 16;      // string values without the long-values setting
constexpr size_t kCommentMax = 255;

std::string bounded(const char *text, size_t max) {
    return text != nullptr ? std::string(text, strnlen(text, max)) : std::string();
}

bool empty(const char *text) { return text == nullptr || text[0] == '\0'; }

std::string label_of(const char *text, int32_t length) {
    if (text == nullptr) return {};
    return std::string(text, length > 0 ? strnlen(text, static_cast<size_t>(length)) : std::strlen(text));
}

// The leading bytes of text that hold at most max bytes of whole UTF-8 characters.
std::string_view whole_characters(std::string_view text, size_t max) {
    size_t n = 0;
    while (n < text.size()) {
        const size_t k = utf8_item_length(text.data(), text.size(), n);
        if (n + k > max) break;
        n += k;
    }
    return text.substr(0, n);
}

// The body of a single-quoted SAS literal: quotes doubled, control characters blanks.
std::string literal_body(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : prog_clean_text(text)) {
        if (c == '\'') out.push_back('\'');
        out.push_back(c);
    }
    return out;
}

// A label in a SAS comment: nothing in it may close the comment.
std::string comment_text(std::string_view text) {
    std::string out = prog_clean_text(whole_characters(text, kCommentMax));
    for (size_t at = out.find("*/"); at != std::string::npos; at = out.find("*/", at + 2)) out.insert(at + 1, " ");
    return out;
}

// Later variables of a shared set: those another variable's sharing link reaches, and those a
// catalog marked as second or later users.
std::unordered_set<const Variable *> later_sharers(Environment *env) {
    std::unordered_set<const Variable *> later;
    for (const Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (v->label_sharers != nullptr && v->label_sharers != v) later.insert(v->label_sharers);
        if (v->label_mark > 1) later.insert(v);
    }
    return later;
}

// The text of one value-label line's value, or false when the entry cannot be written: an entry
// of a string variable with a missing code has no value SAS could take, nor has a number that is
// not finite.
bool value_text(Environment *env, const Variable *v, const ValueLabel &l, std::string *out) {
    if (v->type == kTypeString) {
        if (l.missing_code != 0) return false;
        std::string_view text(l.value_text != nullptr ? l.value_text : "",
                              l.value_text != nullptr ? strnlen(l.value_text, std::max(l.value_length, 0)) : 0);
        const bool whole = option_flag(env, kOptFullWidthLabelValues);
        if (!whole) text = whole_characters(text, kShortValueMax);
        while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
        std::string body = literal_body(text);
        if (whole && body.empty()) body = " ";
        *out = "     '" + body + "'";
        return true;
    }
    const uint32_t code = l.missing_code;
    if (code == kMissingSystem) {
        *out = "     .";
    } else if (code >= kMissingLetterA && code <= kMissingLetterZ) {
        *out = std::string("     .") + static_cast<char>('A' + (code - kMissingLetterA));
    } else if (code == kMissingUnderscore) {
        *out = "     ._";
    } else if (code != 0) {
        *out = "     .";
    } else {
        if (!std::isfinite(l.value)) return false;
        *out = "      " + prog_number_text(l.value);
    }
    return true;
}

[[noreturn]] void name_failed(Environment *env) {
    raise_fatal_error(env, "The name of User Defined Format was not mangled properly", nullptr);
}

// A name that is not plain ASCII gives way to the column letters of the block counter.
void replace_non_ascii(Environment *env, const Variable *v, int counter, std::string *candidate) {
    if (is_ascii_string(candidate->c_str()) != 0) return;
    char letters[8];
    if (col_letters(counter, letters) < 0)
        raise_fatal_error(env, "The name of User Defined Format could not be created", nullptr);
    send_message(env, kMsgInfo,
                 "%sTag assigned to var. [%s] has encoding, different from UTF-8 and will be substituted by "
                 "autogenerated name [%s]",
                 "Info:\t", v->name, letters);
    *candidate = letters;
}

// The name of the output path's dataset: its base name, with every character SAS names cannot
// hold made "_".
std::string member_name(const char *path) {
    std::string base(path);
    if (const size_t slash = base.find_last_of("/\\"); slash != std::string::npos) base.erase(0, slash + 1);
    if (const size_t dot = base.rfind('.'); dot != std::string::npos && dot > 0) base.resize(dot);
    for (char &c : base)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_')) c = '_';
    return base;
}

// A variable name as SAS code names it: as it is when it is a plain SAS name, else as a name
// literal ('a b'n), which no name can break out of.
std::string sas_name_text(const char *name) {
    const std::string n = bounded(name, kVarNameMax);
    bool plain = !n.empty() && !(n[0] >= '0' && n[0] <= '9');
    for (char c : n)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_')) plain = false;
    return plain ? n : "'" + literal_body(n) + "'n";
}

struct FormatRun {
    Environment *env;
    ProgramText &out;
    NameRuleSet rules;
    NameHashTable *table;
    std::map<std::string, std::string> converted;  // candidate -> the name it became
    std::unordered_set<const Variable *> later;
    bool preserve_sets;
    bool numeric_names;
    bool comments;
    size_t label_limit;
    int counter = 0;
};

void write_value_block(FormatRun &run, Variable *v) {
    Environment *env = run.env;
    const uint32_t total = static_cast<uint32_t>(v->label_count) + v->missing_label_count;
    const bool has_set = !empty(v->label_set_name);
    if (has_set) v->user_format_name = mem_strdup(env, bounded(v->label_set_name, kUserFormatNameMax).c_str());
    if (run.preserve_sets && run.later.count(v) != 0) return;

    // The lines first: a set with no line SAS can take gets no block and no name.
    std::vector<std::string> values;
    std::vector<const ValueLabel *> entries;
    for (uint32_t i = 0; i < total; ++i) {
        std::string text;
        if (!value_text(env, v, v->labels[i], &text)) continue;
        values.push_back(std::move(text));
        entries.push_back(&v->labels[i]);
    }
    if (entries.empty()) return;

    std::string candidate;
    int rc;
    if (!has_set && empty(v->user_format_name)) {
        candidate = bounded(v->name, kFormatNameMax);
        replace_non_ascii(env, v, run.counter, &candidate);
        if (run.numeric_names || ends_with_digit(candidate.c_str())) candidate += 'F';
        char name[kVarNameMax + 1] = {};
        std::snprintf(name, sizeof name, "%s", candidate.c_str());
        rc = convert_one_name(env, name, run.rules, run.table, 0, nullptr, nullptr, "The original name of format [",
                              "formats");
        if (rc != kNamesDone) name_failed(env);
        candidate = name;
    } else {
        if (empty(v->user_format_name) && v->native_format[0] != '\0')
            v->user_format_name = mem_strdup(env, bounded(v->native_format, kUserFormatNameMax).c_str());
        candidate = bounded(v->user_format_name, kUserFormatNameMax);
        replace_non_ascii(env, v, run.counter, &candidate);
        if (run.numeric_names || ends_with_digit(candidate.c_str())) candidate += 'F';
        char name[kVarNameMax + 1] = {};
        std::snprintf(name, sizeof name, "%s", candidate.c_str());
        rc = convert_format_name(env, name, run.rules, run.table, 1, nullptr, nullptr, "The original name of format [",
                                 "formats");
        if (rc == kNamesDuplicateKept) {
            // The set was written by an earlier variable: this one names the format it got.
            const auto found = run.converted.find(candidate);
            v->user_format_name = mem_strdup(env, found != run.converted.end() ? found->second.c_str() : name);
            return;
        }
        if (rc != kNamesDone) name_failed(env);
        run.converted.emplace(candidate, name);
        candidate = name;
    }
    v->user_format_name = mem_strdup(env, candidate.c_str());
    ++run.counter;

    ProgramText &out = run.out;
    out << (v->type == kTypeString && candidate[0] != '$' ? "   value $" : "   value ") << candidate;
    if (run.preserve_sets) {
        int64_t steps = env->transfer.variable_count + 1;
        for (Variable *s = v->label_sharers; s != nullptr && s != v && steps-- > 0; s = s->label_sharers) {
            s->label_set_name = intern_name(env, candidate.c_str());
            s->user_format_name = mem_strdup(env, candidate.c_str());
        }
    } else if (!empty(v->label) && !run.comments) {
        out << " /* " << comment_text(label_of(v->label, static_cast<int32_t>(v->label_length))) << " */";
    }
    out.end_lines(1);

    std::vector<char> label(run.label_limit + 1);
    for (size_t i = 0; i < entries.size(); ++i) {
        const ValueLabel &l = *entries[i];
        const std::string text = label_of(l.label, l.label_length);
        sas_escape_label(text.c_str(), run.label_limit, label.data());
        out << values[i] << " = '" << (label[0] != '\0' ? label.data() : " ") << "' "
            << (i + 1 == entries.size() ? ";" : " ");
        out.end_lines(1);
    }
}

}  // namespace

void sas_proc_format_path(Environment *env, char *path, size_t size) {
    if (path == nullptr || size == 0) return;
    const char *setting = option_text(env, kOptWriteFormatName);
    if (!empty(setting)) {
        std::snprintf(path, size, "%s", setting);
        if (expand_name_template_env(env, path, size) >= 0) return;
    }
    std::snprintf(path, size, "%s", sas_derive_output_path(env->transfer.output_path, ".sas", nullptr).c_str());
}

int32_t sas_write_proc_format_file(Environment *env, const char *path) {
    if (!prog_may_replace(env, path)) return -1;
    ProgramText out;
    out.line_end = prog_line_end(env, path);
    prog_write_header_comment(env, out, "Proc Format");
    sas_write_proc_format_text(env, out, kProcFormatStep | kProcDatasetsStep);
    prog_write_side_file(env, path, out.text);
    return 0;
}

void sas_write_proc_format_text(Environment *env, ProgramText &out, int flags) {
    TransferState &t = env->transfer;
    const bool embedded = t.output_format_id == kSasProgramOutput;
    if ((flags & kProcFormatStep) != 0) {
        if (!embedded && (flags & kProcFormatNoLibname) == 0) {
            out.end_lines(2);
            out << "libname library '" << literal_body(sas_library_directory(env, t.output_path, nullptr)) << "' ;";
            out.end_lines(2);
        }
        out << "proc format library = library ;";
        out.end_lines(1);
        NameHashTableOwner names;
        if (name_hash_create(&names.table) != 0 || names.table == nullptr)
            raise_fatal_error(env, "Hash table was not allocated. Processing is canceled.", nullptr);
        FormatRun run{env,
                      out,
                      sas_format_name_rules(),
                      names.table,
                      {},
                      later_sharers(env),
                      option_flag(env, kOptPreserveLabelSets),
                      option_flag(env, kOptNumericNames),
                      option_flag(env, kOptCodeComment),
                      t.old_version == 1 ? kOldLabelLimit : kLabelLimit};
        run.rules.max_length = t.old_version == 1 ? 8 : 32;
        for (Variable *v = t.variables; v != nullptr; v = v->next) {
            if (!v->selected || v->labels == nullptr ||
                static_cast<uint32_t>(v->label_count) + v->missing_label_count == 0)
                continue;
            write_value_block(run, v);
        }
        out.end_lines(1);
        if ((flags & kProcDatasetsStep) == 0) {
            if (!embedded) {
                out << "quit;";
                out.end_lines(1);
            }
            return;
        }
    }
    if ((flags & kProcDatasetsStep) == 0) return;
    out << "proc datasets library = library ;";
    out.end_lines(1);
    out << "modify " << member_name(t.output_path) << ";";
    out.end_lines(1);
    for (const Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected || v->label_count == 0 || v->labels == nullptr || empty(v->user_format_name)) continue;
        const std::string name = sas_name_text(v->name);
        const bool dollar = v->type == kTypeString && v->user_format_name[0] != '$';
        out << "   format " << std::string(name.size() < 9 ? 9 - name.size() : 0, ' ') << name << " "
            << (dollar ? "$" : "") << v->user_format_name << ".;";
        out.end_lines(1);
    }
    if (!embedded) {
        out << "quit;";
        out.end_lines(1);
    }
}

}  // namespace kr
