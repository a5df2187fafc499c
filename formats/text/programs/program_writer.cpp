// The shared steps of the program-plus-data outputs (see program_writer.h).
#include "formats/text/programs/program_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>

#include <unistd.h>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/module_state.h"
#include "core/optimize.h"
#include "core/option_slots.h"
#include "core/output.h"
#include "core/utilities.h"
#include "formats/sheets_db/fixed_record.h"
#include "platform/date_names.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/file_system.h"
#include "platform/number_text.h"

// Builds a fixed-column text data file and the program text that reads it, in steps a program
// writer calls. Settings that the output changes are first copied into the transfer's output_state
// and come back when that state is destroyed at close. The layout step gives each selected
// variable a position and width, and the record step measures numbers against those widths before
// handing the record on. Finishing the program swaps the transfer's output file from the program
// to the data file, or to null, and a null there is what makes the record step discard records.
extern "C" const char *KR_GetDLLVersion(void);

namespace kr {

namespace {

constexpr int32_t kOutputFileBuffer = 8192;
constexpr int32_t kLineEndUnix = 2;
constexpr int kPackerLineMax = 255;
constexpr int32_t kDateWidth = 11;
// A date of 11, one blank and a time of 8 make 20 columns.
constexpr int32_t kDateTimeWidth = 20;
constexpr int32_t kTimeWidth = 8;

void set_option_number(Environment *env, int code, int32_t value) {
    env->option_slots[option_slot_index(code)] = value;
}

// What the open changed: put back when the files close, however the transfer ended (the state
// goes with the transfer).
struct ProgramOutputState : ModuleState {
    // Not owned. The destructor writes through it, so the environment must outlive this state.
    Environment *env = nullptr;
    int32_t user_missing = 0;
    std::string patterns[3];
    // Tells a slot that had no pattern from one that held an empty string, since both leave
    // patterns[i] empty.
    bool pattern_present[3] = {};
    bool discard_told = false;
    std::string data_name;  // the data file extra programs name, when not "<base>.dat"

    explicit ProgramOutputState(Environment *e) : env(e) {}
    ProgramOutputState(const ProgramOutputState &) = delete;
    ProgramOutputState &operator=(const ProgramOutputState &) = delete;
    // Runs when output_state is reset or destroyed, so an abandoned transfer restores the settings
    // too. A slot that was null goes back as null, not as an empty pattern.
    ~ProgramOutputState() override {
        set_option_number(env, kOptUserMissing, user_missing);
        for (int i = 0; i < 3; ++i)
            date_set_setting(env, kDateOutputPattern, i, pattern_present[i] ? patterns[i].c_str() : nullptr,
                             static_cast<int>(patterns[i].size()));
    }
};

// A range test: it relies on the numeric type codes lying together between kTypeByte and
// kTypeDouble.
bool is_number(int type) { return type >= kTypeByte && type <= kTypeDouble; }

// Index of the file name within a path, with either slash as separator: 4 for "dir/in.sav". The
// result is 0 only when there is no separator ("/x" gives 1), which prog_output_names uses to
// recognise a bare name.
size_t base_start(const std::string &path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? 0 : slash + 1;
}

}  // namespace

// ---- The line packer -----------------------------------------------------------------------

ProgramLinePacker::ProgramLinePacker(ProgramText &out, int items_per_line, int item_width, int line_width, int indent)
    : out_(out),
      items_per_line_(items_per_line),
      item_width_(item_width),
      line_width_(line_width >= 80 && line_width <= kPackerLineMax ? line_width : kPackerLineMax),
      indent_(std::clamp(indent, 0, kPackerLineMax)) {
    // A fresh line already holds the indent, so count_, not the length of line_, tells whether it
    // has items.
    line_.assign(static_cast<size_t>(indent_), ' ');
}

// With line width 80, indent 4 and items 10 wide, seven items fill 74 columns; the eighth would
// reach 84, so the line is flushed first and the item starts the next one.
void ProgramLinePacker::add(std::string_view item) {
    std::string padded(item);
    if (padded.size() < static_cast<size_t>(item_width_)) padded.resize(static_cast<size_t>(item_width_), ' ');
    // The count_ test lets an item wider than the whole line go out on a line of its own; without
    // it, a line of bare indent would come out before it.
    if (count_ > 0 && line_.size() + padded.size() > static_cast<size_t>(line_width_)) flush();
    line_ += padded;
    if (++count_ >= items_per_line_) flush();
}

// Writes the line even when it holds no items, which gives a line of indent only. finish() is the
// call that avoids this at the end of a list.
void ProgramLinePacker::flush() {
    // The line up to its last appended character: the padding of the last item stays.
    out_ << line_;
    out_.end_lines(1);
    line_.assign(static_cast<size_t>(indent_), ' ');
    count_ = 0;
}

void ProgramLinePacker::finish() {
    if (count_ > 0) flush();
}

// ---- Layout ----------------------------------------------------------------------------------

namespace {

// A time field holds "hh:mm:ss"; durations the pre-pass saw beyond a day or below zero take their
// sign and all their hours ("-1:00:00", "100:00:00").
uint32_t time_width(const Environment *env, int32_t position) {
    double low = 0, high = 0;
    // Times are fractions of a day, so a range within 0 up to but not including 1 fits "hh:mm:ss".
    // An unknown range gets the same 8 columns.
    if (!optimize_value_range(env, position, &low, &high) || (low >= 0 && high < 1)) return kTimeWidth;
    const double hours = std::floor(std::max(std::fabs(low), std::fabs(high)) * 24.0);
    uint32_t digits = 2;
    // One more digit for each power of ten the hours reach. A range of -0.5 to 4.2 days gives
    // floor(100.8) = 100 hours, so 3 digits; with 6 for ":mm:ss" and 1 for the sign the field is
    // 10 wide.
    for (double h = 100; h <= hours && digits < 12; h *= 10) ++digits;
    return digits + 6 + (low < 0 ? 1u : 0u);
}

}  // namespace

// Has to run before prog_fixed_layout, which fills in a string's or number's width only where it
// is still 0. Date, datetime and time widths set here are replaced there in any case for selected
// variables.
void prog_keep_input_widths(Environment *env) {
    if (!option_flag(env, kOptProgPreserveWidths)) return;
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        v->output_width = v->print_width > 0 ? static_cast<uint32_t>(v->print_width) : 16;
        v->output_decimals = v->decimals == kDecimalsNone ? 0 : v->decimals;
    }
}

bool prog_fixed_layout(Environment *env) {
    TransferState &t = env->transfer;
    uint64_t total = 0;
    bool has_missing = false;
    int32_t position = -1;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        // Counted before the selected test: the position is the variable's place among all
        // variables, unselected ones included, and time_width looks up the measured range by it.
        ++position;
        if (!v->selected) continue;
        switch (v->type) {
            case kTypeDate: v->output_width = kDateWidth; break;
            case kTypeDateTime: v->output_width = kDateTimeWidth; break;
            case kTypeTime: v->output_width = time_width(env, position); break;
            case kTypeString:
                if (v->output_width == 0) v->output_width = static_cast<uint32_t>(std::max(v->print_width, 1));
                break;
            default:
                if (v->output_width == 0) {
                    // No pre-pass measured it: the dBASE field of its kind.
                    int32_t width = v->print_width;
                    int32_t decimals = v->decimals == kDecimalsNone ? 0 : v->decimals;
                    // Both arguments are local copies the call may adjust. Only the width is taken
                    // from them; the decimals are settled separately below.
                    dbf_field_size(env, v->type, &width, &decimals);
                    v->output_width = static_cast<uint32_t>(std::max(width, 1));
                    // Nor its decimals: the ones it declares go into the display formats
                    // (FORMATS), without which a program shows 1.5 as 2.
                    if (v->output_decimals == 0 && v->decimals != kDecimalsNone &&
                        (v->type == kTypeFloat || v->type == kTypeDouble))
                        v->output_decimals = static_cast<uint8_t>(std::min<int>(v->decimals, 16));
                }
                break;
        }
        // Positions start at 0 and fields touch, with no separator: widths 8, 11 and 5 give
        // positions 0, 8 and 19 and a record length of 24.
        v->output_position = static_cast<uint32_t>(total);
        total += v->output_width;
        if (v->missing_kind[0] != 0) has_missing = true;
    }
    // The sum is kept in 64 bits so that it cannot wrap before this test, and the limit keeps the
    // later cast to 32 bits lossless.
    if (total > std::numeric_limits<int32_t>::max() - 4)
        raise_fatal_error(env, "The fixed-column record of the program output is too long.", "");
    t.fixed_output.record_length = static_cast<uint32_t>(total);
    fixed_reserve_record(env);
    return has_missing;
}

// Must run before prog_user_missing_none and prog_set_output_date_formats; called after them, it
// would save the changed values and restore those at close.
void prog_save_settings(Environment *env) {
    auto &state = make_state<ProgramOutputState>(env->transfer.output_state, env);
    state.user_missing = opt_user_missing(env);
    for (int i = 0; i < 3; ++i) {
        const char *p = env->date_patterns[kOutputPatternSlot + i];
        state.pattern_present[i] = p != nullptr;
        // Copied as text, so restoring does not depend on the environment's own string once
        // another pattern has been set.
        if (p != nullptr) state.patterns[i] = p;
    }
}

int32_t prog_close_output(Environment *env) {
    // The restoring itself is done by the ProgramOutputState destructor. The remembered extra data
    // name and the discard notice flag go with it.
    env->transfer.output_state.reset();
    return 0;
}

void prog_set_output_date_formats(Environment *env) {
    // The order is date, time, datetime, matching the three slots that prog_save_settings copies.
    static constexpr const char *kPatterns[] = {"%0d-%0m-%Y", "%0H:%0M:%0S", "%0d-%b-%Y %0H:%0M:%0S"};
    for (int i = 0; i < 3; ++i)
        date_set_setting(env, kDateOutputPattern, i, kPatterns[i], static_cast<int>(std::strlen(kPatterns[i])));
}

void prog_user_missing_none(Environment *env) { set_option_number(env, kOptUserMissing, 2); }

// ---- Names and texts -------------------------------------------------------------------------

void prog_output_names(const char *output_path, std::string *data_name, std::string *target_name,
                       const char *target_extension) {
    std::string base(output_path);
    // A bare file name is completed with the current directory: the program then finds its
    // data from wherever it runs.
    if (base_start(base) == 0 && base != "stdout") {
        char cwd[4096];
        // If the current directory cannot be had, the name simply stays relative.
        if (getcwd(cwd, sizeof cwd) != nullptr) base = std::string(cwd) + "/" + base;
    }
    const size_t start = base_start(base);
    // A dot counts as the start of an extension only inside the file name. "/data/out.sps" gives
    // the base "/data/out", while "/data.v2/out" keeps its whole text because its dot belongs to
    // the directory.
    const size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot >= start) base.resize(dot);
    *data_name = base + ".dat";
    *target_name = base + target_extension;
}

namespace {

// Whether path names a file being read: the input, or the data file its dictionary named (a
// schema's or a program's), under any name (a relative path, a link). A path that does not
// exist is neither.
bool names_an_input(Environment *env, const std::string &path) {
    const TransferState &t = env->transfer;
    for (const char *input : {static_cast<const char *>(t.input_path),
                              t.input_file != nullptr ? t.input_file->name : static_cast<const char *>(nullptr)}) {
        if (input == nullptr || input[0] == '\0') continue;
        // The overload with an error code reports a missing path through it instead of throwing,
        // and such a path then counts as no match.
        std::error_code error;
        if (std::filesystem::equivalent(input, path, error) && !error) return true;
    }
    return false;
}

// name with "_1" before its extension.
std::string apart_name(const std::string &name) {
    // "in.sav" becomes "in_1.sav". A dot in a directory name is passed over, so "/a.b/in" becomes
    // "/a.b/in_1".
    const size_t dot = name.find_last_of('.');
    std::string out = name;
    out.insert(dot != std::string::npos && dot >= base_start(name) ? dot : name.size(), "_1");
    return out;
}

}  // namespace

void prog_keep_target_off_input(Environment *env, std::string *target_name) {
    if (!names_an_input(env, *target_name)) return;
    const std::string before = *target_name;
    *target_name = apart_name(before);
    send_message(env, kMsgWarnings,
                 "Warning:The program would save its dataset over the input file %s: it saves it as %s instead.",
                 before.c_str(), target_name->c_str());
}

// The new name depends only on the given one, so asking once without a warning and again with it
// arrives at the same file as long as the input is the same.
void prog_keep_data_off_input(Environment *env, std::string *data_name, bool warn) {
    if (!names_an_input(env, *data_name)) return;
    const std::string before = *data_name;
    *data_name = apart_name(before);
    if (warn)
        send_message(env, kMsgWarnings,
                     "Warning:The program's data file would replace the input file %s: it is written as %s instead.",
                     before.c_str(), data_name->c_str());
}

std::string prog_path_text(Environment *env, const std::string &path) {
    // "/data/x.dat" becomes "./x.dat", which the program resolves against the directory it runs
    // in.
    if (option_flag(env, kOptProgOmitPaths)) return "./" + path.substr(base_start(path));
    return path;
}

std::string prog_number_text(double value) {
    char buffer[64];
    // Up to 15 significant digits, with trailing zeros dropped and an exponent for large values:
    // 0.1 gives "0.1" and 1e20 gives "1e+20".
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    return r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string("0");
}

std::string prog_clean_text(std::string_view text) {
    std::string out(text);
    // Bytes from 0x80 up are left alone, so multi-byte UTF-8 characters survive and the length
    // never changes. The unsigned cast matters where char is signed: those bytes would be negative
    // there and pass for control characters.
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return out;
}

// For a string variable the double is only a container: its bytes are the text itself, not a
// number. With a single quote as the quote character, the bytes "it's" followed by blanks come out
// as 'it''s'.
std::string prog_value_text(double value, const Variable *v, char quote) {
    if (v->type != kTypeString) return prog_number_text(value);
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof bytes);
    // The length is bounded because a text that fills all the bytes has no terminator.
    size_t n = strnlen(bytes, sizeof bytes);
    while (n > 0 && bytes[n - 1] == ' ') --n;
    std::string out(1, quote);
    for (char c : prog_clean_text(std::string_view(bytes, n))) {
        if (c == quote) out.push_back(quote);
        out.push_back(c);
    }
    out.push_back(quote);
    return out;
}

const char *prog_line_end(Environment *env, const char *path) {
    if (option_number(env, kOptLineEnd) == kLineEndUnix || std::strcmp(path, "stdout") == 0) return "\n";
    return "\r\n";
}

// A name such as "CP1252//TRANSLIT" gives "CP1252". One that is empty before the "//" counts as no
// encoding and gives "UTF-8".
std::string prog_output_encoding(Environment *env) {
    const Encoder &e = env->transfer.output_encoders[0];
    if (e.to_name == nullptr || e.to_name[0] == '\0') return "UTF-8";
    std::string name(e.to_name);
    // The converter's error policy travels behind "//".
    if (const size_t cut = name.find("//"); cut != std::string::npos) name.resize(cut);
    return name.empty() ? "UTF-8" : prog_clean_text(name);
}

void prog_write_header_comment(Environment *env, ProgramText &out, const char *kind) {
    if (caller_kind(env) != 0) {
        out << "/* This " << kind << " program was automatically generated by Korrapin ver." << KR_GetDLLVersion()
            << " */";
        out.end_lines(2);
    }
    const Encoder &e = env->transfer.output_encoders[0];
    if (e.to_name != nullptr && e.to_name[0] != '\0')
        out << "/* ENCODING " << prog_output_encoding(env) << " */";
    else
        out << "* ENCODING UTF-8";
    out.end_lines(2);
}

void CopyUserHeaderFile(Environment *env, ProgramText &out, const char *extension) {
    const char *setting = option_text(env, kOptCodeHeaderPath);
    if (setting == nullptr || setting[0] == '\0') return;
    std::string header(setting);
    // Only the directory of the setting is used: "/hdr/any.txt" with extension "sps" opens
    // "/hdr/sps.krh".
    header.resize(base_start(header));
    header += extension;
    header += ".krh";
    std::FILE *f = fopen_utf8(header.c_str(), "rb");
    if (f == nullptr) raise_fatal_error(env, "Cannot open user header file: %s", header.c_str());
    char buffer[8192];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.text.append(buffer, n);
    std::fclose(f);
    // Set only after the copy, so an unset path leaves the option as it was.
    set_option_number(env, kOptCodeOmitHeader, 1);
}

// ---- Files -----------------------------------------------------------------------------------

namespace {

[[noreturn]] void fail_open(Environment *env, const std::string &path) {
    raise_fatal_errorf(env,
                       "%s%s%s", "Error:\t",
                       ("Cannot open output file: " + path +
                        ". \n\tPossible reason - requested file has <READ ONLY> attribute. ")
                           .c_str(),
                       "\n\tProcessing will be stopped.");
}

[[noreturn]] void fail_write(Environment *env, const char *path) {
    raise_fatal_errorf(env,
                       "An error occurred while writing the output file\n [%s]\nNormally it happens due to an "
                       "I/O error or lack of available hard drive space.",
                       path);
}

// The results of fobj_write are not looked at by the callers here; a failed write is noticed
// through these bits, so they must be tested before the file object is closed.
bool written_well(const FileObject *f) { return (f->error_bits & (kFileErrorWrite | kFileErrorPutc)) == 0; }

}  // namespace

bool prog_may_replace(Environment *env, const std::string &path) {
    // The question is put only when the path exists; otherwise the answer is yes without asking.
    return access_utf8(path.c_str(), F_OK) != 0 || ask_overwrite(env, path.c_str());
}

void prog_write_side_file(Environment *env, const std::string &path, const std::string &text) {
    FileObject *f = fobj_open(env, path.c_str(), "wb", kOutputFileBuffer);
    if (f == nullptr) fail_open(env, path);
    // Registered after the open succeeded and before the first byte is written, so a write that
    // fails halfway still leaves a file known for removal.
    register_side_file(env, path.c_str());
    fobj_write(f, text.data(), static_cast<int32_t>(text.size()));
    const bool good = written_well(f);
    // The close comes first in the test so that it happens even after a bad write.
    if (fobj_close(f) != 0 || !good) fail_write(env, path.c_str());
}

int prog_finish_program(Environment *env, const ProgramText &out, const std::string &data_name, int open_data) {
    TransferState &t = env->transfer;
    FileObject *program = t.output_file;
    if (program == nullptr) return -1;
    fobj_write(program, out.text.data(), static_cast<int32_t>(out.text.size()));
    if (!written_well(program)) fail_write(env, t.output_path);
    // The data file opens before the program closes: whatever fails from here on leaves an
    // output object that closing deletes, with the program among its side files.
    register_side_file(env, t.output_path);
    FileObject *data = nullptr;
    if (open_data != 0) {
        data = fobj_open(env, data_name.c_str(), "wb", kOutputFileBuffer);
        if (data == nullptr) fail_open(env, data_name);
        register_side_file(env, data_name.c_str());
    }
    // From here the transfer holds the data file and only the local pointer still holds the
    // program. With open_data 0 this stores null, the sign by which prog_write_record discards
    // records.
    t.output_file = data;
    if (fobj_close(program) != 0) {
        // The data file is already the transfer's output, so it is marked incomplete before the
        // fatal error leaves this function.
        if (data != nullptr) data->error_bits |= kFileIncompleteOutput;
        fail_write(env, t.output_path);
    }
    return 0;
}

void prog_rename_reserved(Environment *env, const char *const *words, size_t count, bool case_sensitive,
                          size_t max_length) {
    TransferState &t = env->transfer;
    // Folds only ASCII letters, by the distance of 32 between the cases; other bytes must match
    // exactly.
    auto same = [&](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            char x = a[i], y = b[i];
            if (!case_sensitive) {
                if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
                if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
            }
            if (x != y) return false;
        }
        return true;
    };
    // With case_sensitive set, "str12" is reserved by the digit rule, while "str" and "str1x" are
    // reserved only if the word list holds them.
    auto reserved = [&](std::string_view name) {
        for (size_t i = 0; i < count; ++i)
            if (same(name, words[i])) return true;
        // Stata's str# types: "str" and digits.
        if (case_sensitive && name.size() > 3 && name.substr(0, 3) == "str" &&
            name.find_first_not_of("0123456789", 3) == std::string_view::npos)
            return true;
        return false;
    };
    // Names are replaced in place, so a variable renamed earlier in the loop already blocks its
    // new name here. Unselected variables do not count.
    auto taken = [&](std::string_view name, const Variable *self) {
        for (const Variable *o = t.variables; o != nullptr; o = o->next)
            if (o != self && o->selected && same(std::string_view(o->name, o->name_length), name)) return true;
        return reserved(name);
    };
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        const std::string name(v->name, v->name_length);
        if (!reserved(name)) continue;
        std::string fresh;
        for (int n = 1; n < 100000; ++n) {
            const std::string suffix = n == 1 ? "_" : "_" + std::to_string(n);
            // The name is cut to make room for the suffix. With max_length 8, "continue" becomes
            // "continu_", and if that is taken "contin_2". The inner minimum keeps the unsigned
            // subtraction from wrapping when the suffix is longer than max_length.
            fresh = name.substr(0, std::min(name.size(), max_length - std::min(max_length, suffix.size()))) + suffix;
            if (!taken(fresh, v)) break;
        }
        if (fresh.size() > kVarNameMax) continue;
        send_message(env, kMsgInfo, "Info:\tVariable name [%s] is a reserved word and becomes [%s].", name.c_str(),
                     fresh.c_str());
        // The extra byte copies the terminator, and name_length is updated with it, since readers
        // use both forms.
        std::memcpy(v->name, fresh.c_str(), fresh.size() + 1);
        v->name_length = static_cast<uint16_t>(fresh.size());
    }
}

// ---- Records ---------------------------------------------------------------------------------

namespace {

[[noreturn]] void too_wide(Environment *env, const Variable *v, size_t needed) {
    raise_fatal_errorf(env,
                       "Error:\tThe value of variable %s in record %.0f needs %zu columns but its field has %u. The "
                       "transfer is stopped.",
                       v->name, env->transfer.records_read, needed, v->output_width);
}

}  // namespace

int32_t prog_write_record(Environment *env) {
    TransferState &t = env->transfer;
    if (t.output_file == nullptr) {
        // Only the program was asked for: the records have nowhere to go.
        auto *state = state_as<ProgramOutputState>(t.output_state);
        if (state != nullptr && !state->discard_told) {
            state->discard_told = true;
            send_message(env, kMsgWarnings,
                         "Warning:Only the program is written (option 64 is set); the data records are discarded.");
        }
        return 0;
    }
    const bool preserve = option_flag(env, kOptProgPreserveWidths);
    const bool use_decimals = option_flag(env, kOptUseInputDecimals);
    // Holds text only to measure it; fixed_write_record does the output. The check is therefore
    // only as good as the match between the three formats below and the ones that routine uses.
    char text[400];
    for (const Variable *v = t.variables; v != nullptr; v = v->next) {
        // Texts longer than their column are stopped by the output encoding step already.
        if (!v->selected || v->missing_now != 0 || !is_number(v->type)) continue;
        double value;
        // Every numeric type sits in the record buffer as a double, whatever its declared type.
        // Copying the bytes avoids any demand on the alignment of the offset.
        std::memcpy(&value, t.record_buffer + v->offset, sizeof value);
        size_t n;
        if (preserve) {
            // A negative value gives up one digit for its sign: 1/3 takes "0." and 14 digits, -1/3
            // takes "-0." and 13, and both fill 16 columns, the default width of
            // prog_keep_input_widths.
            auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::general, value >= 0 ? 14 : 13);
            n = r.ec == std::errc() ? static_cast<size_t>(r.ptr - text) : sizeof text;
        } else if (use_decimals && v->decimals != kDecimalsNone) {
            auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, v->decimals);
            // A value too long for the buffer counts as the full buffer size, so it is stopped
            // below unless its field is at least that wide.
            n = r.ec == std::errc() ? static_cast<size_t>(r.ptr - text) : sizeof text;
        } else {
            n = static_cast<size_t>(format_double(text, value));
        }
        if (n > v->output_width) too_wide(env, v, n);
    }
    return fixed_write_record(env);
}

// ---- Extra programs --------------------------------------------------------------------------

void prog_set_extra_data_name(Environment *env, const std::string &name) {
    // Without a program output state there is nowhere to keep the name, and the call does nothing.
    if (auto *state = state_as<ProgramOutputState>(env->transfer.output_state)) state->data_name = name;
}

void prog_use_extra_data_name(Environment *env, std::string *data_name) {
    const auto *state = state_as<ProgramOutputState>(env->transfer.output_state);
    // The caller's name is left alone when none was stored, so it must already hold the default.
    if (state != nullptr && !state->data_name.empty()) *data_name = state->data_name;
}

}  // namespace kr
