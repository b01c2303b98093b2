/*
 * Sets per-display gamma fault flags in the gamma service's stored state, keyed by the display's
 * decimal identifier, without a machine root. Each flag is set independently of the other.
 */
#include "platform/control/GammaControl.h"

#include "platform/core/StateStore.h"
#include "platform/services/Gamma.h"

#include <string>

namespace kivo::platform {

void setGammaWritesRefused(std::uint32_t displayID, bool refused) {
    updateState(gammaService,
                [&](nlohmann::json& state) { state["displays"][std::to_string(displayID)]["refuseWrites"] = refused; });
}

void setGammaUnreadable(std::uint32_t displayID, bool unreadable) {
    updateState(gammaService, [&](nlohmann::json& state) {
        state["displays"][std::to_string(displayID)]["unreadable"] = unreadable;
    });
}

} // namespace kivo::platform
