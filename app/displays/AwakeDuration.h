#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace kivo {

// The timer choice of Keep Awake and Keep Awake +, stored as whole minutes.
enum class AwakeDuration : std::int64_t {
    untilTurnedOff = 0,
    fifteenMinutes = 15,
    thirtyMinutes = 30,
    oneHour = 60,
    twoHours = 120,
};

// Every choice, in the order the pickers list them.
inline constexpr std::array<AwakeDuration, 5> allAwakeDurations{
    AwakeDuration::untilTurnedOff, AwakeDuration::fifteenMinutes, AwakeDuration::thirtyMinutes, AwakeDuration::oneHour,
    AwakeDuration::twoHours};

// The name a picker shows for the choice.
inline const char* title(AwakeDuration duration) {
    switch (duration) {
    case AwakeDuration::untilTurnedOff: return "Until turned off";
    case AwakeDuration::fifteenMinutes: return "15 minutes";
    case AwakeDuration::thirtyMinutes: return "30 minutes";
    case AwakeDuration::oneHour: return "1 hour";
    case AwakeDuration::twoHours: return "2 hours";
    }
    return "";
}

// The choice with that raw value; a missing or unknown value is "until turned off".
inline AwakeDuration awakeDurationFromMinutes(std::optional<std::int64_t> minutes) {
    if (!minutes) return AwakeDuration::untilTurnedOff;
    switch (*minutes) {
    case 15: return AwakeDuration::fifteenMinutes;
    case 30: return AwakeDuration::thirtyMinutes;
    case 60: return AwakeDuration::oneHour;
    case 120: return AwakeDuration::twoHours;
    default: return AwakeDuration::untilTurnedOff;
    }
}

} // namespace kivo
