/*
 * Runs a frame clock for one display on a scheduler. create picks the first active screen and
 * caches one over its refresh rate. start posts a chain of delayed tasks, each calling the handler
 * with the scheduler clock's uptime plus one period and then posting the next. The tasks hold only
 * a weak pointer to the shared State, so destroying the link ends the chain, and a generation
 * counter bumped by both start and stop makes a task from an earlier run return without firing.
 * The mutex guards display, period, running and generation, and the handler runs outside it.
 */
#include "platform/services/DisplayLink.h"

#include "platform/core/Machine.h"
#include "platform/services/DisplayServer.h"
#include "platform/services/InputState.h"

#include <cmath>

namespace kivo::platform {

namespace {
// The active displays with a screen, as the link sees them.
std::vector<SimScreen> activeScreens() {
    try {
        return readScreens();
    } catch (const MachineError&) {
        // A failed read counts as no screens, so create returns null and setCurrentDisplay returns
        // false.
        return {};
    }
}

double periodOf(std::uint32_t displayID) {
    try {
        auto display = findDisplay(displayID);
        if (!display || !display->currentMode) return 0;
        double rate = display->currentMode->refreshRate;
        // Zero, never a negative or infinite period, for a missing mode or a bad rate; a 120 Hz
        // mode gives about 0.00833 seconds.
        return std::isfinite(rate) && rate > 0 ? 1.0 / rate : 0;
    } catch (const MachineError&) {
        return 0;
    }
}
} // namespace

struct DisplayLink::State {
    State(Scheduler& thread, OutputHandler handler) : thread(thread), handler(std::move(handler)) {}
    Scheduler& thread;
    const OutputHandler handler;
    mutable std::mutex mutex;
    std::uint32_t display = 0;
    double period = 0;
    bool running = false;
    // Changes with every start and stop, so the frame of an earlier run never fires.
    std::uint64_t generation = 0;
};

namespace {
// A display without a refresh rate still gets frames, at the usual 60 Hz.
constexpr double fallbackPeriod = 1.0 / 60.0;

void scheduleFrame(const std::shared_ptr<DisplayLink::State>& state, std::uint64_t generation) {
    double period;
    {
        std::lock_guard lock(state->mutex);
        period = state->period > 0 ? state->period : fallbackPeriod;
    }
    // The posted task keeps no strong reference, so it cannot keep State alive after the link is
    // gone.
    std::weak_ptr<DisplayLink::State> weak = state;
    state->thread.postAfter(Seconds(period), [weak, generation] {
        auto state = weak.lock();
        if (!state) return;
        double period;
        {
            std::lock_guard lock(state->mutex);
            // After stop then start the flag is true again but the generation differs, so the
            // older chain ends here instead of running beside the new one.
            if (!state->running || state->generation != generation) return;
            period = state->period > 0 ? state->period : fallbackPeriod;
        }
        // Period is read again each frame, so setCurrentDisplay takes effect on the next one; at
        // uptime 10.0 with the 60 Hz fallback the handler gets about 10.0167.
        state->handler(state->thread.clock().uptime().count() + period);
        scheduleFrame(state, generation);
    });
}
} // namespace

std::unique_ptr<DisplayLink> DisplayLink::create(Scheduler& thread, OutputHandler handler) {
    if (!handler || inputFault(inputDisplayLinkCreateFault)) return nullptr;
    auto screens = activeScreens();
    if (screens.empty()) return nullptr;
    auto state = std::make_shared<State>(thread, std::move(handler));
    state->display = screens.front().number;
    state->period = periodOf(state->display);
    return std::unique_ptr<DisplayLink>(new DisplayLink(std::move(state)));
}

DisplayLink::~DisplayLink() { stop(); }

bool DisplayLink::setCurrentDisplay(std::uint32_t displayID) {
    if (inputFault(inputDisplayLinkSwitchFault)) return false;
    bool active = false;
    for (const auto& screen : activeScreens()) active = active || screen.number == displayID;
    if (!active) return false;
    auto period = periodOf(displayID);
    std::lock_guard lock(state_->mutex);
    state_->display = displayID;
    state_->period = period;
    return true;
}

std::uint32_t DisplayLink::currentDisplay() const {
    std::lock_guard lock(state_->mutex);
    return state_->display;
}

double DisplayLink::actualOutputPeriod() const {
    std::lock_guard lock(state_->mutex);
    return state_->period;
}

void DisplayLink::start() {
    std::uint64_t generation;
    {
        std::lock_guard lock(state_->mutex);
        // A start while running returns early, so there is only one chain of frames.
        if (state_->running) return;
        state_->running = true;
        generation = ++state_->generation;
    }
    scheduleFrame(state_, generation);
}

void DisplayLink::stop() {
    std::lock_guard lock(state_->mutex);
    state_->running = false;
    ++state_->generation;
}

bool DisplayLink::isRunning() const {
    std::lock_guard lock(state_->mutex);
    return state_->running;
}

std::optional<std::uint32_t> displayWithPoint(double x, double y) {
    std::optional<std::uint32_t> found;
    for (const auto& screen : activeScreens()) {
        // Bounds are half-open: with screens at x 0 and 1512, the first 1512 wide, x 1512 belongs
        // only to the second.
        if (x < screen.x || y < screen.y || x >= screen.x + screen.width || y >= screen.y + screen.height) continue;
        // A point inside two overlapping screens matches neither.
        if (found) return std::nullopt;
        found = screen.number;
    }
    return found;
}

} // namespace kivo::platform
