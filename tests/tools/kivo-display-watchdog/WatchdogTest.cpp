/*
 * Drives the Watchdog class in this process with a VirtualScheduler, so check intervals pass
 * without real waiting. The fixture builds a DisplayServer on the TempMachine and creates the
 * Watchdog with a callback that says whether the application is gone. It also records the status
 * the watchdog reports when it ends. start turns the watched display off and runs a first check at
 * once, and nextCheck delivers posted reconfiguration events and then advances one interval.
 * Between checks, tests edit display entries, post events or set faults, then look at missCount,
 * isRemoved, the status and the displays.
 */
#include "Watchdog.h"
#include "common/VirtualTime.h"
#include "platform/control/DisplayServerControl.h"
#include "platform/core/Journal.h"
#include "platform/machine/DefaultMachine.h"
#include "support/DisplayCalls.h"
#include "support/JournalReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace kivo::test::display {
namespace {
using platform::findDisplay;
using watchdog::Watchdog;

constexpr DisplayID builtIn = platform::defaultBuiltInDisplayID;
constexpr DisplayID external = platform::defaultExternalDisplayID;

class WatchdogLogic : public ::testing::Test {
  protected:
    // The old watchdog is reset before the server is replaced, because it is built on *server_ and
    // must not outlive it.
    void start(DisplayID displayID = builtIn) {
        // A new run of the tool: a new connection to the display server.
        watchdog_.reset();
        server_ = std::make_unique<platform::DisplayServer>(platform::machineRoot());
        watchdog_ = std::make_unique<Watchdog>(
            *server_, scheduler_, [this] { return applicationGone_; }, displayID);
        // A failed start ends the watchdog at once, and status_ is already set when start returns.
        watchdog_->start([this](int status) { status_ = status; });
    }
    // One check interval later, with every reconfiguration event posted so far delivered first.
    void nextCheck() {
        // Events written to the machine are posted first and handled by runUntilIdle before time
        // advances, so the check that follows sees their effect.
        platform::pollJournal();
        scheduler_.runUntilIdle();
        scheduler_.advance(watchdog::checkInterval);
    }
    static void fault(const std::string& step, platform::DisplayError code, DisplayID display = 0) {
        // clearFault passes no code, which removes the fault set for that step and display.
        platform::setDisplayFault(platform::machineRoot(), step, display, code);
    }
    static void clearFault(const std::string& step, DisplayID display = 0) {
        platform::setDisplayFault(platform::machineRoot(), step, display, std::nullopt);
    }
    static bool online(DisplayID id) { return findDisplay(id)->online; }

    TempMachine machine_;
    JournalReader journal_;
    std::unique_ptr<platform::DisplayServer> server_;
    VirtualScheduler scheduler_;
    bool applicationGone_ = false;
    std::optional<int> status_;
    // Declared last, so it is destroyed first, before the scheduler and server it holds.
    std::unique_ptr<Watchdog> watchdog_;
};

TEST_F(WatchdogLogic, TurnsTheBuiltInDisplayOffAndBringsItBackAfterTwoChecksWithoutAnExternalDisplay) {
    start();
    EXPECT_FALSE(status_);
    EXPECT_FALSE(online(builtIn));
    EXPECT_EQ(watchdog_->missCount(), 0); // the first check ran at once and saw the external display

    // Four checks with the external display still present leave the watchdog running.
    for (int i = 0; i < 4; ++i) nextCheck();
    EXPECT_FALSE(status_);

    // The restore needs two checks in a row without an external display, and it ends with
    // visibleAgain.
    platform::unplugDisplay(platform::machineRoot(), external);
    nextCheck();
    EXPECT_EQ(watchdog_->missCount(), 1); // a single check without one does not restore
    EXPECT_FALSE(online(builtIn));
    nextCheck();
    EXPECT_EQ(status_, watchdog::visibleAgain);
    EXPECT_TRUE(online(builtIn));
}

TEST_F(WatchdogLogic, ADestroyedWatchdogChecksNoMore) {
    start();
    ASSERT_FALSE(online(builtIn));
    // Destroying the watchdog must cancel its scheduled check. With applicationGone_ set, any
    // check still run would bring the display back, and the scheduler must be left with nothing
    // pending.
    watchdog_.reset();
    applicationGone_ = true; // would bring the display back at the next check
    for (int i = 0; i < 4; ++i) nextCheck();
    EXPECT_FALSE(online(builtIn));
    EXPECT_FALSE(status_);
    EXPECT_EQ(scheduler_.pending(), 0u);
}

TEST_F(WatchdogLogic, ASingleMissDoesNotRestore) {
    start();
    // One check with the external display inactive counts one miss. Once it is active again the
    // count goes back to 0, so misses must come in a row to restore.
    editDisplay(external, [](nlohmann::json& e) { e["active"] = false; }); // mid-reconfiguration
    nextCheck();
    editDisplay(external, [](nlohmann::json& e) { e["active"] = true; });
    nextCheck();
    nextCheck();
    EXPECT_EQ(watchdog_->missCount(), 0);
    EXPECT_FALSE(status_);
    EXPECT_FALSE(online(builtIn));
}

TEST_F(WatchdogLogic, TheApplicationGoneRestoresAtTheNextCheck) {
    start();
    nextCheck();
    // With the application gone, the next check restores the built-in display although the
    // external display is still connected, and the external display stays online.
    applicationGone_ = true;
    nextCheck();
    EXPECT_EQ(status_, watchdog::visibleAgain);
    EXPECT_TRUE(online(builtIn));
    EXPECT_TRUE(online(external));
}

TEST_F(WatchdogLogic, RemovedDisplaysDoNotCountUntilAddedAgain) {
    auto root = machine_.root();
    start();
    // Removed: no longer counts although the active list still holds it.
    platform::postDisplayReconfiguration(root, external, platform::displayRemoveFlag);
    nextCheck();
    // The remove event is handled before the check, so that check counts a miss even though the
    // display list still holds the display.
    EXPECT_TRUE(watchdog_->isRemoved(external));
    EXPECT_EQ(watchdog_->missCount(), 1);
    platform::postDisplayReconfiguration(root, external, platform::displayEnabledFlag);
    nextCheck();
    EXPECT_FALSE(watchdog_->isRemoved(external));
    EXPECT_EQ(watchdog_->missCount(), 0);
    // Disabled counts as removed, added as back; events for the watched display are ignored.
    platform::postDisplayReconfiguration(root, external, platform::displayDisabledFlag);
    platform::postDisplayReconfiguration(root, builtIn, platform::displayRemoveFlag);
    nextCheck();
    EXPECT_TRUE(watchdog_->isRemoved(external));
    EXPECT_FALSE(watchdog_->isRemoved(builtIn));
    // The add event brings the display back before a second miss, so the count resets and the
    // watch goes on.
    platform::postDisplayReconfiguration(root, external, platform::displayAddFlag);
    nextCheck();
    EXPECT_FALSE(status_);
    EXPECT_EQ(watchdog_->missCount(), 0);
}

TEST_F(WatchdogLogic, APlaceholderNeverKeepsTheBuiltInDisplayOff) {
    auto root = machine_.root();
    platform::SimDisplay placeholder;
    placeholder.vendor = platform::placeholderVendor;
    placeholder.model = platform::placeholderModel;
    placeholder.online = placeholder.active = true;
    platform::plugDisplay(root, placeholder);
    platform::unplugDisplay(root, external);
    // Only the placeholder is plugged, yet start turns the built-in display off; a single
    // nextCheck then ends the watch, so the checks do not count the placeholder as an external
    // display.
    start();
    EXPECT_FALSE(online(builtIn));
    nextCheck();
    EXPECT_EQ(status_, watchdog::visibleAgain);
    EXPECT_TRUE(online(builtIn));
}

TEST_F(WatchdogLogic, ExitStatusesBeforeWatching) {
    struct Case {
        const char* name;
        std::function<void()> setup;
        DisplayID displayID;
        int status;
    };
    auto root = machine_.root();
    // An unreadable display list and an unknown target both end with noTarget. Every failure on
    // the way to turning the display off ends with cannotTurnOff, including a begin that returns
    // no configuration. A second built-in display does not count as external.
    const std::vector<Case> cases = {
        {"entry point missing", [&] { platform::setSkyLightPart(root, "configureDisplayEnabled", false); }, builtIn,
         watchdog::badArguments},
        {"callback refused", [] { fault("registerCallback", 1000); }, builtIn, watchdog::callbackUnavailable},
        {"no target", [&] { platform::unplugDisplay(root, builtIn); }, 99, watchdog::noTarget},
        {"list unreadable", [] { fault("displayList", 1000); }, builtIn, watchdog::noTarget},
        {"no external display", [&] { platform::unplugDisplay(root, external); }, builtIn, watchdog::cannotTurnOff},
        {"only another built-in display",
         [&] {
             platform::unplugDisplay(root, external);
             platform::SimDisplay second;
             second.builtin = true;
             second.online = second.active = true;
             second.vendor = 3;
             platform::plugDisplay(root, second);
         },
         builtIn, watchdog::cannotTurnOff},
        {"external display inactive", [] { editDisplay(external, [](nlohmann::json& e) { e["active"] = false; }); },
         builtIn, watchdog::cannotTurnOff},
        {"active list unreadable", [] { fault("activeList", 1000); }, builtIn, watchdog::cannotTurnOff},
        {"begin fails", [] { fault("begin", 1000); }, builtIn, watchdog::cannotTurnOff},
        {"begin gives no configuration", [] { fault("begin", 0); }, builtIn, watchdog::cannotTurnOff},
        {"disable fails", [] { fault("disable", 1000); }, builtIn, watchdog::cannotTurnOff},
        {"commit fails", [] { fault("complete", 1000); }, builtIn, watchdog::cannotTurnOff},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Default displays are written back and status_ is cleared before each case, so neither a
        // change nor a status from the previous case can carry over.
        platform::writeDefaultDisplays(root, false);
        c.setup();
        status_.reset();
        start(c.displayID);
        EXPECT_EQ(status_, c.status);
        EXPECT_TRUE(watchdog_->hasEnded());
        if (auto display = findDisplay(builtIn)) {
            EXPECT_TRUE(display->online); // nothing was turned off
        }
    }
}

TEST_F(WatchdogLogic, ADisplayIDOutsideTheListWatchesTheBuiltInDisplay) {
    // 99 is not in the list, so the built-in display becomes the target and is turned off. When
    // the built-in display is also gone, as in the "no target" case, the start ends instead.
    start(99);
    EXPECT_EQ(watchdog_->target(), builtIn);
    EXPECT_FALSE(online(builtIn));
}

TEST_F(WatchdogLogic, AnOfflineTargetIsNotTurnedOffAgain) {
    editDisplay(builtIn, [](nlohmann::json& e) { e["online"] = e["active"] = false; });
    // The journal is skipped to its end so only the calls start makes are counted, and with the
    // target already offline none is a disable.
    journal_.skipToEnd();
    start();
    EXPECT_FALSE(status_);
    EXPECT_EQ(countCalls(journal_.displayCalls(), "disable"), 0u);
    applicationGone_ = true;
    nextCheck();
    EXPECT_EQ(status_, watchdog::visibleAgain);
    EXPECT_TRUE(online(builtIn));
}

TEST_F(WatchdogLogic, ABuiltInDisplayWithAScreenAgainEndsTheWatchWithoutATransaction) {
    start();
    editDisplay(builtIn, [](nlohmann::json& e) { e["online"] = e["active"] = true; }); // someone else turned it on
    // Only calls made after this point are read; the check finds the display already online and
    // ends without any display call.
    journal_.skipToEnd();
    applicationGone_ = true;
    nextCheck();
    EXPECT_EQ(status_, watchdog::visibleAgain);
    EXPECT_TRUE(journal_.displayCalls().empty());
}

TEST_F(WatchdogLogic, KeepsTryingUntilTheBuiltInDisplayIsReallyOnline) {
    start();
    applicationGone_ = true;
    struct Failure {
        const char* step;
        platform::DisplayError code;
    };
    // A commit that reports success while the display stays off is no success.
    for (auto failure : {Failure{"enable", 1000}, Failure{"begin", 1000}, Failure{"begin", 0}, Failure{"enable", 0},
                         Failure{"complete", 0}, Failure{"complete", 1004}}) {
        SCOPED_TRACE(std::string(failure.step) + " " + std::to_string(failure.code));
        fault(failure.step, failure.code);
        nextCheck();
        nextCheck();
        EXPECT_FALSE(status_);
        EXPECT_FALSE(online(builtIn));
        clearFault(failure.step);
    }
    nextCheck();
    EXPECT_EQ(status_, watchdog::visibleAgain);
    EXPECT_TRUE(online(builtIn));
}

TEST_F(WatchdogLogic, RestoresTheDisplayItTurnedOff) {
    // The watched display comes first in the list and is not the built-in panel.
    TempMachine machine(TempMachine::Kind::empty);
    auto root = machine.root();
    auto monitor = [](std::uint32_t serial) {
        platform::SimDisplay display;
        display.vendor = 7;
        display.serial = serial;
        display.online = display.active = true;
        return display;
    };
    auto watched = platform::plugDisplay(root, monitor(1));
    platform::SimDisplay panel = monitor(0);
    panel.builtin = true;
    platform::plugDisplay(root, panel);
    auto other = platform::plugDisplay(root, monitor(2));
    platform::DisplayServer server(root);
    // The watched display is monitor 1, listed before the panel. After other is unplugged, two
    // intervals make two misses, and the watchdog turns back on the display it turned off.
    Watchdog dog(
        server, scheduler_, [] { return false; }, watched);
    std::optional<int> status;
    dog.start([&](int result) { status = result; });
    EXPECT_FALSE(findDisplay(watched)->online);
    platform::unplugDisplay(root, other);
    for (int i = 0; i < 2; ++i) {
        platform::pollJournal();
        scheduler_.advance(watchdog::checkInterval);
    }
    EXPECT_EQ(status, watchdog::visibleAgain);
    EXPECT_TRUE(findDisplay(watched)->online);
}

TEST_F(WatchdogLogic, TheDisplayListDecidesWhenTheActiveListCannotBeRead) {
    start();
    // With the active list unreadable, the check uses the display list, where the external display
    // is still active, so no miss is counted. Once the list shows it inactive, two checks end the
    // watch.
    fault("activeList", 1000);
    nextCheck();
    EXPECT_EQ(watchdog_->missCount(), 0);
    editDisplay(external, [](nlohmann::json& e) { e["active"] = false; });
    nextCheck();
    nextCheck();
    EXPECT_EQ(status_, watchdog::visibleAgain);
}

TEST(WatchdogArguments, ExactlyAPidAndADisplayID) {
    EXPECT_TRUE(watchdog::parseArguments({"123", "1"}));
    // A leading plus sign is accepted and "-0" gives display 0. Rejected are "-1", a trailing
    // space, a process ID that is not a number, 2147483648 (one past the largest 32-bit signed
    // value), and any count other than two.
    EXPECT_EQ(watchdog::parseArguments({"+123", "-0"})->displayID, 0u);
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {}, {"123"}, {"123", "1", "2"}, {"x", "1"}, {"123", "-1"}, {"123", "1 "}, {"2147483648", "1"}})
        EXPECT_FALSE(watchdog::parseArguments(arguments));
}

} // namespace
} // namespace kivo::test::display
