// Layout memory: the snapshot that records the arrangement, the wake sequence, and putting saved settings
// back.
#include "displays/DisplayController.h"

namespace kivo {

void DisplayController::scheduleLayoutSnapshot() {
    layoutSnapshotWork_.start(layoutSnapshotDelay, guarded([this] { snapshotLayout(); }));
}

void DisplayController::snapshotLayout() {
    if (layoutRestoreUntil_ && env_.clock.continuous() < *layoutRestoreUntil_) return;
    // While saved settings are being put back the arrangement is half-way: recording it would overwrite them.
    if (layoutInFlight_ || layoutPending_) return;
    env_.system.invalidate();
    auto changes = planLayoutSnapshot(
        displays_, disabledByKIVO_, [this](std::uint32_t id) { return env_.system.liveDisplay(id); },
        env_.system.mainDisplayID(), profileDocument_.lastKnown);
    if (changes.empty()) return;
    for (auto& [key, settings] : changes) {
        profileDocument_.lastKnown[key] = std::move(settings);
        breakMirrorCycle(profileDocument_.lastKnown, key);
    }
    saveProfiles();
}

void DisplayController::systemDidWake() {
    startCaffeinate();
    reloadProfiles();
    layoutRestoreUntil_ = env_.clock.continuous() + layoutRestoreHold;
    wakeRestore_.start(wakeSettleDelay, guarded([this] { applyLayout(profileDocument_.lastKnown); }));
}

void DisplayController::applyLayout(const std::map<std::string, DisplaySettings>& settings) {
    auto tool = locateTool(displayToolName);
    if (!tool) return;
    if (toolBusy()) {
        // One at a time; any number of requests meanwhile make one more, from the map as it is then.
        layoutPending_ = true;
        return;
    }
    layoutInFlight_ = true;
    auto plan = planLayoutApplication(displays_, settings, env_.system.mainDisplayID());
    env_.background.post([this, alive = std::weak_ptr<int>(alive_), &main = env_.main, run = env_.tools.runChecked,
                          tool = *tool, plan = std::move(plan)]() mutable {
        for (const auto& command : plan.commands) {
            try {
                run(tool, command.arguments, command.timeout);
            } catch (const std::exception&) {
                // The next step is tried all the same.
            }
        }
        main.post([this, alive, brightness = std::move(plan.brightness)]() mutable {
            if (alive.lock()) finishLayout(std::move(brightness));
        });
    });
}

void DisplayController::finishLayout(std::vector<std::pair<std::uint32_t, RememberedLevel>> brightness) {
    layoutInFlight_ = false;
    for (const auto& [id, level] : brightness) {
        auto display = std::find_if(displays_.begin(), displays_.end(),
                                    [id = id](const DisplayRecord& record) { return record.id == id; });
        if (display != displays_.end()) putBackRememberedLevel(*display, level);
    }
    refreshDisplays(false);
    startPendingWork();
}

} // namespace kivo
