// DDC device controls of external displays: loads of the controls report and coalesced single writes,
// both on the display's queue, with the picture guard for input and power changes.
#include "displays/DisplayController.h"

#include <algorithm>

namespace kivo {

namespace {
constexpr Seconds deviceControlsLoadTimeout{10};
constexpr const char* keepAnotherDisplayMessage =
    "Keep another display enabled before changing this display's input or power.";
constexpr const char* configurationChangedMessage =
    "The display configuration changed; command cancelled to keep an image visible.";
} // namespace

bool DisplayController::anotherDisplayStaysVisible(const DisplayRecord& display) const {
    auto screens = env_.system.screenIDs();
    std::set<std::uint32_t> visible;
    for (const auto& record : displays_) {
        if (!record.online || !record.active) continue;
        if (record.builtin && disabledByKIVO_.count(record.id)) continue;
        if (screens.count(record.id)) visible.insert(record.id);
    }
    return visible.count(display.id) && visible.size() > 1;
}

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
    if (guardedChange && !anotherDisplayStaysVisible(display)) {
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
    // The value is taken when the display's earlier work is done, so a burst meanwhile costs one write.
    displayQueue(display.id).post([&main = env_.main, take = guarded([this, display, key, tool = *tool, code] {
                                                          writeDeviceControl(display, key, tool, code);
                                                      })]() mutable { main.post(std::move(take)); });
}

void DisplayController::writeDeviceControl(const DisplayRecord& display, const std::string& key,
                                           const std::string& tool, std::int64_t code) {
    bool listed = isListed(display);
    auto value = pendingDDCValues_.take(key);
    if (!listed || !value) return;
    // Guarded by the value written now, not by the request that opened the burst.
    if (isGuardedDDCWrite(code, *value) && !anotherDisplayStaysVisible(display)) {
        setMessage(configurationChangedMessage);
        scheduleDeviceControlsLoad(display);
        return;
    }
    std::vector<std::string> arguments{"set-vcp", std::to_string(display.id), std::to_string(code),
                                       std::to_string(*value)};
    displayQueue(display.id)
        .post([run = env_.tools.runChecked, tool, arguments, &main = env_.main,
               failed = guarded([this, display](const std::string& error) {
                   setMessage(error);
                   scheduleDeviceControlsLoad(display);
               })]() mutable {
            try {
                run(tool, arguments, deviceControlWriteTimeout);
            } catch (const std::exception& error) {
                main.post([failed = std::move(failed), error = std::string(error.what())]() mutable { failed(error); });
            }
        });
}

} // namespace kivo
