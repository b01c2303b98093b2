/*
 * Reads reduceMotion from the accessibility service's state: only a boolean true counts, and a
 * missing key, another type or a failed read all give false.
 */
#include "platform/services/DisplayOptions.h"

#include "platform/core/Machine.h"
#include "platform/core/StateStore.h"
#include "platform/state/AccessibilityState.h"

namespace kivo::platform {

bool reduceMotion() {
    try {
        auto state = readState(accessibilityService);
        auto value = state.find("reduceMotion");
        return value != state.end() && value->is_boolean() && value->get<bool>();
    } catch (const MachineError&) {
        return false;
    }
}

} // namespace kivo::platform
