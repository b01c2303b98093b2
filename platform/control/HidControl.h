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
// One of the machine-wide faults of Hid.h (hidRegistryFault, hidManagerOpenFault,
// hidEventSystemClientFault, hidServiceListFault, hidSystemFault).
void setHIDFault(const std::filesystem::path& root, const std::string& fault, bool on);

// How a device answers a service client's write of one property: refused (the write fails), ignored
// (accepted, the value stays, so a read-back differs), or normally.
enum class HIDWriteFault { none, refuse, ignore };
// Returns false when the device does not exist.
bool setHIDWriteFault(const std::filesystem::path& root, std::uint64_t registryID, const std::string& property,
                      HIDWriteFault fault);
// Makes the device fall back to that pointer resolution whenever an acceleration property is written
// (nothing: it keeps what is written). Returns false when the device does not exist.
bool setHIDResolutionRevert(const std::filesystem::path& root, std::uint64_t registryID,
                            std::optional<std::int64_t> resolution);

// The device's write faults as set above: {"refuse": [...], "ignore": [...], "revertResolutionTo": N}.
nlohmann::json hidDeviceFaults(const std::filesystem::path& root, std::uint64_t registryID);
// The HID system's parameters as written through setHIDSystemParameter.
nlohmann::json hidSystemParameters(const std::filesystem::path& root);
void setInputMonitoringGranted(const std::filesystem::path& root, bool granted);

} // namespace kivo::platform
