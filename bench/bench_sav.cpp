// Per-case cost of the SPSS system file reader: 100,000 cases of 18 numbers and 2 strings read
// from memory, plain, bytecode-compressed and in zlib blocks. The counter `per_case` is the time
// the reader needs per case (decoding, missing tests, string copies), without the core's loop.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "formats/spss_stata/sav_read.h"
#include "formats/spss_stata/sav_read_ahead.h"
#include "korrapin.h"
#include "platform/file_object.h"
#include "support/sav_builder.h"

namespace {

using namespace kr;

// Sets the rows built, the count each read has to reach and the divisor of `per_case`, so the
// three stay in step.
constexpr int kCases = 100000;

std::string make_file(test::SavBuilder::Compression compression) {
    test::SavBuilder b;
    b.compression = compression;
    for (int i = 0; i < 18; ++i) b.numeric("N" + std::to_string(i));
    b.string("S1", 12);
    b.string("S2", 40);
    // N3 declares 99 as missing but holds r % 50, thus 0 to 49 (3 % 3 == 0), so no value of it
    // ever matches.
    b.vars[3].missing_count = 1;
    b.vars[3].missing = {99.0};
    for (int r = 0; r < kCases; ++r) {
        std::vector<test::SavValue> row;
        // Every third column holds whole numbers from 0 to 49, which the format's bytecode
        // compression can store in one byte. The others grow by 0.25 per row: row 3 of N1 is 1.75,
        // which needs its full eight bytes.
        for (int i = 0; i < 18; ++i) row.emplace_back(i % 3 == 0 ? static_cast<double>(r % 50) : r * 0.25 + i);
        row.emplace_back("row " + std::to_string(r % 1000));
        // Rows 0, 7, 14 and so on have an empty S2; the rest fill 30 of its 40 bytes, so the
        // reader meets both blank and padded strings.
        row.emplace_back(r % 7 == 0 ? "" : "a longer text value of the row");
        b.cases.push_back(std::move(row));
    }
    return b.build();
}

// planned: the cases decoded as in a whole transfer on one thread, through a plan of the variables.
void read_all(benchmark::State &state, test::SavBuilder::Compression compression, bool planned = false) {
    // Built before the timed loop, so generating the data costs nothing in the result; each
    // iteration opens the same bytes again.
    const std::string file = make_file(compression);
    const int handle = KR_OpenEnvironmentEx(0);
    KR_SetWorkerCount(handle, 1);
    Environment *env = env_lookup(handle);
    std::vector<unsigned char> record;
    for (auto _ : state) {
        // Opening, dictionary, layout and release are inside the timed body. They count towards
        // `per_case`, but spread over 100,000 cases.
        TransferState &t = env->transfer;
        t.input_file = fobj_open_memory(env, file.data(), static_cast<int64_t>(file.size()), "bench.sav");
        t.input_format_id = 22;
        mem_general_arena_create(env);
        if (guarded(env, -1, [&] { return sav_read_dict(env); }) != 0) state.SkipWithError("dictionary");
        const int32_t size = lay_out_record(env);
        // The vector lives outside the loop, so later iterations only zero it again. The eight
        // extra bytes are not part of the size stored in record_buffer_size.
        record.assign(static_cast<size_t>(size) + 8, 0);
        t.record_buffer = record.data();
        t.record_buffer_size = size;
        // The plan needs the variables and the record buffer, so it starts after both are set, and
        // it ends before release_transfer drops the transfer.
        if (planned && !sav_parallel_begin(env)) state.SkipWithError("plan");
        int n = 0;
        while (sav_read_record(env) == 0) ++n;
        if (planned) sav_parallel_end(env);
        benchmark::DoNotOptimize(n);
        // The read loop stops on any nonzero result, the end of data as well as an error; only the
        // count tells a full read from a short one, which would look too fast.
        if (n != kCases) state.SkipWithError("cases");
        release_transfer(env);
    }
    // Rate and invert together give time divided by cases: 10 iterations in 0.5 s are 1,000,000
    // cases, reported as 500 ns.
    state.counters["per_case"] = benchmark::Counter(static_cast<double>(kCases) * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    KR_CloseEnvironment(handle);
}

void BM_sav_plain(benchmark::State &state) { read_all(state, test::SavBuilder::kNone); }
void BM_sav_bytecode(benchmark::State &state) { read_all(state, test::SavBuilder::kBytecode); }
void BM_sav_zlib(benchmark::State &state) { read_all(state, test::SavBuilder::kZlib); }
void BM_sav_plain_planned(benchmark::State &state) { read_all(state, test::SavBuilder::kNone, true); }
void BM_sav_bytecode_planned(benchmark::State &state) { read_all(state, test::SavBuilder::kBytecode, true); }
void BM_sav_zlib_planned(benchmark::State &state) { read_all(state, test::SavBuilder::kZlib, true); }
BENCHMARK(BM_sav_plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sav_bytecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sav_zlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sav_plain_planned)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sav_bytecode_planned)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sav_zlib_planned)->Unit(benchmark::kMillisecond);

}  // namespace
