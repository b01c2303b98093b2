#pragma once

#include "common/Clock.h"
#include "common/Scheduler.h"
#include "common/Waiter.h"
#include "core/base/LastingActs.h"
#include "core/process/ChildProcess.h"
#include "core/process/CommandRunner.h"
#include "core/process/HelperToolRunner.h"
#include "displays/AwakeDuration.h"
#include "platform/services/UserDefaults.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>

namespace kivo {

class NotificationCenter;

// Set from just before the sleep-disable setting is turned on until normal sleep reads back as restored.
inline constexpr const char* ownsSleepOverrideKey = lastingActDefaults::ownsSleepOverride;
// The same record is kept in a domain file of its own beside the settings (the settings' domain with this
// suffix): a settings file damaged while kivo and the guardian were gone (a power loss takes both) is set
// aside with its copy, never with this one, so the next launch still knows that kivo disabled sleep.
inline constexpr const char* sleepOverrideRecordSuffix = sleepRecordDomainSuffix;
// Posted (no object) once the guardian's end has been followed by normal sleep read back.
inline constexpr const char* closedDisplaySleepRestoredNotification = "kivo.closedDisplaySleepRestored";
// Posted (no object) after each try that followed the guardian's end and did not bring normal sleep back;
// another try follows.
inline constexpr const char* closedDisplaySleepNotRestoredNotification = "kivo.closedDisplaySleepNotRestored";

// Pieces of the sleep rule and the sleep setting, apart from the commands that use them.
namespace sleeprule {
// The account name goes into a sudoers line and a shell command: only plain names pass, and never one
// that sudoers would read as ALL or as an alias.
bool isUsableAccountName(const std::string& account);
std::string rulePath(const std::string& account); // "/private/etc/sudoers.d/kivo_KeepAwake_<account>"
inline constexpr const char* unsuffixedRulePath = "/private/etc/sudoers.d/kivo_KeepAwake";
std::string ruleText(const std::string& account); // one line with its line break
// The shell command that writes, checks and moves the rule into place.
std::string installCommand(const std::string& account);
// The one-line script that runs the command with administrator privileges.
std::string administratorScript(const std::string& shellCommand);
// The "SleepDisabled" value of pmset -g output: true for 1, false for 0; anything else throws.
bool parseSleepDisabled(const std::string& pmsetOutput);
// The 8-byte timer message the guardian reads (the machine's byte order).
std::string timerMessage(std::int64_t seconds);
} // namespace sleeprule

struct SleepGuardianEnvironment {
    // Finds kivo-sleep-guardian; strict runs of pmset, sudo and osascript.
    HelperToolRunner tools;
    ChildProcessLauncher* children = nullptr;
    // Delivers the guardian's output and end. Its handlers never block, so a start waiting for "READY"
    // always gets the line.
    Scheduler* events = nullptr;
    // Where the handling of a guardian's end runs, and its retries every 5 s.
    Scheduler* background = nullptr;
    // How a start waits for "READY": in small steps, so the events keep coming.
    Waiter* waiter = nullptr;
    platform::UserDefaults* defaults = nullptr;
    NotificationCenter* notifications = nullptr;
    // The process's ledger of lasting acts, which holds the session from before sleep is disabled; none: the
    // client's own.
    LastingActs* ledger = nullptr;
    // The short name of the account kivo runs as, from the machine's user database.
    std::function<std::string()> accountName;
    // True when the file at the platform path exists as a regular file (not a link) with owner 0,
    // permissions exactly 0440 and exactly the given content.
    std::function<bool(const std::string& platformPath, const std::string& content)> isSudoersFileValid;
    pid_t processID = 0;
    Seconds readyTimeout{5.0};
    // Runs the administrator prompt ("/usr/bin/osascript" with these arguments, strictly) and tells the
    // options of its process group, so the quit can end a prompt still on screen; none: through `tools`.
    std::function<std::string(const std::vector<std::string>& arguments, Seconds timeout,
                              const CommandRunOptions& options)>
        runPrompt = {};
    // Ends a process group (termination signal); none: the system's kill.
    std::function<void(pid_t group)> endProcessGroup = {};
};

// The state of a Keep Awake + session, shared by the display controller and the quit clean-up. The
// application owns one and hands it to both; a test makes its own. Every session operation holds
// `lock()` for its whole run, including its command runs. Operations block and throw CommandError.
class SleepGuardianClient {
  public:
    static constexpr const char* guardianToolName = "kivo-sleep-guardian";
    static constexpr Seconds retryDelay{5.0};
    // After a guardian's end, a rule that has gone is put back through the administrator prompt. A prompt
    // that did not put it back (cancelled, say) is not shown again on every 5 s try: the next one waits
    // this long, twice as long each time up to the limit, while the restore itself keeps being tried.
    static constexpr Seconds firstPromptSpacing{60.0};
    static constexpr Seconds longestPromptSpacing{900.0};

    SleepGuardianClient() = default;
    explicit SleepGuardianClient(SleepGuardianEnvironment environment) { configure(std::move(environment)); }
    ~SleepGuardianClient();
    SleepGuardianClient(const SleepGuardianClient&) = delete;
    SleepGuardianClient& operator=(const SleepGuardianClient&) = delete;

    // Gives the client its services; done once, before any session. Without them no session can start
    // and there is nothing to restore.
    void configure(SleepGuardianEnvironment environment);

    // Recursive, so an operation that holds it can call another one that takes it again.
    std::recursive_mutex& lock() { return lock_; }

    // Set by the quit clean-up and never cleared; from then on a new session is refused with "The app is
    // closing.".
    bool appClosing() const { return appClosing_.load(); }
    void setAppClosing() { appClosing_.store(true); }

    // The quit clean-up's part: marks the application as closing and restores normal sleep when kivo owns
    // the override. It never waits for an administrator prompt on screen, and shows none after one that
    // failed lately (cancelled or unanswered within the longest prompt spacing). Errors are dropped: the
    // record then stays and the next launch restores.
    void closeForQuit();

    // Session operations (off the main thread, except restoreNormalSleep from the quit clean-up).
    void start(AwakeDuration duration);
    void restoreNormalSleep();
    // Brings normal sleep back for an override that no session of this run holds (one left by an earlier
    // run, or by a guardian that ended): done once the setting reads normal, whoever restored it. Shows
    // the administrator prompt for a missing rule only as often as the prompt spacing allows. Throws
    // while sleep stays disabled.
    void restoreLeftOverride();
    void updateTimer(AwakeDuration duration);
    // Never waits for the lock: the main thread asks it while a start may hold the lock for a prompt.
    bool isActive() const;
    // True while this application owns the sleep override: a session of this run holds it (kivo's memory of
    // its own act counts, whatever the files say), or the files say an earlier one did.
    bool ownsOverride() const;

    // The sleep setting and the sudoers rule; called inside the session operations.
    bool readSleepDisabled();
    void setSleepDisabled(bool disabled);
    bool isAuthorized(const std::string& account);
    void installAuthorization();

  private:
    struct ReadyState;

    void launchGuardian(AwakeDuration duration);
    void stopGuardian();
    void closeGuardianInput();
    bool guardianRunning() const;
    void guardianDidExit(std::uint64_t generation);
    bool restorePromptDue() const;
    void promptFailed();
    void spaceRestorePrompts();
    std::string checkedAccountName();
    std::string run(const std::string& path, const std::vector<std::string>& arguments, Seconds timeout);
    // True when both copies of the record reached their files.
    bool setOwnsOverride(bool owns);
    // The copy of the ownership record that a damaged settings file cannot take with it.
    platform::UserDefaults ownershipCopy() const;
    // True when both copies of the record are in their files.
    bool overrideOnRecord() const;
    LastingActs& ledger() const { return env_.ledger ? *env_.ledger : ownLedger_; }
    SleepGuardianEnvironment env_;
    mutable LastingActs ownLedger_;

    std::recursive_mutex lock_;
    // Set while the administrator prompt is on screen.
    std::atomic<bool> promptShowing_{false};
    // The prompt's process group while it runs: the quit ends it, so no answer given after kivo has gone
    // installs the rule.
    std::mutex promptGroupMutex_;
    std::optional<pid_t> promptGroup_;
    void endPrompt();
    // Under `lock_`: when the last prompt failed (on the uptime of `background`), and whether the running
    // operation may show one.
    std::optional<Seconds> lastFailedPrompt_;
    bool promptsHeldBack_ = false;
    std::atomic<bool> appClosing_{false};
    // Guards the fields below for short reads and writes only, never across a command run.
    mutable std::mutex stateMutex_;
    std::unique_ptr<ChildProcess> guardianProcess_;
    bool guardianInputOpen_ = false;
    std::atomic<std::uint64_t> generation_{0};
    // When the restore after a guardian's end may show the administrator prompt again (on the uptime of
    // `background`), and the wait after the next prompt that fails; under `lock_`.
    std::optional<Seconds> nextRestorePrompt_;
    Seconds restorePromptSpacing_ = firstPromptSpacing;
    // Lets work posted to the background queue notice that the client is gone; work that found it here holds
    // it, and the client's end waits for that work.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace kivo
