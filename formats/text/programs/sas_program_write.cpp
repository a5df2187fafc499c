// The SAS program output: x.sas, a DATA step that reads the fixed-column x.dat beside it into the
// dataset x of a library.
//
//   FILENAME datafile '/data/x.dat' ;
//   libname library '/data/' ;
//   %LET dataset = x ;
//   proc format library = library ;  ...value blocks...        (value labels)
//   DATA library.&dataset ;
//   MISSING A B ... Z _ ;                                          (lettered missing values)
//   INFILE datafile LRECL=32;
//   INPUT
//      x  1-11                s $ 12-21                d DATE11.
//    ;
//   LABEL / IF ... THEN x =. ; / FORMAT / LENGTH
//   proc datasets lib = library nolist; modify x; xattr set ...   (extended attributes)
//   RUN ;
//
// Numbers and strings are read by columns; dates, times and datetimes by their informats at the
// position the previous field left ("15-Mar-2024" fills an 11-column field, so DATE11. ends
// where the next field begins). Beside SPSS and Stata data, whose dates read "15-03-2024", the
// informat is DDMMYY10. and the pointer skips the field's last column.
//
// Every text that comes from the data (labels, string values, attribute values, paths) is a
// single-quoted literal with its apostrophes doubled and control characters made blanks: SAS
// resolves no macro text inside single quotes, so no label can run code.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/attributes.h"
#include "core/dictionary.h"
#include "core/dictionary_accessors.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/name_conversion.h"
#include "core/option_slots.h"
#include "core/output.h"
#include "core/transcode_dictionary.h"
#include "formats/sas/sas_formats.h"
#include "formats/sas_library/sas_naming.h"
#include "formats/sas_library/sas_proc_format.h"
#include "formats/text/programs/program_writer.h"
#include "platform/date_names.h"

namespace kr {

namespace {

constexpr int32_t kUserMissingFirst = 1;
constexpr int32_t kUserMissingNone = 2;
constexpr size_t kDatasetNameMax = 8;
constexpr size_t kLabelMax = 255;
constexpr size_t kOldLabelMax = 39;

bool is_date(int type) { return type >= kTypeDate && type <= kTypeDateTime; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_name_char(char c) { return is_letter(c) || (c >= '0' && c <= '9') || c == '_'; }

std::string name_of(const Variable *v) { return std::string(v->name, v->name_length); }

// The body of a single-quoted literal.
std::string literal(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (char c : prog_clean_text(text)) {
        if (c == '\'') out.push_back('\'');
        out.push_back(c);
    }
    return out;
}

// Inside a block the code-comment option turns into a comment, nothing may end the comment early.
std::string defuse_comment_ends(std::string text) {
    for (size_t at = text.find("*/"); at != std::string::npos; at = text.find("*/", at + 2)) text.insert(at + 1, " ");
    return text;
}

// The leading bytes of text holding at most max bytes of whole UTF-8 characters.
std::string_view whole_characters(std::string_view text, size_t max) {
    size_t n = 0;
    while (n < text.size()) {
        const size_t k = utf8_item_length(text.data(), text.size(), n);
        if (n + k > max) break;
        n += k;
    }
    return text.substr(0, n);
}

// The dataset: the output's base name, "_" in front unless it starts with a letter, other
// characters than letters, digits and "_" made "_", at most 8 characters.
std::string dataset_name(const char *path) {
    std::string base(path);
    if (const size_t slash = base.find_last_of("/\\"); slash != std::string::npos) base.erase(0, slash + 1);
    if (const size_t dot = base.rfind('.'); dot != std::string::npos) base.resize(dot);
    if (base.empty() || !is_letter(base[0])) base.insert(0, "_");
    for (char &c : base)
        if (!is_name_char(c)) c = '_';
    if (base.size() > kDatasetNameMax) base.resize(kDatasetNameMax);
    return base;
}

// An attribute name as a SAS name: other characters made "_", "_" in front of a digit.
std::string attribute_name(const char *raw) {
    std::string name = raw != nullptr ? raw : "";
    for (char &c : name)
        if (!is_name_char(c)) c = '_';
    if (name.empty() || !(is_letter(name[0]) || name[0] == '_')) name.insert(0, "_");
    return name;
}

std::string attribute_value(const LabelNode *a) {
    if ((a->flags & kLabelNodeNumeric) != 0 && a->value_text == nullptr) return prog_number_text(a->value);
    return a->value_text != nullptr ? std::string(a->value_text, strnlen(a->value_text, a->value_length)) : "";
}

Variable *last_of(Environment *env) {
    Variable *v = env->transfer.variables;
    while (v != nullptr && v->next != nullptr) v = v->next;
    return v;
}

// Whether the data file holds dates as SPSS and Stata programs read them ("15-03-2024").
bool numeric_month_dates(Environment *env) {
    const int id = env->transfer.output_format_id;
    return id == 39 || id == 41;
}

struct Flags {
    bool labels = false;
    bool missing = false;
    bool lengths = false;
};

void write_input(Environment *env, ProgramText &out, Flags &flags) {
    TransferState &t = env->transfer;
    out << "DATA library.&dataset ;";
    out.end_lines(1);
    // Lettered missing values reach the data file as ".A" to ".Z" and "._" when they are asked
    // for; SAS reads such a field as a special missing value only when MISSING declares the letter,
    // and as an invalid "." otherwise.
    if (extended_missing_output(env)) {
        bool numbers = false;
        for (const Variable *v = t.variables; v != nullptr && !numbers; v = v->next)
            numbers = v->selected && v->type != kTypeString;
        if (numbers) {
            out << "MISSING A B C D E F G H I J K L M N O P Q R S T U V W X Y Z _ ;";
            out.end_lines(1);
        }
    }
    out << "INFILE datafile LRECL=" << std::to_string(t.fixed_output.record_length) << ";";
    out.end_lines(1);
    out << "INPUT";
    out.end_lines(1);
    const bool numeric_months = numeric_month_dates(env);
    ProgramLinePacker packer(out, 3, 25, 80, 0);
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        std::string informat;
        switch (v->type) {
            case kTypeString: informat = "$"; break;
            case kTypeDate: informat = numeric_months ? "DDMMYY10. +1" : "DATE11."; break;
            case kTypeDateTime: informat = "DATETIME20."; break;
            // TIME. reads 8 columns: a field of durations of 100 hours or more, or negative ones
            // ("100:00:59", "-01:00:00"), names its width.
            case kTypeTime:
                informat = v->output_width > 8 ? "TIME" + std::to_string(v->output_width) + "." : "TIME.";
                break;
            default: break;
        }
        std::string item = "   " + name_of(v) + " " + informat;
        if (v->type < kTypeDate) {
            item += " " + std::to_string(static_cast<uint64_t>(v->output_position) + 1);
            if (v->output_width > 1)
                item += "-" + std::to_string(static_cast<uint64_t>(v->output_position) + v->output_width);
        }
        packer.add(item);
        if (v->label != nullptr && v->label[0] != '\0') flags.labels = true;
        if (v->missing_kind[0] != 0) flags.missing = true;
        if (v->type == kTypeByte || v->type == kTypeInt || v->type == kTypeLong) flags.lengths = true;
    }
    packer.add(" ;");
    packer.finish();
}

void write_labels(Environment *env, ProgramText &out) {
    out.end_lines(1);
    out << "LABEL";
    out.end_lines(1);
    const Variable *last = last_of(env);
    const size_t most = env->transfer.old_version == 1 ? kOldLabelMax : kLabelMax;
    bool closed = false;
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (!v->selected || v->label == nullptr || v->label[0] == '\0') continue;
        const std::string_view label(v->label, strnlen(v->label, v->label_length != 0 ? v->label_length : 65535));
        out << "   " << name_of(v) << " = '" << literal(whole_characters(label, most)) << "'";
        if (v == last) {
            out << " ;";
            closed = true;
        }
        out.end_lines(1);
    }
    if (!closed) {
        out << ";";
        out.end_lines(1);
    }
}

// A user-missing slot's value as SAS compares it: dates as SAS day or second counts.
std::string missing_value_text(const Variable *v, double x) {
    if (v->type == kTypeString) return prog_value_text(x, v, '\'');
    return prog_number_text(is_date(v->type) ? sas_date_from_internal(x, v) : x);
}

void write_missing_values(Environment *env, ProgramText &out, bool commented) {
    const int32_t user_missing = opt_user_missing(env);
    if (user_missing == kUserMissingNone || option_flag(env, kOptMapUserMissing)) return;
    const int slots = user_missing == kUserMissingFirst ? 1 : kMissingSlots;
    bool first = true;
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (!v->selected || v->missing_kind[0] == 0) continue;
        const std::string n = name_of(v);
        std::string tests;
        for (int i = 0; i < slots; ++i) {
            std::string test;
            const double x = v->missing_value[i];
            switch (v->missing_kind[i]) {
                case kMissingDiscrete: test = n + " = " + missing_value_text(v, x); break;
                case kMissingAtOrAbove: test = n + " >= " + missing_value_text(v, x); break;
                case kMissingAtOrBelow: test = n + " <= " + missing_value_text(v, x); break;
                case kMissingRangeLow:
                    if (i + 1 < kMissingSlots) {
                        test = n + " >= " + missing_value_text(v, x) + " AND " + n +
                               " <= " + missing_value_text(v, v->missing_value[i + 1]);
                        ++i;
                    }
                    break;
                default: break;
            }
            if (test.empty()) continue;
            if (!tests.empty()) tests += " OR ";
            tests += test;
        }
        if (tests.empty()) continue;
        if (first && !commented) {
            out.end_lines(1);
            out << " /* User Missing Value Specifications */";
            out.end_lines(1);
        }
        first = false;
        out << " IF " << tests << (v->type == kTypeString ? " THEN " + n + " =' ';" : " THEN " + n + " =. ;");
        out.end_lines(1);
    }
}

// FORMAT and LENGTH statements: items packed 3 to a line, the last one closing the statement.
void write_item_statement(ProgramText &out, const char *keyword, const std::vector<std::string> &items) {
    out.end_lines(1);
    out << keyword;
    out.end_lines(1);
    ProgramLinePacker packer(out, 3, 25, 255, 0);
    for (size_t i = 0; i < items.size(); ++i) packer.add(i + 1 == items.size() ? items[i] + " ;" : items[i]);
    packer.finish();
}

// The display formats: the SAS format the input's own display names or is nearest to (COMMA12.2,
// DATE11. for an SPSS DATE11), else DATE9., DATETIME20. and TIME. for dates, datetimes and times.
std::vector<std::string> format_items(Environment *env) {
    std::vector<std::string> items;
    for (const Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (!v->selected || v->type == kTypeString) continue;
        char own[40];  // SAS format names are at most 32 bytes
        uint16_t width = 0, decimals = 0;
        if (sasfmt_input_format(v, own, sizeof own, &width, &decimals)) {
            std::string format = own + std::to_string(width) + ".";
            if (decimals > 0) format += std::to_string(decimals);
            items.push_back("   " + name_of(v) + " " + format);
        } else if (is_date(v->type)) {
            const char *format = v->type == kTypeDate ? "DATE9." : v->type == kTypeDateTime ? "DATETIME20." : "TIME.";
            items.push_back("   " + name_of(v) + " " + format);
        }
    }
    return items;
}

// The user formats of the variables whose value labels the PROC FORMAT step wrote. Dates keep
// their date format: their labels are for the values as this library holds them.
std::vector<std::string> label_format_items(Environment *env) {
    std::vector<std::string> items;
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (!v->selected || v->labels == nullptr || is_date(v->type) ||
            static_cast<uint32_t>(v->label_count) + v->missing_label_count == 0)
            continue;
        std::string format = v->user_format_name != nullptr ? v->user_format_name : "";
        if (format.empty() && v->label_set_name != nullptr && v->label_set_name[0] != '\0') {
            char name[64] = {};
            sas_user_format_name(env, v, name, sizeof name);
            format = name;
        }
        if (format.empty()) continue;
        if (v->type == kTypeString && format[0] != '$') format.insert(0, "$");
        items.push_back("   " + name_of(v) + " " + format + ".");
    }
    return items;
}

std::vector<std::string> length_items(Environment *env) {
    std::vector<std::string> items;
    for (const Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        const char *length = v->type == kTypeByte ? "3" : v->type == kTypeInt ? "4" : v->type == kTypeLong ? "6" : nullptr;
        if (length != nullptr) items.push_back("   " + name_of(v) + " " + length);
    }
    return items;
}

void write_attributes(Environment *env, ProgramText &out, const std::string &dataset) {
    TransferState &t = env->transfer;
    bool any = t.dataset_attributes != nullptr;
    for (const Variable *v = t.variables; v != nullptr && !any; v = v->next)
        if (v->selected && v->extended_attributes != nullptr) any = true;
    if (!any) return;
    out << "proc datasets lib = library nolist;";
    out.end_lines(1);
    out << "modify " << dataset << ";";
    out.end_lines(2);
    if (t.dataset_attributes != nullptr) {
        int count = 0;
        for (const LabelNode *a = t.dataset_attributes; a != nullptr; a = a->next, ++count) {
            out << (count == 0 ? "xattr set ds " : "\t") << attribute_name(a->label) << " = '"
                << literal(attribute_value(a)) << "'" << (a->next == nullptr ? ";" : "");
            out.end_lines(1);
        }
        send_message(env, kMsgInfo, "%s%d%s", "Info:\t", count,
                     " global extended attributes were saved in the output SAS program");
    }
    for (const Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected || v->extended_attributes == nullptr) continue;
        out << " xattr set var " << name_of(v) << " (";
        int count = 0;
        for (const LabelNode *a = v->extended_attributes; a != nullptr; a = a->next, ++count) {
            out << (count == 0 ? "" : "\t") << attribute_name(a->label) << " = '" << literal(attribute_value(a)) << "'";
            if (a->next == nullptr) out << ");";
            out.end_lines(1);
        }
        send_message(env, kMsgInfo, "%s%d%s\"%s\"", "Info:\t", count,
                     " extended attributes were assigned to the variable ", v->name);
    }
}

// A block that code-comment encloses in "Remove this line" comments.
void write_commented(Environment *env, ProgramText &out, const char *opening, const char *closing,
                     const ProgramText &block) {
    if (!option_flag(env, kOptCodeComment)) {
        out << block.text;
        return;
    }
    out.end_lines(1);
    out << opening;
    out.end_lines(1);
    out << defuse_comment_ends(block.text) << closing;
    out.end_lines(2);
}

}  // namespace

void sasprog_set_output_date_formats(Environment *env) {
    static constexpr const char *kPatterns[] = {"%0d-%3-%Y", "%0H:%0M:%0S", "%0d-%3-%Y %0H:%0M:%0S"};
    for (int i = 0; i < 3; ++i)
        date_set_setting(env, kDateOutputPattern, i, kPatterns[i], static_cast<int>(std::strlen(kPatterns[i])));
}

int32_t sasprog_layout(Environment *env) {
    // The record is reserved as a container: a failed allocation leaves through the export's guard.
    prog_fixed_layout(env);
    return 0;
}

int32_t sasprog_write_program(Environment *env, int open_data) {
    TransferState &t = env->transfer;
    sasprog_set_output_date_formats(env);
    std::string data_name, target_name;
    prog_output_names(t.output_path, &data_name, &target_name, ".sas7bdat");
    prog_keep_data_off_input(env, &data_name, true);
    prog_use_extra_data_name(env, &data_name);
    prog_keep_target_off_input(env, &target_name);
    const std::string dataset = dataset_name(t.output_path);

    ProgramText out;
    out.line_end = prog_line_end(env, t.output_path);
    CopyUserHeaderFile(env, out, "sas");
    const bool comments = !option_flag(env, kOptCodeOmitHeader);
    if (comments) {
        prog_write_header_comment(env, out, "SAS");
        out << "/* The following line should contain the complete path and name of your raw data file */";
        out.end_lines(1);
    }
    out << "FILENAME datafile '" << literal(prog_path_text(env, data_name)) << "' ;";
    out.end_lines(2);
    if (comments) {
        out << "/* The following line should contain the directory in which you wish your SAS file to be stored */";
        out.end_lines(1);
    }
    out << "libname library '" << literal(sas_library_directory(env, t.output_path, nullptr)) << "' ;";
    out.end_lines(2);
    if (comments) {
        out << "/* The following line contains the name (without the extension) for your SAS dataset */";
        out.end_lines(1);
    }
    out << "%LET dataset = " << dataset << " ;";
    out.end_lines(2);

    // SAS names: letters, digits and "_", ASCII only; 8 upper-case characters for the old version.
    const bool old = t.old_version == 1;
    if (make_output_field_names(env, old ? 8 : 32, old ? kNameCaseUpper : kNameCaseOption, nullptr, "vA-Za-z_",
                                "_A-Za-z0-9", "0A-Za-z0-9_", "0-9", 0, kNamesModeLegalize, 1) != 0)
        return -1;

    if (t.value_labels_present) {
        ProgramText block;
        block.line_end = out.line_end;
        sas_write_proc_format_text(env, block, kProcFormatStep | kProcFormatNoLibname);
        write_commented(env, out, " /* Remove this line and the one at the end of this block to include value labels. ",
                        " Remove this line to include value labels. */", block);
    }
    Flags flags;
    write_input(env, out, flags);
    if (flags.labels) write_labels(env, out);
    if (flags.missing) {
        ProgramText block;
        block.line_end = out.line_end;
        write_missing_values(env, block, option_flag(env, kOptCodeComment));
        write_commented(env, out,
                        " /* Remove this line and the one at the end of this block to include user missing values ",
                        " Remove this line to include user missing values */", block);
    }
    if (const std::vector<std::string> items = format_items(env); !items.empty())
        write_item_statement(out, "FORMAT", items);
    if (t.value_labels_present) {
        const std::vector<std::string> items = label_format_items(env);
        if (!items.empty()) {
            ProgramText block;
            block.line_end = out.line_end;
            write_item_statement(block, "FORMAT", items);
            write_commented(env, out,
                            " /* Remove this line and the one at the end of this block to include value labels ",
                            " Remove this line to include value labels */", block);
        }
    }
    if (flags.lengths) {
        write_item_statement(out, "LENGTH", length_items(env));
        out.end_lines(1);
    }
    out.end_lines(1);
    write_attributes(env, out, dataset);
    out << "RUN ;";
    out.end_lines(1);

    if (int rc = prog_finish_program(env, out, data_name, open_data); rc != 0) return rc;
    if (!option_flag(env, kOptMapUserMissing)) prog_user_missing_none(env);
    return 0;
}

int32_t sasprog_open_output(Environment *env) {
    prog_save_settings(env);
    {
        std::string data_name, target_name;
        prog_output_names(env->transfer.output_path, &data_name, &target_name, ".sas7bdat");
        prog_keep_data_off_input(env, &data_name, false);
        if (!prog_may_replace(env, data_name) || !prog_may_replace_extra_programs(env)) return -6;
    }
    prog_keep_input_widths(env);
    if (sasprog_layout(env) != 0) return -1;
    return sasprog_write_program(env, option_number(env, kOptProgramMode) != 0 ? 0 : 1);
}

}  // namespace kr
