#include "core/sampling.h"

#include <ctime>

#include "core/option_codes.h"
#include "korrapin.h"
#include "platform/string_util.h"

namespace kr {

namespace {

// Schrage's method for x' = 41358 x mod (2^31 - 1) without 32-bit overflow: with q = m div a and
// r = m mod a, a (x mod q) - r (x div q) stays within 32 bits and differs from the product mod m
// by at most one modulus.
constexpr int32_t kMultiplier = 41358;
constexpr int32_t kQuotient = kSamplingModulus / kMultiplier;   // 51924
constexpr int32_t kRemainder = kSamplingModulus % kMultiplier;  // 10855
constexpr int kWarmUpSteps = 16;

struct SamplingState {
    int32_t generator = -1;  // the last value drawn; -1 until first seeded
    int32_t restarted = 0;   // 0 after a reseeding; set by the first samp_fixed or samp_syst
    // samp_fixed: records selected so far, wanted and still to come.
    int32_t fixed_selected = 0;
    int32_t fixed_wanted = 0;
    int32_t fixed_remaining = 0;
    // samp_syst: position counter and period.
    int32_t syst_counter = 0;
    int32_t syst_period = 0;
};

SamplingState g_sampling;

int32_t step(int32_t x) {
    const int32_t k = x / kQuotient;
    int32_t next = kMultiplier * (x - k * kQuotient) - kRemainder * k;
    if (next < 0) next += kSamplingModulus;
    return next;
}

// The clock seed: a private 15-bit linear congruential generator seeded with the time, four draws
// combined as r1 r2 + r3 r4. With 15-bit draws the sum stays below 2^31 in unsigned arithmetic;
// 0 would leave the generator stuck at 0, so it is drawn again like a value beyond the range.
int32_t clock_seed() {
    uint32_t lcg = static_cast<uint32_t>(std::time(nullptr)) & 0xFFFFu;
    auto draw = [&lcg] {
        lcg = lcg * 214013u + 2531011u;
        return (lcg >> 16) & 0x7FFFu;
    };
    uint32_t v;
    do {
        const uint32_t a = draw(), b = draw(), c = draw(), d = draw();
        v = a * b + c * d;
    } while (v > static_cast<uint32_t>(kSamplingModulus - 1) || v == 0);
    return static_cast<int32_t>(v);
}

}  // namespace

int32_t sampling_seed(int32_t s) {
    if (s < 1 || s == kSamplingModulus) s = clock_seed();
    g_sampling.generator = s;
    for (int i = 0; i < kWarmUpSteps; ++i) g_sampling.generator = step(g_sampling.generator);
    return s;
}

int32_t sampling_next() {
    if (g_sampling.generator == -1) sampling_seed(1);
    g_sampling.generator = step(g_sampling.generator);
    return g_sampling.generator;
}

double sampling_uniform() { return sampling_next() / static_cast<double>(kSamplingModulus); }

void sampling_reseed() {
    g_sampling_seed = sampling_seed(g_sampling_seed);
    g_sampling.restarted = 0;
}

int sampling_random(double p) { return p >= sampling_uniform() ? 1 : 0; }

// Selection sampling: each record is taken with the probability (still wanted) / (still to come),
// which selects exactly min(k, n) of n records.
int sampling_fixed(double k, double n) {
    SamplingState &s = g_sampling;
    if (s.restarted == 0) {
        s.fixed_selected = 0;
        s.fixed_wanted = trunc_to_i32(k);
        s.fixed_remaining = trunc_to_i32(n);
        s.restarted = 1;
    }
    const double u = sampling_uniform();
    const double p = s.fixed_remaining == 0
                         ? 0.0
                         : (static_cast<double>(s.fixed_wanted) - s.fixed_selected) / s.fixed_remaining;
    int selected = 0;
    if (p >= u) {
        selected = 1;
        if (s.fixed_selected < INT32_MAX) ++s.fixed_selected;
    }
    if (s.fixed_remaining > INT32_MIN) --s.fixed_remaining;
    return selected;
}

// Systematic sampling: the counter starts at k - trunc(k u) + 1, so the first selected record is
// one of the first k, and every k-th one after it follows.
int sampling_systematic(double k) {
    SamplingState &s = g_sampling;
    if (s.restarted == 0) {
        const double u = sampling_uniform();
        s.syst_period = trunc_to_i32(k);
        s.syst_counter = trunc_to_i32(k - static_cast<double>(trunc_to_i32(k * u)) + 1.0);
        s.restarted = 1;
    }
    int selected = 0;
    if (s.syst_counter > s.syst_period) {
        selected = 1;
        s.syst_counter = 1;
    }
    if (s.syst_counter < INT32_MAX) ++s.syst_counter;
    return selected;
}

void sampling_reset_for_tests() { g_sampling = SamplingState{}; }

}  // namespace kr

extern "C" KR_API int KR_RandInt(int n) {
    return kr::trunc_to_i32(kr::sampling_uniform() * static_cast<double>(n));
}
