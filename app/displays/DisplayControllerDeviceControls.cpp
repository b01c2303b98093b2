// DDC device controls of external displays: loads of the controls report and coalesced single writes,
// both on the display's queue, with the picture guard for input and power changes.
#include "displays/DisplayController.h"

#include "common/Text.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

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
    readDeviceControls(display, tool.string(), {}, [this, display](std::optional<DDCControlsReport> report) {
        if (report) storeDeviceControls(display, *report);
    });
}

void DisplayController::readDeviceControls(const DisplayRecord& display, const std::string& tool,
                                           std::vector<std::string> names,
                                           std::function<void(std::optional<DDCControlsReport>)> done) {
    // A read still waiting for its turn, with nothing posted for the display after it, answers this request
    // too (it reads what both ask for): a burst of refreshes costs the monitor one read, not one each.
    const auto writes = displayWritesPosted_[display.id];
    if (auto waiting = queuedControlsReads_.find(display.id);
        waiting != queuedControlsReads_.end() && waiting->second.writes == writes) {
        auto& read = *waiting->second.read;
        std::lock_guard lock(read.mutex);
        if (!read.started && read.display.identityKey() == display.identityKey()) {
            if (read.names.empty() || names.empty())
                read.names.clear();
            else
                for (auto& name : names)
                    if (std::find(read.names.begin(), read.names.end(), name) == read.names.end())
                        read.names.push_back(std::move(name));
            read.done.push_back(std::move(done));
            return;
        }
    }
    auto read = std::make_shared<QueuedControlsRead>();
    read->display = display;
    read->names = std::move(names);
    read->done.push_back(std::move(done));
    // On the display's queue, so it never runs beside the display's other DDC traffic, and it reads what
    // a write queued before it has left.
    displayQueue(display.id)
        .post([this, alive = std::weak_ptr<int>(alive_), &main = env_.main, run = env_.tools.runChecked, tool, read,
               listed = listedMonitors_] {
            std::vector<std::string> arguments{"controls", std::to_string(read->display.id)};
            {
                std::lock_guard lock(read->mutex);
                read->started = true;
                arguments.insert(arguments.end(), read->names.begin(), read->names.end());
            }
            std::optional<DDCControlsReport> report;
            // A display gone meanwhile is not read: a burst of plugs leaves no runs behind for minutes.
            if (listed->has(read->display.id)) {
                try {
                    report = decodeDDCControlsReport(run(tool, arguments, deviceControlsLoadTimeout));
                } catch (const std::exception&) {
                    // Not read: what was known last stands.
                }
            }
            main.post([this, alive, report = std::move(report), read] {
                if (!alive.lock()) return;
                if (auto waiting = queuedControlsReads_.find(read->display.id);
                    waiting != queuedControlsReads_.end() && waiting->second.read == read)
                    queuedControlsReads_.erase(waiting);
                for (const auto& done : read->done) done(report);
            });
        });
    queuedControlsReads_[display.id] = {read, writes};
}

void DisplayController::storeDeviceControls(const DisplayRecord& display, const DDCControlsReport& report) {
    auto* spell = states_.spell(display.id);
    if (!spell || !isListed(display)) return;
    if (!spell->ddcReport) spell->ddcReport.emplace();
    mergeDeviceControls(display.id, *spell->ddcReport, report);
    if (!report.available)
        ddcChannelMissing(display);
    else if (!report.controls.count("power"))
        powerReadingMissing(display);
    noteMonitorReadings(display, report);
    emit changed();
}

bool DisplayController::mergeDeviceControls(std::uint32_t id, DDCControlsReport& shown, const DDCControlsReport& read) {
    // Reached through a connection without a DDC channel: nothing of what it said before can be used.
    if (!read.available) {
        bool changed = shown.available || !shown.controls.empty();
        shown = DDCControlsReport{};
        return changed;
    }
    // A monitor that stops answering (deep standby, a transfer failure) reports fewer controls: what it said
    // before stands, so the page keeps the controls that can wake it.
    bool changed = !std::exchange(shown.available, true);
    for (const auto& [name, reading] : read.controls) {
        auto key = PendingDDCWrites::key(id, reading.code);
        ddcMonitorValues_[key] = reading.current;
        // The user's change to it is still on its way: the page shows that one.
        if (pendingDDCValues_.values().count(key) || ddcWritesInFlight_.count(key)) continue;
        auto [known, added] = shown.controls.try_emplace(name, reading);
        if (!added && known->second == reading) continue;
        known->second = reading;
        changed = true;
    }
    return changed;
}

void DisplayController::noteMonitorReadings(const DisplayRecord& display, const DDCControlsReport& report) {
    auto id = display.id;
    if (auto power = report.controls.find("power"); power != report.controls.end())
        notePowerReading(display, power->second.current);
    auto input = report.controls.find("input");
    if (input == report.controls.end()) return;
    if (auto* spell = states_.spell(id)) spell->input = input->second.current;
    // Back on the input it showed before kivo switched it away, by whatever means.
    if (inputBeforeKivo(display) == input->second.current) setInputBeforeKivo(display, std::nullopt, true);
}

void DisplayController::readMonitorPower(std::function<void()> decide) {
    std::vector<DisplayRecord> monitors;
    if (locateTool(brightnessToolName)) {
        auto screens = env_.system.screenIDs();
        for (const auto& record : displays_)
            if (record.online && record.active && !record.builtin && screens.count(record.id))
                monitors.push_back(record);
    }
    if (monitors.empty()) return decide();
    // Main-thread state: each reading comes back there before the count goes down.
    auto left = std::make_shared<std::size_t>(monitors.size());
    auto then = std::make_shared<std::function<void()>>(std::move(decide));
    for (const auto& monitor : monitors)
        readMonitorPowerOf(monitor, MonitorReading::everyControl, [left, then] {
            if (--*left == 0) (*then)();
        });
}

void DisplayController::readMonitorPowerOf(const DisplayRecord& display, MonitorReading reading,
                                           std::function<void()> then) {
    auto tool = locateTool(brightnessToolName);
    if (!tool) {
        if (then) then();
        return;
    }
    std::vector<std::string> names;
    bool everyControl = reading == MonitorReading::everyControl;
    if (!everyControl) {
        names.push_back("power");
        // Only the input tells whether a monitor kivo switched away shows this computer again.
        if (inputBeforeKivo(display)) names.push_back("input");
    }
    readDeviceControls(display, *tool, std::move(names),
                       [this, display, everyControl, then = std::move(then)](std::optional<DDCControlsReport> report) {
                           if (report)
                               storeMonitorPower(display, *report, everyControl);
                           else if (isListed(display))
                               powerReadingMissing(display);
                           if (then) then();
                       });
}

void DisplayController::storeMonitorPower(const DisplayRecord& display, const DDCControlsReport& report,
                                          bool everyControl) {
    auto* spell = states_.spell(display.id);
    if (!spell || !isListed(display)) return;
    if (!spell->ddcReport) {
        if (everyControl) storeDeviceControls(display, report);
        return;
    }
    // The page follows the monitor (its own buttons) in every control that was read.
    bool readingChanged = mergeDeviceControls(display.id, *spell->ddcReport, report);
    if (!report.available) {
        ddcChannelMissing(display);
        if (readingChanged) emit changed();
        return;
    }
    auto power = report.controls.find("power");
    if (power == report.controls.end()) {
        // The pages' guard reads it: they redraw when it changes.
        powerReadingMissing(display);
        if (readingChanged) emit changed();
        return;
    }
    bool wasSwitchedAway = inputBeforeKivo(display).has_value();
    readingChanged = readingChanged || !spell->powerRead || spell->power != power->second.current;
    noteMonitorReadings(display, report);
    readingChanged = readingChanged || wasSwitchedAway != inputBeforeKivo(display).has_value();
    if (readingChanged) emit changed();
}

bool DisplayController::goingDark(std::uint32_t id) const {
    if (switchingOff_.count(id)) return true;
    for (auto code : {ddcInputCode, ddcPowerCode}) {
        auto key = PendingDDCWrites::key(id, code);
        for (const auto* values : {&pendingDDCValues_.values(), &ddcWritesInFlight_})
            if (auto value = values->find(key); value != values->end() && takesPictureAway(id, code, value->second))
                return true;
    }
    return false;
}

bool DisplayController::takesPictureAway(std::uint32_t id, std::int64_t code, std::int64_t value,
                                         bool readingIsFresh) const {
    // Only the monitor's inputs count here: asked with no screens, its facts never ask whether it goes dark.
    DisplayRecord gone;
    gone.id = id;
    const auto* display = onlineDisplay(id);
    return picture::takesPictureAway(pictureFacts(display ? *display : gone, {}), code, value, readingIsFresh);
}

void DisplayController::setDeviceControlLevel(const DisplayRecord& display, const std::string& name, double fraction) {
    userActed();
    auto* spell = states_.spell(display.id);
    if (!spell || !spell->ddcReport) return;
    auto reading = spell->ddcReport->controls.find(name);
    if (reading == spell->ddcReport->controls.end() || reading->second.max <= 0) return;
    auto value = ddcValueForFraction(fraction, reading->second.max);
    ++ddcRequests_[PendingDDCWrites::key(display.id, reading->second.code)];
    reading->second.current = value;
    emit changed();
    queueDeviceControlWrite(display, reading->second.code, value);
}

void DisplayController::setDeviceControl(const DisplayRecord& display, const std::string& name, std::int64_t value) {
    userActed();
    auto* spell = states_.spell(display.id);
    if (!spell || !spell->ddcReport) return;
    auto reading = spell->ddcReport->controls.find(name);
    if (reading == spell->ddcReport->controls.end()) return;
    auto key = PendingDDCWrites::key(display.id, reading->second.code);
    auto request = ++ddcRequests_[key];
    if (!takesPictureAway(display.id, reading->second.code, value, false)) {
        reading->second.current = value;
        // Told once the write waits, which the pages' guards count.
        queueDeviceControlWrite(display, reading->second.code, value);
        emit changed();
        return;
    }
    // A monitor put into standby or woken with its own button since its last reading decides too.
    readMonitorPower(guarded(
        [this, display, name, value, key, request] { decideDeviceControl(display, name, value, key, request); }));
}

void DisplayController::decideDeviceControl(const DisplayRecord& display, const std::string& name, std::int64_t value,
                                            const std::string& key, std::uint64_t request) {
    if (ddcRequests_[key] != request) return;
    auto* spell = states_.spell(display.id);
    if (!spell || !spell->ddcReport) return;
    auto reading = spell->ddcReport->controls.find(name);
    if (reading == spell->ddcReport->controls.end()) return;
    if (takesPictureAway(display.id, reading->second.code, value) && !hasAnotherVisibleDisplay(display)) {
        setMessage(keepAnotherDisplayMessage, MessageKind::deviceControl, display.id, MessageCause::noOtherPicture);
        return;
    }
    reading->second.current = value;
    // From here the display counts as going dark (its value waits), so no other guard relies on it.
    queueDeviceControlWrite(display, reading->second.code, value);
    emit changed();
}

void DisplayController::queueDeviceControlWrite(const DisplayRecord& display, std::int64_t code, std::int64_t value) {
    auto tool = locateTool(brightnessToolName);
    if (!tool) return;
    auto key = PendingDDCWrites::key(display.id, code);
    if (!pendingDDCValues_.offer(key, value)) return;
    ++displayWritesPosted_[display.id];
    // The value is taken when the display's earlier work is done, so a burst meanwhile costs one write; the
    // guard is checked then too, with nothing else for the display in between it and the command.
    displayQueue(display.id)
        .post([this, alive = std::weak_ptr<int>(alive_), &main = env_.main, mainThread = mainThread_,
               run = env_.tools.runChecked, tool = *tool, display, key, code] {
            // A switch away is kept on record with the input the monitor shows, so one kivo has no reading of is
            // read first, here, with nothing else for the display in between.
            bool readInput = false;
            if (code == ddcInputCode &&
                !waitForMain(main, mainThread, alive, [&] { readInput = shownInputUnknown(display); }))
                return;
            std::optional<DDCControlsReport> inputRead;
            if (readInput) {
                try {
                    inputRead = decodeDDCControlsReport(
                        run(tool, {"controls", std::to_string(display.id), "input"}, deviceControlsLoadTimeout));
                } catch (const std::exception&) {
                    // Unknown: the switch cannot be recorded, and is refused.
                }
            }
            std::optional<std::int64_t> value;
            if (!waitForMain(main, mainThread, alive,
                             [&] { value = takeDeviceControlWrite(display, key, code, inputRead); }) ||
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
                                                                      const std::string& key, std::int64_t code,
                                                                      const std::optional<DDCControlsReport>& read) {
    bool listed = isListed(display);
    auto value = pendingDDCValues_.take(key);
    if (!listed || !value) return std::nullopt;
    if (read && read->available) noteMonitorReadings(display, *read);
    // Guarded by the value written now, not by the request that opened the burst.
    if (takesPictureAway(display.id, code, *value) && !hasAnotherVisibleDisplay(display)) {
        setMessage(configurationChangedMessage, MessageKind::deviceControl, display.id);
        scheduleDeviceControlsLoad(display);
        return std::nullopt;
    }
    // The value reaches the monitor only once it is handed to the write here.
    if (code == ddcPowerCode && *value == ddcPowerOn)
        lastingActs().ended(LastingAct::ddcPowerSet, DisabledExternalDisplays::twinKey(display));
    if (!recordThenWrite(display, code, *value, [&] { ddcWritesInFlight_[key] = *value; })) {
        const bool inputUnknown = code == ddcInputCode && shownInputUnknown(display);
        setMessage(inputUnknown ? inputUnreadableMessage : cannotRecordMessage, MessageKind::deviceControl, display.id);
        showLastDeviceControlValue(display, key, code);
        return std::nullopt;
    }
    return value;
}

bool DisplayController::recordThenWrite(const DisplayRecord& display, std::int64_t code, std::int64_t value,
                                        const std::function<void()>& write) {
    if (code == ddcPowerCode && value != ddcPowerOn)
        return lastingActs().recordThenAct(ddcPowerEntry(display, value), write);
    if (code == ddcInputCode && !inputBeforeKivo(display)) {
        const auto* spell = states_.spell(display.id);
        auto shown = spell ? spell->input : std::nullopt;
        // An input it shows unknown has no record to make: the ledger refuses the switch.
        if (shown != value) return monitorMemory_.switchAwayThenAct(display, shown, write);
    }
    // Nothing that outlives kivo: the input it shows, another input while the one it showed before kivo is on
    // record, a value that is no standby or off.
    write();
    return true;
}

bool DisplayController::shownInputUnknown(const DisplayRecord& display) const {
    const auto* spell = states_.spell(display.id);
    return !inputBeforeKivo(display) && (!spell || !spell->input);
}

LastingActEntry DisplayController::ddcPowerEntry(const DisplayRecord& display, std::int64_t value) {
    return {
        .kind = LastingAct::ddcPowerSet,
        // Twins share a hardware key: the act is this monitor's, by the key its turned-off record would have.
        .device = DisabledExternalDisplays::twinKey(display),
        .domain = env_.defaults.domain(),
        .held = [this, display, value] { return monitorMemory_.powerOnRecord(display, value); },
        .store = [this, display, value] { return monitorMemory_.recordPowerBeforeWrite(display, value); },
        // Woken over DDC, as the user's "Display power" on does.
        .undo =
            [this](const std::string& now) {
                if (auto tool = locateTool(brightnessToolName))
                    runUndo(*tool, {"set-vcp", now, std::to_string(ddcPowerCode), std::to_string(ddcPowerOn)},
                            deviceControlWriteTimeout);
            },
        .locate = [this](const std::string& device) -> std::optional<std::string> {
            auto id = monitorMemory_.idNow(device);
            if (!id) return std::nullopt;
            return std::to_string(*id);
        },
        .owner = alive_,
    };
}

void DisplayController::showLastDeviceControlValue(const DisplayRecord& display, const std::string& key,
                                                   std::int64_t code) {
    // The page shows what the monitor said last, unless the user chose again meanwhile.
    auto known = ddcMonitorValues_.find(key);
    auto* spell = states_.spell(display.id);
    if (known == ddcMonitorValues_.end() || !spell || !spell->ddcReport || pendingDDCValues_.values().count(key))
        return;
    for (auto& [name, reading] : spell->ddcReport->controls)
        if (reading.code == code) reading.current = known->second;
    emit changed();
}

void DisplayController::finishDeviceControlWrite(const DisplayRecord& display, std::int64_t code, std::int64_t value,
                                                 const std::optional<std::string>& error) {
    const auto key = PendingDDCWrites::key(display.id, code);
    ddcWritesInFlight_.erase(key);
    if (error) {
        // Not taken: the page shows what the monitor said last until a read says otherwise.
        showLastDeviceControlValue(display, key, code);
        setMessage(*error, MessageKind::deviceControl, display.id);
        scheduleDeviceControlsLoad(display);
        return;
    }
    ddcMonitorValues_[key] = value;
    clearMessageOf(MessageKind::deviceControl);
    if (!isListed(display)) return;
    if (code == ddcPowerCode) notePowerReading(display, value);
    // The write no longer waits, and a power value is a reading: the pages' guards change with both.
    if (code != ddcInputCode) {
        emit changed();
        return;
    }
    // Switched away by kivo: remember the input it showed, until it shows that one again.
    if (auto before = inputBeforeKivo(display)) {
        if (*before == value) setInputBeforeKivo(display, std::nullopt);
    } else if (const auto* spell = states_.spell(display.id); spell && spell->input && *spell->input != value) {
        setInputBeforeKivo(display, *spell->input);
    }
    emit changed();
}

} // namespace kivo
