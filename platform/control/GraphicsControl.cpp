/*
 * Sets the GPU availability flag and a per-display maximum EDR value, keyed by the decimal
 * identifier, in the graphics service's stored state.
 */
#include "platform/control/GraphicsControl.h"

#include "platform/core/StateStore.h"
#include "platform/services/Graphics.h"

#include <string>

namespace kivo::platform {

void setGraphicsDeviceAvailable(bool available) {
    updateState(graphicsService, [&](nlohmann::json& state) { state["device"] = available; });
}

void setMaximumPotentialEDR(std::uint32_t displayID, double value) {
    updateState(graphicsService, [&](nlohmann::json& state) { state["maxEDR"][std::to_string(displayID)] = value; });
}

} // namespace kivo::platform
