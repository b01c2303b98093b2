/*
 * Runs the kivo-keyboard-helper executable as a separate process and compares its standard output,
 * standard error and exit status exactly with expected text. Each case starts from a fresh default
 * TempMachine, runs its kivo-sim setup commands, then runs the helper once. Separate tests check
 * that select changes what current reports, and that a damaged or deeply nested machine file is
 * reported on one line of error text.
 */
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace kivo::test {
namespace {

using Commands = std::vector<std::vector<std::string>>;

// One helper run with its expected results. An empty out or err means nothing may be printed on
// that stream.
struct Case {
    const char* what;
    Commands setup; // kivo-sim commands run first on a fresh default machine
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
    int status;
};

// Device identifiers as given to kivo-sim hid commands; compact is unplugged in the "no keyboards"
// case.
const std::string builtIn = "4294968101", compact = "4294968202", mouse = "4294968303";
// The identifier keyboards prints for the default machine's compact keyboard, used in the state
// and monitor cases.
const std::string compactID = "serial:9176:4097:CK2041-7731";
// What sources prints on a default machine: both enabled layouts sorted by name, as one JSON line.
const std::string defaultSources =
    R"([{"id":"kivo.keylayout.German","name":"German"},{"id":"kivo.keylayout.US","name":"U.S."}])"
    "\n";
const std::string notEnabled = "Input source is not enabled.\n";
// Printed for any monitor argument list the helper cannot parse: no device, an unknown word, usage
// given twice, or --name without a value.
const std::string monitorUsage = "Usage: kivo-keyboard-helper monitor DEVICE_ID [usage] [--name NAME]\n";

// Each call starts a new process, so runs share nothing but the machine files.
ProcessResult runHelper(const std::vector<std::string>& arguments) {
    return runProcess(toolPath("kivo-keyboard-helper"), arguments);
}

// A failed command records a fatal failure and returns from runSetup, skipping the remaining setup
// commands, while the calling loop still runs the helper for that case.
void runSetup(const Commands& setup) {
    for (const auto& command : setup) {
        auto result = runSim(command);
        ASSERT_EQ(result.status, 0) << command.at(0) << ": " << result.err;
    }
}

// keyboards lists external keyboards sorted by name without regard to case, with each identifier
// once and the first name kept. An identifier is serial:vendor:product:serial when a serial is
// given, location:vendor:product:transport:location in decimal when a location is given
// (0x14100000 becomes 336592896), and model:vendor:product:transport:name otherwise. The built-in
// flag decides before the transport, so SPI with --built-in no is listed while the other SPI
// keyboard is not. state treats an identifier as connected when exactly one keyboard of that
// vendor and product is plugged.
TEST(KeyboardHelperTool, OneShotCommands) {
    // sources prints only enabled layouts whose name is a string and whose enabled flag is a
    // boolean. They are sorted by plain byte order, so capitalised names precede "alpha" and the
    // two "Dup" keep the order they were added; no list from the system prints an empty array.
    // select accepts only what sources would print and otherwise gives notEnabled, while a refusal
    // or a layout that cannot be selected gives another message. select and state need exactly one
    // argument, but the other commands ignore extra ones.
    const std::vector<Case> cases = {
        // Dispatch.
        {"no command", {}, {}, "", "Usage: kivo-keyboard-helper sources | select ID | monitor\n", 1},
        {"unknown word", {}, {"layouts"}, "", "Unknown command.\n", 1},
        {"words are case-sensitive", {}, {"Sources"}, "", "Unknown command.\n", 1},

        // sources
        {"enabled keyboard layouts by name", {}, {"sources"}, defaultSources, "", 0},
        {"further arguments are ignored", {}, {"sources", "x", "y"}, defaultSources, "", 0},
        {"plain order, unreadable and other sources left out",
         {{"input-source", "add", "dup.2", "Dup"},
          {"input-source", "add", "dup.1", "Dup"},
          {"input-source", "add", "lower", "alpha"},
          {"input-source", "add", "upper", "Zeta"},
          {"input-source", "add", "off", "Aus", "--disabled"},
          {"input-source", "add", "palette", "Emoji", "--category", "palette"},
          {"input-source", "add", "nameless", "N"},
          {"input-source", "set", "nameless", "name", "5"},
          {"input-source", "add", "odd", "Odd"},
          {"input-source", "set", "odd", "enabled", "\"true\""}},
         {"sources"},
         R"([{"id":"dup.2","name":"Dup"},{"id":"dup.1","name":"Dup"},{"id":"kivo.keylayout.German","name":"German"},)"
         R"({"id":"kivo.keylayout.US","name":"U.S."},{"id":"upper","name":"Zeta"},{"id":"lower","name":"alpha"}])"
         "\n",
         "",
         0},
        {"no list from the system", {{"input-source", "fault", "list", "on"}}, {"sources"}, "[]\n", "", 0},

        // current
        {"current layout", {}, {"current", "extra"}, "{\"id\":\"kivo.keylayout.US\"}\n", "", 0},
        {"no current layout",
         {{"input-source", "remove", "kivo.keylayout.US"}},
         {"current"},
         "",
         "Could not read current input source.\n",
         1},

        // select
        {"select an enabled layout", {}, {"select", "kivo.keylayout.German"}, "", "", 0},
        {"select without identifier", {}, {"select"}, "", "Missing input source ID.\n", 1},
        {"select with two identifiers", {}, {"select", "a", "b"}, "", "Missing input source ID.\n", 1},
        {"select an unknown source", {}, {"select", "nope"}, "", notEnabled, 1},
        {"select a disabled layout",
         {{"input-source", "add", "off", "Off", "--disabled"}},
         {"select", "off"},
         "",
         notEnabled,
         1},
        {"select a source of another category",
         {{"input-source", "add", "palette", "Emoji", "--category", "palette"}},
         {"select", "palette"},
         "",
         notEnabled,
         1},
        {"select a source without a readable name",
         {{"input-source", "add", "nameless", "N"}, {"input-source", "unset", "nameless", "name"}},
         {"select", "nameless"},
         "",
         notEnabled,
         1},
        {"the system refuses",
         {{"input-source", "fault", "select", "on"}},
         {"select", "kivo.keylayout.German"},
         "",
         "Could not select input source.\n",
         1},
        {"a layout that cannot be selected",
         {{"input-source", "add", "locked", "Locked", "--not-selectable"}},
         {"select", "locked"},
         "",
         "Could not select input source.\n",
         1},

        // keyboards
        {"external keyboards only",
         {},
         {"keyboards", "x"},
         "[{\"id\":\"" + compactID + "\",\"name\":\"Compact Keyboard\"}]\n",
         "",
         0},
        {"sorted by name without case, each key once, built-in flag decides before the transport",
         {{"hid", "plug", "keyboard", "--name", "beta", "--vendor", "1", "--product", "2", "--location", "0x14100000"},
          {"hid", "plug", "keyboard", "--name", "Alpha", "--vendor", "1", "--product", "3", "--serial", "S1"},
          {"hid", "plug", "keyboard", "--name", "Alpha twin", "--vendor", "1", "--product", "3", "--serial", "S1"},
          {"hid", "plug", "keyboard", "--name", "Wired", "--vendor", "5", "--product", "6", "--transport", "SPI",
           "--built-in", "no"},
          {"hid", "plug", "keyboard", "--name", "Hidden", "--transport", "spi"},
          {"hid", "plug", "both", "--name", "Combo", "--vendor", "7", "--product", "8"},
          {"hid", "plug", "mouse", "--name", "Another Mouse"}},
         {"keyboards"},
         R"([{"id":"serial:1:3:S1","name":"Alpha"},{"id":"location:1:2:USB:336592896","name":"beta"},)"
         R"({"id":"model:7:8:USB:Combo","name":"Combo"},{"id":")" +
             compactID +
             R"(","name":"Compact Keyboard"},{"id":"model:5:6:SPI:Wired","name":"Wired"}])"
             "\n",
         "",
         0},
        {"registry cannot be enumerated", {{"hid", "fault", "registry", "on"}}, {"keyboards"}, "[]\n", "", 0},
        {"no keyboards", {{"hid", "unplug", compact}}, {"keyboards"}, "[]\n", "", 0},

        // state
        {"chosen keyboard connected", {}, {"state", compactID}, "{\"connected\":true}\n", "", 0},
        {"unknown keyboard", {}, {"state", "serial:9176:4097:OTHER"}, "{\"connected\":false}\n", "", 0},
        {"same model at another port over another transport",
         {{"hid", "plug", "keyboard", "--vendor", "3", "--product", "4", "--location", "4"}},
         {"state", "location:3:4:Bluetooth:3"},
         "{\"connected\":true}\n",
         "",
         0},
        {"two of that model",
         {{"hid", "plug", "keyboard", "--vendor", "3", "--product", "4", "--location", "4"},
          {"hid", "plug", "keyboard", "--vendor", "3", "--product", "4", "--location", "5"}},
         {"state", "location:3:4:USB:3"},
         "{\"connected\":false}\n",
         "",
         0},
        {"state without identifier", {}, {"state"}, "", "Missing keyboard device ID.\n", 1},
        {"state with two identifiers", {}, {"state", "a", "b"}, "", "Missing keyboard device ID.\n", 1},

        // self-test
        {"self-test", {}, {"self-test", "x"}, "{\"ok\":true}\n", "", 0},

        // monitor: arguments and the statuses at start
        {"monitor without device", {}, {"monitor"}, "", monitorUsage, 1},
        {"monitor with an unknown word", {}, {"monitor", compactID, "typing"}, "", monitorUsage, 1},
        {"monitor with usage twice", {}, {"monitor", compactID, "usage", "usage"}, "", monitorUsage, 1},
        {"monitor with a trailing --name", {}, {"monitor", compactID, "usage", "--name"}, "", monitorUsage, 1},
        {"keyboard use without Input Monitoring",
         {{"input-monitoring", "revoke"}},
         {"monitor", compactID, "--name", "Compact Keyboard", "usage"},
         "",
         "Input Monitoring is required for keyboard-in-use switching.\n",
         77},
        {"keyboard use when the device manager cannot be opened",
         {{"hid", "fault", "manager-open", "on"}},
         {"monitor", compactID, "usage", "--name", "Compact Keyboard"},
         "",
         "Could not monitor physical keyboard input.\n",
         77},
    };
    // A fresh machine per case keeps one case's setup from reaching any other case.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        TempMachine machine;
        runSetup(testCase.setup);
        auto result = runHelper(testCase.arguments);
        EXPECT_EQ(result.out, testCase.out);
        EXPECT_EQ(result.err, testCase.err);
        EXPECT_EQ(result.status, testCase.status);
    }
}

TEST(KeyboardHelperTool, SelectChangesTheCurrentLayout) {
    TempMachine machine;
    // select and current run as separate processes, so the choice must be kept in the machine
    // files.
    ASSERT_EQ(runHelper({"select", "kivo.keylayout.German"}).status, 0);
    EXPECT_EQ(runHelper({"current"}).out, "{\"id\":\"kivo.keylayout.German\"}\n");
}

TEST(KeyboardHelperTool, DamagedMachineFileIsReportedOnOneLine) {
    TempMachine machine;
    { std::ofstream(machine.root() / "hid.json") << "{broken"; }
    // A damaged machine file ends with status 1 and one line of error text that names the file.
    auto result = runHelper({"keyboards"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("hid.json"), std::string::npos);
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
}

TEST(KeyboardHelperTool, ADeeplyNestedMachineFileIsReportedAsDamaged) {
    TempMachine machine;
    const auto file = machine.root() / "hid.json";
    // Each depth is over the 512-level limit and gives the same message, which names the file
    // path.
    for (std::size_t levels : {600, 50'000, 100'000}) {
        SCOPED_TRACE(levels);
        std::ofstream(file) << nestedJSONObject(levels);
        auto result = runHelper({"keyboards"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "Malformed machine file " + file.string() + ": nested deeper than 512 levels\n");
    }
}

} // namespace
} // namespace kivo::test
