// Per-call cost of the allocations a transfer makes (names, labels, value labels cut from the
// general arena) against the heap, and of a message that nobody listens to.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "core/memory.h"
#include "core/messages.h"
#include "korrapin.h"

namespace {

constexpr int kRequests = 100'000;

// Request sizes like those of dictionary texts: mostly short names and labels, a few long ones.
const std::vector<uint32_t> &request_sizes() {
    static const std::vector<uint32_t> sizes = [] {
        std::mt19937 random(1103);
        std::geometric_distribution<uint32_t> length(1.0 / 24);
        std::vector<uint32_t> v(kRequests);
        for (uint32_t &s : v) s = 1 + length(random) % 2000;
        return v;
    }();
    return sizes;
}

void BM_arena_alloc(benchmark::State &state) {
    const std::vector<uint32_t> &sizes = request_sizes();
    for (auto _ : state) {
        kr::MemoryArena *arena = kr::arena_create(32768, 0xffff8);
        for (uint32_t s : sizes) benchmark::DoNotOptimize(kr::arena_alloc(arena, s, 0, 1));
        kr::arena_destroy(arena);
    }
    state.counters["ns/call"] = benchmark::Counter(static_cast<double>(state.iterations()) * kRequests,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_arena_alloc);

void BM_malloc_free(benchmark::State &state) {
    const std::vector<uint32_t> &sizes = request_sizes();
    std::vector<void *> blocks(sizes.size());
    for (auto _ : state) {
        for (size_t i = 0; i < sizes.size(); ++i) blocks[i] = std::malloc(sizes[i]);
        benchmark::DoNotOptimize(blocks.data());
        for (void *p : blocks) std::free(p);
    }
    state.counters["ns/call"] = benchmark::Counter(static_cast<double>(state.iterations()) * kRequests,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_malloc_free);

// A warning that the caller's category mask filters out: the test runs, the formatting does not.
void BM_unwanted_message(benchmark::State &state) {
    int h = KR_OpenEnvironmentEx(0);
    kr::Environment *env = kr::env_lookup(h);
    const uint32_t words[4] = {0, 0, kr::kMsgErrors, 0};
    KR_SetInfoCallback(h, 1, words, 0, 0, [](int, const char *, int, int64_t) { return 0; });
    int i = 0;
    for (auto _ : state) {
        kr::send_message(env, kr::kMsgWarnings, "Warning: value %d of <%s> was cut", i++, "name");
        benchmark::ClobberMemory();
    }
    KR_CloseEnvironment(h);
}
BENCHMARK(BM_unwanted_message);

}  // namespace
