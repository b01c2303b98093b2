// Never no picture: the built-in panel comes back whenever nothing else shows this computer's picture,
// across failed restores, silent monitors, offline spells, restarts and twins. Fixed sequences on the
// stand-in machine.
#include "FakePower.h"
#include "StandInDisplays.h"
#include "core/services/SettingsStatus.h"
#include "platform/control/FileFaults.h"
#include "platform/core/StateStore.h"
#include "support/Property.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>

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
    EXPECT_NE(controller->message(), DisplayController::noPictureRestoreMessage)
        << "said to be back on beside the warning that says it is not";

    // A forced refresh does not take the warning away while the panel is still off.
    controller->refreshDisplays(true);
    pass(0.5s);
    EXPECT_NE(controller->warning(), "");
    EXPECT_NE(controller->message(), DisplayController::noPictureRestoreMessage);

    pass(60s);
    EXPECT_TRUE(builtInOnline());
    EXPECT_TRUE(machineShowsAPicture());
    EXPECT_EQ(controller->warning(), "");
    EXPECT_EQ(controller->message(), DisplayController::noPictureRestoreMessage) << "said once it is back on";
    EXPECT_TRUE(controller->disabledByKIVO().empty());
}

// "… the built-in display is back on" holds while no other display shows a picture: it goes once the
// monitor shows one again, with no action of the user's.
TEST_F(PictureSafety, TheBuiltInBackOnMessageGoesOnceAnotherDisplayShowsAPictureAgain) {
    holdBuiltInOff();
    monitorPower(4);
    controller->refreshDisplays(true);
    pass(2s);
    ASSERT_TRUE(builtInOnline());
    ASSERT_EQ(controller->message(), DisplayController::noPictureRestoreMessage);
    controller->refreshDisplays(true);
    pass(1s);
    EXPECT_EQ(controller->message(), DisplayController::noPictureRestoreMessage) << "still true";

    monitorPower(1);
    controller->refreshDisplays(true);
    pass(1s);
    EXPECT_EQ(controller->message(), "");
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

// Every act whose effect outlives kivo (a monitor turned off, its input switched away, DDC standby, the
// built-in panel turned off, Keep Awake + disabling sleep) is made only once its record is stored: while the
// settings file cannot be read or written, or another process holds its lock, kivo refuses with the one
// sentence, the control springs back, and nothing reaches the machine, as a crash (a power loss takes the
// watchdog and the sleep guardian with kivo) has no quit to undo it. Either way, after the crash the act is
// on record or was never made.
TEST(PictureSafetyAtQuit, EveryActThatOutlivesKivoIsOnRecordFirstOrNotDone) {
    using namespace std::string_literals;
    enum class Act { monitorOff, inputSwitch, standby, builtInOff, keepAwakePlus };
    struct Fault {
        const char* name;
        std::optional<platform::FileFault> file;
        bool lockHeld = false;
        // What the settings' own warning says meanwhile: the file's state, never a change of the refused act
        // waiting to be saved beside the sentence that it was not made.
        std::string warning = "";
    };
    const std::vector<Fault> faults{
        {"file unreadable", platform::FileFault{"com.kivokit.app.json", FileOperation::read, EIO, std::nullopt}, false,
         "kivo's settings file could not be read. kivo keeps the settings in use for now and leaves the file as it "
         "is."},
        {"disk full", platform::FileFault{"com.kivokit.app.json", FileOperation::write, ENOSPC, std::nullopt}},
        {"rename refused", platform::FileFault{"com.kivokit.app.json", FileOperation::rename, EACCES, std::nullopt}},
        {"lock held by another process", std::nullopt, true},
        {"no fault", std::nullopt},
    };
    const std::vector<std::pair<Act, const char*>> acts{{Act::monitorOff, "monitor off"},
                                                        {Act::inputSwitch, "input switched away"},
                                                        {Act::standby, "standby"},
                                                        {Act::builtInOff, "built-in off"},
                                                        {Act::keepAwakePlus, "Keep Awake +"}};
    for (const auto& [act, actName] : acts) {
        for (const Fault& fault : faults) {
            SCOPED_TRACE(actName + ", "s + fault.name);
            test::StandInDisplays rig;
            const auto root = rig.machine.root();
            test::FakeCommandRunner powerRunner;
            test::FakeChildProcessLauncher guardians;
            test::FakePower power{rig.time, powerRunner, guardians};
            power.ruleFile = power.sudoAllows = true;
            auto guardian = std::make_unique<SleepGuardianClient>(power.environment());
            rig.guardian = guardian.get();
            rig.launch();
            SettingsStatus settings{{rig.time.main(), rig.defaults}};
            const std::string monitorKey = rig.shown(2)->hardwareKey();
            auto vcp = [&](std::int64_t code) {
                for (const auto& [each, reading] : platform::ddcMonitor(root, 2).vcp)
                    if (each == code) return std::optional<std::int64_t>(reading.current);
                return std::optional<std::int64_t>();
            };
            const auto inputBefore = vcp(ddcInputCode);
            if (fault.file) platform::setFileFault(root, *fault.file);
            std::optional<test::HeldStateLock> held;
            if (fault.lockHeld) held.emplace(platform::stateLockFile(root, "defaults/com.kivokit.app"));
            switch (act) {
            case Act::monitorOff: rig.controller->setDisplayEnabled(*rig.shown(2), false); break;
            case Act::inputSwitch: rig.controller->setDeviceControl(*rig.shown(2), "input", 17); break;
            case Act::standby: rig.controller->setDeviceControl(*rig.shown(2), "power", 4); break;
            case Act::builtInOff: rig.controller->setDisplayEnabled(*rig.shown(1), false); break;
            case Act::keepAwakePlus: rig.controller->setKeepAwakePlus(true, false); break;
            }
            rig.pass(2s);
            bool done = false;
            switch (act) {
            case Act::monitorOff: done = !platform::findDisplay(root, 2)->online; break;
            case Act::inputSwitch: done = vcp(ddcInputCode) == 17; break;
            case Act::standby: done = vcp(ddcPowerCode) == 4; break;
            case Act::builtInOff: done = !platform::findDisplay(root, 1)->online; break;
            case Act::keepAwakePlus: done = power.level == 1; break;
            }
            const bool faulty = fault.file || fault.lockHeld;
            EXPECT_EQ(done, !faulty) << rig.controller->message();
            if (faulty) {
                EXPECT_EQ(rig.controller->message(), act == Act::keepAwakePlus
                                                         ? "Keep Awake +: "s + DisplayController::cannotRecordMessage
                                                         : DisplayController::cannotRecordMessage);
                EXPECT_EQ(settings.warning(), fault.warning) << "one act, one sentence";
                // The control springs back.
                switch (act) {
                case Act::monitorOff: EXPECT_TRUE(rig.controller->isDisplayOn(*rig.shown(2))); break;
                case Act::inputSwitch:
                    EXPECT_EQ(rig.controller->ddcReports().at(2).controls.at("input").current, inputBefore);
                    break;
                case Act::standby:
                    EXPECT_EQ(rig.controller->ddcReports().at(2).controls.at("power").current, ddcPowerOn);
                    break;
                case Act::builtInOff: EXPECT_TRUE(rig.controller->isDisplayOn(*rig.shown(1))); break;
                case Act::keepAwakePlus: EXPECT_FALSE(rig.controller->keepAwakePlus()); break;
                }
                EXPECT_TRUE(guardians.children.empty()) << "no guardian for a session never begun";
            }
            // kivo dies with its helpers (a power loss): none of them undoes anything.
            rig.crash();
            guardian.reset();
            for (auto& child : guardians.children) child->exit(SIGKILL);
            held.reset();
            platform::clearFileFaults(root);
            auto stored = platform::readState("defaults/com.kivokit.app");
            auto holds = [&](const char* key, const std::string& text) {
                return stored.contains(key) && stored[key].dump().find(text) != std::string::npos;
            };
            bool recorded = false;
            switch (act) {
            case Act::monitorOff: recorded = holds(disabledExternalDisplaysKey, monitorKey); break;
            case Act::inputSwitch: recorded = holds(inputsBeforeKivoKey, monitorKey); break;
            case Act::standby:
                recorded = stored.contains(ddcPowerReadingsKey) &&
                           std::ranges::any_of(
                               platform::DefaultValue::fromJSON(stored[ddcPowerReadingsKey]).asDictionary(),
                               [](const auto& entry) { return entry.second == platform::DefaultValue::integer(4); });
                break;
            case Act::builtInOff: recorded = holds(disabledDisplayIDsKey, "1"); break;
            case Act::keepAwakePlus: recorded = holds(ownsSleepOverrideKey, "true"); break;
            }
            EXPECT_EQ(recorded, done) << "on record whenever done: " << stored.dump();
        }
    }
}

// Sequences the picture property found once kivo and its watchdog could die together. The built-in panel's
// switch while the settings file cannot be written or another process holds its lock: turned off then, a
// power loss would leave it dark with nothing on record, and unplugging the monitor would leave no picture.
// And a built-in panel offline with nothing on record (another process put back a settings file without it
// before the power loss): kivo brings it back once the monitor goes, record or not.
TEST(PictureSafetyFixed, APowerLossNeverLeavesTheBuiltInPanelDarkWithNoOtherPicture) {
    for (bool lockHeld : {false, true}) {
        SCOPED_TRACE(lockHeld ? "lock held by another process" : "write fault");
        test::StandInDisplays rig;
        const auto root = rig.machine.root();
        rig.launch();
        if (lockHeld)
            rig.settingsLock.emplace(platform::stateLockFile(root, "defaults/com.kivokit.app"));
        else
            platform::setFileFault(root, {"com.kivokit.app.json", FileOperation::write, ENOSPC, std::nullopt});
        rig.controller->setDisplayEnabled(*rig.shown(1), false);
        rig.pass(2s);
        EXPECT_TRUE(platform::findDisplay(root, 1)->online);
        EXPECT_EQ(rig.controller->message(), DisplayController::cannotRecordMessage);
        rig.powerLoss();
        rig.settingsLock.reset();
        platform::clearFileFaults(root);
        rig.launch();
        platform::unplugDisplay(root, 2);
        rig.pass(2s);
        EXPECT_TRUE(rig.machineShowsAPicture());
    }
    test::StandInDisplays rig;
    const auto root = rig.machine.root();
    rig.launch();
    rig.controller->setDisplayEnabled(*rig.shown(1), false);
    rig.pass(2s);
    ASSERT_FALSE(platform::findDisplay(root, 1)->online);
    rig.powerLoss();
    platform::updateState(root, "defaults/com.kivokit.app",
                          [](nlohmann::json& settings) { settings.erase(disabledDisplayIDsKey); });
    rig.launch();
    EXPECT_FALSE(platform::findDisplay(root, 1)->online) << "the monitor shows a picture";
    platform::unplugDisplay(root, 2);
    rig.pass(2s);
    EXPECT_TRUE(platform::findDisplay(root, 1)->online);
    EXPECT_TRUE(rig.machineShowsAPicture());
}

// A monitor without a serial number that kivo's picker switched away, unplugged and plugged again under a
// new ID (still showing the other computer): it is the only one with its hardware key, so kivo's record
// follows it, and the built-in panel stays on.
// A connection may not pass the serial number on: a monitor without one may be the one kivo recorded with
// one, or the other way round, as long as no connected monitor is that one.
TEST(PictureSafetySerials, AMonitorSwitchedAwayStaysSwitchedAwayUnderANewIDWhicheverSerialItReports) {
    const std::uint32_t serial = platform::findDisplay(test::StandInDisplays().machine.root(), 2)->serial;
    ASSERT_NE(serial, 0u);
    for (auto [before, after] : {std::pair<std::uint32_t, std::uint32_t>{0, 0}, {serial, 0}, {0, serial}}) {
        SCOPED_TRACE("serial " + std::to_string(before) + ", then " + std::to_string(after));
        test::StandInDisplays rig;
        auto root = rig.machine.root();
        auto builtInOnline = [&] { return platform::findDisplay(root, 1)->online; };
        platform::updateDisplayEntry(root, 2, [&](nlohmann::json& entry) { entry["serial"] = before; });
        rig.launch();
        rig.controller->setDeviceControl(*rig.shown(2), "input", 17);
        rig.pass(1s);
        auto like = *platform::findDisplay(root, 2);
        platform::unplugDisplay(root, 2);
        rig.pass(1s);
        like.id = 0;
        like.serial = after;
        auto replugged = platform::plugDisplay(root, like);
        platform::setVCPValue(root, replugged, ddcInputCode, 17);
        rig.pass(1s);
        ASSERT_TRUE(rig.shown(replugged));
        for (const char* when : {"under a new ID", "after a restart"}) {
            SCOPED_TRACE(when);
            rig.controller->setDisplayEnabled(*rig.shown(1), false);
            rig.pass(2s);
            EXPECT_TRUE(builtInOnline());
            EXPECT_EQ(rig.controller->message(), "Keep another visible display enabled before turning this one off.");
            rig.quit();
            rig.launch();
        }
        // Back on its own input from kivo's picker: it counts again.
        rig.controller->setDeviceControl(*rig.shown(replugged), "input", test::StandInDisplays::ownInput);
        rig.pass(1s);
        rig.controller->setDisplayEnabled(*rig.shown(1), false);
        rig.pass(2s);
        EXPECT_FALSE(builtInOnline());
        EXPECT_TRUE(rig.machineShowsAPicture());
    }
}

// A monitor that answered for its power once, back under a new ID without its serial number and silent: it
// may be in standby, so it shows no picture.
TEST(PictureSafetySerials, AMonitorThatReportedItsPowerAndComesBackSilentWithoutItsSerialShowsNoPicture) {
    test::StandInDisplays rig;
    auto root = rig.machine.root();
    rig.launch();
    auto like = *platform::findDisplay(root, 2);
    ASSERT_NE(like.serial, 0u);
    platform::unplugDisplay(root, 2);
    rig.pass(1s);
    like.id = 0;
    like.serial = 0;
    auto replugged = platform::plugDisplay(root, like);
    platform::setDDCFault(root, replugged, "transferFailure", true);
    rig.pass(2s);
    ASSERT_TRUE(rig.shown(replugged));
    rig.controller->setDisplayEnabled(*rig.shown(1), false);
    rig.pass(2s);
    EXPECT_TRUE(platform::findDisplay(root, 1)->online);
    EXPECT_EQ(rig.controller->message(), "Keep another visible display enabled before turning this one off.");
}

// Turned off from the page beside an identical twin that stays online: kivo has it on record, so it stays
// offered, with its switch, and turns on from there.
TEST_F(PictureSafety, AMonitorTurnedOffBesideItsTwinIsOfferedWhileTheTwinIsOnline) {
    auto twin = platform::plugTwin(machine.root(), 2, true);
    ASSERT_TRUE(twin);
    launch();
    controller->setDisplayEnabled(*shown(2), false);
    pass(2s);
    ASSERT_FALSE(platform::findDisplay(machine.root(), 2)->online) << controller->message();
    ASSERT_TRUE(platform::findDisplay(machine.root(), *twin)->online);
    ASSERT_TRUE(shown(2)) << "offered beside its twin";
    EXPECT_FALSE(controller->isDisplayOn(*shown(2)));
    controller->setDisplayEnabled(*shown(2), true);
    pass(2s);
    EXPECT_TRUE(platform::findDisplay(machine.root(), 2)->online);
    EXPECT_TRUE(controller->disabledExternals().displayIDs.empty());
}

// Turned off first, then a twin (same vendor, model and serial) plugged and unplugged: the record is never
// taken for the monitor's return, so it is offered again, also after a restart, and turns on.
TEST_F(PictureSafety, ATwinArrivingAfterATurnOffAndLeavingNeverErasesTheRecord) {
    launch();
    auto monitor = *shown(2);
    controller->setDisplayEnabled(monitor, false);
    pass(1s);
    ASSERT_FALSE(platform::findDisplay(machine.root(), 2)->online) << controller->message();
    auto twin = platform::plugTwin(machine.root(), 2, true);
    ASSERT_TRUE(twin);
    pass(10s);
    EXPECT_EQ(controller->disabledExternals().displayIDs,
              (std::map<std::string, std::uint32_t>{{monitor.hardwareKey() + "#2", 2}}));
    platform::unplugDisplay(machine.root(), *twin);
    pass(10s);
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

// The same, with the twin arriving while kivo is not running (after a quit or a crash): a launch that never
// saw the monitor off beside its twin still keeps the record, also after a further relaunch.
TEST_F(PictureSafety, ATwinArrivingWhileKivoIsNotRunningNeverErasesTheRecord) {
    for (bool crashed : {false, true}) {
        SCOPED_TRACE(crashed ? "crash" : "quit");
        test::StandInDisplays rig;
        auto root = rig.machine.root();
        rig.launch();
        auto monitor = *rig.shown(2);
        rig.controller->setDisplayEnabled(monitor, false);
        rig.pass(1s);
        ASSERT_FALSE(platform::findDisplay(root, 2)->online) << rig.controller->message();
        crashed ? rig.crash() : rig.quit();
        auto twin = platform::plugTwin(root, 2, true);
        ASSERT_TRUE(twin);
        rig.launch();
        rig.pass(10s);
        EXPECT_EQ(rig.controller->disabledExternals().displayIDs,
                  (std::map<std::string, std::uint32_t>{{monitor.hardwareKey() + "#2", 2}}));
        platform::unplugDisplay(root, *twin);
        rig.pass(10s);
        ASSERT_TRUE(rig.shown(2)) << "offered once the twin is gone";
        EXPECT_FALSE(rig.controller->isDisplayOn(*rig.shown(2)));
        rig.quit();
        rig.launch();
        ASSERT_TRUE(rig.shown(2)) << "offered after a relaunch";
        rig.controller->setDisplayEnabled(*rig.shown(2), true);
        rig.pass(1s);
        EXPECT_TRUE(platform::findDisplay(root, 2)->online);
    }
}

// kivo launched, monitor 2 switched by kivo to another computer's input (17).
void launchAndSwitchMonitor2Away(test::StandInDisplays& rig) {
    rig.launch();
    rig.controller->setDeviceControl(*rig.shown(2), "input", 17);
    rig.pass(2s);
    ASSERT_EQ(rig.inputOf(2), 17);
}

// Sequences the picture property once found. kivo switches the only monitor away; a twin arrives, online,
// reading kivo's own input (beside the monitor, or while it is offline); the monitor then loses its DDC
// channel. The one channel left may be either twin's, so it answers for neither, and the twin's reading is
// no proof that the monitor kivo switched away is back: its record stays until kivo has quit.
TEST(PictureSafetyTwins, ATwinShowingOwnInputNeverErasesTheRecordOfAMonitorSwitchedAway) {
    for (bool offlineFirst : {true, false}) {
        SCOPED_TRACE(offlineFirst ? "the monitor offline first" : "the twin beside the monitor");
        test::StandInDisplays rig;
        auto root = rig.machine.root();
        launchAndSwitchMonitor2Away(rig);
        if (HasFatalFailure()) return;
        if (offlineFirst) {
            rig.setOnline(2, false);
            rig.pass(2s);
        }
        ASSERT_TRUE(platform::plugTwin(root, 2, true));
        rig.pass(2s);
        platform::setDDCServicePresent(root, 2, false);
        rig.pass(90s, Seconds(1));
        rig.quit();
        auto stored = platform::readState("defaults/com.kivokit.app");
        ASSERT_EQ(rig.inputOf(2), 17);
        EXPECT_TRUE(stored.contains(inputsBeforeKivoKey) && stored[inputsBeforeKivoKey].dump().find(std::to_string(
                                                                test::StandInDisplays::ownInput)) != std::string::npos)
            << stored.dump();
    }
}

// Another sequence the picture property found: the monitor kivo switched away goes offline, is replugged
// under a new ID (still offline), and a twin arrives, online on its own input, while kivo is not running;
// then the monitor loses its DDC channel. Neither the twin's reading nor a monitor kivo cannot read is proof
// that the monitor is back on this computer's input: its record is stored still once kivo has quit.
TEST(PictureSafetyTwins, AMonitorSwitchedAwayKeepsItsRecordThroughAReplugATwinAndALostChannel) {
    test::StandInDisplays rig;
    auto root = rig.machine.root();
    launchAndSwitchMonitor2Away(rig);
    if (HasFatalFailure()) return;
    rig.setOnline(2, false);
    rig.pass(2s);
    auto like = *platform::findDisplay(root, 2);
    platform::unplugDisplay(root, 2);
    like.id = 0;
    const auto monitor = platform::plugDisplay(root, like);
    platform::setVCPValue(root, monitor, ddcInputCode, 17);
    rig.offlineSpells.insert(monitor);
    rig.pass(2s);
    rig.crash();
    ASSERT_TRUE(platform::plugTwin(root, monitor, true));
    rig.launch();
    rig.pass(2s);
    platform::setDDCServicePresent(root, monitor, false);
    rig.pass(90s, Seconds(1));
    rig.quit();
    ASSERT_EQ(rig.inputOf(monitor), 17);
    auto stored = platform::readState("defaults/com.kivokit.app");
    EXPECT_TRUE(stored.contains(inputsBeforeKivoKey) && stored[inputsBeforeKivoKey].dump().find(std::to_string(
                                                            test::StandInDisplays::ownInput)) != std::string::npos)
        << stored.dump();
}

// The user picks another input at the monitor, then moves it back and away again with kivo's picker: kivo's
// record holds the input the user had chosen, so the picker's move back there undoes kivo's own switch. The
// quit leaves the monitor where the user put it, with nothing on record.
TEST_F(PictureSafety, APickerMoveBackToTheInputChosenAtTheMonitorLeavesNothingToUndo) {
    launch();
    platform::setVCPValue(machine.root(), 2, ddcInputCode, 17);
    pass(2s);
    controller->setDeviceControl(*shown(2), "input", ownInput);
    pass(2s);
    ASSERT_EQ(inputOf(2), ownInput);
    controller->setDeviceControl(*shown(2), "input", 17);
    pass(2s);
    ASSERT_EQ(inputOf(2), 17);
    quit();
    EXPECT_EQ(inputOf(2), 17);
    auto stored = platform::readState("defaults/com.kivokit.app");
    EXPECT_TRUE(!stored.contains(inputsBeforeKivoKey) ||
                platform::DefaultValue::fromJSON(stored[inputsBeforeKivoKey]).asDictionary().empty())
        << stored.dump();
}

// A monitor reached through a connection with no DDC service from the start never reported its power: it
// is judged by its screen, so the built-in panel may go off. One that reported its power and then loses the
// service may have gone dark since: no picture, in a later run too, and its DDC controls leave the page. The
// service back, they return, and a channel that is there but silent counts as no picture as well.
TEST_F(PictureSafety, AMonitorWithoutADDCChannelIsJudgedByItsScreenOnlyIfItNeverReportedItsPower) {
    platform::setDDCServicePresent(machine.root(), 2, false);
    launch();
    EXPECT_FALSE(controller->ddcReports().at(2).available);
    controller->setDisplayEnabled(*shown(1), false);
    pass(2s);
    EXPECT_FALSE(builtInOnline()) << controller->message();
    EXPECT_TRUE(machineShowsAPicture());
    controller->setDisplayEnabled(*shown(1), true);
    pass(2s);
    ASSERT_TRUE(builtInOnline());

    platform::setDDCServicePresent(machine.root(), 2, true);
    controller->refreshDisplays(true);
    pass(1s);
    EXPECT_TRUE(controller->ddcReports().at(2).available);
    EXPECT_TRUE(controller->ddcReports().at(2).controls.count("contrast")) << "every control is back";
    platform::setDDCServicePresent(machine.root(), 2, false);
    controller->refreshDisplays(true);
    pass(1s);
    EXPECT_TRUE(controller->ddcReports().at(2).controls.empty());
    for (const char* when : {"now", "after a restart"}) {
        SCOPED_TRACE(when);
        controller->setDisplayEnabled(*shown(1), false);
        pass(2s);
        EXPECT_TRUE(builtInOnline());
        quit();
        launch();
    }
    platform::setDDCServicePresent(machine.root(), 2, true);
    platform::setDDCFault(machine.root(), 2, "transferFailure", true);
    controller->refreshDisplays(true);
    pass(1s);
    controller->setDisplayEnabled(*shown(1), false);
    pass(2s);
    EXPECT_TRUE(builtInOnline()) << "silent is unknown: no picture";

    // Last read in standby, then the channel goes: what it said last stands, no picture.
    platform::setDDCFault(machine.root(), 2, "transferFailure", false);
    monitorPower(4);
    controller->refreshDisplays(true);
    pass(1s);
    platform::setDDCServicePresent(machine.root(), 2, false);
    controller->refreshDisplays(true);
    pass(1s);
    controller->setDisplayEnabled(*shown(1), false);
    pass(2s);
    EXPECT_TRUE(builtInOnline()) << "last seen in standby";
    // The reading is on record: killed and launched again, kivo still takes it for dark.
    for (bool crashed : {true, false}) {
        SCOPED_TRACE(crashed ? "after a crash" : "after a quit");
        crashed ? crash() : quit();
        launch();
        controller->setDisplayEnabled(*shown(1), false);
        pass(2s);
        EXPECT_TRUE(builtInOnline());
        EXPECT_EQ(controller->message(), "Keep another visible display enabled before turning this one off.");
    }
}

// The built-in panel held off beside a monitor that reported its power, when its twin arrives: neither's
// channel can be told apart, so both count by their screens, also when a reading of either fails later (the
// twin never reported its power itself, though the key twins share says so).
TEST_F(PictureSafety, TwinsCountByTheirScreensWhenAReadingOfTheirPowerFails) {
    holdBuiltInOff();
    ASSERT_TRUE(platform::plugTwin(machine.root(), 2, true));
    pass(2s);
    ASSERT_FALSE(builtInOnline()) << controller->message();
    brightnessRunsFail = true;
    controller->refreshDisplays(true);
    pass(2s);
    EXPECT_FALSE(builtInOnline()) << controller->message();
    EXPECT_NE(controller->message(), DisplayController::noPictureRestoreMessage);
    // The switch still turns the panel on and off while the twins are there.
    controller->setDisplayEnabled(*shown(1), true);
    pass(2s);
    ASSERT_TRUE(builtInOnline()) << controller->message();
    controller->setDisplayEnabled(*shown(1), false);
    pass(2s);
    EXPECT_FALSE(builtInOnline()) << controller->message();
}

// Woken with the monitor left in standby and the built-in panel held off: monitors may report standby for
// a while after a wake, so kivo waits, but the end of that window decides again at once, not the next
// timer refresh.
TEST_F(PictureSafety, TheEndOfTheSettleWindowAfterAWakeDecidesAgain) {
    holdBuiltInOff();
    platform::sleepMachine(machine.root());
    pass(1s);
    monitorPower(4);
    platform::wakeMachine(machine.root());
    pass(5s);
    ASSERT_FALSE(builtInOnline()) << "still settling";
    // The window is 20 s long; the timer's next refresh comes later than that.
    pass(DisplayController::layoutRestoreHold - 5s + 1s);
    EXPECT_TRUE(builtInOnline());
    EXPECT_TRUE(machineShowsAPicture());
}

// Monitor 2, without a serial number, turned off or switched to input 17 in an earlier run; in this one the
// settings file cannot be written and another process puts back a copy from before the act.
void actThenPutBackAnOlderFileWhileWritesFail(test::StandInDisplays& rig, bool turnOff) {
    auto root = rig.machine.root();
    platform::updateDisplayEntry(root, 2, [](nlohmann::json& entry) { entry["serial"] = 0; });
    rig.launch();
    const auto older = platform::readState("defaults/com.kivokit.app");
    if (turnOff)
        rig.controller->setDisplayEnabled(*rig.shown(2), false);
    else
        rig.controller->setDeviceControl(*rig.shown(2), "input", 17);
    rig.pass(2s);
    ASSERT_EQ(platform::findDisplay(root, 2)->online, !turnOff) << rig.controller->message();
    rig.quit();
    rig.launch();
    platform::setFileFault(root, {"com.kivokit.app.json", FileOperation::write, EIO, std::nullopt});
    platform::updateState("defaults/com.kivokit.app", [&](nlohmann::json& state) { state = older; });
    // As the settings watcher does when the file changes.
    rig.defaults.lookAtFile();
    rig.pass(2s);
}

void relaunchWithTheFileWritable(test::StandInDisplays& rig) {
    platform::clearFileFaults(rig.machine.root());
    rig.launch();
    rig.pass(2s);
}

// The monitor is on, on its own input, so the built-in panel may go off and the machine still shows a picture.
void expectOnOnItsOwnInputWithAPictureLeft(test::StandInDisplays& rig, std::uint32_t monitor) {
    EXPECT_TRUE(platform::findDisplay(rig.machine.root(), monitor)->online);
    EXPECT_EQ(rig.inputOf(monitor), test::StandInDisplays::ownInput);
    rig.controller->setDisplayEnabled(*rig.shown(1), false);
    rig.pass(2s);
    EXPECT_TRUE(rig.machineShowsAPicture());
}

// Sequences the picture property found with an older settings file put back by another process. kivo turns
// a monitor without a serial number off, or switches it to another computer's input; the settings file
// then cannot be written and another process puts back an older copy without the record (the input
// variant: the monitor is replugged under a new ID as well). The record is kept but not stored again, so it
// counts as without record: it is undone (at once, and at the quit for whatever is still so), and after the
// relaunch the monitor is on, on its own input.
TEST(PictureSafetyOlderFile, ARecordKeptButNotStoredAgainIsUndoneAtTheQuit) {
    for (const bool turnOff : {true, false}) {
        SCOPED_TRACE(turnOff ? "turned off" : "input switched");
        test::StandInDisplays rig;
        auto root = rig.machine.root();
        actThenPutBackAnOlderFileWhileWritesFail(rig, turnOff);
        if (HasFatalFailure()) return;
        std::uint32_t monitor = 2;
        if (!turnOff) {
            // Replugged, the monitor shows the input it showed before.
            const auto shown = rig.inputOf(monitor);
            ASSERT_TRUE(shown);
            auto like = *platform::findDisplay(root, monitor);
            platform::unplugDisplay(root, monitor);
            rig.pass(1s);
            like.id = 0;
            monitor = platform::plugDisplay(root, like);
            platform::setVCPValue(root, monitor, ddcInputCode, static_cast<std::uint16_t>(*shown));
            rig.pass(2s);
        }
        rig.quit();
        relaunchWithTheFileWritable(rig);
        expectOnOnItsOwnInputWithAPictureLeft(rig, monitor);
    }
}

// The same, but kivo is killed in place of the quit: no quit is left to undo what has no record, so kivo
// undoes it as soon as it finds it cannot store the record again. After the relaunch the monitor is on, on
// its own input, and the built-in panel may go off with a picture left.
TEST(PictureSafetyOlderFile, ARecordKeptButNotStoredAgainIsUndoneBeforeACrashCanLoseIt) {
    for (const bool turnOff : {true, false}) {
        SCOPED_TRACE(turnOff ? "turned off" : "input switched");
        test::StandInDisplays rig;
        actThenPutBackAnOlderFileWhileWritesFail(rig, turnOff);
        if (HasFatalFailure()) return;
        rig.crash();
        relaunchWithTheFileWritable(rig);
        expectOnOnItsOwnInputWithAPictureLeft(rig, 2);
    }
}

// Monitor 2 put into standby from the page is kivo's own act on that monitor. A twin that shares its hardware
// key (same vendor, model and serial) plugged while it is away, reporting its power on or put into standby by
// kivo itself, neither ends nor takes over that act, and the monitor replugged under a new ID is woken there.
// An older settings file without the reading put back while the file cannot be written leaves the standby with
// no record, so it is undone at once, where the monitor is.
TEST(PictureSafetyStandby, KivosStandbyIsUndoneOnItsOwnMonitorWhereverItIsNow) {
    enum class Meanwhile { twinReportsPowerOn, twinPutIntoStandby, replugged };
    for (const auto& [meanwhile, name] : {std::pair{Meanwhile::twinReportsPowerOn, "a twin reports its power on"},
                                          std::pair{Meanwhile::twinPutIntoStandby, "a twin put into standby by kivo"},
                                          std::pair{Meanwhile::replugged, "replugged under a new ID"}}) {
        SCOPED_TRACE(name);
        LastingActs ledger;
        test::StandInDisplays rig;
        rig.ledger = &ledger;
        const auto root = rig.machine.root();
        rig.launch();
        const auto older = platform::readState("defaults/com.kivokit.app");
        rig.controller->setDeviceControl(*rig.shown(2), "power", 4);
        rig.pass(2s);
        ASSERT_EQ(rig.vcpOf(2, ddcPowerCode), 4) << rig.controller->message();
        const auto hardwareKey = rig.shown(2)->hardwareKey();
        auto like = *platform::findDisplay(root, 2);
        platform::unplugDisplay(root, 2);
        rig.pass(1s);
        std::uint32_t monitor = 2;
        auto plugged = like;
        plugged.id = 0;
        if (meanwhile != Meanwhile::replugged) {
            // The twin alone, the only one its channel can be.
            const auto twin = platform::plugDisplay(root, plugged);
            platform::setVCPValue(root, twin, ddcPowerCode, ddcPowerOn);
            rig.controller->refreshDisplays(true);
            rig.pass(2s);
            if (meanwhile == Meanwhile::twinPutIntoStandby) {
                rig.controller->setDeviceControl(*rig.shown(twin), "power", 4);
                rig.pass(2s);
                ASSERT_EQ(rig.vcpOf(twin, ddcPowerCode), 4) << rig.controller->message();
            } else {
                rig.controller->readMonitorPower([] {});
                rig.pass(2s);
                const auto stored = platform::DefaultValue::fromJSON(
                    platform::readState("defaults/com.kivokit.app")[ddcPowerReadingsKey]);
                ASSERT_EQ(stored.asDictionary().at(hardwareKey), platform::DefaultValue::integer(ddcPowerOn))
                    << "the twin reported its power";
            }
            platform::unplugDisplay(root, twin);
            rig.pass(1s);
            plugged = like;
        }
        monitor = platform::plugDisplay(root, plugged);
        platform::setVCPValue(root, monitor, ddcPowerCode, 4);
        rig.controller->refreshDisplays(true);
        rig.pass(2s);
        ASSERT_EQ(rig.vcpOf(monitor, ddcPowerCode), 4);
        platform::setFileFault(root, {"com.kivokit.app.json", FileOperation::write, EIO, std::nullopt});
        platform::updateState("defaults/com.kivokit.app", [&](nlohmann::json& state) { state = older; });
        rig.defaults.lookAtFile();
        // As the app's ledger does when the file changes.
        ledger.storeWasRead();
        rig.pass(2s);
        EXPECT_EQ(rig.vcpOf(monitor, ddcPowerCode), ddcPowerOn);
    }
}

// A monitor known to report its power whose DDC channel is missing may be dark whatever its last reading
// said: put into standby with its own button shortly before the channel goes (kivo never read the
// standby), or read in standby and then an older settings file from while it was on put back while kivo
// was not running. After a kill and a relaunch the built-in panel's switch is disabled, with a reason that names the
// monitor, and a press leaves the panel on.
TEST(PictureSafetyMissingChannel, AMonitorThatReportedItsPowerCountsAsDarkOnceItsChannelIsMissing) {
    for (const bool olderFile : {false, true}) {
        SCOPED_TRACE(olderFile ? "standby read, older settings put back" : "standby unread");
        test::StandInDisplays rig;
        auto root = rig.machine.root();
        rig.launch();
        ASSERT_TRUE(rig.controller->ddcReports().at(2).available);
        // A copy from while the monitor was on.
        const auto older = platform::readState("defaults/com.kivokit.app");
        platform::setVCPValue(root, 2, ddcPowerCode, 4);
        if (olderFile) {
            rig.controller->refreshDisplays(true);
            rig.pass(2s);
        }
        platform::setDDCServicePresent(root, 2, false);
        rig.crash();
        if (olderFile) platform::writeState("defaults/com.kivokit.app", older);
        rig.launch();
        rig.pass(2s);
        auto builtIn = *rig.shown(1);
        EXPECT_EQ(rig.controller->turnOffRefusal(builtIn),
                  "\"Studio Monitor 27\" cannot report whether it is on, so it may show no picture. Keep another "
                  "visible display enabled before turning this one off.");
        rig.controller->setDisplayEnabled(builtIn, false);
        rig.pass(2s);
        EXPECT_TRUE(platform::findDisplay(root, 1)->online);
    }
}

// The pages read the controller at each change: a power write that lands is one. The monitor put into
// standby with "Display power" and back on: once each write has landed, what a page read at the last change
// is what holds (the built-in panel's switch, and whether the monitor's own input and power may change).
TEST(PictureSafetyPages, APowerWriteThatLandsIsAChangeThePagesSee) {
    test::StandInDisplays rig;
    rig.launch();
    using Seen = std::pair<std::optional<std::string>, bool>;
    auto now = [&] {
        return Seen{rig.controller->turnOffRefusal(*rig.shown(1)),
                    rig.controller->hasAnotherVisibleDisplay(*rig.shown(2))};
    };
    Seen seen = now();
    QObject page;
    QObject::connect(rig.controller.get(), &DisplayController::changed, &page, [&] { seen = now(); });
    for (const std::int64_t power : {std::int64_t{4}, ddcPowerOn}) {
        SCOPED_TRACE(power);
        rig.controller->setDeviceControl(*rig.shown(2), "power", power);
        rig.pass(2s);
        ASSERT_EQ(rig.controller->ddcReports().at(2).controls.at("power").current, power);
        EXPECT_EQ(seen, now());
    }
}

// A monitor reached without its DDC service starts on the overlay's neutral level, which the user never
// chose: a mode change does not remember it, so when the monitor comes back with its service its own
// hardware brightness is left as it is.
TEST(PictureSafetyLevels, AModeChangeNeverRemembersALevelTheUserNeverChose) {
    test::StandInDisplays rig;
    auto root = rig.machine.root();
    auto brightnessOf = [&](std::uint32_t id) { return rig.vcpOf(id, 0x10); };
    const auto before = brightnessOf(2);
    ASSERT_TRUE(before && *before < 100);
    platform::setDDCServicePresent(root, 2, false);
    rig.launch();
    auto monitor = *rig.shown(2);
    auto other = std::find_if(monitor.modes.begin(), monitor.modes.end(),
                              [&](const DisplayMode& mode) { return mode.usable && mode.id != monitor.currentModeID; });
    ASSERT_NE(other, monitor.modes.end());
    rig.controller->setDisplayMode(monitor, other->id);
    rig.pass(2s);
    ASSERT_EQ(platform::findDisplay(root, 2)->currentMode->id, other->id);
    platform::setDDCServicePresent(root, 2, true);
    auto like = *platform::findDisplay(root, 2);
    platform::unplugDisplay(root, 2);
    rig.pass(1s);
    like.id = 0;
    auto replugged = platform::plugDisplay(root, like);
    rig.pass(5s);
    ASSERT_TRUE(rig.shown(replugged));
    EXPECT_EQ(brightnessOf(replugged), before);
}

// A level the user set is remembered with the back-end it was set on, and put back only on that one: one set on
// the overlay while the monitor's DDC service was missing never reaches its hardware once the service is back,
// and one set on the hardware never dims the overlay of a monitor that comes back without its service.
TEST(PictureSafetyLevels, ALevelIsPutBackOnlyOnTheBackEndItWasSetOn) {
    for (const bool setOnOverlay : {true, false}) {
        SCOPED_TRACE(setOnOverlay ? "set on the overlay" : "set on the hardware");
        test::StandInDisplays rig;
        auto root = rig.machine.root();
        auto brightnessOf = [&](std::uint32_t id) { return rig.vcpOf(id, 0x10); };
        if (setOnOverlay) platform::setDDCServicePresent(root, 2, false);
        rig.launch();
        ASSERT_EQ(rig.controller->softwareBrightnessIDs().count(2), setOnOverlay ? 1u : 0u);
        rig.controller->setBrightness(*rig.shown(2), true, 0.3);
        rig.pass(2s);
        const auto before = brightnessOf(2);
        ASSERT_TRUE(before);
        auto monitor = *rig.shown(2);
        auto other = std::find_if(monitor.modes.begin(), monitor.modes.end(), [&](const DisplayMode& mode) {
            return mode.usable && mode.id != monitor.currentModeID;
        });
        ASSERT_NE(other, monitor.modes.end());
        rig.controller->setDisplayMode(monitor, other->id);
        rig.pass(2s);
        ASSERT_EQ(platform::findDisplay(root, 2)->currentMode->id, other->id);
        // Away and back, with its DDC service back or gone.
        rig.setOnline(2, false);
        rig.pass(1s);
        platform::setDDCServicePresent(root, 2, setOnOverlay);
        rig.setOnline(2, true);
        rig.pass(5s);
        ASSERT_TRUE(rig.shown(2));
        ASSERT_EQ(rig.controller->softwareBrightnessIDs().count(2), setOnOverlay ? 0u : 1u);
        EXPECT_EQ(brightnessOf(2), before);
        if (!setOnOverlay) {
            EXPECT_EQ(rig.controller->brightness().at(2), 1.0) << "the overlay stays neutral";
        }
    }
}

// ---- Never no picture, as a property ----

// What the generator needs to know: nothing; the machine itself is the model of the rule.
struct NoModel {};
using PictureCommand = rc::state::Command<NoModel, test::StandInDisplays>;

std::vector<platform::SimDisplay> externalsOf(test::StandInDisplays& rig) {
    std::vector<platform::SimDisplay> found;
    for (const auto& display : platform::readDisplays(rig.machine.root()))
        if (!display.builtin) found.push_back(display);
    return found;
}
// The published record of the external display at this index, if kivo runs and lists one.
std::optional<DisplayRecord> listedExternal(test::StandInDisplays& rig, std::size_t index) {
    std::vector<DisplayRecord> found;
    for (const auto& record : rig.controller->displays())
        if (!record.builtin) found.push_back(record);
    if (found.empty()) return std::nullopt;
    return found[index % found.size()];
}

// A step on the machine, then two seconds of virtual time.
struct MachineStep : PictureCommand {
    std::size_t index = *rc::gen::inRange<std::size_t>(0, 4);
    bool on = *rc::gen::arbitrary<bool>();
    void run(const NoModel&, test::StandInDisplays& rig) const override {
        act(rig);
        rig.pass(Seconds(2), Seconds(0.5));
    }
    virtual void act(test::StandInDisplays& rig) const = 0;
    // The external display this step is about, if any is connected.
    std::optional<platform::SimDisplay> external(test::StandInDisplays& rig) const {
        auto externals = externalsOf(rig);
        if (externals.empty()) return std::nullopt;
        return externals[index % externals.size()];
    }
};

struct Plug : MachineStep {
    void act(test::StandInDisplays& rig) const override {
        auto like = external(rig);
        if (!like) return;
        like->id = 0;
        like->serial = on ? 0 : like->serial + 1;
        like->originX += 4000;
        // A model of its own: beside a connected monitor of the same vendor and model the DDC channel search
        // refuses to guess, so the new one has no channel, and kivo judges a monitor it never read by its
        // screen alone, as it does one without DDC. Its standby button is then out of kivo's sight, which no
        // rule can answer. A twin plugged beside a monitor makes both so from then on; a standby seen before
        // stays on kivo's record by their shared key.
        for (const auto& display : externalsOf(rig)) like->model = std::max(like->model, display.model + 1);
        auto id = platform::plugDisplay(rig.machine.root(), *like);
        // A copy of a monitor that is off arrives off: the machine's doing, not kivo's.
        if (!like->online) rig.offlineSpells.insert(id);
    }
    void show(std::ostream& out) const override { out << "plug a monitor" << (on ? " without a serial" : ""); }
};
struct Unplug : MachineStep {
    void act(test::StandInDisplays& rig) const override {
        if (auto display = external(rig)) platform::unplugDisplay(rig.machine.root(), display->id);
    }
    void show(std::ostream& out) const override { out << "unplug external #" << index; }
};
struct Twin : MachineStep {
    void act(test::StandInDisplays& rig) const override {
        if (auto display = external(rig)) platform::plugTwin(rig.machine.root(), display->id, true);
    }
    void show(std::ostream& out) const override { out << "plug a twin of external #" << index; }
};
struct MonitorButton : MachineStep {
    void act(test::StandInDisplays& rig) const override {
        if (auto display = external(rig)) {
            platform::setVCPValue(rig.machine.root(), display->id, ddcPowerCode, on ? ddcPowerOn : 4);
            rig.standbyByKivo.erase(display->id);
        }
    }
    void show(std::ostream& out) const override {
        out << (on ? "wake" : "standby") << " external #" << index << " with its button";
    }
};
struct SilentDDC : MachineStep {
    void act(test::StandInDisplays& rig) const override {
        if (auto display = external(rig)) platform::setDDCFault(rig.machine.root(), display->id, "transferFailure", on);
    }
    void show(std::ostream& out) const override {
        out << "external #" << index << (on ? " stops" : " starts") << " answering DDC";
    }
};
// The same monitor unplugged and plugged again: a new ID, its own settings kept (input, power), with or
// without its serial number (some connections do not pass it on).
void replug(test::StandInDisplays& rig, std::optional<platform::SimDisplay> like, bool withoutSerial) {
    if (!like) return;
    auto old = like->id;
    auto values = platform::ddcMonitor(rig.machine.root(), old).vcp;
    platform::unplugDisplay(rig.machine.root(), old);
    like->id = 0;
    if (withoutSerial) like->serial = 0;
    // A new connection comes up on screen, unless the monitor is offline on its own.
    like->online = like->online || rig.offlineSpells.count(old) == 0;
    auto id = platform::plugDisplay(rig.machine.root(), *like);
    for (const auto& [code, value] : values) platform::setVCPValue(rig.machine.root(), id, code, value.current);
    if (rig.inputsChosenAtMonitor.erase(old)) rig.inputsChosenAtMonitor.insert(id);
    if (auto left = rig.inputsLeftAtMonitor.extract(old)) rig.inputsLeftAtMonitor[id] = left.mapped();
    // A monitor offline on its own stays so under its new ID: kivo did not turn it off.
    if (rig.offlineSpells.erase(old)) rig.offlineSpells.insert(id);
    if (rig.darkWhenChannelWent.erase(old)) rig.darkWhenChannelWent.insert(id);
    if (rig.standbyByKivo.erase(old)) rig.standbyByKivo.insert(id);
}
struct Replug : MachineStep {
    void act(test::StandInDisplays& rig) const override { replug(rig, external(rig), on); }
    void show(std::ostream& out) const override {
        out << "replug external #" << index << " under a new ID" << (on ? " without its serial" : "");
    }
};
// The connection loses or regains its DDC service: no channel at all, not a silent one.
struct DDCChannel : MachineStep {
    void act(test::StandInDisplays& rig) const override {
        if (auto display = external(rig)) platform::setDDCServicePresent(rig.machine.root(), display->id, on);
    }
    void show(std::ostream& out) const override {
        out << "external #" << index << (on ? " regains" : " loses") << " its DDC channel";
    }
};
// Standby with the monitor's own button, and its DDC channel gone before kivo reads it: a monitor that
// answers for its power now, so kivo knows it reports it (unless that could not be put on record).
struct StandbyThenChannelGoes : MachineStep {
    void act(test::StandInDisplays& rig) const override {
        auto display = external(rig);
        if (!display || !rig.ddcChannelFound(display->id)) return;
        const auto root = rig.machine.root();
        if (platform::ddcMonitor(root, display->id).faults.transferFailure) return;
        platform::setVCPValue(root, display->id, ddcPowerCode, 4);
        platform::setDDCServicePresent(root, display->id, false);
        rig.darkWhenChannelWent.insert(display->id);
        rig.standbyByKivo.erase(display->id);
    }
    void show(std::ostream& out) const override {
        out << "external #" << index << " goes into standby with its button and loses its DDC channel";
    }
};
// Another process keeps a copy of kivo's settings file, and later renames it into place; kivo's settings
// watcher takes it up.
struct OlderSettings : MachineStep {
    void act(test::StandInDisplays& rig) const override {
        const auto copy = rig.machine.root() / "settings-copy.json";
        if (!on) {
            std::ofstream(copy) << platform::readState("defaults/com.kivokit.app").dump();
            return;
        }
        std::ifstream in(copy);
        if (!in) return;
        const auto older = nlohmann::json::parse(in);
        platform::writeState("defaults/com.kivokit.app", older);
        if (rig.controller) rig.defaults.lookAtFile();
    }
    void show(std::ostream& out) const override {
        out << (on ? "another process puts its older copy of the settings back"
                   : "another process copies the settings");
    }
};
// The external display's switch on the Displays page.
struct ExternalSwitch : MachineStep {
    void act(test::StandInDisplays& rig) const override {
        if (auto record = listedExternal(rig, index)) rig.controller->setDisplayEnabled(*record, on);
    }
    void show(std::ostream& out) const override { out << "external #" << index << " switch " << (on ? "on" : "off"); }
};
// "Display power" on the Displays page: standby over DDC as kivo's own act, or the monitor woken.
struct DisplayPowerByKivo : MachineStep {
    void act(test::StandInDisplays& rig) const override {
        auto record = listedExternal(rig, index);
        if (!record) return;
        const auto wanted = on ? ddcPowerOn : 4;
        // Kivo's act only when its write is what changed the monitor.
        const bool already = rig.vcpOf(record->id, ddcPowerCode).value_or(ddcPowerOn) == wanted;
        rig.controller->setDeviceControl(*record, "power", wanted);
        rig.pass(Seconds(2), Seconds(0.5));
        if (!already && rig.vcpOf(record->id, ddcPowerCode) == wanted) {
            if (on)
                rig.standbyByKivo.erase(record->id);
            else
                rig.standbyByKivo.insert(record->id);
        }
    }
    void show(std::ostream& out) const override {
        out << "kivo's Display power " << (on ? "wakes" : "puts into standby") << " external #" << index;
    }
};
// Mirroring from the Displays page: an external display mirrors the built-in panel, or stops.
struct Mirroring : MachineStep {
    void act(test::StandInDisplays& rig) const override {
        auto record = listedExternal(rig, index);
        auto builtIn = rig.findBuiltIn();
        if (!record || !builtIn) return;
        rig.controller->setMirroring(*record, on ? builtIn->id : 0);
    }
    void show(std::ostream& out) const override {
        out << "external #" << index << (on ? " mirrors the built-in" : " stops mirroring");
    }
};
struct InputByKivo : MachineStep {
    void run(const NoModel& model, test::StandInDisplays& rig) const override {
        auto record = listedExternal(rig, index);
        if (!record) return MachineStep::run(model, rig);
        const auto id = record->id;
        const auto before = rig.inputOf(id).value_or(test::StandInDisplays::ownInput);
        MachineStep::run(model, rig);
        // What the user chose at the monitor stands until kivo's write really changes the input: choosing
        // the input it shows already changes nothing, and kivo may refuse a switch it cannot judge (which
        // input shows this computer is known only for one kivo switched away itself). kivo's record then holds
        // the input chosen there, so kivo's picker moving it back there undoes kivo's switch: the choice stands.
        const auto after = rig.inputOf(id).value_or(test::StandInDisplays::ownInput);
        if (after == before) return;
        auto left = rig.inputsLeftAtMonitor.find(id);
        if (rig.inputsChosenAtMonitor.erase(id)) {
            rig.inputsLeftAtMonitor[id] = before;
        } else if (left != rig.inputsLeftAtMonitor.end() && left->second == after) {
            rig.inputsChosenAtMonitor.insert(id);
            rig.inputsLeftAtMonitor.erase(left);
        }
    }
    void act(test::StandInDisplays& rig) const override {
        auto record = listedExternal(rig, index);
        if (!record) return;
        rig.controller->setDeviceControl(*record, "input", on ? test::StandInDisplays::ownInput : 17);
    }
    void show(std::ostream& out) const override {
        out << "kivo's picker switches external #" << index << (on ? " to its own input" : " away");
    }
};
struct InputAtMonitor : MachineStep {
    void act(test::StandInDisplays& rig) const override {
        auto display = external(rig);
        if (!display) return;
        platform::setVCPValue(rig.machine.root(), display->id, ddcInputCode, on ? test::StandInDisplays::ownInput : 17);
        rig.inputsLeftAtMonitor.erase(display->id);
        if (on)
            rig.inputsChosenAtMonitor.erase(display->id);
        else
            rig.inputsChosenAtMonitor.insert(display->id);
    }
    void show(std::ostream& out) const override {
        out << "the monitor's buttons switch external #" << index << (on ? " to its own input" : " away");
    }
};
struct OfflineSpell : MachineStep {
    void act(test::StandInDisplays& rig) const override {
        if (auto display = external(rig)) rig.setOnline(display->id, on);
    }
    void show(std::ostream& out) const override { out << "external #" << index << (on ? " online" : " offline"); }
};
struct BuiltInSwitch : MachineStep {
    void act(test::StandInDisplays& rig) const override {
        for (const auto& record : rig.controller->displays())
            if (record.builtin) return rig.controller->setDisplayEnabled(record, on);
    }
    void show(std::ostream& out) const override { out << "built-in switch " << (on ? "on" : "off"); }
};
struct EnableFails : MachineStep {
    void act(test::StandInDisplays& rig) const override {
        platform::setDisplayFault(rig.machine.root(), "enable", 1, platform::displayFailure,
                                  static_cast<int>(index) + 1);
    }
    void show(std::ostream& out) const override { out << "turning the built-in on fails " << index + 1 << " times"; }
};
struct SettingsFileFault : MachineStep {
    int state = *rc::gen::inRange(0, 5);
    void act(test::StandInDisplays& rig) const override {
        platform::clearFileFaults(rig.machine.root());
        rig.settingsLock.reset();
        const std::optional<FileOperation> failing[] = {std::nullopt, FileOperation::read, FileOperation::write,
                                                        FileOperation::rename, std::nullopt};
        if (failing[state])
            platform::setFileFault(rig.machine.root(),
                                   {"com.kivokit.app.json", *failing[state],
                                    *failing[state] == FileOperation::read ? EIO : ENOSPC, std::nullopt});
        if (state == 4)
            rig.settingsLock.emplace(platform::stateLockFile(rig.machine.root(), "defaults/com.kivokit.app"));
    }
    void show(std::ostream& out) const override {
        const char* states[] = {"reads and writes again", "cannot be read", "cannot be written",
                                "cannot be renamed into place", "is locked by another process"};
        out << "the settings file " << states[state];
    }
};
// kivo and its watchdog die together (a power loss), and kivo is launched again.
struct PowerLoss : MachineStep {
    void act(test::StandInDisplays& rig) const override {
        rig.powerLoss();
        rig.launch();
    }
    void show(std::ostream& out) const override { out << "power loss, relaunch"; }
};
struct SleepOrWake : MachineStep {
    void act(test::StandInDisplays& rig) const override {
        if (on)
            platform::wakeMachine(rig.machine.root());
        else
            platform::sleepMachine(rig.machine.root());
    }
    void show(std::ostream& out) const override { out << (on ? "wake" : "sleep"); }
};
struct Relaunch : MachineStep {
    void act(test::StandInDisplays& rig) const override {
        if (on)
            rig.quit();
        else
            rig.crash();
        rig.launch();
    }
    void show(std::ostream& out) const override { out << (on ? "quit" : "crash") << " and relaunch"; }
};
// The machine changes while kivo is not running, between a quit or a crash and the relaunch.
struct ChangeWhileNotRunning : MachineStep {
    int change = *rc::gen::inRange(0, 5);
    void act(test::StandInDisplays& rig) const override {
        if (on)
            rig.quit();
        else
            rig.crash();
        auto display = external(rig);
        if (display) {
            auto root = rig.machine.root();
            switch (change) {
            case 0: platform::plugTwin(root, display->id, true); break;
            case 1: replug(rig, display, false); break;
            case 2: replug(rig, display, true); break;
            case 3: platform::setDDCServicePresent(root, display->id, false); break;
            case 4:
                platform::setVCPValue(root, display->id, ddcPowerCode, 4);
                rig.standbyByKivo.erase(display->id);
                break;
            }
        }
        rig.launch();
    }
    void show(std::ostream& out) const override {
        const char* changes[] = {"a twin of it arrives", "it is replugged under a new ID",
                                 "it is replugged under a new ID without its serial", "it loses its DDC channel",
                                 "it goes into standby with its button"};
        out << (on ? "quit" : "crash") << ", external #" << index << ": " << changes[change] << ", relaunch";
    }
};

// Whatever kivo turned off, switched away or put into standby is on record, or undone: read from the file as
// the next launch reads it.
void actsOnRecordOrUndone(test::StandInDisplays& rig) {
    platform::clearFileFaults(rig.machine.root());
    rig.settingsLock.reset();
    auto stored = platform::readState("defaults/com.kivokit.app");
    auto recordOf = [&](const char* key) {
        std::map<std::string, std::int64_t> record;
        if (!stored.contains(key)) return record;
        auto value = platform::DefaultValue::fromJSON(stored[key]);
        if (value.type() != platform::DefaultValue::Type::dictionary) return record;
        for (const auto& [entry, number] : value.asDictionary())
            if (number.type() == platform::DefaultValue::Type::integer) record[entry] = number.asInteger();
        return record;
    };
    std::set<std::int64_t> turnedOff;
    for (const auto& [key, id] : recordOf(disabledExternalDisplaysKey)) turnedOff.insert(id);
    const auto inputs = recordOf(inputsBeforeKivoKey);
    const auto readings = recordOf(ddcPowerReadingsKey);
    for (const auto& display : externalsOf(rig)) {
        if (!display.online && !rig.offlineSpells.count(display.id)) RC_ASSERT(turnedOff.count(display.id));
        // A connection may not pass the serial number on: the record is by vendor and model then.
        const auto model = std::to_string(display.vendor) + "-" + std::to_string(display.model) + "-";
        if (rig.standbyByKivo.count(display.id) &&
            rig.vcpOf(display.id, ddcPowerCode).value_or(ddcPowerOn) != ddcPowerOn)
            RC_ASSERT(std::any_of(readings.begin(), readings.end(), [&](const auto& entry) {
                return entry.first.starts_with(model) && entry.second != ddcPowerOn;
            }));
        std::optional<std::int64_t> input;
        for (const auto& [code, value] : platform::ddcMonitor(rig.machine.root(), display.id).vcp)
            if (code == ddcInputCode) input = value.current;
        if (input.value_or(test::StandInDisplays::ownInput) == test::StandInDisplays::ownInput ||
            rig.inputsChosenAtMonitor.count(display.id))
            continue;
        RC_ASSERT(std::any_of(inputs.begin(), inputs.end(), [&](const auto& entry) {
            return entry.first.starts_with(model) && entry.second == test::StandInDisplays::ownInput;
        }));
    }
}

// Once the machine settles, awake, some display shows this computer's picture.
void checkNeverNoPicture() {
    test::StandInDisplays rig;
    rig.launch();
    rc::state::check(
        NoModel{}, rig,
        rc::state::gen::execOneOfWithArgs<
            Plug, Unplug, Replug, Twin, MonitorButton, SilentDDC, DDCChannel, InputByKivo, InputAtMonitor, OfflineSpell,
            BuiltInSwitch, BuiltInSwitch, ExternalSwitch, SettingsFileFault, Mirroring, EnableFails, SleepOrWake,
            Relaunch, ChangeWhileNotRunning, StandbyThenChannelGoes, OlderSettings, PowerLoss, DisplayPowerByKivo>());
    if (platform::machineAsleep()) platform::wakeMachine(rig.machine.root());
    rig.pass(Seconds(90), Seconds(1));
    RC_ASSERT(rig.machineShowsAPicture());

    // A power loss and a relaunch without a quit: what kivo turned off, switched away or put into standby was on
    // record when the power went, or undone, and the relaunch shows a picture.
    rig.powerLoss();
    actsOnRecordOrUndone(rig);
    rig.launch();
    rig.pass(Seconds(30), Seconds(1));
    RC_ASSERT(rig.machineShowsAPicture());

    // And once it has quit.
    rig.quit();
    actsOnRecordOrUndone(rig);
}

TEST(PictureSafetyProperty, NeverNoPicture) { test::checkProperty(checkNeverNoPicture, 150, 20); }

} // namespace
} // namespace kivo
