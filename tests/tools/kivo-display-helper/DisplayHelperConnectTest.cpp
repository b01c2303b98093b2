/*
 * Drives the connect and arrangement commands of kivo-display-helper through runHelper and checks
 * the journal of display-server calls along with exit status, stderr and the recorded pauses
 * between attempts. Journal entries are strings such as "begin", "disable 2", "mirror 2 = 1000"
 * for a step that returned a code, "cancel", and "complete-permanent" or "complete-session". The
 * fixture gives each test a fresh machine and skips the journal past setup. Tests that run the
 * tool more than once skip to the end again between runs, so each comparison sees only its own
 * calls. Faults are injected per step and display, optionally limited to a number of firings.
 */
#include "DisplayHelperRun.h"
#include "platform/control/DisplayServerControl.h"
#include "platform/machine/DefaultMachine.h"
#include "support/DisplayCalls.h"
#include "support/JournalReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace kivo::test::display {
namespace {
using namespace std::chrono_literals;
using platform::findDisplay;
using Calls = std::vector<std::string>;

// The message for refusing to turn off the last display that would show an image.
const std::string refused = "At least one other display must remain active.\n";

class DisplayConnect : public ::testing::Test {
  protected:
    // Skips journal entries written while the fixture's machine was set up.
    void SetUp() override { journal.skipToEnd(); }
    // With times set, the fault fires only that many times: one firing lets the second attempt
    // succeed.
    static void fault(const std::string& step, platform::DisplayError code, DisplayID display = 0,
                      std::optional<int> times = std::nullopt) {
        platform::setDisplayFault(platform::machineRoot(), step, display, code, times);
    }
    // Sets online and active together so the display is fully on or fully off.
    static void setOnline(DisplayID id, bool online) {
        editDisplay(id, [&](nlohmann::json& entry) { entry["online"] = entry["active"] = online; });
    }
    TempMachine machine;
    JournalReader journal;
};

// Off commits in one permanent transaction and removes the display's screen. On first runs an
// empty session transaction, then its own, and records no waits because the first attempt
// succeeds.
TEST_F(DisplayConnect, OffThenOnGivesTheDisplayItsScreenBack) {
    auto off = runHelper({"off", "2"});
    EXPECT_EQ(off.status, 0);
    EXPECT_EQ(off.err, "");
    EXPECT_EQ(journal.displayCalls(), (Calls{"begin", "disable 2", "complete-permanent"}));
    EXPECT_FALSE(findDisplay(2)->online);
    EXPECT_EQ(platform::readScreens().size(), 1u);

    journal.skipToEnd();
    auto on = runHelper({"on", "2"});
    EXPECT_EQ(on.status, 0);
    // Enabling first settles pending changes with an empty session transaction.
    EXPECT_EQ(journal.displayCalls(), (Calls{"begin", "complete-session", "begin", "enable 2", "complete-permanent"}));
    EXPECT_TRUE(findDisplay(2)->online);
    EXPECT_EQ(platform::readScreens().size(), 2u);
    EXPECT_TRUE(on.waits.empty());
}

// On of an online display succeeds. Off of a display that is already offline succeeds with no
// server call at all, even with display 1 unplugged.
TEST_F(DisplayConnect, AlreadyInTheWantedStateChangesNothing) {
    EXPECT_EQ(runHelper({"on", "2"}).status, 0);
    setOnline(2, false);
    platform::unplugDisplay(platform::machineRoot(), 1);
    journal.skipToEnd();
    // Off of an offline display is fine even when it is the only display.
    EXPECT_EQ(runHelper({"off", "2"}).status, 0);
    EXPECT_TRUE(journal.displayCalls().empty());
}

// A mirroring display is unmirrored and disabled inside the same transaction. When the source's
// unmirror fails, the transaction is cancelled before any disable, and the display stays online.
TEST_F(DisplayConnect, OffOfADisplayInAMirrorSetEndsTheMirroringInTheSameTransaction) {
    platform::plugTwin(platform::machineRoot(), 2, true); // display 3
    editDisplay(3, [](nlohmann::json& entry) { entry["mirrorOf"] = 2; });
    EXPECT_EQ(runHelper({"off", "3"}).status, 0);
    EXPECT_EQ(journal.displayCalls(), (Calls{"begin", "mirror 3", "disable 3", "complete-permanent"}));
    EXPECT_EQ(findDisplay(3)->mirrorOf, 0u);

    // The source of a mirror set is in it too.
    setOnline(3, true);
    editDisplay(3, [](nlohmann::json& entry) { entry["mirrorOf"] = 2; });
    journal.skipToEnd();
    fault("mirror", 1000, 2);
    auto failed = runHelper({"off", "2"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "Display change failed (CGError 1000).\n");
    EXPECT_EQ(journal.displayCalls(), (Calls{"begin", "mirror 2 = 1000", "cancel"}));
    EXPECT_TRUE(findDisplay(2)->online);
}

// In each case display 1 cannot show an image: offline, inactive, mirroring 2, or gone. Off of 2
// is then refused with status 2 before any server call.
TEST_F(DisplayConnect, OffIsRefusedWhenNoOtherDisplayWouldShowAnImage) {
    struct Case {
        const char* name;
        std::function<void()> setup;
    };
    const std::vector<Case> cases = {
        {"other display offline", [] { setOnline(1, false); }},
        {"other display inactive", [] { editDisplay(1, [](nlohmann::json& e) { e["active"] = false; }); }},
        {"other display mirrors, no screen of its own",
         [] { editDisplay(1, [](nlohmann::json& e) { e["mirrorOf"] = 2; }); }},
        {"other display unplugged", [] { platform::unplugDisplay(platform::machineRoot(), 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::writeDefaultDisplays(machine.root(), false);
        c.setup();
        journal.skipToEnd();
        auto run = runHelper({"off", "2"});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, refused);
        EXPECT_TRUE(journal.displayCalls().empty());
        EXPECT_TRUE(findDisplay(2)->online);
    }
}

// Off makes one attempt with no pause. A code of 0 means the call reported success but display 2
// stayed online, and that is still reported as a failure with code 0.
TEST_F(DisplayConnect, OffIsTriedOnceAndReportsTheFailedStep) {
    struct Case {
        const char* step;
        platform::DisplayError code;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"begin", 1000, "Display change failed (CGError 1000).\n"},
        {"disable", 1001, "Display change failed (CGError 1001).\n"},
        {"complete", 1004, "Display change failed (CGError 1004).\n"},
        // The call reports success but the display stays online.
        {"disable", 0, "Display change failed (CGError 0).\n"},
        {"complete", 0, "Display change failed (CGError 0).\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.step) + " " + std::to_string(c.code));
        platform::writeDefaultDisplays(machine.root(), false);
        fault(c.step, c.code);
        journal.skipToEnd();
        auto run = runHelper({"off", "2"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.err);
        EXPECT_TRUE(run.waits.empty());
        EXPECT_LE(countCalls(journal.displayCalls(), "disable"), 1u);
        EXPECT_TRUE(findDisplay(2)->online);
    }
    // Begin without a configuration counts as success of the call, so the unchanged display is reported.
    platform::writeDefaultDisplays(machine.root(), false);
    fault("begin", 0);
    auto run = runHelper({"off", "2"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Display change failed (CGError 0).\n");
}

// Every attempt fails, so on makes three attempts with two 400 ms pauses and reports the injected
// code. The cancels column shows a cancel after each failed enable only, three in all, and none
// when begin or complete fails or enable returns 0.
TEST_F(DisplayConnect, OnMakesThreeAttemptsAndFailsWithTheLastCode) {
    struct Case {
        const char* step;
        platform::DisplayError code;
        std::size_t cancels;
    };
    const std::vector<Case> cases = {
        {"begin", 1000, 0}, {"enable", 1001, 3}, {"complete", 1004, 0}, {"enable", 0, 0}, {"begin", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.step) + " " + std::to_string(c.code));
        platform::writeDefaultDisplays(machine.root(), false);
        setOnline(1, false); // a built-in display never uses the twin walk
        fault(c.step, c.code);
        journal.skipToEnd();
        auto run = runHelper({"on", "1"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "Display change failed (CGError " + std::to_string(c.code) + ").\n");
        EXPECT_EQ(run.waits, (std::vector<std::chrono::milliseconds>{400ms, 400ms}));
        EXPECT_EQ(countCalls(journal.displayCalls(), "cancel"), c.cancels);
        EXPECT_FALSE(findDisplay(1)->online);
    }
}

// The single firing fails the first attempt, so one pause precedes the successful second attempt.
TEST_F(DisplayConnect, OnSucceedsAtALaterAttempt) {
    setOnline(2, false);
    fault("enable", 1000, 2, 1);
    auto run = runHelper({"on", "2"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.waits, (std::vector<std::chrono::milliseconds>{400ms}));
    EXPECT_TRUE(findDisplay(2)->online);
}

// The callback given to runHelper brings display 2 online. The helper then stops after one pause
// with a single enable call, even though the fault is still active.
TEST_F(DisplayConnect, OnEndsWithoutAFurtherCallWhenTheDisplayCameOnlineMeanwhile) {
    setOnline(2, false);
    fault("enable", 1000, 2);
    auto run = runHelper({"on", "2"}, [] { setOnline(2, true); });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.waits.size(), 1u);
    EXPECT_EQ(countCalls(journal.displayCalls(), "enable"), 1u);
}

// Twins 3 and 4 are offline copies of 2, and display 5 has another vendor. Display 2 fails all
// three attempts, twin 3 is tried once and fails, and twin 4 comes online. Display 5 is never
// tried, and display 2 itself stays offline.
TEST_F(DisplayConnect, OnFallsBackToAnOfflineTwin) {
    auto root = machine.root();
    auto failingTwin = *platform::plugTwin(root, 2, false); // 3: cannot be enabled either
    auto twin = *platform::plugTwin(root, 2, false);        // 4
    platform::plugDisplay(root, [] {                        // 5: another model, not a twin
        platform::SimDisplay other;
        other.vendor = 1;
        return other;
    }());
    setOnline(2, false);
    fault("enable", 1000, 2);
    fault("enable", 1002, failingTwin);
    auto run = runHelper({"on", "2"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(countCalls(journal.displayCalls(), "enable 2"), 3u);
    EXPECT_EQ(countCalls(journal.displayCalls(), "enable 3"), 1u);
    EXPECT_EQ(countCalls(journal.displayCalls(), "enable 5"), 0u);
    EXPECT_TRUE(findDisplay(twin)->online);
    EXPECT_FALSE(findDisplay(2)->online);

    // Without a twin that comes online, the last code of the display itself is reported.
    platform::unplugDisplay(root, twin);
    journal.skipToEnd();
    auto failed = runHelper({"on", "2"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "Display change failed (CGError 1000).\n");
}

// Display 1 is built in, so its twin is never tried after the three failed attempts.
TEST_F(DisplayConnect, ABuiltInDisplayNeverUsesTheTwinWalk) {
    auto twin = *platform::plugTwin(machine.root(), 1, false);
    setOnline(1, false);
    fault("enable", 1000, 1);
    auto run = runHelper({"on", "1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(findDisplay(twin)->online);
    EXPECT_EQ(countCalls(journal.displayCalls(), "enable " + std::to_string(twin)), 0u);
}

// Restore ignores the display list and the current state, so it enables an online display and
// retries an identifier the list lacks. Restore of 99 makes three attempts with two 400 ms pauses.
TEST_F(DisplayConnect, RestoreSkipsTheAvailabilityAndStateChecks) {
    // Already online: restore still runs its transaction.
    EXPECT_EQ(runHelper({"restore", "2"}).status, 0);
    EXPECT_EQ(countCalls(journal.displayCalls(), "enable 2"), 1u);

    // An identifier the display list does not hold: three attempts, then the last code.
    journal.skipToEnd();
    auto run = runHelper({"restore", "99"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Display change failed (CGError 1001).\n");
    EXPECT_EQ(countCalls(journal.displayCalls(), "enable 99"), 3u);
    EXPECT_EQ(run.waits, (std::vector<std::chrono::milliseconds>{400ms, 400ms}));

    // "on" refuses an identifier that is listed but not known.
    auto unknown = platform::plugDisplay(machine.root(), platform::SimDisplay{});
    auto on = runHelper({"on", std::to_string(unknown)});
    EXPECT_EQ(on.status, 2);
    EXPECT_EQ(on.err, "Display is no longer available.\n");
}

// Each invalid arrangement fails with 1001 and leaves the journal empty. The cases are an offline
// display, a mode the display lacks, mirroring a display onto itself, a display listed twice in a
// layout, a single-display layout, two displays at the same origin, and a layout that includes an
// offline display.
TEST_F(DisplayConnect, ArrangementPreconditionsAreRefusedWithoutCallingTheServer) {
    setOnline(2, false);
    struct Case {
        std::vector<std::string> arguments;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"mode", "2", "11"}, "Display mode change failed (CGError 1001).\n"}, // offline
        {{"mode", "1", "11"}, "Display mode change failed (CGError 1001).\n"}, // not one of its modes
        {{"mirror", "1", "1"}, "Mirroring change failed (CGError 1001).\n"},
        {{"layout", "1", "0", "0", "1", "5", "5"}, "Display layout change failed (CGError 1001).\n"},
        {{"layout", "1", "1", "0"}, "Display layout change failed (CGError 1001).\n"},
        {{"layout", "1", "0", "0", "2", "0", "0"}, "Display layout change failed (CGError 1001).\n"},
        {{"layout", "1", "0", "0", "2", "1512", "0"}, "Display layout change failed (CGError 1001).\n"}, // offline
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        journal.skipToEnd();
        auto run = runHelper(c.arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.err);
        EXPECT_TRUE(journal.displayCalls().empty());
    }
}

// Origin 1 succeeded before origin 2 failed, yet display 1 keeps x 0. The cancel therefore
// discards the steps that had already succeeded.
TEST_F(DisplayConnect, AFailedLayoutStepCancelsTheWholeTransaction) {
    fault("origin", 1000, 2);
    auto run = runHelper({"layout", "1", "-2560", "0", "2", "0", "0"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Display layout change failed (CGError 1000).\n");
    EXPECT_EQ(journal.displayCalls(), (Calls{"begin", "origin 1", "origin 2 = 1000", "cancel"}));
    EXPECT_EQ(findDisplay(1)->originX, 0);
}

// Each committed command posts one display.reconfigured event, in run order. "mirror 2 0" counts
// as unmirroring.
TEST_F(DisplayConnect, CommittedChangesReachOtherProcessesAsReconfigurationEvents) {
    EXPECT_EQ(runHelper({"mirror", "2", "1"}).status, 0);
    EXPECT_EQ(runHelper({"mirror", "2", "0"}).status, 0);
    EXPECT_EQ(findDisplay(2)->mirrorOf, 0u);
    EXPECT_EQ(runHelper({"mode", "1", "2"}).status, 0);
    std::vector<std::uint32_t> flags;
    // Each event's flags field is read as an unsigned 32-bit value.
    for (const auto& event : journal.events("display.reconfigured")) flags.push_back(event.data["flags"]);
    EXPECT_EQ(flags, (std::vector<std::uint32_t>{platform::displayMirrorFlag, platform::displayUnMirrorFlag,
                                                 platform::displaySetModeFlag}));
}

} // namespace
} // namespace kivo::test::display
