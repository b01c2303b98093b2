#include "displays/KeepAwake.h"

#include "core/base/SettingsFollower.h"

namespace kivo {
namespace {

Seconds secondsOf(AwakeDuration duration) { return Seconds(static_cast<double>(duration) * 60); }
} // namespace

KeepAwake::KeepAwake(KeepAwakeEnvironment environment) : env_(std::move(environment)) {
    guardian_ = env_.guardian;
    if (!guardian_) {
        ownGuardian_ = std::make_unique<SleepGuardianClient>();
        guardian_ = ownGuardian_.get();
    }
    readSettings();
    // A record there that kivo disabled sleep, read again after it could not be (a copy put back after a launch
    // that found the file damaged), is an override an earlier run left: undone then, not at the quit.
    platform::UserDefaults sleepRecord(env_.defaults.domain() + sleepOverrideRecordSuffix);
    sleepRecordObserver_ =
        followSettingsFile(sleepRecord, env_.main, {ownsSleepOverrideKey}, [this] { restoreLeftOverride(); });
    closedDisplaySleepObserver_ = env_.notifications.addObserver(closedDisplaySleepRestoredNotification, env_.main,
                                                                 guarded([this] { closedDisplaySleepRestored(); }));
    closedDisplaySleepNotRestoredObserver_ = env_.notifications.addObserver(
        closedDisplaySleepNotRestoredNotification, env_.main, guarded([this] { closedDisplaySleepNotRestored(); }));
}

KeepAwake::~KeepAwake() {
    keepAwakeRequested_ = false;
    keepAwakeTimeoutTask_.stop();
    keepAwakePlusTimeoutTask_.stop();
    caffeinateRestartTask_.stop();
    caffeinate_.reset();
}

void KeepAwake::readSettings() {
    // Read into the properties directly: nothing is armed or written back.
    keepAwakeDuration_ = awakeDurationFromMinutes(env_.defaults.integer("keepAwakeDuration"));
    keepAwakePlusDuration_ = awakeDurationFromMinutes(env_.defaults.integer("keepAwakePlusDuration"));
}

void KeepAwake::settingsFileChanged() {
    readSettings();
    restoreLeftOverride();
}

std::string KeepAwake::warning() const {
    if (keepAwakeWarning_.empty() || keepAwakePlusWarning_.empty()) return keepAwakeWarning_ + keepAwakePlusWarning_;
    return keepAwakeWarning_ + " " + keepAwakePlusWarning_;
}

void KeepAwake::setWarning(std::string& warning, std::string text) {
    if (warning == text) return;
    warning = std::move(text);
    env_.changed();
}

bool KeepAwake::caffeinateRunning() const { return caffeinate_ && !caffeinate_->exitStatus(); }

void KeepAwake::setKeepAwake(bool on) {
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
        if (caffeinateRunning()) env_.say(keepAwakeOnMessage);
        env_.changed();
        return;
    }
    if (!keepAwake_) return;
    keepAwakeTimeoutTask_.stop();
    keepAwakeEndsAt_.reset();
    keepAwake_ = false;
    stopCaffeinate();
    env_.say("");
    env_.changed();
}

void KeepAwake::startCaffeinate() {
    if (!keepAwakeRequested_ || caffeinateRunning()) return;
    caffeinateRestartTask_.stop();
    ChildProcessOptions options;
    options.path = "/usr/bin/caffeinate";
    // Display, idle and system sleep held off, the user declared active, and gone with kivo.
    options.arguments = {"-d", "-i", "-s", "-u", "-w", std::to_string(env_.processID)};
    options.input = ChildStream::inherit;
    options.output = ChildStream::inherit;
    options.errors = ChildStream::inherit;
    auto launch = ++caffeinateLaunches_;
    ChildProcessHandlers handlers;
    handlers.onExit = guarded([this, launch](int status) { caffeinateDidExit(launch, status); });
    try {
        caffeinate_ = env_.children.launch(options, std::move(handlers), env_.main);
    } catch (const std::exception& error) {
        caffeinate_.reset();
        setWarning(keepAwakeWarning_, std::string("Keep Awake could not start. Retrying… ") + error.what());
        scheduleCaffeinateRestart(std::nullopt);
        return;
    }
    setWarning(keepAwakeWarning_, "");
    env_.say(keepAwakePlus_ ? keepAwakePlusOnMessage : keepAwakeOnMessage);
}

void KeepAwake::stopCaffeinate() {
    keepAwakeRequested_ = false;
    caffeinateRestartTask_.stop();
    setWarning(keepAwakeWarning_, "");
    // Destroying the handle drops its end handler and terminates a running process.
    caffeinate_.reset();
}

void KeepAwake::caffeinateDidExit(std::uint64_t launch, int status) {
    // A replaced or stopped process has no say.
    if (!caffeinate_ || launch != caffeinateLaunches_) return;
    caffeinate_.reset();
    if (keepAwakeRequested_) scheduleCaffeinateRestart(status);
}

void KeepAwake::scheduleCaffeinateRestart(std::optional<int> status) {
    if (!keepAwakeRequested_) return;
    if (status) setWarning(keepAwakeWarning_, "Keep Awake stopped (code " + std::to_string(*status) + "). Retrying…");
    caffeinateRestartTask_.start(caffeinateRestartDelay, [this] {
        if (keepAwakeRequested_) startCaffeinate();
    });
}

void KeepAwake::armTimeout(ContinuousTimer& timer, std::optional<std::chrono::system_clock::time_point>& endsAt,
                           bool on, AwakeDuration duration, std::function<void()> end) {
    timer.stop();
    endsAt.reset();
    if (on && duration != AwakeDuration::untilTurnedOff) {
        auto length = secondsOf(duration);
        auto date = env_.clock.wall() + std::chrono::duration_cast<std::chrono::system_clock::duration>(length);
        endsAt = date;
        // A timer armed again meanwhile has moved the date: this one ends nothing.
        timer.start(env_.clock.continuous() + length, [&endsAt, date, end = std::move(end)] {
            if (endsAt == date) end();
        });
    }
    env_.changed();
}

void KeepAwake::armKeepAwakeTimeout() {
    armTimeout(keepAwakeTimeoutTask_, keepAwakeEndsAt_, keepAwake_, keepAwakeDuration_,
               [this] { setKeepAwake(false); });
}

void KeepAwake::setKeepAwakeDuration(AwakeDuration duration) {
    keepAwakeDuration_ = duration;
    env_.changed();
    keepAwakeDurationDidChange();
}

void KeepAwake::setKeepAwakePlusDuration(AwakeDuration duration) {
    keepAwakePlusDuration_ = duration;
    env_.changed();
    keepAwakePlusDurationDidChange();
}

void KeepAwake::keepAwakeDurationDidChange() {
    env_.defaults.set("keepAwakeDuration",
                      platform::DefaultValue::integer(static_cast<std::int64_t>(keepAwakeDuration_)));
    if (keepAwake_) armKeepAwakeTimeout();
}

void KeepAwake::keepAwakePlusDurationDidChange() {
    env_.defaults.set("keepAwakePlusDuration",
                      platform::DefaultValue::integer(static_cast<std::int64_t>(keepAwakePlusDuration_)));
    if (!keepAwakePlus_) return;
    // A start or the restore after a guardian died can hold the session lock for minutes, so the guardian
    // gets its new limit off the main thread; the serial queue keeps the changes in order.
    armKeepAwakePlusTimeout();
    auto change = ++keepAwakePlusTimerChanges_;
    auto duration = keepAwakePlusDuration_;
    auto* guardian = guardian_;
    auto& main = env_.main;
    env_.serialQueue(timerQueueLabel)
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
                env_.say("Keep Awake +: " + error);
                setKeepAwakePlus(false, false);
            });
        });
}

void KeepAwake::systemDidWake() {
    // Delays stop while the machine sleeps; the timers count on the continuous clock.
    keepAwakeTimeoutTask_.recheck();
    keepAwakePlusTimeoutTask_.recheck();
    if (keepAwakeRequested_ && !caffeinateRunning()) startCaffeinate();
}

void KeepAwake::setKeepAwakePlus(bool on, bool fallbackToKeepAwake) {
    if (keepAwakePlusWorking_) return;
    if (on && keepAwakePlus_) return;
    if (!on && !keepAwakePlus_ && !guardian_->ownsOverride()) {
        if (fallbackToKeepAwake) setKeepAwake(true);
        return;
    }
    keepAwakePlusWorking_ = true;
    env_.changed();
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

void KeepAwake::finishKeepAwakePlusChange(std::optional<std::string> error, bool on, bool fallbackToKeepAwake) {
    keepAwakePlusWorking_ = false;
    if (error) {
        // A session that could not be ended, or sleep still disabled, lasts: said until it is resolved.
        if (!on && (keepAwakePlus_ || guardian_->ownsOverride()))
            setWarning(keepAwakePlusWarning_, "Keep Awake +: " + *error);
        else
            env_.say("Keep Awake +: " + *error);
        env_.changed();
        return;
    }
    setWarning(keepAwakePlusWarning_, "");
    if (on) {
        if (!guardian_->isActive()) {
            env_.say("Keep Awake +: the sleep guardian stopped unexpectedly.");
            env_.changed();
            return;
        }
        keepAwakePlus_ = true;
        ++keepAwakePlusTimerChanges_;
        keepAwake_ = false;
        keepAwakeTimeoutTask_.stop();
        keepAwakeEndsAt_.reset();
        keepAwakeRequested_ = true;
        startCaffeinate();
        armKeepAwakePlusTimeout();
        env_.say(keepAwakePlusOnMessage);
        env_.changed();
        return;
    }
    keepAwakePlus_ = false;
    keepAwakePlusTimeoutTask_.stop();
    keepAwakePlusEndsAt_.reset();
    if (fallbackToKeepAwake) {
        // Keeps the running caffeinate and sets its own message.
        setKeepAwake(true);
        return;
    }
    stopCaffeinate();
    env_.say("Keep Awake + is off.");
    env_.changed();
}

void KeepAwake::armKeepAwakePlusTimeout() {
    armTimeout(keepAwakePlusTimeoutTask_, keepAwakePlusEndsAt_, keepAwakePlus_, keepAwakePlusDuration_,
               [this] { setKeepAwakePlus(false, false); });
}

void KeepAwake::closedDisplaySleepRestored() {
    setWarning(keepAwakePlusWarning_, "");
    if (!keepAwakePlus_) return;
    keepAwakePlus_ = false;
    keepAwakePlusTimeoutTask_.stop();
    keepAwakePlusEndsAt_.reset();
    stopCaffeinate();
    setWarning(keepAwakePlusWarning_, "");
    env_.say("Keep Awake + ended; normal sleep was restored.");
    env_.changed();
}

void KeepAwake::closedDisplaySleepNotRestored() {
    // The session has ended but sleep is still disabled: a switch that was on stays on until it is back.
    if (keepAwakePlusWorking_) return;
    setWarning(keepAwakePlusWarning_,
               "Keep Awake +: the sleep guardian stopped and normal sleep is not restored yet. Retrying…");
}

void KeepAwake::restoreSleepFromPreviousSession() {
    leftSleepRestoreRetry_.stop();
    // A session the user started meanwhile holds the override now.
    if (keepAwakePlus_ || keepAwakePlusWorking_) return;
    keepAwakePlusWorking_ = true;
    env_.changed();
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
            setWarning(keepAwakePlusWarning_,
                       error ? "Could not restore normal sleep after the previous session: " + *error : "");
            if (error)
                leftSleepRestoreRetry_.start(SleepGuardianClient::retryDelay,
                                             [this] { restoreSleepFromPreviousSession(); });
            env_.changed();
        });
    });
}

void KeepAwake::restoreLeftOverride() {
    if (!keepAwakePlus_ && !keepAwakePlusWorking_ && guardian_->ownsOverride()) restoreSleepFromPreviousSession();
}

} // namespace kivo
