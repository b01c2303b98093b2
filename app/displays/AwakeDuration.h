#pragma once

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
