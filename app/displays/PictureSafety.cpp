#include "displays/PictureSafety.h"

#include "displays/BrightnessLevels.h"

#include <algorithm>
#include <set>

namespace kivo {

Seconds safetyRetryDelay(int failures) {
    const Seconds first{2}, longest{30};
    Seconds delay = first;
    for (int failure = 1; failure < failures && delay < longest; ++failure) delay *= 2;
    return std::min(delay, longest);
}

namespace picture {

bool showsPicture(const PictureFacts& display, bool ownChange) {
    if (!display.online || !display.active || !display.onScreen || display.heldOffByKivo) return false;
    // A monitor that last reported its power as anything but on (standby, off), or that answered before
    // and now gives no reading, shows no picture; nor one kivo switched to another computer's input.
    if (display.power == PowerReading::reported && display.reportedPower != ddcPowerOn) return false;
    if (display.power == PowerReading::unknown && !ownChange) return false;
    return ownChange || !display.inputBeforeKivo;
}

bool hasAnotherVisibleDisplay(const std::vector<PictureFacts>& displays, std::uint32_t id) {
    std::set<std::uint32_t> visible;
    for (const auto& display : displays) {
        // The display's own change does not count against itself: a monitor kivo switched to another input
        // may still change its input or power while another display shows a picture.
        bool self = display.id == id;
        if (!showsPicture(display, self)) continue;
        // Nor does one whose picture kivo is already taking away.
        if (!self && display.goingDark) continue;
        visible.insert(display.id);
    }
    // A display that is not itself visible cannot be turned off either.
    return visible.count(id) && visible.size() >= 2;
}

bool takesPictureAway(const PictureFacts& monitor, std::int64_t code, std::int64_t value, bool readingIsFresh) {
    if (code == ddcInputCode) {
        if (monitor.inputBeforeKivo == value) return false;
        // An older reading may be out of date.
        if (readingIsFresh && monitor.inputShown == value) return false;
    }
    return isGuardedDDCWrite(code, value);
}

BuiltInRestore builtInRestore(const BuiltInRestoreFacts& builtIn, const std::vector<PictureFacts>& displays) {
    if (!builtIn.heldOffByKivo && !builtIn.offline) return BuiltInRestore::endEpisode;
    bool picture = std::any_of(displays.begin(), displays.end(), [&](const PictureFacts& display) {
        return display.id != builtIn.id && showsPicture(display);
    });
    if (picture) return BuiltInRestore::endEpisode;
    if (builtIn.refreshRestoreFailed)
        return builtIn.restoredForNoPicture ? BuiltInRestore::wait : BuiltInRestore::reportFailedRestore;
    // A monitor that reports standby while the displays sleep or wake is not the user's choice; and what
    // was tried is not tried again at every refresh, only once its back-off has passed.
    if (builtIn.restoredForNoPicture || builtIn.restoreInFlight || builtIn.onScreen || builtIn.displaysAsleep)
        return BuiltInRestore::wait;
    return BuiltInRestore::restoreNow;
}

} // namespace picture
} // namespace kivo
