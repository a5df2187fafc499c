// Progress reporting: readers add the bytes they consume; the caller's callback hears the
// running total whenever the pending amount passes the threshold.
#pragma once

#include <cstdint>

#include "korrapin.h"

namespace kr {

// Set by KR_Control command 10; lives in the transfer group of the environment.
struct ProgressBlock {
    KR_ProgressCallback callback = nullptr;
    uint32_t pending = 0;  // added since the callback last ran (compared as a signed number)
    uint64_t total = 0;    // added since the block was set
    int32_t flag = 0;      // 1 when the caller kind was set when the block was set
    int32_t threshold = 0;
};

// Adds n to the pending amount and the total; when the pending amount then exceeds the
// threshold, the callback hears the total and the pending amount starts again from 0.
inline void progress_add(ProgressBlock *block, int32_t n) {
    block->pending += static_cast<uint32_t>(n);
    block->total += static_cast<uint64_t>(static_cast<int64_t>(n));
    if (static_cast<int32_t>(block->pending) > block->threshold) {
        if (block->callback != nullptr) block->callback(static_cast<int64_t>(block->total));
        block->pending = 0;
    }
}

}  // namespace kr
