// Software brightness overlays: the controller's side of its `BrightnessOverlays`, and the probe of
// extended-dynamic-range headroom.
#include "displays/DisplayController.h"

#include <cmath>

namespace kivo {

namespace {
bool isNeutral(double level) { return std::abs(level - 1.0) < overlaySameWithin; }
} // namespace

BrightnessOverlaysEnvironment DisplayController::overlaysEnvironment() {
    return {
        .main = env_.main,
        .writeQueue = env_.serialQueue("com.kivokit.app.overlay-write"),
        .children = env_.children,
        .locateHelper =
            [this](std::uint32_t id) {
                const char* toolName = xdrToolName;
                for (const auto& record : displays_) {
                    if (record.id != id) continue;
                    if (record.builtin) toolName = colorToolName;
                    break;
                }
                return locateTool(toolName);
            },
        .extendedRange = [this](std::uint32_t id) { return extendedCapableIDs_.count(id) > 0; },
        .say = [this](std::string message) { setMessage(std::move(message)); },
        .helperStopped =
            [this](std::uint32_t id) {
                if (const auto* display = onlineDisplay(id)) scheduleHardwareProbe(*display);
            },
    };
}

void DisplayController::probeExtendedDynamicRange() {
    const auto probe = ++extendedProbes_;
    std::set<std::uint32_t> onScreen;
    for (const auto& display : displays_)
        if (display.builtin && display.online) onScreen.insert(display.id);
    for (auto id : onScreen)
        if (!builtInsOnScreen_.count(id)) extendedRangeUnknown_.emplace(id, probe);
    builtInsOnScreen_ = std::move(onScreen);
    // Without an answer the panels keep what was known of them, and what waited for it goes ahead.
    auto unanswered = guarded([this, probe] { applyExtendedDynamicRangeProbe(extendedCapableIDs_, probe); });
    auto tool = locateTool(xdrToolName);
    if (!tool) return unanswered();
    env_.background.post([run = env_.tools.runChecked, tool = *tool, &main = env_.main, unanswered,
                          apply = guarded([this, probe](const std::set<std::uint32_t>& capable) {
                              applyExtendedDynamicRangeProbe(capable, probe);
                          })]() mutable {
        std::optional<std::set<std::uint32_t>> capable;
        try {
            capable = parseExtendedDynamicRangeProbe(run(tool, {"--probe"}, extendedDynamicRangeProbeTimeout));
        } catch (const std::exception&) {
        }
        if (!capable) return main.post(std::move(unanswered));
        main.post([apply = std::move(apply), capable = *capable]() mutable { apply(capable); });
    });
}

void DisplayController::keepExtendedRangeOfDisplaysOff(const std::set<std::uint32_t>& before,
                                                       const std::map<std::uint32_t, std::string>& previousKeys) {
    for (auto id : before) {
        auto key = previousKeys.find(id);
        if (key == previousKeys.end()) continue;
        for (const auto& display : displays_)
            if (display.id == id && !display.online && display.identityKey() == key->second)
                extendedCapableIDs_.insert(id);
    }
}

void DisplayController::applyExtendedDynamicRangeProbe(const std::set<std::uint32_t>& capable,
                                                       std::optional<std::uint64_t> probe) {
    for (auto id : capable) {
        for (const auto& record : displays_) {
            if (record.id != id || !record.online || !record.builtin) continue;
            if (!brightnessDisabledKeys_.count(record.identityKey())) overlays_.start(id, 1.0);
            break;
        }
    }
    // Answered: the panels that came on screen before this probe started.
    std::set<std::uint32_t> answered;
    for (auto it = extendedRangeUnknown_.begin(); it != extendedRangeUnknown_.end();) {
        if (probe && it->second > *probe) {
            ++it;
            continue;
        }
        answered.insert(it->first);
        it = extendedRangeUnknown_.erase(it);
    }
    std::set<std::uint32_t> held;
    for (auto id : answered)
        if (heldBrightness_.erase(id)) held.insert(id);

    // The probe sees only screens: a panel that is off keeps what was found while it was on.
    auto known = capable;
    for (auto id : extendedCapableIDs_)
        for (const auto& display : displays_)
            if (display.id == id && !display.online) known.insert(id);
    const bool setChanged = known != extendedCapableIDs_;
    if (!setChanged && answered.empty()) return;
    extendedCapableIDs_ = std::move(known);
    for (const auto& display : displays_) {
        const auto id = display.id;
        if (!display.builtin || !display.online || held.count(id) || (!setChanged && !answered.count(id)) ||
            brightnessPending_.count(id) || brightnessDisabledKeys_.count(display.identityKey()))
            continue;
        if (!isNeutral(overlays_.level(id))) continue;
        auto observed = observedHardwareBrightness_.find(id);
        if (observed == observedHardwareBrightness_.end()) continue;
        // A reading held back for this answer is published as any reading is; one published already is
        // only mapped anew.
        if (answered.count(id) && !editedLongAgo(id)) continue;
        brightness_[id] =
            extendedCapableIDs_.count(id) ? extendedLevelFromHardware(observed->second) : observed->second;
        updateCaptureSwitch();
        if (answered.count(id)) syncRememberedBrightness(display);
    }
    for (auto id : held) {
        const auto* display = onlineDisplay(id);
        auto level = brightness_.find(id);
        if (display && level != brightness_.end() && isListed(*display) &&
            !brightnessDisabledKeys_.count(display->identityKey()))
            driveBrightness(*display, level->second);
    }
    emit changed();
}

} // namespace kivo
