// kivo's acts on a display (a monitor turned off, switched to another input, put into standby; the built-in
// panel turned off) are entries of the app's one ledger: its read of the settings and its quit alone store them again
// or undo them, where the monitor is now. On the stand-in machine, with the ledger shared across a relaunch as the
// app's is.
#include "StandInDisplays.h"
#include "platform/control/FileFaults.h"
#include "platform/core/StateStore.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace kivo {
namespace {

using namespace std::chrono_literals;

enum class Act { turnOff, switchInput, standby, builtInOff };
enum class End {
    // The ledger's own read, before any other: the settings show what their file holds.
    ledgersReadThenPowerLoss,
    // The display controller's read first, as the app's may come first: it writes the record back, and the
    // settings show it from then on though their file did not take it.
    bothReadsThenPowerLoss,
    quit,
};

struct Row {
    const char* name;
    Act act;
    // Replugged under a new ID after the act: its record, made under the old ID, follows it there.
    bool replugged;
};

const Row rows[] = {
    {"turned off", Act::turnOff, false},
    {"switched to another input", Act::switchInput, false},
    {"switched to another input, then replugged", Act::switchInput, true},
    {"put into standby", Act::standby, false},
    {"built-in panel turned off", Act::builtInOff, false},
};

// The act, then the settings file cannot be written and another process puts back a copy from before it: the
// record is gone and cannot be stored again. The ledger's own read (as it does when the file changes) undoes the
// act at once, before a power loss can leave it with no record; or the quit undoes it before kivo has gone, an
// undo that its own read of the settings called for included, not left waiting for a turn it never gets once the
// process ends (the built-in panel is then on before the quit's own look for it, which restores nothing more).
// Either way the relaunch finds the monitor on, on its own input, wherever it is now, and the panel on.
TEST(MonitorActsInTheLedger, AnActWhoseRecordTheFileLostAndCannotTakeIsUndoneByTheLedgerWhereTheMonitorIsNow) {
    for (const auto& [end, ending] :
         {std::pair{End::ledgersReadThenPowerLoss, "the ledger's read"},
          std::pair{End::bothReadsThenPowerLoss, "the controller's read, then the ledger's"},
          std::pair{End::quit, "the quit"}})
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.name) + ", " + ending);
            LastingActs ledger;
            test::StandInDisplays rig;
            rig.ledger = &ledger;
            const auto root = rig.machine.root();
            rig.launch();
            const auto older = platform::readState("defaults/com.kivokit.app");
            switch (row.act) {
            case Act::turnOff: rig.controller->setDisplayEnabled(*rig.shown(2), false); break;
            case Act::switchInput: rig.controller->setDeviceControl(*rig.shown(2), "input", 17); break;
            case Act::standby: rig.controller->setDeviceControl(*rig.shown(2), "power", 4); break;
            case Act::builtInOff: rig.controller->setDisplayEnabled(*rig.shown(1), false); break;
            }
            rig.pass(2s);
            ASSERT_NE(platform::readState("defaults/com.kivokit.app"), older)
                << "on record: " << rig.controller->message();
            std::uint32_t monitor = 2;
            if (row.replugged) {
                auto like = *platform::findDisplay(root, monitor);
                platform::unplugDisplay(root, monitor);
                rig.pass(1s);
                like.id = 0;
                monitor = platform::plugDisplay(root, like);
                platform::setVCPValue(root, monitor, ddcInputCode, 17);
                rig.controller->refreshDisplays(true);
                rig.pass(2s);
            }
            platform::setFileFault(root, {"com.kivokit.app.json", FileOperation::write, EIO, std::nullopt});
            platform::updateState("defaults/com.kivokit.app", [&](nlohmann::json& state) { state = older; });
            if (end == End::quit) {
                bool undone = false;
                rig.atProcessEnd = [&] {
                    undone = platform::findDisplay(root, 1)->online && platform::findDisplay(root, monitor)->online &&
                             rig.inputOf(monitor) == test::StandInDisplays::ownInput &&
                             rig.vcpOf(monitor, ddcPowerCode) == ddcPowerOn;
                };
                rig.quit();
                EXPECT_TRUE(undone) << "undone by the time the process ends";
                EXPECT_FALSE(rig.builtInTurnedOnByQuit);
            } else {
                if (end == End::bothReadsThenPowerLoss) {
                    rig.defaults.lookAtFile();
                    rig.pass(1s);
                }
                ledger.storeWasRead();
                rig.pass(2s);
                rig.powerLoss();
            }
            platform::clearFileFaults(root);
            rig.launch();
            rig.pass(2s);
            EXPECT_TRUE(platform::findDisplay(root, monitor)->online);
            EXPECT_EQ(rig.inputOf(monitor), test::StandInDisplays::ownInput);
            EXPECT_EQ(rig.vcpOf(monitor, ddcPowerCode), ddcPowerOn);
            EXPECT_TRUE(platform::findDisplay(root, 1)->online);
        }
}

// A standby is on record only by the monitor's reading, which also holds what the monitor merely reported. One on
// record from an earlier run that the monitor still shows at the launch is kept by the ledger as kivo's: when an
// older copy without it is put back while the file takes nothing, the monitor is woken before a power loss can
// leave it dark with no record. A standby the monitor reported in this run (its own button) is not kivo's act,
// and stays.
TEST(MonitorActsInTheLedger, AStandbyOnRecordFromAnEarlierRunIsTheLedgersButOneTheMonitorReportedInThisRunIsNot) {
    for (const bool earlierRun : {true, false}) {
        SCOPED_TRACE(earlierRun ? "set by kivo in an earlier run" : "reported by the monitor in this run");
        LastingActs firstRun;
        LastingActs secondRun;
        test::StandInDisplays rig;
        rig.ledger = &firstRun;
        const auto root = rig.machine.root();
        rig.launch();
        const auto older = platform::readState("defaults/com.kivokit.app");
        if (earlierRun) {
            rig.controller->setDeviceControl(*rig.shown(2), "power", 4);
            rig.pass(2s);
            ASSERT_EQ(rig.vcpOf(2, ddcPowerCode), 4) << rig.controller->message();
            rig.powerLoss();
            rig.ledger = &secondRun;
            rig.launch();
        } else {
            platform::setVCPValue(root, 2, ddcPowerCode, 4);
            rig.controller->refreshDisplays(true);
        }
        rig.pass(2s);
        ASSERT_NE(platform::readState("defaults/com.kivokit.app"), older) << "the standby reading on record";
        platform::setFileFault(root, {"com.kivokit.app.json", FileOperation::write, EIO, std::nullopt});
        platform::updateState("defaults/com.kivokit.app", [&](nlohmann::json& state) { state = older; });
        rig.ledger->storeWasRead();
        rig.pass(2s);
        EXPECT_EQ(rig.vcpOf(2, ddcPowerCode), earlierRun ? ddcPowerOn : 4);
    }
}

} // namespace
} // namespace kivo
