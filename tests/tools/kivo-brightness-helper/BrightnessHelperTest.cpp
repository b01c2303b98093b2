/*
 * Runs the kivo-brightness-helper executable against a fresh temporary simulated machine per test,
 * checking the exact output, error text and exit status of probe, set, controls and set-vcp. The
 * sim helper switches faults and settings in that machine through runSim. vcp, getRequests and
 * show read the machine's state back, so each test can check both what the helper printed and what
 * reached the simulated monitor. Counts of Get requests pin down how many reads each command
 * makes, retries included.
 */
#include "support/JournalReader.h"
#include "support/TestSupport.h"

#include "platform/control/DdcMonitorControl.h"
#include "platform/control/DisplayServerControl.h"
#include "platform/core/StateStore.h"
#include "platform/services/BrightnessService.h"
#include "platform/services/DdcMonitor.h"
#include "platform/services/DisplayServer.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kivo::test {
namespace {

using platform::DisplayID;

// Missing, unknown, out-of-range and malformed display identifiers all end with this one message
// and status 1.
const std::string notOnline = "Display is not online or command is invalid.\n";
// Printed only for an unknown verb on a display that exists, as the "bogus 2" and "bogus 9" rows
// show.
const std::string usage =
    "Usage: kivo-brightness-helper probe ID | set ID VALUE [MAX] | controls ID | set-vcp ID CODE VALUE\n";
const std::string invalidValue = "Invalid brightness value.\n";
const std::string invalidDDC = "Invalid DDC command.\n";
const std::string rejectedDDC = "The display rejected the DDC command.\n";
const std::string defaultControls =
    R"({"available":true,"controls":{"brightness":{"code":16,"current":50,"max":100},)"
    R"("contrast":{"code":18,"current":75,"max":100},"volume":{"code":98,"current":30,"max":100},)"
    R"("input":{"code":96,"current":15,"max":18},"power":{"code":214,"current":1,"max":5}}})"
    "\n";
// Here hardware false means no backend was found for the display.
const std::string noDDCProbe = "{\"hardware\":false,\"value\":null,\"max\":null}\n";
// Here a backend exists, but its reply could not be used.
const std::string unreadableProbe = "{\"hardware\":true,\"value\":null,\"max\":null}\n";

constexpr DisplayID builtIn = platform::defaultBuiltInDisplayID;
constexpr DisplayID external = platform::defaultExternalDisplayID;

class BrightnessHelper : public ::testing::Test {
  protected:
    // Runs the built executable as a separate process with the given arguments.
    ProcessResult run(const std::vector<std::string>& arguments) {
        return runProcess(toolPath("kivo-brightness-helper"), arguments);
    }
    // A failed ASSERT returns only from this helper; the calling test carries on, but the failure
    // is still recorded.
    void sim(const std::vector<std::string>& arguments) {
        auto result = runSim(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
    }
    void expectRun(const std::vector<std::string>& arguments, int status, const std::string& out,
                   const std::string& err) {
        auto result = run(arguments);
        // Printing the arguments with each expectation shows which table row failed.
        const auto shown = ::testing::PrintToString(arguments);
        EXPECT_EQ(result.status, status) << shown << " " << result.err;
        EXPECT_EQ(result.out, out) << shown;
        EXPECT_EQ(result.err, err) << shown;
    }
    // Looks the code up in the simulated monitor's VCP list; a missing code fails the test and
    // returns a default-constructed value.
    platform::VCPValue vcp(DisplayID id, std::uint8_t code) {
        for (const auto& [c, value] : platform::ddcMonitor(machine.root(), id).vcp)
            if (c == code) return value;
        ADD_FAILURE() << "no VCP code " << int(code);
        return {};
    }
    // Counts the Get requests the simulated monitor has received; tests compare counts taken
    // before and after a run to find that run's reads.
    std::uint64_t getRequests(DisplayID id = external) { return platform::ddcMonitor(machine.root(), id).getRequests; }
    // Returns the sim's own report of what is switched and stored, used to check state that the
    // helper's output does not print.
    std::string show() {
        auto result = runSim({"show"});
        EXPECT_EQ(result.status, 0) << result.err;
        return result.out;
    }

    TempMachine machine;
};

TEST_F(BrightnessHelper, ArgumentsMessagesAndStatuses) {
    struct Row {
        std::vector<std::string> arguments;
        int status;
        std::string out, err;
    };
    // Rows run in order against one machine, so the accepted set rows ("-0", then 0.5 with an
    // unreadable maximum) leave display 1 at 0.5 for the probe row. set refuses leading or
    // trailing spaces and extra words, while probe and controls ignore extra words. An identifier
    // above 32 bits is refused, but "+1" is accepted.
    const std::vector<Row> rows = {
        {{}, 1, "", notOnline},
        {{"probe"}, 1, "", notOnline},
        {{"probe", "9"}, 1, "", notOnline},
        {{"probe", "abc"}, 1, "", notOnline},
        {{"probe", " 2"}, 1, "", notOnline},
        {{"probe", "-2"}, 1, "", notOnline},
        {{"probe", "4294967298"}, 1, "", notOnline},
        {{"bogus", "2"}, 1, "", usage},
        {{"Probe", "2"}, 1, "", usage},
        {{"bogus", "9"}, 1, "", notOnline},
        {{"set", "1", "1.5"}, 1, "", invalidValue},
        {{"set", "1", "-0.2"}, 1, "", invalidValue},
        {{"set", "1", "nan"}, 1, "", invalidValue},
        {{"set", "1", "inf"}, 1, "", invalidValue},
        {{"set", "1", " 0.5"}, 1, "", invalidValue},
        {{"set", "1", "0.5 "}, 1, "", invalidValue},
        {{"set", "1", ""}, 1, "", invalidValue},
        {{"set", "1", "half"}, 1, "", invalidValue},
        {{"set", "1"}, 1, "", invalidValue},
        {{"set", "1", "0.5", "100", "x"}, 1, "", invalidValue},
        {{"set", "1", "-0"}, 0, "ok\n", ""},
        {{"set", "1", "0.5", "abc"}, 0, "ok\n", ""},
        {{"set-vcp", "2", "16", "70000"}, 1, "", invalidDDC},
        {{"set-vcp", "2", "300", "1"}, 1, "", invalidDDC},
        {{"set-vcp", "2", "16"}, 1, "", invalidDDC},
        {{"set-vcp", "2", "16", "1", "2"}, 1, "", invalidDDC},
        {{"set-vcp", "2", "-1", "1"}, 1, "", invalidDDC},
        {{"set-vcp", "2", "0x10", "1"}, 1, "", invalidDDC},
        {{"set-vcp", "1", "16", "50"}, 1, "", rejectedDDC},
        // The rows above left display 1 at 0.5.
        {{"probe", "+1", "extra", "words"}, 0, "{\"hardware\":true,\"value\":0.5,\"max\":null}\n", ""},
        {{"controls", "1", "extra"}, 0, "{\"available\":false,\"controls\":{}}\n", ""},
    };
    for (const auto& row : rows) expectRun(row.arguments, row.status, row.out, row.err);
}

TEST_F(BrightnessHelper, DefaultMachineReadsBothDisplays) {
    expectRun({"probe", "1"}, 0, "{\"hardware\":true,\"value\":0.75,\"max\":null}\n", "");
    expectRun({"probe", "2"}, 0, "{\"hardware\":true,\"value\":0.5,\"max\":100}\n", "");
    expectRun({"controls", "2"}, 0, defaultControls, "");
    // probe 2 reads brightness once and controls reads its five controls, 1 + 5 = 6; probe 1 goes
    // to the brightness service and sends no Get.
    EXPECT_EQ(getRequests(), 6u) << "one Get per read of a healthy monitor";
}

// Names after the identifier narrow the read to those controls; words that name none are ignored.
TEST_F(BrightnessHelper, ControlsNamedAfterTheIdentifierAreTheOnlyOnesRead) {
    expectRun({"controls", "2", "power"}, 0,
              R"({"available":true,"controls":{"power":{"code":214,"current":1,"max":5}}})"
              "\n",
              "");
    // Only power is read, so one request is sent.
    EXPECT_EQ(getRequests(), 1u);
    expectRun({"controls", "2", "power", "input"}, 0,
              R"({"available":true,"controls":{"input":{"code":96,"current":15,"max":18},)"
              R"("power":{"code":214,"current":1,"max":5}}})"
              "\n",
              "");
    // Two more requests for power and input make 3, and the output lists input before power
    // whatever order they were named in.
    EXPECT_EQ(getRequests(), 3u);
    // "extra" names no control, so all five are read, as when no names are given.
    expectRun({"controls", "2", "extra"}, 0, defaultControls, "");
}

TEST_F(BrightnessHelper, SetReachesTheHardwareAndShows) {
    expectRun({"set", "2", "0.8"}, 0, "ok\n", "");
    // 0.8 of the maximum 100 gives raw 80 on code 0x10, the brightness code (16) in the default
    // controls.
    EXPECT_EQ(vcp(external, 0x10).current, 80);
    expectRun({"set", "1", "-0"}, 0, "ok\n", "");
    // "-0" is stored and probed back as 0.0.
    expectRun({"probe", "1"}, 0, "{\"hardware\":true,\"value\":0.0,\"max\":null}\n", "");
    expectRun({"set", "1", "0.3"}, 0, "ok\n", "");
    // The built-in display's level goes to the brightness service, not over DDC.
    auto level = platform::brightnessServiceDisplay(machine.root(), builtIn).level;
    ASSERT_TRUE(level);
    EXPECT_NEAR(*level, 0.3, 1e-6);
    expectRun({"set-vcp", "2", "18", "40"}, 0, "ok\n", "");
    expectRun({"set-vcp", "2", "214", "4"}, 0, "ok\n", "");
    EXPECT_EQ(vcp(external, 0x12).current, 40);
    EXPECT_EQ(vcp(external, 0xD6).current, 4);

    const auto shown = show();
    EXPECT_NE(shown.find("Service brightness: 0.300"), std::string::npos) << shown;
    EXPECT_NE(shown.find("brightness 80/100, contrast 40/100"), std::string::npos) << shown;
    EXPECT_NE(shown.find("power 4/5"), std::string::npos) << shown;

    // The service was told of the built-in display's new level.
    EXPECT_FALSE(JournalReader().events("brightness.changed").empty());
}

TEST_F(BrightnessHelper, SetScalesByTheDisplaysMaximum) {
    // Gives the external monitor's brightness a maximum of 255, which the rows without a given
    // maximum read back.
    platform::setVCPValue(machine.root(), external, 0x10, 10, 255);
    struct Row {
        std::vector<std::string> arguments;
        std::uint16_t raw;
        std::uint64_t reads; // Get requests the run made
    };
    // Levels round to the nearest raw value with halves going up: 0.5 × 255 = 127.5 gives 128,
    // 0.125 × 100 = 12.5 gives 13, and 0.25 × 255 = 63.75 gives 64.
    const std::vector<Row> rows = {
        {{"set", "2", "0.5"}, 128, 1},        // reads the maximum 255 first
        {{"set", "2", "0.5", "100"}, 50, 0},  // a given maximum is used as it is
        {{"set", "2", "0.125", "0"}, 13, 0},  // maximum 0 scales to 100
        {{"set", "2", "0.5", "abc"}, 128, 1}, // an unreadable maximum counts as absent
        {{"set", "2", "2.5e-1"}, 64, 1},
    };
    for (const auto& row : rows) {
        const auto before = getRequests();
        expectRun(row.arguments, 0, "ok\n", "");
        EXPECT_EQ(vcp(external, 0x10).current, row.raw) << ::testing::PrintToString(row.arguments);
        EXPECT_EQ(getRequests() - before, row.reads) << ::testing::PrintToString(row.arguments);
    }
    // The maximum cannot be read: the level is scaled to 100.
    sim({"ddc", "fail-first", "2", "3"});
    // Three failing first attempts use all three tries for the maximum, so it falls back to 100
    // and 0.5 gives 50.
    expectRun({"set", "2", "0.5"}, 0, "ok\n", "");
    EXPECT_EQ(vcp(external, 0x10).current, 50);
}

class ReplyFault : public BrightnessHelper, public ::testing::WithParamInterface<std::string> {};

TEST_P(ReplyFault, IsRetriedThenReportedAsUnreadable) {
    const auto fault = GetParam();
    // The fault stays on until it is switched off, so every reply is spoiled until then.
    sim({"ddc", "fault", "2", fault, "on"});
    expectRun({"probe", "2"}, 0, unreadableProbe, "");
    EXPECT_EQ(getRequests(), 3u) << "three attempts";

    // The maximum cannot be learnt, so the level is scaled to 100; the write itself needs no reply.
    expectRun({"set", "2", "0.6"}, 0, "ok\n", "");
    EXPECT_EQ(vcp(external, 0x10).current, 60);
    // Three more requests: the maximum read is attempted three times, and the write sends no Get.
    EXPECT_EQ(getRequests(), 6u);

    // Only under result-code is controls checked here: five controls × three attempts add 15 Gets,
    // 21 in all, and each control that cannot be read is left out of the list.
    if (fault == "result-code") {
        expectRun({"controls", "2"}, 0, "{\"available\":true,\"controls\":{}}\n", "");
        EXPECT_EQ(getRequests(), 21u);
    }
    sim({"ddc", "fault", "2", fault, "off"});
    // The value printed is 0.6 rounded to single precision, so this reading passes through a
    // 32-bit float.
    expectRun({"probe", "2"}, 0, "{\"hardware\":true,\"value\":0.6000000238418579,\"max\":100}\n", "");
}

INSTANTIATE_TEST_SUITE_P(EachFault, ReplyFault,
                         ::testing::Values("result-code", "bad-checksum", "max-zero", "current-above-max",
                                           "wrong-code"),
                         [](const auto& info) {
                             // Hyphens are dropped because gtest parameter names may hold only
                             // letters, digits and underscores, so result-code becomes resultcode.
                             std::string name;
                             for (char c : info.param)
                                 if (c != '-') name += c;
                             return name;
                         });

TEST_F(BrightnessHelper, TransferFailureFailsEveryCommand) {
    sim({"ddc", "fault", "2", "transfer-failure", "on"});
    // Under a transfer failure, reads are reported as unreadable with status 0, but writes fail
    // with status 1.
    expectRun({"probe", "2"}, 0, unreadableProbe, "");
    expectRun({"controls", "2"}, 0, "{\"available\":true,\"controls\":{}}\n", "");
    expectRun({"set", "2", "0.5"}, 1, "",
              "Unable to change hardware brightness: Failed to write brightness for display 2\n");
    expectRun({"set-vcp", "2", "18", "10"}, 1, "", rejectedDDC);
    // The refused set-vcp left contrast (code 0x12, that is 18) at its default of 75.
    EXPECT_EQ(vcp(external, 0x12).current, 75);
}

TEST_F(BrightnessHelper, FailingFirstAttemptsAreRetried) {
    // Two failures, then success on the third attempt: 3 requests.
    sim({"ddc", "fail-first", "2", "2"});
    expectRun({"probe", "2"}, 0, "{\"hardware\":true,\"value\":0.5,\"max\":100}\n", "");
    EXPECT_EQ(getRequests(), 3u);
    sim({"ddc", "fail-first", "2", "3"});
    expectRun({"probe", "2"}, 0, unreadableProbe, "");
    // fail-first 3 uses up all three attempts of the previous probe (6 requests in all), and this
    // probe succeeds at once (7), so the failures are spent rather than renewed for each run.
    expectRun({"probe", "2"}, 0, "{\"hardware\":true,\"value\":0.5,\"max\":100}\n", "");
    EXPECT_EQ(getRequests(), 7u);
}

TEST_F(BrightnessHelper, DisplayWithoutAnyBackend) {
    // With DDC off and no brightness service for display 2, there is no backend: reads report
    // hardware false, writes fail, and no Get is sent.
    sim({"ddc", "service", "2", "off"});
    expectRun({"probe", "2"}, 0, noDDCProbe, "");
    expectRun({"controls", "2"}, 0, "{\"available\":false,\"controls\":{}}\n", "");
    expectRun({"set", "2", "0.5"}, 1, "",
              "Unable to change hardware brightness: Display 2 is not supported for brightness control\n");
    expectRun({"set-vcp", "2", "18", "10"}, 1, "", rejectedDDC);
    EXPECT_EQ(getRequests(), 0u);
}

TEST_F(BrightnessHelper, ServiceThatAcceptsAnExternalDisplayIsNeverLeftForDdc) {
    // Once the brightness service accepts display 2, probe and set go only to the service, even
    // when it refuses them. They never fall back to DDC, so the Get count stays 0 and the
    // monitor's brightness stays at its default of 50.
    sim({"brightness", "accept", "2", "on"});
    sim({"brightness", "level", "2", "0.25"});
    expectRun({"probe", "2"}, 0, "{\"hardware\":true,\"value\":0.25,\"max\":null}\n", "");
    sim({"brightness", "refuse", "2", "get", "5"});
    sim({"brightness", "refuse", "2", "set", "5"});
    expectRun({"probe", "2"}, 0, unreadableProbe, "");
    expectRun({"set", "2", "0.5"}, 1, "",
              "Unable to change hardware brightness: Failed to write brightness for display 2\n");
    EXPECT_EQ(getRequests(), 0u);
    EXPECT_EQ(vcp(external, 0x10).current, 50);
    // Controls stay DDC/CI.
    expectRun({"controls", "2"}, 0, defaultControls, "");
}

TEST_F(BrightnessHelper, MissingServiceEntryPoints) {
    // Entry points are switched off one at a time: without get, probe is unreadable; without set,
    // set fails; a missing changed does not stop set.
    sim({"brightness", "entry", "get", "off"});
    expectRun({"probe", "1"}, 0, unreadableProbe, "");
    sim({"brightness", "entry", "set", "off"});
    expectRun({"set", "1", "0.5"}, 1, "",
              "Unable to change hardware brightness: Failed to write brightness for display 1\n");
    sim({"brightness", "entry", "set", "on"});
    sim({"brightness", "entry", "changed", "off"});
    expectRun({"set", "1", "0.5"}, 0, "ok\n", "");
    // With the service framework off, display 1's probe is unreadable.
    sim({"brightness", "entry", "framework", "off"});
    expectRun({"probe", "1"}, 0, unreadableProbe, "");
    // Without the service's can-change, an external display still goes over DDC/CI.
    expectRun({"probe", "2"}, 0, "{\"hardware\":true,\"value\":0.5,\"max\":100}\n", "");
    sim({"brightness", "refuse", "1", "set", "7"});
    sim({"brightness", "entry", "framework", "on"});
    expectRun({"set", "1", "0.9"}, 1, "",
              "Unable to change hardware brightness: Failed to write brightness for display 1\n");
    // A NaN level stored in the service is reported as unreadable rather than printed.
    sim({"brightness", "level", "1", "nan"});
    expectRun({"probe", "1"}, 0, unreadableProbe, "");
}

TEST_F(BrightnessHelper, ServiceChoiceAmongSeveralExternalDisplays) {
    // Two identical monitors: neither can be told apart, so neither is driven.
    auto twin = platform::plugTwin(machine.root(), external, true);
    ASSERT_TRUE(twin);
    expectRun({"probe", "2"}, 0, noDDCProbe, "");
    expectRun({"probe", std::to_string(*twin)}, 0, noDDCProbe, "");
    ASSERT_TRUE(platform::unplugDisplay(machine.root(), *twin));

    // A lone external service without an EDID is the lone external display's.
    sim({"ddc", "edid", "2", "off"});
    expectRun({"probe", "2"}, 0, "{\"hardware\":true,\"value\":0.5,\"max\":100}\n", "");
    platform::SimDisplay other;
    other.name = "Other Monitor";
    other.online = other.active = true;
    other.vendor = 0x4C2D;
    other.model = 0x0F00;
    auto otherID = platform::plugDisplay(machine.root(), other);
    // Once a second external display is plugged in, the service without an EDID is no longer
    // assigned to display 2.
    expectRun({"probe", "2"}, 0, noDDCProbe, "");
    // The other monitor is found by its EDID and answers with its own values.
    expectRun({"probe", std::to_string(otherID)}, 0, "{\"hardware\":true,\"value\":0.5,\"max\":100}\n", "");
    expectRun({"set-vcp", std::to_string(otherID), "98", "12"}, 0, "ok\n", "");
    // Code 0x62 (98, volume in the default controls) changes only on the other monitor; display 2
    // keeps its default of 30.
    EXPECT_EQ(vcp(otherID, 0x62).current, 12);
    EXPECT_EQ(vcp(external, 0x62).current, 30);
}

TEST_F(BrightnessHelper, MissingAVEntryPoints) {
    // Without the read entry, probe is unreadable, but set-vcp, which needs no reply, still
    // writes; without create, the display has no DDC backend at all.
    sim({"ddc", "entry", "read", "off"});
    expectRun({"probe", "2"}, 0, unreadableProbe, "");
    expectRun({"set-vcp", "2", "18", "20"}, 0, "ok\n", "");
    EXPECT_EQ(vcp(external, 0x12).current, 20);
    sim({"ddc", "entry", "create", "off"});
    expectRun({"probe", "2"}, 0, noDDCProbe, "");
    expectRun({"set-vcp", "2", "18", "20"}, 1, "", rejectedDDC);
}

TEST_F(BrightnessHelper, EmptyMachineHasNoDisplay) {
    TempMachine empty(TempMachine::Kind::empty);
    expectRun({"probe", "1"}, 1, "", notOnline);
}

TEST_F(BrightnessHelper, SimVerbsRefuseMistakesAndShowWhatIsSwitched) {
    // Each mistake must exit with status 2: a display that does not exist, an unknown fault or
    // entry name, a switch other than on or off, or an out-of-range value.
    const std::vector<std::vector<std::string>> mistakes = {
        {"ddc"},
        {"ddc", "fault", "9", "result-code", "on"},
        {"ddc", "fault", "2", "gremlins", "on"},
        {"ddc", "fault", "2", "result-code", "maybe"},
        {"ddc", "fail-first", "2", "-1"},
        {"ddc", "vcp", "2", "300", "1"},
        {"ddc", "entry", "open", "off"},
        {"brightness", "level", "1", "1.5"},
        {"brightness", "refuse", "1", "read", "3"},
        {"brightness", "entry", "gets", "off"},
    };
    for (const auto& arguments : mistakes)
        EXPECT_EQ(runSim(arguments).status, 2) << ::testing::PrintToString(arguments);

    sim({"ddc", "fault", "2", "bad-checksum", "on"});
    sim({"ddc", "fail-first", "2", "2"});
    sim({"ddc", "edid", "2", "off"});
    sim({"brightness", "refuse", "1", "set", "7"});
    sim({"brightness", "entry", "changed", "off"});
    const auto shown = show();
    for (const char* line :
         {"Brightness service: missing changed\n", "Service brightness: 0.750, levels refused with 7\n",
          "DDC faults: bad-checksum, fail-first 2, no EDID; requests received: 0 get, 0 set\n"})
        EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
    // clear drops the faults and the fail-first count but not the EDID switch.
    sim({"ddc", "clear", "2"});
    EXPECT_NE(show().find("DDC faults: no EDID;"), std::string::npos) << "clear leaves the EDID setting";
    sim({"ddc", "edid", "2", "on"});
    EXPECT_NE(show().find("DDC faults: none;"), std::string::npos);
}

TEST_F(BrightnessHelper, DamagedMachineFilesGetTheToolsOwnMessages) {
    // Overwrites one service's state file with damaged content; each case must still give the
    // tool's usual message for that command.
    auto spoil = [&](const char* service, const std::string& content) {
        std::ofstream(platform::stateFile(machine.root(), service)) << content;
    };
    spoil(platform::ddcService, "[json");
    expectRun({"set-vcp", "2", "18", "40"}, 1, "", rejectedDDC);
    spoil(platform::brightnessService, R"({"displays": 7)");
    expectRun({"set", "1", "0.5"}, 1, "",
              "Unable to change hardware brightness: Failed to write brightness for display 1\n");
    spoil(platform::displaysService, R"({"displays": [{"id": "one", "online": "yes"}]})");
    expectRun({"probe", "1"}, 1, "", notOnline);
}

// Nesting beyond any real document is damage like any other: the display list cannot be read.
TEST_F(BrightnessHelper, ADeeplyNestedDisplayFileIsADamagedOne) {
    // Each depth, from 600 levels up to 100 000, must give the not-online message with status 1.
    for (std::size_t levels : {600, 50'000, 100'000}) {
        SCOPED_TRACE(levels);
        std::ofstream(platform::stateFile(machine.root(), platform::displaysService)) << nestedJSONObject(levels);
        expectRun({"probe", std::to_string(external)}, 1, "", notOnline);
    }
}

} // namespace
} // namespace kivo::test
