// The option slots the dictionary reads: a number in the slot's low 32 bits (code c in 0-15 uses
// slot c, code c in 64-227 slot c - 48). An environment opened with the option defaults applied
// holds them there; one opened without has every slot 0.
#pragma once

#include <cstdint>

#include "core/environment.h"

namespace kr {

constexpr int kSlotUserMissing = 4;            // user-miss: 0 all, 1 first, 2 none
constexpr int kSlotMaxStringLength = 83 - 48;  // max-string-length
constexpr int kSlotMapUserMissing = 87 - 48;   // map-user-miss
constexpr int kSlotFullWidthLabelValues = 95 - 48;  // whole string value-label values
constexpr int kSlotMapMissingWithLabels = 118 - 48;  // map-miss-with-labs
constexpr int kSlotRecsToOptimize = 164 - 48;  // recs-to-optimize

inline int32_t dict_setting(const Environment *env, int slot) {
    if (env->option_slot_owned[slot]) return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(env->option_slots[slot])));
}

}  // namespace kr
