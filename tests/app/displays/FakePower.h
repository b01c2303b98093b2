/*
 * Fakes the machine's power setup: the constructor registers canned answers with the fake command
 * runner for pmset's report, the sudo check and run of disablesleep, and the administrator prompt,
 * and hooks the fake child launcher so each launched guardian may print a line and exit. The
 * public fields are the state those answers read and change, so a test sets them before or between
 * calls. environment() then hands a sleep guardian client the same runner, children, virtual
 * queues, defaults and sudoers check.
 */
#pragma once

#include "common/VirtualTimeEnvironment.h"
#include "core/base/NotificationCenter.h"
#include "core/process/CommandRunner.h"
#include "displays/SleepGuardianClient.h"
#include "platform/services/UserDefaults.h"
#include "support/app/FakeChildProcessLauncher.h"
#include "support/app/FakeCommandRunner.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace kivo::test {

// The machine's sleep setting, sudoers rule and administrator prompt as the fake runner answers them,
// and a guardian client wired to them on virtual time. Guardians say "READY" as they start unless a
// test says otherwise.
struct FakePower {
    FakePower(VirtualTimeEnvironment& time, FakeCommandRunner& runner, FakeChildProcessLauncher& children)
        : time(time), runner(runner), children(children) {
        // With pmsetOutput empty the report is built from level, so a successful disablesleep run
        // changes what the next pmset -g prints.
        runner.respond("/usr/bin/pmset", {"-g"}, [this] {
            return pmsetOutput.empty()
                       ? "System-wide power settings:\n SleepDisabled\t\t" + std::to_string(level.load())
                       : pmsetOutput;
        });
        // Both values get the sudo -l check and the real run, so turning sleep off and back on are
        // answered alike.
        for (std::string value : {"1", "0"}) {
            runner.respond("/usr/bin/sudo", {"-n", "-l", "/usr/bin/pmset", "-a", "disablesleep", value}, [this] {
                if (!sudoAllows) throw CommandError::failed("sudo: a password is required");
                return std::string("/usr/bin/pmset -a disablesleep");
            });
            // The run fails unless both sudoAllows and ruleFile hold; then sudoFailures counts
            // down, so 2 makes the first two runs fail and the third succeed.
            runner.respond("/usr/bin/sudo", {"-n", "/usr/bin/pmset", "-a", "disablesleep", value}, [this, value] {
                if (!sudoAllows || !ruleFile) throw CommandError::failed("sudo: a password is required");
                if (sudoFailures > 0) {
                    --sudoFailures;
                    throw CommandError::failed("sudo: unable to run /usr/bin/pmset: simulated failure");
                }
                // ignoresChanges leaves level unchanged, as though the command ran but had no
                // effect.
                if (!ignoresChanges) level = value == "1" ? 1 : 0;
                // Checks only the value, so the callback still runs when ignoresChanges holds.
                if (value == "1" && onSleepDisabled) onSleepDisabled();
                return std::string();
            });
        }
        runner.respond("/usr/bin/osascript", {"-e", sleeprule::administratorScript(sleeprule::installCommand("alex"))},
                       [this] {
                           // Counted before the outcome, so a cancelled prompt still adds to
                           // prompts.
                           ++prompts;
                           if (promptCancels) throw CommandError::failed("0:0: execution error: User canceled. (-128)");
                           // With promptInstalls false the prompt succeeds but leaves ruleFile and
                           // sudoAllows as they were, so the later sudo run still fails.
                           if (!promptInstalls) return std::string();
                           ruleFile = true;
                           sudoAllows = true;
                           return std::string();
                       });
        // Assigned here, so it replaces any onLaunch a test set before building FakePower.
        children.onLaunch = [this](FakeChild& child) {
            if (guardianAnswer) child.emitLine(*guardianAnswer);
            if (guardianExitsAtOnce) child.exit(0);
        };
    }

    SleepGuardianEnvironment environment() {
        return SleepGuardianEnvironment{
            .tools = runner.helperToolRunner(),
            .children = &children,
            .events = &time.serial("guardian events"),
            .background = &time.background(),
            .waiter = &waiter,
            .defaults = &defaults,
            .notifications = &notifications,
            .accountName = [this] { return account; },
            .isSudoersFileValid =
                [this](const std::string& path, const std::string& content) {
                    // Valid only when ruleFile is set, the path matches the suffixed or unsuffixed
                    // form that unsuffixedRule picks, and the content is this account's rule text.
                    return ruleFile &&
                           path == (unsuffixedRule ? sleeprule::unsuffixedRulePath : sleeprule::rulePath(account)) &&
                           content == sleeprule::ruleText(account);
                },
            .processID = 4242,
        };
    }
    bool ownsOverride() const { return defaults.boolean(ownsSleepOverrideKey).value_or(false); }
    // The 8-byte messages a guardian was sent.
    static std::string message(std::int64_t value) { return sleeprule::timerMessage(value); }

    VirtualTimeEnvironment& time;
    FakeCommandRunner& runner;
    FakeChildProcessLauncher& children;
    // Reads time during initialization, so it must stay declared after time.
    VirtualWaiter waiter{time.serial("guardian events")};
    platform::UserDefaults defaults{"com.kivokit.app"};
    NotificationCenter notifications;

    std::string account = "alex";
    std::atomic<int> level = 0;
    std::string pmsetOutput; // when set, what pmset -g prints instead
    bool ruleFile = false;
    bool unsuffixedRule = false;
    bool sudoAllows = false;
    bool ignoresChanges = false;
    int sudoFailures = 0;
    bool promptCancels = false;
    // The prompt is allowed, but what it ran left no rule that passes the checks.
    bool promptInstalls = true;
    // Runs once the setting was turned on (sleep disabled).
    std::function<void()> onSleepDisabled;
    int prompts = 0;
    // A nullopt makes guardians print nothing at launch.
    std::optional<std::string> guardianAnswer = std::string("READY");
    bool guardianExitsAtOnce = false;
};

} // namespace kivo::test
