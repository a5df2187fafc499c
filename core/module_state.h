// Private state of a format module, owned by the environment's input or output slot
// (env->transfer.input_state / output_state) and released when the files close.
#pragma once

#include <memory>
#include <utility>

namespace kr {

struct ModuleState {
    virtual ~ModuleState() = default;
};

// Puts a new state of the module's own type into the slot (replacing any earlier one) and answers
// it. Throws std::bad_alloc like any allocation; the export's guard turns that into its failure.
template <class T, class... Args>
T &make_state(std::unique_ptr<ModuleState> &slot, Args &&...args) {
    auto state = std::make_unique<T>(std::forward<Args>(args)...);
    T &ref = *state;
    slot = std::move(state);
    return ref;
}

// The state a module put into the slot, as its own type; null for an empty slot. Only the module
// that made the state asks for it, so the type is known and the cast costs nothing per record.
template <class T>
T *state_as(const std::unique_ptr<ModuleState> &slot) {
    return static_cast<T *>(slot.get());
}

}  // namespace kr
