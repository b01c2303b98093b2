// What kivo did to each monitor, kept by hardware key in settings: the stored format, a restart, and a
// settings file read again.
#include "displays/MonitorMemory.h"

#include "DisplayFixtures.h"
#include "platform/control/FileFaults.h"
#include "platform/core/StateStore.h"
#include "support/TestSupport.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace kivo {
namespace {

using platform::DefaultValue;
using test::display;

// One run of kivo: its ledger of lasting acts, and what it remembers of the monitors.
struct KivoRun {
    KivoRun(platform::UserDefaults& defaults, MonitorUndo undo) : memory(defaults, ledger, std::move(undo)) {}
    LastingActs ledger;
    MonitorMemory memory;
};

class MonitorMemoryTest : public ::testing::Test {
  protected:
    test::TempMachine machine;
    // What the ledger undid on the machine: the IDs turned on, and each ID with the input it was switched back to.
    std::vector<std::uint32_t> turnedOn;
    std::vector<std::pair<std::uint32_t, std::int64_t>> switchedBack;
    MonitorUndo undo{
        .turnOn = [this](std::uint32_t id) { turnedOn.push_back(id); },
        .switchBack = [this](std::uint32_t id, std::int64_t input) { switchedBack.emplace_back(id, input); },
    };
    platform::UserDefaults defaults{"com.kivokit.app"};
    DisplayRecord withSerial = display({.id = 2, .serial = 77});
    // Twins without a serial number share a hardware key.
    DisplayRecord twin = display({.id = 3}), otherTwin = display({.id = 4});
};

TEST_F(MonitorMemoryTest, WhatKivoDidIsStoredByHardwareKeyAndReadBackAfterARestart) {
    {
        KivoRun memoryRun(defaults, undo);
        auto& memory = memoryRun.memory;
        memory.read();
        memory.setInputBeforeKivo(withSerial, 15);
        memory.setInputBeforeKivo(twin, 17);
        memory.noteReportedPower(twin, 1);
        memory.recordTurnedOff(withSerial, {withSerial});
        memory.persistTurnedOff();
    }
    EXPECT_EQ(defaults.object(inputsBeforeKivoKey),
              DefaultValue::dictionary(
                  {{"7789-23306-0#3", DefaultValue::integer(17)}, {"7789-23306-77#2", DefaultValue::integer(15)}}));
    EXPECT_EQ(defaults.object(ddcPowerMonitorsKey), DefaultValue::array({DefaultValue::string("7789-23306-0")}));
    EXPECT_EQ(defaults.object(disabledExternalDisplaysKey),
              DefaultValue::dictionary({{"7789-23306-77", DefaultValue::integer(2)}}));

    KivoRun restartedRun(defaults, undo);
    auto& restarted = restartedRun.memory;
    restarted.read();
    restarted.noteConnected({withSerial, twin, otherTwin});
    EXPECT_EQ(restarted.inputBeforeKivo(withSerial), 15);
    EXPECT_EQ(restarted.inputBeforeKivo(twin), 17);
    EXPECT_EQ(restarted.inputBeforeKivo(otherTwin), std::nullopt) << "a connected twin's input is its own";
    EXPECT_TRUE(restarted.reportedPower(otherTwin)) << "power is known by hardware key, twins alike";
    EXPECT_FALSE(restarted.reportedPower(withSerial));
    EXPECT_EQ(restarted.turnedOff().displayIDs, (std::map<std::string, std::uint32_t>{{"7789-23306-77", 2}}));

    restarted.setInputBeforeKivo(withSerial, std::nullopt);
    EXPECT_EQ(defaults.object(inputsBeforeKivoKey),
              DefaultValue::dictionary({{"7789-23306-0#3", DefaultValue::integer(17)}}));
}

// A file another process wrote, or an older copy the user put back: its records are taken up, a monitor
// once known to report its power is never forgotten, and a record of a monitor kivo switched away or turned
// off that is still so is kept and goes back on record. Dropped, it would leave the monitor counted as
// showing this Mac's picture, or dark and never offered; kept too long, it only offers a monitor or counts
// one as without a picture until it is seen again.
TEST_F(MonitorMemoryTest, TheSettingsFileReadAgainAddsItsRecordsAndNeverDropsWhatKivoDidToAMonitorStillSo) {
    KivoRun memoryRun(defaults, undo);
    auto& memory = memoryRun.memory;
    memory.read();
    auto offTwin = display({.id = 5}), offTwinSibling = display({.id = 6});
    std::vector<DisplayRecord> list{withSerial, twin, offTwin, offTwinSibling};
    memory.noteConnected(list);
    memory.noteReportedPower(withSerial, 1);
    memory.setInputBeforeKivo(withSerial, 15);
    ASSERT_TRUE(memory.turnOffThenAct(offTwin, list, [] {}));
    auto serialOff = display({.id = 7, .serial = 99});
    ASSERT_TRUE(memory.turnOffThenAct(serialOff, {serialOff}, [] {}));
    auto turnedOff = memory.turnedOff();
    ASSERT_EQ(turnedOff.displayIDs.size(), 2u);
    ASSERT_EQ(turnedOff.twins.size(), 1u);

    // An older copy put back: none of what kivo did, and records of its own.
    defaults.set(ddcPowerMonitorsKey, DefaultValue::array({}));
    defaults.set(inputsBeforeKivoKey, DefaultValue::dictionary({{"7789-23306-0#3", DefaultValue::integer(17)}}));
    defaults.set(disabledExternalDisplaysKey, DefaultValue::dictionary({{"7789-23306-55", DefaultValue::integer(11)}}));
    defaults.set(disabledExternalTwinsKey, DefaultValue::dictionary({}));
    memory.read();
    EXPECT_TRUE(memory.reportedPower(withSerial));
    EXPECT_EQ(memory.inputBeforeKivo(withSerial), 15) << "still switched away";
    EXPECT_EQ(memory.inputBeforeKivo(twin), 17);
    auto kept = turnedOff;
    kept.displayIDs["7789-23306-55"] = 11;
    EXPECT_EQ(memory.turnedOff(), kept);
    // On record again, at once: a crash before the next list must not lose it.
    EXPECT_EQ(defaults.object(inputsBeforeKivoKey),
              DefaultValue::dictionary(
                  {{"7789-23306-0#3", DefaultValue::integer(17)}, {"7789-23306-77#2", DefaultValue::integer(15)}}));
    EXPECT_EQ(
        readDisabledExternals(defaults.object(disabledExternalDisplaysKey), defaults.object(disabledExternalTwinsKey)),
        kept);
    KivoRun restartedRun(defaults, undo);
    auto& restarted = restartedRun.memory;
    restarted.read();
    EXPECT_EQ(restarted.turnedOff(), kept);

    // Offered while off; gone from the record once seen again.
    auto offline = [](DisplayRecord record) {
        record.online = record.active = false;
        return record;
    };
    std::vector<DisplayRecord> now{withSerial, twin, offline(offTwin), offTwinSibling, offline(serialOff)};
    memory.noteConnected(now);
    auto offered = memory.offerTurnedOff(now);
    EXPECT_TRUE(offered.contains(offTwin.id));
    EXPECT_TRUE(offered.contains(serialOff.id));
    now = {withSerial, twin, offTwin, offTwinSibling, serialOff};
    memory.noteConnected(now);
    memory.offerTurnedOff(now);
    memory.persistTurnedOff();
    memory.read();
    EXPECT_EQ(memory.turnedOff().displayIDs, (std::map<std::string, std::uint32_t>{{"7789-23306-55", 11}}));
    // A file with the record of a twin turned off but without the count of its twins: the count stays too.
    // Without it, the twins online would be taken for the monitor come back once it is replugged unseen.
    ASSERT_TRUE(memory.turnOffThenAct(offTwin, list, [] {}));
    defaults.set(disabledExternalTwinsKey, DefaultValue::dictionary({}));
    memory.read();
    auto replugged = offline(display({.id = 9}));
    now = {withSerial, twin, offTwinSibling, replugged};
    memory.noteConnected(now);
    EXPECT_EQ(memory.offerTurnedOff(now).at(replugged.id), "7789-23306-0#5");
    EXPECT_EQ(readIntegerMap(defaults.object(disabledExternalTwinsKey)),
              (std::map<std::string, std::int64_t>{{"7789-23306-0#5", 3}}));
    memory.forgetTurnedOff("7789-23306-0#5");
    memory.persistTurnedOff();

    // Showing its own input again, the monitor has nothing left to keep.
    memory.setInputBeforeKivo(withSerial, std::nullopt);
    defaults.set(inputsBeforeKivoKey, DefaultValue::dictionary({}));
    memory.read();
    EXPECT_EQ(memory.inputBeforeKivo(withSerial), std::nullopt);
}

// The latest power reading is on record, under the monitor that gave it (beside a twin that shares its key,
// under its twin key), and outlives a restart. An older settings file put back without the power records
// does not erase them: kivo writes back what it learned, so a kill after it still knows the monitor
// reports its power.
TEST_F(MonitorMemoryTest, ThePowerRecordsAreKeptByTheMonitorThatGaveThemAndOutliveAnOlderFile) {
    auto readings = [&] { return readIntegerMap(defaults.object(ddcPowerReadingsKey)); };
    using Readings = std::map<std::string, std::int64_t>;
    {
        KivoRun memoryRun(defaults, undo);
        auto& memory = memoryRun.memory;
        memory.read();
        memory.noteConnected({withSerial});
        memory.noteReportedPower(withSerial, 1);
        memory.noteReportedPower(withSerial, 4);
    }
    EXPECT_EQ(readings(), (Readings{{"7789-23306-77", 4}})) << "in standby when last read";
    KivoRun restartedRun(defaults, undo);
    auto& restarted = restartedRun.memory;
    restarted.read();
    restarted.noteConnected({twin, otherTwin});
    EXPECT_TRUE(restarted.reportedPower(withSerial));
    restarted.noteReportedPower(twin, 1);
    restarted.noteReportedPower(otherTwin, 4);
    const Readings all{{"7789-23306-77", 4}, {"7789-23306-0#3", 1}, {"7789-23306-0#4", 4}};
    EXPECT_EQ(readings(), all);
    // A monitor that never gave a reading is not known to report its power.
    EXPECT_FALSE(restarted.reportedPower(display({.id = 5, .vendor = 1, .model = 2})));

    defaults.set(ddcPowerMonitorsKey, DefaultValue::array({}));
    defaults.set(ddcPowerReadingsKey, DefaultValue::dictionary({}));
    restarted.read();
    EXPECT_EQ(readings(), all);
    EXPECT_EQ(readTextSet(defaults.object(ddcPowerMonitorsKey)),
              (std::set<std::string>{"7789-23306-0", "7789-23306-77"}));
    KivoRun againRun(defaults, undo);
    auto& again = againRun.memory;
    again.read();
    EXPECT_TRUE(again.reportedPower(withSerial));
    EXPECT_TRUE(again.reportedPower(display({.id = 9})));
}

// While the settings cannot be stored, nothing kivo would do to a monitor goes on record, and the settings
// are left holding what they held, so a later write stores nothing of a change that was never made.
TEST_F(MonitorMemoryTest, ARecordThatCannotBeStoredBeforeTheActLeavesNothingBehind) {
    KivoRun memoryRun(defaults, undo);
    auto& memory = memoryRun.memory;
    memory.read();
    memory.noteConnected({withSerial});
    memory.noteReportedPower(withSerial, 1);
    platform::setFileFault(machine.root(), {"com.kivokit.app.json", FileOperation::write, ENOSPC, std::nullopt});
    bool acted = false;
    EXPECT_FALSE(memory.turnOffThenAct(withSerial, {withSerial}, [&] { acted = true; }));
    EXPECT_FALSE(memory.switchAwayThenAct(withSerial, 15, [&] { acted = true; }));
    EXPECT_FALSE(acted);
    EXPECT_FALSE(memory.recordPowerBeforeWrite(withSerial, 4));
    EXPECT_TRUE(memory.turnedOff().displayIDs.empty());
    EXPECT_EQ(memory.inputBeforeKivo(withSerial), std::nullopt);
    // Nothing of it is in the ledger for the quit to undo.
    memoryRun.ledger.undoAtQuit();
    EXPECT_TRUE(turnedOn.empty());
    EXPECT_TRUE(switchedBack.empty());

    platform::clearFileFaults(machine.root());
    EXPECT_TRUE(defaults.synchronize());
    KivoRun restartedRun(defaults, undo);
    auto& restarted = restartedRun.memory;
    restarted.read();
    restarted.noteConnected({withSerial});
    EXPECT_TRUE(restarted.turnedOff().displayIDs.empty());
    EXPECT_EQ(restarted.inputBeforeKivo(withSerial), std::nullopt);
    EXPECT_EQ(readIntegerMap(defaults.object(ddcPowerReadingsKey)),
              (std::map<std::string, std::int64_t>{{"7789-23306-77", 1}}))
        << "the standby that was not written is not on record";

    int acts = 0;
    EXPECT_TRUE(restarted.turnOffThenAct(withSerial, {withSerial}, [&] { ++acts; }));
    EXPECT_TRUE(restarted.switchAwayThenAct(withSerial, 15, [&] { ++acts; }));
    EXPECT_EQ(acts, 2);
    EXPECT_EQ(defaults.object(disabledExternalDisplaysKey),
              DefaultValue::dictionary({{"7789-23306-77", DefaultValue::integer(2)}}));
    EXPECT_EQ(defaults.object(inputsBeforeKivoKey),
              DefaultValue::dictionary({{"7789-23306-77#2", DefaultValue::integer(15)}}));
}

// A turned-off record kivo could not store when the monitor went off reaches the file with a later write (the
// settings keep every change they could not store and store it with the next one): from then on it is on record,
// and the quit leaves the monitor off even when its own writes fail by then.
TEST_F(MonitorMemoryTest, ATurnedOffRecordStoredAfterAllIsNoLongerUndoneAtTheQuit) {
    KivoRun memoryRun(defaults, undo);
    auto& memory = memoryRun.memory;
    memory.read();
    auto off = withSerial;
    off.online = false;
    memory.noteConnected({off});
    platform::setFileFault(machine.root(), {"com.kivokit.app.json", FileOperation::write, ENOSPC, std::nullopt});
    memory.recordTurnedOff(off, {off});
    memory.persistTurnedOff();
    platform::clearFileFaults(machine.root());
    ASSERT_TRUE(defaults.set("KIVOSomethingElse", DefaultValue::integer(1)));
    ASSERT_EQ(readIntegerMap(platform::UserDefaults("com.kivokit.app").object(disabledExternalDisplaysKey)),
              (std::map<std::string, std::int64_t>{{"7789-23306-77", 2}}))
        << "stored with the other write";
    // The next list.
    memory.persistTurnedOff();
    platform::setFileFault(machine.root(), {"com.kivokit.app.json", FileOperation::write, ENOSPC, std::nullopt});
    // Another change the settings cannot store now.
    EXPECT_FALSE(defaults.set("KIVOSomethingElse", DefaultValue::integer(2)));
    memoryRun.ledger.undoAtQuit();
    EXPECT_TRUE(turnedOn.empty());
    platform::clearFileFaults(machine.root());
}

// What never reached the settings file is undone at the quit on the monitor as it is connected now: under
// the ID it has now, never on an ID no monitor with its key has.
TEST_F(MonitorMemoryTest, AnInputSwitchNotOnRecordIsUndoneUnderTheMonitorsCurrentID) {
    KivoRun memoryRun(defaults, undo);
    auto& memory = memoryRun.memory;
    memory.read();
    memory.noteConnected({withSerial});
    platform::setFileFault(machine.root(), {"com.kivokit.app.json", FileOperation::write, ENOSPC, std::nullopt});
    // Set as after the switch it answers (the quit's undo is for what is in flight).
    memory.setInputBeforeKivo(withSerial, 15);
    auto replugged = display({.id = 8, .serial = 77});
    memory.noteConnected({replugged});
    memoryRun.ledger.undoAtQuit();
    using Switched = std::vector<std::pair<std::uint32_t, std::int64_t>>;
    EXPECT_EQ(switchedBack, (Switched{{8, 15}}));
    memory.noteConnected({});
    memoryRun.ledger.undoAtQuit();
    EXPECT_EQ(switchedBack, (Switched{{8, 15}})) << "not connected: nothing to send it to";
    platform::clearFileFaults(machine.root());
}

// kivo's own standby is on record by its reading. Another process deletes the readings while the file cannot be
// written: the read writes the reading back, so the settings show it while their file does not hold it (the
// ledger, which checks the file, then wakes the monitor: see MonitorActsLedgerTest); a write the file takes puts
// it in the file again.
TEST_F(MonitorMemoryTest, AStandbyReadingWrittenBackWhileTheFileTakesNothingIsShownButNotInTheFile) {
    KivoRun run(defaults, undo);
    run.memory.read();
    run.memory.noteConnected({withSerial});
    ASSERT_TRUE(run.memory.recordPowerBeforeWrite(withSerial, 4));
    ASSERT_TRUE(defaults.fileHolds(ddcPowerReadingsKey));
    platform::setFileFault(machine.root(), {"com.kivokit.app.json", FileOperation::write, ENOSPC, std::nullopt});
    platform::updateState("defaults/com.kivokit.app", [](nlohmann::json& state) { state.erase(ddcPowerReadingsKey); });
    run.memory.read();
    EXPECT_TRUE(run.memory.powerOnRecord(withSerial, 4));
    EXPECT_FALSE(defaults.fileHolds(ddcPowerReadingsKey));
    platform::clearFileFaults(machine.root());
    EXPECT_TRUE(run.memory.recordPowerBeforeWrite(withSerial, 4));
    EXPECT_TRUE(defaults.fileHolds(ddcPowerReadingsKey));
    EXPECT_TRUE(run.memory.powerOnRecord(withSerial, 4));
}

// A record an older run kept under the monitor's hardware key alone, read at launch; the monitor is replugged
// under a new ID, then another process deletes the record while the file cannot be written. The read keeps it,
// the ledger cannot store it again, and the monitor is switched back at once under the ID it has now.
TEST_F(MonitorMemoryTest, ARecordKeptByHardwareKeyThatCannotBeStoredAgainIsUndoneAtTheMonitorsCurrentID) {
    ASSERT_TRUE(
        defaults.set(inputsBeforeKivoKey, DefaultValue::dictionary({{"7789-23306-77", DefaultValue::integer(15)}})));
    KivoRun run(defaults, undo);
    run.memory.read();
    run.memory.noteConnected({display({.id = 8, .serial = 77})});
    platform::setFileFault(machine.root(), {"com.kivokit.app.json", FileOperation::write, ENOSPC, std::nullopt});
    platform::updateState("defaults/com.kivokit.app", [](nlohmann::json& state) { state.erase(inputsBeforeKivoKey); });
    // As the display controller and the ledger do when the file changes.
    run.memory.read();
    run.ledger.storeWasRead();
    EXPECT_EQ(switchedBack, (std::vector<std::pair<std::uint32_t, std::int64_t>>{{8, 15}}));
    platform::clearFileFaults(machine.root());
}

// A monitor's input record follows its hardware key whatever its display ID: while it is the only one
// with that key connected, the record is its own; beside a twin, a record made under an ID neither has now
// may be either's, so each counts as switched away until it is the only one again.
TEST_F(MonitorMemoryTest, TheInputKivoSwitchedAwayFromFollowsTheMonitorAcrossAnIDChange) {
    struct Case {
        const char* name;
        DisplayRecord switched;
        // Connected when kivo switched it, and after it came back under ID 8.
        std::vector<DisplayRecord> before, after;
        std::optional<std::int64_t> eight, nine;
    };
    auto eight = display({.id = 8}), nine = display({.id = 9});
    auto eightSerial = display({.id = 8, .serial = 77}), nineSerial = display({.id = 9, .serial = 77});
    const Case cases[] = {
        {"without a serial, alone", twin, {twin}, {eight}, 15, std::nullopt},
        {"with a serial, alone", withSerial, {withSerial}, {eightSerial}, 15, std::nullopt},
        {"without a serial, beside a twin", twin, {twin}, {eight, nine}, 15, 15},
        {"with a serial, beside a twin", withSerial, {withSerial}, {eightSerial, nineSerial}, 15, 15},
        {"switched beside its twin, which stays connected", twin, {twin, nine}, {eight, nine}, 15, 15},
        // A connection may not pass the serial number on.
        {"with a serial, back without it", withSerial, {withSerial}, {eight}, 15, std::nullopt},
        {"without a serial, back with one", twin, {twin}, {eightSerial}, 15, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        defaults.remove(inputsBeforeKivoKey);
        {
            KivoRun memoryRun(defaults, undo);
            auto& memory = memoryRun.memory;
            memory.read();
            memory.noteConnected(c.before);
            memory.setInputBeforeKivo(c.switched, 15);
        }
        KivoRun memoryRun(defaults, undo);
        auto& memory = memoryRun.memory;
        memory.read();
        memory.noteConnected(c.after);
        EXPECT_EQ(memory.inputBeforeKivo(c.after[0]), c.eight);
        if (c.after.size() > 1) {
            EXPECT_EQ(memory.inputBeforeKivo(c.after[1]), c.nine);
        }
        // Showing that input again: forgotten only where it surely was its own.
        memory.setInputBeforeKivo(c.after[0], std::nullopt);
        EXPECT_EQ(memory.inputBeforeKivo(c.after[0]).has_value(), c.after.size() > 1);
        if (c.after.size() == 1) {
            EXPECT_TRUE(defaults.object(inputsBeforeKivoKey)->asDictionary().empty());
        }
    }

    // Switched beside its twin, both still under their IDs: the record is the switched one's alone.
    defaults.remove(inputsBeforeKivoKey);
    KivoRun memoryRun(defaults, undo);
    auto& memory = memoryRun.memory;
    memory.read();
    memory.noteConnected({eight, nine});
    memory.setInputBeforeKivo(eight, 15);
    EXPECT_EQ(memory.inputBeforeKivo(eight), 15);
    EXPECT_EQ(memory.inputBeforeKivo(nine), std::nullopt);
    memory.setInputBeforeKivo(nine, std::nullopt);
    EXPECT_EQ(memory.inputBeforeKivo(eight), 15) << "the twin's reading says nothing of it";
    // The twin gone, the record follows the remaining monitor under a new ID.
    memory.noteConnected({display({.id = 12})});
    EXPECT_EQ(memory.inputBeforeKivo(display({.id = 12})), 15);
}

// A monitor with a serial number of its own, switched away by kivo and back under a new ID showing the input
// it showed before: the record made under its old ID is its own, so it goes. While a display with the old
// ID is still listed (offline), the one showing the input may be a twin, and without a serial number any
// monitor of the model may be: the record stays then.
TEST_F(MonitorMemoryTest, AMonitorWithASerialBackUnderANewIDShowingItsInputClearsItsRecord) {
    auto offline = [](DisplayRecord record) {
        record.online = record.active = false;
        return record;
    };
    struct Case {
        const char* name;
        DisplayRecord switched, back;
        std::vector<DisplayRecord> after;
        bool cleared;
    };
    auto eightSerial = display({.id = 8, .serial = 77}), eight = display({.id = 8});
    const Case cases[] = {
        {"with a serial", withSerial, eightSerial, {eightSerial}, true},
        {"with a serial, the old ID listed offline",
         withSerial,
         eightSerial,
         {offline(withSerial), eightSerial},
         false},
        {"without a serial", twin, eight, {eight}, false},
        // The one listed offline may be the monitor switched away, back under a new ID: the other is its twin.
        {"with a serial, another with its key listed offline",
         withSerial,
         eightSerial,
         {offline(display({.id = 9, .serial = 77})), eightSerial},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        defaults.remove(inputsBeforeKivoKey);
        KivoRun memoryRun(defaults, undo);
        auto& memory = memoryRun.memory;
        memory.read();
        memory.noteConnected({c.switched});
        memory.setInputBeforeKivo(c.switched, 15);
        memory.noteConnected(c.after);
        memory.setInputBeforeKivo(c.back, std::nullopt, true);
        EXPECT_EQ(memory.inputBeforeKivo(c.back).has_value(), !c.cleared);
        EXPECT_EQ(readIntegerMap(defaults.object(inputsBeforeKivoKey)).empty(), c.cleared);
    }
}

} // namespace
} // namespace kivo
