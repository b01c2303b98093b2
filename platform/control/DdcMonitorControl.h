#pragma once

#include "platform/services/DdcMonitor.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// Machine control of the DDC monitors, for kivo-sim and tests.

namespace kivo::platform {

// Fault names: "resultCode", "badChecksum", "maxZero", "currentAboveMax", "wrongCode", "transferFailure".
// Throws std::invalid_argument for another name.
void setDDCFault(const std::filesystem::path& root, DisplayID id, const std::string& fault, bool on);
void setDDCFailFirst(const std::filesystem::path& root, DisplayID id, int attempts);
void clearDDCFaults(const std::filesystem::path& root, DisplayID id);
void setDDCServicePresent(const std::filesystem::path& root, DisplayID id, bool present);
void setDDCEdidPresent(const std::filesystem::path& root, DisplayID id, bool present);
// Sets a VCP value as the monitor's own buttons would; the maximum stays unless given.
void setVCPValue(const std::filesystem::path& root, DisplayID id, std::uint8_t code, std::uint16_t current,
                 std::optional<std::uint16_t> maximum = std::nullopt);
// "create", "write" or "read". Throws std::invalid_argument for another name.
void setAVEntryPointPresent(const std::filesystem::path& root, const std::string& name, bool present);

} // namespace kivo::platform
