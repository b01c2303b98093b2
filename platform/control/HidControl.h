#pragma once

#include "platform/services/Hid.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// Machine control of the HID registry, for kivo-sim and tests. Each change posts its journal event.

namespace kivo::platform {

// Connects a device with the given registry properties; returns its new registry id.
std::uint64_t addHIDDevice(const std::filesystem::path& root, const nlohmann::json& properties);
bool removeHIDDevice(const std::filesystem::path& root, std::uint64_t registryID);
// Sets a property (nothing removes it); returns false when the device does not exist.
bool setHIDDeviceProperty(const std::filesystem::path& root, std::uint64_t registryID, const std::string& key,
                          const std::optional<nlohmann::json>& value);
// Posts input of a connected device; returns false when the device does not exist.
bool postHIDValue(const std::filesystem::path& root, const HIDValue& value);
// hidRegistryFault or hidManagerOpenFault.
void setHIDFault(const std::filesystem::path& root, const std::string& fault, bool on);
void setInputMonitoringGranted(const std::filesystem::path& root, bool granted);

} // namespace kivo::platform
