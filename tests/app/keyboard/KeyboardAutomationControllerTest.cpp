/*
 * Tests the keyboard automation controller against a scripted helper tool, fake child processes
 * and virtual time. The fixture scripts the tool's answers for listing layouts, listing keyboards
 * and selecting a layout, then builds the controller on main, background and labelled serial
 * queues. Each test drives it through setters, monitor lines, process exits, notifications,
 * journal events or clock advances. It then checks what was stored in the defaults, which tool
 * calls ran, which monitors were launched and whether a background activity is held. Most
 * assertions count calls recorded by the runner, so both order and repetition matter.
 */
#include "keyboard/KeyboardAutomationController.h"

#include "common/AtomicFile.h"
#include "core/base/StartUpSteps.h"
#include "core/process/CommandRunner.h"
#include "platform/control/HidControl.h"
#include "platform/control/SessionControl.h"
#include "platform/core/Journal.h"
#include "platform/services/BackgroundActivity.h"
#include "support/app/ControllerTest.h"

#include <gtest/gtest.h>

#include <system_error>

namespace kivo {
namespace {

using test::FakeChild;
using Args = std::vector<std::string>;

// The fake runner keys every answer, failure and hang below on this path plus the exact argument
// list.
const std::string tool = test::FakeCommandRunner::toolPath("kivo-keyboard-helper");
// Two layouts whose ids match the saved connected and disconnected layouts, so both sides start
// available.
const std::string sourcesJSON = R"([{"id":"kivo.ABC","name":"ABC"},{"id":"kivo.French","name":"French"}])";
// The only keyboard listed by default; makeEnabled saves it as the chosen one and monitor
// arguments are compared against it.
const std::string chosenID = "serial:9176:4097:CK1";

// A controller on a temporary machine and virtual time, with a keyboard tool that lists two layouts and
// one external keyboard until a test says otherwise.
class KeyboardAutomation : public test::ControllerTest {
  protected:
    // Answers are scripted before any controller exists because construction already runs both
    // listings; the first recorded call is the one checked for its timeout.
    KeyboardAutomation() {
        runner.answer(tool, {"sources"}, sourcesJSON);
        runner.answer(tool, {"keyboards"}, R"([{"id":")" + chosenID + R"(","name":"Compact"}])");
        // Selecting either layout succeeds unless a test registers a failure for it afterwards.
        for (const char* id : {"kivo.ABC", "kivo.French"}) runner.answer(tool, {"select", id}, "");
        // With these, a connected report selects kivo.ABC and a disconnected one kivo.French.
        setText(KeyboardAutomationController::connectedSourceKey, "kivo.ABC");
        setText(KeyboardAutomationController::disconnectedSourceKey, "kivo.French");
    }

    void setText(const char* key, const std::string& value) {
        defaults.set(key, platform::DefaultValue::string(value));
    }
    void setFlag(const char* key, bool value) { defaults.set(key, platform::DefaultValue::boolean(value)); }

    // Any previous controller is replaced, which is why looping tests reset it first. runUntilIdle
    // lets the listings queued at construction finish before the test inspects anything.
    KeyboardAutomationController& make() {
        controller = std::make_unique<KeyboardAutomationController>(KeyboardAutomationEnvironment{
            time.main(), time.background(), time.serial(KeyboardAutomationController::selectionQueueLabel),
            runner.helperToolRunner(), children, notifications, defaults});
        // Counting change signals lets tests prove that a repeated setter or an idle period emits
        // nothing.
        QObject::connect(controller.get(), &KeyboardAutomationController::changed, [this] { ++changes; });
        time.runUntilIdle();
        return *controller;
    }
    // Made with the automation on in a mode, already listed and chosen, its monitor started.
    KeyboardAutomationController& makeEnabled(KeyboardSwitchMode mode = KeyboardSwitchMode::connection) {
        setFlag(KeyboardAutomationController::enabledKey, true);
        setText(KeyboardAutomationController::switchModeKey, rawValue(mode));
        setText(KeyboardAutomationController::selectedDeviceKey, chosenID);
        setText(KeyboardAutomationController::selectedDeviceNameKey, "Compact");
        auto& made = make();
        // Construction alone launches no monitor. Later tests expect exactly one launch after
        // this, and each startMonitor call launches a fresh child.
        made.startMonitor();
        time.runUntilIdle();
        return made;
    }

    // Lines of the current monitor, each delivered as the process hands them over.
    void report(std::initializer_list<std::string> lines) {
        // Lines go only to the most recent child, and the clock runs once after all of them, so
        // the lines of one call arrive as one batch.
        for (const auto& line : lines) children.last().emitLine(line);
        time.runUntilIdle();
    }
    // Keeps only select calls, in the order they were made, from the runner's record of every
    // call.
    std::vector<Args> selections() const {
        std::vector<Args> list;
        for (const auto& arguments : runner.argumentLists())
            if (!arguments.empty() && arguments[0] == "select") list.push_back(arguments);
        return list;
    }
    int listings(const std::string& what) const {
        int count = 0;
        // Only an argument list equal to the single word counts; the comparison adds 0 or 1.
        for (const auto& arguments : runner.argumentLists()) count += arguments == Args{what};
        return count;
    }
    // Counts every child ever launched, released ones included, so a restart raises it by one.
    std::size_t launches() const { return children.children.size(); }
    std::optional<std::string> text(const char* key) const { return defaults.string(key); }

    // Tests read back through this object what the controller stored.
    platform::UserDefaults defaults{"com.kivokit.app"};
    NotificationCenter notifications;
    std::unique_ptr<KeyboardAutomationController> controller;
    int changes = 0;
};

TEST_F(KeyboardAutomation, StartsFromItsSettingsListsLayoutsAndChoosesTheOnlyKeyboard) {
    // The raw value differs from the mode's raw value only in the case of its first letter.
    setText(KeyboardAutomationController::switchModeKey, "KeyboardInUse");
    auto& keyboard = make();
    EXPECT_FALSE(keyboard.enabled());
    EXPECT_EQ(keyboard.switchMode(), KeyboardSwitchMode::connection) << "only the exact raw value is keyboardInUse";
    EXPECT_EQ(keyboard.connectedSourceID(), "kivo.ABC");
    EXPECT_TRUE(keyboard.available());
    EXPECT_EQ(keyboard.sources(), (std::vector<KeyboardInputSource>{{"kivo.ABC", "ABC"}, {"kivo.French", "French"}}));
    EXPECT_EQ(keyboard.devices(), (std::vector<KeyboardDevice>{{chosenID, "Compact"}}));
    EXPECT_EQ(keyboard.selectedDeviceID(), chosenID);
    // Choosing the only listed keyboard stores both its id and name, unlike the empty listing in
    // the next test, which stores nothing.
    EXPECT_EQ(text(KeyboardAutomationController::selectedDeviceKey), chosenID);
    EXPECT_EQ(text(KeyboardAutomationController::selectedDeviceNameKey), "Compact");
    EXPECT_EQ(keyboard.deviceMessage(), "");
    EXPECT_EQ(launches(), 0u) << "off: no monitor";
    // The first call made during construction carries a 10 second timeout.
    EXPECT_EQ(runner.calls()[0].timeout, Seconds(10));
}

TEST_F(KeyboardAutomation, DefaultsAreTheSystemLayoutsAndConnectionMode) {
    // Clearing the fixture's saved layouts exposes the built-in fallback ids.
    defaults.removeAll();
    runner.answer(tool, {"keyboards"}, "[]");
    auto& keyboard = make();
    EXPECT_EQ(keyboard.disconnectedSourceID(), "com.apple.keylayout.French");
    EXPECT_EQ(keyboard.connectedSourceID(), "com.apple.keylayout.ABC");
    EXPECT_EQ(keyboard.selectedDeviceID(), "");
    EXPECT_EQ(keyboard.deviceMessage(), "No external keyboard connected. It appears here as soon as you plug it in.");
    EXPECT_TRUE(defaults.all().empty()) << "reading writes nothing";
}

// Each case breaks one precondition. The refusal leaves the enabled key unwritten and launches
// nothing.
TEST_F(KeyboardAutomation, TurningOnIsRefusedUntilAKeyboardAndTwoEnabledLayoutsAreChosen) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             {"no keyboard", [&] { runner.answer(tool, {"keyboards"}, "[]"); },
              "Choose the external keyboard to monitor first."},
             {"layouts not listed", [&] { runner.fail(tool, {"sources"}, "Could not list."); },
              "Choose two available keyboard layouts first."},
             {"a saved layout no longer enabled",
              [&] { setText(KeyboardAutomationController::connectedSourceKey, "gone"); },
              "Choose two available keyboard layouts first."},
         }) {
        SCOPED_TRACE(c.name);
        c.arrange();
        auto& keyboard = make();
        keyboard.setEnabled(true);
        EXPECT_FALSE(keyboard.enabled());
        EXPECT_EQ(keyboard.message(), c.message);
        EXPECT_EQ(text(KeyboardAutomationController::enabledKey), std::nullopt);
        EXPECT_EQ(launches(), 0u);
        // The next case starts from the working tool again.
        controller.reset();
        runner.answer(tool, {"sources"}, sourcesJSON);
        runner.answer(tool, {"keyboards"}, R"([{"id":")" + chosenID + R"(","name":"Compact"}])");
        setText(KeyboardAutomationController::connectedSourceKey, "kivo.ABC");
        // A working keyboard listing saves its choice, so it is removed so that every case chooses
        // from its own listing.
        defaults.remove(KeyboardAutomationController::selectedDeviceKey);
    }
}

TEST_F(KeyboardAutomation, TurningOnStartsTheMonitorUnderABackgroundActivityAndTurningOffEndsBoth) {
    auto& keyboard = make();
    keyboard.setEnabled(true);
    EXPECT_TRUE(keyboard.enabled());
    EXPECT_EQ(defaults.boolean(KeyboardAutomationController::enabledKey), true);
    ASSERT_EQ(launches(), 1u);
    auto& child = children.last();
    EXPECT_EQ(child.options.path, tool);
    // Monitor arguments are the mode word-free form: device id, then --name and the saved name.
    EXPECT_EQ(child.options.arguments, (Args{"monitor", chosenID, "--name", "Compact"}));
    EXPECT_EQ(child.options.output, ChildStream::pipe);
    EXPECT_EQ(child.options.errors, ChildStream::pipe);
    // The line limit is 64 KiB, 65536 bytes.
    EXPECT_EQ(child.options.maxLineLength, 64u * 1024);
    auto activities = platform::backgroundActivities();
    ASSERT_EQ(activities.size(), 1u);
    EXPECT_EQ(activities[0].reason, "Keep physical keyboard monitoring responsive in the background");
    EXPECT_EQ(activities[0].options, 0xEFFFFFu);

    // Changing the mode while on releases the old child and launches one with usage inserted after
    // the device id.
    keyboard.setSwitchMode(KeyboardSwitchMode::keyboardInUse);
    ASSERT_EQ(launches(), 2u);
    EXPECT_TRUE(children.children[0]->released);
    EXPECT_EQ(children.last().options.arguments, (Args{"monitor", chosenID, "usage", "--name", "Compact"}));
    EXPECT_EQ(platform::backgroundActivities().size(), 1u) << "held across restarts";

    // Setting the current mode or enabled state again launches nothing and emits no change.
    int before = changes;
    keyboard.setSwitchMode(KeyboardSwitchMode::keyboardInUse);
    keyboard.setEnabled(true);
    EXPECT_EQ(launches(), 2u) << "setting the current values again does nothing";
    EXPECT_EQ(changes, before);

    // Turning off stores false rather than removing the key, releases the monitor and ends the
    // activity.
    keyboard.setEnabled(false);
    EXPECT_TRUE(children.last().released);
    EXPECT_EQ(defaults.boolean(KeyboardAutomationController::enabledKey), false);
    EXPECT_TRUE(platform::backgroundActivities().empty());
}

TEST_F(KeyboardAutomation, ConnectionReportsSelectTheLayoutOnceForTheFinalStateOfABatch) {
    auto& keyboard = makeEnabled();
    EXPECT_EQ(keyboard.activeExternalKeyboard(), std::nullopt);
    // The heartbeat changes nothing; connected:true selects the connected layout, kivo.ABC.
    report({R"({"heartbeat":true})", R"({"connected":true})"});
    EXPECT_EQ(keyboard.monitoredKeyboardConnected(), true);
    EXPECT_EQ(keyboard.activeExternalKeyboard(), true);
    EXPECT_EQ(selections(), (std::vector<Args>{{"select", "kivo.ABC"}}));

    // Several reports in one read: one selection, for the last state.
    report({R"({"connected":false})", "not json", R"({"connected":true})", R"({"connected":false})"});
    EXPECT_EQ(selections(), (std::vector<Args>{{"select", "kivo.ABC"}, {"select", "kivo.French"}}));
    // A repeat of the current state and a heartbeat select nothing.
    report({R"({"connected":false})", R"({"heartbeat":true})"});
    EXPECT_EQ(selections().size(), 2u);

    // Changing the layout of the side in force selects it at once; the other side is only stored.
    runner.answer(tool, {"select", "kivo.ABC"}, "");
    // The state is disconnected, so setting the disconnected side to kivo.ABC selects it at once.
    // Setting the connected side to kivo.French only stores it, and the unlisted id is ignored, so
    // the stored connected layout stays kivo.French.
    keyboard.setSourceID("kivo.ABC", false);
    keyboard.setSourceID("kivo.French", true);
    keyboard.setSourceID("not-listed", true);
    time.runUntilIdle();
    EXPECT_EQ(selections().back(), (Args{"select", "kivo.ABC"}));
    EXPECT_EQ(selections().size(), 3u);
    EXPECT_EQ(text(KeyboardAutomationController::connectedSourceKey), "kivo.French");
}

// In this mode a connected report only updates monitoredKeyboardConnected; usedExternal decides
// which side is selected.
TEST_F(KeyboardAutomation, InKeyboardInUseModeOnlyKeyPressesDecide) {
    auto& keyboard = makeEnabled(KeyboardSwitchMode::keyboardInUse);
    report({R"({"connected":true})"});
    EXPECT_EQ(keyboard.monitoredKeyboardConnected(), true);
    EXPECT_EQ(keyboard.activeExternalKeyboard(), std::nullopt);
    EXPECT_TRUE(selections().empty());
    report({R"({"usedExternal":false})"});
    EXPECT_EQ(selections(), (std::vector<Args>{{"select", "kivo.French"}}));
    report({R"({"usedExternal":true})"});
    EXPECT_EQ(selections().back(), (Args{"select", "kivo.ABC"}));
}

TEST_F(KeyboardAutomation, OnlyTheNewestSelectionRunsAndOnlyItsFailureIsShown) {
    auto& keyboard = makeEnabled();
    runner.fail(tool, {"select", "kivo.ABC"}, "Input source is not enabled.");
    // Two changes whose selections are both still queued: the older ends without running.
    children.last().emitLine(R"({"connected":true})");
    time.main().runUntilIdle();
    children.last().emitLine(R"({"connected":false})");
    time.main().runUntilIdle();
    time.runUntilIdle();
    EXPECT_EQ(selections(), (std::vector<Args>{{"select", "kivo.French"}}));
    EXPECT_EQ(keyboard.message(), "");

    // Now kivo.ABC is the newest selection and runs, so its failure becomes the message.
    report({R"({"connected":true})"});
    EXPECT_EQ(keyboard.message(), "Input source is not enabled.");
    // The next change of state clears it.
    report({R"({"connected":false})"});
    EXPECT_EQ(keyboard.message(), "");

    // A failure that comes back after the monitor was stopped is not shown.
    children.last().emitLine(R"({"connected":true})");
    time.main().runUntilIdle();
    time.serial(KeyboardAutomationController::selectionQueueLabel).runUntilIdle();
    keyboard.startMonitor();
    time.runUntilIdle();
    EXPECT_EQ(keyboard.message(), "");
}

TEST_F(KeyboardAutomation, OutputOfAStoppedOrReplacedMonitorIsDropped) {
    auto& keyboard = makeEnabled();
    auto& old = children.last();
    // The original child is replaced here; its later line and exit must change nothing.
    keyboard.startMonitor();
    old.emitLine(R"({"connected":true})");
    old.exit(1);
    time.runUntilIdle();
    EXPECT_EQ(keyboard.activeExternalKeyboard(), std::nullopt);
    EXPECT_EQ(keyboard.message(), "");
    EXPECT_EQ(launches(), 2u);
    // Past the 5 second retry delay, nothing is relaunched for the replaced child's exit.
    time.advance(Seconds(10));
    EXPECT_EQ(launches(), 2u) << "no retry for an exit that is not the current monitor's";
}

TEST_F(KeyboardAutomation, AnExitShowsItsTextAndRetriesOnceAfterFiveSeconds) {
    auto& keyboard = makeEnabled();
    report({R"({"connected":true})"});
    // The exit clears both connection states, and the message carries the exit status.
    children.last().exit(1);
    time.runUntilIdle();
    EXPECT_EQ(keyboard.message(), "Keyboard monitoring stopped (1). Retrying…");
    EXPECT_EQ(keyboard.activeExternalKeyboard(), std::nullopt);
    EXPECT_EQ(keyboard.monitoredKeyboardConnected(), std::nullopt);
    // The retry fires at exactly 5 seconds: 4.9 s launches nothing, 5.0 s launches the second
    // monitor.
    time.advance(Seconds(4.9));
    EXPECT_EQ(launches(), 1u);
    time.advance(Seconds(0.1));
    EXPECT_EQ(launches(), 2u);
    // The first report after the restart applies the layout again and clears the message.
    report({R"({"connected":true})"});
    EXPECT_EQ(keyboard.message(), "");
    // The restart forgot the state, so the same connected report selects kivo.ABC a second time.
    EXPECT_EQ(selections().size(), 2u);

    // A tool that dies at every start: one retry chain, not one more per trigger.
    for (int cycle = 0; cycle < 3; ++cycle) {
        // The error tail, trimmed of spaces and its newline, replaces the default retry text.
        children.last().errorTail = "  Could not start.\n";
        children.last().exit(2);
        time.runUntilIdle();
        EXPECT_EQ(keyboard.message(), "Could not start.");
        notifications.post(applicationDidBecomeActiveNotification); // restarts at once
        time.runUntilIdle();
    }
    // Six seconds covers the 5 second delay of the last exit, yet no extra monitor appears.
    std::size_t afterTriggers = launches();
    time.advance(Seconds(6));
    EXPECT_EQ(launches(), afterTriggers) << "a restart by another trigger leaves the retry nothing to do";
}

TEST_F(KeyboardAutomation, ExitStatus77ShowsTheToolsTextEndsTheActivityAndDoesNotRetry) {
    auto& keyboard = makeEnabled(KeyboardSwitchMode::keyboardInUse);
    // Status 77 shows the tool's own text, ends the activity and schedules nothing.
    children.last().errorTail = "Input Monitoring is required for keyboard-in-use switching.\n";
    children.last().exit(77);
    time.runUntilIdle();
    EXPECT_EQ(keyboard.message(), "Input Monitoring is required for keyboard-in-use switching.");
    EXPECT_TRUE(platform::backgroundActivities().empty());
    // Sixty seconds spans both the retry delay and several watchdog ticks.
    time.advance(Seconds(60));
    EXPECT_EQ(launches(), 1u) << "neither the retry nor the watchdog";
    // A mode change starts a monitor again and takes the activity back.
    keyboard.setSwitchMode(KeyboardSwitchMode::connection);
    EXPECT_EQ(launches(), 2u);
    EXPECT_EQ(platform::backgroundActivities().size(), 1u);
}

TEST_F(KeyboardAutomation, TheWatchdogRestartsAMonitorSilentForMoreThan35Seconds) {
    auto& keyboard = makeEnabled();
    (void)keyboard;
    // Lines that do not decode are no sign of life.
    time.advance(Seconds(20));
    report({"garbage", R"({"connected":"yes"})"});
    // The last sign of life is the start at 0 s. At the 30 s tick, 30 s of silence is below 35; at
    // 45 s it exceeds 35, so the monitor is restarted.
    time.advance(Seconds(25)); // ticks at 15, 30 and 45 s
    EXPECT_EQ(launches(), 2u);
    // A monitor that reports keeps running.
    for (int i = 0; i < 10; ++i) {
        time.advance(Seconds(10));
        report({R"({"heartbeat":true})"});
    }
    EXPECT_EQ(launches(), 2u);
}

TEST_F(KeyboardAutomation, WakeRestartsEvenAHealthyMonitorAndActivationOnlyAnUnhealthyOne) {
    auto& keyboard = makeEnabled();
    (void)keyboard;
    // Activation restarts only an unhealthy monitor; this one was just started.
    notifications.post(applicationDidBecomeActiveNotification);
    time.runUntilIdle();
    EXPECT_EQ(launches(), 1u);
    // Each journal event restarts the monitor after a 1 second delay, healthy or not: 0.9 s shows
    // no launch, 1.0 s shows one.
    for (auto wake : {&platform::wakeMachine, &platform::wakeScreens, &platform::activateSession}) {
        auto before = launches();
        wake(machine.root());
        platform::pollJournal();
        time.advance(Seconds(0.9));
        EXPECT_EQ(launches(), before);
        time.advance(Seconds(0.1));
        EXPECT_EQ(launches(), before + 1);
    }
}

TEST_F(KeyboardAutomation, AMissingToolOrAFailedLaunchLeavesNoMonitorAndNoActivity) {
    auto& keyboard = makeEnabled();
    // The launch error's text becomes the message, and no pid or activity is left behind.
    children.failNextLaunch = std::make_exception_ptr(CommandError::executableNotFound(tool));
    keyboard.startMonitor();
    EXPECT_EQ(keyboard.message(), "Executable not found: " + tool);
    EXPECT_EQ(keyboard.monitorPid(), std::nullopt);
    EXPECT_TRUE(platform::backgroundActivities().empty());

    // The missing tool is reported without running the clock, so these checks see the result at
    // once.
    runner.removeTool("kivo-keyboard-helper");
    keyboard.startMonitor();
    keyboard.refreshDevices();
    EXPECT_EQ(keyboard.message(), "Keyboard automation is missing from this app.");
    EXPECT_TRUE(keyboard.devices().empty());
    EXPECT_EQ(keyboard.deviceMessage(), "Keyboard device detection is missing from this app.");
    keyboard.refreshSources();
    EXPECT_FALSE(keyboard.available());
    // Neither the failed launch nor the refused starts added a child.
    EXPECT_EQ(launches(), 1u);
}

// A message of the automation's own goes once its cause has: a refusal for want of layouts once both are
// chosen, while another message (a monitor's) stays.
TEST_F(KeyboardAutomation, ARefusalForWantOfLayoutsIsSaidNoMoreOnceBothAreChosen) {
    setText(KeyboardAutomationController::connectedSourceKey, "gone");
    auto& keyboard = make();
    keyboard.setEnabled(true);
    ASSERT_EQ(keyboard.message(), "Choose two available keyboard layouts first.");
    // With kivo.ABC on the connected side and kivo.French on the other, both layouts are valid, so
    // the refusal message goes.
    keyboard.setSourceID("kivo.ABC", true);
    EXPECT_EQ(keyboard.message(), "");
    EXPECT_FALSE(keyboard.enabled()) << "choosing a layout does not turn the automation on";

    // Not while one is still missing.
    setText(KeyboardAutomationController::connectedSourceKey, "gone");
    controller.reset();
    auto& again = make();
    again.setEnabled(true);
    // The connected side is still gone, so setting the other side keeps the refusal.
    again.setSourceID("kivo.French", false);
    EXPECT_EQ(again.message(), "Choose two available keyboard layouts first.");
}

TEST_F(KeyboardAutomation, ALayoutEnabledAgainWhileTheAutomationIsOnIsSelectedAndItsFailureGoes) {
    auto& keyboard = makeEnabled();
    // The layout in force for the external keyboard was disabled in the system.
    runner.answer(tool, {"sources"}, R"([{"id":"kivo.French","name":"French"}])");
    runner.fail(tool, {"select", "kivo.ABC"}, "Input source is not enabled.");
    platform::postJournalEvent("inputSource.enabledChanged");
    platform::pollJournal();
    report({R"({"connected":true})"});
    ASSERT_EQ(keyboard.message(), "Input source is not enabled.");
    const auto tried = selections().size();

    // Enabled again: the listing that follows the system's notice selects it.
    runner.answer(tool, {"sources"}, sourcesJSON);
    runner.answer(tool, {"select", "kivo.ABC"}, "");
    platform::postJournalEvent("inputSource.enabledChanged");
    platform::pollJournal();
    time.runUntilIdle();
    EXPECT_EQ(selections().size(), tried + 1);
    EXPECT_EQ(selections().back(), (Args{"select", "kivo.ABC"}));
    EXPECT_EQ(keyboard.message(), "");

    // A listing that changes nothing for the layout in force selects nothing again.
    platform::postJournalEvent("inputSource.enabledChanged");
    platform::pollJournal();
    time.runUntilIdle();
    EXPECT_EQ(selections().size(), tried + 1);
}

TEST_F(KeyboardAutomation, AFailedLayoutListingKeepsTheListAndItsMessageGoesWithTheNextListingThatWorks) {
    auto& keyboard = make();
    // A hanging listing times out at 10 seconds; the previous two layouts are kept but reported
    // unavailable.
    runner.hang(tool, {"sources"});
    keyboard.refreshSources();
    time.runUntilIdle();
    EXPECT_FALSE(keyboard.available());
    EXPECT_EQ(keyboard.message(), "Command timed out after 10 seconds.");
    EXPECT_EQ(keyboard.sources().size(), 2u);

    runner.answer(tool, {"sources"}, sourcesJSON);
    keyboard.refreshSources();
    time.runUntilIdle();
    EXPECT_TRUE(keyboard.available());
    EXPECT_EQ(keyboard.message(), "") << "the listing's failure is said no more once a listing works";
    // The refresh with the tool removed leaves no message once the next listing, after the runner
    // is cleared, works; its single layout replaces the list.
    runner.removeTool("kivo-keyboard-helper");
    keyboard.refreshSources();
    runner.clear();
    runner.answer(tool, {"sources"}, R"([{"id":"kivo.ABC","name":"ABC"}])");
    keyboard.refreshSources();
    time.runUntilIdle();
    EXPECT_EQ(keyboard.message(), "");
    EXPECT_EQ(keyboard.sources().size(), 1u);

    // The input-source notice lists them again.
    runner.answer(tool, {"sources"}, sourcesJSON);
    platform::postJournalEvent("inputSource.enabledChanged");
    platform::pollJournal();
    time.runUntilIdle();
    EXPECT_EQ(keyboard.sources().size(), 2u);
}

// The keyboard tool could not read the machine's files as kivo started: both listings are run again by
// themselves, without a page or the panel opening, once the files read; the layout in force is selected
// then. While the files stay unreadable, nothing is run again.
TEST_F(KeyboardAutomation, ListingsThatFailAtStartUpAreRunAgainByThemselvesOnceTheirFilesRead) {
    // The error text every failing tool call reports while the files are unreadable.
    const std::string unreadable = "input-sources.json: not a document";
    const std::vector<std::filesystem::path> files = {machine.root() / "input-sources.json",
                                                      machine.root() / "hid.json"};
    std::vector<std::string> originals;
    for (const auto& file : files) {
        // A missing file is recorded as {} so that restoring it writes a readable document.
        originals.push_back(readFileIfExists(file).value_or("{}"));
        writeFileAtomically(file, "\x7f{{ not a document");
    }
    runner.fail(tool, {"sources"}, unreadable);
    runner.fail(tool, {"keyboards"}, unreadable);
    runner.fail(tool, {"select", "kivo.ABC"}, unreadable);
    auto& keyboard = makeEnabled();
    // As the application has them done: at launch, and again once their file reads.
    StartUpSteps steps(time.main(), machine.root());
    for (auto& step : keyboard.startUpSteps()) steps.add(std::move(step));
    time.runUntilIdle();
    report({R"({"connected":true})"});
    ASSERT_FALSE(keyboard.available());
    ASSERT_TRUE(keyboard.devices().empty());
    EXPECT_EQ(keyboard.deviceMessage(), "Could not detect keyboards: " + unreadable);

    // Files that do not read are not worth another listing.
    const int sourcesListed = listings("sources");
    const int keyboardsListed = listings("keyboards");
    changes = 0;
    time.advance(Seconds(30));
    EXPECT_EQ(listings("sources"), sourcesListed);
    EXPECT_EQ(listings("keyboards"), keyboardsListed);
    EXPECT_EQ(changes, 0);

    runner.answer(tool, {"sources"}, sourcesJSON);
    runner.answer(tool, {"keyboards"}, R"([{"id":")" + chosenID + R"(","name":"Compact"}])");
    runner.answer(tool, {"select", "kivo.ABC"}, "");
    // Once the files read again, within 10 seconds both listings rerun. Because a connected state
    // was reported earlier, kivo.ABC is selected once.
    for (std::size_t i = 0; i < files.size(); ++i) writeFileAtomically(files[i], originals[i]);
    const auto tried = selections().size();
    time.advance(Seconds(10));
    EXPECT_TRUE(keyboard.available());
    EXPECT_EQ(keyboard.message(), "");
    EXPECT_EQ(selections().size(), tried + 1);
    EXPECT_EQ(selections().back(), (Args{"select", "kivo.ABC"}));
    EXPECT_EQ(keyboard.devices(), (std::vector<KeyboardDevice>{{chosenID, "Compact"}}));
    EXPECT_EQ(keyboard.deviceMessage(), "");

    // Listings that work are not run again by themselves.
    const int sources = listings("sources");
    const int keyboards = listings("keyboards");
    time.advance(Seconds(60));
    EXPECT_EQ(listings("sources"), sources);
    EXPECT_EQ(listings("keyboards"), keyboards);
}

TEST_F(KeyboardAutomation, AnOlderLayoutListingThatFinishesLastIsDropped) {
    struct Case {
        std::string name;
        std::function<std::string()> olderOutcome;
    };
    for (const Case& c : std::vector<Case>{
             {"an older list", [] { return std::string(R"([{"id":"kivo.Old","name":"Old"}])"); }},
             {"an older failure", []() -> std::string { throw CommandError::failed("Could not list."); }},
         }) {
        SCOPED_TRACE(c.name);
        auto& keyboard = make();
        int call = 0;
        // The first call starts the second listing and runs the background queue to completion, so
        // the newer result lands first. The older call then returns its list or throws.
        runner.respond(tool, {"sources"}, [&] {
            if (++call > 1) return std::string(R"([{"id":"kivo.New","name":"New"}])");
            // The newer listing starts and finishes while this one is still running.
            keyboard.refreshSources();
            time.background().runUntilIdle();
            return c.olderOutcome();
        });
        keyboard.refreshSources();
        time.runUntilIdle();
        ASSERT_EQ(call, 2);
        EXPECT_TRUE(keyboard.available());
        EXPECT_EQ(keyboard.message(), "");
        EXPECT_EQ(keyboard.sources(), (std::vector<KeyboardInputSource>{{"kivo.New", "New"}}));
        // Reset and restore the answer so the next case's make starts from the fixture's listing.
        controller.reset();
        runner.answer(tool, {"sources"}, sourcesJSON);
    }
}

TEST_F(KeyboardAutomation, OnlyTheNewestKeyboardListingIsApplied) {
    auto& keyboard = make();
    int call = 0;
    runner.respond(tool, {"keyboards"}, [&] {
        return ++call == 1 ? R"([{"id":"serial:1:1:OLD","name":"Old"}])" : R"([{"id":"serial:1:2:NEW","name":"New"}])";
    });
    // Two refreshes in a row run the tool twice, but only the second result is applied.
    keyboard.refreshDevices();
    keyboard.refreshDevices();
    time.runUntilIdle();
    EXPECT_EQ(call, 2);
    EXPECT_EQ(keyboard.devices(), (std::vector<KeyboardDevice>{{"serial:1:2:NEW", "New"}}));

    // A failed listing empties the list but keeps the choice.
    runner.fail(tool, {"keyboards"}, "");
    runner.fail(tool, {"keyboards"}, "Command failed (1).");
    keyboard.refreshDevices();
    time.runUntilIdle();
    EXPECT_TRUE(keyboard.devices().empty());
    EXPECT_EQ(keyboard.deviceMessage(), "Could not detect keyboards: Command failed (1).");
    EXPECT_EQ(keyboard.selectedDeviceID(), chosenID);
    // The kept choice is labelled with its saved name plus (disconnected).
    EXPECT_EQ(keyboard.disconnectedDeviceLabel(), "Compact (disconnected)");
}

TEST_F(KeyboardAutomation, ARenamedOrRematchedKeyboardIsSavedAndRestartsTheMonitor) {
    auto& keyboard = makeEnabled();
    ASSERT_EQ(launches(), 1u);
    // A new name for the chosen id is stored and restarts the monitor with that name.
    runner.answer(tool, {"keyboards"}, R"([{"id":")" + chosenID + R"(","name":"Compact Pro"}])");
    keyboard.refreshDevices();
    time.runUntilIdle();
    EXPECT_EQ(text(KeyboardAutomationController::selectedDeviceNameKey), "Compact Pro");
    ASSERT_EQ(launches(), 2u);
    EXPECT_EQ(children.last().options.arguments, (Args{"monitor", chosenID, "--name", "Compact Pro"}));

    // The same keyboard under another product number, found by its name.
    runner.answer(tool, {"keyboards"}, R"([{"id":"serial:9176:5000:CK1","name":"Compact Pro"}])");
    keyboard.refreshDevices();
    time.runUntilIdle();
    EXPECT_EQ(keyboard.selectedDeviceID(), "serial:9176:5000:CK1");
    EXPECT_EQ(text(KeyboardAutomationController::selectedDeviceKey), "serial:9176:5000:CK1");
    EXPECT_EQ(launches(), 3u);

    // Choosing nothing clears the choice; the restart asks for a keyboard and ends the activity.
    keyboard.selectDevice("not-listed");
    EXPECT_EQ(keyboard.selectedDeviceID(), "serial:9176:5000:CK1");
    keyboard.selectDevice("");
    EXPECT_EQ(text(KeyboardAutomationController::selectedDeviceKey), "");
    EXPECT_EQ(keyboard.message(), "Choose the external keyboard to monitor first.");
    EXPECT_EQ(launches(), 3u);
    EXPECT_TRUE(platform::backgroundActivities().empty());
}

TEST_F(KeyboardAutomation, PluggingAKeyboardListsTheKeyboardsAtOnceAndAgainAfterASecondAndAHalf) {
    make();
    int before = listings("keyboards");
    // After the debounce, one listing runs. A second follows 1.5 seconds later: 1.49 s shows none,
    // 1.50 s shows it.
    platform::addHIDDevice(machine.root(), {{"PrimaryUsagePage", 1}, {"PrimaryUsage", 6}, {"Transport", "USB"}});
    platform::pollJournal();
    time.advance(HIDDeviceMonitor::debounce);
    EXPECT_EQ(listings("keyboards"), before + 1);
    time.advance(Seconds(1.49));
    EXPECT_EQ(listings("keyboards"), before + 1);
    time.advance(Seconds(0.01));
    EXPECT_EQ(listings("keyboards"), before + 2);
}

TEST_F(KeyboardAutomation, ReleasingTheControllerEndsTheMonitorAndTheActivity) {
    makeEnabled();
    auto& child = children.last();
    // Destroying the controller releases the monitor and ends the activity, and nothing relaunches
    // in the next 60 seconds.
    controller.reset();
    EXPECT_TRUE(child.released);
    EXPECT_TRUE(platform::backgroundActivities().empty());
    time.advance(Seconds(60));
    EXPECT_EQ(launches(), 1u);
}

} // namespace
} // namespace kivo
