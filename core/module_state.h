// Private state of a format module, owned by the environment's input or output slot.
#pragma once

namespace kr {

struct ModuleState {
    virtual ~ModuleState() = default;
};

}  // namespace kr
