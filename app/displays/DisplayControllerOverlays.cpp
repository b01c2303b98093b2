// Software brightness overlays: the helper of each display, its animated level, the write queue that
// hands it only the newest level, and the probe of extended-dynamic-range headroom.
#include "displays/DisplayController.h"

#include <cmath>

namespace kivo {

namespace {
// A helper that takes longer than this to accept one level line is taken for hung and ended, so the
// shared write queue is never held by it.
constexpr Seconds overlayWriteTimeout{5};

bool isNeutral(double level) { return std::abs(level - 1.0) < overlaySameWithin; }
} // namespace

bool DisplayController::hasOverlayHelper(std::uint32_t id) const {
    auto entry = brightnessOverlays_.find(id);
    return entry != brightnessOverlays_.end() && !entry->second.process->exitStatus();
}

void DisplayController::setOverlayTarget(std::uint32_t id, double level) {
    overlayTargets_[id] = level;
    if (animatingOverlays_.insert(id).second) animateOverlay(id);
}

void DisplayController::animateOverlay(std::uint32_t id) {
    overlayAnimationSteps_.erase(id);
    auto target = overlayTargets_.find(id);
    if (target == overlayTargets_.end()) {
        animatingOverlays_.erase(id);
        return;
    }
    const double goal = target->second;
    const double before = overlayLevels_.count(id) ? overlayLevels_.at(id) : 1.0;
    const double next = nextOverlayLevel(before, goal);
    writeOverlayLevel(id, next);
    const double after = overlayLevels_.count(id) ? overlayLevels_.at(id) : 1.0;
    if (std::abs(after - next) < overlaySameWithin && std::abs(next - goal) >= overlaySameWithin) {
        overlayAnimationSteps_[id] =
            env_.main.postAfter(overlayStepInterval, guarded([this, id] { animateOverlay(id); }));
        return;
    }
    animatingOverlays_.erase(id);
    overlayTargets_.erase(id);
}

void DisplayController::writeOverlayLevel(std::uint32_t id, double level) {
    if (auto work = neutralOverlayWork_.find(id); work != neutralOverlayWork_.end()) {
        work->second.cancel();
        neutralOverlayWork_.erase(work);
    }
    if (isNeutral(level)) {
        if (hasOverlayHelper(id)) {
            queueOverlayLevel(id, 1.0);
            overlayLevels_[id] = 1.0;
            if (extendedCapable(id)) return;
            neutralOverlayWork_[id] = env_.main.postAfter(neutralOverlayDelay, guarded([this, id] {
                                                              neutralOverlayWork_.erase(id);
                                                              removeOverlay(id);
                                                          }));
            return;
        }
        if (!extendedCapable(id)) {
            removeOverlay(id);
            return;
        }
        level = 1.0;
    } else if (hasOverlayHelper(id)) {
        queueOverlayLevel(id, level);
        overlayLevels_[id] = level;
        return;
    }
    startOverlayHelper(id, level);
}

void DisplayController::queueOverlayLevel(std::uint32_t id, double level) {
    pendingOverlayLevels_[id] = level;
    if (scheduledOverlayWrites_.insert(id).second) flushOverlayWrites(id);
}

// The main-thread half of the write job: takes the newest level and hands one line to the write queue,
// which comes back here for the next one.
void DisplayController::flushOverlayWrites(std::uint32_t id) {
    auto pending = pendingOverlayLevels_.find(id);
    auto overlay = brightnessOverlays_.find(id);
    if (pending == pendingOverlayLevels_.end()) {
        scheduledOverlayWrites_.erase(id);
        return;
    }
    const double level = pending->second;
    pendingOverlayLevels_.erase(pending);
    if (overlay == brightnessOverlays_.end() || overlay->second.process->exitStatus()) {
        scheduledOverlayWrites_.erase(id);
        return;
    }
    auto process = overlay->second.process;
    auto deadline = env_.main.postAfter(overlayWriteTimeout, guarded([this, id, serial = overlay->second.serial] {
                                            auto entry = brightnessOverlays_.find(id);
                                            if (entry == brightnessOverlays_.end() || entry->second.serial != serial)
                                                return;
                                            // Its exit reports it, as any helper that stops on its own.
                                            entry->second.process->terminate();
                                            entry->second.process->closeInput();
                                        }));
    overlayWriteQueue_->post([process, line = overlayLevelText(level) + "\n", deadline, &main = env_.main,
                              next = guarded([this, id] { flushOverlayWrites(id); })]() mutable {
        // A helper that has gone refuses the write; its exit handler reports it.
        process->writeInput(line);
        deadline.cancel();
        main.post(std::move(next));
    });
}

void DisplayController::startOverlayHelper(std::uint32_t id, double level) {
    if (hasOverlayHelper(id)) return;
    if (brightnessOverlays_.count(id)) removeOverlay(id);
    const char* toolName = xdrToolName;
    for (const auto& record : displays_) {
        if (record.id != id) continue;
        if (record.builtin) toolName = colorToolName;
        break;
    }
    auto tool = locateTool(toolName);
    if (!tool) {
        setMessage("Software brightness is unavailable.");
        return;
    }
    ChildProcessOptions options;
    options.path = *tool;
    options.arguments = {std::to_string(id), overlayLevelText(level)};
    options.input = ChildStream::pipe;
    options.output = ChildStream::discard;
    options.errors = ChildStream::discard;
    auto serial = ++overlaySerial_;
    ChildProcessHandlers handlers;
    handlers.onExit = guarded([this, id, serial](int) { overlayHelperExited(id, serial); });
    std::unique_ptr<ChildProcess> process;
    try {
        process = env_.children.launch(options, std::move(handlers), env_.main);
    } catch (const std::exception& error) {
        setMessage(error.what());
        return;
    }
    brightnessOverlays_[id] = Overlay{std::shared_ptr<ChildProcess>(std::move(process)), serial};
    overlayLevels_[id] = level;
}

void DisplayController::removeOverlay(std::uint32_t id) {
    overlayTargets_.erase(id);
    animatingOverlays_.erase(id);
    if (auto step = overlayAnimationSteps_.find(id); step != overlayAnimationSteps_.end()) {
        step->second.cancel();
        overlayAnimationSteps_.erase(step);
    }
    if (auto work = neutralOverlayWork_.find(id); work != neutralOverlayWork_.end()) {
        work->second.cancel();
        neutralOverlayWork_.erase(work);
    }
    overlayLevels_.erase(id);
    pendingOverlayLevels_.erase(id);
    auto entry = brightnessOverlays_.find(id);
    if (entry == brightnessOverlays_.end()) return;
    auto process = std::move(entry->second.process);
    brightnessOverlays_.erase(entry);
    if (!process->exitStatus()) process->terminate();
    // Closed after any write still on the queue; the helper puts the display back when its input ends.
    overlayWriteQueue_->post([process] { process->closeInput(); });
}

void DisplayController::overlayHelperExited(std::uint32_t id, std::uint64_t serial) {
    auto entry = brightnessOverlays_.find(id);
    if (entry == brightnessOverlays_.end() || entry->second.serial != serial) return;
    auto process = std::move(entry->second.process);
    brightnessOverlays_.erase(entry);
    overlayLevels_.erase(id);
    overlayWriteQueue_->post([process] { process->closeInput(); });
    setMessage("Brightness control stopped unexpectedly.");
    if (const auto* display = onlineDisplay(id)) scheduleHardwareProbe(*display);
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
            if (!brightnessDisabledKeys_.count(display.identityKey())) startOverlayHelper(id, 1.0);
            break;
        }
    }
    const auto [answered, held, setChanged] = states_.applyProbe(capable, probe);
    if (!setChanged && answered.empty()) return;
    for (const auto& display : displays_) {
        const auto id = display.id;
        auto* spell = states_.spell(id);
        if (!spell || !display.builtin || !display.online || held.count(id) || (!setChanged && !answered.count(id)) ||
            spell->pending || brightnessDisabledKeys_.count(display.identityKey()))
            continue;
        if (!isNeutral(overlayLevels_.count(id) ? overlayLevels_.at(id) : 1.0)) continue;
        if (!spell->observedHardware) continue;
        const double observed = *spell->observedHardware;
        // A reading held back for this answer is published as any reading is; one published already is
        // only mapped anew.
        if (answered.count(id) && !editedLongAgo(id)) continue;
        spell->level = extendedCapable(id) ? extendedLevelFromHardware(observed) : observed;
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
    emit changed();
}

} // namespace kivo
