/*
 * Reads and seeds the "graphics" state service: whether a GPU device exists and each display's
 * maximum EDR value.
 */
#include "platform/services/Graphics.h"

#include "platform/core/StateStore.h"
#include "platform/machine/DefaultMachine.h"
#include "platform/services/DisplayServer.h"

#include <string>

namespace kivo::platform {

// A missing "device" field counts as present.
bool graphicsDeviceAvailable() { return booleanField(readState(graphicsService), "device", true); }

double maximumPotentialEDR(std::uint32_t displayID) {
    // A display without an entry reports 1.0.
    return numberField(objectField(readState(graphicsService), "maxEDR"), std::to_string(displayID), 1.0);
}

// With empty set, maxEDR stays an empty object, so every display reports 1.0; otherwise only the
// built-in display gets 16.0.
void writeDefaultGraphics(const std::filesystem::path& root, bool empty) {
    updateState(root, graphicsService, [&](nlohmann::json& state) {
        state["device"] = true;
        state["maxEDR"] = nlohmann::json::object();
        if (!empty) state["maxEDR"][std::to_string(defaultBuiltInDisplayID)] = 16.0;
    });
}

} // namespace kivo::platform
