// A character-set converter held in the environment, with its work buffers.
#pragma once

namespace kr {

struct Encoder {
    // Filled by the encoding layer.
    void *converter = nullptr;
};

}  // namespace kr
