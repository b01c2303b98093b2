/*
 * Drives the simulated machine's sleep, wake, screen lock and session activity. The functions that
 * have a flag write it into the session service's state first and post their journal event after,
 * so an observer reading the state when the event arrives sees the new value. wakeScreens,
 * activateSession and resignSession only post.
 */
#include "platform/control/SessionControl.h"

#include "platform/core/Journal.h"
#include "platform/core/StateStore.h"
#include "platform/state/SessionState.h"

namespace kivo::platform {

namespace {
// Sets one boolean key of the session state through updateState and leaves the other keys as they
// are.
void setFlag(const std::filesystem::path& root, const char* key, bool value) {
    updateState(root, sessionService, [&](nlohmann::json& state) { state[key] = value; });
}
} // namespace

void sleepMachine(const std::filesystem::path& root) {
    setFlag(root, "asleep", true);
    postJournalEvent(root, systemWillSleepEvent);
}

void wakeMachine(const std::filesystem::path& root) {
    setFlag(root, "asleep", false);
    postJournalEvent(root, systemDidWakeEvent);
}

void wakeScreens(const std::filesystem::path& root) { postJournalEvent(root, screensDidWakeEvent); }

void activateSession(const std::filesystem::path& root) { postJournalEvent(root, sessionDidBecomeActiveEvent); }

void resignSession(const std::filesystem::path& root) { postJournalEvent(root, sessionDidResignActiveEvent); }

void setScreenLocked(const std::filesystem::path& root, bool locked) {
    setFlag(root, "screenLocked", locked);
    postJournalEvent(root, locked ? screenLockedEvent : screenUnlockedEvent);
}

} // namespace kivo::platform
