/*
 * Tests SleepGuardianClient, which disables macOS system sleep through a sudoers rule and a
 * guardian child process, against a FakePower machine on virtual time. A start reads the pmset
 * setting and checks the account name, installs the rule through an administrator prompt when it
 * is missing, launches the guardian and disables sleep. Stopping sends the guardian a stop message
 * and closes its pipe. A guardian's end starts a restore that is retried every five seconds, with
 * prompts spaced further apart when the rule is gone. The quit path never prompts again and ends
 * the process group of a prompt still on screen, and the sleeprule helpers that build the rule,
 * its path and the script, and that parse pmset output, are checked for exact text.
 */
#include "displays/SleepGuardianClient.h"

#include "FakePower.h"
#include "common/Queues.h"
#include "platform/control/PowerControl.h"
#include "platform/core/Paths.h"
#include "platform/services/Power.h"
#include "support/app/ControllerTest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace kivo {
namespace {

using Calls = std::vector<std::vector<std::string>>;

class SleepGuardianClientTest : public test::ControllerTest {
  protected:
    // The fixture's client gets its environment through configure after construction, while
    // several tests below pass it to the constructor instead.
    SleepGuardianClientTest() { client.configure(power.environment()); }

    // Returns the CommandError message from start, or an empty string on success; any other
    // exception type propagates and fails the test. The default untilTurnedOff reaches the
    // guardian as the argument "0".
    std::string startError(AwakeDuration duration = AwakeDuration::untilTurnedOff) {
        try {
            client.start(duration);
        } catch (const CommandError& error) {
            return error.what();
        }
        return "";
    }
    // Counts recorded runner calls whose path matches exactly; the bool comparison adds 0 or 1.
    int callsOf(const std::string& path) const {
        int count = 0;
        for (const auto& call : runner.calls()) count += call.path == path;
        return count;
    }

    // Shares the fixture's virtual time, runner and launcher, so runner.calls() and
    // children.last() see everything the client does through the fake.
    test::FakePower power{time, runner, children};
    SleepGuardianClient client;
};

TEST_F(SleepGuardianClientTest, TheFirstSessionInstallsTheRuleThroughOnePromptAndLaterOnesOnlyCheckIt) {
    ASSERT_EQ(startError(AwakeDuration::thirtyMinutes), "");
    EXPECT_EQ(power.prompts, 1);
    EXPECT_EQ(power.level, 1);
    EXPECT_TRUE(power.ownsOverride());
    EXPECT_TRUE(client.isActive());
    // Kept by reference because the later start launches a second child, which children.last()
    // then returns instead.
    auto& guardian = children.last();
    EXPECT_EQ(guardian.options.path, test::FakeCommandRunner::toolPath("kivo-sleep-guardian"));
    // 1800 is thirty minutes in seconds, passed after 4242 as the guardian's second argument.
    EXPECT_EQ(guardian.options.arguments, (std::vector<std::string>{"4242", "1800"}));
    EXPECT_EQ(guardian.options.input, ChildStream::pipe);
    EXPECT_EQ(guardian.options.output, ChildStream::pipe);

    client.restoreNormalSleep();
    EXPECT_EQ(power.level, 0);
    EXPECT_FALSE(power.ownsOverride());
    EXPECT_FALSE(client.isActive());
    // The guardian must receive exactly the stop message, with nothing after it, before its pipe
    // is closed.
    EXPECT_EQ(guardian.input, power.message(-1)) << "the stop message, then the pipe closes";
    EXPECT_TRUE(guardian.inputClosed);

    ASSERT_EQ(startError(), "");
    EXPECT_EQ(power.prompts, 1) << "the rule is in place: no second prompt";
    // The second session uses the default untilTurnedOff, whose timer is sent as "0".
    EXPECT_EQ(children.last().options.arguments[1], "0");
}

// Each case arranges one cause of failure; whatever the cause, the start must leave no override
// record and an inactive client, and must release every child it launched.
TEST_F(SleepGuardianClientTest, AStartThatFailsLeavesNoOverrideAndSaysWhy) {
    struct Case {
        const char* name;
        std::function<void(test::FakePower&, SleepGuardianClient&)> arrange;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"closing", [](auto&, auto& client) { client.setAppClosing(); }, "The app is closing."},
        {"disabled elsewhere", [](auto& power, auto&) { power.level = 1; },
         "System sleep is already disabled outside kivo. Restore that setting before using Keep Awake +."},
        {"garbled setting", [](auto& power, auto&) { power.pmsetOutput = "SleepDisabled maybe\n"; },
         "Could not read the macOS sleep setting."},
        {"account with a space", [](auto& power, auto&) { power.account = "a b"; },
         "The macOS account name cannot be used for authorization."},
        {"account read as everyone", [](auto& power, auto&) { power.account = "ALL"; },
         "The macOS account name cannot be used for authorization."},
        {"prompt cancelled", [](auto& power, auto&) { power.promptCancels = true; },
         "0:0: execution error: User canceled. (-128)"},
        {"prompt allowed, rule still missing", [](auto& power, auto&) { power.promptInstalls = false; },
         "Could not install kivo's sleep authorization."},
        {"prompt unanswered",
         [](auto& power, auto&) {
             // Makes the exact osascript call that installs the rule for the account "alex" hang,
             // so the start waits out the prompt's 120 second timeout.
             power.runner.hang("/usr/bin/osascript",
                               {"-e", sleeprule::administratorScript(sleeprule::installCommand("alex"))});
         },
         "Command timed out after 120 seconds."},
        {"guardian missing", [](auto& power, auto&) { power.runner.removeTool("kivo-sleep-guardian"); },
         "The sleep guardian is missing from this app."},
        {"guardian silent", [](auto& power, auto&) { power.guardianAnswer.reset(); },
         "The sleep guardian did not start."},
        {"guardian says something else", [](auto& power, auto&) { power.guardianAnswer = "READY?"; },
         "The sleep guardian did not start."},
        {"guardian ends at once", [](auto& power, auto&) { power.guardianExitsAtOnce = true; },
         "The sleep guardian did not start."},
    };
    // Each case gets its own temporary machine, runner and launcher, so a prompt, rule file or
    // child from one case cannot carry into the next; only virtual time is shared.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempMachine fresh;
        test::FakeCommandRunner commands;
        test::FakeChildProcessLauncher launcher;
        test::FakePower local{time, commands, launcher};
        SleepGuardianClient subject(local.environment());
        // Runs before start, so the arranged fault is already in place when the start reads the
        // setting or runs the prompt.
        c.arrange(local, subject);
        std::string error;
        try {
            subject.start(AwakeDuration::fifteenMinutes);
        } catch (const CommandError& failure) {
            error = failure.what();
        }
        EXPECT_EQ(error, c.message);
        EXPECT_FALSE(local.ownsOverride());
        // rfind with position 0 is a prefix test: only the "disabled elsewhere" case, which set
        // level 1 itself, expects 1; every other case expects 0, so a failed start never leaves
        // sleep disabled.
        EXPECT_EQ(local.level, c.message.rfind("System sleep", 0) == 0 ? 1 : 0);
        EXPECT_FALSE(subject.isActive());
        // An unusable account name must be refused before the administrator prompt is shown.
        if (c.message.rfind("The macOS account", 0) == 0) {
            EXPECT_EQ(local.prompts, 0) << "refused before any prompt";
        }
        for (const auto& child : launcher.children) EXPECT_TRUE(child->released) << "a guardian that failed is let go";
    }
}

TEST_F(SleepGuardianClientTest, AGuardianThatDiesAfterSleepWasDisabledFailsTheStartAndItsEndRestoresSleep) {
    // Ends the guardian right after sleep has been disabled, so the start finds it gone only after
    // it has changed the setting.
    power.onSleepDisabled = [&] { children.last().exit(0); };
    EXPECT_EQ(startError(), "The sleep guardian stopped before Keep Awake + was ready.");
    EXPECT_TRUE(children.last().inputClosed);
    EXPECT_FALSE(client.isActive());
    // The guardian's end is handled by scheduled work; running it is what restores level 0 and
    // clears the record.
    time.runUntilIdle();
    EXPECT_EQ(power.level, 0) << "its end restored normal sleep";
    EXPECT_FALSE(power.ownsOverride());
}

// The guardian outlives the client: its pipe stays open until the process ends, and nothing is delivered
// to the client or its scheduler once the client is gone.
TEST_F(SleepGuardianClientTest, AClientDestroyedMidSessionLeavesTheGuardianRunningWithNothingDeliveredToIt) {
    // The client is destroyed while its session is still active, without stopping it first.
    auto owner = std::make_unique<SleepGuardianClient>();
    owner->configure(power.environment());
    owner->start(AwakeDuration::untilTurnedOff);
    ASSERT_TRUE(owner->isActive());
    auto& guardian = children.last();
    owner.reset();
    // Destruction must neither close the guardian's pipe nor release the child, and must stop any
    // delivery from the child, since the client it would deliver to is gone.
    EXPECT_FALSE(guardian.inputClosed);
    EXPECT_FALSE(guardian.released);
    EXPECT_FALSE(guardian.delivering);
}

// The end of a guardian is handled on a background thread, which uses the client while it runs the restore; a
// client destroyed meanwhile (as at the app's end) waits for that to finish before it goes.
TEST_F(SleepGuardianClientTest, AClientDestroyedWhileItHandlesItsGuardiansEndWaitsForThatToFinish) {
    // A real single-thread queue replaces the virtual background, so the restore runs on a thread
    // of its own that can block while the client is destroyed.
    WorkQueue background("guardian end", 1);
    auto environment = power.environment();
    environment.background = &background;
    auto owner = std::make_unique<SleepGuardianClient>(environment);
    ASSERT_NO_THROW(owner->start(AwakeDuration::untilTurnedOff));
    std::promise<void> entered, release, destroying;
    auto released = release.get_future().share();
    std::atomic<bool> first{true}, restoreReturned{false};
    // Answers the restore command; only the first call signals entered and blocks until release,
    // so the restore stays in progress. Every call then sets level 0 and marks restoreReturned.
    runner.respond("/usr/bin/sudo", {"-n", "/usr/bin/pmset", "-a", "disablesleep", "0"}, [&] {
        if (first.exchange(false)) {
            entered.set_value();
            released.wait();
        }
        power.level = 0;
        restoreReturned = true;
        return std::string();
    });
    children.last().exit(0);
    // Dispatches the handling of the guardian's end onto the background queue; the bounded wait at
    // the next step fails the test instead of hanging if the restore never starts.
    time.runUntilIdle();
    ASSERT_EQ(entered.get_future().wait_for(test::scaled(test::hangBound)), std::future_status::ready);
    std::atomic<bool> returnedFirst{false};
    // Destruction runs on its own thread because it is expected to block; returnedFirst records
    // whether the restore had already returned by the time reset came back.
    std::thread end([&] {
        destroying.set_value();
        owner.reset();
        returnedFirst = restoreReturned.load();
    });
    destroying.get_future().wait();
    // Released only after the destroying thread has begun, so the blocked restore is still running
    // when destruction starts.
    release.set_value();
    end.join();
    EXPECT_TRUE(returnedFirst) << "the client went while its guardian's end was still being handled";
}

TEST_F(SleepGuardianClientTest, ASettingThatDoesNotTakeClosesTheGuardiansPipeSoItRestores) {
    // With the rule and sudo already in place no prompt is shown; ignoresChanges makes pmset leave
    // the setting as it was.
    power.ruleFile = power.sudoAllows = true;
    power.ignoresChanges = true;
    EXPECT_EQ(startError(), "macOS did not apply the requested sleep setting.");
    EXPECT_TRUE(children.last().inputClosed);
    // The pipe is closed so that the guardian restores sleep, but the child is not released,
    // because its end must still be seen before the record may be cleared.
    EXPECT_FALSE(children.last().released) << "its end is still handled";
    EXPECT_TRUE(power.ownsOverride()) << "until its end has been seen";
}

TEST_F(SleepGuardianClientTest, AGuardianThatEndsMidSessionIsFollowedByARestoreRetriedEveryFiveSecondsWithoutAPrompt) {
    int restored = 0;
    // Counts restored notifications delivered on the main scheduler; the observation must stay
    // alive for the count to keep running.
    auto observation =
        power.notifications.addObserver(closedDisplaySleepRestoredNotification, time.main(), [&] { ++restored; });
    ASSERT_EQ(startError(), "");
    // Fails the next two sudo restores: the first try right at the guardian's end, and the retry
    // at 5 s. The third try, at 10 s, succeeds.
    power.sudoFailures = 2;
    children.last().exit(0);
    time.runUntilIdle();
    EXPECT_EQ(power.level, 1);
    // At 4.9 s no retry has run yet; the retry falls exactly at 5 s.
    time.advance(Seconds(4.9));
    EXPECT_EQ(power.level, 1);
    time.advance(Seconds(0.1));
    EXPECT_EQ(power.level, 1) << "the second try fails too";
    time.advance(Seconds(5));
    EXPECT_EQ(power.level, 0);
    EXPECT_FALSE(power.ownsOverride());
    EXPECT_EQ(restored, 1);
    EXPECT_EQ(power.prompts, 1) << "only the first start prompted";
    // A further minute must bring no second notification, which shows the retry stopped once the
    // restore succeeded.
    time.advance(Seconds(60));
    EXPECT_EQ(restored, 1);
}

TEST_F(SleepGuardianClientTest, WithTheRuleGoneTheRestorePutsItBackThroughThePromptAndSpacesOutPromptsThatFail) {
    int restored = 0;
    int notRestored = 0;
    auto observations = std::vector<NotificationCenter::Observation>();
    observations.push_back(
        power.notifications.addObserver(closedDisplaySleepRestoredNotification, time.main(), [&] { ++restored; }));
    observations.push_back(power.notifications.addObserver(closedDisplaySleepNotRestoredNotification, time.main(),
                                                           [&] { ++notRestored; }));
    ASSERT_EQ(startError(), "");
    ASSERT_EQ(power.prompts, 1);
    // Removes the rule and makes sudo refuse it, so a restore can only work after a prompt
    // reinstalls the rule, and that prompt is cancelled.
    power.ruleFile = power.sudoAllows = false;
    power.promptCancels = true;
    auto sudoRuns = [&] {
        int count = 0;
        for (const auto& arguments : runner.argumentLists())
            count += arguments == std::vector<std::string>{"-n", "/usr/bin/pmset", "-a", "disablesleep", "0"};
        return count;
    };
    // SIGKILL as the exit status stands for a guardian killed from outside; the restore follows in
    // the same way as for a normal exit.
    children.last().exit(SIGKILL);
    time.runUntilIdle();
    EXPECT_EQ(power.prompts, 2) << "the first try asks at once";
    EXPECT_EQ(notRestored, 1);

    // Cancelled: the restore is tried every 5 s, the prompt only a minute later, then two minutes after that.
    std::vector<int> promptsAt;
    // Advances one second at a time and records the seconds at which a prompt appeared, in order
    // to see how far apart the prompts are spaced.
    for (int second = 1; second <= 185; ++second) {
        auto before = power.prompts;
        time.advance(Seconds(1));
        if (power.prompts != before) promptsAt.push_back(second);
    }
    EXPECT_EQ(promptsAt, (std::vector<int>{60, 180}));
    EXPECT_EQ(sudoRuns(), 35) << "a restore every 5 s between the prompts";
    // Each failed try posts one not-restored notification: the first, plus one for each
    // five-second retry up to 185 s, 1 + 37 = 38.
    EXPECT_EQ(notRestored, 38);
    EXPECT_EQ(power.level, 1);
    EXPECT_TRUE(power.ownsOverride());

    // Allowed at the next prompt: the rule is back and so is normal sleep.
    power.promptCancels = false;
    // Within the next 240 s exactly one more prompt appears; it is allowed, installs the rule, and
    // the restore that follows succeeds.
    time.advance(Seconds(240));
    EXPECT_EQ(power.prompts, 5);
    EXPECT_EQ(power.level, 0);
    EXPECT_FALSE(power.ownsOverride());
    EXPECT_EQ(restored, 1);
    auto calls = runner.calls().size();
    time.advance(Seconds(60));
    // No runner call at all in the next minute shows that the retry timer was cancelled and did
    // not merely start failing.
    EXPECT_EQ(runner.calls().size(), calls) << "the retry ended with the restore";
}

TEST_F(SleepGuardianClientTest, WithTheRuleGoneTheUsersOwnTurnOffPromptsAndEndsTheRetry) {
    ASSERT_EQ(startError(), "");
    power.ruleFile = power.sudoAllows = false;
    power.promptCancels = true;
    children.last().exit(0);
    time.advance(Seconds(30));
    EXPECT_EQ(power.level, 1);
    power.promptCancels = false;
    // The user's own turn-off prompts at once, without waiting for the retry's spacing, and its
    // success ends the background retry as well.
    client.restoreNormalSleep();
    EXPECT_EQ(power.level, 0);
    EXPECT_FALSE(power.ownsOverride());
    auto callsBefore = runner.calls().size();
    time.advance(Seconds(600));
    EXPECT_EQ(runner.calls().size(), callsBefore) << "the retry ended with the override";
}

// The quit's restore after a prompt that failed lately: no second prompt, the record stays for the next
// launch, and a prompt still on screen (a start on another thread) is not waited for.
TEST_F(SleepGuardianClientTest, AQuitNeverPromptsAgainAfterAFailedPromptNorWaitsForOneOnScreen) {
    ASSERT_EQ(startError(), "");
    power.ruleFile = power.sudoAllows = false;
    power.promptCancels = true;
    children.last().exit(SIGKILL);
    time.runUntilIdle();
    ASSERT_EQ(power.prompts, 2) << "the guardian's end asked once, and was cancelled";
    time.advance(Seconds(30));
    // The quit comes 30 s after a cancelled prompt, within the minute before the next one is due;
    // it must not prompt, so sleep stays disabled and the record is kept for the next launch.
    client.closeForQuit();
    EXPECT_TRUE(client.appClosing());
    EXPECT_EQ(power.prompts, 2);
    EXPECT_EQ(power.level, 1);
    EXPECT_TRUE(power.ownsOverride()) << "the next launch restores";

    test::TempMachine fresh;
    test::FakeCommandRunner commands;
    test::FakeChildProcessLauncher launcher;
    test::FakePower local{time, commands, launcher};
    SleepGuardianClient subject(local.environment());
    std::promise<void> shown;
    std::promise<void> answer;
    // Blocks inside the install prompt until answer is set and signals shown first, so the start
    // on the other thread is known to be waiting on the prompt.
    commands.respond("/usr/bin/osascript", {"-e", sleeprule::administratorScript(sleeprule::installCommand("alex"))},
                     [&, answered = answer.get_future().share()] {
                         shown.set_value();
                         answered.wait();
                         return std::string();
                     });
    std::thread starting([&] {
        try {
            subject.start(AwakeDuration::untilTurnedOff);
        } catch (const CommandError&) {
        }
    });
    shown.get_future().wait();
    // Run asynchronously so that a quit which waits on the prompt fails the bounded wait instead
    // of deadlocking the test.
    auto quit = std::async(std::launch::async, [&] { subject.closeForQuit(); });
    EXPECT_EQ(quit.wait_for(test::scaled(test::hangBound)), std::future_status::ready) << "ends while the prompt is up";
    EXPECT_TRUE(subject.appClosing());
    // Answering the prompt afterwards lets the start thread finish, so the join below cannot hang.
    answer.set_value();
    quit.wait();
    starting.join();
}

// An administrator prompt still on screen at quit would outlive kivo, and an answer given later would
// install the rule with kivo gone: the quit ends its process group.
TEST_F(SleepGuardianClientTest, AQuitEndsTheProcessGroupOfAPromptStillOnScreen) {
    auto environment = power.environment();
    std::promise<void> shown;
    std::promise<pid_t> ended;
    // Stands in for the prompt: it checks the script argument and the 120 s timeout, reports
    // process group 777 through options.group, blocks until that group is ended, then clears the
    // group and fails with the group's number in the message.
    environment.runPrompt = [&](const std::vector<std::string>& arguments, Seconds timeout,
                                const CommandRunOptions& options) -> std::string {
        EXPECT_EQ(arguments[0], "-e");
        EXPECT_EQ(timeout, Seconds(120));
        options.group(777);
        shown.set_value();
        auto group = ended.get_future().get();
        options.group(std::nullopt);
        throw CommandError::failed("Command failed (" + std::to_string(group) + ").");
    };
    // Receiving a group here is the only thing that unblocks the fake prompt, so a quit that does
    // not end the group leaves the start hanging.
    environment.endProcessGroup = [&](pid_t group) { ended.set_value(group); };
    SleepGuardianClient subject(environment);
    auto starting = std::async(std::launch::async, [&] {
        try {
            subject.start(AwakeDuration::untilTurnedOff);
        } catch (const CommandError& error) {
            return std::string(error.what());
        }
        return std::string();
    });
    shown.get_future().wait();
    subject.closeForQuit();
    ASSERT_EQ(starting.wait_for(test::scaled(test::hangBound)), std::future_status::ready) << "the prompt was ended";
    // The number 777 in the message shows that the quit ended the group the prompt had reported.
    EXPECT_EQ(starting.get(), "Command failed (777).");
    EXPECT_FALSE(power.ownsOverride());
}

// An operation that shows no prompt is waited for: the quit restores once it lets the session go.
TEST_F(SleepGuardianClientTest, AQuitWaitsForAnOperationWithoutAPromptAndThenRestores) {
    ASSERT_EQ(startError(), "");
    std::promise<void> held;
    std::promise<void> release;
    // Holds the client's session lock as an operation without a prompt would, until release is
    // set.
    std::thread operation([&, released = release.get_future()] {
        std::lock_guard session(client.lock());
        held.set_value();
        released.wait();
    });
    held.get_future().wait();
    auto quit = std::async(std::launch::async, [&] { client.closeForQuit(); });
    const auto bound = std::chrono::steady_clock::now() + test::scaled(test::hangBound);
    while (!client.appClosing() && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
    EXPECT_TRUE(client.appClosing());
    release.set_value();
    operation.join();
    quit.get();
    // The restore happens only after the operation released the lock, and it still sends the stop
    // message and closes the guardian's pipe.
    EXPECT_EQ(power.level, 0) << "restored once the operation had ended";
    EXPECT_FALSE(power.ownsOverride());
    EXPECT_TRUE(children.last().inputClosed);
}

TEST_F(SleepGuardianClientTest, TheEndOfAStoppedGuardianChangesNothing) {
    ASSERT_EQ(startError(), "");
    auto& first = children.last();
    client.restoreNormalSleep();
    // A level set after the stop must survive the old guardian's later end, so that end must not
    // run a restore.
    power.level = 1; // changed by someone else afterwards
    first.exit(0);
    time.advance(Seconds(30));
    EXPECT_EQ(power.level, 1);
}

TEST_F(SleepGuardianClientTest, TheTimerGoesToTheRunningGuardianAsOneEightByteMessage) {
    // Without a running session updateTimer throws at once.
    EXPECT_THROW(client.updateTimer(AwakeDuration::fifteenMinutes), CommandError) << "no session";
    ASSERT_EQ(startError(AwakeDuration::twoHours), "");
    client.updateTimer(AwakeDuration::fifteenMinutes);
    // 900 is fifteen minutes in seconds, written to the guardian as one message.
    EXPECT_EQ(children.last().input, power.message(900));
    // Makes the next write fail; the client then closes the pipe, and every later update reports
    // the guardian as unavailable.
    children.last().refusesInput = true;
    try {
        client.updateTimer(AwakeDuration::untilTurnedOff);
        FAIL();
    } catch (const CommandError& error) {
        EXPECT_STREQ(error.what(), "Could not update the independent sleep timer.");
    }
    EXPECT_TRUE(children.last().inputClosed);
    try {
        client.updateTimer(AwakeDuration::thirtyMinutes);
        FAIL();
    } catch (const CommandError& error) {
        EXPECT_STREQ(error.what(), "The sleep guardian is unavailable.");
    }
}

TEST_F(SleepGuardianClientTest, ARuleCountsOnlyWhenTheFileIsValidAndSudoAgrees) {
    struct Case {
        bool file, unsuffixed, sudo, authorized;
    };
    // Fields are file, unsuffixed, sudo and authorized: the unsuffixed form of the rule file still
    // counts, but a missing file or a sudo that refuses means not authorized.
    for (auto c : {Case{true, false, true, true}, Case{true, true, true, true}, Case{false, false, true, false},
                   Case{true, false, false, false}}) {
        power.ruleFile = c.file;
        power.unsuffixedRule = c.unsuffixed;
        power.sudoAllows = c.sudo;
        EXPECT_EQ(client.isAuthorized("alex"), c.authorized) << c.file << c.unsuffixed << c.sudo;
    }
}

TEST_F(SleepGuardianClientTest, OnTheMachineOnlyARegularRootFileOfMode0440WithTheExactRuleCounts) {
    auto environment = power.environment();
    // Clearing the injected check makes the client inspect the real file on the temporary machine.
    environment.isSudoersFileValid = {};
    client.configure(environment);
    power.sudoAllows = true;
    auto path = platform::resolvePlatformPath(sleeprule::rulePath("alex"));
    // Replaces the rule file with the given content, mode and owner, so each case differs from the
    // installed rule in one respect.
    auto rewrite = [&](const std::string& content, unsigned mode, unsigned owner) {
        std::filesystem::remove(path);
        std::ofstream(path) << content;
        std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode));
        platform::setFileOwner(path, owner);
    };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool authorized;
    };
    const auto rule = sleeprule::ruleText("alex");
    for (const auto& c : std::vector<Case>{
             {"as installed", [&] { platform::installSudoersRule(); }, true},
             {"mode 0444", [&] { rewrite(rule, 0444, 0); }, false},
             {"owned by the user", [&] { rewrite(rule, 0440, platform::userAccountUid); }, false},
             {"a line more", [&] { rewrite(rule + "alex ALL=(ALL) NOPASSWD: ALL\n", 0440, 0); }, false},
             {"a link to a valid rule",
              [&] {
                  // The link's target is itself a valid rule file, so only the symbolic link
                  // explains the refusal.
                  auto real = path.parent_path() / "elsewhere";
                  std::filesystem::remove(real);
                  rewrite(rule, 0440, 0);
                  std::filesystem::rename(path, real);
                  std::filesystem::create_symlink(real, path);
              },
              false},
             {"missing", [&] { std::filesystem::remove(path); }, false},
         }) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_EQ(client.isAuthorized("alex"), c.authorized);
    }
}

TEST(SleepRule, AccountNamesThatCouldReachSudoersOrTheShellAreRefused) {
    for (const char* good : {"alex", "a.b-c_d", "Alex", "x1", "ALEX.b"})
        EXPECT_TRUE(sleeprule::isUsableAccountName(good)) << good;
    // Empty names, spaces, quotes, shell metacharacters and non-ASCII letters are refused, and so
    // are names such as ALL, ADMINS and A_1, which use only capitals, digits and underscores; Alex
    // and ALEX.b pass.
    for (const char* bad : {"", "a b", "a'b", "a\"b", "ALL", "ADMINS", "A_1", "a;b", "a$b", "é"})
        EXPECT_FALSE(sleeprule::isUsableAccountName(bad)) << bad;
}

TEST(SleepRule, TheRuleThePathAndTheScriptAreExact) {
    // The dot in the account name becomes an underscore in the file name: a.b gives
    // kivo_KeepAwake_a_b.
    EXPECT_EQ(sleeprule::rulePath("a.b"), "/private/etc/sudoers.d/kivo_KeepAwake_a_b");
    EXPECT_EQ(sleeprule::ruleText("a.b"),
              "a.b ALL=(root) NOPASSWD: /usr/bin/pmset -a disablesleep 1, /usr/bin/pmset -a disablesleep 0\n");
    // Writes the rule to a mktemp file in the same directory, sets mode 440 and root:wheel,
    // validates it with visudo -cf and only then moves it into place; the trap removes the
    // temporary file on any exit.
    EXPECT_EQ(sleeprule::installCommand("alex"),
              "tmp=$(/usr/bin/mktemp /private/etc/sudoers.d/.kivo.XXXXXX) || exit 1; trap '/bin/rm -f \"$tmp\"' EXIT; "
              "/usr/bin/printf '%s\\n' 'alex ALL=(root) NOPASSWD: /usr/bin/pmset -a disablesleep 1, /usr/bin/pmset -a "
              "disablesleep 0' > \"$tmp\" && /bin/chmod 440 \"$tmp\" && /usr/sbin/chown root:wheel \"$tmp\" && "
              "/usr/sbin/visudo -cf \"$tmp\" && /bin/mv -f \"$tmp\" '/private/etc/sudoers.d/kivo_KeepAwake_alex'");
    // a\"b becomes a\\\"b: the backslash is doubled first, and then the quote is escaped.
    EXPECT_EQ(sleeprule::administratorScript(R"(a\"b)"), R"(do shell script "a\\\"b" with administrator privileges)")
        << "backslashes first, then quotes";
}

TEST(SleepRule, OnlyAWellFormedSleepDisabledLineOfOneOrZeroReads) {
    struct Case {
        const char* output;
        std::optional<bool> disabled;
    };
    // The first SleepDisabled line decides, so 1 followed by 0 reads true; a value of 2, a missing
    // value, a longer key or no such line is unreadable.
    for (auto c : {Case{"Settings:\n SleepDisabled\t\t1\n", true}, Case{"SleepDisabled 0", false},
                   Case{"\n\n  SleepDisabled   1  \nSleepDisabled 0\n", true}, Case{"SleepDisabled 2", std::nullopt},
                   Case{"SleepDisabled", std::nullopt}, Case{"SleepDisabledX 1", std::nullopt},
                   Case{"sleep 1\n", std::nullopt}, Case{"", std::nullopt}}) {
        std::optional<bool> read;
        // An unreadable output may throw the read error or give no value; either way read stays
        // empty, and a thrown error must carry the read message.
        try {
            read = sleeprule::parseSleepDisabled(c.output);
        } catch (const CommandError& error) {
            EXPECT_STREQ(error.what(), "Could not read the macOS sleep setting.");
        }
        EXPECT_EQ(read, c.disabled) << c.output;
    }
}

} // namespace
} // namespace kivo
