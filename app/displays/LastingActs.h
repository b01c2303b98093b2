// The one gate of every act whose effect stays after kivo's process ends: a display turned off (the
// built-in panel too), a monitor's input switched away, DDC standby or off, system sleep disabled. A
// crash or a power loss has no quit to undo such an act (and takes the watchdog and the sleep guardian
// with kivo), so its record goes to the settings first, and only the store's own answer that the file
// holds it lets the act run. An act whose record cannot be stored is not made; the caller refuses with
// `cannotRecordMessage`. A rule kept beside each act is missing from the next one: every such act,
// and nothing else, reaches its tool or service through here.
#pragma once

#include <functional>

namespace kivo {

inline constexpr const char* cannotRecordMessage =
    "kivo's settings could not be saved, so this change cannot be recorded now and was not made.";

// What an act needs on record before it is made.
struct ActRecord {
    // Puts the record in the settings; true only when the settings file holds it (the write's own result).
    std::function<bool()> store;
    // Takes back what `store` held in memory when it was not stored, so neither the retry nor the quit
    // stores a record of an act that was never made. None: `store` leaves nothing behind when it fails.
    std::function<void()> takeBack = {};
};

// A record that needs nothing stored: the act changes nothing that outlives kivo.
inline ActRecord nothingToRecord() {
    return {[] { return true; }};
}

// Stores `record`, then runs `act` and answers true; when the store did not take the record, takes it
// back, never runs `act`, and answers false.
[[nodiscard]] bool recordThenAct(const ActRecord& record, const std::function<void()>& act);

} // namespace kivo
