// Keep Awake (the caffeinate process) and Keep Awake + (the sleep-disable setting held by a session
// that the guardian watches).
#include "displays/DisplayController.h"

namespace kivo {
namespace {
constexpr const char* keepAwakeOnMessage = "Keep Awake is on while kivo is running.";
constexpr const char* keepAwakePlusOnMessage = "Keep Awake + is active, including with the lid closed.";

// The enum's value counts minutes. For example, a duration whose value is 30 gives 1800 seconds.
// Callers never pass untilTurnedOff.
Seconds secondsOf(AwakeDuration duration) { return Seconds(static_cast<double>(duration) * 60); }
} // namespace

// A handle with no exit status is taken as a running process.
bool DisplayController::caffeinateRunning() const { return caffeinate_ && !caffeinate_->exitStatus(); }

// Every request is ignored while a Keep Awake + change is in flight. Turning on while already on
// restarts the countdown from now. The on message is set only if the launch succeeded; a failed
// launch has already left its retry warning.
void DisplayController::setKeepAwake(bool on) {
    if (keepAwakePlusWorking_) return;
    if (on && keepAwakePlus_) {
        // Ends the session and comes back here once it has.
        setKeepAwakePlus(false, true);
        return;
    }
    if (on) {
        keepAwakeRequested_ = true;
        keepAwake_ = true;
        startCaffeinate();
        armKeepAwakeTimeout();
        if (caffeinateRunning()) setMessage(keepAwakeOnMessage);
        emit changed();
        return;
    }
    if (!keepAwake_) return;
    keepAwakeTimeoutTask_.stop();
    keepAwakeEndsAt_.reset();
    keepAwake_ = false;
    stopCaffeinate();
    setMessage("");
    emit changed();
}

// Runs only while Keep Awake is requested and no process is running. Any pending restart is
// cancelled first. A launch that throws shows a lasting warning and schedules a retry with no exit
// code. A successful launch clears that warning and sets the message for whichever mode is on.
void DisplayController::startCaffeinate() {
    if (!keepAwakeRequested_ || caffeinateRunning()) return;
    caffeinateRestartTask_.stop();
    ChildProcessOptions options;
    options.path = "/usr/bin/caffeinate";
    // Display, idle and system sleep held off, the user declared active, and gone with kivo.
    options.arguments = {"-d", "-i", "-s", "-u", "-w", std::to_string(env_.processID)};
    options.input = ChildStream::inherit;
    options.output = ChildStream::inherit;
    options.errors = ChildStream::inherit;
    // Each launch gets a new number, captured by its exit handler, so caffeinateDidExit can tell
    // which process ended.
    auto launch = ++caffeinateLaunches_;
    ChildProcessHandlers handlers;
    handlers.onExit = guarded([this, launch](int status) { caffeinateDidExit(launch, status); });
    try {
        caffeinate_ = env_.children.launch(options, std::move(handlers), env_.main);
    } catch (const std::exception& error) {
        caffeinate_.reset();
        setLastingWarning(keepAwakeWarning_, std::string("Keep Awake could not start. Retrying… ") + error.what());
        scheduleCaffeinateRestart(std::nullopt);
        return;
    }
    setLastingWarning(keepAwakeWarning_, "");
    setMessage(keepAwakePlus_ ? keepAwakePlusOnMessage : keepAwakeOnMessage);
}

void DisplayController::stopCaffeinate() {
    // The request is cleared first, so neither the exit handler nor a restart timer launches the
    // process again.
    keepAwakeRequested_ = false;
    caffeinateRestartTask_.stop();
    setLastingWarning(keepAwakeWarning_, "");
    // Destroying the handle drops its end handler and terminates a running process.
    caffeinate_.reset();
}

void DisplayController::caffeinateDidExit(std::uint64_t launch, int status) {
    // A replaced or stopped process has no say.
    if (!caffeinate_ || launch != caffeinateLaunches_) return;
    caffeinate_.reset();
    // A process that ends while still wanted is relaunched after a delay, and the warning shows
    // its exit code.
    if (keepAwakeRequested_) scheduleCaffeinateRestart(status);
}

// A missing status means the launch itself failed; that path has already set its own warning.
void DisplayController::scheduleCaffeinateRestart(std::optional<int> status) {
    if (!keepAwakeRequested_) return;
    if (status)
        setLastingWarning(keepAwakeWarning_, "Keep Awake stopped (code " + std::to_string(*status) + "). Retrying…");
    caffeinateRestartTask_.start(caffeinateRestartDelay, [this] {
        // The request is checked again when the delay ends, because it may have been stopped
        // meanwhile.
        if (keepAwakeRequested_) startCaffeinate();
    });
}

// The wall-clock end is the time to show; the timer runs on the continuous clock. The end time
// also serves as a token: a timer from an earlier arming finds keepAwakeEndsAt_ replaced and does
// nothing. untilTurnedOff leaves neither a timer nor an end time.
void DisplayController::armKeepAwakeTimeout() {
    keepAwakeTimeoutTask_.stop();
    keepAwakeEndsAt_.reset();
    if (keepAwake_ && keepAwakeDuration_ != AwakeDuration::untilTurnedOff) {
        auto length = secondsOf(keepAwakeDuration_);
        auto endsAt = env_.clock.wall() + std::chrono::duration_cast<std::chrono::system_clock::duration>(length);
        keepAwakeEndsAt_ = endsAt;
        keepAwakeTimeoutTask_.start(env_.clock.continuous() + length, [this, endsAt] {
            if (keepAwakeEndsAt_ == endsAt) setKeepAwake(false);
        });
    }
    emit changed();
}

void DisplayController::setKeepAwakeDuration(AwakeDuration duration) {
    keepAwakeDuration_ = duration;
    emit changed();
    keepAwakeDurationDidChange();
}

void DisplayController::setKeepAwakePlusDuration(AwakeDuration duration) {
    keepAwakePlusDuration_ = duration;
    emit changed();
    keepAwakePlusDurationDidChange();
}

// The choice is saved to defaults. While Keep Awake is on, the countdown restarts with the new
// full length from now, not with the time left.
void DisplayController::keepAwakeDurationDidChange() {
    env_.defaults.set("keepAwakeDuration",
                      platform::DefaultValue::integer(static_cast<std::int64_t>(keepAwakeDuration_)));
    if (keepAwake_) armKeepAwakeTimeout();
}

void DisplayController::keepAwakePlusDurationDidChange() {
    env_.defaults.set("keepAwakePlusDuration",
                      platform::DefaultValue::integer(static_cast<std::int64_t>(keepAwakePlusDuration_)));
    // The local timeout is re-armed first. Each guardian update takes a new number, and a failure
    // counts only if its number is still the latest. A failure that counts turns Keep Awake + off
    // without falling back to Keep Awake.
    if (!keepAwakePlus_) return;
    // A start or the restore after a guardian died can hold the session lock for minutes, so the guardian
    // gets its new limit off the main thread; the serial queue keeps the changes in order.
    armKeepAwakePlusTimeout();
    auto change = ++keepAwakePlusTimerChanges_;
    auto duration = keepAwakePlusDuration_;
    auto* guardian = guardian_;
    auto& main = env_.main;
    env_.serialQueue(keepAwakePlusTimerQueueLabel)
        .post([this, alive = std::weak_ptr<int>(alive_), &main, guardian, duration, change] {
            std::string error;
            try {
                guardian->updateTimer(duration);
                return;
            } catch (const std::exception& failure) {
                error = failure.what();
            }
            main.post([this, alive, error, change] {
                // Nothing to do once the session ended or a newer change went out.
                if (!alive.lock() || !keepAwakePlus_ || change != keepAwakePlusTimerChanges_) return;
                setMessage("Keep Awake +: " + error);
                setKeepAwakePlus(false, false);
            });
        });
}

void DisplayController::keepAwakeDidWake() {
    // Delays stop while the machine sleeps; the timers count on the continuous clock.
    keepAwakeTimeoutTask_.recheck();
    keepAwakePlusTimeoutTask_.recheck();
    // A process that ended while the machine slept is relaunched straight away instead of waiting
    // for its retry delay.
    if (keepAwakeRequested_ && !caffeinateRunning()) startCaffeinate();
}

void DisplayController::setKeepAwakePlus(bool on, bool fallbackToKeepAwake) {
    if (keepAwakePlusWorking_) return;
    if (on && keepAwakePlus_) return;
    // Turning off goes ahead while the guardian still owns the override, even if the switch reads
    // off, so a leftover override is restored. With nothing to undo, only the optional fallback
    // happens.
    if (!on && !keepAwakePlus_ && !guardian_->ownsOverride()) {
        if (fallbackToKeepAwake) setKeepAwake(true);
        return;
    }
    keepAwakePlusWorking_ = true;
    emit changed();
    // The duration is taken now, so a change made while the guardian works goes through
    // keepAwakePlusDurationDidChange instead.
    auto duration = keepAwakePlusDuration_;
    auto* guardian = guardian_;
    auto& main = env_.main;
    env_.background.post(
        [this, alive = std::weak_ptr<int>(alive_), &main, guardian, on, duration, fallbackToKeepAwake] {
            std::optional<std::string> error;
            try {
                if (on)
                    guardian->start(duration);
                else
                    guardian->restoreNormalSleep();
            } catch (const std::exception& failure) {
                error = failure.what();
            }
            main.post([this, alive, error, on, fallbackToKeepAwake] {
                if (alive.lock()) finishKeepAwakePlusChange(error, on, fallbackToKeepAwake);
            });
        });
}

void DisplayController::finishKeepAwakePlusChange(std::optional<std::string> error, bool on, bool fallbackToKeepAwake) {
    // Cleared first, so every path below leaves new requests free to run.
    keepAwakePlusWorking_ = false;
    if (error) {
        // A session that could not be ended, or sleep still disabled, lasts: said until it is resolved.
        if (!on && (keepAwakePlus_ || guardian_->ownsOverride()))
            setLastingWarning(keepAwakePlusWarning_, "Keep Awake +: " + *error);
        else
            setMessage("Keep Awake +: " + *error);
        emit changed();
        return;
    }
    setLastingWarning(keepAwakePlusWarning_, "");
    if (on) {
        // A start that threw nothing but left no active guardian is treated as a failure, and the
        // switch stays off.
        if (!guardian_->isActive()) {
            setMessage("Keep Awake +: the sleep guardian stopped unexpectedly.");
            emit changed();
            return;
        }
        keepAwakePlus_ = true;
        // Raising the counter makes any guardian update still in flight from an earlier change
        // ignored if it fails. Plain Keep Awake is switched off with its timer, but caffeinate
        // stays requested, since Keep Awake + runs it too.
        ++keepAwakePlusTimerChanges_;
        keepAwake_ = false;
        keepAwakeTimeoutTask_.stop();
        keepAwakeEndsAt_.reset();
        keepAwakeRequested_ = true;
        startCaffeinate();
        armKeepAwakePlusTimeout();
        setMessage(keepAwakePlusOnMessage);
        emit changed();
        return;
    }
    keepAwakePlus_ = false;
    keepAwakePlusTimeoutTask_.stop();
    keepAwakePlusEndsAt_.reset();
    // By now keepAwakePlus_ is false and no change is in flight, so setKeepAwake goes to its on
    // branch.
    if (fallbackToKeepAwake) {
        // Keeps the running caffeinate and sets its own message.
        setKeepAwake(true);
        return;
    }
    stopCaffeinate();
    setMessage("Keep Awake + is off.");
    emit changed();
}

// This uses the same end-time token as the Keep Awake timeout; when it fires, Keep Awake + is
// turned off with no fallback.
void DisplayController::armKeepAwakePlusTimeout() {
    keepAwakePlusTimeoutTask_.stop();
    keepAwakePlusEndsAt_.reset();
    if (keepAwakePlus_ && keepAwakePlusDuration_ != AwakeDuration::untilTurnedOff) {
        auto length = secondsOf(keepAwakePlusDuration_);
        auto endsAt = env_.clock.wall() + std::chrono::duration_cast<std::chrono::system_clock::duration>(length);
        keepAwakePlusEndsAt_ = endsAt;
        keepAwakePlusTimeoutTask_.start(env_.clock.continuous() + length, [this, endsAt] {
            if (keepAwakePlusEndsAt_ == endsAt) setKeepAwakePlus(false, false);
        });
    }
    emit changed();
}

// The warning is cleared even when the switch is already off. The session is then ended here
// without calling the guardian again.
void DisplayController::closedDisplaySleepRestored() {
    setLastingWarning(keepAwakePlusWarning_, "");
    if (!keepAwakePlus_) return;
    keepAwakePlus_ = false;
    keepAwakePlusTimeoutTask_.stop();
    keepAwakePlusEndsAt_.reset();
    stopCaffeinate();
    setLastingWarning(keepAwakePlusWarning_, "");
    setMessage("Keep Awake + ended; normal sleep was restored.");
    emit changed();
}

void DisplayController::closedDisplaySleepNotRestored() {
    // The session has ended but sleep is still disabled: a switch that was on stays on until it is back.
    if (keepAwakePlusWorking_) return;
    setLastingWarning(keepAwakePlusWarning_,
                      "Keep Awake +: the sleep guardian stopped and normal sleep is not restored yet. Retrying…");
}

// Stopping the retry first keeps at most one retry pending. On failure the warning stays and a
// retry is scheduled; each retry gives way if a session has started meanwhile.
void DisplayController::restoreSleepFromPreviousSession() {
    leftSleepRestoreRetry_.stop();
    // A session the user started meanwhile holds the override now.
    if (keepAwakePlus_ || keepAwakePlusWorking_) return;
    keepAwakePlusWorking_ = true;
    emit changed();
    auto* guardian = guardian_;
    auto& main = env_.main;
    env_.background.post([this, alive = std::weak_ptr<int>(alive_), &main, guardian] {
        std::optional<std::string> error;
        try {
            guardian->restoreLeftOverride();
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        main.post([this, alive, error] {
            if (!alive.lock()) return;
            keepAwakePlusWorking_ = false;
            // Sleep stays disabled: said, and tried again in the background, until it reads normal.
            setLastingWarning(keepAwakePlusWarning_,
                              error ? "Could not restore normal sleep after the previous session: " + *error : "");
            if (error)
                leftSleepRestoreRetry_.start(SleepGuardianClient::retryDelay,
                                             [this] { restoreSleepFromPreviousSession(); });
            emit changed();
        });
    });
}

} // namespace kivo
