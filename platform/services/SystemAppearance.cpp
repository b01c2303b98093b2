/*
 * Reports dark mode only when the system state's "appearance" text is "dark"; a MachineError
 * yields nothing, which systemAppearanceIsDark takes as light.
 */
#include "platform/services/SystemAppearance.h"

#include "platform/core/Machine.h"
#include "platform/core/StateStore.h"
#include "platform/state/SystemState.h"

namespace kivo::platform {

std::optional<bool> readSystemAppearanceIsDark() {
    try {
        return stringField(readState(systemService), "appearance") == "dark";
    } catch (const MachineError&) {
        return std::nullopt;
    }
}

bool systemAppearanceIsDark() { return readSystemAppearanceIsDark().value_or(false); }

} // namespace kivo::platform
