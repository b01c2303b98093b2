// Keep Awake, Keep Awake + and display on/off in the display controller, on virtual time.
#include "displays/DisplayController.h"

#include "PowerControllerTest.h"
#include "platform/control/DisplayServerControl.h"
#include "platform/control/SessionControl.h"
#include "platform/core/StateStore.h"
#include "platform/services/DisplayServer.h"
#include "support/app/ControllerTest.h"

#include <csignal>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

namespace kivo {
namespace {

using test::display;
using Commands = std::vector<std::vector<std::string>>;
using namespace std::chrono_literals;

const std::vector<std::string> caffeinateArguments{"-d", "-i", "-s", "-u", "-w", "4242"};

// Helpers for picking processes out of the fake launcher and command lists out of the fake runner,
// plus a ready-made Keep Awake + session. The controller, clock, power fake and `start`/`settle`
// come from the base fixture and are used here as they stand.
class DisplayControllerPowerTest : public test::PowerControllerTest {
  protected:
    // The caffeinate processes the controller launched, in order.
    std::vector<test::FakeChild*> caffeinates() {
        // Collects every caffeinate ever launched, including released or exited ones, so indices
        // follow launch order: `[0]` is the first and `back()` the newest, even after they have
        // ended.
        std::vector<test::FakeChild*> found;
        for (auto& child : children.children)
            if (child->options.path == "/usr/bin/caffeinate") found.push_back(child.get());
        return found;
    }
    // Unlike `caffeinates`, keeps only children of this path that are neither released nor have an
    // exit status. Counting it after an end or a hand-off shows what is still alive.
    std::vector<test::FakeChild*> running(const std::string& path) {
        std::vector<test::FakeChild*> found;
        for (auto& child : children.children)
            if (child->options.path == path && !child->released && !child->status()) found.push_back(child.get());
        return found;
    }
    // The runner's argument lists from index `first` on, taken as a count of calls before an
    // action. The `min` clamps an index past the end to an empty result instead of an invalid
    // iterator: first 5 with 3 lists gives `begin + 3`, which is `end`, so nothing.
    Commands commandsSince(std::size_t first) const {
        auto lists = runner.argumentLists();
        return Commands(lists.begin() + static_cast<std::ptrdiff_t>(std::min(first, lists.size())), lists.end());
    }

    // Turns a session on with a two-hour timer and gives its guardian.
    test::FakeChild& activeSession() {
        // Each step is needed: the session starts only after the controller is up, runs with the
        // two-hour timer set before it is turned on, and is taken up by `settle`. `at(0)` throws
        // if no guardian is alive, so a session that failed to start stops the caller at once.
        start();
        controller->setKeepAwakePlusDuration(AwakeDuration::twoHours);
        controller->setKeepAwakePlus(true, false);
        settle();
        EXPECT_TRUE(controller->keepAwakePlus());
        return *running(test::FakeCommandRunner::toolPath("kivo-sleep-guardian")).at(0);
    }
    // The serial queue the controller uses for Keep Awake + timer changes, looked up by the
    // controller's own label. Tests run it apart from the main queue to order a timer write
    // against what the main thread does.
    VirtualScheduler& timerQueue() { return time.serial(DisplayController::keepAwakePlusTimerQueueLabel); }

    std::string watchdog = test::FakeCommandRunner::toolPath("kivo-display-watchdog");
};

// Holds the session lock on a thread of its own, as a start waiting for the administrator prompt does,
// until released. A caller that waits for the lock is let go after a bound, and that shows in `waitedFor`.
class SessionLockHolder {
  public:
    // The thread takes the lock, signals `held_`, then waits for `release` up to the scaled hang
    // bound. If the bound passes first, `waitedFor` is set and the thread returns, dropping the
    // lock, so a caller blocked on it is freed rather than hanging the test.
    explicit SessionLockHolder(SleepGuardianClient& guardian)
        : thread_([this, &guardian] {
              std::unique_lock session(guardian.lock());
              held_.set_value();
              if (releaseSignal_.wait_for(test::scaled(test::hangBound)) == std::future_status::timeout)
                  waitedFor = true;
          }) {
        // The constructor returns only once the thread really holds the lock, so the action that
        // follows always meets a held lock.
        held_.get_future().wait();
    }
    ~SessionLockHolder() { release(); }
    // Guarded by `joinable`, so a test's explicit `release()` followed by the destructor's call
    // does not set the promise twice, which would throw.
    void release() {
        if (!thread_.joinable()) return;
        release_.set_value();
        thread_.join();
    }

    // Atomic because the holder thread writes it while the test thread reads it.
    std::atomic<bool> waitedFor = false;

  private:
    std::promise<void> held_;
    std::promise<void> release_;
    // Needs `release_` constructed first, which declaration order gives.
    std::future<void> releaseSignal_ = release_.get_future();
    // Declared last so the promises and future the thread's lambda touches already exist when the
    // thread starts.
    std::thread thread_;
};

TEST_F(DisplayControllerPowerTest, KeepAwakeRunsOneCaffeinateWhileOnAndEndsItWhenTurnedOff) {
    start();
    controller->setKeepAwake(true);
    ASSERT_EQ(caffeinates().size(), 1u);
    EXPECT_EQ(caffeinates()[0]->options.arguments, caffeinateArguments);
    EXPECT_TRUE(controller->keepAwake());
    EXPECT_EQ(controller->message(), "Keep Awake is on while kivo is running.");
    EXPECT_FALSE(controller->keepAwakeEndsAt()) << "until turned off";
    // A second turn-on while one caffeinate runs launches no other.
    controller->setKeepAwake(true);
    EXPECT_EQ(caffeinates().size(), 1u);

    controller->setKeepAwake(false);
    EXPECT_TRUE(caffeinates()[0]->released) << "terminated with its end handler gone";
    EXPECT_FALSE(controller->keepAwake());
    EXPECT_EQ(controller->message(), "");
    // Turning off when already off leaves the message empty too.
    controller->setKeepAwake(false);
    EXPECT_EQ(controller->message(), "");
}

TEST_F(DisplayControllerPowerTest, ACaffeinateThatEndsIsReplacedFiveSecondsLaterUnlessKeepAwakeGoesOff) {
    start();
    controller->setKeepAwake(true);
    // An exit by signal 15 shows up as "code 15" in the warning.
    caffeinates()[0]->exit(SIGTERM);
    settle();
    EXPECT_EQ(controller->warning(), "Keep Awake stopped (code 15). Retrying…");
    // 4.9 s then 0.1 s brackets the five-second restart: none at 4.9 s, the replacement exactly at
    // 5 s.
    time.advance(4.9s);
    EXPECT_EQ(caffeinates().size(), 1u);
    time.advance(0.1s);
    ASSERT_EQ(caffeinates().size(), 2u);
    EXPECT_EQ(controller->message(), "Keep Awake is on while kivo is running.");

    // The second caffeinate ends, and Keep Awake goes off inside its five seconds. Ten more
    // seconds with still two launches shows the queued restart was dropped.
    caffeinates()[1]->exit(1);
    settle();
    controller->setKeepAwake(false);
    time.advance(10s);
    EXPECT_EQ(caffeinates().size(), 2u) << "the pending restart was cancelled";
}

TEST_F(DisplayControllerPowerTest, ACaffeinateThatCannotStartIsTriedAgainEveryFiveSeconds) {
    start();
    // Only the next launch throws. The warning carries the error's text, and the retry five
    // seconds later both launches and clears the warning.
    children.failNextLaunch = std::make_exception_ptr(CommandError::executableNotFound("/usr/bin/caffeinate"));
    controller->setKeepAwake(true);
    EXPECT_TRUE(caffeinates().empty());
    EXPECT_EQ(controller->warning(), "Keep Awake could not start. Retrying… Executable not found: /usr/bin/caffeinate");
    time.advance(5s);
    EXPECT_EQ(caffeinates().size(), 1u);
    EXPECT_EQ(controller->message(), "Keep Awake is on while kivo is running.");
    EXPECT_EQ(controller->warning(), "");
}

TEST_F(DisplayControllerPowerTest, TheKeepAwakeTimerCountsTimeAsleepAndRestartsFromAChange) {
    start();
    controller->setKeepAwakeDuration(AwakeDuration::fifteenMinutes);
    // Stored as minutes: fifteen minutes reads back as 15.
    EXPECT_EQ(power.defaults.integer("keepAwakeDuration"), 15);
    EXPECT_FALSE(controller->keepAwakeEndsAt()) << "off: the choice is only stored";
    controller->setKeepAwake(true);
    EXPECT_EQ(controller->keepAwakeEndsAt(), time.clock().wall() + 15min);

    // Trace: on at t=0 ends at 15 min. The change at t=10 moves the end to 10+30 = 40 min. At 39
    // min the machine sleeps 5 min, to 44, so the end passes while nothing can fire and is acted
    // on only after the wake.
    time.advance(10min);
    controller->setKeepAwakeDuration(AwakeDuration::thirtyMinutes);
    EXPECT_EQ(controller->keepAwakeEndsAt(), time.clock().wall() + 30min) << "counted from the change";
    time.advance(29min);
    time.sleepFor(5min);
    EXPECT_TRUE(controller->keepAwake()) << "nothing runs while asleep";
    platform::wakeMachine(machine.root());
    settle();
    EXPECT_FALSE(controller->keepAwake()) << "the end passed during sleep";
    EXPECT_TRUE(caffeinates()[0]->released);
}

TEST_F(DisplayControllerPowerTest, AnUnknownStoredDurationReadsAsUntilTurnedOffAndIsNotWrittenBack) {
    // 45 is not one of the offered durations. It reads as until turned off, and the stored 45 is
    // left as is rather than overwritten by that fallback.
    power.defaults.set("keepAwakeDuration", platform::DefaultValue::integer(45));
    start();
    EXPECT_EQ(controller->keepAwakeDuration(), AwakeDuration::untilTurnedOff);
    EXPECT_EQ(power.defaults.integer("keepAwakeDuration"), 45);
}

TEST_F(DisplayControllerPowerTest, DurationsStoredAsWholeRealNumbersOrDecimalTextsCount) {
    // A real 30.0 and the text "120" count as 30 minutes and two hours.
    power.defaults.set("keepAwakeDuration", platform::DefaultValue::real(30.0));
    power.defaults.set("keepAwakePlusDuration", platform::DefaultValue::string("120"));
    start();
    EXPECT_EQ(controller->keepAwakeDuration(), AwakeDuration::thirtyMinutes);
    EXPECT_EQ(controller->keepAwakePlusDuration(), AwakeDuration::twoHours);
}

TEST_F(DisplayControllerPowerTest, KeepAwakePlusRunsASessionWithCaffeinateAndKeepAwakeTakesOverWithoutAGap) {
    start();
    controller->setKeepAwakePlusDuration(AwakeDuration::twoHours);
    controller->setKeepAwakePlus(true, false);
    EXPECT_TRUE(controller->keepAwakePlusWorking());
    controller->setKeepAwake(true);
    // While the Keep Awake + change is still working, a Keep Awake press is dropped, not queued.
    EXPECT_FALSE(controller->keepAwake()) << "ignored while a change runs";
    settle();
    EXPECT_FALSE(controller->keepAwakePlusWorking());
    ASSERT_TRUE(controller->keepAwakePlus());
    EXPECT_EQ(controller->message(), "Keep Awake + is active, including with the lid closed.");
    // `power.level` 1 while the session holds sleep off, 0 once normal sleep is back.
    EXPECT_EQ(power.level, 1);
    EXPECT_EQ(running("/usr/bin/caffeinate").size(), 1u);
    EXPECT_EQ(controller->keepAwakePlusEndsAt(), time.clock().wall() + 120min);

    controller->setKeepAwakePlusDuration(AwakeDuration::fifteenMinutes);
    settle();
    auto guardianProcess = running(test::FakeCommandRunner::toolPath("kivo-sleep-guardian"));
    ASSERT_EQ(guardianProcess.size(), 1u);
    // The guardian is sent the new timer in seconds: fifteen minutes is 15 × 60 = 900.
    EXPECT_EQ(guardianProcess[0]->input, test::FakePower::message(900));
    EXPECT_EQ(controller->keepAwakePlusEndsAt(), time.clock().wall() + 15min);

    auto* caffeinate = running("/usr/bin/caffeinate")[0];
    // Keep Awake takes over from the session: the session ends and the level returns to 0, yet the
    // session's caffeinate keeps running unreleased and no second one is launched, so there is no
    // gap without it.
    controller->setKeepAwake(true);
    settle();
    EXPECT_FALSE(controller->keepAwakePlus());
    EXPECT_TRUE(controller->keepAwake());
    EXPECT_EQ(power.level, 0);
    EXPECT_FALSE(caffeinate->released) << "the same caffeinate throughout";
    EXPECT_EQ(caffeinates().size(), 1u);
    EXPECT_EQ(controller->message(), "Keep Awake is on while kivo is running.");
}

TEST_F(DisplayControllerPowerTest, ATimerChangeNeverWaitsForTheSessionLockAndReachesTheGuardianOnceItIsFree) {
    auto& guardianProcess = activeSession();
    SessionLockHolder holder(guardian);
    // Made while another thread holds the session lock. The call must return, and the new end be
    // counted from now, without blocking, which `waitedFor` staying false shows.
    controller->setKeepAwakePlusDuration(AwakeDuration::fifteenMinutes);
    EXPECT_FALSE(holder.waitedFor) << "the main thread went on while the lock was held";
    EXPECT_EQ(controller->keepAwakePlusEndsAt(), time.clock().wall() + 15min) << "counted from the change at once";
    holder.release();

    settle();
    // Once the lock is free and the queues settle, the change reaches the guardian as 900 seconds.
    EXPECT_EQ(guardianProcess.input, test::FakePower::message(900));
    EXPECT_TRUE(controller->keepAwakePlus());
    EXPECT_EQ(controller->message(), "Keep Awake + is active, including with the lid closed.");
}

TEST_F(DisplayControllerPowerTest, AFailedTimerChangeTurnsKeepAwakePlusOffUnlessANewerChangeFollowed) {
    auto& guardianProcess = activeSession();
    // From here the guardian refuses what is written to it, so each timer change fails.
    guardianProcess.refusesInput = true;
    controller->setKeepAwakePlusDuration(AwakeDuration::fifteenMinutes);
    // The 15-minute change runs and fails on the timer queue. The 30-minute change is queued
    // before the main thread takes that failure up, so the failure is outdated and changes
    // nothing.
    timerQueue().runUntilIdle();
    controller->setKeepAwakePlusDuration(AwakeDuration::thirtyMinutes);
    time.main().runUntilIdle();
    EXPECT_TRUE(controller->keepAwakePlus()) << "the outdated failure changed nothing";
    EXPECT_FALSE(controller->keepAwakePlusWorking());
    EXPECT_EQ(controller->message(), "Keep Awake + is active, including with the lid closed.");

    // Now the newest change fails too. That failure counts: the message names the guardian, and
    // the controller begins turning Keep Awake + off.
    timerQueue().runUntilIdle();
    time.main().runUntilIdle();
    EXPECT_EQ(controller->message(), "Keep Awake +: The sleep guardian is unavailable.");
    EXPECT_TRUE(controller->keepAwakePlusWorking()) << "turning off";
    settle();
    EXPECT_FALSE(controller->keepAwakePlus());
    EXPECT_EQ(power.level, 0);
    EXPECT_FALSE(power.ownsOverride());
    EXPECT_TRUE(running("/usr/bin/caffeinate").empty());
    EXPECT_EQ(controller->message(), "Keep Awake + is off.");
}

TEST_F(DisplayControllerPowerTest, ATimerChangeThatFailsAfterTheSessionEndedChangesNothing) {
    auto& guardianProcess = activeSession();
    // The guardian ends just before the timer change, and the queues then run in this order. The
    // restore after the guardian's end goes first, so the change finds the session already gone
    // and leaves the end message and state as they are.
    guardianProcess.exit(0);
    controller->setKeepAwakePlusDuration(AwakeDuration::fifteenMinutes);
    // The restore after the guardian's end holds the lock first; the change waits behind it.
    time.serial("guardian events").runUntilIdle();
    time.background().runUntilIdle();
    time.main().runUntilIdle();
    ASSERT_FALSE(controller->keepAwakePlus());

    settle();
    EXPECT_EQ(controller->message(), "Keep Awake + ended; normal sleep was restored.");
    EXPECT_FALSE(controller->keepAwakePlusWorking());
    EXPECT_EQ(power.level, 0);
}

TEST_F(DisplayControllerPowerTest, KeepAwakePlusEndsOnItsTimerAndWhenItsGuardianDies) {
    start();
    controller->setKeepAwakePlusDuration(AwakeDuration::fifteenMinutes);
    controller->setKeepAwakePlus(true, false);
    settle();
    ASSERT_TRUE(controller->keepAwakePlus());
    // Expiry of the 15-minute timer ends the session fully: level 0, no caffeinate, and the plain
    // off message.
    time.advance(15min);
    settle();
    EXPECT_FALSE(controller->keepAwakePlus());
    EXPECT_EQ(power.level, 0);
    EXPECT_TRUE(running("/usr/bin/caffeinate").empty());
    EXPECT_EQ(controller->message(), "Keep Awake + is off.");

    controller->setKeepAwakePlus(true, false);
    settle();
    ASSERT_TRUE(controller->keepAwakePlus());
    // The second way out: the guardian exits, and the end is reported with normal sleep restored
    // and no warning left.
    running(test::FakeCommandRunner::toolPath("kivo-sleep-guardian"))[0]->exit(0);
    settle();
    EXPECT_FALSE(controller->keepAwakePlus());
    EXPECT_EQ(power.level, 0);
    EXPECT_FALSE(power.ownsOverride());
    EXPECT_TRUE(running("/usr/bin/caffeinate").empty());
    EXPECT_EQ(controller->message(), "Keep Awake + ended; normal sleep was restored.");
    EXPECT_EQ(controller->warning(), "");
}

TEST_F(DisplayControllerPowerTest, AGuardianThatEndsBeforeTheSessionIsTakenUpIsReportedAndNothingTurnsOn) {
    start();
    controller->setKeepAwakePlus(true, false);
    // Running only the background queue launches the guardian without letting the main thread take
    // the session up, so the exit below comes before the session starts.
    time.background().runUntilIdle();
    auto guardians = running(test::FakeCommandRunner::toolPath("kivo-sleep-guardian"));
    ASSERT_EQ(guardians.size(), 1u);
    guardians[0]->exit(0);
    settle();
    EXPECT_EQ(controller->message(), "Keep Awake +: the sleep guardian stopped unexpectedly.");
    EXPECT_FALSE(controller->keepAwakePlus());
    EXPECT_FALSE(controller->keepAwakePlusWorking());
    EXPECT_TRUE(caffeinates().empty());
}

TEST_F(DisplayControllerPowerTest, TheReconfigurationCheckRestoresOnceAndIgnoresTheBuiltInDisplaysOwnEvents) {
    start();
    controller->setDisplayEnabled(builtIn, false);
    time.advance(1s);
    settle();
    ASSERT_EQ(controller->disabledByKIVO(), (std::set<std::uint32_t>{1}));
    runner.answer(displayTool, {"restore", "1"}, "");
    runner.answer("/usr/bin/caffeinate", {"-u", "-t", "2"}, "");
    // Counts runner calls whose first argument is "restore", from the start of the run.
    auto restores = [&] {
        int count = 0;
        for (const auto& arguments : runner.argumentLists()) count += arguments[0] == "restore";
        return count;
    };
    // Display 1 is the built-in one here. Its own remove and disabled events are ignored, and a
    // mirror change on display 2 removes nothing, so none of these three restores.
    controller->checkBuiltInAfterReconfiguration(1, platform::displayRemoveFlag);
    controller->checkBuiltInAfterReconfiguration(1, platform::displayDisabledFlag);
    controller->checkBuiltInAfterReconfiguration(2, platform::displayMirrorFlag);
    settle();
    EXPECT_EQ(restores(), 0) << "the built-in display's own events, and a change that removes nothing";
    // Two qualifying events in a row yield a single restore, because the second came while the
    // first restore was running.
    controller->checkBuiltInAfterReconfiguration(2, platform::displayDisabledFlag);
    controller->checkBuiltInAfterReconfiguration(2, platform::displayRemoveFlag);
    settle();
    EXPECT_EQ(restores(), 1) << "the second event came while the restore ran";
}

TEST_F(DisplayControllerPowerTest, ACancelledPromptChangesNothingAndSaysSo) {
    power.promptCancels = true;
    start();
    controller->setKeepAwakePlus(true, false);
    settle();
    EXPECT_FALSE(controller->keepAwakePlus());
    EXPECT_FALSE(controller->keepAwakePlusWorking());
    // The message is the prompt's error text after the "Keep Awake +: " prefix.
    EXPECT_EQ(controller->message(), "Keep Awake +: 0:0: execution error: User canceled. (-128)");
    EXPECT_EQ(power.level, 0);
    EXPECT_TRUE(caffeinates().empty());
}

TEST_F(DisplayControllerPowerTest, ALaunchThatFindsTheOverrideOwnedRestoresNormalSleepFirst) {
    // A launch that finds the stored ownership flag and sleep held off (level 1) starts restoring
    // from the constructor, before any settle.
    power.defaults.set(ownsSleepOverrideKey, platform::DefaultValue::boolean(true));
    power.level = 1;
    power.ruleFile = power.sudoAllows = true;
    controller = std::make_unique<DisplayController>(environment());
    EXPECT_TRUE(controller->keepAwakePlusWorking()) << "at once";
    settle();
    EXPECT_FALSE(controller->keepAwakePlusWorking());
    EXPECT_EQ(power.level, 0);
    EXPECT_FALSE(power.ownsOverride());
    EXPECT_EQ(controller->message(), "");

    power.defaults.set(ownsSleepOverrideKey, platform::DefaultValue::boolean(true));
    // Unreadable output from the sleep setting cannot confirm a restore, so the ownership record
    // stays and a warning names the reason.
    power.pmsetOutput = "garbage";
    controller.reset();
    start();
    EXPECT_EQ(controller->warning(),
              "Could not restore normal sleep after the previous session: Could not read the macOS sleep setting.");
    EXPECT_TRUE(power.ownsOverride()) << "garbage never counts as restored";
}

// Sleep left disabled by a run that was killed, and the restore at launch fails: it is tried again in the
// background, and the warning and the record go once sleep reads normal, whoever restored it (here kivo
// itself, or the earlier run's guardian).
TEST_F(DisplayControllerPowerTest, AFailedRestoreAtLaunchIsTriedAgainUntilSleepReadsNormalWhoeverRestoredIt) {
    for (bool byTheGuardian : {false, true}) {
        SCOPED_TRACE(byTheGuardian ? "restored by the earlier guardian" : "restored by kivo");
        controller.reset();
        power.defaults.set(ownsSleepOverrideKey, platform::DefaultValue::boolean(true));
        power.level = 1;
        power.ruleFile = power.sudoAllows = true;
        // With two failures, ownership still stands after the first retry delay and goes after the
        // second. With a thousand, kivo never restores it itself; level 0 is set from outside and
        // read as normal at the next retry.
        power.sudoFailures = byTheGuardian ? 1000 : 2;
        start();
        EXPECT_NE(controller->warning().find("Could not restore normal sleep after the previous session"),
                  std::string::npos);
        time.advance(SleepGuardianClient::retryDelay);
        settle();
        EXPECT_TRUE(power.ownsOverride());
        if (byTheGuardian) power.level = 0;
        time.advance(SleepGuardianClient::retryDelay);
        settle();
        EXPECT_EQ(power.level, 0);
        EXPECT_FALSE(power.ownsOverride());
        EXPECT_EQ(controller->warning(), "");
        EXPECT_FALSE(controller->keepAwakePlusWorking());
        // Ends the loop with no failures pending.
        power.sudoFailures = 0;
    }
}

TEST_F(DisplayControllerPowerTest, TheLastVisibleDisplayCannotBeTurnedOff) {
    struct Case {
        const char* name;
        std::vector<DisplayRecord> list;
        std::set<std::uint32_t> screens;
        DisplayRecord target;
    };
    // An external display that is listed but, once `system.screens` is set to `{1}`, is not among
    // the screens, leaving the built-in as the only visible display in both cases.
    auto hidden = display({.id = 2, .serial = 77, .x = 1920});
    for (const auto& c : {Case{"built-in alone", {builtIn}, {1}, builtIn},
                          Case{"external not shown as a screen", {builtIn, hidden}, {1}, hidden}}) {
        SCOPED_TRACE(c.name);
        controller.reset();
        runner.answer(displayTool, {"list"}, encodeDisplayList(c.list));
        system.show(c.list);
        system.screens = c.screens;
        start();
        auto before = runner.calls().size();
        auto launches = children.children.size();
        controller->setDisplayEnabled(c.target, false);
        settle();
        EXPECT_EQ(controller->message(), "Keep another visible display enabled before turning this one off.");
        // A refusal runs no command and launches no process.
        EXPECT_EQ(runner.calls().size(), before);
        EXPECT_EQ(children.children.size(), launches);
    }
}

TEST_F(DisplayControllerPowerTest, TheBuiltInDisplayGoesOffThroughTheWatchdogAndTheExternalThenStaysOn) {
    start();
    auto before = runner.calls().size();
    controller->setDisplayEnabled(builtIn, false);
    ASSERT_EQ(running(watchdog).size(), 1u);
    // The watchdog runs with these two arguments and its error stream discarded; 1 is the built-in
    // display's identifier here.
    EXPECT_EQ(running(watchdog)[0]->options.arguments, (std::vector<std::string>{"4242", "1"}));
    EXPECT_EQ(running(watchdog)[0]->options.errors, ChildStream::discard);
    EXPECT_TRUE(controller->isWorking());
    // On record before the watchdog was launched: a power loss takes the watchdog with kivo.
    EXPECT_EQ(readDisplayIDSet(power.defaults.object(disabledDisplayIDsKey)), (std::set<std::uint32_t>{1}));
    // 0.74 s still working and 0.75 s done: the hand-off is confirmed 0.75 s after it.
    time.advance(0.74s);
    EXPECT_TRUE(controller->isWorking()) << "confirmed 0.75 s after the hand-off";
    time.advance(0.01s);
    settle();
    EXPECT_FALSE(controller->isWorking());
    EXPECT_EQ(controller->disabledByKIVO(), (std::set<std::uint32_t>{1}));
    EXPECT_EQ(readDisplayIDSet(power.defaults.object(disabledDisplayIDsKey)), (std::set<std::uint32_t>{1}));
    // Only a list refresh was run: the built-in goes off through the watchdog, not an off command.
    EXPECT_EQ(commandsSince(before), (Commands{{"list"}})) << "no off command";
    EXPECT_FALSE(controller->isDisplayOn(builtIn));

    // With the built-in held off, the external has become the last visible display and is refused.
    controller->setDisplayEnabled(external, false);
    EXPECT_EQ(controller->message(), "Keep another visible display enabled before turning this one off.");
}

// An older settings file put back (or another process's write) that lacks the built-in display kivo holds
// off: it stays held off, offered for turning on and restored when the last picture goes, and is on
// record again.
TEST_F(DisplayControllerPowerTest, TheBuiltInDisplayHeldOffStaysOnRecordThroughASettingsFileWithoutIt) {
    start();
    controller->setDisplayEnabled(builtIn, false);
    time.advance(1s);
    settle();
    ASSERT_EQ(controller->disabledByKIVO(), (std::set<std::uint32_t>{1}));
    // Simulates the settings file being replaced: the held-off record is erased and an unrelated
    // value changed, so the later check that 10 was read proves the file was taken up.
    platform::updateState("defaults/com.kivokit.app", [](nlohmann::json& state) {
        state.erase(disabledDisplayIDsKey);
        state["keepAwakeDuration"] = platform::DefaultValue::integer(10).toJSON();
    });
    power.defaults.lookAtFile();
    settle();
    ASSERT_EQ(power.defaults.integer("keepAwakeDuration"), 10) << "the file was taken up";
    EXPECT_EQ(controller->disabledByKIVO(), (std::set<std::uint32_t>{1}));
    EXPECT_FALSE(controller->isDisplayOn(builtIn));
    // Read from the file itself, not the controller, to show the record was written back.
    auto file = platform::readState("defaults/com.kivokit.app");
    ASSERT_TRUE(file.contains(disabledDisplayIDsKey)) << "on record again";
    EXPECT_EQ(readDisplayIDSet(platform::DefaultValue::fromJSON(file[disabledDisplayIDsKey])),
              (std::set<std::uint32_t>{1}));
}

// What answers the user's own action stays said through the timer's forced refreshes, so the user can read
// why it failed, until the user's next action; what kivo says of its own background work goes with them.
TEST_F(DisplayControllerPowerTest, AMessageAnsweringTheUserLastsUntilTheUsersNextAction) {
    struct Case {
        const char* name;
        std::function<void()> act;
        std::string message;
    };
    const Case cases[] = {
        {"refused",
         [&] {
             system.screens = {1};
             controller->setDisplayEnabled(builtIn, false);
         },
         "Keep another visible display enabled before turning this one off."},
        {"not disabled safely",
         [&] {
             runner.answer(displayTool, {"restore", "1"}, "");
             controller->setDisplayEnabled(builtIn, false);
             running(watchdog).at(0)->exit(1);
         },
         "The built-in display could not be disabled safely."},
        {"the tool's error",
         [&] {
             runner.fail(displayTool, {"off", "2"}, "The administrator password was not given.");
             controller->setDisplayEnabled(external, false);
         },
         "The administrator password was not given."},
        {"a failed mode change",
         [&] {
             runner.fail(displayTool, {"mode", "2", "22"}, "Display mode change failed (CGError 1000).");
             controller->setDisplayMode(external, 22);
         },
         "Display mode change failed (CGError 1000)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller.reset();
        // Each case starts from a fresh controller with both displays listed and shown.
        list({builtIn, external});
        system.show({builtIn, external});
        start();
        c.act();
        time.advance(1s);
        settle();
        ASSERT_EQ(controller->message(), c.message);
        // Three timer intervals, each forcing a refresh; an answer to the user's action must
        // survive them all.
        for (int tick = 0; tick < 3; ++tick) {
            time.advance(DisplayController::displayTimerInterval);
            settle();
        }
        EXPECT_EQ(controller->message(), c.message) << "through the timer's forced refreshes";
        // The user's next action: a mode change that works.
        runner.answer(displayTool, {"mode", "2", "21"}, "");
        controller->setDisplayMode(external, 21);
        settle();
        EXPECT_EQ(controller->message(), "");
    }

    // The list job's own failure is not about the user's action: the next forced refresh takes it away.
    runner.fail(displayTool, {"list"}, "The display list could not be read.");
    // A failure of the list job itself, which is kivo's own background work, is cleared by the
    // next timer refresh once the list reads again.
    controller->refreshDisplays(true);
    settle();
    ASSERT_EQ(controller->message(), "The display list could not be read.");
    list({builtIn, external});
    time.advance(DisplayController::displayTimerInterval);
    settle();
    EXPECT_EQ(controller->message(), "");
}

// Each Keep Awake action is the user's next action too: the refusal said before it is taken away at once, so
// no old "cannot be recorded" stands under Keep Awake + while it starts.
TEST_F(DisplayControllerPowerTest, EveryKeepAwakeActionTakesAwayTheRefusalSaidBefore) {
    power.ruleFile = power.sudoAllows = true;
    start();
    const std::pair<const char*, std::function<void()>> actions[] = {
        {"Keep Awake", [&] { controller->setKeepAwake(true); }},
        {"Keep Awake +", [&] { controller->setKeepAwakePlus(true, false); }},
        {"Keep Awake timer", [&] { controller->setKeepAwakeDuration(AwakeDuration::oneHour); }},
        {"Keep Awake + timer", [&] { controller->setKeepAwakePlusDuration(AwakeDuration::oneHour); }},
    };
    for (const auto& [name, act] : actions) {
        SCOPED_TRACE(name);
        // Only the built-in counts as a screen, so turning it off is refused; then both count
        // again before the action.
        system.screens = {1};
        controller->setDisplayEnabled(builtIn, false);
        settle();
        ASSERT_EQ(controller->message(), DisplayController::lastVisibleDisplayMessage);
        system.screens = {1, 2};
        act();
        // Checked before `settle`: the action itself takes the refusal away at once, not the work
        // it starts.
        EXPECT_NE(controller->message(), DisplayController::lastVisibleDisplayMessage);
        settle();
        // Turns everything off again so the next action starts from the same state.
        controller->setKeepAwakePlus(false, false);
        controller->setKeepAwake(false);
        settle();
    }
}

TEST_F(DisplayControllerPowerTest, AWatchdogThatEndsEarlyOrLateIsAnsweredForTheBuiltInDisplay) {
    start();
    runner.answer(displayTool, {"restore", "1"}, "");
    controller->setDisplayEnabled(builtIn, false);
    // A watchdog that ends before the 0.75 s confirmation means the built-in was never safely off:
    // it is restored, said so, and not recorded.
    running(watchdog)[0]->exit(1);
    time.advance(1s);
    settle();
    EXPECT_EQ(controller->message(), "The built-in display could not be disabled safely.");
    EXPECT_TRUE(controller->disabledByKIVO().empty());

    controller->setDisplayEnabled(builtIn, false);
    time.advance(1s);
    settle();
    ASSERT_EQ(controller->disabledByKIVO(), (std::set<std::uint32_t>{1}));
    auto before = runner.calls().size();
    // A watchdog that ends after confirmation triggers a restore, then a list refresh; the restore
    // runs with a 20-second timeout.
    running(watchdog)[0]->exit(SIGTERM);
    settle();
    EXPECT_EQ(controller->message(), "Display safety monitor stopped; restoring the built-in display.");
    EXPECT_EQ(commandsSince(before), (Commands{{"restore", "1"}, {"list"}}));
    EXPECT_EQ(runner.calls()[before].timeout, Seconds(20));
}

TEST_F(DisplayControllerPowerTest, UnplugTheExternalWhileTheBuiltInIsHeldOffAndItComesBackWithUserActivity) {
    start();
    controller->setDisplayEnabled(builtIn, false);
    time.advance(1s);
    settle();
    runner.answer(displayTool, {"restore", "1"}, "");
    runner.answer("/usr/bin/caffeinate", {"-u", "-t", "2"}, "");
    runner.answer(displayTool, {"list"}, encodeDisplayList({builtIn}));
    system.show({builtIn});
    auto before = runner.calls().size();
    // Removing display 2 while the built-in is held off leaves no other picture. The built-in is
    // restored first, then the caffeinate with these arguments and a 10-second timeout runs, and
    // the watchdog no longer runs.
    platform::postDisplayReconfiguration(machine.root(), 2, platform::displayRemoveFlag);
    settle();
    auto calls = runner.calls();
    ASSERT_GE(calls.size(), before + 2);
    EXPECT_EQ(calls[before].arguments, (std::vector<std::string>{"restore", "1"}));
    EXPECT_EQ(calls[before + 1], (test::CommandCall{"/usr/bin/caffeinate", {"-u", "-t", "2"}, Seconds(10)}));
    EXPECT_TRUE(controller->disabledByKIVO().empty());
    EXPECT_TRUE(running(watchdog).empty());
}

TEST_F(DisplayControllerPowerTest, AnExternalDisplayGoesOffAndOnThroughTheToolAndIsRememberedMeanwhile) {
    // Serial 0 makes this a display without a serial number, so its record is kept under the
    // hardware key with "#2" added, not the hardware key alone.
    auto twin = display({.id = 2, .serial = 0, .x = 1920});
    runner.answer(displayTool, {"list"}, encodeDisplayList({builtIn, twin}));
    system.show({builtIn, twin});
    start();
    runner.answer(displayTool, {"off", "2"}, "");
    controller->setDisplayEnabled(twin, false);
    auto offline = display({.id = 2, .serial = 0, .x = 1920, .online = false});
    runner.answer(displayTool, {"list"}, encodeDisplayList({builtIn, offline}));
    system.show({builtIn, offline});
    settle();
    EXPECT_EQ(runner.calls().back().arguments, (std::vector<std::string>{"list"}));
    EXPECT_EQ(controller->disabledExternals().displayIDs,
              (std::map<std::string, std::uint32_t>{{twin.hardwareKey() + "#2", 2}}));
    EXPECT_FALSE(controller->isDisplayOn(offline));

    runner.answer(displayTool, {"on", "2"}, "");
    runner.answer(displayTool, {"list"}, encodeDisplayList({builtIn, twin}));
    system.show({builtIn, twin});
    controller->setDisplayEnabled(offline, true);
    settle();
    EXPECT_TRUE(controller->disabledExternals().displayIDs.empty());

    // A failed off command shows the tool's error and records nothing.
    runner.fail(displayTool, {"off", "2"}, "Could not disable display 2 (CGError 1001).");
    controller->setDisplayEnabled(twin, false);
    settle();
    EXPECT_EQ(controller->message(), "Could not disable display 2 (CGError 1001).");
    EXPECT_TRUE(controller->disabledExternals().displayIDs.empty());
}

TEST_F(DisplayControllerPowerTest, ASwitchPressedWhileAJobRunsIsCarriedOutOnceItHasEnded) {
    struct Case {
        const char* name;
        // Starts a job and presses a switch while it runs.
        std::function<void()> pressDuringAJob;
        std::function<void()> expectCarriedOut;
    };
    const std::vector<Case> cases = {
        {"the built-in display turned off during a refresh",
         [&] {
             controller->refreshDisplays(true);
             // A forced refresh is running, so switches are closed. The off press made now must
             // not be decided against a list about to be replaced, and is carried out only after
             // the job ends.
             ASSERT_FALSE(controller->canSwitchDisplays());
             controller->setDisplayEnabled(builtIn, false);
             EXPECT_TRUE(running(watchdog).empty()) << "not decided against the list being replaced";
         },
         [&] {
             EXPECT_EQ(running(watchdog).size(), 1u);
             EXPECT_EQ(controller->disabledByKIVO(), (std::set<std::uint32_t>{1}));
         }},
        {"the external display turned on again while its off command runs",
         [&] {
             // The response runs while the off command is in flight: the user turns the display on
             // again and the next list shows it offline. Afterwards one on command runs and the
             // record is gone.
             runner.respond(displayTool, {"off", "2"}, [&] {
                 controller->setDisplayEnabled(external, true);
                 list({builtIn, display({.id = 2, .serial = 77, .x = 1920, .online = false})});
                 return std::string();
             });
             controller->setDisplayEnabled(external, false);
         },
         [&] {
             EXPECT_EQ(callsOf("on"), (Commands{{"on", "2"}}));
             EXPECT_TRUE(controller->disabledExternals().displayIDs.empty());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller.reset();
        runner.answer(displayTool, {"on", "2"}, "");
        start();
        auto before = runner.calls().size();
        c.pressDuringAJob();
        time.advance(Seconds(1));
        settle();
        c.expectCarriedOut();
        EXPECT_EQ(controller->message(), "");
        EXPECT_GT(runner.calls().size(), before);
        EXPECT_TRUE(controller->canSwitchDisplays());
        // Clears the stored held-off record so the next case's controller does not start with one.
        power.defaults.remove(disabledDisplayIDsKey);
    }
}

// A state that lasts is said as a warning that no refresh clears, until the state ends.
TEST_F(DisplayControllerPowerTest, ALastingStateKeepsItsWordsThroughForcedRefreshesUntilItEnds) {
    struct Case {
        const char* name;
        std::function<void()> begin;
        std::string warning;
        std::function<void()> resolve;
    };
    const std::vector<Case> cases = {
        {"caffeinate ended while wanted",
         [&] {
             start();
             controller->setKeepAwake(true);
             // Signal 9 shows as "code 9"; advancing five seconds lets the restart end the
             // warning.
             caffeinates().back()->exit(9);
         },
         "Keep Awake stopped (code 9). Retrying…", [&] { time.advance(5s); }},
        {"turning Keep Awake + off cancelled at the prompt",
         [&] {
             activeSession();
             // With no rule and no sudo, turning off needs the prompt, which is cancelled, so the
             // session stays on and the cancellation stays as a lasting warning.
             power.ruleFile = power.sudoAllows = false;
             power.promptCancels = true;
             controller->setKeepAwakePlus(false, false);
         },
         "Keep Awake +: 0:0: execution error: User canceled. (-128)",
         [&] {
             power.promptCancels = false;
             controller->setKeepAwakePlus(false, false);
         }},
        {"both at once: the session's caffeinate ended, and turning the session off was cancelled",
         [&] {
             activeSession();
             caffeinates().back()->exit(9);
             power.ruleFile = power.sudoAllows = false;
             power.promptCancels = true;
             controller->setKeepAwakePlus(false, false);
         },
         "Keep Awake stopped (code 9). Retrying… Keep Awake +: 0:0: execution error: User canceled. (-128)",
         [&] {
             power.promptCancels = false;
             controller->setKeepAwakePlus(false, false);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller.reset();
        c.begin();
        settle();
        // Two forced refreshes in a row leave the warning as it was.
        for (int refresh = 0; refresh < 2; ++refresh) {
            controller->refreshDisplays(true);
            settle();
            EXPECT_EQ(controller->warning(), c.warning);
        }
        c.resolve();
        settle();
        EXPECT_EQ(controller->warning(), "");
    }
    EXPECT_FALSE(controller->keepAwakePlus());
}

// A refusal is transient: the next switch-off that succeeds takes it away.
TEST_F(DisplayControllerPowerTest, ARefusedSwitchOffIsNoLongerSaidOnceALaterOneSucceeded) {
    start();
    // Only the built-in is a screen, so its switch-off is refused; with both screens, the
    // external's off then succeeds and clears the refusal.
    system.screens = {1};
    controller->setDisplayEnabled(builtIn, false);
    settle();
    ASSERT_EQ(controller->message(), "Keep another visible display enabled before turning this one off.");
    system.screens = {1, 2};
    runner.answer(displayTool, {"off", "2"}, "");
    controller->setDisplayEnabled(external, false);
    settle();
    EXPECT_EQ(callsOf("off"), (Commands{{"off", "2"}}));
    EXPECT_EQ(controller->message(), "");
}

TEST_F(DisplayControllerPowerTest, AGuardianThatDiesWithTheRuleGoneIsFollowedByAPromptAndSaysSoUntilSleepIsBack) {
    activeSession();
    // The rule is gone, so restoring sleep needs a prompt, and this one is cancelled.
    power.ruleFile = power.sudoAllows = false;
    power.promptCancels = true;
    auto prompts = power.prompts;
    // A killed guardian leaves sleep held off (level 1). Keep Awake + therefore still reads as on,
    // with a lasting warning while it retries.
    running(test::FakeCommandRunner::toolPath("kivo-sleep-guardian"))[0]->exit(SIGKILL);
    settle();
    EXPECT_EQ(power.prompts, prompts + 1) << "the rule is put back through the prompt";
    EXPECT_EQ(power.level, 1);
    EXPECT_TRUE(controller->keepAwakePlus()) << "sleep is still disabled";
    EXPECT_EQ(controller->warning(),
              "Keep Awake +: the sleep guardian stopped and normal sleep is not restored yet. Retrying…");

    // A forced refresh leaves it: the state lasts.
    controller->refreshDisplays(true);
    settle();
    EXPECT_EQ(controller->warning(),
              "Keep Awake +: the sleep guardian stopped and normal sleep is not restored yet. Retrying…");

    // Once prompts go through, the retry within sixty seconds restores sleep and ends the session
    // with the restored message.
    power.promptCancels = false;
    time.advance(Seconds(60));
    settle();
    EXPECT_EQ(power.level, 0);
    EXPECT_FALSE(power.ownsOverride());
    EXPECT_FALSE(controller->keepAwakePlus());
    EXPECT_TRUE(running("/usr/bin/caffeinate").empty());
    EXPECT_EQ(controller->message(), "Keep Awake + ended; normal sleep was restored.");
}

} // namespace
} // namespace kivo
