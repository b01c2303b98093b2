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
    // Said until the user's next action, though the panel's return forces refreshes.
    controller->refreshDisplays(true);
    pass(1s);
    EXPECT_EQ(controller->message(), DisplayController::noPictureRestoreMessage);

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

// kivo's input picker moved the only monitor to another computer: what it did is kept until the monitor
// shows its own input again, through an offline spell and a restart.
TEST_F(PictureSafety, AMonitorSwitchedAwayByKivoStaysSwitchedAwayThroughAnOfflineSpellAndARestart) {
    launch();
    controller->setDeviceControl(*shown(2), "input", 17);
    pass(1s);
    ASSERT_FALSE(machineShowsAPicture() && !builtInOnline()) << "the panel still shows it";
    auto refused = [&](const char* when) {
        SCOPED_TRACE(when);
        controller->setDisplayEnabled(*shown(1), false);
        pass(2s);
        EXPECT_TRUE(builtInOnline());
        EXPECT_EQ(controller->message(), "Keep another visible display enabled before turning this one off.");
    };
    refused("switched away");
    setOnline(2, false);
    pass(1s);
    setOnline(2, true);
    pass(1s);
    refused("after an offline spell");
    quit();
    launch();
    refused("after a restart");

    // Back on its own input with its own buttons: it counts again.
    platform::setVCPValue(machine.root(), 2, ddcInputCode, ownInput);
    controller->refreshDisplays(true);
    pass(1s);
    controller->setDisplayEnabled(*shown(1), false);
    pass(2s);
    EXPECT_FALSE(builtInOnline());
    EXPECT_TRUE(machineShowsAPicture());
}

// Turned off from the panel beside an identical twin (same vendor, model and serial): it is remembered
// under a twin key, so the twin being online is not taken for its return. The display tool lists it again
// once the twin has gone (an offline display that shares its identity with an online one reads as that
// one's stale entry); from then on it is offered, also after a restart, and turns on again.
TEST_F(PictureSafety, AMonitorTurnedOffBesideItsTwinStaysOffered) {
    auto twin = platform::plugTwin(machine.root(), 2, true);
    ASSERT_TRUE(twin);
    launch();
    auto monitor = *shown(2);
    controller->setDisplayEnabled(monitor, false);
    pass(1s);
    ASSERT_FALSE(platform::findDisplay(machine.root(), 2)->online) << controller->message();
    EXPECT_EQ(controller->disabledExternals().displayIDs,
              (std::map<std::string, std::uint32_t>{{monitor.hardwareKey() + "#2", 2}}));

    platform::unplugDisplay(machine.root(), *twin);
    pass(1s);
    ASSERT_TRUE(shown(2)) << "offered once the twin is gone";
    EXPECT_FALSE(controller->isDisplayOn(*shown(2)));
    quit();
    launch();
    ASSERT_TRUE(shown(2)) << "offered after a restart";

    controller->setDisplayEnabled(*shown(2), true);
    pass(1s);
    EXPECT_TRUE(platform::findDisplay(machine.root(), 2)->online);
    EXPECT_TRUE(controller->disabledExternals().displayIDs.empty());
}

} // namespace
} // namespace kivo
