#include "platform/core/StateStore.h"
#include "support/DisplayCalls.h"
#include "support/JournalReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace kivo::test::display {
namespace {
using platform::findDisplay;

TEST(DisplaySim, PlugTwinAndUnplug) {
    TempMachine machine;
    auto plugged = runSim({"display", "plug", "--vendor", "12", "--serial", "34", "--name", "Side Screen"});
    ASSERT_EQ(plugged.status, 0) << plugged.err;
    auto id = static_cast<DisplayID>(std::stoul(plugged.out));
    auto display = findDisplay(id);
    ASSERT_TRUE(display);
    EXPECT_TRUE(display->online);
    EXPECT_EQ(display->vendor, 12u);
    EXPECT_EQ(display->serial, 34u);
    EXPECT_EQ(platform::readScreens().back().localizedName, "Side Screen");

    auto twin = runSim({"display", "twin", std::to_string(id), "--offline"});
    ASSERT_EQ(twin.status, 0);
    auto twinID = static_cast<DisplayID>(std::stoul(twin.out));
    EXPECT_NE(twinID, id);
    EXPECT_FALSE(findDisplay(twinID)->online);
    EXPECT_EQ(findDisplay(twinID)->serial, 34u);

    EXPECT_EQ(runSim({"display", "unplug", std::to_string(id)}).status, 0);
    EXPECT_FALSE(findDisplay(id));
    EXPECT_EQ(runSim({"display", "unplug", std::to_string(id)}).status, 1);

    auto show = runSim({"show"});
    EXPECT_NE(show.out.find("Displays\n  1 \"Built-in Panel\" built-in online"), std::string::npos) << show.out;
}

TEST(DisplaySim, FailuresAreSwitchedOnAndOff) {
    TempMachine machine;
    ASSERT_EQ(runSim({"display", "fail", "enable", "1000", "--display", "2", "--times", "2"}).status, 0);
    ASSERT_EQ(runSim({"display", "fail", "begin", "0"}).status, 0);
    ASSERT_EQ(runSim({"display", "missing", "configureDisplayEnabled"}).status, 0);
    auto state = platform::readState(machine.root(), platform::displaysService);
    EXPECT_EQ(state["faults"]["begin"], (nlohmann::json{{"code", 0}}));
    EXPECT_EQ(findDisplay(2)->entry["faults"]["enable"], (nlohmann::json{{"code", 1000}, {"remaining", 2}}));
    EXPECT_EQ(state["skyLight"]["configureDisplayEnabled"], false);
    EXPECT_EQ(runProcess(toolPath("kivo-display-helper"), {"list"}).status, 3);

    ASSERT_EQ(runSim({"display", "fail", "begin", "off"}).status, 0);
    EXPECT_FALSE(platform::readState(machine.root(), platform::displaysService)["faults"].contains("begin"));
    ASSERT_EQ(runSim({"display", "heal"}).status, 0);
    EXPECT_FALSE(findDisplay(2)->entry.contains("faults"));
    EXPECT_EQ(runProcess(toolPath("kivo-display-helper"), {"list"}).status, 0);
}

TEST(DisplaySim, CountedFaultsAreUsedUp) {
    TempMachine machine;
    ASSERT_EQ(runSim({"display", "fail", "displayList", "1000", "--times", "1"}).status, 0);
    EXPECT_EQ(runProcess(toolPath("kivo-display-helper"), {"list"}).status, 1);
    EXPECT_EQ(runProcess(toolPath("kivo-display-helper"), {"list"}).status, 0);
}

TEST(DisplaySim, UsageMistakes) {
    TempMachine machine;
    for (const auto& arguments : std::vector<std::vector<std::string>>{{"display"},
                                                                       {"display", "frobnicate"},
                                                                       {"display", "plug", "--vendor"},
                                                                       {"display", "plug", "--colour", "red"},
                                                                       {"display", "fail", "teleport", "1000"},
                                                                       {"display", "fail", "begin", "x"},
                                                                       {"display", "missing", "everything"},
                                                                       {"display", "twin"},
                                                                       {"display", "set", "2", "colour", "red"},
                                                                       {"display", "unplug", "-3"}}) {
        auto result = runSim(arguments);
        EXPECT_EQ(result.status, 2) << arguments.back();
        EXPECT_NE(result.err, "");
    }
}

TEST(DisplaySim, SetAndEvent) {
    TempMachine machine;
    EXPECT_EQ(runSim({"display", "set", "2", "active", "false"}).status, 0);
    EXPECT_FALSE(findDisplay(2)->active);
    EXPECT_EQ(runSim({"display", "set", "2", "rotation", "nan"}).status, 0);
    EXPECT_TRUE(std::isnan(findDisplay(2)->rotation));
    JournalReader journal;
    journal.skipToEnd();
    EXPECT_EQ(runSim({"display", "event", "2", "remove", "disabled"}).status, 0);
    auto events = journal.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].type, "display.reconfigured");
    EXPECT_EQ(events[0].data["flags"], platform::displayRemoveFlag | platform::displayDisabledFlag);
}

} // namespace
} // namespace kivo::test::display
