// The sampling generator: one process-wide multiplicative congruential generator (modulus
// 2^31 - 1, multiplier 41358) behind the row filter's random functions and KR_RandInt, and the
// state of the systematic and fixed-size samples.
//
// The seed comes from option code 16 (g_sampling_seed). A seed below 1 (the default "auto") or
// equal to the modulus is replaced by one drawn from the clock, and the seed actually used is
// stored back, so that a second pass over the same input selects the same records.
//
// The state is shared by every environment and unguarded: transfers that sample must not run at
// the same time.
#pragma once

#include <cstdint>

namespace kr {

inline constexpr int32_t kSamplingModulus = 2147483647;

// Seeds the generator (warming it up by 16 steps) and returns the seed used: s itself, or a
// clock seed when s is below 1 or equal to the modulus.
int32_t sampling_seed(int32_t s);
// The next value, 1 to 2147483646; a generator never seeded is seeded with 1 first.
int32_t sampling_next();
// sampling_next() / 2147483647.0: a double in (0, 1).
double sampling_uniform();
// Seeds from g_sampling_seed, keeps the seed used there, and lets the next samp_fixed and
// samp_syst start their samples afresh.
void sampling_reseed();

// The row filter's sampling functions, called once per record the filter evaluates. Each answers
// 1 to select the record, else 0.
// samp_rand(p): selected with probability p.
int sampling_random(double p);
// samp_fixed(k, n): exactly k of the next n records. The arguments count only on the first call
// after a reseeding; the sample is shared by the whole process.
int sampling_fixed(double k, double n);
// samp_syst(k): every k-th record from a random start among the first k.
int sampling_systematic(double k);

// Forgets every state (the generator becomes "never seeded"); for tests.
void sampling_reset_for_tests();

}  // namespace kr
