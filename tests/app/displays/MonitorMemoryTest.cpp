// What kivo did to each monitor, kept by hardware key in settings: the stored format, a restart, and a
// settings file read again.
#include "displays/MonitorMemory.h"

#include "DisplayFixtures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

using platform::DefaultValue;
using test::display;

class MonitorMemoryTest : public ::testing::Test {
  protected:
    test::TempMachine machine;
    platform::UserDefaults defaults{"com.kivokit.app"};
    DisplayRecord withSerial = display({.id = 2, .serial = 77});
    // Twins without a serial number share a hardware key.
    DisplayRecord twin = display({.id = 3}), otherTwin = display({.id = 4});
};

TEST_F(MonitorMemoryTest, WhatKivoDidIsStoredByHardwareKeyAndReadBackAfterARestart) {
    {
        MonitorMemory memory(defaults);
        memory.read();
        memory.setInputBeforeKivo(withSerial, 15);
        memory.setInputBeforeKivo(twin, 17);
        memory.noteReportedPower(twin);
        memory.recordTurnedOff(withSerial, {withSerial});
        memory.persistTurnedOff();
    }
    EXPECT_EQ(defaults.object(inputsBeforeKivoKey),
              DefaultValue::dictionary(
                  {{"7789-23306-0#3", DefaultValue::integer(17)}, {"7789-23306-77", DefaultValue::integer(15)}}));
    EXPECT_EQ(defaults.object(ddcPowerMonitorsKey), DefaultValue::array({DefaultValue::string("7789-23306-0")}));
    EXPECT_EQ(defaults.object(disabledExternalDisplaysKey),
              DefaultValue::dictionary({{"7789-23306-77", DefaultValue::integer(2)}}));

    MonitorMemory restarted(defaults);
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

TEST_F(MonitorMemoryTest, TheSettingsFileReadAgainReplacesTheInputsButNeverForgetsAMonitorThatReportedItsPower) {
    MonitorMemory memory(defaults);
    memory.read();
    memory.noteConnected({withSerial, twin});
    memory.noteReportedPower(withSerial);
    memory.setInputBeforeKivo(withSerial, 15);
    // Another process writes the file.
    defaults.set(ddcPowerMonitorsKey, DefaultValue::array({}));
    defaults.set(inputsBeforeKivoKey, DefaultValue::dictionary({{"7789-23306-0#3", DefaultValue::integer(17)}}));
    memory.read();
    EXPECT_TRUE(memory.reportedPower(withSerial));
    EXPECT_EQ(memory.inputBeforeKivo(withSerial), std::nullopt);
    EXPECT_EQ(memory.inputBeforeKivo(twin), 17);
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
            MonitorMemory memory(defaults);
            memory.read();
            memory.noteConnected(c.before);
            memory.setInputBeforeKivo(c.switched, 15);
        }
        MonitorMemory memory(defaults);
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
    MonitorMemory memory(defaults);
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

} // namespace
} // namespace kivo
