// The SPSS program output: x.sps, SPSS syntax that reads the fixed-column x.dat beside it and
// saves x.sav.
//
//   * ENCODING UTF-8
//   FILE HANDLE DATA / NAME="x.dat" / ENCODING="UTF-8" / LRECL=29 .
//   DATA LIST FILE=DATA/
//      x 1-8                    s 9-18 (A)               d 19-29 (DATE) .
//   VARIABLE LABELS / VALUE LABELS / FORMATS / MISSING VALUES ...
//   SAVE OUTFILE='x.sav'.
//
// The program text is UTF-8 whatever the output encoding; ENCODING names the data file's. A
// statement ends with a period even when the dictionary's last variable is not written (a lone
// "." line). Texts are quoted with apostrophes, or with double quotes (doubled inside) when they
// hold an apostrophe; control characters become blanks, so no text can end a statement.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/option_slots.h"
#include "core/output.h"
#include "formats/text/programs/program_writer.h"
#include "platform/file_object.h"

namespace kr {

namespace {

constexpr size_t kQuotedMax = 511;
// Counted in bytes of label text before quoting. A label shorter than this stays on one line with
// its name; from 65 bytes on, write_long_label takes it.
constexpr size_t kLabelPiece = 65;
constexpr size_t kLabelCharsMax = 255;
constexpr size_t kOldLabelMax = 120;
// Values of opt_user_missing: 1 limits each variable to its first missing slot, 2 drops the
// MISSING VALUES statement altogether.
constexpr int32_t kUserMissingFirst = 1;
constexpr int32_t kUserMissingNone = 2;

// SPSS reserves these besides the converter's words: a variable cannot be named ALL.
constexpr const char *kSpssReserved[] = {"ALL"};

// Both tests are range checks, so they depend on the numeric types and the date types each staying
// consecutive in the type enumeration.
bool is_number(int type) { return type >= kTypeByte && type <= kTypeDouble; }
bool is_date(int type) { return type >= kTypeDate && type <= kTypeDateTime; }

// Length of the UTF-8 sequence at s[i], 0 when it is not a valid one.
size_t utf8_length(std::string_view s, size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the length: 0xC3 >> 5 is 6, so two bytes. A continuation byte
    // such as 0xA9 matches no pattern and gives 0, as does a sequence running past the end of s.
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    return n;
}

// Quoted text, at most 511 bytes with its quotes, cut between whole characters where the text is
// valid UTF-8.
std::string spsprog_quote(std::string_view raw) {
    const std::string text = prog_clean_text(raw);
    // The quote is chosen after cleaning. An apostrophe is the delimiter only when the text has
    // none, so doubling ever happens only with double quotes: it's "x" becomes "it's ""x""".
    const char quote = text.find('\'') != std::string::npos ? '"' : '\'';
    std::string out(1, quote);
    for (size_t i = 0; i < text.size();) {
        size_t n = utf8_length(text, i);
        // An invalid byte is taken alone and copied as it is, which keeps the loop advancing.
        if (n == 0) n = 1;
        size_t need = n;
        for (size_t k = 0; k < n; ++k)
            if (text[i + k] == quote) ++need;
        // The extra 1 keeps room for the closing quote. Plain ASCII therefore stops after 509
        // characters, 511 with both quotes. Because need counts a doubled quote as two, the cut
        // cannot fall inside a pair and leave the literal open.
        if (out.size() + need + 1 > kQuotedMax) break;
        for (size_t k = 0; k < n; ++k) {
            if (text[i + k] == quote) out.push_back(quote);
            out.push_back(text[i + k]);
        }
        i += n;
    }
    out.push_back(quote);
    return out;
}

// Filled by write_data_list from the selected variables, then read by spsprog_write_program to
// decide which of the later statements are written.
struct Flags {
    bool formats = false;
    bool labels = false;
    bool missing = false;
};

// The last variable of the list whether or not it is selected, null for an empty list. Callers
// compare against it to place the closing period, so they must handle an unselected last variable
// themselves.
Variable *last_of(Environment *env) {
    Variable *v = env->transfer.variables;
    while (v != nullptr && v->next != nullptr) v = v->next;
    return v;
}

// Besides writing the statement, this pass collects the flags for the optional statements, so it
// has to run before them.
void write_data_list(Environment *env, ProgramText &out, Flags &flags) {
    out << "DATA LIST FILE=DATA/";
    out.end_lines(1);
    ProgramLinePacker packer(out, 3, 25, 80, 0);
    const Variable *last = last_of(env);
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        // output_position counts from 0 and SPSS columns from 1. Position 8 with width 10 gives
        // 9-18: the start is 8 + 1, the inclusive end 8 + 10. A one-column field is written as a
        // single number.
        std::string item = "   " + std::string(v->name, v->name_length) + " " + std::to_string(v->output_position + 1);
        if (v->output_width > 1) item += "-" + std::to_string(v->output_position + v->output_width);
        switch (v->type) {
            case kTypeString: item += " (A)"; break;
            case kTypeDate: item += " (DATE)"; break;
            case kTypeDateTime: item += " (DATETIME)"; break;
            case kTypeTime: item += " (TIME)"; break;
            default: break;
        }
        if (v == last) item += " .";
        packer.add(item);
        if (is_number(v->type) && v->output_decimals != 0) flags.formats = true;
        if (v->label != nullptr && v->label[0] != '\0') flags.labels = true;
        // Only the first slot is looked at, here and in write_missing_values, so a variable's
        // missing values must start in slot 0. Dates raise the flag too, although that statement
        // later passes over them.
        if (v->missing_kind[0] != 0) flags.missing = true;
    }
    packer.finish();
    // The loop skipped the variable that would have carried the period, so the statement is closed
    // on a line of its own.
    if (last != nullptr && !last->selected) {
        out << ".";
        out.end_lines(1);
    }
}

void write_formats(Environment *env, ProgramText &out) {
    out.end_lines(1);
    out << "FORMATS";
    out.end_lines(1);
    ProgramLinePacker packer(out, 3, 25, 80, 0);
    std::string pending;
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (!v->selected || !is_number(v->type) || v->output_decimals == 0) continue;
        // The limit is stored back in the variable, so code running later sees the reduced count
        // as well.
        v->output_decimals = std::min<uint8_t>(v->output_decimals, 16);
        // Each item is held back until another one qualifies. The last qualifying variable need
        // not be the last in the list, and only the item still held after the loop gets the
        // period.
        if (!pending.empty()) packer.add(pending);
        // The format is one wider than the data column: width 8 with 2 decimals gives (F9.2).
        pending = "  " + std::string(v->name, v->name_length) + " (F" + std::to_string(v->output_width + 1) + "." +
                  std::to_string(v->output_decimals) + ") /";
    }
    // The statement ends with its last item.
    if (!pending.empty()) packer.add(pending + " .");
    packer.finish();
}

[[noreturn]] void label_failed(Environment *env, const Variable *v, const std::string &piece) {
    send_message(env, kMsgWarnings, "Warning:UTF-8 encoded string [%s] could not be parsed.", piece.c_str());
    raise_fatal_error(env, "Writing SPSS Program variable label for variable [%s] failed", v->name);
}

// Writes a label of 65 bytes or more as quoted pieces joined with +. The old version gets exactly
// two pieces from the first 120 bytes; otherwise there are as many as the text needs. The caller
// passes last so that the final piece carries the statement's period.
void write_long_label(Environment *env, ProgramText &out, const Variable *v, std::string_view label, bool last) {
    const std::string name(v->name, v->name_length);
    if (env->transfer.old_version == 1) {
        label = label.substr(0, kOldLabelMax);
        size_t split = 50;
        // Looks backwards for the last blank at offsets 65 to 51 and falls back to 50. With blanks
        // at 40 and 60 the split is 60. The blank opens the second piece, so joining the two
        // restores the text.
        for (size_t i = kLabelPiece; i >= 51; --i)
            if (i < label.size() && label[i] == ' ') {
                split = i;
                break;
            }
        split = std::min(split, label.size());
        out << "   " << name << " " << spsprog_quote(label.substr(0, split)) << " +";
        out.end_lines(1);
        out << "   " << spsprog_quote(label.substr(split)) << (last ? " ." : "");
        out.end_lines(1);
        return;
    }
    // At most 255 characters, whole UTF-8 sequences, leading blanks skipped.
    size_t end = 0, chars = 0;
    // This loop also validates: a bad sequence within the first 255 characters ends the run
    // through label_failed. The piece loop below relies on that, since a length of 0 there would
    // never advance.
    while (end < label.size() && chars < kLabelCharsMax) {
        const size_t n = utf8_length(label, end);
        if (n == 0) label_failed(env, v, std::string(label));
        end += n;
        ++chars;
    }
    // The cut comes before the blanks are removed, so leading blanks count towards the 255
    // characters.
    label = label.substr(0, end);
    while (!label.empty() && label.front() == ' ') label.remove_prefix(1);
    out << "   " << name << " ";
    while (label.size() > kLabelPiece) {
        size_t piece = 0;
        while (piece < label.size()) {
            const size_t n = utf8_length(label, piece);
            // A character that would cross the limit moves to the next piece: after 64 ASCII
            // bytes, a two-byte character would make 66, so the piece ends at 64. Even with each
            // byte doubled a piece stays far below the 511 of spsprog_quote, so nothing is dropped
            // there.
            if (piece + n > kLabelPiece) break;
            piece += n;
        }
        out << "   " << spsprog_quote(label.substr(0, piece)) << " +";
        out.end_lines(1);
        label.remove_prefix(piece);
    }
    // What remains is at most 65 bytes. It is empty when the label was all blanks, and an empty
    // literal is then written so that the name still has a label.
    out << "   " << spsprog_quote(label) << (last ? " ." : "");
    out.end_lines(1);
}

void write_variable_labels(Environment *env, ProgramText &out) {
    out << "VARIABLE LABELS";
    out.end_lines(1);
    const Variable *last = last_of(env);
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (!v->selected || v->label == nullptr || v->label[0] == '\0') continue;
        // The label ends at its first NUL or at label_length, whichever comes first; a length of 0
        // means unknown and is replaced by a bound of 65535.
        const std::string_view label(v->label, strnlen(v->label, v->label_length != 0 ? v->label_length : 65535));
        if (label.size() < kLabelPiece) {
            out << "   " << std::string_view(v->name, v->name_length) << " " << spsprog_quote(label)
                << (v == last ? " ." : "");
            out.end_lines(1);
        } else {
            write_long_label(env, out, v, label, v == last);
        }
    }
    // This must stay the mirror of the skip test in the loop. If the two differ, the statement
    // ends with two periods or with none.
    if (last != nullptr && (!last->selected || last->label == nullptr || last->label[0] == '\0')) {
        out << ".";
        out.end_lines(1);
    }
}

// The value as an SPSS string literal: at most 8 bytes, ended at a NUL, trailing blanks removed.
// It always uses apostrophes, doubled inside, so O'K followed by blanks becomes 'O''K'. A null
// pointer or negative length gives an empty literal.
std::string string_value(const ValueLabel &l) {
    std::string_view s(l.value_text != nullptr ? l.value_text : "", l.value_text != nullptr ? std::max(l.value_length, 0) : 0);
    s = s.substr(0, std::min<size_t>(s.size(), 8));
    if (const size_t nul = s.find('\0'); nul != std::string_view::npos) s = s.substr(0, nul);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    std::string out = "'";
    for (char c : prog_clean_text(s)) {
        if (c == '\'') out.push_back('\'');
        out.push_back(c);
    }
    return out + "'";
}

void write_value_labels(Environment *env, ProgramText &out) {
    // With label sets kept, the first variable of a set names every written member and the
    // others are passed over.
    const bool sets = option_flag(env, kOptPreserveLabelSets);
    // Holds each variable that another one points to through label_sharers. For a chain a, b, c it
    // contains b and c, which leaves a as the one that writes the labels.
    std::unordered_set<const Variable *> later_members;
    if (sets)
        for (const Variable *v = env->transfer.variables; v != nullptr; v = v->next)
            if (v->label_sharers != nullptr) later_members.insert(v->label_sharers);
    bool first = true;
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (!v->selected || v->label_count == 0 || v->labels == nullptr) continue;
        if (sets && later_members.count(v) != 0) continue;
        if (is_date(v->type)) continue;  // the program reads dates as dates, not as the numbers labelled
        // Only strings of up to 8 bytes get value labels, the same limit string_value cuts to;
        // wider ones are reported and skipped.
        if (v->type == kTypeString && (v->print_width > 8 || v->output_width >= 9)) {
            send_message(env, kMsgWarnings, "%s%s%s%s", "Variable ", v->name,
                         " has lost the assigned format due to its length - SPSS limitation", "");
            continue;
        }
        // The heading waits for the first variable that passes all the tests, so no empty
        // statement appears. Later variables first end the line that the previous one left open
        // after its slash.
        if (first) {
            out.end_lines(1);
            out << "VALUE LABELS";
            out.end_lines(1);
        } else {
            out.end_lines(1);
        }
        first = false;
        out << " " << std::string_view(v->name, v->name_length);
        if (sets) {
            size_t guard = 0;  // a chain never runs longer than the list
            // Each step lands on a variable in later_members, so a proper chain needs no more
            // steps than that set has entries; the guard stops a chain that loops back on itself.
            for (const Variable *m = v->label_sharers; m != nullptr && guard < later_members.size(); m = m->label_sharers, ++guard)
                if (m->selected && !is_date(m->type)) out << " " << std::string_view(m->name, m->name_length);
        }
        out.end_lines(1);
        for (uint32_t i = 0; i < v->label_count; ++i) {
            const ValueLabel &l = v->labels[i];
            const std::string_view text(l.label != nullptr ? l.label : "",
                                        l.label != nullptr ? strnlen(l.label, std::max(l.label_length, 0)) : 0);
            out << "     " << (v->type == kTypeString ? string_value(l) : prog_number_text(l.value)) << " "
                << spsprog_quote(text);
            // The line stays open after the last label so that the slash, and after the last
            // variable the period, can follow on it.
            if (i + 1 < v->label_count) out.end_lines(1);
        }
        out << " /";
    }
    if (!first) {
        out << " .";
        out.end_lines(2);
    }
}

// Builds one entry such as x (9, 90 THRU 99), from a slot with the discrete value 9 followed by a
// range whose ends fill the next two slots.
std::string missing_item(const Variable *v, int32_t user_missing) {
    std::string item = "  " + std::string(v->name, v->name_length) + " (";
    const int slots = user_missing == kUserMissingFirst ? 1 : kMissingSlots;
    bool any = false;
    for (int i = 0; i < slots; ++i) {
        const double x = v->missing_value[i];
        std::string part;
        switch (v->missing_kind[i]) {
            case kMissingDiscrete: part = prog_value_text(x, v, '\''); break;
            case kMissingAtOrAbove: part = prog_value_text(x, v, '\'') + " THRU HIGHEST"; break;
            case kMissingAtOrBelow: part = "LOWEST THRU " + prog_value_text(x, v, '\''); break;
            case kMissingRangeLow:
                // The upper end sits in the following slot, and the extra increment keeps it from
                // being read as an item itself. The test is against kMissingSlots rather than
                // slots, so a range in the first slot stays whole even when only that slot is
                // wanted.
                if (i + 1 < kMissingSlots) {
                    part = prog_value_text(x, v, '\'') + " THRU " + prog_value_text(v->missing_value[i + 1], v, '\'');
                    ++i;
                }
                break;
            default: break;
        }
        if (part.empty()) continue;
        if (any) item += ", ";
        item += part;
        any = true;
    }
    return item + ")";
}

void write_missing_values(Environment *env, ProgramText &out) {
    const int32_t user_missing = opt_user_missing(env);
    if (user_missing == kUserMissingNone) return;
    std::string pending;
    bool first = true;
    ProgramLinePacker packer(out, 3, 25, 80, 0);
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (!v->selected || v->missing_kind[0] == 0 || is_date(v->type)) continue;
        // The heading is written only once a variable qualifies, because the flag that led here
        // may have come from date variables alone.
        if (first) {
            out << "/* User Missing Value Specifications */";
            out.end_lines(1);
            out << "MISSING VALUES";
            out.end_lines(1);
            first = false;
        }
        if (!pending.empty()) packer.add(pending);
        pending = missing_item(v, user_missing);
    }
    if (!pending.empty()) packer.add(pending + " .");
    packer.finish();
}

}  // namespace

// Returns 0, -1 when the output names cannot be made, or the nonzero result of
// prog_finish_program. Record length and column positions are taken as they stand, so the fixed
// layout must be done before the call, as spsprog_open_output does.
int32_t spsprog_write_program(Environment *env, int open_data) {
    TransferState &t = env->transfer;
    send_message(env, kMsgInfo, "Info:\t The output SPSS Program will be written in UTF-8 encoding");
    prog_set_output_date_formats(env);
    std::string data_name, target_name;
    // Both names are settled before any text is composed, since the helpers that follow may change
    // them and they are written into FILE HANDLE and SAVE OUTFILE.
    prog_output_names(t.output_path, &data_name, &target_name, ".sav");
    prog_keep_data_off_input(env, &data_name, true);
    prog_use_extra_data_name(env, &data_name);
    prog_keep_target_off_input(env, &target_name);

    ProgramText out;
    out.line_end = prog_line_end(env, t.output_path);
    CopyUserHeaderFile(env, out, "sps");
    if (!option_flag(env, kOptCodeOmitHeader)) {
        prog_write_header_comment(env, out, "SPSS");
        out << "/* The following line should contain the complete path and name of your raw data file */";
        out.end_lines(1);
        out << "/* The last line of this file contains the path to your output '.sav' file */";
        out.end_lines(2);
    }
    // Used for paths instead of spsprog_quote because it has no length limit: a shortened path
    // would name another file.
    auto double_quoted = [](const std::string &text) {
        std::string q = "\"";
        for (char c : prog_clean_text(text)) {
            if (c == '"') q.push_back('"');
            q.push_back(c);
        }
        return q + "\"";
    };
    out << "FILE HANDLE DATA / NAME=" << double_quoted(prog_path_text(env, data_name))
        << " / ENCODING=" << double_quoted(prog_output_encoding(env)) << " / LRECL="
        << std::to_string(t.fixed_output.record_length) << " .";
    out.end_lines(2);

    // Names are made before the first statement that mentions a variable, so that all statements
    // agree. The old version allows 8 characters, otherwise 32, and the reserved-word renaming
    // below gets the same limit.
    if (t.old_version == 1) {
        if (make_output_names_for_writer(env, 8, "vA-Za-z", "_A-Za-z0-9$@.#", "0A-Za-z0-9$@#", 0) != 0) return -1;
    } else {
        if (make_output_names_for_writer(env, 32, "vA-Za-z", "_A-Za-z0-9$@.#", "0A-Za-z0-9$@#", 0) != 0) return -1;
    }
    prog_rename_reserved(env, kSpssReserved, std::size(kSpssReserved), false, t.old_version == 1 ? 8 : 32);

    Flags flags;
    // Comes first because it fills flags. Value labels do not use them: they depend on
    // value_labels_present in the transfer state.
    write_data_list(env, out, flags);
    out.end_lines(1);
    if (flags.formats) write_formats(env, out);
    if (flags.labels) write_variable_labels(env, out);
    if (t.value_labels_present) write_value_labels(env, out);
    if (flags.missing) write_missing_values(env, out);
    out.end_lines(1);
    std::string save = prog_clean_text(prog_path_text(env, target_name));
    std::string quoted = "'";
    for (char c : save) {
        if (c == '\'') quoted.push_back('\'');
        quoted.push_back(c);
    }
    out << "SAVE OUTFILE=" << quoted << "'.";
    out.end_lines(1);

    // On failure the code is passed on at once and prog_user_missing_none is not reached. On
    // success that call comes after MISSING VALUES is written, which reads the user-missing
    // option.
    if (int rc = prog_finish_program(env, out, data_name, open_data); rc != 0) return rc;
    prog_user_missing_none(env);
    return 0;
}

// Entry point for the output: saves the settings, checks that files may be replaced, fixes the
// layout, then writes the program.
int32_t spsprog_open_output(Environment *env) {
    prog_save_settings(env);
    {
        // These names serve only the replacement check; spsprog_write_program derives its own
        // again. The check comes before layout and writing, so a refusal returns -6 with neither
        // begun.
        std::string data_name, target_name;
        prog_output_names(env->transfer.output_path, &data_name, &target_name, ".sav");
        prog_keep_data_off_input(env, &data_name, false);
        if (!prog_may_replace(env, data_name) || !prog_may_replace_extra_programs(env)) return -6;
    }
    prog_keep_input_widths(env);
    prog_fixed_layout(env);
    // A nonzero option 64 passes open_data as 0, otherwise it is 1; the value goes on to
    // prog_finish_program.
    return spsprog_write_program(env, option_number(env, 64) != 0 ? 0 : 1);
}

}  // namespace kr
