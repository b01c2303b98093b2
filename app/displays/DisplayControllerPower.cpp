// Turning displays off and on without ever leaving no picture: the built-in display is handed to the
// watchdog, which brings it back when kivo or the last other display goes.
#include "displays/DisplayController.h"

namespace kivo {
namespace {
constexpr Seconds userActivityTimeout{10};
} // namespace

bool DisplayController::isDisplayOn(const DisplayRecord& display) const {
    if (!display.online) return false;
    if (!display.builtin) return true;
    return !disabledByKIVO_.count(display.id);
}

bool DisplayController::hasAnotherVisibleDisplay(const DisplayRecord& display) const {
    auto screens = env_.system.screenIDs();
    std::set<std::uint32_t> visible;
    for (const auto& record : displays_) {
        if (!record.online || !record.active) continue;
        if (record.builtin && disabledByKIVO_.count(record.id)) continue;
        // A monitor that last reported its power as anything but on (standby, off) shows no picture.
        if (auto power = ddcPowerReadings_.find(record.id);
            power != ddcPowerReadings_.end() && power->second != ddcPowerOn)
            continue;
        if (screens.count(record.id)) visible.insert(record.id);
    }
    // A display that is not itself visible cannot be turned off either.
    return visible.count(display.id) && visible.size() >= 2;
}

bool DisplayController::canSwitchDisplays() const { return !toolBusy() && !refreshInFlight_; }

void DisplayController::setDisplayEnabled(const DisplayRecord& display, bool enabled) {
    auto tool = locateTool(displayToolName);
    if (!tool) return;
    // Decided against a list that a running job is about to replace, the switch could leave no picture.
    if (!canSwitchDisplays()) return;
    if (!enabled && !hasAnotherVisibleDisplay(display)) {
        setMessage("Keep another visible display enabled before turning this one off.");
        return;
    }
    if (!enabled && display.builtin) {
        if (!startDisplayWatchdog(display.id)) {
            setMessage("The display safety monitor could not start.");
            return;
        }
        setWorking(true);
        // No command: the watchdog turns the display off itself.
        builtInConfirmWork_.start(builtInConfirmDelay, [this, display] { confirmBuiltInDisabled(display); });
        return;
    }
    setWorking(true);
    runDisplaySwitch(display, enabled, *tool);
}

void DisplayController::runDisplaySwitch(const DisplayRecord& display, bool enabled, const std::string& tool) {
    std::string verb = !enabled ? "off" : (display.builtin ? "restore" : "on");
    std::vector<std::string> arguments{verb, std::to_string(display.id)};
    auto run = env_.tools.runChecked;
    auto& main = env_.main;
    env_.background.post([this, alive = std::weak_ptr<int>(alive_), &main, run, tool, arguments, display, enabled] {
        std::optional<std::string> error;
        try {
            run(tool, arguments, displaySwitchTimeout);
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        main.post([this, alive, error, display, enabled] {
            if (alive.lock()) finishDisplaySwitch(error, display, enabled);
        });
    });
}

void DisplayController::finishDisplaySwitch(std::optional<std::string> error, const DisplayRecord& display,
                                            bool enabled) {
    if (error) {
        setMessage(*error);
    } else if (display.builtin && enabled) {
        disabledByKIVO_.erase(display.id);
        writeDisabledDisplayIDs();
        stopDisplayWatchdog();
    } else if (!display.builtin && !enabled) {
        disabledExternals_.record(display, displays_);
        persistDisabledExternals();
    } else if (!display.builtin && enabled) {
        std::string key;
        if (auto offered = offeredExternals_.find(display.id); offered != offeredExternals_.end()) {
            key = offered->second;
        } else {
            key = display.hardwareKey();
            if (display.serial == 0) (key += '#') += std::to_string(display.id);
        }
        disabledExternals_.forget(key);
        persistDisabledExternals();
    }
    setWorking(false);
    refreshDisplays(false);
}

void DisplayController::confirmBuiltInDisabled(const DisplayRecord& display) {
    if (displayWatchdogRunning()) {
        disabledByKIVO_.insert(display.id);
        writeDisabledDisplayIDs();
    } else {
        setMessage("The built-in display could not be disabled safely.");
        stopDisplayWatchdog();
    }
    setWorking(false);
    refreshDisplays(false);
}

void DisplayController::displayWatchdogDidExit(std::uint64_t generation, std::uint32_t id) {
    // A watchdog that was stopped or replaced has no say.
    if (!displayWatchdog_ || generation != watchdogGeneration_) return;
    displayWatchdog_.reset();
    auto tool = locateTool(displayToolName);
    if (!tool) return;
    setMessage("Display safety monitor stopped; restoring the built-in display.");
    auto run = env_.tools.runChecked;
    auto& main = env_.main;
    env_.background.post([this, alive = std::weak_ptr<int>(alive_), &main, run, tool = *tool, id] {
        try {
            run(tool, {"restore", std::to_string(id)}, displaySwitchTimeout);
        } catch (const std::exception&) {
            // The refresh that follows shows what happened.
        }
        main.post([this, alive] {
            if (alive.lock()) refreshDisplays(false);
        });
    });
}

void DisplayController::restoreBuiltInDisplay(std::uint32_t id) {
    auto tool = locateTool(displayToolName);
    if (!tool) return;
    builtInRestoreInFlight_ = true;
    auto run = env_.tools.runChecked;
    auto& main = env_.main;
    env_.background.post([this, alive = std::weak_ptr<int>(alive_), &main, run, tool = *tool, id] {
        std::optional<std::string> error;
        try {
            run(tool, {"restore", std::to_string(id)}, displaySwitchTimeout);
            try {
                // Declared user activity wakes the display that just came back.
                run("/usr/bin/caffeinate", {"-u", "-t", "2"}, userActivityTimeout);
            } catch (const std::exception&) {
            }
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        main.post([this, alive, error, id] {
            if (!alive.lock()) return;
            builtInRestoreInFlight_ = false;
            if (!error) {
                disabledByKIVO_.erase(id);
                writeDisabledDisplayIDs();
                stopDisplayWatchdog();
            } else if (disabledByKIVO_.count(id)) {
                env_.system.invalidate();
                // Back on screen after all: nothing to report.
                if (!env_.system.screenIDs().count(id)) setMessage(*error);
            }
            refreshDisplays(false);
        });
    });
}

} // namespace kivo
