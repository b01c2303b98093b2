/*
 * Changes the brightness service's stored state per display and per part, for tests and the
 * simulator. Per-display changes go through changeDisplay, which repairs a missing or malformed
 * "displays" object and entry inside updateState before applying the change.
 */
#include "platform/control/BrightnessServiceControl.h"

#include "platform/core/StateStore.h"
#include "platform/state/BrightnessServiceState.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>

namespace kivo::platform {

namespace {
using nlohmann::json;

// Entries are keyed by the decimal identifier, so display 7 lives at state["displays"]["7"]. A
// non-object entry is replaced by an empty object first.
void changeDisplay(const std::filesystem::path& root, DisplayID id, const std::function<void(json&)>& change) {
    updateState(root, brightnessService, [&](json& state) {
        if (!state.contains("displays") || !state["displays"].is_object()) state["displays"] = json::object();
        auto& entry = state["displays"][std::to_string(id)];
        if (!entry.is_object()) entry = json::object();
        change(entry);
    });
}
} // namespace

void setServiceBrightnessLevel(const std::filesystem::path& root, DisplayID id, double level) {
    changeDisplay(root, id, [&](json& entry) {
        // Finite levels are clamped to 0..1, so 1.4 stores 1.0 and -0.2 stores 0.0; NaN or
        // infinity stores null. The event is posted with the unclamped level.
        entry["level"] = std::isfinite(level) ? json(std::clamp(level, 0.0, 1.0)) : json(nullptr);
    });
    postBrightnessChanged(root, id, level);
}

void setServiceAccepts(const std::filesystem::path& root, DisplayID id, bool accepts) {
    changeDisplay(root, id, [&](json& entry) { entry["accepts"] = accepts; });
}

void setServiceStatus(const std::filesystem::path& root, DisplayID id, const std::string& operation,
                      BrightnessStatus status) {
    // Only these two names are allowed, giving the keys "getStatus" or "setStatus".
    if (operation != "get" && operation != "set") throw std::invalid_argument("unknown operation " + operation);
    changeDisplay(root, id, [&](json& entry) { entry[operation + "Status"] = status; });
}

void setBrightnessServicePart(const std::filesystem::path& root, const std::string& part, bool present) {
    // "framework" is a separate flag. Any other name must appear in brightnessEntryPointNames, and
    // an unknown one throws before the state is touched.
    const bool known =
        part == "framework" || std::find(brightnessEntryPointNames.begin(), brightnessEntryPointNames.end(), part) !=
                                   brightnessEntryPointNames.end();
    if (!known) throw std::invalid_argument("unknown part " + part);
    updateState(root, brightnessService, [&](json& state) {
        if (part == "framework") {
            state["framework"] = present;
            return;
        }
        if (!state.contains("entryPoints") || !state["entryPoints"].is_object()) state["entryPoints"] = json::object();
        state["entryPoints"][part] = present;
    });
}

} // namespace kivo::platform
