#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace kivo {

// The timer choice of Keep Awake and Keep Awake +, stored as whole minutes.
enum class AwakeDuration : std::int64_t {
    untilTurnedOff = 0,
    minutes15 = 15,
    minutes30 = 30,
    minutes60 = 60,
    minutes120 = 120,
};

// Every choice, in the order the pickers list them.
inline constexpr std::array<AwakeDuration, 5> allAwakeDurations{AwakeDuration::untilTurnedOff, AwakeDuration::minutes15,
                                                                AwakeDuration::minutes30, AwakeDuration::minutes60,
                                                                AwakeDuration::minutes120};

// The name a picker shows for the choice.
inline const char* title(AwakeDuration duration) {
    switch (duration) {
    case AwakeDuration::untilTurnedOff: return "Until turned off";
    case AwakeDuration::minutes15: return "15 minutes";
    case AwakeDuration::minutes30: return "30 minutes";
    case AwakeDuration::minutes60: return "1 hour";
    case AwakeDuration::minutes120: return "2 hours";
    }
    return "";
}

// The choice with that raw value; a missing or unknown value is "until turned off".
inline AwakeDuration awakeDurationFromMinutes(std::optional<std::int64_t> minutes) {
    if (!minutes) return AwakeDuration::untilTurnedOff;
    switch (*minutes) {
    case 15: return AwakeDuration::minutes15;
    case 30: return AwakeDuration::minutes30;
    case 60: return AwakeDuration::minutes60;
    case 120: return AwakeDuration::minutes120;
    default: return AwakeDuration::untilTurnedOff;
    }
}

} // namespace kivo
