#include "platform/services/SystemAppearance.h"

#include "platform/core/Machine.h"
#include "platform/core/StateStore.h"
#include "platform/state/SystemState.h"

namespace kivo::platform {

bool systemAppearanceIsDark() {
    try {
        return stringField(readState(systemService), "appearance") == "dark";
    } catch (const MachineError&) {
        return false;
    }
}

} // namespace kivo::platform
