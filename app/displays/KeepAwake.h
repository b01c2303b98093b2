#pragma once

// Keep Awake (a caffeinate process kept running while wanted) and Keep Awake + (the sleep-disable setting
// held by a guardian-watched session): their published state, their timers, the guardian client and the
// lasting warnings. The display controller owns one for its whole run. Nothing of it outlives the run
// except what settings keep: the two durations, and the guardian client's record that kivo owns the
// sleep override (which the next launch undoes).

#include "common/Clock.h"
#include "common/Scheduler.h"
#include "common/Timer.h"
#include "core/base/NotificationCenter.h"
#include "core/process/ChildProcess.h"
#include "displays/AwakeDuration.h"
#include "displays/SleepGuardianClient.h"
#include "platform/services/UserDefaults.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace kivo {

struct KeepAwakeEnvironment {
    Scheduler& main;
    // Where the blocking session operations run (a global queue).
    Scheduler& background;
    // The serial queue with a label, created on first use and kept.
    std::function<Scheduler&(const std::string& label)> serialQueue;
    // Wall time for the end dates shown; the continuous clock for the timers, so time asleep counts.
    const Clock& clock;
    ChildProcessLauncher& children;
    platform::UserDefaults& defaults;
    NotificationCenter& notifications;
    // caffeinate ends with this process.
    pid_t processID = 0;
    // The process-wide Keep Awake + session; none: one of its own (tests).
    SleepGuardianClient* guardian = nullptr;
    // After a published property or a warning changed (main thread).
    std::function<void()> changed;
    // The owner's transient message.
    std::function<void(std::string message)> say;
};

// Main thread only. Blocking session work runs on `background` and comes back to the main thread only
// while this object lives.
class KeepAwake {
  public:
    static constexpr Seconds caffeinateRestartDelay{5};
    // What it says while Keep Awake, or Keep Awake +, is on: true for as long as that lasts.
    static constexpr const char* keepAwakeOnMessage = "Keep Awake is on while kivo is running.";
    static constexpr const char* keepAwakePlusOnMessage = "Keep Awake + is active, including with the lid closed.";
    // Where a Keep Awake + timer change waits for the session lock to reach the guardian.
    static constexpr const char* timerQueueLabel = "com.kivokit.app.keep-awake-plus-timer";

    explicit KeepAwake(KeepAwakeEnvironment environment);
    ~KeepAwake();
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;

    // Published state.
    bool keepAwake() const { return keepAwake_; }
    bool keepAwakePlus() const { return keepAwakePlus_; }
    bool keepAwakePlusWorking() const { return keepAwakePlusWorking_; }
    AwakeDuration keepAwakeDuration() const { return keepAwakeDuration_; }
    AwakeDuration keepAwakePlusDuration() const { return keepAwakePlusDuration_; }
    std::optional<std::chrono::system_clock::time_point> keepAwakeEndsAt() const { return keepAwakeEndsAt_; }
    std::optional<std::chrono::system_clock::time_point> keepAwakePlusEndsAt() const { return keepAwakePlusEndsAt_; }
    bool keepAwakeRequested() const { return keepAwakeRequested_; }
    bool caffeinateRunning() const;
    // Keep Awake's and Keep Awake +'s lasting states (retrying, or not as the user asked); empty when
    // neither holds.
    std::string warning() const;
    SleepGuardianClient& guardian() { return *guardian_; }

    void setKeepAwake(bool on);
    void setKeepAwakePlus(bool on, bool fallbackToKeepAwake);
    // Set the published durations (the pickers); each runs its change handling.
    void setKeepAwakeDuration(AwakeDuration duration);
    void setKeepAwakePlusDuration(AwakeDuration duration);
    void keepAwakeDurationDidChange();
    void keepAwakePlusDurationDidChange();
    // Starts caffeinate when it is wanted and not running: also the check when the application becomes
    // active.
    void startCaffeinate();
    void stopCaffeinate();
    void armKeepAwakeTimeout();
    void armKeepAwakePlusTimeout();
    // The timers' delays stopped while the machine slept; caffeinate may have gone meanwhile.
    void systemDidWake();
    void closedDisplaySleepRestored();
    // A try to restore normal sleep after the guardian's end failed; the client tries again.
    void closedDisplaySleepNotRestored();
    void restoreSleepFromPreviousSession();
    // Undoes a sleep override that an earlier run left, unless a session of this run holds it now.
    void restoreLeftOverride();
    // The settings file read again after a fault: its durations count, and a left override is undone.
    void settingsFileChanged();

  private:
    // Weak handle for work that comes back to the main thread: nothing runs once this is gone.
    template <typename Function> auto guarded(Function function) {
        return [alive = std::weak_ptr<int>(alive_), function = std::move(function)](auto&&... arguments) {
            if (alive.lock()) function(std::forward<decltype(arguments)>(arguments)...);
        };
    }
    void readSettings();
    // (Re)arms one mode's timer from now: `end` runs at the date it sets, unless the mode was re-armed.
    void armTimeout(ContinuousTimer& timer, std::optional<std::chrono::system_clock::time_point>& endsAt, bool on,
                    AwakeDuration duration, std::function<void()> end);
    void setWarning(std::string& warning, std::string text);
    void caffeinateDidExit(std::uint64_t launch, int status);
    void scheduleCaffeinateRestart(std::optional<int> status);
    void finishKeepAwakePlusChange(std::optional<std::string> error, bool on, bool fallbackToKeepAwake);

    KeepAwakeEnvironment env_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);

    // Published; off at every launch, only the durations are read from settings.
    bool keepAwake_ = false;
    bool keepAwakePlus_ = false;
    bool keepAwakePlusWorking_ = false;
    AwakeDuration keepAwakeDuration_ = AwakeDuration::untilTurnedOff;
    AwakeDuration keepAwakePlusDuration_ = AwakeDuration::untilTurnedOff;
    std::optional<std::chrono::system_clock::time_point> keepAwakeEndsAt_;
    std::optional<std::chrono::system_clock::time_point> keepAwakePlusEndsAt_;
    std::string keepAwakeWarning_;
    std::string keepAwakePlusWarning_;

    // caffeinate, wanted from Keep Awake's or a session's start until stopCaffeinate. Launches are
    // counted, so the end of a replaced or stopped process is not taken for the current one's.
    std::unique_ptr<ChildProcess> caffeinate_;
    std::uint64_t caffeinateLaunches_ = 0;
    bool keepAwakeRequested_ = false;
    OneShotTimer caffeinateRestartTask_{env_.main};
    // On the continuous clock, so time asleep counts.
    ContinuousTimer keepAwakeTimeoutTask_{env_.main};
    ContinuousTimer keepAwakePlusTimeoutTask_{env_.main};
    // Counts the timer changes sent to the guardian and the sessions begun, so only the outcome of the
    // latest change in the running session acts.
    std::uint64_t keepAwakePlusTimerChanges_ = 0;
    std::unique_ptr<SleepGuardianClient> ownGuardian_;
    SleepGuardianClient* guardian_ = nullptr;
    // The next try to restore normal sleep that an earlier run left disabled, while it fails.
    OneShotTimer leftSleepRestoreRetry_{env_.main};

    NotificationCenter::Observation closedDisplaySleepObserver_;
    NotificationCenter::Observation closedDisplaySleepNotRestoredObserver_;
    // The sleep record's own file, followed as the settings file is; last, so it goes first.
    platform::UserDefaults::Observation sleepRecordObserver_;
};

} // namespace kivo
