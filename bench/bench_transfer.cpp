// Per-record cost of the record loop: the fetch (buffer clearing, counters, skip count and
// maximum, string transcoding) and the write step (string encoding, the writer call and its error
// checks), between a reader and a writer that do almost nothing, over a record of ten numbers and
// two strings. The difference to the bare loop is what the core adds to every record.
#include <benchmark/benchmark.h>

#include <cstring>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "formats/registry.h"
#include "korrapin.h"

namespace {

using namespace kr;

constexpr int kOutputId = 18;
int64_t g_records_left = 0;

int32_t bench_read(Environment *env) {
    if (g_records_left-- <= 0) return -1;
    TransferState &t = env->transfer;
    double d = static_cast<double>(g_records_left);
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        unsigned char *slot = t.record_buffer + v->offset;
        if (v->type == kTypeString)
            std::memcpy(slot, "text value", 11);
        else
            std::memcpy(slot, &d, sizeof d);
    }
    return 0;
}

int32_t bench_write(Environment *env) {
    benchmark::DoNotOptimize(env->transfer.record_buffer[0]);
    return 0;
}

// An environment with a dictionary of ten numbers and two strings, the reader installed and the
// output open on /dev/null.
int open_bench_environment() {
    const int handle = KR_OpenEnvironment();
    Environment *env = env_lookup(handle);
    TransferState &t = env->transfer;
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
    t.dictionary_read = 1;
    t.dict_variable_count = 12;
    t.read_record = bench_read;
    KR_OpenOutFile(handle, kOutputId, "/dev/null");
    return handle;
}

void BM_TransferAllRecords(benchmark::State &state) {
    static FormatOps ops = format_ops(kOutputId);
    ops.writer.write_record = bench_write;
    format_ops_override_for_testing(kOutputId, &ops);
    const int handle = open_bench_environment();
    for (auto _ : state) {
        g_records_left = state.range(0);
        env_lookup(handle)->transfer.records_read = 0;
        benchmark::DoNotOptimize(KR_TransferAllRecords(handle));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    KR_CloseFiles(handle);
    KR_CloseEnvironment(handle);
    format_ops_override_for_testing(kOutputId, nullptr);
}
BENCHMARK(BM_TransferAllRecords)->Arg(100'000);

// The same reader and writer called directly: the floor under the loop.
void BM_BareLoop(benchmark::State &state) {
    const int handle = open_bench_environment();
    Environment *env = env_lookup(handle);
    for (auto _ : state) {
        g_records_left = state.range(0);
        while (bench_read(env) == 0) bench_write(env);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    KR_CloseEnvironment(handle);
}
BENCHMARK(BM_BareLoop)->Arg(100'000);

}  // namespace
