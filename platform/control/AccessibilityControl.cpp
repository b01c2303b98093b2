/*
 * Sets reduce motion in the stored accessibility state, then posts the options-changed event, so
 * anything reacting to the event reads the new value.
 */
#include "platform/control/AccessibilityControl.h"

#include "platform/core/Journal.h"
#include "platform/core/StateStore.h"
#include "platform/state/AccessibilityState.h"

namespace kivo::platform {

void setReduceMotion(const std::filesystem::path& root, bool on) {
    updateState(root, accessibilityService, [&](nlohmann::json& state) { state["reduceMotion"] = on; });
    postJournalEvent(root, accessibilityOptionsChangedEvent, {{"reduceMotion", on}});
}

} // namespace kivo::platform
