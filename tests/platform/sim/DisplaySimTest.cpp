/*
 * Exercises the kivo-sim "display" verbs end to end. Each test builds a throwaway machine with
 * TempMachine and runs the simulator as a separate process through runSim. It then reads the
 * machine's state back in this process, through findDisplay, readScreens, readState or the
 * journal, to confirm the change was stored. Exit statuses follow one convention: 0 for success, 1
 * when the named display does not exist, and 2 for a usage mistake, which also prints a message on
 * standard error. Event checks move a JournalReader to the journal's end before the verb runs, so
 * only the events that verb posts are seen.
 */
#include "platform/core/StateStore.h"
#include "support/DisplayCalls.h"
#include "support/JournalReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace kivo::test::display {
namespace {
using platform::findDisplay;

// Plugs a display, makes an offline twin of it, then unplugs the original, checking identities and
// properties after each step.
TEST(DisplaySim, PlugTwinAndUnplug) {
    TempMachine machine;
    auto plugged = runSim({"display", "plug", "--vendor", "12", "--serial", "34", "--name", "Side Screen"});
    ASSERT_EQ(plugged.status, 0) << plugged.err;
    // plug prints the new display's ID on standard output; stoul stops at the first non-digit, so
    // a trailing newline does not matter.
    auto id = static_cast<DisplayID>(std::stoul(plugged.out));
    auto display = findDisplay(id);
    ASSERT_TRUE(display);
    EXPECT_TRUE(display->online);
    EXPECT_EQ(display->vendor, 12u);
    EXPECT_EQ(display->serial, 34u);
    // The newly plugged display is expected to be the last entry of readScreens, carrying the
    // --name text as its localized name.
    EXPECT_EQ(platform::readScreens().back().localizedName, "Side Screen");

    auto twin = runSim({"display", "twin", std::to_string(id), "--offline"});
    ASSERT_EQ(twin.status, 0);
    auto twinID = static_cast<DisplayID>(std::stoul(twin.out));
    // The twin gets a fresh ID but keeps the original's serial, and --offline leaves it not
    // online.
    EXPECT_NE(twinID, id);
    EXPECT_FALSE(findDisplay(twinID)->online);
    EXPECT_EQ(findDisplay(twinID)->serial, 34u);

    EXPECT_EQ(runSim({"display", "unplug", std::to_string(id)}).status, 0);
    EXPECT_FALSE(findDisplay(id));
    // A second unplug of the same ID exits 1 because the display is gone; status 2 is kept for
    // malformed command lines.
    EXPECT_EQ(runSim({"display", "unplug", std::to_string(id)}).status, 1);

    auto show = runSim({"show"});
    // Display 1, the default machine's built-in panel, is still listed as online after the plugged
    // display is removed.
    EXPECT_NE(show.out.find("Displays\n  1 \"Built-in Panel\" built-in online"), std::string::npos) << show.out;
}

// Sets an enable fault with code 1000 on display 2 for two uses, a machine-wide begin fault with
// code 0 and no count, and marks configureDisplayEnabled as missing, then turns the faults off
// again.
TEST(DisplaySim, FailuresAreSwitchedOnAndOff) {
    TempMachine machine;
    ASSERT_EQ(runSim({"display", "fail", "enable", "1000", "--display", "2", "--times", "2"}).status, 0);
    ASSERT_EQ(runSim({"display", "fail", "begin", "0"}).status, 0);
    ASSERT_EQ(runSim({"display", "missing", "configureDisplayEnabled"}).status, 0);
    auto state = platform::readState(machine.root(), platform::displaysService);
    // A fault set without --display is stored in the displays service state; without --times it
    // has no "remaining" key and lasts until switched off.
    EXPECT_EQ(state["faults"]["begin"], (nlohmann::json{{"code", 0}}));
    // A fault set with --display is stored on that display's own entry, with remaining holding the
    // number of uses left.
    EXPECT_EQ(findDisplay(2)->entry["faults"]["enable"], (nlohmann::json{{"code", 1000}, {"remaining", 2}}));
    EXPECT_EQ(state["skyLight"]["configureDisplayEnabled"], false);
    // With these faults in place the helper's list command exits 3, and the test pins that exact
    // status.
    EXPECT_EQ(runProcess(toolPath("kivo-display-helper"), {"list"}).status, 3);

    // "off" removes only the begin fault, leaving the per-display enable fault for heal to remove.
    ASSERT_EQ(runSim({"display", "fail", "begin", "off"}).status, 0);
    EXPECT_FALSE(platform::readState(machine.root(), platform::displaysService)["faults"].contains("begin"));
    ASSERT_EQ(runSim({"display", "heal"}).status, 0);
    // heal deletes the whole faults object from the display entry rather than leaving it empty.
    EXPECT_FALSE(findDisplay(2)->entry.contains("faults"));
    EXPECT_EQ(runProcess(toolPath("kivo-display-helper"), {"list"}).status, 0);
}

// A counted fault is used up: with --times 1 the first list call fails with status 1 and the next
// one succeeds.
TEST(DisplaySim, CountedFaultsAreUsedUp) {
    TempMachine machine;
    ASSERT_EQ(runSim({"display", "fail", "displayList", "1000", "--times", "1"}).status, 0);
    EXPECT_EQ(runProcess(toolPath("kivo-display-helper"), {"list"}).status, 1);
    EXPECT_EQ(runProcess(toolPath("kivo-display-helper"), {"list"}).status, 0);
}

TEST(DisplaySim, UsageMistakes) {
    TempMachine machine;
    // Covers unknown sub-verbs and options, missing option values, and out-of-range values: mode
    // 999, an origin with one coordinate, mirror 2 and a negative ID. Each must exit 2 and print
    // an error.
    for (const auto& arguments : std::vector<std::vector<std::string>>{{"display"},
                                                                       {"display", "frobnicate"},
                                                                       {"display", "plug", "--vendor"},
                                                                       {"display", "plug", "--colour", "red"},
                                                                       {"display", "fail", "teleport", "1000"},
                                                                       {"display", "fail", "begin", "x"},
                                                                       {"display", "missing", "everything"},
                                                                       {"display", "twin"},
                                                                       {"display", "set", "2", "colour", "red"},
                                                                       {"display", "set", "2", "mode", "999"},
                                                                       {"display", "set", "2", "origin", "5"},
                                                                       {"display", "set", "2", "mirror", "2"},
                                                                       {"display", "unplug", "-3"}}) {
        auto result = runSim(arguments);
        // arguments.back() in the failure message identifies which case failed.
        EXPECT_EQ(result.status, 2) << arguments.back();
        EXPECT_NE(result.err, "");
    }
}

// set accepts odd but valid values such as rotation nan, and event posts a reconfiguration whose
// flags are the named flags combined.
TEST(DisplaySim, SetAndEvent) {
    TempMachine machine;
    EXPECT_EQ(runSim({"display", "set", "2", "active", "false"}).status, 0);
    EXPECT_FALSE(findDisplay(2)->active);
    EXPECT_EQ(runSim({"display", "set", "2", "rotation", "nan"}).status, 0);
    EXPECT_TRUE(std::isnan(findDisplay(2)->rotation));
    JournalReader journal;
    // skipToEnd moves the reader past everything already in the journal, so events()[0] is the
    // event posted by the call below.
    journal.skipToEnd();
    EXPECT_EQ(runSim({"display", "event", "2", "remove", "disabled"}).status, 0);
    auto events = journal.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].type, "display.reconfigured");
    // The remove and disabled words combine into one bitwise-or of their flags.
    EXPECT_EQ(events[0].data["flags"], platform::displayRemoveFlag | platform::displayDisabledFlag);
}

// Each set change must update display 2 and post exactly one display.reconfigured event that names
// display 2 and carries the flag matching that change.
TEST(DisplaySim, ChangesMadeElsewherePostTheReconfigurationEvent) {
    struct Case {
        std::vector<std::string> change;
        std::function<bool(const platform::SimDisplay&)> applied;
        std::uint32_t flags;
    };
    // The cases share one machine and run in this order, so the mirror 0 case starts from the
    // mirroring set by the case before it.
    const std::vector<Case> cases = {
        {{"mode", "12"},
         [](const auto& d) { return d.currentMode && d.currentMode->id == 12; },
         platform::displaySetModeFlag},
        {{"origin", "-1280", "40"},
         [](const auto& d) { return d.originX == -1280 && d.originY == 40; },
         platform::displayMovedFlag},
        {{"mirror", "1"}, [](const auto& d) { return d.mirrorOf == 1; }, platform::displayMirrorFlag},
        {{"mirror", "0"}, [](const auto& d) { return d.mirrorOf == 0; }, platform::displayUnMirrorFlag},
        {{"online", "false"}, [](const auto& d) { return !d.online; }, platform::displayDisabledFlag},
        {{"active", "true"}, [](const auto& d) { return d.active; }, platform::displayEnabledFlag},
    };
    TempMachine machine;
    for (const auto& c : cases) {
        // SCOPED_TRACE labels any failure with the attribute being changed.
        SCOPED_TRACE(c.change[0]);
        // A fresh reader for each case, skipped to the end, keeps earlier cases' events out of
        // this case's count.
        JournalReader journal;
        journal.skipToEnd();
        std::vector<std::string> arguments = {"display", "set", "2"};
        arguments.insert(arguments.end(), c.change.begin(), c.change.end());
        ASSERT_EQ(runSim(arguments).status, 0);
        EXPECT_TRUE(c.applied(*findDisplay(2)));
        auto events = journal.events("display.reconfigured");
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].data["display"], 2);
        EXPECT_EQ(events[0].data["flags"], c.flags);
    }
}

} // namespace
} // namespace kivo::test::display
