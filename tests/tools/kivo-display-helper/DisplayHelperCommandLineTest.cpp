/*
 * Runs the kivo-display-helper binary as a separate process on a simulated machine and checks its
 * exit status, stderr and stdout for each argument form. A table of rows carries the arguments and
 * expected results, plus optional setup and check callbacks that inject faults, edit displays or
 * plug twins. The loop rewrites the default display file before each row, runs that row's setup,
 * then the process, then the check. The statuses seen are 0 for success, 1 for a failed server
 * call or unreadable list, 2 for bad arguments or a refused precondition, and 3 when a
 * display-control part is switched off.
 */
#include "common/DisplayRecord.h"
#include "platform/control/DisplayServerControl.h"
#include "platform/machine/DefaultMachine.h"
#include "support/DisplayCalls.h"
#include "support/JournalReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kivo::test::display {
namespace {

// The messages are compared byte for byte, trailing newline included.
const std::string usage =
    "Usage: kivo-display-helper list | on ID | off ID | restore ID | mode ID MODE | mirror ID SOURCE | origin ID X Y | "
    "layout ID X Y [ID X Y ...]\n";
const std::string skyLightMissing = "Display connection control is unavailable on this macOS version.\n";
const std::string invalidMode = "Invalid display mode command.\n";
const std::string invalidMirror = "Invalid mirror command.\n";
const std::string invalidOrigin = "Invalid display origin command.\n";
const std::string invalidLayout = "Invalid display layout command.\n";
const std::string invalidCommand = "Invalid display command.\n";
const std::string mirrorCycle =
    "Mirroring refused: the source display mirrors this display, so neither would show a picture.\n";
const std::string unavailable = "Display is no longer available.\n";
const std::string cannotEnumerate = "Could not enumerate displays.\n";

// Injects the given error code into the named step. The display argument defaults to 0 and is
// passed through unchanged.
void fault(const std::string& step, platform::DisplayError code, DisplayID display = 0) {
    platform::setDisplayFault(platform::machineRoot(), step, display, code);
}

// One invocation: status and err are the expected exit code and stderr. setup runs after the
// defaults are rewritten and before the process starts.
struct Row {
    std::vector<std::string> arguments;
    int status;
    std::string err;
    std::function<void()> setup = nullptr;
    std::function<void()> check = nullptr; // what a successful change left behind
};

// Every argument form and message of the tool, run as a real process on the default machine (a built-in
// display 1 and an external display 2).
TEST(DisplayHelperCommandLine, EveryFormMessageAndStatus) {
    using platform::findDisplay;
    // Notable rows: list ignores extra words. The display identifier is unsigned, so -1, a leading
    // space, hex and 4294967296 are refused, while "-0" parses as display 0. The mode is signed
    // and refused at 2147483648, one past the signed 32-bit maximum, so "-3" parses and only fails
    // at the server with 1001. A missing framework or a missing getDisplayList gives status 3
    // before any argument check, which is why even the empty and malformed rows get it.
    const std::vector<Row> rows = {
        {{}, 2, usage},
        {{"list"}, 0, ""},
        {{"list", "extra", "words"}, 0, ""},
        {{"mode"}, 2, invalidMode},
        {{"mode", "1"}, 2, invalidMode},
        {{"mode", "1", "2", "3"}, 2, invalidMode},
        {{"mode", "1", "x"}, 2, invalidMode},
        {{"mode", "-1", "1"}, 2, invalidMode},
        {{"mode", " 1", "1"}, 2, invalidMode},
        {{"mode", "0x1", "1"}, 2, invalidMode},
        {{"mode", "4294967296", "1"}, 2, invalidMode},
        {{"mode", "1", "2147483648"}, 2, invalidMode},
        {{"mode", "2", "12"}, 0, "", nullptr, [] { EXPECT_EQ(findDisplay(2)->currentMode->id, 12); }},
        {{"mode", "+2", "+12"}, 0, ""},
        // +1 and -3 parse (display 1, mode -3); the display has no mode -3.
        {{"mode", "+1", "-3"}, 1, "Display mode change failed (CGError 1001).\n"},
        {{"mode", "-0", "1"}, 1, "Display mode change failed (CGError 1001).\n"}, // display 0 is not online
        {{"mode", "2", "12"}, 1, "Display mode change failed (CGError 1000).\n", [] { fault("mode", 1000); }},
        {{"mirror", "2"}, 2, invalidMirror},
        {{"mirror", "2", "1", "3"}, 2, invalidMirror},
        {{"mirror", "2", "-1"}, 2, invalidMirror},
        {{"mirror", "2", "2"}, 1, "Mirroring change failed (CGError 1001).\n"},
        {{"mirror", "2", "1"}, 0, "", nullptr, [] { EXPECT_EQ(findDisplay(2)->mirrorOf, 1u); }},
        {{"mirror", "2", "1"}, 1, "Mirroring change failed (CGError -7).\n", [] { fault("mirror", -7); }},
        // A mirror whose source mirrors the display, directly or through a chain, would leave no screen.
        {{"mirror", "2", "1"},
         1,
         mirrorCycle,
         [] { editDisplay(1, [](nlohmann::json& e) { e["mirrorOf"] = 2; }); },
         [] {
             // The refused cycle must leave display 2 unmirrored and at least one screen in place.
             EXPECT_EQ(findDisplay(2)->mirrorOf, 0u);
             EXPECT_FALSE(platform::DisplayServer(platform::machineRoot()).screens().empty());
         }},
        {{"mirror", "1", "3"},
         1,
         mirrorCycle,
         [] {
             // Display 3 is a twin of 2. With 2 mirroring 1 and 3 mirroring 2, mirroring 1 onto 3
             // would close the loop 1 → 3 → 2 → 1.
             auto third = platform::plugTwin(platform::machineRoot(), 2, true);
             ASSERT_EQ(third, 3u);
             editDisplay(2, [](nlohmann::json& e) { e["mirrorOf"] = 1; });
             editDisplay(3, [](nlohmann::json& e) { e["mirrorOf"] = 2; });
         },
         [] {
             EXPECT_EQ(findDisplay(1)->mirrorOf, 0u);
             EXPECT_FALSE(platform::DisplayServer(platform::machineRoot()).screens().empty());
         }},
        // Following a chain that does not come back is fine.
        {{"mirror", "3", "2"},
         0,
         "",
         [] {
             // Only 2 mirrors 1 here, so 3 → 2 → 1 ends at a display that mirrors nothing and is
             // allowed.
             platform::plugTwin(platform::machineRoot(), 2, true);
             editDisplay(2, [](nlohmann::json& e) { e["mirrorOf"] = 1; });
         },
         [] { EXPECT_EQ(findDisplay(3)->mirrorOf, 2u); }},
        {{"origin", "2", "10"}, 2, invalidOrigin},
        {{"origin", "2", "10", "x"}, 2, invalidOrigin},
        {{"origin", "2", "10", "20", "30"}, 2, invalidOrigin},
        {{"origin", "2", "-100", "+50"},
         0,
         "",
         nullptr,
         [] {
             // Both signs are accepted: "-100" stays negative and "+50" becomes 50.
             EXPECT_EQ(findDisplay(2)->originX, -100);
             EXPECT_EQ(findDisplay(2)->originY, 50);
         }},
        {{"origin", "2", "1", "1"},
         1,
         "Display arrangement change failed (CGError 1004).\n",
         [] { fault("origin", 1004); }},
        {{"layout"}, 2, invalidLayout},
        {{"layout", "1", "0", "0", "2"}, 2, invalidLayout},
        {{"layout", "1", "0", "0", "2", "x", "0"}, 2, invalidLayout},
        {{"layout", "1", "0", "0", "2", "-1512", "0"},
         0,
         "",
         nullptr,
         [] { EXPECT_EQ(findDisplay(2)->originX, -1512); }},
        {{"layout", "1", "0", "0", "2", "0", "0"}, 1, "Display layout change failed (CGError 1001).\n"},
        {{"layout", "1", "0", "0", "2", "5", "0"},
         1,
         "Display layout change failed (CGError 1000).\n",
         [] { fault("complete", 1000); }},
        {{"frobnicate", "1"}, 2, invalidCommand},
        {{"ON", "1"}, 2, invalidCommand},
        {{"on"}, 2, invalidCommand},
        {{"on", "1", "2"}, 2, invalidCommand},
        {{"off", "x"}, 2, invalidCommand},
        {{"restore", "-5"}, 2, invalidCommand},
        {{"on", "1"}, 0, ""},
        {{"on", "99"}, 2, unavailable},
        {{"off", "99"}, 2, unavailable},
        {{"off", "2"}, 0, "", nullptr, [] { EXPECT_FALSE(findDisplay(2)->online); }},
        {{"off", "2"}, 1, "Display change failed (CGError 1000).\n", [] { fault("disable", 1000); }},
        {{"off", "1"},
         2,
         "At least one other display must remain active.\n",
         [] { platform::unplugDisplay(platform::machineRoot(), 2); }},
        {{"list"}, 3, skyLightMissing, [] { platform::setSkyLightPart(platform::machineRoot(), "framework", false); }},
        {{}, 3, skyLightMissing, [] { platform::setSkyLightPart(platform::machineRoot(), "getDisplayList", false); }},
        {{"mode", "x"},
         3,
         skyLightMissing,
         [] { platform::setSkyLightPart(platform::machineRoot(), "configureDisplayEnabled", false); }},
        {{"list"}, 1, cannotEnumerate, [] { fault("displayList", 1000); }},
        {{"on", "1"}, 1, cannotEnumerate, [] { fault("displayList", 1000); }},
    };
    TempMachine machine;
    for (const auto& row : rows) {
        std::string name;
        // Builds the trace label from the words, each followed by a space.
        for (const auto& word : row.arguments) name += word + " ";
        SCOPED_TRACE("kivo-display-helper " + name);
        // Resets the display file so the setup and outcome of one row cannot affect the next.
        platform::writeDefaultDisplays(machine.root(), false);
        if (row.setup) row.setup();
        auto result = runProcess(toolPath("kivo-display-helper"), row.arguments);
        EXPECT_EQ(result.status, row.status);
        EXPECT_EQ(result.err, row.err);
        // A successful list prints its records on stdout. Every other row must leave stdout empty.
        if (row.arguments.size() >= 1 && row.arguments[0] == "list" && row.status == 0) {
            ASSERT_FALSE(result.out.empty());
            // The only newline is the final character, so the whole list is one line.
            EXPECT_EQ(result.out.find('\n'), result.out.size() - 1); // one line
            auto records = decodeDisplayList(result.out);
            ASSERT_EQ(records.size(), 2u);
            EXPECT_EQ(records[0].id, platform::defaultBuiltInDisplayID);
            EXPECT_TRUE(records[0].builtin);
            EXPECT_EQ(records[1].id, platform::defaultExternalDisplayID);
        } else {
            EXPECT_EQ(result.out, "");
        }
        if (row.check) row.check();
    }
}

// A machine with no displays still succeeds and prints an empty array.
TEST(DisplayHelperCommandLine, EmptyMachineListsAnEmptyArray) {
    TempMachine machine(TempMachine::Kind::empty);
    auto result = runProcess(toolPath("kivo-display-helper"), {"list"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "[]\n");
    EXPECT_EQ(result.err, "");
}

// The pauses between the attempts are measured on virtual time in the connect tests.
TEST(DisplayHelperCommandLine, RestoreOfAnUnknownDisplayFailsAfterThreeAttempts) {
    // Display 99 is not on the machine, so each enable attempt fails with 1001, and the journal
    // shows the three attempts.
    TempMachine machine;
    auto result = runProcess(toolPath("kivo-display-helper"), {"restore", "99"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Display change failed (CGError 1001).\n");
    EXPECT_EQ(countCalls(JournalReader().displayCalls(), "enable 99"), 3u);
}

// Nesting beyond any real document makes the display file damaged, like any other damage: the list
// cannot be read, and the tool says so instead of running out of stack.
TEST(DisplayHelperCommandLine, ADeeplyNestedDisplayFileCannotBeEnumerated) {
    TempMachine machine;
    // Even 600 levels are refused, so the depth limit lies at or below 600, well short of the
    // stack-sized depths.
    for (std::size_t levels : {600, 50'000, 100'000}) {
        SCOPED_TRACE(levels);
        // The temporary stream is flushed and closed at the end of this statement, before the
        // process reads the file.
        std::ofstream(machine.root() / "displays.json") << nestedJSONObject(levels);
        auto result = runProcess(toolPath("kivo-display-helper"), {"list"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, cannotEnumerate);
    }
}

} // namespace
} // namespace kivo::test::display
