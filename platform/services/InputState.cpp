/*
 * Reads the input service's state fresh on each call: the pointer position, modifier flags and
 * button mask, and whether a named fault is switched on.
 */
#include "platform/services/InputState.h"

#include "platform/core/Machine.h"
#include "platform/core/StateStore.h"
#include "platform/state/InputState.h"

namespace kivo::platform {

InputState readInputState() {
    auto state = readState(inputService);
    return {numberField(state, "x", 0.0), numberField(state, "y", 0.0), integerField<std::uint64_t>(state, "flags", 0),
            integerField<std::uint32_t>(state, "buttons", 0)};
}

bool inputFault(const std::string& fault) {
    try {
        auto state = readState(inputService);
        auto faults = state.find("faults");
        // Off unless "faults" is an object whose entry for this fault reads as true.
        return faults != state.end() && faults->is_object() && booleanField(*faults, fault).value_or(false);
    } catch (const MachineError&) {
        return false;
    }
}

} // namespace kivo::platform
