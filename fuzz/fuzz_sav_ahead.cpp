// The SPSS system file reader over arbitrary bytes with and without its cases read ahead on a
// thread: every case (its record bytes and missing codes), every result, message and count must
// be the same on one thread decoding unit by unit, with the thread reading to the end, with the
// thread stopped after some cases (the rest then comes from what it read ahead, then from the
// file), and on one thread through a plan of the variables (with all the bytes at hand, and with
// them cut to a few so that cases reach beyond them, the plan dropped after some cases), and so
// must what the end of the data or a broken case leaves in the record and the second reading
// from the saved position.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "formats/spss_stata/sav_read.h"
#include "formats/spss_stata/sav_read_ahead.h"
#include "formats/spss_stata/sav_read_internal.h"
#include "korrapin.h"
#include "platform/file_object.h"

namespace {

struct Result {
    std::vector<int> codes;
    std::vector<std::string> messages;
    std::string cases;
    bool operator==(const Result &) const = default;
};

int record_message(int kind, const char *text, int category, int64_t user) {
    reinterpret_cast<Result *>(user)->messages.push_back(std::to_string(kind) + "/" + std::to_string(category) + "/" +
                                                         text);
    return 0;
}

enum class Mode { serial, ahead, stopped, planned, planned_cut };

Result run(const uint8_t *data, size_t size, Mode mode) {
    Result r;
    const int handle = KR_OpenEnvironment();
    kr::Environment *env = kr::env_lookup(handle);
    kr::TransferState &t = env->transfer;
    KR_SetWorkerCount(handle, mode == Mode::ahead || mode == Mode::stopped ? 2 : 1);
    const bool stops = mode == Mode::stopped || mode == Mode::planned_cut;
    const uint32_t categories[4] = {0, 0, 0xFFFFFFFFu, 0};
    KR_SetInfoCallback(handle, 1, categories, 0, reinterpret_cast<int64_t>(&r), record_message);
    t.input_file = kr::fobj_open_memory(env, data, static_cast<int64_t>(size), "fuzz.sav");
    t.input_format_id = 22;
    std::strcpy(t.input_path, "fuzz.sav");
    kr::mem_general_arena_create(env);

    std::vector<unsigned char> record;
    r.codes.push_back(kr::guarded(env, -99, [&] { return kr::sav_read_dict(env); }));
    if (r.codes.back() == 0) {
        for (kr::Variable *v = t.variables; v != nullptr; v = v->next) v->selected = 1;
        const int32_t laid = kr::guarded(env, -1, [&] { return kr::lay_out_record(env); });
        if (laid >= 0 && laid < (1 << 22)) {
            record.assign(static_cast<size_t>(laid) + 8, 0);
            t.record_buffer = record.data();
            t.record_buffer_size = laid;
            const bool saved = kr::sav_save_position(env) == 0;
            const int64_t position = t.saved_position;
            auto *state = kr::state_as<kr::sav::SavReaderState>(t.input_state);
            const kr::sav::SavPlace start = state->saved;
            const int stop_after = static_cast<int>(size % 61);
            for (int pass = 0; pass < 2; ++pass) {
                const bool ahead = mode != Mode::serial && kr::sav_parallel_begin(env);
                bool running = ahead;
                int n = 0;
                int f = 0;
                for (; n < 20000; ++n) {
                    if (running && stops && n == stop_after) {
                        kr::sav_parallel_end(env);
                        running = false;
                    }
                    f = kr::guarded(env, -99, [&] { return env->fetch_record(env); });
                    if (f != 0) break;
                    r.cases.append(reinterpret_cast<const char *>(record.data()), record.size());
                    for (const kr::Variable *v = t.variables; v != nullptr; v = v->next)
                        r.cases.append(reinterpret_cast<const char *>(&v->missing_now), sizeof v->missing_now);
                }
                if (running) kr::sav_parallel_end(env);
                // What the end of the data or a case broken off part way left behind.
                r.cases.append(reinterpret_cast<const char *>(record.data()), record.size());
                for (const kr::Variable *v = t.variables; v != nullptr; v = v->next)
                    r.cases.append(reinterpret_cast<const char *>(&v->missing_now), sizeof v->missing_now);
                r.codes.push_back(n);
                r.codes.push_back(f);
                r.codes.push_back(static_cast<int>(t.records_read));
                if (!saved) break;
                // The place after the last case (compared), then back to the one before the first.
                r.codes.push_back(kr::sav_save_position(env));
                r.codes.push_back(static_cast<int>(t.saved_position));
                state->saved = start;
                kr::sav_restore_position(env);
                kr::fobj_seek64(t.input_file, position, SEEK_SET);
                t.saved_position = position;
            }
        }
        kr::sav_close_input(env);
    }
    kr::release_transfer(env);
    KR_CloseEnvironment(handle);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Small batches, so that the cases of a small file fill several.
    kr::sav_ahead_batch_bytes_for_testing(512);
    const Result serial = run(data, size, Mode::serial);
    if (!(run(data, size, Mode::ahead) == serial)) std::abort();
    if (!(run(data, size, Mode::stopped) == serial)) std::abort();
    if (!(run(data, size, Mode::planned) == serial)) std::abort();
    kr::sav_plan_window_for_testing(8 + size % 53);
    const bool cut_same = run(data, size, Mode::planned_cut) == serial;
    kr::sav_plan_window_for_testing(0);
    if (!cut_same) std::abort();
    return 0;
}
