#pragma once

#include "common/Clock.h"
#include "common/DisplayRecord.h"
#include "displays/DisplayProfiles.h"
#include "displays/DisplaySystem.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kivo {

// One run of the display tool: its arguments and time-out.
struct ToolCommand {
    std::vector<std::string> arguments;
    Seconds timeout{0};
    bool operator==(const ToolCommand&) const = default;
};

inline constexpr Seconds restoreCommandTimeout{20};
inline constexpr Seconds layoutCommandTimeout{30};

// The identity keys that exactly one online display of the list has.
std::set<std::string> uniqueOnlineKeys(const std::vector<DisplayRecord>& list);

// Whether making `display` mirror `source` closes a cycle: the source mirrors the display, directly or
// through other displays, by `mirrorOf` (display ID → the ID it mirrors, absent or 0 for none). Displays
// that mirror each other show no picture at all.
bool closesMirrorCycle(const std::map<std::uint32_t, std::uint32_t>& mirrorOf, std::uint32_t display,
                       std::uint32_t source);
// The same over a display list's mirror sources.
bool closesMirrorCycle(const std::vector<DisplayRecord>& displays, std::uint32_t display, std::uint32_t source);
// After the entry under `kept` was recorded: when saved mirror sources lead from it back to it, the entry
// that names it as its source (the stale side) loses its mirror source, so no cycle is ever saved.
void breakMirrorCycle(std::map<std::string, DisplaySettings>& settings, const std::string& kept);

// What putting saved settings back does: the tool commands in order, then the brightness levels, each for
// the back-end it was set on.
struct LayoutPlan {
    std::vector<ToolCommand> commands;
    std::vector<std::pair<std::uint32_t, RememberedLevel>> brightness;
    bool operator==(const LayoutPlan&) const = default;
};

// Modes and mirroring per display; the arrangement by single origins when no saved entry names a main
// display, or in one "layout" transaction (main display first) when every arrangeable display has a saved
// origin, exactly one is saved as main, and something differs from now.
LayoutPlan planLayoutApplication(const std::vector<DisplayRecord>& displays,
                                 const std::map<std::string, DisplaySettings>& saved,
                                 std::optional<std::uint32_t> mainDisplayID);

// The entries a layout snapshot changes in the last-known map (nothing when it records nothing): each
// online display's current mode, mirror source and, when the arrangement is valid, origin and main flag.
// Nothing is recorded while two online displays share an identity key, a display is no longer online,
// or a display's live hardware numbers differ from its record (the list is out of date).
std::map<std::string, DisplaySettings>
planLayoutSnapshot(const std::vector<DisplayRecord>& displays, const std::set<std::uint32_t>& disabledByKIVO,
                   const std::function<std::optional<LiveDisplay>(std::uint32_t)>& live,
                   std::optional<std::uint32_t> mainDisplayID, const std::map<std::string, DisplaySettings>& lastKnown);

// The mirror choice of rememberDisplaySettings: not given (the display's current mirroring), none, or
// an identity key.
struct MirrorChoice {
    enum class Kind { current, none, key };
    Kind kind = Kind::current;
    std::string key;
    static MirrorChoice current() { return {}; }
    static MirrorChoice none() { return {Kind::none, {}}; }
    static MirrorChoice of(std::string key) { return {Kind::key, std::move(key)}; }
};

// The settings recorded for a display after a change: nothing when its identity key is not unique among
// the online displays.
std::optional<DisplaySettings> rememberedSettings(const DisplayRecord& display,
                                                  const std::vector<DisplayRecord>& displays,
                                                  const std::optional<DisplaySettings>& previous,
                                                  std::optional<RememberedLevel> brightness,
                                                  std::optional<std::int32_t> mode, const MirrorChoice& mirror,
                                                  std::optional<std::uint32_t> mainDisplayID);

} // namespace kivo
