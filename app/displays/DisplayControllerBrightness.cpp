// Brightness: the keys and their capture, the one entry point of every level change with its choice of
// back-end, the user's opt-out, and the main-thread half of hardware probes.
#include "displays/DisplayController.h"

#include "platform/services/Privacy.h"

#include <algorithm>
#include <cmath>

namespace kivo {

namespace {
bool sameLevel(double a, double b, double within) { return std::abs(a - b) < within; }
} // namespace

bool DisplayController::isListed(const DisplayRecord& display) const {
    auto key = display.identityKey();
    return std::any_of(displays_.begin(), displays_.end(), [&](const DisplayRecord& record) {
        return record.id == display.id && record.online && record.identityKey() == key;
    });
}

const DisplayRecord* DisplayController::onlineDisplay(std::uint32_t id) const {
    for (const auto& record : displays_)
        if (record.id == id && record.online) return &record;
    return nullptr;
}

void DisplayController::publishBrightness(std::uint32_t id, double level) {
    brightness_[id] = level;
    updateCaptureSwitch();
    emit changed();
}

void DisplayController::updateBrightnessKeyCapture() {
    if (!env_.eventTaps) return;
    if (!platform::accessibilityTrusted() || !platform::listenEventPreflight()) {
        brightnessKeyTap_.stop();
        return;
    }
    if (!brightnessKeyTap_.start()) {
        setMessage("Brightness keys could not be captured. Try again after checking Accessibility access.");
        return;
    }
    if (message_.rfind("Allow kivo in ", 0) == 0) setMessage("");
}

void DisplayController::stepBrightness(bool up, bool fine) {
    auto it = std::find_if(displays_.begin(), displays_.end(), [&](const DisplayRecord& display) {
        return display.online && display.builtin && !brightnessDisabledKeys_.count(display.identityKey()) &&
               brightness_.count(display.id);
    });
    if (it == displays_.end()) return;
    // A copy: setting the level may not change the list, but the record must outlive any change.
    auto display = *it;
    auto current = brightness_.at(display.id);
    if (brightnessUnconfirmed_.count(display.id)) current = shownBrightness(display).value_or(current);
    setBrightness(display, true, brightnessStep(up, fine, current));
    auto level = brightness_.find(display.id);
    if (level != brightness_.end() && env_.showBrightnessIndicator)
        env_.showBrightnessIndicator(display.id, level->second);
}

void DisplayController::setBrightness(const DisplayRecord& display, bool remember, double level) {
    if (brightnessDisabledKeys_.count(display.identityKey()) || !isListed(display)) return;
    const auto id = display.id;
    level = std::isnan(level) ? 0.0 : std::clamp(level, 0.0, 1.0);
    publishBrightness(id, level);
    if (remember) rememberDisplaySettings(display, std::nullopt, MirrorChoice::current());
    lastBrightnessEdit_[id] = env_.clock.uptime();
    if (display.builtin && extendedRangeUnknown(id)) {
        // Split without knowing the panel's headroom, the level would land elsewhere: it waits for the probe,
        // and an older change still under way stops.
        ++brightnessRevision_[id];
        brightnessPending_.erase(id);
        heldBrightness_.insert(id);
        return;
    }
    driveBrightness(display, level);
}

std::optional<double> DisplayController::shownBrightness(const DisplayRecord& display) const {
    auto observed = observedHardwareBrightness_.find(display.id);
    if (observed == observedHardwareBrightness_.end()) return std::nullopt;
    if (!display.builtin || !extendedCapableIDs_.count(display.id)) return observed->second;
    return extendedLevelFromCombined({observed->second, overlays_.level(display.id)});
}

bool DisplayController::editedLongAgo(std::uint32_t id) const {
    auto edited = lastBrightnessEdit_.find(id);
    return edited == lastBrightnessEdit_.end() || env_.clock.uptime() - edited->second > brightnessEditHold;
}

void DisplayController::driveBrightness(const DisplayRecord& display, double level) {
    const auto id = display.id;
    if (softwareBrightnessIDs_.count(id)) {
        setOverlayTarget(id, level);
        return;
    }
    CombinedLevels targets{level, 1.0};
    if (display.builtin && extendedCapableIDs_.count(id)) targets = combinedXDRLevels(level);

    auto revision = ++brightnessRevision_[id];
    brightnessPending_.insert(id);

    // Dimming by the overlay starts at once; a brighter overlay waits until the hardware has arrived.
    auto current = overlays_.level(id);
    auto observed = observedHardwareBrightness_.find(id);
    if (targets.overlay < current || (observed != observedHardwareBrightness_.end() &&
                                      sameLevel(observed->second, targets.hardware, hardwareArrivedWithin)))
        setOverlayTarget(id, targets.overlay);

    std::optional<std::int64_t> maximum;
    if (auto it = ddcBrightnessMaximum_.find(id); it != ddcBrightnessMaximum_.end()) maximum = it->second;
    displayQueue(id).post(
        [this, alive = std::weak_ptr<int>(alive_), &main = env_.main, display, revision, maximum, targets] {
            // The change starts on the main thread once the display's earlier work is done.
            main.post([this, alive, display, revision, maximum, targets] {
                if (alive.lock())
                    applyHardwareBrightness(display, revision, maximum, targets.hardware, targets.overlay);
            });
        });
}

void DisplayController::setBrightnessControlEnabled(bool enabled, const DisplayRecord& display) {
    const auto id = display.id;
    const auto key = display.identityKey();
    if (enabled) {
        brightnessDisabledKeys_.erase(key);
        updateCaptureSwitch();
        brightness_.erase(id);
        updateCaptureSwitch();
        observedHardwareBrightness_.erase(id);
        emit changed();
        scheduleHardwareProbe(display);
    } else {
        brightnessDisabledKeys_.insert(key);
        updateCaptureSwitch();
        ++brightnessRevision_[id];
        brightnessPending_.erase(id);
        brightness_.erase(id);
        updateCaptureSwitch();
        removeOverlay(id);
        emit changed();
    }
    // A std::set is already in ascending order.
    platform::DefaultValue::Array keys;
    for (const auto& disabled : brightnessDisabledKeys_) keys.push_back(platform::DefaultValue::string(disabled));
    env_.defaults.set(brightnessDisabledDisplaysKey, platform::DefaultValue::array(std::move(keys)));
}

void DisplayController::applyBrightnessProbe(const DisplayRecord& display, std::optional<std::int64_t> maximum,
                                             bool hardware, std::optional<double> value) {
    if (brightnessDisabledKeys_.count(display.identityKey()) || !isListed(display)) return;
    const auto id = display.id;
    if (maximum) ddcBrightnessMaximum_[id] = *maximum;

    // A display that turns out to have hardware brightness while its overlay dims it: the level moves to
    // the hardware, and the overlay goes back to neutral once the hardware is there.
    auto takeOverFromOverlay = [&](bool wasSoftware) {
        if (!wasSoftware || std::abs(overlays_.level(id) - 1.0) < overlaySameWithin || !brightness_.count(id))
            return false;
        setBrightness(display, false, brightness_.at(id));
        return true;
    };

    if (hardware && !value) {
        bool wasSoftware = softwareBrightnessIDs_.erase(id) > 0;
        ddcBrightnessMaximum_[id] = 0;
        double level = 1.0;
        if (auto it = brightness_.find(id); it != brightness_.end()) {
            level = it->second;
        } else if (auto stored = profileDocument_.lastKnown.find(display.identityKey());
                   stored != profileDocument_.lastKnown.end() && stored->second.brightness) {
            level = *stored->second.brightness;
        }
        publishBrightness(id, level);
        takeOverFromOverlay(wasSoftware);
        return;
    }
    if (value) {
        bool wasSoftware = softwareBrightnessIDs_.erase(id) > 0;
        if (brightnessPending_.count(id)) {
            if (wasSoftware) emit changed();
            return;
        }
        observedHardwareBrightness_[id] = *value;
        if (takeOverFromOverlay(wasSoftware)) return;
        // What a reading of a panel stands for depends on its headroom: the probe's answer publishes it.
        if (display.builtin && extendedRangeUnknown(id)) return;
        auto overlay = overlays_.level(id);
        if (sameLevel(overlay, 1.0, overlaySameWithin) && editedLongAgo(id)) {
            auto level = display.builtin && extendedCapableIDs_.count(id) ? extendedLevelFromHardware(*value) : *value;
            publishBrightness(id, level);
            syncRememberedBrightness(display);
        } else if (wasSoftware) {
            emit changed();
        }
        return;
    }
    if (display.builtin) return;
    if (softwareBrightnessIDs_.insert(id).second) {
        // From here the overlay alone moves the picture, which stays at the hardware level it had: the
        // slider starts from what the overlay does now, not from that hardware level.
        publishBrightness(id, overlays_.target(id).value_or(overlays_.level(id)));
        return;
    }
    publishBrightness(id, brightness_.count(id) ? brightness_.at(id) : 1.0);
}

void DisplayController::syncRememberedBrightness(const DisplayRecord& display) {
    if (layoutRestoreUntil_ && env_.clock.continuous() < *layoutRestoreUntil_) return;
    auto level = brightness_.find(display.id);
    auto stored = profileDocument_.lastKnown.find(display.identityKey());
    if (level == brightness_.end() || stored == profileDocument_.lastKnown.end() || !stored->second.brightness) return;
    if (std::abs(*stored->second.brightness - level->second) <= 0.01) return;
    auto key = display.identityKey();
    bool online = std::any_of(displays_.begin(), displays_.end(), [&](const DisplayRecord& record) {
        return record.online && record.identityKey() == key;
    });
    if (!online) return;
    stored->second.brightness = level->second;
    saveProfiles();
}

} // namespace kivo
