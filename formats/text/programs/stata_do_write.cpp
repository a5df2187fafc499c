// The Stata program output: x.do, which reads the fixed-column x.dat through the infile
// dictionary x.dct and saves x.dta.
//
//   local dat_name "x.dat"  /  local dta_name "x.dta"  /  local dct_name "x.dct"
//   infile using "`dct_name'", using("`dat_name'") clear
//   #delimit ;  label define ... ;  label values ... ;  #delimit cr
//   generate long _d = date(d,"DMY") / drop / rename / format   (dates travel as text)
//   save "`dta_name'", replace
//
// Inside the do-file's quoted texts a backtick and a dollar sign are escaped, so that no label
// expands a macro; a text with a double quote goes in compound quotes. Every ";" block is
// followed by "#delimit cr". Control characters become blanks.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/option_slots.h"
#include "core/output.h"
#include "formats/text/programs/program_writer.h"

namespace kr {

namespace {

// write_missing_values knows three cases: with 1 it starts from the first missing slot alone, with
// 2 it writes nothing, and with another value it goes through all kMissingSlots slots.
constexpr int32_t kUserMissingFirst = 1;
constexpr int32_t kUserMissingNone = 2;
constexpr size_t kStataNameMax = 32;

// Words a variable may not be called in the do-file. dtaprog_write_program hands them to
// prog_rename_reserved before the dictionary is written, so a word added here takes effect in both
// the dictionary and the program.
constexpr const char *kStataReserved[] = {"_all", "_b",   "byte", "_coef", "_cons", "double", "float", "if",
                                          "in",   "int",  "long", "_n",    "_N",    "_pi",    "_pred", "_rc",
                                          "_skip", "strL", "using", "with"};

// Both tests are range checks on the type codes. They hold as long as the numeric codes lie
// together from kTypeByte to kTypeDouble and the date, time and date-time codes from kTypeDate to
// kTypeDateTime.
bool is_number(int type) { return type >= kTypeByte && type <= kTypeDouble; }
bool is_date(int type) { return type >= kTypeDate && type <= kTypeDateTime; }

// The default covers kTypeDouble. write_dictionary asks is_number first, so strings and dates do
// not end up here as double.
const char *storage_word(int type) {
    switch (type) {
        case kTypeByte: return "byte";
        case kTypeInt: return "int";
        case kTypeLong: return "long";
        case kTypeFloat: return "float";
        default: return "double";
    }
}

// Gives the name as it stands at the moment of the call. The dictionary, the labels and the date
// code must agree on it, so they run after the names have been made and the reserved ones
// replaced.
std::string name_of(const Variable *v) { return std::string(v->name, v->name_length); }

// A quoted text of the do-file: macros cannot expand in it.
std::string do_quote(std::string_view raw) {
    // For example, the text cost $5 becomes "cost \$5", while say "hi" becomes `"say "hi""'
    // because a plain closing quote would end the text at its first inner quote.
    const std::string text = prog_clean_text(raw);
    std::string body;
    for (char c : text) {
        if (c == '`' || c == '$') body.push_back('\\');
        body.push_back(c);
    }
    if (text.find('"') != std::string::npos) return "`\"" + body + "\"'";
    return "\"" + body + "\"";
}

// A quoted label of the infile dictionary.
std::string dct_quote(std::string_view raw) {
    // Unlike do_quote this escapes nothing: a backtick or a dollar sign goes into the dictionary
    // as it is.
    const std::string text = prog_clean_text(raw);
    if (text.find('"') != std::string::npos) return " `\"" + text + "\"' ";
    return " \"" + text + "\"";
}

// A label_length of 0 stands for an unknown length, and the label is then read up to its NUL,
// 65535 bytes at most. Otherwise label_length is the upper limit, and a NUL before it still ends
// the text. A null label gives an empty string.
std::string label_text(const Variable *v) {
    return v->label != nullptr ? std::string(v->label, strnlen(v->label, v->label_length != 0 ? v->label_length : 65535))
                               : std::string();
}

// Pads on the left and does not cut: "_column(1)" has 10 characters and gets 2 blanks at width 12,
// while "_column(1000)" has 13 and stays whole, which merely shifts the rest of the line.
std::string right(const std::string &s, size_t width) {
    return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

// Returns the dictionary as text and counts the selected dates in *date_count. The count is added
// to, not set, so the caller must start it at 0.
std::string write_dictionary(Environment *env, const char *line_end, int *date_count) {
    ProgramText out;
    out.line_end = line_end;
    out << "infile dictionary {";
    out.end_lines(1);
    // Columns count from 1, and the fields lie side by side. With widths 8, 3 and 5 the variables
    // start at columns 1, 9 and 12. An unselected variable takes no columns, so the data file must
    // leave it out as well.
    uint64_t column = 1;
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        const std::string width = std::to_string(v->output_width);
        // A date is not a number here, so a date of width 11 is declared str11 and read with %11s.
        // write_dates later turns that text into a real date.
        const std::string type = is_number(v->type) ? storage_word(v->type) : "str" + width;
        const std::string format = "%" + width + (is_number(v->type) ? "f" : "s");
        out << "  " << right("_column(" + std::to_string(column) + ")", 12) << " " << right(type, 10) << " "
            << right(name_of(v), 34) << " " << right(format, 5);
        if (v->label != nullptr && v->label[0] != '\0') out << dct_quote(label_text(v));
        out.end_lines(1);
        column += v->output_width;
        if (is_date(v->type)) ++*date_count;
    }
    out << "}";
    out.end_lines(1);
    return out.text;
}

// A value label's value as Stata takes it, or false (with a warning) when it cannot be one.
bool label_value(Environment *env, const Variable *v, const ValueLabel &l, std::string *text) {
    // A letter code becomes its extended missing value by its distance from kMissingLetterA:
    // kMissingLetterA + 2 gives ".c". This needs the letter codes to be consecutive.
    if (l.missing_code != 0) {
        if (l.missing_code >= kMissingLetterA && l.missing_code <= kMissingLetterZ) {
            *text = std::string(".") + static_cast<char>('a' + (l.missing_code - kMissingLetterA));
        } else {
            if (l.missing_code == kMissingUnderscore)
                send_message(env, kMsgWarnings,
                             "%sSAS extended missing value '._'  assigned to variable [%s] cannot be mapped to Stata "
                             "extended missing values and therefore will be replaced by '.'",
                             "Warning:", v->name);
            *text = ".";
        }
        return true;
    }
    const double x = l.value;
    // The order matters: the range is checked before the cast below, as casting a double outside
    // the int32_t range is undefined. 1.5 fails the whole-number test, NaN fails it too because it
    // does not equal itself, and 3000000000 or an infinity fails the range.
    if (!(x == std::trunc(x)) || x < std::numeric_limits<int32_t>::min() || x > std::numeric_limits<int32_t>::max()) {
        send_message(env, kMsgWarnings,
                     "Warning:The value label of value %s of variable [%s] is left out: Stata labels whole numbers "
                     "of 32 bits only.",
                     prog_number_text(x).c_str(), v->name);
        return false;
    }
    *text = std::to_string(static_cast<int32_t>(x));
    return true;
}

void write_value_labels(Environment *env, ProgramText &out) {
    // The label values lines are collected here while the defines are written, then go out
    // together after the last define, so that each set is defined before it is attached.
    std::string values;
    bool any = false;
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        // Ordinary and missing-value labels share the one array v->labels, so the two counts
        // together give its length.
        const uint32_t count = v->label_count + v->missing_label_count;
        if (!v->selected || !is_number(v->type) || count == 0 || v->labels == nullptr) continue;
        // Stata refuses a label define without a value: a variable none of whose labels it can
        // hold gets neither the define nor the label values.
        std::string entries;
        for (uint32_t i = 0; i < count; ++i) {
            const ValueLabel &l = v->labels[i];
            std::string value;
            if (!label_value(env, v, l, &value)) continue;
            // The label is read up to its NUL or label_length bytes, whichever comes first. A null
            // label or a negative length gives an empty text, which is written below as a single
            // blank in quotes.
            const std::string text(l.label != nullptr ? l.label : "",
                                   l.label != nullptr ? strnlen(l.label, std::max(l.label_length, 0)) : 0);
            entries += "    " + value + " " + (text.empty() ? std::string("\" \"") : do_quote(text)) + out.line_end;
        }
        if (entries.empty()) continue;
        // The ";" block is opened at the first variable that really has an entry, so a program
        // without usable labels gets no empty block.
        if (!any) {
            out << "#delimit ;";
            out.end_lines(1);
            any = true;
        }
        out << " label define " << name_of(v);
        out.end_lines(1);
        out << entries << ";";
        out.end_lines(1);
        values += " label values " + name_of(v) + " " + name_of(v) + " ;" + out.line_end;
    }
    if (!any) return;
    out << values << "#delimit cr";
    out.end_lines(2);
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next)
        if (v->selected && is_date(v->type) && v->label_count + v->missing_label_count > 0)
            send_message(env, kMsgWarnings,
                         "Warning:The value labels of date or time variable [%s] are not attached: its values change "
                         "in the conversion.",
                         v->name);
}

// Builds the test for one missing slot and tells in *used how many slots it took. An empty result
// means that the slot holds no condition, and the caller then moves on without writing a
// separator.
std::string condition(const Variable *v, int slot, int *used) {
    const std::string n = name_of(v);
    auto value = [&](double x) {
        if (v->type != kTypeString) return prog_number_text(x);
        // prog_value_text puts a quote at each end of the text. Both are cut off and do_quote sets
        // its own, so that a backtick or dollar sign in the value is escaped as in a label.
        std::string s = prog_value_text(x, v, '"');
        return do_quote(s.substr(1, s.size() - 2));
    };
    const double x = v->missing_value[slot];
    *used = 1;
    switch (v->missing_kind[slot]) {
        case kMissingDiscrete: return n + " == " + value(x);
        case kMissingAtOrAbove: return n + " >= " + value(x);
        case kMissingAtOrBelow: return n + " <= " + value(x);
        case kMissingRangeLow:
            // A range lies in two neighbouring slots, the low end here and the high end in the
            // next. Without a next slot there is no range to write.
            if (slot + 1 >= kMissingSlots) return {};
            *used = 2;
            return n + " >= " + value(x) + " && " + n + " <= " + value(v->missing_value[slot + 1]);
        default: return {};
    }
}

void write_missing_values(Environment *env, ProgramText &out) {
    // Nothing is written when user-missing values are to be ignored or when kOptMapUserMissing is
    // set.
    const int32_t user_missing = opt_user_missing(env);
    if (user_missing == kUserMissingNone || option_flag(env, kOptMapUserMissing)) return;
    bool any = false;
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        // An empty first slot means that the variable has no missing values, so slots are filled
        // from 0 on. Dates are passed over: at this point of the program they are still text.
        if (!v->selected || v->missing_kind[0] == 0 || is_date(v->type)) continue;
        if (!any) {
            out.end_lines(1);
            out << "#delimit ;";
            out.end_lines(1);
            out << " /* User Missing Value Specifications */";
            out.end_lines(1);
            any = true;
        }
        out << " replace " << name_of(v) << " = " << (v->type == kTypeString ? "\"\"" : ".") << "  if ";
        const int slots = user_missing == kUserMissingFirst ? 1 : kMissingSlots;
        bool first = true;
        // The step is what condition reports. With a range in slots 0 and 1 and a single value in
        // slot 2, i goes 0, 2, 3, so the high end of the range is not taken for a condition of its
        // own.
        for (int i = 0; i < slots;) {
            int used = 1;
            const std::string c = condition(v, i, &used);
            i += used;
            if (c.empty()) continue;
            if (!first) out << " | ";
            out << c;
            first = false;
        }
        out << " ;";
        out.end_lines(1);
    }
    if (any) {
        out << "#delimit cr";
        out.end_lines(1);
    }
}

// "_" + the name, within 32 characters and unlike every name of the dictionary.
std::string temporary_name(Environment *env, const Variable *v) {
    // Looks through all variables, selected or not, and compares with case, as Stata names are
    // case-sensitive.
    auto taken = [&](const std::string &s) {
        for (const Variable *o = env->transfer.variables; o != nullptr; o = o->next)
            if (std::string_view(o->name, o->name_length) == s) return true;
        return false;
    };
    std::string base = "_" + name_of(v);
    if (base.size() > kStataNameMax) base.resize(kStataNameMax);
    std::string name = base;
    // The number replaces the end of the name when there is no room for it: a base of 32
    // characters keeps 31 and gets "2", and from 10 on it keeps 30. The temporary names need not
    // differ from one another, since write_dates renames each before it generates the next.
    for (int n = 2; taken(name) && n < 1000000; ++n) {
        const std::string suffix = std::to_string(n);
        name = base.substr(0, kStataNameMax - suffix.size()) + suffix;
    }
    return name;
}

void write_dates(Environment *env, ProgramText &out) {
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (!v->selected || !is_date(v->type)) continue;
        if (v != env->transfer.variables) out.end_lines(1);
        // A day count fits in a long, but clock() gives milliseconds, which need a double to stay
        // exact.
        const char *storage = v->type == kTypeDate ? "long" : "double";
        const char *function = v->type == kTypeDate ? "date" : "clock";
        const char *mask = v->type == kTypeDate ? "DMY" : v->type == kTypeTime ? "hms" : "DMYhms";
        const char *display = v->type == kTypeDate ? "%td" : v->type == kTypeTime ? "%tcHH:MM:SS" : "%tc";
        const std::string n = name_of(v);
        const std::string temp = temporary_name(env, v);
        // The text variable can only be dropped once the new one is filled, and its name is free
        // for the rename only after the drop, so these three statements must keep their order.
        out << "generate " << storage << " " << temp << " = " << function << "(" << n << ",\"" << mask << "\")";
        out.end_lines(1);
        out << "drop  " << n;
        out.end_lines(1);
        out << "rename " << temp << " " << n;
        out.end_lines(1);
        out << "format " << n << " " << display;
        out.end_lines(1);
        // The variable label from the dictionary went away with the dropped text variable, so it
        // is set again on the new one.
        if (v->label != nullptr && v->label[0] != '\0') {
            out << "label variable " << n << " " << do_quote(label_text(v));
            out.end_lines(1);
        }
    }
    // The renames moved the dates to the end: the dictionary's order comes back.
    out.end_lines(2);
    out << "#delimit ;";
    out.end_lines(1);
    out << "order";
    out.end_lines(1);
    ProgramLinePacker packer(out, 4, 20, 120, 0);
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next)
        if (v->selected) packer.add(name_of(v));
    packer.finish();
    out << ";";
    out.end_lines(1);
    out << "#delimit cr";
    out.end_lines(1);
    out.end_lines(1);
}

}  // namespace

int32_t dtaprog_write_program(Environment *env, int open_data) {
    TransferState &t = env->transfer;
    prog_set_output_date_formats(env);
    std::string data_name, target_name;
    // These names are worked out again here although dtaprog_open_output did so for its checks.
    // Both functions must derive them alike, or the check for replacing would look at another file
    // than the one written.
    prog_output_names(t.output_path, &data_name, &target_name, ".dta");
    prog_keep_target_off_input(env, &target_name);
    prog_keep_data_off_input(env, &data_name, true);
    // The last four characters are taken for the extension: "x.dat" gives "x.dct". This comes
    // before prog_use_extra_data_name, so the dictionary keeps its name even if that call changes
    // the data name.
    std::string dct_name = data_name.substr(0, data_name.size() - 4) + ".dct";
    prog_use_extra_data_name(env, &data_name);

    ProgramText out;
    out.line_end = prog_line_end(env, t.output_path);
    CopyUserHeaderFile(env, out, "do");
    const bool comments = !option_flag(env, kOptCodeOmitHeader);
    if (comments) {
        prog_write_header_comment(env, out, "Stata");
        out << "/* The following line should contain the complete path and name of your raw data file */";
        out.end_lines(1);
    }
    out << "local dat_name " << do_quote(prog_path_text(env, data_name));
    out.end_lines(2);
    if (comments) {
        out << "/* The following line should contain the path to your output '.dta' file */";
        out.end_lines(1);
    }
    out << "local dta_name " << do_quote(prog_path_text(env, target_name));
    out.end_lines(2);
    if (comments) {
        out << "/* The following line should contain the path to the data dictionary file */";
        out.end_lines(1);
    }
    out << "local dct_name " << do_quote(prog_path_text(env, dct_name));
    out.end_lines(2);
    // Not passed through do_quote: here the backticks must stay unescaped, because Stata has to
    // expand the three local macros. The save line below relies on the same.
    out << "infile using \"`dct_name'\", using(\"`dat_name'\") clear ";
    out.end_lines(2);

    // The names must be final before the dictionary is written, because the dictionary and the
    // statements after it refer to the same variables by name.
    if (make_output_names_for_writer(env, 32, "A-Za-z", "_a-z0-9A-Z", "a-z0-9_A-Z", 0) != 0) return -1;
    prog_rename_reserved(env, kStataReserved, std::size(kStataReserved), true, kStataNameMax);

    int date_count = 0;
    // The dictionary is not the data: a plain LF file unless the program has CR LF.
    prog_write_side_file(env, dct_name, write_dictionary(env, out.line_end, &date_count));

    bool has_missing = false;
    for (const Variable *v = t.variables; v != nullptr; v = v->next)
        if (v->selected && v->missing_kind[0] != 0) has_missing = true;
    if (t.value_labels_present) write_value_labels(env, out);
    // Missing values are replaced before the dates are converted and put back in order, so
    // write_dates is the last step to change the data before the save.
    if (has_missing) write_missing_values(env, out);
    if (date_count > 0) write_dates(env, out);
    out.end_lines(1);
    out << "save \"`dta_name'\", replace";
    out.end_lines(1);

    if (int rc = prog_finish_program(env, out, data_name, open_data); rc != 0) return rc;
    if (!option_flag(env, kOptMapUserMissing)) prog_user_missing_none(env);
    return 0;
}

int32_t dtaprog_open_output(Environment *env) {
    prog_save_settings(env);
    std::string data_name, target_name;
    prog_output_names(env->transfer.output_path, &data_name, &target_name, ".dta");
    prog_keep_data_off_input(env, &data_name, false);
    // Data file, dictionary and extra programs are asked about before the layout is fixed and the
    // program is written. One refusal ends the call with -6.
    if (!prog_may_replace(env, data_name) ||
        !prog_may_replace(env, data_name.substr(0, data_name.size() - 4) + ".dct") ||
        !prog_may_replace_extra_programs(env))
        return -6;
    prog_keep_input_widths(env);
    prog_fixed_layout(env);
    return dtaprog_write_program(env, option_number(env, 64) != 0 ? 0 : 1);
}

}  // namespace kr
