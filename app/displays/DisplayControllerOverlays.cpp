// Software brightness overlays: the controller's side of its `BrightnessOverlays`, and the probe of
// extended-dynamic-range headroom.
#include "displays/DisplayController.h"

#include <cmath>
#include <utility>
#include <vector>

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
        .extendedRange = [this](std::uint32_t id) { return extendedCapable(id); },
        .say = [this](std::string message) { setMessage(std::move(message)); },
        .helperStopped =
            [this](std::uint32_t id) {
                if (const auto* display = onlineDisplay(id)) scheduleHardwareProbe(*display);
            },
    };
}

void DisplayController::probeExtendedDynamicRange() {
    const auto probe = states_.startProbe();
    // Without an answer the panels keep what was known of them, and what waited for it goes ahead.
    auto unanswered = guarded([this, probe] { applyExtendedDynamicRangeProbe(extendedCapableIDs(), probe); });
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

void DisplayController::applyExtendedDynamicRangeProbe(const std::set<std::uint32_t>& capable,
                                                       std::optional<std::uint64_t> probe) {
    for (auto id : capable) {
        if (!states_.probeSpeaksFor(id, probe)) continue;
        for (const auto& display : displays_) {
            if (display.id != id || !display.online || !display.builtin) continue;
            if (!brightnessDisabledKeys_.count(display.identityKey())) overlays_.start(id, 1.0);
            break;
        }
    }
    // A panel that mirrors another display has no screen of its own for the probe to see: it is the same
    // panel, so what was known of its range stands.
    auto seen = capable;
    for (const auto& display : displays_)
        if (display.online && display.mirrorOf != 0 && extendedCapable(display.id)) seen.insert(display.id);
    const auto [answered, held, setChanged] = states_.applyProbe(seen, probe);
    if (!setChanged && answered.empty()) return;
    std::vector<std::pair<DisplayRecord, double>> beyondHardware;
    for (const auto& display : displays_) {
        const auto id = display.id;
        auto* spell = states_.spell(id);
        // A panel that came on screen after this probe started waits for its own probe's answer.
        if (!spell || !display.builtin || !display.online || held.count(id) || !states_.probeSpeaksFor(id, probe) ||
            (!setChanged && !answered.count(id)) || spell->pending ||
            brightnessDisabledKeys_.count(display.identityKey()))
            continue;
        if (!isNeutral(overlays_.level(id))) continue;
        if (!spell->observedHardware) continue;
        const double observed = *spell->observedHardware;
        // A reading held back for this answer is published as any reading is; one published already is
        // only mapped anew.
        if (answered.count(id) && !editedLongAgo(id)) continue;
        // A level beyond the hardware's range stays, and the overlay shows it again.
        if (auto beyond = levelBeyondHardwareOnRecord(display, observed)) {
            beyondHardware.emplace_back(display, *beyond);
            continue;
        }
        spell->level = extendedCapable(id) ? extendedLevelFromHardware(observed) : observed;
        spell->levelChosen = true;
        updateCaptureSwitch();
        if (answered.count(id)) syncRememberedBrightness(display);
    }
    for (auto id : held) {
        const auto* display = onlineDisplay(id);
        const auto* spell = states_.spell(id);
        if (display && spell && spell->level && isListed(*display) &&
            !brightnessDisabledKeys_.count(display->identityKey()))
            driveBrightness(*display, *spell->level);
    }
    for (const auto& [display, level] : beyondHardware) setBrightness(display, false, level);
    emit changed();
}

} // namespace kivo
