// The picture-safety rule, decided on plain facts: which display shows this computer's picture, whether a
// change that takes a picture away leaves another one, when the built-in panel kivo holds off must come
// back, and how long a failed restore waits. Owns no state and reads no clock: the controller gathers
// the facts when it decides and acts on the answer.
#pragma once

#include "common/Clock.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kivo {

// The wait before the next try of a safety restore that has failed `failures` times in a row: 2 s after
// the first, twice as long after each further one, at most 30 s.
Seconds safetyRetryDelay(int failures);

namespace picture {

// What kivo knows of a monitor's power.
enum class PowerReading {
    // No reading kept: a monitor that never reported its power is judged by its screen alone.
    noneKnown,
    // The value in `PictureFacts::reportedPower`.
    reported,
    // It answered before and gives no reading now (many go silent in deep standby).
    unknown,
};

// One display as the rule sees it, read when the decision is made.
struct PictureFacts {
    std::uint32_t id = 0;
    bool online = false;
    bool active = false;
    bool onScreen = false;
    // The built-in panel kivo holds off (its watchdog keeps it dark).
    bool heldOffByKivo = false;
    PowerReading power = PowerReading::noneKnown;
    std::int64_t reportedPower = 0;
    // The input the monitor showed before kivo switched it to another, while it has not shown it again.
    std::optional<std::int64_t> inputBeforeKivo;
    // The input the monitor last reported.
    std::optional<std::int64_t> inputShown;
    // kivo is taking its picture away: a job turning it off, or a guarded DDC value waiting or being written.
    bool goingDark = false;
};

// Shows a picture of this computer: online, active, on screen, not held off by kivo, not in standby or
// off, not switched away by kivo. `ownChange`: the display's own change does not count against itself, so
// a monitor switched away or of unknown power counts (unless its reading says standby or off).
bool showsPicture(const PictureFacts& display, bool ownChange = false);

// The guard of every change that can take a picture away: the display `id` shows a picture and so does
// another one whose picture kivo is not already taking away.
bool hasAnotherVisibleDisplay(const std::vector<PictureFacts>& displays, std::uint32_t id);

// A DDC value that would take the monitor's picture away. An input back to the one kivo moved it from
// gives it back instead; with a fresh reading, the input the monitor shows already takes nothing.
bool takesPictureAway(const PictureFacts& monitor, std::int64_t code, std::int64_t value, bool readingIsFresh = true);

// The built-in panel held off or offline, and the episode it is in.
struct BuiltInRestoreFacts {
    std::uint32_t id = 0;
    bool heldOffByKivo = false;
    // Listed offline, whoever turned it off and whatever the record says (a watchdog that died with kivo, a
    // record lost with a settings file): with no other picture left it comes back all the same.
    bool offline = false;
    bool onScreen = false;
    bool restoreInFlight = false;
    // Asleep, or settling after waking (a monitor may still report standby then).
    bool displaysAsleep = false;
    // The refresh's own restore rounds were tried and all failed.
    bool refreshRestoreFailed = false;
    // The panel was brought back (or tried) in this spell without a picture; not again until the spell
    // ends or the back-off after a failed try has passed.
    bool restoredForNoPicture = false;
};

enum class BuiltInRestore {
    // Neither held off nor offline, or another display shows a picture: the episode is over.
    endEpisode,
    // The refresh's failed restore is this spell's try: report it (back-off and warning).
    reportFailedRestore,
    // Nothing now: tried already, a restore runs, it is on screen, or the displays sleep or settle.
    wait,
    restoreNow,
};

// What to do after a refresh's monitor reads about the built-in panel, with every listed display.
BuiltInRestore builtInRestore(const BuiltInRestoreFacts& builtIn, const std::vector<PictureFacts>& displays);

} // namespace picture
} // namespace kivo
