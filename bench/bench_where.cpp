// Per-record cost of the row filter: one evaluation of compiled code over a record of 1,024
// prepared records in turn, for filters of the shapes users write (a list membership, a wildcard,
// arithmetic with a range, text functions, a date function).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "core/dictionary.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "core/where.h"
#include "korrapin.h"

namespace {

using namespace kr;

// Size of the ring of records that run() steps through; record 1,024 is record 0 again.
constexpr int kRecords = 1024;

// Holds the environment, its four-column dictionary and the prepared records. The records are
// plain buffers in the layout of that dictionary, so they are valid only with the offsets computed
// here.
struct FilterBench {
    int handle = -1;
    Environment *env = nullptr;
    std::vector<std::vector<unsigned char>> records;

    FilterBench() {
        handle = KR_OpenEnvironmentEx(0);
        env = env_lookup(handle);
        mem_general_arena_create(env);
        Variable *last = nullptr;
        const std::pair<uint16_t, const char *> columns[] = {
            {kTypeDouble, "x"}, {kTypeDouble, "y"}, {kTypeString, "name"}, {kTypeDate, "d"}};
        for (const auto &[type, name] : columns) {
            // Passing the previous variable back in appends at the tail, which keeps the columns
            // in the order of the table above.
            last = var_list_append(env, last);
            last->type = type;
            last->type_class = var_type_class_of(type);
            last->print_width = 16;
            last->selected = 1;
            var_set_name(env, last, name);
        }
        // Runs after all columns have their type and width, because the copies below rely on the
        // offsets it leaves in the variables.
        const int32_t size = lay_out_record(env);
        env->transfer.record_buffer_size = size;
        // The fixed seed gives every run the same records, so timings of different builds compare
        // the same work.
        std::mt19937 random(12);
        const char *names[] = {"Anna", "  smith", "Smythe", "bob", "carlos", "ADA"};
        for (int i = 0; i < kRecords; ++i) {
            // The buffer starts zeroed. The name is copied without its terminator, so the zeros
            // after it end the text; the longest name has 7 bytes in a column 16 wide.
            std::vector<unsigned char> r(static_cast<size_t>(size));
            const double x = static_cast<double>(random() % 100), y = (random() % 10000) / 100.0;
            const double d = 37000.0 + random() % 2000;
            std::memcpy(r.data() + var_find_by_name(env, "x")->offset, &x, 8);
            std::memcpy(r.data() + var_find_by_name(env, "y")->offset, &y, 8);
            std::memcpy(r.data() + var_find_by_name(env, "d")->offset, &d, 8);
            const char *n = names[random() % 6];
            std::memcpy(r.data() + var_find_by_name(env, "name")->offset, n, std::strlen(n));
            records.push_back(std::move(r));
        }
    }
    ~FilterBench() { KR_CloseEnvironment(handle); }
};

// All filters share one bench, built on the first call and before the timed loop. The filter is
// parsed once per call, so only its evaluation is timed.
void run(benchmark::State &state, const char *filter) {
    static FilterBench bench;
    if (KR_ParseWhere(bench.handle, filter, 1) != 0) {
        state.SkipWithError(KR_GetErrorMsg(bench.handle));
        return;
    }
    size_t i = 0;
    int64_t kept = 0;
    for (auto _ : state) {
        // Points the transfer at the next record instead of copying it, which keeps the cost of a
        // copy out of the figure.
        bench.env->transfer.record_buffer = bench.records[i++ % kRecords].data();
        kept += where_evaluate(bench.env) ? 1 : 0;
    }
    benchmark::DoNotOptimize(kept);
    state.SetItemsProcessed(state.iterations());
}

// x is a whole number from 0 to 99, so about 5 records in 100 match, and most have to be compared
// with the whole list.
void BM_WhereList(benchmark::State &s) { run(s, "x = 1, 5, 17, 42, 99"); }
// With x = 10 and y = 40 the sum is 60 and both tests hold; with y = 20 it is 40 and the first one
// fails.
void BM_WhereRange(benchmark::State &s) { run(s, "x * 2 + y > 50 & y < 75.5"); }
void BM_WhereWildcard(benchmark::State &s) { run(s, "name = 'sm*th*', 'a?a'"); }
// For "Anna" the pieces are "An" and "a", joined to "Ana", which differs from 'ana' only in case.
// "Smythe" and "carlos" have six letters and pass by the length test.
void BM_WhereTextFunctions(benchmark::State &s) { run(s, "concat(left(name, 2), right(name, 1)) = 'ana' | length(name) > 5"); }
void BM_WhereDate(benchmark::State &s) { run(s, "year(d) = 103 & dayofweek(d) = 2"); }

BENCHMARK(BM_WhereList);
BENCHMARK(BM_WhereRange);
BENCHMARK(BM_WhereWildcard);
BENCHMARK(BM_WhereTextFunctions);
BENCHMARK(BM_WhereDate);

}  // namespace
