#pragma once

#include "platform/services/DisplayServer.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The display AV services of the I/O registry and the monitors behind their I2C channels.
//
// Every connected display has one AV service of the registry class "DCPAVServiceProxy": a built-in one
// at location "Embedded", an external one at "External" with its EDID (built from the display's vendor,
// model and serial). The emulated monitor behind an external display's channel speaks DDC/CI: it checks
// each request's checksum, keeps its VCP values and answers Get VCP Feature with a correct reply, unless
// a fault says otherwise. A built-in panel does not answer on I2C.
//
// State: the machine's "ddc.json" (service "ddc"):
//
//   {
//     "entryPoints": {"create": true, "write": true, "read": true},   // false: that entry point is missing
//     "monitors": {                               // keyed by display identifier in decimal
//       "2": {
//         "service": true,                        // false: the display has no AV service at all
//         "edid": true,                           // false: its service has no EDID
//         "vcp": {"16": {"current": 50, "max": 100, "type": 0}, ...},   // codes in decimal
//         "faults": {                             // each reply fault; several may be on
//           "resultCode": false,                  //   result code 0x01 (unsupported)
//           "badChecksum": false,                 //   one bit of the checksum flipped
//           "maxZero": false,                     //   maximum 0
//           "currentAboveMax": false,             //   current one above the maximum
//           "wrongCode": false,                   //   the reply names another VCP code
//           "transferFailure": false,             //   every I2C write and read fails
//           "failFirst": 0                        //   the next N Get requests get no reply
//         },
//         "requests": {"get": 0, "set": 0},       // well-formed requests received
//         "pending": [ ... ]                      // the reply waiting to be read, or "fail"
//       }
//     }
//   }
//
// A display without a monitor entry answers with the default values below.

namespace kivo::platform {

inline constexpr const char* ddcService = "ddc";
inline constexpr const char* avServiceClass = "DCPAVServiceProxy";

// Status of an I2C transfer or a creation.
using AVStatus = std::int32_t;
inline constexpr AVStatus avSuccess = 0;
inline constexpr AVStatus avNoDevice = 0x2C0;      // nothing answers at that address
inline constexpr AVStatus avTransferError = 0x2BC; // the transfer failed

// One registry service as a matching enumeration lists it.
struct AVRegistryEntry {
    std::uint64_t registryID = 0;
    std::optional<std::string> location;           // the "Location" property; nothing when missing
    std::optional<std::vector<std::uint8_t>> edid; // the "EDID" data property; nothing when missing
};

// The registry services of the given class on the given machine, in registry order.
std::vector<AVRegistryEntry> matchingRegistryServices(const std::filesystem::path& root, const std::string& className);

// An AV service created for a registry service.
struct AVService {
    std::uint64_t registryID = 0;
};

// The AV entry points as a process finds them; a missing one is an empty function.
struct AVServiceEntryPoints {
    std::function<std::optional<AVService>(std::uint64_t registryID)> createWithService;
    std::function<AVStatus(const AVService&, std::uint8_t chipAddress, std::uint8_t dataAddress,
                           std::span<const std::uint8_t> bytes)>
        writeI2C;
    std::function<AVStatus(const AVService&, std::uint8_t chipAddress, std::uint8_t dataAddress,
                           std::span<std::uint8_t> buffer)>
        readI2C;
};
AVServiceEntryPoints loadAVServiceEntryPoints(const std::filesystem::path& root);
AVServiceEntryPoints loadAVServiceEntryPoints();

// The EDID a display presents: header, manufacturer and product, serial, a valid checksum.
std::vector<std::uint8_t> edidFor(const SimDisplay& display);

// The VCP values a monitor keeps.
struct VCPValue {
    std::uint16_t current = 0;
    std::uint16_t maximum = 0;
    std::uint8_t type = 0;
};
struct DDCMonitorFaults {
    bool resultCode = false;
    bool badChecksum = false;
    bool maxZero = false;
    bool currentAboveMax = false;
    bool wrongCode = false;
    bool transferFailure = false;
    int failFirst = 0;
};
struct DDCMonitorState {
    bool service = true;
    bool edid = true;
    std::vector<std::pair<std::uint8_t, VCPValue>> vcp; // ascending by code
    DDCMonitorFaults faults;
    std::uint64_t getRequests = 0;
    std::uint64_t setRequests = 0;
};

// The monitor's state (defaults for a display without an entry); changes are in DdcMonitorControl.h.
DDCMonitorState ddcMonitor(const std::filesystem::path& root, DisplayID id);

// The values a monitor starts with: brightness 50/100, contrast 75/100, volume 30/100, input 15 (of 18),
// power 1 (on, of 5).
std::vector<std::pair<std::uint8_t, VCPValue>> defaultVCPValues();

} // namespace kivo::platform
