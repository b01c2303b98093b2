#pragma once

#include "platform/services/Power.h"

// Sleep, wake and the user's session as the features observe them: journal events, and the state a
// person can look at ("session.json": {"asleep": false, "screenLocked": false}).

namespace kivo::platform {

// The system is about to sleep.
inline constexpr const char* systemWillSleepEvent = "power.willSleep";
// The system woke: systemDidWakeEvent ("power.didWake", Power.h).
// The displays woke (after a system wake or after display sleep).
inline constexpr const char* screensDidWakeEvent = "power.screensDidWake";
// The user's session became the active one again (after fast user switching).
inline constexpr const char* sessionDidBecomeActiveEvent = "session.didBecomeActive";
// The user's session stopped being the active one (fast user switching to another user).
inline constexpr const char* sessionDidResignActiveEvent = "session.didResignActive";
// The screen was locked and unlocked: the distributed notifications "com.apple.screenIsLocked" and
// "com.apple.screenIsUnlocked".
inline constexpr const char* screenLockedEvent = "session.screenLocked";
inline constexpr const char* screenUnlockedEvent = "session.screenUnlocked";

bool machineAsleep();
bool screenLocked();

} // namespace kivo::platform
