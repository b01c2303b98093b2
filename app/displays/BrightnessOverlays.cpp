/*
 * Runs one overlay helper process per display and keeps each display's overlay level in step with
 * it. setTarget starts an animation that moves the level one nextOverlayLevel step per
 * overlayStepInterval through write. write picks the path: a neutral level either keeps the helper
 * at 1.0 or ends it, and any other level is queued for a running helper or starts a new one.
 * queueLevel and flushWrites keep at most one line per display on the write queue, with only the
 * newest pending level kept beside it. Helper serial numbers and guarded callbacks stop timeouts
 * and exits of replaced helpers, and work arriving after destruction, from acting.
 */
#include "displays/BrightnessOverlays.h"

#include "displays/BrightnessLevels.h"

#include <cmath>
#include <exception>
#include <vector>

namespace kivo {

namespace {
// A helper that takes longer than this to accept one level line is taken for hung and ended, so the
// shared write queue is never held by it.
constexpr Seconds overlayWriteTimeout{5};

// For example, 0.9995 counts as neutral and 0.998 does not.
bool isNeutral(double level) { return std::abs(level - 1.0) < overlaySameWithin; }
} // namespace

BrightnessOverlays::BrightnessOverlays(BrightnessOverlaysEnvironment environment) : env_(std::move(environment)) {}

// Each closure holds a shared pointer to the process, so the process lives until the write queue
// reaches it.
BrightnessOverlays::~BrightnessOverlays() {
    for (auto& [id, task] : animationSteps_) task.cancel();
    for (auto& [id, task] : neutralWork_) task.cancel();
    for (auto& [id, helper] : helpers_) {
        if (!helper.process->exitStatus()) helper.process->terminate();
        // Closed and released on the write queue's turn, after any write still under way.
        env_.writeQueue.post([process = helper.process] { process->closeInput(); });
    }
}

bool BrightnessOverlays::hasHelper(std::uint32_t id) const {
    auto entry = helpers_.find(id);
    return entry != helpers_.end() && !entry->second.process->exitStatus();
}

double BrightnessOverlays::level(std::uint32_t id) const {
    auto entry = levels_.find(id);
    return entry == levels_.end() ? 1.0 : entry->second;
}

std::optional<double> BrightnessOverlays::target(std::uint32_t id) const {
    auto entry = targets_.find(id);
    if (entry == targets_.end()) return std::nullopt;
    return entry->second;
}

void BrightnessOverlays::setTarget(std::uint32_t id, double level) {
    targets_[id] = level;
    // The insert succeeds only when no animation runs for the display; a running one picks up the
    // new target at its next step.
    if (animating_.insert(id).second) animate(id);
}

void BrightnessOverlays::animate(std::uint32_t id) {
    // The handle belongs to the step now running, so it is dropped before a new one may be stored.
    animationSteps_.erase(id);
    auto target = targets_.find(id);
    if (target == targets_.end()) {
        animating_.erase(id);
        return;
    }
    const double goal = target->second;
    const double next = nextOverlayLevel(level(id), goal);
    write(id, next);
    // The animation continues only if write really recorded `next` and the goal is not yet
    // reached. A helper that could not start, or an overlay removed at neutral, ends it here.
    if (std::abs(level(id) - next) < overlaySameWithin && std::abs(next - goal) >= overlaySameWithin) {
        animationSteps_[id] = env_.main.postAfter(overlayStepInterval, guarded([this, id] { animate(id); }));
        return;
    }
    animating_.erase(id);
    targets_.erase(id);
}

void BrightnessOverlays::write(std::uint32_t id, double level) {
    // Any new level cancels a pending neutral removal, so a display that leaves neutral within the
    // delay keeps its helper.
    if (auto work = neutralWork_.find(id); work != neutralWork_.end()) {
        work->second.cancel();
        neutralWork_.erase(work);
    }
    if (isNeutral(level)) {
        if (hasHelper(id)) {
            queueLevel(id, 1.0);
            levels_[id] = 1.0;
            // Displays with headroom keep their helper at neutral, so boosting later needs no new
            // launch.
            if (env_.extendedRange(id)) return;
            neutralWork_[id] = env_.main.postAfter(neutralOverlayDelay, guarded([this, id] {
                                                       neutralWork_.erase(id);
                                                       remove(id);
                                                   }));
            return;
        }
        if (!env_.extendedRange(id)) {
            remove(id);
            return;
        }
        // A display with headroom and no helper gets one started at exactly 1.0.
        level = 1.0;
    } else if (hasHelper(id)) {
        queueLevel(id, level);
        levels_[id] = level;
        return;
    }
    start(id, level);
}

void BrightnessOverlays::queueLevel(std::uint32_t id, double level) {
    pendingLevels_[id] = level;
    // scheduledWrites_ marks a running write job; only the first level queued while idle starts
    // one.
    if (scheduledWrites_.insert(id).second) flushWrites(id);
}

// The main-thread half of the write job: takes the newest level and hands one line to the write queue,
// which comes back here for the next one.
void BrightnessOverlays::flushWrites(std::uint32_t id) {
    auto pending = pendingLevels_.find(id);
    auto helper = helpers_.find(id);
    // With nothing pending the job ends, and the next queueLevel starts a new one.
    if (pending == pendingLevels_.end()) {
        scheduledWrites_.erase(id);
        return;
    }
    const double level = pending->second;
    pendingLevels_.erase(pending);
    if (helper == helpers_.end() || helper->second.process->exitStatus()) {
        scheduledWrites_.erase(id);
        return;
    }
    auto process = helper->second.process;
    // The serial check keeps a late timeout from ending a helper launched after this one.
    auto deadline = env_.main.postAfter(overlayWriteTimeout, guarded([this, id, serial = helper->second.serial] {
                                            auto entry = helpers_.find(id);
                                            if (entry == helpers_.end() || entry->second.serial != serial) return;
                                            // Its exit reports it, as any helper that stops on its own.
                                            entry->second.process->terminate();
                                            entry->second.process->closeInput();
                                        }));
    // After the line is written, the deadline is cancelled and flushWrites runs again on the main
    // thread to send whatever level arrived meanwhile.
    env_.writeQueue.post([process, line = overlayLevelText(level) + "\n", deadline, &main = env_.main,
                          next = guarded([this, id] { flushWrites(id); })]() mutable {
        // A helper that has gone refuses the write; its exit handler reports it.
        process->writeInput(line);
        deadline.cancel();
        main.post(std::move(next));
    });
}

void BrightnessOverlays::start(std::uint32_t id, double level) {
    if (hasHelper(id)) return;
    // An entry whose process has already exited but has not been handled yet is cleared before a
    // new launch.
    if (helpers_.count(id)) remove(id);
    auto tool = env_.locateHelper(id);
    if (!tool) {
        env_.say("Software brightness is unavailable.");
        return;
    }
    ChildProcessOptions options;
    options.path = *tool;
    // The helper receives the display and its first level as arguments, so it starts dimmed
    // without waiting for a line.
    options.arguments = {std::to_string(id), overlayLevelText(level)};
    options.input = ChildStream::pipe;
    options.output = ChildStream::discard;
    options.errors = ChildStream::discard;
    // Serials grow with each launch and are never reused within a run.
    auto serial = ++serial_;
    ChildProcessHandlers handlers;
    handlers.onExit = guarded([this, id, serial](int) { helperExited(id, serial); });
    std::unique_ptr<ChildProcess> process;
    try {
        process = env_.children.launch(options, std::move(handlers), env_.main);
    } catch (const std::exception& error) {
        env_.say(error.what());
        return;
    }
    helpers_[id] = Helper{std::shared_ptr<ChildProcess>(std::move(process)), serial};
    levels_[id] = level;
}

void BrightnessOverlays::remove(std::uint32_t id) {
    targets_.erase(id);
    animating_.erase(id);
    if (auto step = animationSteps_.find(id); step != animationSteps_.end()) {
        step->second.cancel();
        animationSteps_.erase(step);
    }
    if (auto work = neutralWork_.find(id); work != neutralWork_.end()) {
        work->second.cancel();
        neutralWork_.erase(work);
    }
    levels_.erase(id);
    pendingLevels_.erase(id);
    auto entry = helpers_.find(id);
    if (entry == helpers_.end()) return;
    // The process is moved out before its entry is erased, so the queued close can still reach it.
    auto process = std::move(entry->second.process);
    helpers_.erase(entry);
    if (!process->exitStatus()) process->terminate();
    // Closed after any write still on the queue; the helper puts the display back when its input ends.
    env_.writeQueue.post([process] { process->closeInput(); });
}

void BrightnessOverlays::removeAllBut(const std::set<std::uint32_t>& keep) {
    // IDs are collected first because remove erases from helpers_.
    std::vector<std::uint32_t> stray;
    for (const auto& [id, helper] : helpers_)
        if (!keep.count(id)) stray.push_back(id);
    for (auto id : stray) remove(id);
}

void BrightnessOverlays::helperExited(std::uint32_t id, std::uint64_t serial) {
    auto entry = helpers_.find(id);
    // Exits of helpers that were replaced or removed are ignored.
    if (entry == helpers_.end() || entry->second.serial != serial) return;
    auto process = std::move(entry->second.process);
    helpers_.erase(entry);
    levels_.erase(id);
    env_.writeQueue.post([process] { process->closeInput(); });
    env_.say("Brightness control stopped unexpectedly.");
    env_.helperStopped(id);
}

} // namespace kivo
