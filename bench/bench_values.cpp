// Per-call cost of the value primitives on the hot path of every transfer: number text in both
// directions and the byte-swapping getters, each over the same 1,000,000 random doubles.
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "platform/foreign_float.h"
#include "platform/number_text.h"

namespace {

constexpr size_t kValueCount = 1'000'000;

// Random finite doubles of every magnitude (random bit patterns) and, as a second family, values
// that look like data (a few significant digits around 1).
const std::vector<double> &random_doubles() {
    static const std::vector<double> values = [] {
        std::mt19937_64 random(20261226);
        std::vector<double> v;
        v.reserve(kValueCount);
        while (v.size() < kValueCount) {
            const double d = std::bit_cast<double>(random());
            if (std::isfinite(d)) v.push_back(d);
        }
        return v;
    }();
    return values;
}

const std::vector<double> &data_like_doubles() {
    static const std::vector<double> values = [] {
        std::mt19937_64 random(7);
        std::uniform_int_distribution<int> cents(-10'000'000, 10'000'000);
        std::vector<double> v(kValueCount);
        for (double &d : v) d = cents(random) / 100.0;
        return v;
    }();
    return values;
}

// The texts of a value set, as format_double writes them.
std::vector<std::string> texts_of(const std::vector<double> &values) {
    std::vector<std::string> texts;
    texts.reserve(values.size());
    char buffer[kr::kNumberTextSize];
    for (double d : values) texts.emplace_back(buffer, static_cast<size_t>(kr::format_double(buffer, d)));
    return texts;
}

// Runs body over every value once per iteration and reports the time per value.
template <typename Body>
void per_value(benchmark::State &state, size_t count, Body body) {
    for (auto _ : state) {
        for (size_t i = 0; i < count; ++i) body(i);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
    state.counters["ns/call"] =
        benchmark::Counter(static_cast<double>(state.iterations() * count),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_format_double(benchmark::State &state, const std::vector<double> &values) {
    char buffer[kr::kNumberTextSize];
    per_value(state, values.size(), [&](size_t i) {
        benchmark::DoNotOptimize(kr::format_double(buffer, values[i]));
        benchmark::ClobberMemory();
    });
}

void BM_parse_double(benchmark::State &state, const std::vector<double> &values) {
    const std::vector<std::string> texts = texts_of(values);
    per_value(state, texts.size(), [&](size_t i) { benchmark::DoNotOptimize(kr::parse_double(texts[i].c_str())); });
}

// The random values stored in the given byte order one byte into a buffer, so that every field
// is unaligned, as fields inside records are.
std::vector<uint8_t> stored_values(int32_t swap) {
    const std::vector<double> &values = random_doubles();
    std::vector<uint8_t> bytes(values.size() * 8 + 1);
    for (size_t i = 0; i < values.size(); ++i) kr::put_f64(values[i], bytes.data() + 1 + 8 * i, swap);
    return bytes;
}

// Reads the stored buffer as consecutive Width-byte fields with getter.
template <size_t Width, typename Getter>
void read_fields(benchmark::State &state, int32_t swap, Getter getter) {
    const std::vector<uint8_t> bytes = stored_values(swap);
    const uint8_t *base = bytes.data() + 1;
    per_value(state, (bytes.size() - 1) / Width,
              [&](size_t i) { benchmark::DoNotOptimize(getter(base + Width * i, swap)); });
}

void BM_get_f64(benchmark::State &state, int32_t swap) {
    read_fields<8>(state, swap, [](const uint8_t *p, int32_t s) { return kr::get_f64(p, s); });
}
void BM_get_i32(benchmark::State &state, int32_t swap) {
    read_fields<4>(state, swap, [](const uint8_t *p, int32_t s) { return kr::get_i32(p, s); });
}
void BM_get_i16(benchmark::State &state, int32_t swap) {
    read_fields<2>(state, swap, [](const uint8_t *p, int32_t s) { return kr::get_i16(p, s); });
}

void BM_put_f64(benchmark::State &state, int32_t swap) {
    const std::vector<double> &values = random_doubles();
    std::vector<uint8_t> bytes(values.size() * 8 + 1);
    uint8_t *base = bytes.data() + 1;
    per_value(state, values.size(), [&](size_t i) {
        kr::put_f64(values[i], base + 8 * i, swap);
        benchmark::ClobberMemory();
    });
}

void BM_ibm_to_native(benchmark::State &state) {
    const std::vector<double> &values = data_like_doubles();
    std::vector<uint8_t> ibm(values.size() * 8);
    for (size_t i = 0; i < values.size(); ++i) {
        double v = values[i];
        kr::fp_convert_double(&v, kr::kFloatNative, ibm.data() + 8 * i, kr::kFloatIbm);
    }
    per_value(state, values.size(), [&](size_t i) {
        double out;
        kr::fp_convert_double(ibm.data() + 8 * i, kr::kFloatIbm, &out, kr::kFloatNative);
        benchmark::DoNotOptimize(out);
    });
}

BENCHMARK_CAPTURE(BM_format_double, random_bits, random_doubles())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_format_double, data_like, data_like_doubles())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_parse_double, random_bits, random_doubles())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_parse_double, data_like, data_like_doubles())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_get_f64, little_endian, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_get_f64, big_endian, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_get_i32, little_endian, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_get_i32, big_endian, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_get_i16, little_endian, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_get_i16, big_endian, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_put_f64, big_endian, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ibm_to_native)->Unit(benchmark::kMillisecond);

}  // namespace
