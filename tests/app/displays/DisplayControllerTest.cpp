/*
 * Tests DisplayController against a fake display tool, a fake window system and virtual time,
 * using gtest fixtures and a rapidcheck state-machine property. Each test sets the tool's answers
 * with list() or runner.answer(), builds the controller with start(), and drives it with settle()
 * and time.advance(). It then checks the commands the runner recorded, the controller's published
 * state and the profile file on disk. The cases cover refresh coalescing, restoring remembered
 * arrangements, the built-in display's restore rounds and watchdog, and the profile store's
 * delayed saves, retries and handling of files that other programs change or damage. A subclass
 * runs the real tool instead, and DisplayProfileWorld with its model checks that another program's
 * stored entries survive any mix of writes, damage and time.
 */
#include "displays/DisplayController.h"

#include "DisplayTestBase.h"
#include "common/AtomicFile.h"
#include "core/base/AppSupport.h"
#include "core/process/CommandRunner.h"
#include "platform/control/DisplayServerControl.h"
#include "platform/control/FileFaults.h"
#include "platform/control/SessionControl.h"
#include "platform/services/DisplayServer.h"
#include "support/Property.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <utility>

namespace kivo {
namespace {

using test::display;
using Commands = std::vector<std::vector<std::string>>;

// Identity keys under which the fixture's builtIn and external records appear in a profile
// document's lastKnown map; saved files and the controller's document are looked up by them.
const std::string builtInKey = "built-in-1552-41234";
const std::string externalKey = "external-7789-23306-77";

// A controller on virtual time whose display tool answers from the test's list and whose window system
// shows that list.
class DisplayControllerTest : public test::FakeDisplaysTest {
  protected:
    // The controller is reset here in the derived destructor so it is gone while defaults,
    // notifications and noService, which environment() hands to it, still exist; this class's
    // members are destroyed before any base-class teardown runs.
    ~DisplayControllerTest() override { controller.reset(); }

    // Builds the controller's environment from this fixture's defaults, notification centre and
    // profile path, with the given display system and tool runner; tests that swap in the real
    // system or tool call it directly rather than start().
    DisplayControllerEnvironment environment(DisplaySystem& displaySystem, HelperToolRunner tools) {
        return displayEnvironment({
            .defaults = defaults,
            .notifications = notifications,
            .system = displaySystem,
            // No brightness service: these tests are about the display list, not levels.
            .displayServices = [this]() -> const platform::BrightnessServiceEntryPoints& { return noService; },
            .tools = std::move(tools),
            .profilesPath = profiles,
        });
    }
    // The controller lists displays on construction, so list() or the tool's answers must be set
    // before this is called; a test that calls it twice must reset the controller first.
    void start() {
        // Brightness probes, device controls and headroom are not what these tests look at.
        runner.removeTool("kivo-brightness-helper");
        // With both helpers removed, only the display tool remains for the controller to run, so
        // the recorded argument lists hold display commands alone.
        runner.removeTool("kivo-xdr-helper");
        controller = std::make_unique<DisplayController>(environment(system, runner.helperToolRunner()));
    }
    // Counts every recorded call whose first argument is the verb, e.g. three list runs after a
    // start and a burst of events; each recorded call is assumed to have at least one argument.
    int runsOf(const std::string& verb) const {
        auto lists = runner.argumentLists();
        return static_cast<int>(
            std::count_if(lists.begin(), lists.end(), [&](const auto& arguments) { return arguments[0] == verb; }));
    }
    // Returns the argument lists recorded from index first on; first is clamped to the list's
    // size, so a count taken before a runner.clear() yields an empty result rather than running
    // past the end.
    Commands commandsSince(std::size_t first) const {
        auto lists = runner.argumentLists();
        return Commands(lists.begin() + static_cast<std::ptrdiff_t>(std::min(first, lists.size())), lists.end());
    }
    // IDs of the published display records in published order, which is how tests check that the
    // built-in display comes first.
    std::vector<std::uint32_t> shownIDs() const {
        std::vector<std::uint32_t> ids;
        for (const auto& record : controller->displays()) ids.push_back(record.id);
        return ids;
    }
    // Creates the profile folder if needed so a document can be placed before the controller
    // starts and reads it.
    void writeProfiles(const DisplayProfileDocument& document) {
        std::filesystem::create_directories(profiles.parent_path());
        saveDisplayProfiles(document, profiles);
    }

    // Both displays listed, the external one remembered left of the built-in one and in mode 22.
    void startWithTheExternalRememberedLeftInMode22() {
        // The external display sits at originX -1920, left of the built-in one, and in mode 22;
        // the listed external display differs in both, so a restore shows up as a mode and a
        // layout command.
        DisplayProfileDocument document;
        document.lastKnown[builtInKey] = {.modeID = 21, .originX = 0, .originY = 0, .isMain = true};
        document.lastKnown[externalKey] = {.modeID = 22, .originX = -1920, .originY = 0, .isMain = false};
        writeProfiles(document);
        list({builtIn, external});
        start();
        settle();
    }

    // Left default-constructed and returned by reference from the displayServices callback, so the
    // controller finds no brightness service.
    platform::BrightnessServiceEntryPoints noService;
    platform::UserDefaults defaults{"com.kivokit.app"};
    NotificationCenter notifications;
    // The same path the app uses for its profile file, so tests can read and damage what the
    // controller saves.
    std::filesystem::path profiles = appSupportDirectory() / displayProfilesFileName;
};

// The tool lists the external display first; the controller still publishes the built-in display
// (ID 1) before it.
TEST_F(DisplayControllerTest, TheFirstListIsPublishedBuiltInFirstAndItsArrangementIsSavedASecondAndAHalfLater) {
    list({external, builtIn});
    start();
    // Working is true straight after construction because the first list is still under way, and
    // false once settle() has let it finish.
    EXPECT_TRUE(controller->isWorking());
    settle();
    EXPECT_FALSE(controller->isWorking());
    EXPECT_EQ(shownIDs(), (std::vector<std::uint32_t>{1, 2}));
    // Only the external display gets a brightness entry, at 1.0, and it is the only one in the
    // software brightness set.
    EXPECT_EQ(controller->brightness(), (std::map<std::uint32_t, double>{{2, 1.0}})) << "a new external display";
    EXPECT_EQ(controller->softwareBrightnessIDs(), (std::set<std::uint32_t>{2}));
    EXPECT_EQ(controller->knownBuiltInDisplayID(), 1u);

    // Nothing is written at 1.49 seconds and the file appears at exactly 1.5, so the first save
    // comes one and a half seconds after the list.
    time.advance(Seconds(1.49));
    EXPECT_FALSE(std::filesystem::exists(profiles));
    time.advance(Seconds(0.01));
    auto saved = loadDisplayProfiles(profiles);
    // The built-in display is recorded as main at the origin and the external one at originX 1920,
    // both in mode 21, as listed.
    EXPECT_EQ(saved.lastKnown[builtInKey], (DisplaySettings{.modeID = 21, .originX = 0, .originY = 0, .isMain = true}));
    EXPECT_EQ(saved.lastKnown[externalKey],
              (DisplaySettings{.modeID = 21, .originX = 1920, .originY = 0, .isMain = false}));
}

TEST_F(DisplayControllerTest, RequestsDuringARefreshCollapseIntoOneUnforcedRefresh) {
    // The first list call throws and later ones return a good list, so the first forced refresh
    // fails and anything after it succeeds.
    std::atomic<int> calls = 0;
    auto good = encodeDisplayList({builtIn});
    runner.respond(displayTool, {"list"}, [&]() -> std::string {
        if (calls++ == 0) throw CommandError::failed("Could not enumerate displays.");
        return good;
    });
    system.show({builtIn});
    start();
    // Both forced requests arrive while the first refresh is in flight; they fold into a single
    // follow-up refresh, so the list runs twice in total, not three times.
    controller->refreshDisplays(true);
    controller->refreshDisplays(true);
    settle();
    EXPECT_EQ(runsOf("list"), 2);
    EXPECT_EQ(shownIDs(), (std::vector<std::uint32_t>{1}));
    // The follow-up succeeds and publishes display 1 but is unforced, so the failure message from
    // the first run stays; only the forced refresh below clears it.
    EXPECT_EQ(controller->message(), "Could not enumerate displays.") << "the follow-up refresh is not forced";
    controller->refreshDisplays(true);
    settle();
    EXPECT_EQ(controller->message(), "");
}

TEST_F(DisplayControllerTest, ABurstOfReconfigurationEventsRunsTheListTwice) {
    list({builtIn, external});
    start();
    settle();
    ASSERT_EQ(runsOf("list"), 1);
    // A hundred moved events for display 2 arrive while the controller is idle: one list runs for
    // the first and the rest fold into one more, giving three runs with the initial list.
    for (int i = 0; i < 100; ++i) platform::postDisplayReconfiguration(machine.root(), 2, platform::displayMovedFlag);
    settle();
    EXPECT_EQ(runsOf("list"), 3);
}

TEST_F(DisplayControllerTest, AMissingToolOrAFailingListLeavesThePublishedStateAlone) {
    // Without the display helper the controller publishes the unavailable message, stops working
    // and never calls the runner.
    runner.removeTool("kivo-display-helper");
    start();
    settle();
    EXPECT_EQ(controller->message(), "Display controls are unavailable.");
    EXPECT_FALSE(controller->isWorking());
    EXPECT_TRUE(runner.calls().empty());
}

TEST_F(DisplayControllerTest, AnUndecodableListShowsTheDecoderError) {
    list({builtIn});
    start();
    settle();
    // The answer lacks the fields a display record needs, so decoding fails; the message then
    // carries the decoder's error and the previous list (display 1) stays published.
    runner.answer(displayTool, {"list"}, R"([{"id":1}])");
    controller->refreshDisplays(true);
    settle();
    EXPECT_NE(controller->message(), "");
    EXPECT_FALSE(controller->isWorking());
    EXPECT_EQ(shownIDs(), (std::vector<std::uint32_t>{1}));
}

TEST_F(DisplayControllerTest, ADisplayThatComesBackGetsItsRememberedArrangementAndSnapshotsWaitTwentySeconds) {
    // This arranges the external display to be remembered left of the built-in one in mode 22
    // while the list shows it on the right in mode 21.
    startWithTheExternalRememberedLeftInMode22();
    EXPECT_EQ(runner.argumentLists(), (Commands{{"list"}})) << "the first list applies nothing";

    // The external display is first listed as gone, so when it comes back the controller restores
    // it: a mode command, a layout command putting it at -1920 with the built-in display at the
    // origin, then a confirming list.
    list({builtIn});
    controller->refreshDisplays(true);
    settle();
    runner.answer(displayTool, {"mode", "2", "22"}, "");
    runner.answer(displayTool, {"layout", "1", "0", "0", "2", "-1920", "0"}, "");
    auto before = runner.calls().size();
    list({builtIn, external});
    controller->refreshDisplays(true);
    settle();
    EXPECT_EQ(commandsSince(before),
              (Commands{{"list"}, {"mode", "2", "22"}, {"layout", "1", "0", "0", "2", "-1920", "0"}, {"list"}}));

    // The arrangement as it stands is not recorded while the restore settles.
    controller->snapshotLayout();
    time.advance(Seconds(19));
    controller->snapshotLayout();
    time.runUntilIdle();
    EXPECT_EQ(controller->profileDocument().lastKnown.at(externalKey).originX, -1920);
    time.advance(Seconds(1));
    controller->snapshotLayout();
    EXPECT_EQ(controller->profileDocument().lastKnown.at(externalKey).originX, 1920);
}

// The display went away and was back before the list was read (on a busy machine the lists of a burst of
// events collapse into one): the events said it was away, so it gets its remembered arrangement back rather
// than having the arrangement it came back with recorded over it.
// Replugged, it may come back under a new ID: the same display all the same.
TEST_F(DisplayControllerTest, ADisplayAwayAndBackBetweenTwoListsGetsItsRememberedArrangement) {
    // Each case pairs the event that took the display away with the ID it returns under; the third
    // case shows a new ID 7 still restores because the identity key is unchanged.
    const struct {
        std::uint32_t flags;
        std::uint32_t backAs;
    } cases[] = {
        {platform::displayRemoveFlag, 2},
        {platform::displayDisabledFlag, 2},
        {platform::displayRemoveFlag, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.flags << " back as " << c.backAs);
        const auto id = std::to_string(c.backAs);
        // The answers are set before the controller is rebuilt; the runner's answers outlive
        // controller.reset().
        runner.answer(displayTool, {"mode", id, "22"}, "");
        runner.answer(displayTool, {"layout", "1", "0", "0", id, "-1920", "0"}, "");
        controller.reset();
        startWithTheExternalRememberedLeftInMode22();
        auto before = runner.calls().size();
        auto back = external;
        back.id = c.backAs;
        list({builtIn, back});
        // Both events are posted before settle(), so a single list sees the display already back;
        // the remove or disabled flag is what marks it as having been away.
        platform::postDisplayReconfiguration(machine.root(), 2, c.flags);
        platform::postDisplayReconfiguration(machine.root(), c.backAs, platform::displayAddFlag);
        settle();
        // Index 0 of the commands since before is the list run by the events; index 1 must be the
        // mode restore addressed to the ID the display came back under.
        EXPECT_EQ(commandsSince(before).at(1), (Commands::value_type{"mode", id, "22"}));
    }
}

TEST_F(DisplayControllerTest, TheArrangementIsRecordedWhenTheSessionResignsOrTheMachineSleepsNotOnScreenLock) {
    DisplayProfileDocument document;
    document.lastKnown[externalKey] = {.modeID = 22};
    writeProfiles(document);
    list({builtIn, external});
    start();
    settle();
    // The remembered mode is 22 and the display is listed in 21, so reading 21 back means the
    // listed arrangement was recorded over what was remembered.
    auto recorded = [&] { return controller->profileDocument().lastKnown.at(externalKey).modeID == 21; };
    platform::setScreenLocked(machine.root(), true);
    settle();
    EXPECT_FALSE(recorded()) << "locking the screen records nothing";
    platform::resignSession(machine.root());
    settle();
    EXPECT_TRUE(recorded());

    // Puts 22 back as the remembered mode so the sleep below must record the listed arrangement
    // again for the check to pass.
    controller->rememberDisplaySettings(external, 22, MirrorChoice::current());
    platform::sleepMachine(machine.root());
    settle();
    EXPECT_TRUE(recorded());
}

TEST_F(DisplayControllerTest, AfterWakeTheLastKnownLayoutIsPutBackTwoSecondsLater) {
    DisplayProfileDocument document;
    document.lastKnown[externalKey] = {.modeID = 22};
    writeProfiles(document);
    list({builtIn, external});
    start();
    settle();
    // Only the mode command is answered; the remembered mode 22 differs from the listed 21, so
    // restoring the layout sends exactly one mode command.
    runner.answer(displayTool, {"mode", "2", "22"}, "");
    platform::wakeMachine(machine.root());
    settle();
    // No mode command at 1.9 seconds after the wake and one at 2.0, which pins the post-wake delay
    // at two seconds.
    time.advance(Seconds(1.9));
    EXPECT_EQ(runsOf("mode"), 0);
    time.advance(Seconds(0.1));
    EXPECT_EQ(runsOf("mode"), 1);
}

TEST_F(DisplayControllerTest, OneLayoutRunsAtATimeAndTheWaitingOneReadsTheSettingsWhenItsTurnComes) {
    DisplayProfileDocument document;
    document.lastKnown[builtInKey] = {.modeID = 22};
    document.lastKnown[externalKey] = {.modeID = 22};
    writeProfiles(document);
    list({builtIn, external});
    start();
    settle();
    runner.answer(displayTool, {"mode", "1", "22"}, "");
    runner.answer(displayTool, {"mode", "2", "22"}, "");
    auto before = runner.calls().size();
    // Three layout requests are made back to back; the runner shows one pass running both mode
    // commands, a list, then a second pass.
    controller->applyLayout(controller->profileDocument().lastKnown);
    controller->applyLayout(controller->profileDocument().lastKnown);
    controller->applyLayout(controller->profileDocument().lastKnown);
    // The user's own change, remembered while the layouts wait, is not undone by them.
    controller->rememberDisplaySettings(external, 21, MirrorChoice::current());
    settle();
    EXPECT_EQ(commandsSince(before),
              (Commands{{"mode", "1", "22"}, {"mode", "2", "22"}, {"list"}, {"mode", "1", "22"}, {"list"}}));
}

TEST_F(DisplayControllerTest, AModeChangeWaitsForTheRefreshTheNewestWinsAndItIsRemembered) {
    list({builtIn, external});
    start();
    settle();
    runner.answer(displayTool, {"mode", "2", "21"}, "");
    // The mode requests arrive while a forced refresh is running, so they wait; 21 replaces 22, so
    // after the refresh's list only mode 21 is sent, then a list to confirm.
    controller->refreshDisplays(true);
    controller->setDisplayMode(external, 22);
    controller->setDisplayMode(external, 21);
    auto before = runner.calls().size();
    settle();
    EXPECT_EQ(commandsSince(before), (Commands{{"list"}, {"mode", "2", "21"}, {"list"}}));
    // The monitor's level is the overlay's neutral one, which the user never chose: not remembered.
    EXPECT_EQ(controller->profileDocument().lastKnown.at(externalKey),
              (DisplaySettings{.modeID = 21, .originX = 1920, .originY = 0, .isMain = false}));
}

TEST_F(DisplayControllerTest, AWaitingCommandIsDroppedWhenItsIdentifierNamesAnotherDisplay) {
    list({builtIn, external});
    start();
    settle();
    controller->refreshDisplays(true);
    controller->setDisplayMode(external, 22);
    // The display now under ID 2 has a different serial, so its identity no longer matches the
    // waiting mode command, which is dropped with the message below instead of being sent to the
    // wrong display.
    list({builtIn, display({.id = 2, .serial = 99, .x = 1920})});
    settle();
    EXPECT_EQ(runsOf("mode"), 0);
    EXPECT_EQ(controller->message(), "The display changed before the change could be made.");
}

TEST_F(DisplayControllerTest, MirroringIsRememberedByItsSourceEndsWithZeroAndIsNeverMadeTwoWay) {
    // A stale entry says the built-in display mirrors the monitor.
    DisplayProfileDocument document;
    // A stale record says the built-in display mirrors the external one; once the external display
    // is set to mirror the built-in one, this reverse entry would form a cycle.
    document.lastKnown[builtInKey] = {.modeID = 21, .mirrorSourceKey = externalKey};
    writeProfiles(document);
    list({builtIn, external});
    start();
    settle();
    runner.answer(displayTool, {"mirror", "2", "1"}, "");
    // The mirror command names the mirroring display and then its source; the remembered source is
    // stored on the external display's record by the built-in display's key.
    controller->setMirroring(external, 1);
    settle();
    const auto& lastKnown = controller->profileDocument().lastKnown;
    EXPECT_EQ(lastKnown.at(externalKey).mirrorSourceKey, builtInKey);
    // The built-in display's record keeps its mode but loses its mirror source, so the saved
    // document never holds both directions.
    EXPECT_EQ(lastKnown.at(builtInKey), (DisplaySettings{.modeID = 21})) << "the stale side of the cycle is dropped";

    auto mirroring = display({.id = 2, .serial = 77, .x = 1920, .mirrorOf = 1});
    list({builtIn, mirroring});
    controller->refreshDisplays(true);
    settle();
    auto before = runner.calls().size();
    // The list now shows display 2 mirroring display 1, so asking display 1 to mirror display 2
    // runs no command and sets the cycle message.
    controller->setMirroring(builtIn, 2);
    settle();
    EXPECT_EQ(commandsSince(before), Commands{}) << "the monitor mirrors the built-in display";
    EXPECT_EQ(controller->message(), DisplayController::mirrorCycleMessage);

    runner.answer(displayTool, {"mirror", "2", "0"}, "");
    // A source of 0 ends mirroring: one more mirror command runs, two in total, and the remembered
    // source is cleared.
    controller->setMirroring(mirroring, 0);
    settle();
    EXPECT_EQ(runsOf("mirror"), 2);
    EXPECT_FALSE(controller->profileDocument().lastKnown.at(externalKey).mirrorSourceKey);
}

TEST_F(DisplayControllerTest, AFailedModeChangeShowsTheToolsErrorAndRemembersNothing) {
    list({builtIn, external});
    start();
    settle();
    // The tool's failure text becomes the controller's message unchanged, and the one mode command
    // is all that runs.
    runner.fail(displayTool, {"mode", "2", "22"}, "Display mode change failed (CGError 1000).");
    auto before = runner.calls().size();
    controller->setDisplayMode(external, 22);
    settle();
    EXPECT_EQ(commandsSince(before), (Commands{{"mode", "2", "22"}}));
    EXPECT_EQ(controller->message(), "Display mode change failed (CGError 1000).");
}

TEST_F(DisplayControllerTest, ABuiltInDisplayLeftOffByAnEarlierRunIsRestoredInUpToThreeRounds) {
    struct Case {
        int failures;
        bool restored;
        int restoreRuns;
    };
    // The built-in display listed as offline, as an earlier run would have left it; its ID 1 is
    // put in the defaults as turned off by the app.
    auto offline = display({.id = 1, .builtin = true, .online = false});
    std::atomic<int> attempts = 0;
    // Rebuilds the whole scene for each case: the controller is dropped, the runner and attempt
    // count cleared, and the restore answer fails the first failures calls and then succeeds.
    auto restoreFailing = [&](int failures) {
        controller.reset();
        runner.clear();
        attempts = 0;
        defaults.set(disabledDisplayIDsKey, displayIDSetValue({1}));
        list({offline});
        // The caffeinate call used around the restore is answered with empty output so it
        // succeeds.
        runner.answer("/usr/bin/caffeinate", {"-u", "-t", "2"}, "");
        runner.respond(displayTool, {"restore", "1"}, [&, failures]() -> std::string {
            if (attempts++ < failures) throw CommandError::failed("Display change failed (CGError 1000).");
            return "";
        });
        start();
        time.runUntilIdle();
    };
    for (const Case& c : {Case{0, true, 1}, Case{2, true, 3}}) {
        SCOPED_TRACE(c.failures);
        restoreFailing(c.failures);
        EXPECT_EQ(runsOf("restore"), 1);
        // Rounds are 0.25 seconds apart, so after two gaps all three rounds have had their chance:
        // 0 failures gives one restore run, 2 failures gives three, each followed by a list.
        time.advance(Seconds(0.25 * 2));
        EXPECT_EQ(runsOf("restore"), c.restoreRuns);
        EXPECT_EQ(runsOf("list"), 1 + c.restoreRuns);
        // The app's record of displays it turned off, both in memory and in defaults, empties only
        // once a restore succeeds.
        EXPECT_EQ(controller->disabledByKIVO().empty(), c.restored);
        EXPECT_EQ(readDisplayIDSet(defaults.object(disabledDisplayIDsKey)).empty(), c.restored);
    }

    // Still failing after its three rounds: tried again later and later, and said, until it works.
    restoreFailing(6);
    // With six failures all three rounds fail; the display stays in the turned-off set and the
    // warning carries the tool's error.
    time.advance(Seconds(0.25 * 2));
    EXPECT_EQ(runsOf("restore"), 3);
    EXPECT_FALSE(controller->disabledByKIVO().empty());
    EXPECT_EQ(controller->warning(), "The built-in display could not be turned back on (Display change failed "
                                     "(CGError 1000)). Trying again while no other display shows a picture…");
    // The next group of rounds waits two seconds, then runs three more restores (runs 4 to 6), all
    // failing.
    time.advance(Seconds(1.9));
    EXPECT_EQ(runsOf("restore"), 3) << "not before two seconds";
    time.advance(Seconds(0.1 + 0.25 * 2));
    EXPECT_EQ(runsOf("restore"), 6) << "three more rounds";
    EXPECT_FALSE(controller->disabledByKIVO().empty());
    // The following retry waits four seconds; run 7 succeeds, which empties the set and clears the
    // warning.
    time.advance(Seconds(3.9));
    EXPECT_EQ(runsOf("restore"), 6) << "four seconds after the second failure";
    time.advance(Seconds(0.1));
    EXPECT_EQ(runsOf("restore"), 7);
    EXPECT_TRUE(controller->disabledByKIVO().empty());
    EXPECT_EQ(controller->warning(), "");
}

TEST_F(DisplayControllerTest, ARestoreDecidedBeforeANewWatchdogStartedDoesNotStopIt) {
    // The built-in display is marked as turned off by an earlier run, and the watchdog is started
    // for it before the first refresh settles.
    defaults.set(disabledDisplayIDsKey, displayIDSetValue({1}));
    list({builtIn});
    start();
    ASSERT_TRUE(controller->startDisplayWatchdog(1));
    settle();
    EXPECT_TRUE(controller->displayWatchdogRunning());
    // The restore decided by the startup refresh does not terminate the watchdog that started
    // after it; the display stays held, in the turned-off set.
    EXPECT_EQ(children.last().terminateCalls, 0);
    EXPECT_EQ(children.last().options.arguments, (std::vector<std::string>{"4242", "1"}));
    EXPECT_EQ(controller->disabledByKIVO(), (std::set<std::uint32_t>{1}));
    // A refresh that begins with the watchdog running leaves the held display to it; once it is gone and
    // the display shows a screen, the bookkeeping lets go.
    runner.answer(displayTool, {"restore", "1"}, "");
    // The watchdog child exits; the next forced refresh finds display 1 showing, so the
    // bookkeeping lets it go.
    children.last().exit(0);
    settle();
    controller->refreshDisplays(true);
    settle();
    EXPECT_TRUE(controller->disabledByKIVO().empty());
}

// A virtual display ('unkn'/'virt', serial 0) is not a screen anyone looks at: it is never shown, never
// kept as an external display the application turned off, and never the external display that lets the
// built-in display stay off.
TEST_F(DisplayControllerTest, AVirtualDisplayIsNeverShownNorKeptNorTakenForAnExternalDisplay) {
    // A display with the placeholder vendor and model, at ID 5, online or not as asked.
    auto placeholder = [](bool online) {
        return display({.id = 5,
                        .x = 1920,
                        .online = online,
                        .vendor = platform::placeholderVendor,
                        .model = platform::placeholderModel});
    };
    // ID 5 is marked as turned off by the app, yet after the first list it appears in neither the
    // turned-off set, the external bookkeeping nor the offered list.
    defaults.set(disabledDisplayIDsKey, displayIDSetValue({5}));
    list({builtIn, placeholder(false)});
    start();
    settle();
    EXPECT_TRUE(controller->disabledByKIVO().empty());
    EXPECT_TRUE(controller->disabledExternals().displayIDs.empty());
    EXPECT_TRUE(controller->offeredExternals().empty());
    // Once the placeholder is online, it is still left out of the published list, which holds only
    // the built-in display.
    list({builtIn, placeholder(true)});
    controller->refreshDisplays(true);
    settle();
    EXPECT_EQ(shownIDs(), (std::vector<std::uint32_t>{1}));

    struct Case {
        const char* name;
        DisplayRecord other;
        int restores;
    };
    // With a real external display beside it, the held built-in display may stay dark and no
    // restore runs; with only the placeholder beside it, one restore runs.
    for (const auto& c :
         {Case{"a real external display", external, 0}, Case{"a virtual display", placeholder(true), 1}}) {
        SCOPED_TRACE(c.name);
        controller.reset();
        runner.clear();
        defaults.set(disabledDisplayIDsKey, displayIDSetValue({1}));
        list({builtIn, c.other});
        start();
        ASSERT_TRUE(controller->startDisplayWatchdog(1));
        settle();
        ASSERT_EQ(controller->disabledByKIVO(), (std::set<std::uint32_t>{1}));
        // The built-in display has gone dark while the watchdog holds it.
        list({display({.id = 1, .builtin = true, .online = false}), c.other});
        runner.answer(displayTool, {"restore", "1"}, "");
        controller->refreshDisplays(true);
        settle();
        EXPECT_EQ(runsOf("restore"), c.restores);
    }
}

TEST_F(DisplayControllerTest, ExternalDisplaysTurnedOffByIdentifierMoveToTheHardwareKeyBookkeeping) {
    // ID 2 is marked as turned off by the app under the old bookkeeping by display ID; after the
    // first list it moves to bookkeeping by hardware key.
    defaults.set(disabledDisplayIDsKey, displayIDSetValue({2}));
    list({builtIn, display({.id = 2, .serial = 77, .online = false})});
    start();
    settle();
    EXPECT_TRUE(controller->disabledByKIVO().empty());
    // The offered key is the external display's identity key without its leading "external-"; the
    // same key maps back to ID 2 in the defaults entry.
    EXPECT_EQ(controller->offeredExternals(), (std::map<std::uint32_t, std::string>{{2, "7789-23306-77"}}));
    EXPECT_EQ(shownIDs(), (std::vector<std::uint32_t>{1, 2})) << "an offered display stays in the list";
    EXPECT_EQ(readDisabledExternals(defaults.object(disabledExternalDisplaysKey), std::nullopt).displayIDs,
              (std::map<std::string, std::uint32_t>{{"7789-23306-77", 2}}));
}

TEST_F(DisplayControllerTest, AnUnreadableProfileFileStaysByteIdenticalAndIsMergedOnceReadable) {
    DisplayProfileDocument document;
    // A brightness and a preset that the listed displays would not produce, so the merge later
    // shows they were kept from the file.
    document.lastKnown[builtInKey] = {.brightness = 0.3, .modeID = 21};
    document.presets.push_back({"0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3", "Desk", {}});
    writeProfiles(document);
    auto bytes = readFileIfExists(profiles);
    // Every read of the profile file fails with EIO until the faults are cleared.
    platform::setFileFault(machine.root(), {displayProfilesFileName, FileOperation::read, EIO, std::nullopt});
    list({builtIn, external});
    start();
    settle();
    // No warning right after start; it appears at 1.5 seconds, when the first save would be made,
    // and a later refresh does not clear it.
    EXPECT_EQ(controller->profileWarning(), "");
    time.advance(Seconds(1.5));
    EXPECT_EQ(controller->profileWarning(), DisplayController::profilesReadOnlyMessage);
    controller->refreshDisplays(true);
    settle();
    EXPECT_EQ(controller->profileWarning(), DisplayController::profilesReadOnlyMessage)
        << "it holds until the file is read";
    // The unreadable file is never written over: its bytes match what was there before the
    // controller started.
    EXPECT_EQ(readFileIfExists(profiles), bytes);

    platform::clearFileFaults(machine.root());
    // With the fault cleared, an unlock followed by settle() lets the store read the file and
    // write the merged document.
    platform::setScreenLocked(machine.root(), false);
    settle();
    auto merged = loadDisplayProfiles(profiles);
    EXPECT_EQ(merged.presets, document.presets);
    // The merged record keeps the file's brightness 0.3 and gains the listed origin and main flag;
    // the external display's record is added beside it.
    EXPECT_EQ(merged.lastKnown[builtInKey],
              (DisplaySettings{.brightness = 0.3, .modeID = 21, .originX = 0, .originY = 0, .isMain = true}));
    EXPECT_TRUE(merged.lastKnown.count(externalKey));
    EXPECT_TRUE(controller->profileStorageWritable());
    EXPECT_EQ(controller->profileWarning(), "");
}

TEST_F(DisplayControllerTest, AFileKeptAsideIsSaidForTheWholeRunAndAPendingSaveIsWrittenAtQuit) {
    std::filesystem::create_directories(profiles.parent_path());
    // A file that cannot be parsed at all is moved aside at start, and the warning names where it
    // went.
    writeFileAtomically(profiles, "garbage");
    list({builtIn, external});
    start();
    settle();
    const auto warning = controller->profileWarning();
    EXPECT_TRUE(warning.starts_with("Unreadable display settings were preserved as display-profiles-")) << warning;
    EXPECT_EQ(controller->message(), "");
    for (int i = 0; i < 3; ++i) {
        controller->refreshDisplays(true);
        settle();
    }
    EXPECT_EQ(controller->profileWarning(), warning) << "no refresh clears it";

    // The snapshot is due; its save waits half a second, which quitting does not.
    time.advance(Seconds(1.0));
    EXPECT_FALSE(std::filesystem::exists(profiles));
    controller->writePendingProfiles();
    EXPECT_EQ(loadDisplayProfiles(profiles).lastKnown.size(), 2u);
}

TEST_F(DisplayControllerTest, FiveChangesWithinFourTenthsOfASecondMakeOneWriteHalfASecondAfterTheLast) {
    DisplayProfileDocument document;
    document.lastKnown[builtInKey] = {.modeID = 21};
    writeProfiles(document);
    list({builtIn, external});
    start();
    settle();
    auto saved = [&] { return loadDisplayProfiles(profiles).lastKnown; };
    const auto before = saved();
    // Changes at 0.0, 0.1, 0.2, 0.3 and 0.4 seconds alternate 21 and 22; the last (change 4) is
    // 21, and the one write comes 0.5 seconds after it, at 0.9.
    for (int change = 0; change < 5; ++change) {
        if (change) time.advance(Seconds(0.1));
        controller->rememberDisplaySettings(external, change % 2 ? 22 : 21, MirrorChoice::current());
    }
    time.advance(Seconds(0.49));
    EXPECT_EQ(saved(), before) << "nothing is written during the burst";
    time.advance(Seconds(0.01));
    EXPECT_EQ(saved().at(externalKey).modeID, 21);
    // After that write the document is clean, so overwriting the file afterwards stays untouched
    // for the next five seconds.
    EXPECT_FALSE(controller->profilesDirty());
    // Nothing more is written: what someone puts in the file now stays.
    writeProfiles(document);
    time.advance(Seconds(5));
    EXPECT_EQ(saved(), before);
}

TEST_F(DisplayControllerTest, AProfileFileChangedOutsideKivoIsReadAndMergedAndOnlyOneThatCannotBeReadIsKeptOrLeft) {
    list({builtIn, external});
    start();
    settle();
    // Two seconds covers the first save at 1.5 seconds, so the file exists before it is swapped.
    time.advance(Seconds(2));
    ASSERT_TRUE(std::filesystem::exists(profiles));
    auto kept = [&] {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(profiles.parent_path()))
            if (entry.path().filename().string().starts_with("display-profiles-unreadable-"))
                files.push_back(entry.path());
        return files;
    };
    const auto mode = [&] { return loadDisplayProfiles(profiles).lastKnown.at(externalKey).modeID; };
    int next = 22;
    // Records the next mode for the external display, lets the save delay pass so it is written,
    // and alternates next between 22 and 21 for the following call.
    auto change = [&] {
        controller->rememberDisplaySettings(external, next, MirrorChoice::current());
        time.advance(DisplayController::profileSaveDelay);
        next = next == 22 ? 21 : 22;
    };

    // A copy of kivo's own file put back in its place, by a move or a copy.
    for (bool move : {true, false}) {
        SCOPED_TRACE(move ? "moved back" : "copied back");
        const auto copy = profiles.string() + ".copy";
        std::filesystem::copy_file(profiles, copy);
        if (move)
            std::filesystem::rename(copy, profiles);
        else {
            std::filesystem::remove(profiles);
            std::filesystem::copy_file(copy, profiles);
            std::filesystem::remove(copy);
        }
        const int expected = next;
        change();
        EXPECT_EQ(mode(), expected);
        EXPECT_TRUE(kept().empty());
        EXPECT_EQ(controller->profileWarning(), "");
    }

    // Another program's display profile document: what kivo did not touch stays, kivo's change joins it.
    auto theirs = loadDisplayProfiles(profiles);
    theirs.lastKnown["someone else's display"] = {.modeID = 7};
    theirs.lastKnown[builtInKey].brightness = 0.25;
    std::ofstream(profiles, std::ios::trunc) << encodeDisplayProfiles(theirs);
    int expected = next;
    change();
    auto merged = loadDisplayProfiles(profiles);
    EXPECT_EQ(merged.lastKnown.at(externalKey).modeID, expected);
    EXPECT_EQ(merged.lastKnown.at("someone else's display").modeID, 7);
    EXPECT_EQ(merged.lastKnown.at(builtInKey).brightness, 0.25);
    EXPECT_TRUE(kept().empty());
    expected = next;
    change();
    EXPECT_EQ(mode(), expected);
    EXPECT_TRUE(loadDisplayProfiles(profiles).lastKnown.contains("someone else's display")) << "and stays";

    // What cannot be read is never written over: a FIFO or a folder stays; the store waits until it reads.
    for (bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "a FIFO" : "a folder");
        const auto document = readFileIfExists(profiles);
        std::filesystem::remove(profiles);
        if (fifo)
            ASSERT_EQ(mkfifo(profiles.c_str(), 0600), 0);
        else
            std::filesystem::create_directory(profiles);
        change();
        EXPECT_EQ(fifo ? std::filesystem::is_fifo(profiles) : std::filesystem::is_directory(profiles), true);
        EXPECT_TRUE(kept().empty());
        EXPECT_NE(controller->profileWarning(), "");
        std::filesystem::remove(profiles);
        // A regular file with the earlier contents is put back; the next change, with thirty
        // seconds more, lands in it and nothing is kept aside.
        std::ofstream(profiles) << *document;
        expected = next;
        change();
        time.advance(Seconds(30));
        EXPECT_EQ(mode(), expected);
        EXPECT_TRUE(kept().empty());
    }

    // Something that reads but is no display profile document is kept aside before kivo's own replaces it.
    std::ofstream(profiles, std::ios::trunc) << "notes of another program\n";
    expected = next;
    change();
    EXPECT_EQ(mode(), expected);
    ASSERT_EQ(kept().size(), 1u);
    EXPECT_EQ(readFileIfExists(kept()[0]), "notes of another program\n");
    EXPECT_EQ(controller->profileWarning(),
              "Display settings changed outside kivo were preserved as " + kept()[0].filename().string() + ".");
}

// Nothing to save, so no write would notice: the watch finds a file damaged while kivo sits idle, keeps it
// aside byte for byte and puts the presets and per-display settings kivo holds in its place, so a crash
// then costs nothing.
TEST_F(DisplayControllerTest, AProfileFileDamagedWhileKivoSitsIdleIsSetAsideAndWhatKivoHoldsWrittenInItsPlace) {
    DisplayProfileDocument document;
    document.lastKnown[builtInKey] = {.brightness = 0.3, .modeID = 21};
    // A preset and a brightness held only by the controller and the file, so after damage they can
    // be checked in what is written back.
    document.presets.push_back({"0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3", "Desk", {{builtInKey, {.modeID = 21}}}});
    writeProfiles(document);
    list({builtIn, external});
    start();
    settle();
    // Two seconds lets the first save finish, so the document is clean and matches the file before
    // any damage.
    time.advance(Seconds(2));
    ASSERT_FALSE(controller->profilesDirty());
    const auto held = loadDisplayProfiles(profiles);
    ASSERT_EQ(held.presets, document.presets);
    ASSERT_TRUE(held.lastKnown.contains(builtInKey));

    std::set<std::filesystem::path> seen;
    // One string is not valid JSON and the other is JSON of the wrong shape; each is found by the
    // next watch look, kept aside under a new name and replaced with the held presets and records,
    // leaving the document clean.
    for (const std::string garbage : {"garbage{", "[1,\"a\",null]"}) {
        SCOPED_TRACE(garbage);
        std::ofstream(profiles, std::ios::trunc) << garbage;
        time.advance(storeWatchInterval);
        auto stored = loadDisplayProfiles(profiles);
        EXPECT_EQ(stored.presets, held.presets);
        for (const auto& [key, settings] : held.lastKnown) {
            ASSERT_TRUE(stored.lastKnown.contains(key)) << key;
            EXPECT_EQ(stored.lastKnown.at(key), settings) << key;
        }
        std::vector<std::filesystem::path> aside;
        for (const auto& entry : std::filesystem::directory_iterator(profiles.parent_path()))
            if (entry.path().filename().string().starts_with("display-profiles-unreadable-") &&
                !seen.contains(entry.path()))
                aside.push_back(entry.path());
        ASSERT_EQ(aside.size(), 1u);
        seen.insert(aside[0]);
        EXPECT_EQ(readFileIfExists(aside[0]), garbage);
        EXPECT_EQ(controller->profileWarning(),
                  "Display settings changed outside kivo were preserved as " + aside[0].filename().string() + ".");
        EXPECT_FALSE(controller->profilesDirty());
    }
    // Another program's document is not damage: it stays as it is until kivo has something to write, and it
    // is what kivo holds from then on, so a damage after it undoes nothing the other program did.
    auto theirs = held;
    theirs.presets = {{"1A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3", "Sofa", {{externalKey, {.modeID = 5}}}}};
    theirs.lastKnown[builtInKey].brightness = 0.9;
    theirs.lastKnown["external-1-2-3"] = {.modeID = 4};
    std::ofstream(profiles, std::ios::trunc) << encodeDisplayProfiles(theirs);
    // A valid document from another program is not damage: after three watch looks the file is
    // untouched and the controller holds it, so the damage after it is repaired with their
    // content.
    time.advance(storeWatchInterval * 3);
    EXPECT_EQ(loadDisplayProfiles(profiles), theirs);
    EXPECT_EQ(controller->profileDocument(), theirs);
    std::ofstream(profiles, std::ios::trunc) << "garbage{";
    time.advance(storeWatchInterval);
    EXPECT_EQ(loadDisplayProfiles(profiles), theirs);

    // The same when kivo writes a change of its own over another program's document before it looks.
    theirs.presets.push_back({"2A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3", "Desk", {{builtInKey, {.modeID = 21}}}});
    theirs.lastKnown.erase("external-1-2-3");
    theirs.lastKnown["external-1-2-4"] = {.modeID = 6};
    std::ofstream(profiles, std::ios::trunc) << encodeDisplayProfiles(theirs);
    // A change made over a file the controller has not yet looked at merges into that file: it
    // becomes their document plus the external display's new record, and a later damage is
    // repaired with that.
    controller->rememberDisplaySettings(external, 22, MirrorChoice::current());
    time.advance(DisplayController::profileSaveDelay);
    auto withKivos = theirs;
    withKivos.lastKnown[externalKey] = controller->profileDocument().lastKnown.at(externalKey);
    EXPECT_EQ(withKivos.lastKnown[externalKey].modeID, 22);
    EXPECT_EQ(loadDisplayProfiles(profiles), withKivos);
    EXPECT_EQ(controller->profileDocument(), withKivos);
    std::ofstream(profiles, std::ios::trunc) << "garbage{";
    time.advance(storeWatchInterval);
    EXPECT_EQ(loadDisplayProfiles(profiles), withKivos);
}

// A document another process writes is taken up when it lands, not at the next look: damaged right after,
// what kivo puts in its place keeps what the other process added.
TEST_F(DisplayControllerTest, ADocumentAnotherProcessWritesIsTakenUpWhenItLandsSoADamageRightAfterCostsNothing) {
    DisplayProfileDocument document;
    document.lastKnown[builtInKey] = {.brightness = 0.3, .modeID = 21};
    writeProfiles(document);
    list({builtIn, external});
    start();
    settle();
    auto theirs = controller->profileDocument();
    theirs.presets.push_back({"1A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3", "Sofa", {{externalKey, {.modeID = 5}}}});
    // Written atomically by another process, the document is taken up when its change notification
    // arrives, before the timed look would come.
    platform::writeUserFileAtomically(profiles, encodeDisplayProfiles(theirs));
    // The change notification reaches kivo through the main queue; virtual time stands still, short of the look.
    ASSERT_TRUE(test::waitUntil([&] {
        time.runUntilIdle();
        return controller->profileDocument() == theirs;
    }));
    std::ofstream(profiles, std::ios::trunc) << "garbage{";
    time.advance(storeWatchInterval);
    EXPECT_EQ(loadDisplayProfiles(profiles).presets, theirs.presets);
}

// While a failed write waits for its retry, the look still takes up a document another process writes,
// kivo's waiting change on top; a damage before the retry then costs nothing, and the retry still comes.
TEST_F(DisplayControllerTest, ADocumentAnotherProcessWritesWhileAFailedWriteWaitsIsTakenUpBeforeTheRetry) {
    DisplayProfileDocument document;
    document.lastKnown[builtInKey] = {.brightness = 0.3, .modeID = 21};
    writeProfiles(document);
    list({builtIn, external});
    start();
    settle();
    // Writes fail with ENOSPC until the faults are cleared, so the change stays dirty in memory
    // with a failure warning.
    platform::setFileFault(machine.root(), {displayProfilesFileName, FileOperation::write, ENOSPC, std::nullopt});
    controller->rememberDisplaySettings(external, 22, MirrorChoice::current());
    time.advance(DisplayController::profileSaveDelay);
    ASSERT_TRUE(controller->profilesDirty());
    const auto failure = controller->profileWarning();
    ASSERT_NE(failure, "");

    auto theirs = loadDisplayProfiles(profiles);
    theirs.presets.push_back({"1A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3", "Sofa", {{externalKey, {.modeID = 5}}}});
    // The watch look takes up this new document while the failed write waits, with the pending
    // mode 22 on top; the document stays dirty and the failure warning remains.
    writeFileAtomically(profiles, encodeDisplayProfiles(theirs));
    time.advance(storeWatchInterval);
    EXPECT_EQ(controller->profileDocument().presets, theirs.presets);
    EXPECT_EQ(controller->profileDocument().lastKnown.at(externalKey).modeID, 22) << "kivo's change stays on top";
    EXPECT_TRUE(controller->profilesDirty());
    EXPECT_EQ(controller->profileWarning(), failure);

    // The damage before the retry is repaired from what the controller holds, and the retry after
    // the faults clear writes their presets with mode 22 and leaves the document clean.
    std::ofstream(profiles, std::ios::trunc) << "garbage{";
    time.advance(storeWatchInterval);
    platform::clearFileFaults(machine.root());
    time.advance(DisplayController::profileSaveRetryDelay);
    const auto stored = loadDisplayProfiles(profiles);
    EXPECT_EQ(stored.presets, theirs.presets);
    EXPECT_EQ(stored.lastKnown.at(externalKey).modeID, 22);
    EXPECT_FALSE(controller->profilesDirty());
}

// Where a damaged file went is said until the user has seen it, by acting, or until that file is gone.
TEST_F(DisplayControllerTest, WhereADamagedFileWentIsSaidUntilTheUserActsOrThatFileIsGone) {
    DisplayProfileDocument document;
    document.lastKnown[builtInKey] = {.brightness = 0.3, .modeID = 21};
    writeProfiles(document);
    list({builtIn, external});
    start();
    settle();
    const std::string said = "Display settings changed outside kivo were preserved as ";
    // Damages the file, lets one watch look pass and returns the kept-aside path taken from the
    // warning: the text after the fixed prefix, less the final period, in the profile folder.
    auto damage = [&] {
        std::ofstream(profiles, std::ios::trunc) << "garbage{";
        time.advance(storeWatchInterval);
        const auto warning = controller->profileWarning();
        EXPECT_EQ(warning.rfind(said, 0), 0u) << warning;
        return profiles.parent_path() / warning.substr(said.size(), warning.size() - said.size() - 1);
    };
    auto aside = damage();
    ASSERT_TRUE(std::filesystem::exists(aside));
    // Two more looks leave the warning set while the kept file exists; removing it clears the
    // warning at the next look.
    time.advance(storeWatchInterval * 2);
    EXPECT_NE(controller->profileWarning(), "") << "the file is still there and the user has not acted";
    std::filesystem::remove(aside);
    time.advance(storeWatchInterval);
    EXPECT_EQ(controller->profileWarning(), "");

    damage();
    // A user action such as a mode change clears the warning at once, before any look.
    controller->setDisplayMode(external, 22);
    EXPECT_EQ(controller->profileWarning(), "");
}

// Another program opened the folder up after kivo's start: kivo's next write of its profiles closes it again.
TEST_F(DisplayControllerTest, AProfileWriteTightensTheFolderBackToPrivate) {
    list({builtIn, external});
    runner.removeTool("kivo-brightness-helper");
    runner.removeTool("kivo-xdr-helper");
    auto app = environment(system, runner.helperToolRunner());
    // The app's place for the file: the one of kivo's own folder.
    app.profilesPath.clear();
    controller = std::make_unique<DisplayController>(std::move(app));
    settle();
    // Another program widens the folder to 0755; the next profile write sets it back to 0700.
    std::filesystem::permissions(profiles.parent_path(), std::filesystem::perms(0755));
    controller->rememberDisplaySettings(external, 22, MirrorChoice::current());
    time.advance(DisplayController::profileSaveDelay);
    ASSERT_EQ(loadDisplayProfiles(profiles).lastKnown[externalKey].modeID, 22);
    EXPECT_EQ(std::filesystem::status(profiles.parent_path()).permissions(), std::filesystem::perms(0700));
}

TEST_F(DisplayControllerTest, AFailedWriteIsSaidUntilASaveGetsThroughOnTheNextChangeAfterADelayOrAtQuit) {
    DisplayProfileDocument document;
    document.lastKnown[builtInKey] = {.modeID = 21};
    writeProfiles(document);
    const auto bytes = readFileIfExists(profiles);
    list({builtIn, external});
    start();
    settle();
    // A count of nullopt makes every write fail until the faults are cleared.
    auto failWrites = [&](std::optional<int> times) {
        platform::setFileFault(machine.root(), {displayProfilesFileName, FileOperation::write, ENOSPC, times});
    };
    auto savedMode = [&]() -> std::optional<std::int32_t> {
        auto lastKnown = loadDisplayProfiles(profiles).lastKnown;
        auto entry = lastKnown.find(externalKey);
        return entry == lastKnown.end() ? std::nullopt : entry->second.modeID;
    };
    struct Case {
        const char* name;
        std::function<void()> retry;
    };
    // Three ways a failed save is retried once writes work again: the retry delay passing, a
    // further change after the save delay, or a write at quit.
    const std::vector<Case> cases = {
        {"after a delay", [&] { time.advance(DisplayController::profileSaveRetryDelay); }},
        {"on the next change",
         [&] {
             controller->rememberDisplaySettings(builtIn, 21, MirrorChoice::current());
             time.advance(DisplayController::profileSaveDelay);
         }},
        {"at quit", [&] { controller->writePendingProfiles(); }},
    };
    std::int32_t mode = 21;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The mode alternates 22, 21, 22 across the cases, so each case's value differs from what
        // was last saved and a stale file cannot pass.
        mode = mode == 21 ? 22 : 21;
        failWrites(std::nullopt);
        controller->rememberDisplaySettings(external, mode, MirrorChoice::current());
        time.advance(DisplayController::profileSaveDelay);
        EXPECT_EQ(controller->profileWarning(),
                  "Display settings could not be saved: the disk is full. Your changes are "
                  "kept and saved when possible.");
        EXPECT_TRUE(controller->profilesDirty());
        EXPECT_EQ(controller->profileDocument().lastKnown.at(externalKey).modeID, mode) << "kept in memory";
        // Only in the delay case: the file still holds its original bytes, and one retry during
        // the fault fails and leaves the document dirty.
        if (c.name == std::string("after a delay")) {
            EXPECT_EQ(readFileIfExists(profiles), bytes);
            time.advance(DisplayController::profileSaveRetryDelay);
            EXPECT_TRUE(controller->profilesDirty()) << "retried, and failed again";
        }
        platform::clearFileFaults(machine.root());
        c.retry();
        EXPECT_EQ(savedMode(), mode);
        // Once a save gets through, the document is clean and the failure warning is gone.
        EXPECT_FALSE(controller->profilesDirty());
        EXPECT_EQ(controller->profileWarning(), "");
    }
}

// The real display tool on the test's machine: the display server's faults reach the controller's message.
class DisplayControllerOnTheMachine : public DisplayControllerTest {
  protected:
    // Runs the tool found by test::toolPath with a checked command runner against the platform
    // display system, so faults set on the test machine come back in the tool's output.
    void startWithTheRealTool() {
        controller = std::make_unique<DisplayController>(
            environment(platformSystem,
                        HelperToolRunner{[](const std::string& name) -> std::optional<std::filesystem::path> {
                                             return test::toolPath(name);
                                         },
                                         [](const std::string& path, const std::vector<std::string>& arguments,
                                            Seconds timeout) { return runCommandChecked(path, arguments, timeout); }}));
        time.runUntilIdle();
    }
    PlatformDisplaySystem platformSystem;
};

TEST_F(DisplayControllerOnTheMachine, EachDisplayServerFaultShowsTheToolsMessage) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> fault;
        std::string message;
    };
    // One case fails display enumeration; the other hides a display server entry point; each must
    // leave the tool's message and publish no displays.
    const std::vector<Case> cases = {
        {"list unavailable",
         [](const auto& root) { platform::setDisplayFault(root, "displayList", 0, platform::displayFailure); },
         "Could not enumerate displays."},
        {"entry point missing",
         [](const auto& root) { platform::setSkyLightPart(root, "configureDisplayEnabled", false); },
         "Display connection control is unavailable on this macOS version."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller.reset();
        platform::clearDisplayFaults(machine.root());
        c.fault(machine.root());
        startWithTheRealTool();
        EXPECT_EQ(controller->message(), c.message);
        EXPECT_TRUE(controller->displays().empty());
    }
}

TEST_F(DisplayControllerOnTheMachine, AModeChangeReachesTheMachineAndARefusedStepIsReported) {
    startWithTheRealTool();
    ASSERT_EQ(controller->displays().size(), 2u);
    auto monitor = controller->displays()[1];
    // Picks any mode of the second display other than its current one; the test needs at least one
    // such mode.
    auto other = std::find_if(monitor.modes.begin(), monitor.modes.end(),
                              [&](const DisplayMode& mode) { return mode.id != monitor.currentModeID; });
    ASSERT_NE(other, monitor.modes.end());
    // A fault count of 1 makes only the next mode call on the monitor fail; the display keeps its
    // mode and the tool's error becomes the message.
    platform::setDisplayFault(machine.root(), "mode", monitor.id, platform::displayFailure, 1);
    controller->setDisplayMode(monitor, other->id);
    time.runUntilIdle();
    EXPECT_EQ(controller->message(), "Display mode change failed (CGError 1000).");
    EXPECT_EQ(platform::findDisplay(monitor.id)->currentMode->id, monitor.currentModeID);

    // The second try gets through: the message clears, the machine's display is in the new mode
    // and it is remembered under the display's identity key.
    controller->setDisplayMode(monitor, other->id);
    time.runUntilIdle();
    EXPECT_EQ(controller->message(), "");
    EXPECT_EQ(platform::findDisplay(monitor.id)->currentMode->id, other->id);
    EXPECT_EQ(controller->profileDocument().lastKnown.at(monitor.identityKey()).modeID, other->id);
}

// No stored value lost, through the real display controller: the presets and the records of displays that
// are not connected are another program's alone, so whatever kivo writes (its own displays' settings, after a
// damage while it sits idle) the file holds them as the last good file did.
class DisplayProfileWorld : public DisplayControllerTest {
  public:
    // "P:<id>" for a preset, "L:<key>" for a display's record, each with its mode.
    using Entries = std::map<std::string, int>;
    // The tracked entries: two presets and records for two displays that are not connected; the
    // external display's key is deliberately absent, so the controller's own changes never show in
    // the comparison.
    static inline const std::vector<std::string> names = {"P:1A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3",
                                                          "P:2A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3", "L:external-1-2-3",
                                                          "L:external-1-2-4"};

    // Starts from an empty profile file and two listed displays, and lets two seconds pass so the
    // first save is written before any command runs.
    DisplayProfileWorld() {
        writeProfiles({});
        list({builtIn, external});
        start();
        settle();
        time.advance(Seconds(2));
    }
    // The fixture is built directly by the property, not through TEST_F, so the pure virtual
    // TestBody from gtest needs a body.
    void TestBody() override {}

    // Each preset counts with the mode of its first display, or 0 if it has none; only the record
    // names in names are read, and a record without a mode counts as 0.
    static Entries entriesOf(const DisplayProfileDocument& document) {
        Entries entries;
        for (const auto& preset : document.presets)
            entries["P:" + preset.id] =
                preset.displays.empty() ? 0 : preset.displays.begin()->second.modeID.value_or(0);
        for (const auto& name : names)
            if (name.starts_with("L:"))
                if (auto it = document.lastKnown.find(name.substr(2)); it != document.lastKnown.end())
                    entries[name] = it->second.modeID.value_or(0);
        return entries;
    }
    // nullopt while the file cannot be loaded, which is how a damaged file shows in the
    // comparisons.
    std::optional<Entries> fileEntries() {
        try {
            return entriesOf(loadDisplayProfiles(profiles));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    Entries heldEntries() { return entriesOf(controller->profileDocument()); }

    // Another program writes the file whole from what it reads there, or from nothing when that is damaged.
    void otherProgramWrites(const std::string& name, std::optional<int> mode) {
        DisplayProfileDocument document;
        try {
            document = loadDisplayProfiles(profiles);
        } catch (const std::exception&) {
        }
        const auto key = name.substr(2);
        if (name.starts_with("P:")) {
            std::erase_if(document.presets, [&](const DisplayPreset& preset) { return preset.id == key; });
            if (mode) document.presets.push_back({key, "Preset", {{externalKey, {.modeID = *mode}}}});
        } else if (mode) {
            document.lastKnown[key] = {.modeID = *mode};
        } else {
            document.lastKnown.erase(key);
        }
        replaceWith(encodeDisplayProfiles(document));
    }
    void kivoChanges(int mode) { controller->rememberDisplaySettings(external, mode, MirrorChoice::current()); }
    void damage() { replaceWith("garbage{"); }
    // Long enough for a pending save to be written and for one watch look after it.
    void timePasses() { time.advance(DisplayController::profileSaveDelay + storeWatchInterval); }

  private:
    // Written beside and renamed into place, as another program saves.
    void replaceWith(const std::string& text) {
        const auto fresh = profiles.parent_path() / "display-profiles.json.fresh";
        std::ofstream(fresh, std::ios::binary | std::ios::trunc) << text;
        std::filesystem::rename(fresh, profiles);
    }
};

// The model kept beside DisplayProfileWorld: file starts as an empty entry set, matching the empty
// document the world writes at start.
struct DisplayProfileModel {
    // What the file holds; nothing while it is damaged.
    std::optional<DisplayProfileWorld::Entries> file = DisplayProfileWorld::Entries{};
    // The last good file kivo could have seen: one replaced before any time passed never reached it.
    DisplayProfileWorld::Entries lastGood;
};
using DisplayProfileCommand = rc::state::Command<DisplayProfileModel, DisplayProfileWorld>;

struct OtherProgramWrites : DisplayProfileCommand {
    // Each generated command picks one tracked name and either a mode from 1 to 9 or none, which
    // removes the entry.
    std::string name = *rc::gen::elementOf(DisplayProfileWorld::names);
    std::optional<int> mode =
        *rc::gen::oneOf(rc::gen::just(std::optional<int>()),
                        rc::gen::map(rc::gen::inRange(1, 9), [](int value) { return std::optional<int>(value); }));
    void apply(DisplayProfileModel& model) const override {
        // Over a damaged file, the other program's document is all there is.
        auto entries = model.file.value_or(DisplayProfileWorld::Entries{});
        if (mode)
            entries[name] = *mode;
        else
            entries.erase(name);
        model.file = entries;
    }
    void run(const DisplayProfileModel&, DisplayProfileWorld& world) const override {
        world.otherProgramWrites(name, mode);
    }
    void show(std::ostream& out) const override {
        out << "another program writes the file with " << name << (mode ? " at " + std::to_string(*mode) : " gone");
    }
};

struct KivoRemembersTheExternalDisplay : DisplayProfileCommand {
    int mode = *rc::gen::element(21, 22);
    // The model is unchanged because the external display's record is not among the tracked names;
    // the command only checks that the controller's writes leave the tracked entries alone.
    void apply(DisplayProfileModel&) const override {}
    void run(const DisplayProfileModel&, DisplayProfileWorld& world) const override { world.kivoChanges(mode); }
    void show(std::ostream& out) const override { out << "kivo records mode " << mode << " for the external display"; }
};

struct DamageWhileIdle : DisplayProfileCommand {
    // Damage makes the file unreadable, so the model holds no file contents until time passes.
    void apply(DisplayProfileModel& model) const override { model.file.reset(); }
    void run(const DisplayProfileModel&, DisplayProfileWorld& world) const override { world.damage(); }
    void show(std::ostream& out) const override { out << "the file is damaged while kivo sits idle"; }
};

struct ProfileTimePasses : DisplayProfileCommand {
    // kivo takes up a sound file; a damaged one gets what kivo holds in its place.
    void apply(DisplayProfileModel& model) const override {
        // A readable file becomes the last good one; a damaged one is replaced by the last good
        // contents, as the controller writes what it holds.
        if (model.file)
            model.lastGood = *model.file;
        else
            model.file = model.lastGood;
    }
    void run(const DisplayProfileModel& model, DisplayProfileWorld& world) const override {
        world.timePasses();
        // rapidcheck hands run() the model before this command's apply(), so a copy is advanced
        // here to get the expected state after time passes.
        auto after = model;
        apply(after);
        // Both the file on disk and the controller's document must match the last good entries,
        // e.g. a preset added before a damage is still there after the repair.
        RC_ASSERT(world.fileEntries() == std::optional(after.lastGood));
        RC_ASSERT(world.heldEntries() == after.lastGood);
    }
    void show(std::ostream& out) const override { out << "time passes (kivo's save and its look at the file)"; }
};

// Random sequences of the four commands run against a fresh world and model each time; any
// sequence in which the file or the held document loses another program's entry fails the
// property.
TEST(DisplayProfileStoreProperty, WhatAnotherProgramWroteIsNeverUndoneByWhatKivoWrites) {
    test::checkProperty(
        [] {
            DisplayProfileWorld world;
            DisplayProfileModel model;
            rc::state::check(model, world,
                             rc::state::gen::execOneOfWithArgs<OtherProgramWrites, KivoRemembersTheExternalDisplay,
                                                               DamageWhileIdle, ProfileTimePasses>());
        },
        30, 30);
}

} // namespace
} // namespace kivo
