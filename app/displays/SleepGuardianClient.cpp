// The Keep Awake + session: the guardian process that restores normal sleep when kivo goes, and the
// record that kivo owns the sleep override.
#include "displays/SleepGuardianClient.h"

#include "core/base/LastingActs.h"
#include "core/base/NotificationCenter.h"
#include "core/process/CommandRunner.h"
#include "platform/core/Paths.h"
#include "platform/services/Power.h"
#include "platform/services/UserDefaults.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace kivo {
namespace {
constexpr Seconds readyPollStep{0.02};
// How often a quit looks again at a session lock held by another operation.
constexpr std::chrono::milliseconds quitLockPollStep{20};

std::int64_t secondsOf(AwakeDuration duration) { return static_cast<std::int64_t>(duration) * 60; }

[[noreturn]] void fail(const std::string& message) { throw CommandError::failed(message); }

// The machine's own check: lstat, so a link in the rule's place never counts.
bool machineSudoersFileValid(const std::string& platformPath, const std::string& content) {
    auto host = platform::resolvePlatformPath(platformPath);
    struct stat info {};
    if (lstat(host.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if ((info.st_mode & 07777) != 0440 || platform::fileOwner(host) != 0) return false;
    std::ifstream in(host, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return in.good() || in.eof() ? text == content : false;
}

// The panel hears that normal sleep is back after a session's end, or that it is not yet.
void tellRestoreOutcome(NotificationCenter* notifications, bool restored) {
    if (notifications)
        notifications->post(restored ? closedDisplaySleepRestoredNotification
                                     : closedDisplaySleepNotRestoredNotification);
}

// Held for the rest of the process: the guardian reads the end of its pipe as the application's end. Its
// handlers and their scheduler go with the client, so it delivers nothing more.
void keepUntilExit(std::unique_ptr<ChildProcess> process) {
    process->stopDelivering();
    static std::mutex mutex;
    static auto* kept = new std::vector<std::unique_ptr<ChildProcess>>();
    std::lock_guard lock(mutex);
    kept->push_back(std::move(process));
}
} // namespace

// What the guardian said before its start was accepted or given up.
struct SleepGuardianClient::ReadyState {
    std::mutex mutex;
    std::optional<std::string> firstLine;
    bool exited = false;
};

SleepGuardianClient::~SleepGuardianClient() {
    // Work on another thread that found the client here (the handling of a guardian's end, a retry) holds
    // it: the client goes once that work has ended, and no new work finds it.
    std::weak_ptr<int> inUse = alive_;
    alive_.reset();
    while (!inUse.expired()) std::this_thread::yield();
    std::lock_guard state(stateMutex_);
    // The guardian keeps its pipe until the application is gone; destroying the handle would close it.
    if (guardianProcess_) keepUntilExit(std::move(guardianProcess_));
}

void SleepGuardianClient::configure(SleepGuardianEnvironment environment) {
    env_ = std::move(environment);
    if (!env_.accountName) env_.accountName = [] { return platform::userAccountName(); };
    if (!env_.isSudoersFileValid) env_.isSudoersFileValid = machineSudoersFileValid;
}

std::string SleepGuardianClient::run(const std::string& path, const std::vector<std::string>& arguments,
                                     Seconds timeout) {
    if (!env_.tools.runChecked) throw CommandError::executableNotFound(path);
    return env_.tools.runChecked(path, arguments, timeout);
}

platform::UserDefaults SleepGuardianClient::ownershipCopy() const {
    return platform::UserDefaults(env_.defaults->domain() + sleepOverrideRecordSuffix);
}

bool SleepGuardianClient::ownsOverride() const {
    if (!env_.defaults) return false;
    return ledger().holds(LastingAct::systemSleepDisabled) ||
           env_.defaults->boolean(ownsSleepOverrideKey).value_or(false) ||
           ownershipCopy().boolean(ownsSleepOverrideKey).value_or(false);
}

bool SleepGuardianClient::overrideOnRecord() const {
    return env_.defaults && env_.defaults->boolean(ownsSleepOverrideKey).value_or(false) &&
           ownershipCopy().boolean(ownsSleepOverrideKey).value_or(false);
}

bool SleepGuardianClient::setOwnsOverride(bool owns) {
    if (!env_.defaults) return false;
    auto copy = ownershipCopy();
    bool stored = true;
    for (auto* record : {env_.defaults, &copy})
        stored = (owns ? record->set(ownsSleepOverrideKey, platform::DefaultValue::boolean(true))
                       : record->remove(ownsSleepOverrideKey)) &&
                 stored;
    if (!owns) ledger().ended(LastingAct::systemSleepDisabled);
    return stored;
}

bool SleepGuardianClient::guardianRunning() const {
    std::lock_guard state(stateMutex_);
    return guardianProcess_ && !guardianProcess_->exitStatus();
}

bool SleepGuardianClient::isActive() const { return ownsOverride() && guardianRunning(); }

void SleepGuardianClient::start(AwakeDuration duration) {
    std::lock_guard session(lock_);
    if (appClosing()) fail("The app is closing.");
    if (ownsOverride()) restoreNormalSleep();
    if (readSleepDisabled())
        fail("System sleep is already disabled outside kivo. Restore that setting before using Keep Awake +.");
    // On record before the prompt too: the user is not asked for a change that cannot be made.
    LastingActEntry entry{
        .kind = LastingAct::systemSleepDisabled,
        .device = {},
        .domain = env_.defaults ? env_.defaults->domain() : std::string(),
        .held = [this] { return overrideOnRecord(); },
        .store = [this] { return setOwnsOverride(true); },
        // Ended at once, as the guardian's end does: the panel hears that normal sleep is back, or that it
        // is not yet.
        .undo =
            [this, alive = std::weak_ptr<int>(alive_)](const std::string&) {
                if (!env_.background) return;
                env_.background->post([this, alive] {
                    auto present = alive.lock();
                    if (!present) return;
                    bool restored = false;
                    try {
                        restoreNormalSleep();
                        restored = true;
                    } catch (const std::exception&) {
                        // The guardian still runs, and restores once kivo has gone.
                    }
                    tellRestoreOutcome(env_.notifications, restored);
                });
            },
        .takeBack = [this] { setOwnsOverride(false); },
        .owner = alive_,
    };
    bool made = ledger().recordThenAct(std::move(entry), [&] {
        try {
            installAuthorization();
            launchGuardian(duration);
        } catch (...) {
            setOwnsOverride(false);
            throw;
        }
        try {
            setSleepDisabled(true);
        } catch (...) {
            // The guardian restores normal sleep when its input ends; its end then clears the record.
            closeGuardianInput();
            throw;
        }
    });
    if (!made) fail(cannotRecordMessage);
    if (!guardianRunning()) {
        closeGuardianInput();
        fail("The sleep guardian stopped before Keep Awake + was ready.");
    }
}

void SleepGuardianClient::restoreNormalSleep() {
    std::lock_guard session(lock_);
    // A session of this run ends with normal sleep back, whatever the files say.
    if (!ownsOverride() && !guardianRunning()) return;
    // On failure the record and the guardian stay: the guardian restores when kivo ends.
    setSleepDisabled(false);
    setOwnsOverride(false);
    stopGuardian();
}

void SleepGuardianClient::closeForQuit() {
    setAppClosing();
    // A prompt on screen can hold the lock for minutes; the quit does not wait for its answer, and ends it.
    // Plain tries on a monotonic pause, not a timed lock: the thread sanitizer sees a try, and a pause on
    // the wall clock would last as long as a clock set back.
    std::unique_lock session(lock_, std::try_to_lock);
    while (!session.owns_lock()) {
        if (promptShowing_) return endPrompt();
        std::this_thread::sleep_for(quitLockPollStep);
        session.try_lock();
    }
    promptsHeldBack_ = lastFailedPrompt_ && env_.background &&
                       env_.background->clock().uptime() - *lastFailedPrompt_ < longestPromptSpacing;
    try {
        restoreNormalSleep();
    } catch (...) {
        // The record stays: the guardian restores once kivo has gone, and so does the next launch.
    }
    promptsHeldBack_ = false;
}

void SleepGuardianClient::endPrompt() {
    std::lock_guard lock(promptGroupMutex_);
    // Not known yet: the prompt ends itself once it is (installAuthorization).
    if (!promptGroup_) return;
    if (env_.endProcessGroup)
        env_.endProcessGroup(*promptGroup_);
    else
        kill(-*promptGroup_, SIGTERM);
}

void SleepGuardianClient::updateTimer(AwakeDuration duration) {
    std::lock_guard session(lock_);
    std::unique_lock state(stateMutex_);
    if (!ownsOverride() || !guardianProcess_ || guardianProcess_->exitStatus() || !guardianInputOpen_)
        fail("The sleep guardian is unavailable.");
    if (!guardianProcess_->writeInput(sleeprule::timerMessage(secondsOf(duration)))) {
        guardianProcess_->closeInput();
        guardianInputOpen_ = false;
        fail("Could not update the independent sleep timer.");
    }
}

void SleepGuardianClient::launchGuardian(AwakeDuration duration) {
    std::optional<std::filesystem::path> tool;
    if (env_.tools.locate) tool = env_.tools.locate(guardianToolName);
    if (!tool || !env_.children || !env_.events || !env_.waiter) fail("The sleep guardian is missing from this app.");

    ChildProcessOptions options;
    options.path = tool->string();
    options.arguments = {std::to_string(env_.processID), std::to_string(secondsOf(duration))};
    // Standard input is a socket written without SIGPIPE and never inherited by another child.
    options.input = ChildStream::pipe;
    options.output = ChildStream::pipe;
    options.errors = ChildStream::inherit;

    auto ready = std::make_shared<ReadyState>();
    auto generation = ++generation_;
    ChildProcessHandlers handlers;
    handlers.onLine = [ready](const std::string& line) {
        std::lock_guard guard(ready->mutex);
        if (!ready->firstLine) ready->firstLine = line;
    };
    handlers.onExit = [this, ready, generation, alive = std::weak_ptr<int>(alive_)](int) {
        {
            std::lock_guard guard(ready->mutex);
            ready->exited = true;
        }
        auto held = alive.lock();
        if (!held || !env_.background) return;
        env_.background->post([this, generation, alive] {
            if (auto present = alive.lock()) guardianDidExit(generation);
        });
    };

    std::unique_ptr<ChildProcess> process;
    try {
        process = env_.children->launch(options, std::move(handlers), *env_.events);
    } catch (...) {
        ++generation_;
        throw;
    }

    // Whole lines only: a "READY" without its line break comes after the end, when the process no
    // longer runs, and so never passes.
    const Seconds deadline = env_.waiter->clock().uptime() + env_.readyTimeout;
    for (;;) {
        {
            std::lock_guard guard(ready->mutex);
            if (ready->firstLine || ready->exited) break;
        }
        Seconds left = deadline - env_.waiter->clock().uptime();
        if (left <= Seconds(0)) break;
        env_.waiter->wait(std::min(left, readyPollStep));
    }
    bool accepted;
    {
        std::lock_guard guard(ready->mutex);
        accepted = ready->firstLine == std::string("READY") && !ready->exited && !process->exitStatus();
    }
    if (!accepted) {
        ++generation_;
        // Destroying the handle drops the handlers, closes both pipes and terminates the process.
        process.reset();
        fail("The sleep guardian did not start.");
    }
    // A new session's guardian: should it end, the first try to restore may prompt at once.
    nextRestorePrompt_.reset();
    restorePromptSpacing_ = firstPromptSpacing;
    std::lock_guard state(stateMutex_);
    guardianProcess_ = std::move(process);
    guardianInputOpen_ = true;
}

void SleepGuardianClient::stopGuardian() {
    ++generation_;
    std::unique_ptr<ChildProcess> process;
    bool inputOpen;
    {
        std::lock_guard state(stateMutex_);
        process = std::move(guardianProcess_);
        inputOpen = std::exchange(guardianInputOpen_, false);
    }
    if (!process) return;
    if (inputOpen) process->writeInput(sleeprule::timerMessage(-1));
    process->closeInput();
}

void SleepGuardianClient::closeGuardianInput() {
    std::lock_guard state(stateMutex_);
    if (guardianProcess_ && guardianInputOpen_) guardianProcess_->closeInput();
    guardianInputOpen_ = false;
}

void SleepGuardianClient::guardianDidExit(std::uint64_t generation) {
    bool restored = false;
    {
        std::lock_guard session(lock_);
        if (generation != generation_.load()) return;
        {
            std::lock_guard state(stateMutex_);
            guardianProcess_.reset();
            guardianInputOpen_ = false;
        }
        // The quit clean-up restores for itself.
        if (appClosing() || !ownsOverride()) return;
        try {
            restoreLeftOverride();
            restored = true;
        } catch (const std::exception&) {
        }
    }
    tellRestoreOutcome(env_.notifications, restored);
    if (restored) return;
    // The lock is not held while waiting for the next try.
    if (!env_.background) return;
    env_.background->postAfter(retryDelay, [this, generation, alive = std::weak_ptr<int>(alive_)] {
        if (auto present = alive.lock()) guardianDidExit(generation);
    });
}

void SleepGuardianClient::restoreLeftOverride() {
    std::lock_guard session(lock_);
    // A session of this run holds the override: it is not left over.
    if (!ownsOverride() || guardianRunning()) return;
    if (readSleepDisabled()) {
        auto account = checkedAccountName();
        if (!isAuthorized(account) && restorePromptDue()) {
            try {
                installAuthorization();
            } catch (const std::exception&) {
                spaceRestorePrompts();
                throw;
            }
        }
        run("/usr/bin/sudo", {"-n", "/usr/bin/pmset", "-a", "disablesleep", "0"}, Seconds(15));
        if (readSleepDisabled()) fail("macOS did not apply the requested sleep setting.");
    }
    setOwnsOverride(false);
    nextRestorePrompt_.reset();
    restorePromptSpacing_ = firstPromptSpacing;
}

void SleepGuardianClient::promptFailed() {
    if (env_.background) lastFailedPrompt_ = env_.background->clock().uptime();
}

bool SleepGuardianClient::restorePromptDue() const {
    return !nextRestorePrompt_ || !env_.background || env_.background->clock().uptime() >= *nextRestorePrompt_;
}

void SleepGuardianClient::spaceRestorePrompts() {
    if (!env_.background) return;
    nextRestorePrompt_ = env_.background->clock().uptime() + restorePromptSpacing_;
    restorePromptSpacing_ = std::min(restorePromptSpacing_ * 2, longestPromptSpacing);
}

} // namespace kivo
