#pragma once

#include "core/input/Shortcut.h"
#include "platform/services/UserDefaults.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

namespace kivo {

// The user-defaults key of the records: data holding one JSON object, device key -> record.
inline constexpr const char* mouseEnhancementsDefaultsKey = "mouseEnhancementsByDevice";

// What kivo adds to one mouse on top of its profile: pointer sensitivity, smooth scrolling and turbo
// clicking. The defaults below are the record of a mouse never set.
struct MouseEnhancements {
    bool pointerEnabled = false;
    double pointerSpeed = 1.0;
    bool smoothScrollEnabled = false;
    double scrollDuration = 0.38; // seconds
    double scrollAcceleration = 0.4;
    double scrollBrake = 0.5;
    bool turboLeftClick = false;
    bool turboRightClick = false;
    double turboInterval = 50; // milliseconds
    bool turboRandom = false;
    double turboIntervalMax = 80; // milliseconds
    bool turboPaused = false;
    std::optional<Shortcut> turboToggleShortcut;
    std::optional<int> turboToggleButton;

    bool operator==(const MouseEnhancements&) const = default;

    // Seconds until the next turbo click: the interval clamped to 5 to 500 ms, or with turboRandom a
    // uniform pick between it and the clamped maximum. `uniform` picks in a closed range (tests fix it).
    double nextTurboInterval() const;
    double nextTurboInterval(const std::function<double(double low, double high)>& uniform) const;
};

// JSON with every field's name as its key; the two optional fields are left out when absent. Reading
// takes a default for a missing key, ignores unknown keys and throws std::invalid_argument for a key
// of the wrong type.
nlohmann::json encodeMouseEnhancements(const MouseEnhancements& record);
MouseEnhancements decodeMouseEnhancements(const nlohmann::json& json);
// The record stored for the key (scrollDuration clamped to 0.25 to 0.9), the defaults when there is
// none. Entries are read one by one: a damaged entry gives the defaults for its own key only.
MouseEnhancements loadMouseEnhancements(platform::UserDefaults& defaults, const std::string& deviceKey);
// The same, from a value of the records' key (what the settings file holds of it, say).
MouseEnhancements mouseEnhancementsIn(const std::optional<platform::DefaultValue>& stored,
                                      const std::string& deviceKey);
// Whether an entry (sound or damaged) is stored under the key.
bool hasStoredMouseEnhancements(platform::UserDefaults& defaults, const std::string& deviceKey);
// Whether a value of the records' key holds an entry under the key.
bool holdsMouseEnhancements(const std::optional<platform::DefaultValue>& stored, const std::string& deviceKey);
// Stores the record under the key and leaves every other entry as it is, damaged ones included.
void saveMouseEnhancements(platform::UserDefaults& defaults, const MouseEnhancements& record,
                           const std::string& deviceKey);

// A settings value kept as compact JSON data: what it holds, nothing when there is none or it does not parse.
std::optional<nlohmann::json> loadJSONData(const platform::UserDefaults& defaults, const char* key);
// Stores JSON as such a value; a text that is not UTF-8 cannot be encoded, and nothing is written then.
void storeJSONData(platform::UserDefaults& defaults, const char* key, const nlohmann::json& json);

} // namespace kivo
