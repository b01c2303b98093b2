/*
 * Stores the appearance as the string "dark" or "light" in the system service's state, then posts
 * the change event with a boolean "dark", so the state is written before observers hear of it.
 */
#include "platform/control/SystemAppearanceControl.h"

#include "platform/core/Journal.h"
#include "platform/core/StateStore.h"
#include "platform/state/SystemState.h"

namespace kivo::platform {

void setSystemAppearanceDark(const std::filesystem::path& root, bool dark) {
    updateState(root, systemService, [&](nlohmann::json& state) { state["appearance"] = dark ? "dark" : "light"; });
    postJournalEvent(root, systemAppearanceChangedEvent, {{"dark", dark}});
}

} // namespace kivo::platform
