#pragma once

#include "common/DisplayRecord.h"
#include "core/base/LastingActs.h"
#include "platform/services/UserDefaults.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kivo {

// A display that is not built-in and reports the placeholder vendor and model without a serial number.
// It is never shown and never counts as an external display.
bool isVirtualDisplay(const DisplayRecord& display);
// Online, active, not built-in and not virtual.
bool isRealExternalDisplay(const DisplayRecord& display);

// The number of online displays of the list that are not built-in and have this hardware key.
int countOnlineTwins(const std::string& hardwareKey, const std::vector<DisplayRecord>& list);

// The external displays the application turned off, remembered by hardware key (a display with a serial
// number of its own) or twin key ("V-M-S#ID": one without, or one whose twin reports the same serial), so
// they can be offered for turning on while offline even when they come back under another identifier.
struct DisabledExternalDisplays {
    // Key -> the display's identifier when it was turned off.
    std::map<std::string, std::uint32_t> displayIDs;
    // Twin key -> how many displays with that hardware key existed when it was last recorded.
    std::map<std::string, std::int64_t> twins;

    bool operator==(const DisabledExternalDisplays&) const = default;

    // The application has just turned this external display off.
    void record(const DisplayRecord& display, const std::vector<DisplayRecord>& list);
    void forget(const std::string& key);
    // Drops the entries whose displays are back, and matches the others to the offline external displays
    // of the list: display ID -> key. A display still off is never taken for back because a twin is
    // online: an entry by hardware key goes over to the display's twin key then. Decided from the list and
    // the record alone, so a relaunch decides as the run before would have.
    std::map<std::uint32_t, std::string> offer(const std::vector<DisplayRecord>& list);
    // The twin keys whose base is the given hardware key.
    std::vector<std::string> twinKeys(const std::string& base) const;
    // "hardware key#ID".
    static std::string twinKey(const DisplayRecord& display);
    // The key a display turned on again without an offer is forgotten by: its twin key when it has no
    // serial number or was recorded under one, else its hardware key.
    std::string keyFor(const DisplayRecord& display) const;
};

// The user-defaults keys of the bookkeeping and how each is read.
inline constexpr const char* disabledDisplayIDsKey = lastingActDefaults::builtInPanelsOff;
inline constexpr const char* disabledExternalDisplaysKey = lastingActDefaults::externalDisplaysOff;
inline constexpr const char* disabledExternalTwinsKey = lastingActDefaults::externalTwinsOff;
inline constexpr const char* brightnessDisabledDisplaysKey = "KIVOBrightnessDisabledDisplays";
// Hardware keys of the monitors that have reported their power over DDC (an array of texts).
inline constexpr const char* ddcPowerMonitorsKey = "KIVODDCPowerMonitors";
// Monitor key -> the latest power reading it gave over DDC (a dictionary of integers).
inline constexpr const char* ddcPowerReadingsKey = lastingActDefaults::ddcPowerReadings;
// Monitor key -> the input it showed before kivo switched it to another one (a dictionary of integers).
inline constexpr const char* inputsBeforeKivoKey = lastingActDefaults::inputsBeforeKivo;

// An array of texts only, else empty.
std::set<std::string> readTextSet(const std::optional<platform::DefaultValue>& stored);
// An array of integers only (else empty); values outside 32-bit unsigned are dropped.
std::set<std::uint32_t> readDisplayIDSet(const std::optional<platform::DefaultValue>& stored);
// Both maps: integer values only (else that map is empty); display IDs outside 32-bit unsigned and twin
// numbers below 1 are dropped.
DisabledExternalDisplays readDisabledExternals(const std::optional<platform::DefaultValue>& displayIDs,
                                               const std::optional<platform::DefaultValue>& twins);

// A dictionary of integers only, else empty.
std::map<std::string, std::int64_t> readIntegerMap(const std::optional<platform::DefaultValue>& stored);

platform::DefaultValue displayIDSetValue(const std::set<std::uint32_t>& ids);
platform::DefaultValue textSetValue(const std::set<std::string>& texts);
platform::DefaultValue integerMapValue(const std::map<std::string, std::uint32_t>& map);
platform::DefaultValue integerMapValue(const std::map<std::string, std::int64_t>& map);

} // namespace kivo
