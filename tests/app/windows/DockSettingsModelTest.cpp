/*
 * Checks the model behind the Dock settings page against the com.apple.dock defaults domain and a
 * fake child launcher, whose killall Dock launches count as Dock restarts. Setting autohide writes
 * the value and restarts the Dock once the main queue runs. Timing values are stored as 32-bit
 * floats, and writes close together restart the Dock once, after the last. A failed write leaves
 * the shown values at what the file holds and sets a message; the change lands on a later retry or
 * on a reload. The last test drives a real launcher and the window manager through the journal.
 */
#include "windows/DockSettingsModel.h"

#include "core/process/CommandRunner.h"
#include "core/process/SystemChildProcessLauncher.h"
#include "platform/control/FileFaults.h"
#include "platform/control/WindowControl.h"
#include "platform/core/Journal.h"
#include "platform/core/StateStore.h"
#include "platform/services/Dock.h"
#include "platform/services/ScreenLayout.h"
#include "support/JournalReader.h"
#include "support/app/ControllerTest.h"
#include "windows/WindowManager.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace kivo {
namespace {

using platform::DefaultValue;

class DockSettingsModelTest : public test::ControllerTest {
  protected:
    // Replaces any earlier model, so each case of the first test reads the defaults afresh.
    DockSettingsModel& make() {
        model = std::make_unique<DockSettingsModel>(DockSettingsEnvironment{time.main(), dock, children});
        return *model;
    }
    // Counts every recorded child whose command is /usr/bin/killall with the single argument Dock;
    // other commands are not counted.
    int restarts() const {
        int count = 0;
        for (const auto& child : children.children)
            count += child->options.path == "/usr/bin/killall" &&
                     child->options.arguments == std::vector<std::string>{"Dock"};
        return count;
    }

    // The Dock's defaults domain, shared by the test and the model through
    // DockSettingsEnvironment.
    platform::UserDefaults dock{"com.apple.dock"};
    // Held by pointer so the failed-restart test can destroy the model while a delayed restart is
    // still pending.
    std::unique_ptr<DockSettingsModel> model;
};

TEST_F(DockSettingsModelTest, ReadsTheThreePreferencesAndTakesOtherTypesAsOffOrDefault) {
    struct Case {
        const char* name;
        std::optional<DefaultValue> autohide, delay, animation;
        bool expectedAutohide;
        std::optional<double> expectedDelay, expectedAnimation;
    };
    // Autohide accepts only a boolean. Delay and animation accept real, 32-bit float and integer
    // values, so integer 1 reads as 1.0. An integer autohide, or a string or boolean timing value,
    // reads as false or nullopt.
    for (const Case& c : std::vector<Case>{
             {"missing", std::nullopt, std::nullopt, std::nullopt, false, std::nullopt, std::nullopt},
             {"set", DefaultValue::boolean(true), DefaultValue::real(0.25), DefaultValue::float32(1.5f), true, 0.25,
              1.5},
             {"integers", DefaultValue::boolean(true), DefaultValue::integer(1), DefaultValue::integer(0), true, 1.0,
              0.0},
             {"wrong types", DefaultValue::integer(1), DefaultValue::string("0.5"), DefaultValue::boolean(true), false,
              std::nullopt, std::nullopt},
         }) {
        // Clears the previous case so that a missing key is truly absent.
        dock.removeAll();
        if (c.autohide) dock.set("autohide", *c.autohide);
        if (c.delay) dock.set("autohide-delay", *c.delay);
        if (c.animation) dock.set("autohide-time-modifier", *c.animation);
        auto& m = make();
        EXPECT_EQ(m.autohide(), c.expectedAutohide) << c.name;
        EXPECT_EQ(m.delay(), c.expectedDelay) << c.name;
        EXPECT_EQ(m.animation(), c.expectedAnimation) << c.name;
    }
    EXPECT_EQ(restarts(), 0) << "reading restarts nothing";
}

TEST_F(DockSettingsModelTest, AutohideIsWrittenAndTheDockRestartsAtOnce) {
    auto& m = make();
    int changes = 0;
    QObject::connect(&m, &DockSettingsModel::changed, [&] { ++changes; });
    // The stored value and the changed signal are checked before the queue runs; the restart is
    // counted only after runUntilIdle.
    m.setAutohide(true);
    EXPECT_TRUE(m.autohide());
    EXPECT_GE(changes, 1);
    EXPECT_EQ(dock.object("autohide"), DefaultValue::boolean(true));
    time.runUntilIdle();
    EXPECT_EQ(restarts(), 1);
    // The restart command's output is discarded, not captured.
    EXPECT_EQ(children.last().options.output, ChildStream::discard);
    // The finished command is let go.
    children.last().exit(0);
    time.runUntilIdle();
    EXPECT_TRUE(children.last().released);
}

// Timeline: the delay is written at 0 s and the modifier at 0.2 s; there is no restart by 0.4 s
// and one by 0.45 s. So the wait is counted from the last write and lies between 0.2 s and 0.25 s.
TEST_F(DockSettingsModelTest, TimingWritesCloseTogetherRestartTheDockOnceAfterTheLast) {
    auto& m = make();
    m.setValue("autohide-delay", 0.3);
    time.advance(Seconds(0.2));
    m.setValue("autohide-time-modifier", 0.7);
    time.advance(Seconds(0.2));
    EXPECT_EQ(restarts(), 0) << "the second write moved the restart on";
    EXPECT_TRUE(m.restartPending());
    time.advance(Seconds(0.05));
    EXPECT_EQ(restarts(), 1);
    // Stored as 32-bit floats; the published values are the sliders' business.
    EXPECT_EQ(dock.object("autohide-delay"), DefaultValue::float32(0.3f));
    EXPECT_EQ(dock.object("autohide-time-modifier"), DefaultValue::float32(0.7f));
    // The published delay still reads nullopt although the store now holds 0.3f.
    EXPECT_EQ(m.delay(), std::nullopt);

    // Absent removes the key.
    m.setValue("autohide-delay", std::nullopt);
    EXPECT_EQ(dock.object("autohide-delay"), std::nullopt);
    time.advance(Seconds(0.25));
    // The removal alone brings one more restart within 0.25 s.
    EXPECT_EQ(restarts(), 2);
}

TEST_F(DockSettingsModelTest, SwitchingAutohideReplacesAPendingDelayedRestart) {
    auto& m = make();
    m.setValue("autohide-delay", 0.5);
    time.advance(Seconds(0.1));
    // The autohide switch restarts at once and drops the restart left pending by the delay write
    // 0.1 s earlier.
    m.setAutohide(true);
    time.runUntilIdle();
    EXPECT_EQ(restarts(), 1);
    time.advance(Seconds(1));
    EXPECT_EQ(restarts(), 1) << "the delayed restart was cancelled";
}

// A change the Dock's preferences could not take is not shown as done: the model says so and shows what
// the file holds, the Dock is not restarted for it, and once the write lands (kivo's retry, or a read when
// kivo becomes active) the values show and the Dock restarts once.
TEST_F(DockSettingsModelTest, AWriteThatFailsIsSaidShowsTheStoredValuesAndRestartsTheDockOnceItLands) {
    // Written straight to the state store, past the model, so the model starts from autohide true.
    platform::writeState("defaults/com.apple.dock", {{"autohide", DefaultValue::boolean(true).toJSON()}});
    auto& m = make();
    ASSERT_TRUE(m.autohide());
    // ENOSPC on writes to the Dock's file, which the model reports as the disk-full message below.
    const platform::FileFault full{"com.apple.dock.json", FileOperation::write, ENOSPC, {}};
    platform::setFileFault(machine.root(), full);
    // Three changes fail to land: autohide, then the delay through both setDelay and setValue with
    // delayKey.
    m.setAutohide(false);
    m.setDelay(0.3);
    m.setValue(DockSettingsModel::delayKey, 0.3);
    EXPECT_TRUE(m.autohide());
    EXPECT_EQ(m.delay(), std::nullopt) << "the slider springs back to what the file holds";
    EXPECT_EQ(m.message(), "The Dock's settings could not be saved: the disk is full. Your changes are kept and "
                           "saved when possible.");
    // Under the fault, two retry periods land nothing: no restart, and autohide still shows the
    // stored true.
    time.advance(DockSettingsModel::retryDelay * 2);
    EXPECT_EQ(restarts(), 0);
    EXPECT_TRUE(m.autohide());

    platform::clearFileFaults(machine.root());
    // With the fault cleared, one retry lands every pending change together: autohide false, the
    // delay, an empty message and a single restart.
    time.advance(DockSettingsModel::retryDelay);
    EXPECT_EQ(platform::readState("defaults/com.apple.dock")["autohide"], DefaultValue::boolean(false).toJSON());
    EXPECT_FALSE(m.autohide());
    // The delay comes back as 0.3f widened to double, not 0.3, because it was stored as a 32-bit
    // float.
    EXPECT_EQ(m.delay(), static_cast<double>(0.3f));
    EXPECT_EQ(m.message(), "");
    EXPECT_EQ(restarts(), 1);

    // Landed by the read when kivo becomes active, before the retry comes round.
    platform::setFileFault(machine.root(), full);
    m.setAutohide(true);
    EXPECT_FALSE(m.autohide());
    platform::clearFileFaults(machine.root());
    // The reload, as on activation, lands the pending autohide true once the fault is gone, before
    // any retry comes round.
    m.reload();
    EXPECT_TRUE(m.autohide());
    EXPECT_EQ(m.message(), "");
    // The later retries find nothing pending, so the total is two restarts, one for each landing.
    time.advance(DockSettingsModel::retryDelay * 2);
    EXPECT_EQ(restarts(), 2);
}

// While a change waits in memory, the page shows what the Dock runs on: what its file holds, also once
// another program changed it; the change lands on the retry as any other setting's does.
TEST_F(DockSettingsModelTest, AChangeTheFileDidNotTakeShowsWhatTheFileHoldsAlsoAfterAnotherProgramWroteIt) {
    auto& m = make();
    const platform::FileFault full{"com.apple.dock.json", FileOperation::write, ENOSPC, {}};
    platform::setFileFault(machine.root(), full);
    m.setDelay(0.3);
    m.setValue(DockSettingsModel::delayKey, 0.3);
    // The delay that failed to land is not shown; the model reads what the file holds, here
    // nothing.
    ASSERT_EQ(m.delay(), std::nullopt);

    // Another program writes the file meanwhile.
    platform::clearFileFaults(machine.root());
    // The fault is lifted only for the other program's write and then set again, so the reload
    // reads 0.7 while the pending 0.3 still cannot land.
    platform::writeState("defaults/com.apple.dock", {{"autohide-delay", DefaultValue::real(0.7).toJSON()}});
    platform::setFileFault(machine.root(), full);
    m.reload();
    EXPECT_EQ(m.delay(), 0.7) << "what the Dock runs on";
    EXPECT_NE(m.message(), "");

    platform::clearFileFaults(machine.root());
    // One retry after the fault clears writes 0.3f over the other program's 0.7.
    time.advance(DockSettingsModel::retryDelay);
    EXPECT_EQ(m.delay(), static_cast<double>(0.3f)) << "kivo's change lands over it";
    EXPECT_EQ(m.message(), "");
    time.advance(DockSettingsModel::retryDelay);
    // The landing is followed by one restart, counted by the end of a second retry period.
    EXPECT_EQ(restarts(), 1);
}

TEST_F(DockSettingsModelTest, AFailedRestartLeavesTheValuesWrittenAndAGoneModelRestartsNothing) {
    auto& m = make();
    // The next launch throws executableNotFound, so no child is recorded, yet autohide is still
    // stored as true.
    children.failNextLaunch = std::make_exception_ptr(CommandError::executableNotFound("/usr/bin/killall"));
    m.setAutohide(true);
    time.runUntilIdle();
    EXPECT_TRUE(children.children.empty());
    EXPECT_EQ(dock.boolean("autohide"), true);

    m.setValue("autohide-delay", 0.2);
    // The model is destroyed while the delay write's restart is pending; a second later nothing
    // has been launched.
    model.reset();
    time.advance(Seconds(1));
    EXPECT_TRUE(children.children.empty());
}

TEST_F(DockSettingsModelTest, PreferencesUnreadableAtCreationAreReadOnActivationAndTheSwitchIsStored) {
    platform::writeState("defaults/com.apple.dock", {{"autohide", DefaultValue::boolean(false).toJSON()}});
    // EIO on reads hides the file from the new model, which shows autohide as false.
    platform::setFileFault(machine.root(), {"com.apple.dock.json", FileOperation::read, EIO, {}});
    auto& m = make();
    EXPECT_FALSE(m.autohide());

    platform::clearFileFaults(machine.root());
    // Changed by another program meanwhile.
    platform::writeState("defaults/com.apple.dock", {{"autohide", DefaultValue::boolean(true).toJSON()},
                                                     {"autohide-delay", DefaultValue::real(0.5).toJSON()}});
    // The reload picks up both values the other program wrote.
    m.reload();
    EXPECT_TRUE(m.autohide());
    EXPECT_EQ(m.delay(), 0.5);

    // The switch writes only autohide and keeps the other program's delay of 0.5 in the file.
    m.setAutohide(false);
    EXPECT_EQ(platform::readState("defaults/com.apple.dock")["autohide"], DefaultValue::boolean(false).toJSON());
    EXPECT_EQ(platform::readState("defaults/com.apple.dock")["autohide-delay"], DefaultValue::real(0.5).toJSON());
}

TEST_F(DockSettingsModelTest, AfterAutohideIsSwitchedTheNextMaximizeUsesTheNewVisibleFrame) {
    platform::UserDefaults app{"com.kivokit.app"};
    app.removeAll();
    app.set(WindowManager::enabledKey, DefaultValue::boolean(true));
    NotificationCenter notifications;
    ShortcutRecordingFlag recording{notifications};
    platform::HotKeyTarget target{time.main()};
    WindowManager windows(WindowManagerEnvironment{
        .main = time.main(),
        .dockClicks = time.serial(WindowManager::dockClicksQueueLabel),
        .defaults = app,
        .notifications = notifications,
        .recording = recording,
        .hotKeys = target,
        .ownWindows = {},
    });
    // Reads the height of Notes' window 201 from the window list.
    auto heightOfNotes = [] { return (*platform::windowEntry(201))["height"].get<double>(); };
    windows.performAction("maximize", std::nullopt);
    time.runUntilIdle();
    const double withDock = heightOfNotes();

    // The machine's own restart command, which the window manager hears of through the journal.
    SystemChildProcessLauncher launcher(time.main());
    DockSettingsModel real(DockSettingsEnvironment{time.main(), dock, launcher});
    test::JournalReader journal;
    // Skips to the end so that only the restart from this switch is counted, and exactly one is
    // expected.
    journal.skipToEnd();
    real.setAutohide(true);
    time.runUntilIdle();
    ASSERT_TRUE(journal.waitFor(platform::dockRestartedEvent));
    EXPECT_EQ(journal.events(platform::dockRestartedEvent).size(), 1u);
    platform::pollJournal();
    time.runUntilIdle();
    windows.performAction("maximize", std::nullopt);
    time.runUntilIdle();
    // The hidden Dock keeps only its thin strip.
    EXPECT_EQ(heightOfNotes(), 982 - platform::menuBarHeight - platform::hiddenDockThickness);
    EXPECT_GT(heightOfNotes(), withDock);
    // Clears the app's defaults so that enabledKey does not outlast the test.
    app.removeAll();
}

} // namespace
} // namespace kivo
