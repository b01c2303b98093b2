#pragma once

#include "platform/services/DisplayServer.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// Machine control of the display server, for kivo-sim and tests. Each change posts the matching
// reconfiguration event.

namespace kivo::platform {

// Plugs a display (its "id" is assigned) and returns the new identifier.
DisplayID plugDisplay(const std::filesystem::path& root, SimDisplay display);
// Removes a display; false when there is none with that identifier.
bool unplugDisplay(const std::filesystem::path& root, DisplayID id);
// Plugs a display identical to an existing one (same vendor, model, serial, name and modes) under a new
// identifier, online or offline. Nothing when there is no such display.
std::optional<DisplayID> plugTwin(const std::filesystem::path& root, DisplayID of, bool online);

// Sets or clears (nothing) a fault; `display` 0 means machine-wide.
void setDisplayFault(const std::filesystem::path& root, const std::string& step, DisplayID display,
                     std::optional<DisplayError> code, std::optional<int> remaining = std::nullopt);
// Clears every fault and makes the private connection interface present again.
void clearDisplayFaults(const std::filesystem::path& root);
// Switches the framework ("framework") or one of its entry points ("getDisplayList",
// "configureDisplayEnabled") on or off.
void setSkyLightPart(const std::filesystem::path& root, const std::string& part, bool present);

// Posts a reconfiguration event without changing anything.
void postDisplayReconfiguration(const std::filesystem::path& root, DisplayID id, std::uint32_t flags);

// Changes one display's entry under the state's lock (for fields other areas own). Returns false when
// there is no display with that identifier.
bool updateDisplayEntry(const std::filesystem::path& root, DisplayID id,
                        const std::function<void(nlohmann::json& entry)>& change);

} // namespace kivo::platform
