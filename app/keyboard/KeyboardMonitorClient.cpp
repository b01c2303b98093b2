// The keyboard monitor client of KeyboardAutomationController: one `kivo-keyboard-helper monitor`
// process while the automation is enabled, its reports, and every way it is restarted.

#include "keyboard/KeyboardAutomationController.h"

#include "common/Text.h"
#include "platform/core/Machine.h"
#include "platform/services/BackgroundActivity.h"
#include "platform/services/Power.h"
#include "platform/services/Session.h"

#include <exception>

namespace kivo {

// The token is kept in monitoringActivity_, which endActivity clears; the third start-up step
// counts a running monitor without a token as owed.
void KeyboardAutomationController::beginActivity() {
    platform::beginBackgroundActivityOnce(monitoringActivity_, platform::userInitiatedAllowingIdleSystemSleep,
                                          activityReason);
}

// Each step re-runs only what is still missing, and its owed callback reports whether it is.
std::vector<StartUpStep> KeyboardAutomationController::startUpSteps() {
    return {{.name = "keyboard layouts",
             .file = "input-sources",
             .does = "lists the keyboard layouts and selects the one for the keyboard in use",
             .run =
                 [this] {
                     // The launch's own listing is the controller's; this one is for a listing that failed.
                     if (sourcesListingFailed_) refreshSources();
                 },
             .owed = [this] { return sourcesListingFailed_; }},
            {.name = "keyboards",
             .file = "hid",
             .does = "lists the keyboards and matches the chosen one (or takes the only external one)",
             .run =
                 [this] {
                     if (devicesListingFailed_) refreshDevices();
                 },
             .owed = [this] { return devicesListingFailed_; }},
            {.name = "keyboard monitoring activity",
             .file = platform::backgroundActivityService,
             .does = "begins the activity that keeps the keyboard monitor responsive in the background",
             .run =
                 [this] {
                     // Only while a monitor runs, matching the step's owed condition.
                     if (monitor_) beginActivity();
                 },
             .owed = [this] { return monitor_ && !monitoringActivity_; }}};
}

void KeyboardAutomationController::endActivity() {
    // Clears the member before ending, so a second call returns at once and a failing end still
    // leaves no token behind.
    auto token = std::exchange(monitoringActivity_, std::nullopt);
    if (!token) return;
    try {
        // A MachineError is ignored; the token is already dropped either way.
        platform::endBackgroundActivity(*token);
    } catch (const platform::MachineError&) {
    }
}

std::string KeyboardAutomationController::savedDeviceName() const {
    // Empty when no name is stored.
    return env_.defaults.string(selectedDeviceNameKey).value_or("");
}

std::optional<pid_t> KeyboardAutomationController::monitorPid() const {
    if (!monitor_) return std::nullopt;
    return monitor_->pid();
}

void KeyboardAutomationController::startMonitor() {
    // A queued restart is cancelled and the old process stopped before any new one, so at most one
    // monitor runs.
    monitorRestartTask_.stop();
    stopMonitor();
    if (!enabled_) return;
    // Without a chosen keyboard no process runs and the background activity is ended.
    if (selectedDeviceID_.empty()) {
        endActivity();
        message_ = "Choose the external keyboard to monitor first.";
        emit changed();
        return;
    }
    auto tool = env_.tools.locate(toolName);
    if (!tool) {
        endActivity();
        message_ = "Keyboard automation is missing from this app.";
        emit changed();
        return;
    }
    // Begun before the launch; a failed launch ends it again below.
    beginActivity();

    ChildProcessOptions options;
    options.path = tool->string();
    // Example: keyboardInUse mode with saved name "K" gives monitor KEY usage --name K; connection
    // mode with no name gives monitor KEY.
    options.arguments = {"monitor", selectedDeviceID_};
    if (switchMode_ == KeyboardSwitchMode::keyboardInUse) options.arguments.push_back("usage");
    if (auto name = savedDeviceName(); !name.empty()) {
        options.arguments.push_back("--name");
        options.arguments.push_back(name);
    }
    options.output = ChildStream::pipe;
    options.errors = ChildStream::pipe;
    options.maxLineLength = maxMonitorLineLength;
    // Lines longer than maxMonitorLineLength are dropped rather than passed to handleMonitorLine.
    options.overlongLines = LineSplitter::Overlong::drop;

    // Captured by both handlers; every stop, exit or restart increments it, so the handlers of an
    // older process return early.
    const std::uint64_t generation = ++monitorGeneration_;
    ChildProcessHandlers handlers;
    // The handlers run on the main queue and only while the process is ours: destroying it drops them.
    handlers.onLine = [this, generation](const std::string& line) { handleMonitorLine(generation, line); };
    handlers.onExit = [this, generation](int status) { monitorDidTerminate(generation, status); };
    try {
        monitor_ = env_.children.launch(options, std::move(handlers), env_.main);
    } catch (const std::exception& error) {
        monitor_.reset();
        monitorWatchdog_.stop();
        endActivity();
        message_ = error.what();
        emit changed();
        return;
    }
    // Starts the silence count from the launch, so a new monitor is not judged silent before its
    // first line.
    monitorLastHeartbeat_ = env_.main.clock().uptime();
    monitorWatchdog_.start(watchdogInterval, [this] { checkMonitorHealth(); });
    emit changed();
}

void KeyboardAutomationController::stopMonitor() {
    invalidateSelections();
    ++monitorGeneration_;
    // Destroying the process terminates it (and kills it after the kill delay) and reaps it.
    monitor_.reset();
    layoutPending_ = false;
    // Clearing the active state makes the status read as waiting until the new monitor reports.
    setActiveExternalKeyboard(std::nullopt);
    monitoredKeyboardConnected_.reset();
    monitorWatchdog_.stop();
    // While enabled the activity is kept, since startMonitor calls this just before relaunching.
    if (!enabled_) endActivity();
    emit changed();
}

void KeyboardAutomationController::handleMonitorLine(std::uint64_t generation, const std::string& line) {
    // Lines of an older process or of a process already dropped are ignored.
    if (generation != monitorGeneration_ || !monitor_) return;
    auto status = decodeMonitorStatus(line);
    if (!status) return;
    // Any decodable line, heartbeat key or not, resets the silence timer checked by
    // monitorNeedsRestart; an undecodable one does not.
    monitorLastHeartbeat_ = env_.main.clock().uptime();
    bool published = false;
    // Only a present value that differs from the last one counts; it also asks for a fresh
    // listing, since the keyboard may have come or gone.
    if (status->connected && monitoredKeyboardConnected_ != status->connected) {
        monitoredKeyboardConnected_ = status->connected;
        published = true;
        refreshDevices();
    }
    // The mode picks the field that drives the layout. Example: in keyboardInUse mode a line with
    // only "connected" leaves the layout alone.
    auto value = switchMode_ == KeyboardSwitchMode::keyboardInUse ? status->usedExternal : status->connected;
    if (value && activeExternalKeyboard_ != value) {
        setActiveExternalKeyboard(value);
        message_.clear();
        published = true;
        // One selection for the final state of the reports that arrived together: the lines of one read
        // are handed over in one main-queue task, and this runs after it.
        if (!layoutPending_) {
            layoutPending_ = true;
            std::weak_ptr<bool> alive = lifetime_;
            env_.main.post([this, alive, generation] {
                // stopMonitor and monitorDidTerminate clear layoutPending_, so a task queued
                // before a stop does nothing.
                if (alive.expired() || generation != monitorGeneration_ || !layoutPending_) return;
                layoutPending_ = false;
                applyLayout();
            });
        }
    }
    if (published) emit changed();
}

void KeyboardAutomationController::monitorDidTerminate(std::uint64_t generation, int status) {
    if (generation != monitorGeneration_ || !monitor_) return;
    // Read before monitor_ is reset, as resetting destroys the process.
    auto errorText = trimmed(decodeUTF8(monitor_->errorTail()));
    // Any lines still queued for this process are now ignored.
    ++monitorGeneration_;
    monitor_.reset();
    layoutPending_ = false;
    monitoredKeyboardConnected_.reset();
    setActiveExternalKeyboard(std::nullopt);
    monitorWatchdog_.stop();
    if (enabled_) {
        message_ =
            !errorText.empty() ? errorText : "Keyboard monitoring stopped (" + std::to_string(status) + "). Retrying…";
        // This exit status schedules no retry.
        if (status == noRetryStatus) {
            // Only another trigger (a change of mode, activation, wake) tries again.
            endActivity();
        } else {
            // restartMonitorIfIdle does nothing if a monitor was started in the meantime.
            monitorRestartTask_.start(exitRetryDelay, [this] { restartMonitorIfIdle(); });
        }
    }
    emit changed();
}

void KeyboardAutomationController::restartMonitorIfIdle() {
    if (enabled_ && !monitor_) startMonitor();
}

bool KeyboardAutomationController::monitorNeedsRestart() const {
    // Three reasons: no process, a process that has exited, or no decodable line for longer than
    // silenceLimit.
    return !monitor_ || monitor_->exitStatus().has_value() ||
           env_.main.clock().uptime() - monitorLastHeartbeat_ > silenceLimit;
}

void KeyboardAutomationController::checkMonitorHealth() {
    // Called by the watchdog every watchdogInterval while a monitor runs.
    if (enabled_ && monitorNeedsRestart()) startMonitor();
}

void KeyboardAutomationController::scheduleMonitorRestart(Seconds delay) {
    if (!enabled_) return;
    // Checks enabled_ again when it fires, as the automation may have been turned off during the
    // delay.
    monitorRestartTask_.start(delay, [this] {
        if (enabled_) startMonitor();
    });
}

void KeyboardAutomationController::refreshAfterActivation() {
    refreshDevices();
    // A healthy monitor is left running here, unlike after a wake.
    if (monitorNeedsRestart()) scheduleMonitorRestart(Seconds(0));
}

void KeyboardAutomationController::refreshAfterWake() {
    refreshDevices();
    // A monitor that looks healthy is restarted too: its view of the devices may be stale after sleep.
    scheduleMonitorRestart(wakeRestartDelay);
}

// Application activation leads to refreshAfterActivation, and each of the three wake and session
// events to refreshAfterWake; the returned subscriptions are kept in members.
void KeyboardAutomationController::installObservers() {
    appActivationObserver_ = env_.notifications.addObserver(applicationDidBecomeActiveNotification, env_.main,
                                                            [this] { refreshAfterActivation(); });
    for (const char* event :
         {platform::systemDidWakeEvent, platform::screensDidWakeEvent, platform::sessionDidBecomeActiveEvent}) {
        wakeObservers_.push_back(
            platform::subscribeJournal(event, env_.main, [this, event](const platform::JournalEvent& happened) {
                // The subscription matches by prefix; only the event itself counts.
                if (happened.type == event) refreshAfterWake();
            }));
    }
}

} // namespace kivo
