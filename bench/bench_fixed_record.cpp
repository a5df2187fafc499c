// Per-record cost of the fixed-column record reader of the schema and program inputs: 1,000,000
// records of 20 fields (12 numbers, 2 with implied decimals and one with a user-missing value, 6
// strings, 2 dates) on one line each, read from memory. The counter `per_record` is the reader's
// time per record, without the core's loop.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "formats/text/schema/fixed_record_reader.h"
#include "korrapin.h"
#include "platform/file_object.h"

namespace {

using namespace kr;

constexpr int kRecords = 1000000;
constexpr int kFields = 20;
constexpr int kWidth = 10;

// Every field is exactly 10 characters wide, because the reader's columns are set at multiples of
// kWidth. A line is 201 bytes with its newline, and the whole text, built once, is 201,000,000
// bytes.
const std::string &data() {
    static const std::string text = [] {
        std::string s;
        s.reserve(static_cast<size_t>(kRecords) * (kFields * kWidth + 1));
        char field[32];
        for (int r = 0; r < kRecords; ++r) {
            for (int f = 0; f < kFields; ++f) {
                // The remainders keep every date valid, as no day exceeds 28: record 30 gives
                // month 1 + 6 and day 1 + 2, or 2024-07-03.
                if (f >= 18) std::snprintf(field, sizeof field, "2024-%02d-%02d", 1 + r % 12, 1 + r % 28);
                else if (f >= 12) std::snprintf(field, sizeof field, "%-10.10s", f % 2 ? "some text" : "ab");
                else std::snprintf(field, sizeof field, "%10d", (r * 7 + f * 13) % 100000);
                s += field;
            }
            s += '\n';
        }
        return s;
    }();
    return text;
}

// Static storage keeps the pattern valid for every dictionary that points to it.
char g_pattern[] = "%Y-%m-%d";

void BM_sch_read_fixed_record(benchmark::State &state) {
    const std::string &text = data();
    const int handle = KR_OpenEnvironmentEx(0);
    Environment *env = env_lookup(handle);
    std::vector<unsigned char> record;
    double seconds = 0;
    for (auto _ : state) {
        TransferState &t = env->transfer;
        // Each iteration starts from a new memory file, arena and dictionary, since the previous
        // one read to the end and released its transfer.
        t.input_file = fobj_open_memory(env, text.data(), static_cast<int64_t>(text.size()), "bench.dat");
        t.input_format_id = 46;
        env->text_options.line_width = 256;
        mem_general_arena_create(env);
        Variable *last = nullptr;
        for (int f = 0; f < kFields; ++f) {
            last = var_list_append(env, last);
            last->type = f >= 18 ? kTypeDate : f >= 12 ? kTypeString : kTypeDouble;
            last->selected = 1;
            last->input_position = static_cast<uint32_t>(f * kWidth);
            last->input_width = kWidth;
            last->print_width = kWidth;
            if (f < 2) last->implied_decimals = 2;
            // Field 2 holds (7r + 26) % 100000, which is 13 first at r = 57141 and then every
            // 100,000 records, so the missing value is met 10 times in a run.
            if (f == 2) {
                last->missing_kind[0] = kMissingDiscrete;
                last->missing_value[0] = 13;
            }
            if (f >= 18) last->date_pattern = g_pattern;
            const std::string name = "v" + std::to_string(f);
            var_set_name(env, last, name.c_str());
        }
        record.assign(static_cast<size_t>(lay_out_record(env)) + 8, 0);
        // The pointer is taken only after assign, which may move the vector's storage.
        t.record_buffer = record.data();
        int n = 0;
        // The clock covers the read loop alone. The library's own time for this benchmark also
        // includes the set-up and release around it.
        const auto start = std::chrono::steady_clock::now();
        while (sch_read_fixed_record(env) == 0) ++n;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(n);
        if (n != kRecords) state.SkipWithError("records");
        // The buffer belongs to the vector, so the pointer is cleared before the transfer is
        // released.
        t.record_buffer = nullptr;
        release_transfer(env);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
    // The total is divided by the records here and by the iterations through kAvgIterations: 1.5 s
    // over 3 iterations gives 5e-7, or 500 ns a record.
    state.counters["per_record"] =
        benchmark::Counter(seconds / kRecords, benchmark::Counter::kAvgIterations);
    KR_CloseEnvironment(handle);
}
BENCHMARK(BM_sch_read_fixed_record)->Unit(benchmark::kMillisecond);

}  // namespace
