// DDC device controls of external displays: loads of the controls report and coalesced single writes,
// both on the display's queue, with the picture guard for input and power changes.
#include "displays/DisplayController.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace kivo {

namespace {
constexpr Seconds deviceControlsLoadTimeout{10};
constexpr const char* keepAnotherDisplayMessage =
    "Keep another display enabled before changing this display's input or power.";
constexpr const char* configurationChangedMessage =
    "The display configuration changed; command cancelled to keep an image visible.";
// Runs `task` on the main thread and waits for it, from a display queue; where the queue's tasks run on
// the main thread itself (virtual time) it runs in place. Gives up once the controller is gone, so a queue
// never waits on a main loop that has ended; `task` then never runs.
bool waitForMain(Scheduler& main, std::thread::id mainThread, const std::weak_ptr<int>& alive,
                 const std::function<void()>& task) {
    if (std::this_thread::get_id() == mainThread) {
        if (alive.expired()) return false;
        task();
        return true;
    }
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    auto state = std::make_shared<State>();
    main.post([state, alive, &task] {
        // While the controller is held here the waiting side cannot give up, so `task` is still there.
        if (auto held = alive.lock()) task();
        std::lock_guard lock(state->mutex);
        state->finished = true;
        state->done.notify_all();
    });
    std::unique_lock lock(state->mutex);
    while (!state->finished) {
        if (alive.expired()) return false;
        state->done.wait_for(lock, std::chrono::milliseconds(50));
    }
    return true;
}
} // namespace

void DisplayController::scheduleDeviceControlsLoad(const DisplayRecord& display) {
    if (display.builtin) return;
    auto tool = locateTool(brightnessToolName);
    if (!tool) return;
    loadDeviceControls(display, *tool);
}

void DisplayController::loadDeviceControls(const DisplayRecord& display, const std::filesystem::path& tool) {
    displayQueue(display.id)
        .post([this, alive = std::weak_ptr<int>(alive_), &main = env_.main, run = env_.tools.runChecked,
               tool = tool.string(), display] {
            DDCControlsReport report;
            try {
                report = decodeDDCControlsReport(
                    run(tool, {"controls", std::to_string(display.id)}, deviceControlsLoadTimeout));
            } catch (const std::exception&) {
                return;
            }
            main.post([this, alive, display, report] {
                if (alive.lock()) storeDeviceControls(display, report);
            });
        });
}

void DisplayController::storeDeviceControls(const DisplayRecord& display, const DDCControlsReport& report) {
    if (!isListed(display)) return;
    ddcReports_[display.id] = report;
    if (auto power = report.controls.find("power"); power != report.controls.end())
        ddcPowerReadings_[display.id] = power->second.current;
    else
        ddcPowerReadings_.erase(display.id);
    emit changed();
}

void DisplayController::setDeviceControlLevel(const DisplayRecord& display, const std::string& name, double fraction) {
    auto report = ddcReports_.find(display.id);
    if (report == ddcReports_.end()) return;
    auto reading = report->second.controls.find(name);
    if (reading == report->second.controls.end() || reading->second.max <= 0) return;
    auto value = ddcValueForFraction(fraction, reading->second.max);
    reading->second.current = value;
    emit changed();
    queueDeviceControlWrite(display, reading->second.code, value);
}

void DisplayController::setDeviceControl(const DisplayRecord& display, const std::string& name, std::int64_t value) {
    auto report = ddcReports_.find(display.id);
    if (report == ddcReports_.end()) return;
    auto reading = report->second.controls.find(name);
    if (reading == report->second.controls.end()) return;
    bool guardedChange = name == "input" || (name == "power" && value != ddcPowerOn);
    if (guardedChange && !hasAnotherVisibleDisplay(display)) {
        setMessage(keepAnotherDisplayMessage);
        return;
    }
    reading->second.current = value;
    emit changed();
    queueDeviceControlWrite(display, reading->second.code, value);
}

void DisplayController::queueDeviceControlWrite(const DisplayRecord& display, std::int64_t code, std::int64_t value) {
    auto tool = locateTool(brightnessToolName);
    if (!tool) return;
    auto key = PendingDDCWrites::key(display.id, code);
    if (!pendingDDCValues_.offer(key, value)) return;
    // The value is taken when the display's earlier work is done, so a burst meanwhile costs one write; the
    // guard is checked then too, with nothing else for the display in between it and the command.
    displayQueue(display.id)
        .post([this, alive = std::weak_ptr<int>(alive_), &main = env_.main, mainThread = mainThread_,
               run = env_.tools.runChecked, tool = *tool, display, key, code] {
            std::optional<std::int64_t> value;
            if (!waitForMain(main, mainThread, alive, [&] { value = takeDeviceControlWrite(display, key, code); }) ||
                !value)
                return;
            std::optional<std::string> error;
            try {
                run(tool, {"set-vcp", std::to_string(display.id), std::to_string(code), std::to_string(*value)},
                    deviceControlWriteTimeout);
            } catch (const std::exception& failure) {
                error = failure.what();
            }
            main.post([this, alive, display, code, value = *value, error] {
                if (alive.lock()) finishDeviceControlWrite(display, code, value, error);
            });
        });
}

std::optional<std::int64_t> DisplayController::takeDeviceControlWrite(const DisplayRecord& display,
                                                                      const std::string& key, std::int64_t code) {
    bool listed = isListed(display);
    auto value = pendingDDCValues_.take(key);
    if (!listed || !value) return std::nullopt;
    // Guarded by the value written now, not by the request that opened the burst.
    if (isGuardedDDCWrite(code, *value) && !hasAnotherVisibleDisplay(display)) {
        setMessage(configurationChangedMessage);
        scheduleDeviceControlsLoad(display);
        return std::nullopt;
    }
    return value;
}

void DisplayController::finishDeviceControlWrite(const DisplayRecord& display, std::int64_t code, std::int64_t value,
                                                 const std::optional<std::string>& error) {
    if (error) {
        setMessage(*error);
        scheduleDeviceControlsLoad(display);
        return;
    }
    if (code == ddcPowerCode && isListed(display)) ddcPowerReadings_[display.id] = value;
}

} // namespace kivo
