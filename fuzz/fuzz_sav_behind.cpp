// Whole transfers of arbitrary system files into a system file whose n-th write fails (n from the
// first input byte, 0: none), on one thread decoding unit by unit, on one thread through a plan of
// the variables (the bytes at hand cut to a few, so that cases reach beyond them) and with the
// cases read ahead and the bytecode written behind on threads of their own: the result, the
// counts, the error, every message, the record and missing codes left behind and the bytes
// written must be the same. The writer sends its stage to
// the file every few dozen bytes here, so that small files make many writes to fail.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/input.h"
#include "formats/spss_stata/sav_read_ahead.h"
#include "formats/spss_stata/sav_write.h"
#include "korrapin.h"
#include "platform/file_object.h"
#include "support/failing_output.h"

namespace {

const uint8_t *g_data = nullptr;
size_t g_size = 0;

kr::FileObject *open_from_memory(kr::Environment *env, const char *path, const char *, int32_t) {
    return kr::fobj_open_memory(env, g_data, static_cast<int64_t>(g_size), path);
}

struct Result {
    std::vector<int> codes;
    std::vector<double> counts;
    std::vector<std::string> messages;
    std::string error;
    std::string record;
    std::string written;
    bool operator==(const Result &) const = default;
};

int record_message(int kind, const char *text, int category, int64_t user) {
    reinterpret_cast<Result *>(user)->messages.push_back(std::to_string(kind) + "/" + std::to_string(category) + "/" +
                                                         text);
    return 0;
}

std::string output_path() { return "/tmp/fuzz_sav_behind_" + std::to_string(getpid()) + ".sav"; }

Result run(int workers, int fail_at) {
    Result r;
    const int h = KR_OpenEnvironment();
    kr::Environment *env = kr::env_lookup(h);
    KR_SetWorkerCount(h, workers);
    const uint32_t categories[4] = {0, 0, 0xFFFFFFFFu, 0};
    KR_SetInfoCallback(h, 1, categories, 0, reinterpret_cast<int64_t>(&r), record_message);
    const std::string out = output_path();
    r.codes.push_back(KR_OpenInputFile(h, 22, "fuzz.sav"));
    if (r.codes.back() >= 0) r.codes.push_back(KR_ReadDict(h));
    if (r.codes.back() >= 0) {
        KR_SelectAllVars(h);
        r.codes.push_back(KR_OpenOutFile(h, 22, out.c_str()));
    }
    kr::test::FailingOutput failing;
    failing.fail_at = fail_at;
    if (r.codes.back() == 0 && env->transfer.output_file != nullptr) {
        kr::test::replace_output_file(env, &failing);
        r.codes.push_back(KR_TransferAllRecords(h));
        const kr::TransferState &t = env->transfer;
        r.counts = {t.records_read, t.cases_accepted, static_cast<double>(t.records_written)};
        if (t.record_buffer != nullptr)
            r.record.assign(reinterpret_cast<const char *>(t.record_buffer), static_cast<size_t>(t.record_buffer_size));
        for (const kr::Variable *v = t.variables; v != nullptr; v = v->next)
            r.record += std::to_string(v->missing_now) + "," + std::to_string(v->string_length) + ";";
        r.written = failing.bytes;
    }
    r.error = KR_GetErrorMsg(h);
    r.codes.push_back(KR_CloseFiles(h));
    KR_CloseEnvironment(h);
    unlink(out.c_str());
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    g_data = data + 1;
    g_size = size - 1;
    kr::input_file_opener_for_testing(open_from_memory);
    // Small batches and stages, so that a small file fills several of each.
    kr::sav_ahead_batch_bytes_for_testing(512);
    kr::sav_stage_bytes_for_testing(64);
    const int fail_at = data[0];
    kr::sav_plans_off_for_testing(true);
    const Result serial = run(1, fail_at);
    kr::sav_plans_off_for_testing(false);
    kr::sav_plan_window_for_testing(8 + size % 53);
    const Result planned = run(1, fail_at);
    kr::sav_plan_window_for_testing(0);
    if (!(planned == serial)) std::abort();
    const Result other = run(3, fail_at);
    if (!(other == serial)) {
        auto dump = [](const char *n, const Result &r) {
            fprintf(stderr, "%s codes:", n); for (int c : r.codes) fprintf(stderr, " %d", c);
            fprintf(stderr, " counts:"); for (double c : r.counts) fprintf(stderr, " %g", c);
            fprintf(stderr, " written %zu record %zu\nerror %s\n", r.written.size(), r.record.size(), r.error.c_str());
            for (auto &m : r.messages) fprintf(stderr, "  %s\n", m.c_str());
        };
        dump("serial", serial); dump("behind", other);
        fprintf(stderr, "record same %d written same %d\n", serial.record == other.record, serial.written == other.written);
        std::abort();
    }
    return 0;
}
