// Programs written beside fixed-column data when the files close: the SAS, SPSS and Stata
// programs of fixed text with all three programs (x.fix beside x.sas, x.sps and x.do), and the
// programs the extra-program mask (option code 13: 1 SAS, 2 SPSS, 4 Stata) adds beside a
// program output (x.sps with x.dat gets x.sas too).
//
// Each program describes the data as written: the columns and record length of the layout, the
// data file by its real name. Each converts the names as read to its own rules, and the names
// the transfer used come back afterwards. The programs are written only once the data file is
// complete; one that cannot be written fails the close, and the output goes with its files.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/option_slots.h"
#include "core/output.h"
#include "formats/text/programs/program_writer.h"
#include "platform/file_object.h"

namespace kr {

namespace {

constexpr int32_t kOutputFileBuffer = 8192;
constexpr int kFixedAll = 47;

struct ProgramKind {
    int bit;
    int own_output;  // the output id that writes this program itself
    const char *extension;
    int32_t (*write)(Environment *env, int open_data);
};

constexpr ProgramKind kKinds[] = {
    {1, 40, ".sas", sasprog_write_program},
    {2, 39, ".sps", spsprog_write_program},
    {4, 41, ".do", dtaprog_write_program},
};

bool has_fixed_layout(int id) { return id == 39 || id == 40 || id == 41 || id == kFixedAll; }

int extra_mask(Environment *env) { return option_number(env, kOptExtraPrograms) & 7; }

bool wanted(const ProgramKind &k, int id, int mask) {
    return id == kFixedAll || ((mask & k.bit) != 0 && id != k.own_output);
}

// The path of a program beside the output: its directory (the current one when it has none),
// its base name and the program's extension.
std::string program_path(const char *output_path, const char *extension) {
    std::string data_name, target;
    prog_output_names(output_path, &data_name, &target, extension);
    return target;
}

std::string absolute(const std::string &path) {
    if (path.find_first_of("/\\") != std::string::npos) return path;
    char cwd[4096];
    return getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) + "/" + path : path;
}

// The names the transfer used, put back however the programs end.
struct NameSnapshot {
    struct Entry {
        Variable *v;
        std::string name;
        char *input_name;
        uint16_t input_name_length;
        uint32_t conversions;
    };
    std::vector<Entry> entries;

    explicit NameSnapshot(Environment *env) {
        for (Variable *v = env->transfer.variables; v != nullptr; v = v->next)
            entries.push_back({v, std::string(v->name, v->name_length), v->input_name, v->input_name_length,
                               v->name_conversions});
    }
    NameSnapshot(const NameSnapshot &) = delete;
    NameSnapshot &operator=(const NameSnapshot &) = delete;
    // Every variable under its name as read, before a program converts them.
    void as_read() {
        for (Entry &e : entries) {
            const bool kept = e.input_name != nullptr && e.input_name_length != 0;
            put(e.v, kept ? std::string(e.input_name, e.input_name_length) : e.name);
            e.v->input_name = e.input_name;
            e.v->input_name_length = e.input_name_length;
        }
    }
    ~NameSnapshot() {
        for (Entry &e : entries) {
            put(e.v, e.name);
            e.v->input_name = e.input_name;
            e.v->input_name_length = e.input_name_length;
            e.v->name_conversions = e.conversions;
        }
    }
    static void put(Variable *v, const std::string &name) {
        const size_t n = std::min(name.size(), static_cast<size_t>(kVarNameMax));
        std::memset(v->name, 0, sizeof v->name);
        std::memcpy(v->name, name.data(), n);
        v->name_length = static_cast<uint16_t>(n);
    }
};

// code-header-path is left out of the extra programs and comes back afterwards.
struct HeaderPathAside {
    Environment *env;
    int slot;
    int64_t value;
    bool owned;
    explicit HeaderPathAside(Environment *e) : env(e), slot(option_slot_index(kOptCodeHeaderPath)) {
        value = env->option_slots[slot];
        owned = env->option_slot_owned[slot];
        env->option_slots[slot] = 0;
        env->option_slot_owned[slot] = false;
    }
    HeaderPathAside(const HeaderPathAside &) = delete;
    HeaderPathAside &operator=(const HeaderPathAside &) = delete;
    ~HeaderPathAside() {
        env->option_slots[slot] = value;
        env->option_slot_owned[slot] = owned;
    }
};

[[noreturn]] void extra_failed(Environment *env, const std::string &path) {
    raise_fatal_error(env, "Error writing extra program file: %s", path.c_str());
}

}  // namespace

int32_t fixall_open_output(Environment *env) {
    prog_save_settings(env);
    if (!prog_may_replace_extra_programs(env)) return -6;
    prog_keep_input_widths(env);
    sasprog_layout(env);
    // The data are laid out for the SAS program; SPSS and Stata read these dates too.
    sasprog_set_output_date_formats(env);
    // The data file holds user-missing values as they are; the programs mark them missing.
    if (!option_flag(env, kOptMapUserMissing)) prog_user_missing_none(env);
    return 0;
}

bool prog_may_replace_extra_programs(Environment *env) {
    const TransferState &t = env->transfer;
    const int id = t.output_format_id;
    const int mask = extra_mask(env);
    if (!has_fixed_layout(id) || (mask == 0 && id != kFixedAll) || std::strcmp(t.output_path, "stdout") == 0)
        return true;
    for (const ProgramKind &k : kKinds) {
        if (!wanted(k, id, mask)) continue;
        const std::string path = program_path(t.output_path, k.extension);
        if (!prog_may_replace(env, path)) return false;
        if (k.bit == 4 && !prog_may_replace(env, program_path(t.output_path, ".dct"))) return false;
    }
    return true;
}

int32_t prog_write_extra_files(Environment *env) {
    TransferState &t = env->transfer;
    const int id = t.output_format_id;
    const int mask = extra_mask(env);
    if (mask == 0 && id != kFixedAll) return 0;
    env->option_slots[option_slot_index(kOptExtraPrograms)] = 0;
    if (!has_fixed_layout(id)) {
        send_message(env, kMsgWarnings,
                     "Warning:Extra program files are written only beside the fixed-column data of program outputs; "
                     "none were written.");
        return 0;
    }
    if (std::strcmp(t.output_path, "stdout") == 0) {
        send_message(env, kMsgWarnings,
                     "Warning:Extra program files are not written beside data sent to the standard output.");
        return 0;
    }
    const std::string output(t.output_path);
    HeaderPathAside header(env);
    NameSnapshot names(env);
    const int32_t user_missing = opt_user_missing(env);
    // The programs change the user-miss setting and the date patterns: they come back with this
    // state when the files close.
    prog_save_settings(env);
    if (id == kFixedAll) prog_set_extra_data_name(env, absolute(output));

    for (const ProgramKind &k : kKinds) {
        if (!wanted(k, id, mask)) continue;
        const std::string path = program_path(output.c_str(), k.extension);
        if (path == absolute(output)) {
            send_message(env, kMsgWarnings, "Warning:The %s program is not written: its file would replace the data file %s.",
                         k.extension + 1, output.c_str());
            continue;
        }
        if (path.size() >= sizeof t.output_path) extra_failed(env, path);
        std::memcpy(t.output_path, path.c_str(), path.size() + 1);
        names.as_read();
        env->option_slots[option_slot_index(kOptUserMissing)] = user_missing;
        t.output_file = fobj_open(env, path.c_str(), "wb", kOutputFileBuffer);
        if (t.output_file == nullptr) extra_failed(env, path);
        register_side_file(env, path.c_str());
        if (k.write(env, 0) != 0) extra_failed(env, path);
    }
    t.output_state.reset();
    return 0;
}

}  // namespace kr
