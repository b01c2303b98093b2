/*
 * Sets DDC monitor faults, presence flags and VCP values in the DDC service's stored state, for
 * tests and the simulator. Per-monitor changes go through changeMonitor, which hands the callback
 * the entry returned by mutableDDCMonitor inside updateState. Names are checked before any state
 * is changed.
 */
#include "platform/control/DdcMonitorControl.h"

#include "platform/core/StateStore.h"
#include "platform/state/DdcMonitorState.h"

#include <algorithm>
#include <array>
#include <functional>
#include <stdexcept>

namespace kivo::platform {

namespace {
using nlohmann::json;

// The fault names setDDCFault accepts; any other name throws invalid_argument.
constexpr std::array<const char*, 6> faultNames = {"resultCode",      "badChecksum", "maxZero",
                                                   "currentAboveMax", "wrongCode",   "transferFailure"};

void changeMonitor(const std::filesystem::path& root, DisplayID id, const std::function<void(json&)>& change) {
    updateState(root, ddcService, [&](json& state) { change(mutableDDCMonitor(state, id)); });
}
} // namespace

void setDDCFault(const std::filesystem::path& root, DisplayID id, const std::string& fault, bool on) {
    if (std::find(faultNames.begin(), faultNames.end(), fault) == faultNames.end())
        throw std::invalid_argument("unknown DDC fault " + fault);
    // Sets one named flag and leaves the other entries in "faults" as they were.
    changeMonitor(root, id, [&](json& monitor) { monitor["faults"][fault] = on; });
}

void setDDCFailFirst(const std::filesystem::path& root, DisplayID id, int attempts) {
    // Negative counts are stored as 0, so -3 becomes 0.
    changeMonitor(root, id, [&](json& monitor) { monitor["faults"]["failFirst"] = std::max(attempts, 0); });
}

void clearDDCFaults(const std::filesystem::path& root, DisplayID id) {
    // Replaces the whole faults object, removing the named flags and failFirst together.
    changeMonitor(root, id, [&](json& monitor) { monitor["faults"] = json::object(); });
}

void setDDCServicePresent(const std::filesystem::path& root, DisplayID id, bool present) {
    changeMonitor(root, id, [&](json& monitor) { monitor["service"] = present; });
}

void setDDCEdidPresent(const std::filesystem::path& root, DisplayID id, bool present) {
    changeMonitor(root, id, [&](json& monitor) { monitor["edid"] = present; });
}

void setVCPValue(const std::filesystem::path& root, DisplayID id, std::uint8_t code, std::uint16_t current,
                 std::optional<std::uint16_t> maximum) {
    changeMonitor(root, id, [&](json& monitor) {
        // VCP codes are keyed by their decimal text, so code 16 is stored under "16".
        auto& value = monitor["vcp"][std::to_string(code)];
        // A code never set starts at current 0, max 0, type 0. Passing only current keeps an
        // earlier max, so a max of 100 stays 100 when current becomes 50.
        if (!value.is_object()) value = {{"current", 0}, {"max", 0}, {"type", 0}};
        if (maximum) value["max"] = *maximum;
        value["current"] = current;
    });
}

void setAVEntryPointPresent(const std::filesystem::path& root, const std::string& name, bool present) {
    // Only these three entry point names are accepted; an unknown one throws before the state is
    // changed.
    if (name != "create" && name != "write" && name != "read")
        throw std::invalid_argument("unknown AV entry point " + name);
    updateState(root, ddcService, [&](json& state) {
        if (!state.contains("entryPoints") || !state["entryPoints"].is_object()) state["entryPoints"] = json::object();
        state["entryPoints"][name] = present;
    });
}

} // namespace kivo::platform
