// Never no picture: the built-in panel comes back whenever nothing else shows this computer's picture,
// across failed restores, silent monitors, offline spells, restarts and twins. Fixed sequences on the
// stand-in machine.
#include "StandInDisplays.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

using namespace std::chrono_literals;

class PictureSafety : public test::StandInDisplaysTest {
  protected:
    // The built-in panel turned off from the switch, with the monitor showing the picture.
    void holdBuiltInOff() {
        launch();
        auto builtIn = shown(1);
        ASSERT_TRUE(builtIn);
        controller->setDisplayEnabled(*builtIn, false);
        pass(2s);
        ASSERT_FALSE(platform::findDisplay(machine.root(), 1)->online);
        ASSERT_EQ(controller->disabledByKIVO(), (std::set<std::uint32_t>{1}));
    }
    void monitorPower(std::uint16_t value) { platform::setVCPValue(machine.root(), 2, ddcPowerCode, value); }
    bool builtInOnline() const { return platform::findDisplay(machine.root(), 1)->online; }
};

// The monitor goes to standby with its own button while turning the panel on fails three times: kivo
// keeps trying, each time a little later, and says so until the panel is back.
TEST_F(PictureSafety, AFailedRestoreOfTheBuiltInPanelIsTriedAgainUntilItWorks) {
    holdBuiltInOff();
    platform::setDisplayFault(machine.root(), "enable", 1, platform::displayFailure, 3);
    monitorPower(4);
    controller->refreshDisplays(true);
    pass(1s);
    ASSERT_GE(restoreRuns(), 1);
    EXPECT_FALSE(builtInOnline());
    EXPECT_NE(controller->warning().find("The built-in display could not be turned back on"), std::string::npos)
        << controller->warning();

    // A forced refresh does not take the warning away while the panel is still off.
    controller->refreshDisplays(true);
    pass(0.5s);
    EXPECT_NE(controller->warning(), "");

    pass(60s);
    EXPECT_TRUE(builtInOnline());
    EXPECT_TRUE(machineShowsAPicture());
    EXPECT_EQ(controller->warning(), "");
    EXPECT_TRUE(controller->disabledByKIVO().empty());
}

// Many monitors stop answering DDC in deep standby: one that answered before and now gives no power
// reading shows no picture, for the restore and for the guard before a switch-off.
TEST_F(PictureSafety, AMonitorThatStopsAnsweringDDCCountsAsShowingNoPicture) {
    holdBuiltInOff();
    platform::setDDCFault(machine.root(), 2, "transferFailure", true);
    monitorPower(4);
    controller->refreshDisplays(true);
    pass(2s);
    EXPECT_TRUE(builtInOnline());
    EXPECT_TRUE(controller->disabledByKIVO().empty());

    // While it stays silent the panel may not go off again.
    auto builtIn = shown(1);
    ASSERT_TRUE(builtIn);
    controller->setDisplayEnabled(*builtIn, false);
    pass(2s);
    EXPECT_TRUE(builtInOnline());
    EXPECT_EQ(controller->message(), "Keep another visible display enabled before turning this one off.");

    // Answering again and on, it counts once more.
    platform::setDDCFault(machine.root(), 2, "transferFailure", false);
    monitorPower(1);
    controller->setDisplayEnabled(*shown(1), false);
    pass(2s);
    EXPECT_FALSE(builtInOnline());
}

} // namespace
} // namespace kivo
