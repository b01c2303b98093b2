#include "platform/services/Graphics.h"

#include "platform/core/StateStore.h"
#include "platform/services/DisplayServer.h"

#include <string>

namespace kivo::platform {
namespace {
constexpr const char* graphicsService = "graphics";
}

bool graphicsDeviceAvailable() { return booleanField(readState(graphicsService), "device", true); }

void setGraphicsDeviceAvailable(bool available) {
    updateState(graphicsService, [&](nlohmann::json& state) { state["device"] = available; });
}

double maximumPotentialEDR(std::uint32_t displayID) {
    return numberField(objectField(readState(graphicsService), "maxEDR"), std::to_string(displayID), 1.0);
}

void setMaximumPotentialEDR(std::uint32_t displayID, double value) {
    updateState(graphicsService, [&](nlohmann::json& state) { state["maxEDR"][std::to_string(displayID)] = value; });
}

void writeDefaultGraphics(const std::filesystem::path& root, bool empty) {
    updateState(root, graphicsService, [&](nlohmann::json& state) {
        state["device"] = true;
        state["maxEDR"] = nlohmann::json::object();
        if (!empty) state["maxEDR"][std::to_string(defaultBuiltInDisplayID)] = 16.0;
    });
}

} // namespace kivo::platform
