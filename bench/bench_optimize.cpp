// The optimisation pre-pass against the transfer that follows it, over 1,000,000 records of ten
// numbers and two strings from a reader that does almost nothing, written as delimited text to
// /dev/null. The pass reads every record once more than a plain transfer and keeps statistics per
// value; it must cost less than the transfer it prepares.
#include <benchmark/benchmark.h>

#include <cstring>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "core/optimize.h"
#include "core/option_slots.h"
#include "formats/registry.h"
#include "korrapin.h"

namespace {

using namespace kr;

constexpr int kInputId = 14;
constexpr int kOutputId = 18;
int64_t g_records = 0;
int64_t g_records_left = 0;

int32_t bench_read(Environment *env) {
    if (g_records_left-- <= 0) return -1;
    TransferState &t = env->transfer;
    // Values that vary, so that the pass's statistics move: whole numbers and halves.
    const double d = static_cast<double>(g_records_left % 5000) * 0.5;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        unsigned char *slot = t.record_buffer + v->offset;
        if (v->type == kTypeString)
            std::memcpy(slot, "text value", 11);
        else
            std::memcpy(slot, &d, sizeof d);
    }
    return 0;
}

int32_t bench_restore(Environment *) {
    g_records_left = g_records;
    return 0;
}

// An environment with a dictionary of ten numbers and two strings and the reader installed, as
// after KR_ReadDict.
int open_bench_input() {
    const int handle = KR_OpenEnvironment();
    Environment *env = env_lookup(handle);
    TransferState &t = env->transfer;
    env->option_slots[option_slot_index(kOptRecsToOptimize)] = kOptimizeAllRecords;
    mem_general_arena_create(env);
    var_list_alloc(env, 12);
    int i = 0;
    for (Variable *v = t.variables; v != nullptr; v = v->next, ++i) {
        char name[8] = {'v', static_cast<char>('a' + i), 0};
        var_set_name(env, v, name);
        v->type = i < 10 ? kTypeDouble : kTypeString;
        v->type_class = var_type_class_of(v->type);
        v->print_width = 16;
        v->selected = 1;
    }
    t.input_open = 1;
    t.input_format_id = kInputId;
    t.dictionary_read = 1;
    t.dict_variable_count = 12;
    t.read_record = bench_read;
    g_records_left = g_records;
    return handle;
}

// range(0) records; range(1) 0 times the pass, 1 the transfer after it.
void BM_PrePassAndTransfer(benchmark::State &state) {
    static FormatOps input_ops = format_ops(kInputId);
    input_ops.reader.restore_position = bench_restore;
    format_ops_override_for_testing(kInputId, &input_ops);
    g_records = state.range(0);
    const bool time_pass = state.range(1) == 0;
    for (auto _ : state) {
        state.PauseTiming();
        const int handle = open_bench_input();
        KR_OptimizeInit(handle, kOptimizeFloatTest);
        if (time_pass) state.ResumeTiming();
        benchmark::DoNotOptimize(KR_OptimizeDo(handle, 0));
        KR_OptimizeClose(handle);
        if (time_pass) state.PauseTiming();
        KR_OpenOutFile(handle, kOutputId, "/dev/null");
        if (!time_pass) state.ResumeTiming();
        benchmark::DoNotOptimize(KR_TransferAllRecords(handle));
        if (!time_pass) state.PauseTiming();
        KR_CloseFiles(handle);
        KR_CloseEnvironment(handle);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    format_ops_override_for_testing(kInputId, nullptr);
}
BENCHMARK(BM_PrePassAndTransfer)
    ->ArgNames({"records", "transfer"})
    ->Args({1'000'000, 0})
    ->Args({1'000'000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
