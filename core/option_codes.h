// The slot store behind KR_SetOption and the process-wide texts of codes 27 and 28.
#pragma once

#include <cstdint>

#include "core/environment.h"

namespace kr {

// Stores a text (an owned copy; an equal text keeps the first copy) or a number (releasing a
// text the slot held) into slot 0-179: 0, or -1 for a slot outside the array. Slot 35
// (max-string-length) takes at most 32768.
int OptionSlots(Environment *env, int slot, int32_t value, const char *text);

// Code 16 (option samp-seed): the seed the row filter's sampling functions start from; 0 means
// a seed of their own choosing.
extern int32_t g_sampling_seed;


}  // namespace kr
