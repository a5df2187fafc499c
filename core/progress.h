// Progress reporting: readers add the bytes they consume; the caller's callback hears the
// running total whenever the pending amount passes the threshold.
#pragma once

#include <cstdint>

#include "korrapin.h"

namespace kr {

struct ProgressBlock {
    KR_ProgressCallback callback = nullptr;
    uint32_t pending = 0;
    uint64_t total = 0;
    int32_t flag = 0;
    int32_t threshold = 0;
};

}  // namespace kr
