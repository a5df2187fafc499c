// Delimited text read and written with and without worker threads over arbitrary bytes: the
// whole transfer must give the same output bytes, the same messages in the same order and the
// same results on one thread, with the lines parsed ahead by workers, and with the records
// formatted behind the reader by workers (as for a reader of the caller's thread); and the
// pre-pass of a Parquet output over the same input must choose the same types and widths with
// the same messages on one thread and with the workers gathering its statistics; and the whole
// conversion to Parquet (small row groups) must give the same file, messages and result on one
// thread and with the workers handing the writer runs of records. The workers split the lines
// of the input themselves, in blocks of the default size and in blocks of a few bytes (a size
// the input chooses), so that small inputs cross many blocks. The first byte chooses the
// settings as in fuzz_delimited.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/optimize.h"
#include "core/memory.h"
#include "core/option_slots.h"
#include "core/record_layout.h"
#include "core/transfer.h"
#include "formats/text/delim_parallel.h"
#include "formats/text/delimited.h"
#include "korrapin.h"
#include "platform/file_object.h"

namespace {

struct Result {
    std::vector<int> codes;
    std::vector<std::string> messages;
    std::string output;
    bool operator==(const Result &) const = default;
};

int record_message(int kind, const char *text, int category, int64_t user) {
    reinterpret_cast<Result *>(user)->messages.push_back(std::to_string(kind) + "/" + std::to_string(category) + "/" +
                                                         text);
    return 0;
}

std::string contents(kr::FileObject *f) {
    std::string bytes;
    if (f == nullptr || kr::fobj_seek64(f, 0, SEEK_SET) < 0) return bytes;
    f->error_bits = 0;
    char block[4096];
    for (;;) {
        const int32_t n = kr::fobj_read(f, block, sizeof block);
        if (n <= 0) break;
        bytes.append(block, static_cast<size_t>(n));
        if (n < static_cast<int32_t>(sizeof block)) break;
    }
    return bytes;
}

enum class Mode { serial, ahead, behind };

// The bytes the workers split the lines of at a time in the runs with small blocks.
size_t small_block(const uint8_t *data, size_t size) { return 1 + (size + data[size - 1]) % 97; }

// The settings of the first byte, the input in memory and its dictionary: the dictionary's result.
int open_input(int handle, kr::Environment *env, const uint8_t *data, size_t size) {
    kr::TransferState &t = env->transfer;
    const uint8_t control = data[0];
    KR_TxtDelimiter(handle, (control & 1) ? 0 : ',');
    KR_TxtQuoteChar(handle, (control & 2) ? '\'' : '"');
    KR_SetOption(handle, kr::kOptCombineDelimiters, (control >> 2) % 3, nullptr);
    KR_SetOption(handle, kr::kOptAsciiBlankRows, (control >> 4) % 3, nullptr);
    KR_SetNaString(handle, 1, (control & 0x40) ? "extended" : "NA");
    KR_SetOption(handle, kr::kOptAsciiVarLabels2ndRow, (control & 0x80) ? 1 : 0, nullptr);
    KR_TxtLookMaxLines(handle, 20);

    t.input_file = kr::fobj_open_memory(env, data + 1, static_cast<int64_t>(size - 1), "fuzz.csv");
    t.input_format_id = 18;
    std::strcpy(t.input_path, "fuzz.csv");
    kr::mem_general_arena_create(env);
    return kr::guarded(env, -99, [&] { return kr::delim_read_dict(env); });
}

// The pre-pass of a Parquet output over every record: its result, then each variable's type,
// width and selection as the pass left them.
Result prepass(const uint8_t *data, size_t size, int workers, size_t block = 0) {
    Result r;
    const int handle = KR_OpenEnvironment();
    kr::Environment *env = kr::env_lookup(handle);
    kr::TransferState &t = env->transfer;
    KR_SetWorkerCount(handle, workers);
    t.text_io.split_block_bytes = block;
    const uint32_t categories[4] = {0, 0, 0xFFFFFFFFu, 0};
    KR_SetInfoCallback(handle, 1, categories, 0, reinterpret_cast<int64_t>(&r), record_message);
    r.codes.push_back(open_input(handle, env, data, size));
    if (r.codes.back() == 0 && t.variables != nullptr) {
        int count = 0;
        for (kr::Variable *v = t.variables; v != nullptr; v = v->next) v->selected = 1, ++count;
        t.input_open = 1;
        t.dictionary_read = 1;
        t.dict_variable_count = count;
        t.read_record = kr::txt_read_delimited_record;
        t.output_format_id = 90;
        r.codes.push_back(kr::optimize_init(handle, env, kr::kOptimizeFloatTest));
        if (r.codes.back() == 0) {
            int32_t done = 0;
            r.codes.push_back(kr::guarded(env, -99, [&] { return kr::optimize_run(handle, env, 0, &done); }));
            r.codes.push_back(done);
            for (const kr::Variable *v = t.variables; v != nullptr; v = v->next) {
                r.codes.push_back(v->type);
                r.codes.push_back(static_cast<int>(v->output_width));
                r.codes.push_back(v->selected);
            }
        }
    }
    kr::delim_close_input(env);
    kr::release_transfer(env);
    KR_CloseEnvironment(handle);
    return r;
}

Result run(const uint8_t *data, size_t size, Mode mode, size_t block = 0) {
    Result r;
    const int handle = KR_OpenEnvironment();
    kr::Environment *env = kr::env_lookup(handle);
    kr::TransferState &t = env->transfer;
    KR_SetWorkerCount(handle, mode == Mode::serial ? 1 : 3);
    t.text_io.split_block_bytes = block;
    const uint32_t categories[4] = {0, 0, 0xFFFFFFFFu, 0};
    KR_SetInfoCallback(handle, 1, categories, 0, reinterpret_cast<int64_t>(&r), record_message);

    std::vector<unsigned char> record;
    r.codes.push_back(open_input(handle, env, data, size));
    if (r.codes.back() == 0) {
        for (kr::Variable *v = t.variables; v != nullptr; v = v->next) v->selected = 1;
        const int32_t laid = kr::guarded(env, -1, [&] { return kr::lay_out_record(env); });
        if (laid >= 0 && laid < (1 << 20)) {
            record.assign(static_cast<size_t>(laid) + 8, 0);
            t.record_buffer = record.data();
            t.output_file = kr::fobj_open_memory_file(env);
            t.output_format_id = 18;
            t.read_record = kr::txt_read_delimited_record;
            t.write_record = kr::txt_write_delimited_record;
            kr::delim_open_output(env);
            r.codes.push_back(kr::guarded(env, -99, [&] {
                // As a whole transfer starts and ends them.
                struct Parallel {
                    kr::Environment *env;
                    bool ahead = false, behind = false;
                    ~Parallel() {
                        if (ahead) kr::delim_parallel_end(env);
                        if (behind) kr::delim_writer_parallel_end(env);
                    }
                } parallel{env};
                if (mode == Mode::ahead) parallel.ahead = kr::delim_parallel_begin(env);
                if (mode == Mode::behind) parallel.behind = kr::delim_writer_parallel_begin(env);
                int n = 0;
                try {
                    for (; n < 20000; ++n) {
                        const int32_t f = env->fetch_record(env);
                        if (f != 0) {
                            n = f * 100000 - n;
                            break;
                        }
                        if (kr::WriteOneRecord(env) < 0) {
                            n = -50000 - n;
                            break;
                        }
                    }
                } catch (...) {
                    if (parallel.behind) kr::delim_writer_parallel_flush(env);
                    throw;
                }
                if (parallel.behind) kr::delim_writer_parallel_flush(env);
                return n;
            }));
            r.codes.push_back(static_cast<int>(t.records_read));
            r.codes.push_back(static_cast<int>(t.records_written));
            kr::delim_close_output(env);
            r.output = contents(t.output_file);
        }
    }
    kr::delim_close_input(env);
    kr::release_transfer(env);
    KR_CloseEnvironment(handle);
    return r;
}

// The files of the Parquet conversions, in a folder of the process's own (named by its id),
// removed at its exit. A run that crashed cannot remove its folder: each run first removes the
// folders of processes that no longer exist.
constexpr std::string_view kFolderPrefix = "fuzz_delim_parallel.";
std::string g_folder;

void remove_folder() {
    std::error_code ec;
    std::filesystem::remove_all(g_folder, ec);
}

void remove_folders_left_behind() {
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator("/tmp", ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(kFolderPrefix, 0) != 0) continue;
        const char *digits = name.c_str() + kFolderPrefix.size(), *end = name.c_str() + name.size();
        long pid = 0;
        const auto [stop, rc] = std::from_chars(digits, end, pid);
        if (rc != std::errc() || stop != end || pid <= 0) continue;
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        std::error_code removed;
        std::filesystem::remove_all(e.path(), removed);
    }
}

const char *scratch_folder() {
    static const bool made = [] {
        remove_folders_left_behind();
        g_folder = "/tmp/" + std::string(kFolderPrefix) + std::to_string(getpid());
        std::error_code ec;
        std::filesystem::create_directory(g_folder, ec);
        if (ec) std::abort();
        std::atexit(remove_folder);
        return true;
    }();
    (void)made;
    return g_folder.c_str();
}

// The input (after the settings byte) converted to Parquet in one call, as the command does.
Result to_parquet(const uint8_t *data, size_t size, int workers, size_t block = 0) {
    Result r;
    const std::string in = std::string(scratch_folder()) + "/in.csv", out = std::string(scratch_folder()) + "/out.parquet";
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char *>(data + 1), static_cast<std::streamsize>(size - 1));
    std::remove(out.c_str());
    const int handle = KR_OpenEnvironment();
    KR_SetWorkerCount(handle, workers);
    kr::env_lookup(handle)->transfer.text_io.split_block_bytes = block;
    const uint32_t categories[4] = {0, 0, 0xFFFFFFFFu, 0};
    KR_SetInfoCallback(handle, 1, categories, 0, reinterpret_cast<int64_t>(&r), record_message);
    const uint8_t control = data[0];
    KR_TxtDelimiter(handle, (control & 1) ? 0 : ',');
    KR_SetOption(handle, kr::kOptAsciiBlankRows, (control >> 4) % 3, nullptr);
    KR_SetOption(handle, kr::kOptAsciiVarLabels2ndRow, (control & 0x80) ? 1 : 0, nullptr);
    const std::string group = std::to_string(1 + (control >> 2) % 4 * 5);
    KR_SetOptionStrStr(handle, "parquet-rg-rec", group.c_str(), 0);
    r.codes.push_back(KR_TransferData(handle, 18, in.c_str(), 90, out.c_str()));
    r.codes.push_back(KR_GetCasesMoved(handle));
    KR_CloseEnvironment(handle);
    std::ifstream file(out, std::ios::binary);
    r.output.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const Result serial = run(data, size, Mode::serial);
    const size_t block = small_block(data, size);
    if (!(run(data, size, Mode::ahead) == serial)) std::abort();
    if (!(run(data, size, Mode::ahead, block) == serial)) std::abort();
    if (!(run(data, size, Mode::behind) == serial)) std::abort();
    const Result pass = prepass(data, size, 1);
    if (!(prepass(data, size, 3) == pass)) std::abort();
    if (!(prepass(data, size, 3, block) == pass)) std::abort();
    // The whole conversion costs most: inputs up to 16 KB (1,024-line batches still fit, with
    // short lines) keep the target fast on the large seeds.
    if (size <= 16384) {
        const Result file = to_parquet(data, size, 1);
        if (!(to_parquet(data, size, 3) == file)) std::abort();
        if (!(to_parquet(data, size, 3, block) == file)) std::abort();
    }
    return 0;
}
