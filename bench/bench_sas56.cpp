// Per-record cost of the SAS version 5 and 6 readers: 100,000 records of 6 numbers and 2 strings
// read from memory in each layout (version 5 VAX, 6.03-6.06 flat, 6.07+ pages little- and
// big-endian, the indexed arrangement). The counter `per_record` is the time per record; the
// counter `allocations` counts the heap allocations made while the records are read, which the
// record paths must keep at 0.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "formats/sas/sas56_read.h"
#include "korrapin.h"
#include "platform/file_object.h"
#include "support/sas56_builder.h"

// The counting operator new below hands out malloc memory that the matching delete frees; gcc
// cannot see the pairing once both are inlined into the benchmark registrations.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<long> g_allocations{0};

}  // namespace

void *operator new(std::size_t size) {
    ++g_allocations;
    if (void *p = std::malloc(size > 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace kr;

constexpr int kRecords = 100000;

enum Kind { kVax, kFlat, kPcPages, kUnixPages, kIndexed };

std::string make_file(Kind kind) {
    test::Sas56Builder b;
    b.layout = kind == kVax ? 1 : kind == kFlat ? 2 : 3;
    b.shape = kind == kUnixPages || kind == kIndexed ? test::Sas56Builder::kUnix : test::Sas56Builder::kPc;
    b.big_endian = kind == kUnixPages;
    b.indexed = kind == kIndexed;
    b.index_first_rows = 10;
    for (int i = 0; i < 6; ++i) b.column("N" + std::to_string(i), true, 8, i == 5 ? "DATE" : "");
    b.column("S1", false, 12).column("S2", false, 40);
    for (int r = 0; r < kRecords; ++r)
        b.row({r * 0.5, 1.0, -2.0, 3.25, 1e10, double(r % 3000), std::string("text"), std::string("a longer text value")});
    return b.build();
}

void read_records(benchmark::State &state, Kind kind) {
    const std::string file = make_file(kind);
    const int handle = KR_OpenEnvironmentEx(0);
    Environment *env = env_lookup(handle);
    TransferState &t = env->transfer;
    long allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        t.input_file = fobj_open_memory(env, file.data(), static_cast<int64_t>(file.size()), "bench.ssd01");
        t.input_format_id = 20;
        std::strcpy(t.input_path, kind == kIndexed ? "bench.ssd01" : kind == kUnixPages ? "bench.ssd01" : "bench.sd2");
        mem_general_arena_create(env);
        if (guarded(env, -99, [&] { return sas6_read_dict(env); }) != 0) {
            state.SkipWithError("the dictionary was not read");
            break;
        }
        for (Variable *v = t.variables; v != nullptr; v = v->next) v->selected = 1;
        std::vector<unsigned char> record(static_cast<size_t>(lay_out_record(env)) + 8);
        t.record_buffer = record.data();
        const long before = g_allocations.load();
        state.ResumeTiming();
        int n = 0;
        while (t.read_record(env) == 0) ++n;
        state.PauseTiming();
        allocations += g_allocations.load() - before;
        if (n != kRecords) state.SkipWithError("records missing");
        sas6_close_input(env);
        release_transfer(env);
        state.ResumeTiming();
    }
    KR_CloseEnvironment(handle);
    state.counters["per_record"] = benchmark::Counter(static_cast<double>(kRecords) * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocations"] = static_cast<double>(allocations);
}

void BM_Sas5Vax(benchmark::State &s) { read_records(s, kVax); }
void BM_Sas603Flat(benchmark::State &s) { read_records(s, kFlat); }
void BM_Sas6PcPages(benchmark::State &s) { read_records(s, kPcPages); }
void BM_Sas6UnixBigEndian(benchmark::State &s) { read_records(s, kUnixPages); }
void BM_Sas6Indexed(benchmark::State &s) { read_records(s, kIndexed); }

BENCHMARK(BM_Sas5Vax)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sas603Flat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sas6PcPages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sas6UnixBigEndian)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sas6Indexed)->Unit(benchmark::kMillisecond);

}  // namespace
