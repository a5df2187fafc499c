// Dates on the per-record path: splitting values, formatting them with the writers' patterns and
// parsing them back as the text readers do, each over the same 100,000 random datetimes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/date_format.h"
#include "platform/date_names.h"
#include "platform/date_parse.h"
#include "platform/dates.h"

namespace {

constexpr size_t kCount = 100000;

// The list is made on the first call and then shared, so formatting and parsing are measured on
// the same values. The fixed seed makes a run repeatable with the same standard library.
const std::vector<double> &values() {
    static const std::vector<double> v = [] {
        std::mt19937_64 rng(20251225);
        std::uniform_real_distribution<double> day(-36500.0, 73000.0);  // 1800 to 2100
        std::vector<double> out(kCount);
        for (double &x : out) x = day(rng);
        return out;
    }();
    return v;
}

// Turns every shared value into text with a writer's pattern, as input for BM_date_parse. A text
// has to fit the 64-byte buffer with its terminator, since the string is built from the buffer up
// to the first NUL.
std::vector<std::string> texts(const char *pattern) {
    std::vector<std::string> out;
    out.reserve(kCount);
    char buffer[64];
    for (double v : values()) {
        kr::date_format(&v, pattern, &kr::date_builtin_names(), kr::kDateKindDateTime, buffer, sizeof buffer);
        out.emplace_back(buffer);
    }
    return out;
}

// Must run after the timing loop, when the iteration count is final. The rate is calls per second
// and kInvert turns it into seconds per call: 50 iterations make 5,000,000 calls, and if they take
// 0.5 s the counter is 1e-7, shown as 100n.
void per_value(benchmark::State &state) {
    state.counters["ns/call"] = benchmark::Counter(static_cast<double>(state.iterations() * kCount),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_date_value_to_parts(benchmark::State &state) {
    for (auto _ : state) {
        for (double v : values()) {
            kr::DateParts p;
            benchmark::DoNotOptimize(kr::date_value_to_parts(v, &p));
            // Both the result and the filled parts are marked as used, or the compiler could drop
            // work whose outcome nobody reads.
            benchmark::DoNotOptimize(p);
        }
    }
    per_value(state);
}
BENCHMARK(BM_date_value_to_parts);

void BM_date_format(benchmark::State &state, const char *pattern) {
    char buffer[64];
    for (auto _ : state) {
        for (double v : values()) {
            benchmark::DoNotOptimize(
                kr::date_format(&v, pattern, &kr::date_builtin_names(), kr::kDateKindDateTime, buffer, sizeof buffer));
        }
    }
    per_value(state);
}
BENCHMARK_CAPTURE(BM_date_format, iso, "%Y-%0m-%0d %0H:%0M:%0S.%N");
BENCHMARK_CAPTURE(BM_date_format, names, "%A %d %B %Y %I:%0M %p");

void BM_date_parse(benchmark::State &state, const char *pattern, const char *writer_pattern) {
    // The texts are made before the loop, so the formatting that produces them is not part of the
    // parsing time.
    const std::vector<std::string> input = texts(writer_pattern);
    for (auto _ : state) {
        for (const std::string &t : input) {
            kr::DateParts p;
            benchmark::DoNotOptimize(kr::date_parse(&kr::date_builtin_names(), pattern, t.c_str(), &p));
        }
    }
    per_value(state);
}
BENCHMARK_CAPTURE(BM_date_parse, iso, "%Y-%m-%d %H:%M:%S.%N", "%Y-%0m-%0d %0H:%0M:%0S.%N");
// Here date_parse gets a null pattern, while the texts are month first with a two-digit year and a
// 12-hour clock.
BENCHMARK_CAPTURE(BM_date_parse, default_pattern, nullptr, "%0m/%0d/%y %I:%0M %p");
BENCHMARK_CAPTURE(BM_date_parse, month_names, "%d %B %Y", "%d %B %Y");
BENCHMARK_CAPTURE(BM_date_parse, picture, "DMY", "%d %b %Y");

}  // namespace
