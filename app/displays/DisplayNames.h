#pragma once

#include "common/DisplayRecord.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kivo {

// The user-defaults key of the display-name cache: name-cache key -> display name.
inline constexpr const char* displayNamesDefaultsKey = "KIVODisplayNames";

// What the names need of a screen: its screen number (its display's ID) and localized name.
struct ScreenName {
    std::uint32_t number = 0;
    std::string localizedName;
};

// The screens of the machine, in the window system's order.
std::vector<ScreenName> currentScreenNames();

// The name shown for a display: its screen's localized name, else the cached name, else "Built-in
// Display" or "Display " and its ID.
std::string displayName(const DisplayRecord& record, const std::vector<ScreenName>& screens);
std::string displayName(const DisplayRecord& record);

// Records the current names of displays that have a screen, so they stay known while the displays are
// off or disconnected; writes the user defaults only when something changed.
void cacheDisplayNames(const std::vector<DisplayRecord>& records, const std::vector<ScreenName>& screens);
void cacheDisplayNames(const std::vector<DisplayRecord>& records);

// The process-wide cache, read from the user defaults on first use. Main thread only.
const std::map<std::string, std::string>& displayNameCache();
// Forgets the cache so the next use reads the user defaults again (tests start each case fresh).
void resetDisplayNameCache();

} // namespace kivo
