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
    EXPECT_EQ(restarted.inputBeforeKivo(withSerial), 15);
    EXPECT_EQ(restarted.inputBeforeKivo(twin), 17);
    EXPECT_EQ(restarted.inputBeforeKivo(otherTwin), std::nullopt) << "a twin's input is its own";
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

} // namespace
} // namespace kivo
