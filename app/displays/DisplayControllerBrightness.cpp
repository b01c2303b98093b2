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
    if (auto* spell = states_.spell(id)) spell->level = level;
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
        const auto* spell = states_.spell(display.id);
        return display.online && display.builtin && !brightnessDisabledKeys_.count(display.identityKey()) && spell &&
               spell->level;
    });
    if (it == displays_.end()) return;
    // A copy: setting the level may not change the list, but the record must outlive any change.
    auto display = *it;
    const auto& spell = *states_.spell(display.id);
    auto current = *spell.level;
    if (spell.unconfirmed) current = shownBrightness(display).value_or(current);
    setBrightness(display, true, brightnessStep(up, fine, current));
    const auto* after = states_.spell(display.id);
    if (after && after->level && env_.showBrightnessIndicator) env_.showBrightnessIndicator(display.id, *after->level);
}

void DisplayController::setBrightness(const DisplayRecord& display, bool remember, double level) {
    if (brightnessDisabledKeys_.count(display.identityKey()) || !isListed(display)) return;
    const auto id = display.id;
    level = std::isnan(level) ? 0.0 : std::clamp(level, 0.0, 1.0);
    if (auto* spell = states_.spell(id)) {
        spell->levelChosen = true;
        // A remembered level still waiting for the back-end is older than this one.
        spell->levelToPutBack.reset();
    }
    publishBrightness(id, level);
    if (remember) rememberDisplaySettings(display, std::nullopt, MirrorChoice::current());
    auto* spell = states_.spell(id);
    if (!spell) return;
    spell->lastEdit = env_.clock.uptime();
    if (display.builtin && extendedRangeUnknown(id)) {
        // Split without knowing the panel's headroom, the level would land elsewhere: it waits for the probe,
        // and an older change still under way stops.
        spell->revision = states_.nextRevision();
        spell->pending = false;
        spell->held = true;
        return;
    }
    driveBrightness(display, level);
}

std::optional<double> DisplayController::shownBrightness(const DisplayRecord& display) const {
    const auto* spell = states_.spell(display.id);
    if (!spell || !spell->observedHardware) return std::nullopt;
    const double observed = *spell->observedHardware;
    if (!display.builtin || !extendedCapable(display.id)) return observed;
    return extendedLevelFromCombined({observed, overlays_.level(display.id)});
}

bool DisplayController::editedLongAgo(std::uint32_t id) const {
    const auto* spell = states_.spell(id);
    return !spell || !spell->lastEdit || env_.clock.uptime() - *spell->lastEdit > brightnessEditHold;
}

bool DisplayController::extendedCapable(std::uint32_t id) const {
    const auto* record = states_.find(id);
    return record && record->extendedCapable;
}

void DisplayController::driveBrightness(const DisplayRecord& display, double level) {
    const auto id = display.id;
    auto* spell = states_.spell(id);
    if (!spell) return;
    if (spell->software) {
        setOverlayTarget(id, level);
        return;
    }
    CombinedLevels targets{level, 1.0};
    if (display.builtin && extendedCapable(id)) targets = combinedXDRLevels(level);

    auto revision = spell->revision = states_.nextRevision();
    spell->pending = true;
    const auto maximum = spell->ddcBrightnessMaximum;

    // Dimming by the overlay starts at once; a brighter overlay waits until the hardware has arrived.
    auto current = overlays_.level(id);
    if (targets.overlay < current ||
        (spell->observedHardware && sameLevel(*spell->observedHardware, targets.hardware, hardwareArrivedWithin)))
        setOverlayTarget(id, targets.overlay);
    ++displayWritesPosted_[id];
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
    userActed();
    const auto id = display.id;
    const auto key = display.identityKey();
    if (enabled) {
        brightnessDisabledKeys_.erase(key);
        updateCaptureSwitch();
        if (auto* spell = states_.spell(id)) {
            spell->level.reset();
            spell->observedHardware.reset();
        }
        updateCaptureSwitch();
        emit changed();
        scheduleHardwareProbe(display);
    } else {
        brightnessDisabledKeys_.insert(key);
        updateCaptureSwitch();
        if (auto* spell = states_.spell(id)) {
            // An older change still under way stops.
            spell->revision = states_.nextRevision();
            spell->pending = false;
            spell->level.reset();
        }
        updateCaptureSwitch();
        removeOverlay(id);
        emit changed();
    }
    // A std::set is already in ascending order.
    platform::DefaultValue::Array keys;
    for (const auto& disabled : brightnessDisabledKeys_) keys.push_back(platform::DefaultValue::string(disabled));
    env_.defaults.set(brightnessDisabledDisplaysKey, platform::DefaultValue::array(std::move(keys)));
}

std::optional<BrightnessBackEnd> DisplayController::brightnessBackEndOf(const DisplayRecord& display) const {
    const auto* spell = states_.spell(display.id);
    if (!spell) return std::nullopt;
    if (display.builtin) return BrightnessBackEnd::hardware;
    if (!spell->backEndKnown) return std::nullopt;
    return spell->software ? BrightnessBackEnd::software : BrightnessBackEnd::hardware;
}

void DisplayController::putBackRememberedLevel(const DisplayRecord& display, const RememberedLevel& level) {
    auto backEnd = brightnessBackEndOf(display);
    if (!backEnd) {
        // A monitor that has just come back starts on the overlay until its probe answers: put there, the level
        // would be carried to the hardware the probe finds.
        if (auto* spell = states_.spell(display.id); spell && isListed(display)) spell->levelToPutBack = level;
        return;
    }
    if (*backEnd == level.backEnd) setBrightness(display, false, level.level);
}

void DisplayController::applyBrightnessProbe(const DisplayRecord& display, std::optional<std::int64_t> maximum,
                                             bool hardware, std::optional<double> value) {
    decideBrightnessBackEnd(display, maximum, hardware, value);
    auto* spell = states_.spell(display.id);
    if (!spell || !spell->levelToPutBack || !isListed(display)) return;
    auto backEnd = brightnessBackEndOf(display);
    if (!backEnd) return;
    auto level = *std::exchange(spell->levelToPutBack, std::nullopt);
    if (level.backEnd == *backEnd) setBrightness(display, false, level.level);
}

void DisplayController::decideBrightnessBackEnd(const DisplayRecord& display, std::optional<std::int64_t> maximum,
                                                bool hardware, std::optional<double> value) {
    if (brightnessDisabledKeys_.count(display.identityKey()) || !isListed(display)) return;
    const auto id = display.id;
    auto* spell = states_.spell(id);
    if (!spell) return;
    if (maximum) spell->ddcBrightnessMaximum = *maximum;
    // Every answer but a built-in panel's silence says which back-end the level runs on.
    if (hardware || value || !display.builtin) spell->backEndKnown = true;

    // A display that turns out to have hardware brightness while its overlay dims it: the level moves to
    // the hardware, and the overlay goes back to neutral once the hardware is there.
    auto takeOverFromOverlay = [&](bool wasSoftware) {
        const auto* now = states_.spell(id);
        if (!wasSoftware || std::abs(overlays_.level(id) - 1.0) < overlaySameWithin || !now || !now->level)
            return false;
        setBrightness(display, false, *now->level);
        return true;
    };

    if (hardware && !value) {
        bool wasSoftware = std::exchange(spell->software, false);
        spell->ddcBrightnessMaximum = 0;
        double level = 1.0;
        if (spell->level) {
            level = *spell->level;
        } else if (auto remembered = rememberedHardwareLevel(display)) {
            level = *remembered;
            spell->levelChosen = true;
        }
        publishBrightness(id, level);
        takeOverFromOverlay(wasSoftware);
        return;
    }
    if (value) {
        bool wasSoftware = std::exchange(spell->software, false);
        if (spell->pending) {
            if (wasSoftware) emit changed();
            return;
        }
        spell->observedHardware = *value;
        if (takeOverFromOverlay(wasSoftware)) return;
        // What a reading of a panel stands for depends on its headroom: the probe's answer publishes it.
        if (display.builtin && extendedRangeUnknown(id)) return;
        auto overlay = overlays_.level(id);
        if (sameLevel(overlay, 1.0, overlaySameWithin) && editedLongAgo(id)) {
            // The panel at an end of its hardware's range may stand for a level beyond it (a new run, or an
            // overlay that ended): that level stays, and the overlay shows it again.
            if (auto beyond = levelBeyondHardwareOnRecord(display, *value)) {
                setBrightness(display, false, *beyond);
                return;
            }
            auto level = display.builtin && extendedCapable(id) ? extendedLevelFromHardware(*value) : *value;
            spell->levelChosen = true;
            publishBrightness(id, level);
            syncRememberedBrightness(display);
        } else if (wasSoftware) {
            emit changed();
        }
        return;
    }
    if (display.builtin) return;
    if (!std::exchange(spell->software, true)) {
        // From here the overlay alone moves the picture, which stays at the hardware level it had: the
        // slider starts from what the overlay does now, not from that hardware level.
        publishBrightness(id, overlays_.target(id).value_or(overlays_.level(id)));
        return;
    }
    publishBrightness(id, spell->level.value_or(1.0));
}

std::optional<double> DisplayController::levelBeyondHardwareOnRecord(const DisplayRecord& display,
                                                                     double reading) const {
    if (!display.builtin || !extendedCapable(display.id)) return std::nullopt;
    auto level = rememberedHardwareLevel(display);
    if (!level) return std::nullopt;
    const double remembered = *level;
    const auto split = combinedXDRLevels(remembered);
    if (sameLevel(split.overlay, 1.0, overlaySameWithin) || !sameLevel(split.hardware, reading, hardwareArrivedWithin))
        return std::nullopt;
    return remembered;
}

std::optional<double> DisplayController::rememberedHardwareLevel(const DisplayRecord& display) const {
    auto stored = profileDocument_.lastKnown.find(display.identityKey());
    if (stored == profileDocument_.lastKnown.end()) return std::nullopt;
    auto remembered = rememberedLevel(stored->second, display.builtin);
    if (!remembered || remembered->backEnd != BrightnessBackEnd::hardware) return std::nullopt;
    return remembered->level;
}

void DisplayController::syncRememberedBrightness(const DisplayRecord& display) {
    if (layoutRestoreUntil_ && env_.clock.continuous() < *layoutRestoreUntil_) return;
    const auto* spell = states_.spell(display.id);
    auto stored = profileDocument_.lastKnown.find(display.identityKey());
    if (!spell || !spell->level || stored == profileDocument_.lastKnown.end() || !stored->second.brightness) return;
    const RememberedLevel now{*spell->level, spell->software && !display.builtin ? BrightnessBackEnd::software
                                                                                 : BrightnessBackEnd::hardware};
    // A level remembered for the other back-end, or for none, gives way to the one the display has now.
    auto remembered = rememberedLevel(stored->second, display.builtin);
    if (remembered && remembered->backEnd == now.backEnd && std::abs(remembered->level - now.level) <= 0.01) return;
    auto key = display.identityKey();
    bool online = std::any_of(displays_.begin(), displays_.end(), [&](const DisplayRecord& record) {
        return record.online && record.identityKey() == key;
    });
    if (!online) return;
    stored->second.remember(now);
    saveProfiles();
}

} // namespace kivo
