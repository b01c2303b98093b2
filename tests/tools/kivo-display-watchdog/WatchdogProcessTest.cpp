/*
 * Runs the kivo-display-watchdog executable as a separate process against a TempMachine. Each test
 * checks its exit status, that it prints nothing, and the built-in display's state afterwards.
 * Failures are set with kivo-sim commands through runSim before a run. The guarding tests start
 * the watchdog through ToolProcess and wait until the built-in display is off. They then remove
 * its reason to guard and expect it to exit within hangBound.
 */
#include "platform/machine/DefaultMachine.h"
#include "support/DisplayCalls.h"
#include "support/TestSupport.h"
#include "support/ToolProcess.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace kivo::test::display {
namespace {
using namespace std::chrono_literals;
using platform::findDisplay;

constexpr DisplayID builtIn = platform::defaultBuiltInDisplayID;

// Reads the machine files on every call, so waitUntil can poll it while the watchdog runs in its
// own process.
bool builtInOnline() { return findDisplay(builtIn)->online; }

// The watchdog as the application starts it: as its child, given the application's process ID.
ToolProcess startWatchdog() {
    // "{parent}" is filled with the ID of the parent process ToolProcess starts for the watchdog.
    // Killing that process through parent() is how a test ends the application.
    return ToolProcess("kivo-display-watchdog", {"{parent}", std::to_string(builtIn)}, ToolProcess::Parent::standIn);
}

TEST(WatchdogProcess, BadArgumentsEndWithStatusTwoAndNoOutput) {
    TempMachine machine;
    // Wrong argument counts, a process ID that is not a number, and a display ID that is not a
    // number all end with status 2 and touch no display.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {}, {"1"}, {"1", "1", "1"}, {"pid", "1"}, {std::to_string(getpid()), "one"}}) {
        auto result = runProcess(toolPath("kivo-display-watchdog"), arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
    }
    EXPECT_TRUE(builtInOnline());
}

TEST(WatchdogProcess, ExitStatusesOfAFailedStart) {
    struct Case {
        const char* name;
        std::vector<std::string> simArguments;
        int status;
    };
    const std::vector<Case> cases = {
        {"framework missing", {"display", "missing", "framework"}, 2},
        {"callback refused", {"display", "fail", "registerCallback", "1000"}, 3},
        {"no built-in display", {"display", "unplug", "1"}, 4},
        {"no external display", {"display", "unplug", "2"}, 5},
        {"disable refused", {"display", "fail", "disable", "1000"}, 5},
    };
    TempMachine machine;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Default displays are written back before each case, since an earlier case may have
        // unplugged a display or left a fault in place.
        platform::writeDefaultDisplays(machine.root(), false);
        ASSERT_EQ(runSim(c.simArguments).status, 0);
        // The test process's own ID is given as the parent, so the parent stays alive and only the
        // failure set up for the case ends the run.
        auto result = runProcess(toolPath("kivo-display-watchdog"), {std::to_string(getpid()), "1"});
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out + result.err, "");
        // The built-in display is gone after the "no built-in display" case, so its state is
        // checked only when it is found.
        if (auto display = findDisplay(builtIn)) {
            EXPECT_TRUE(display->online);
        }
    }
}

TEST(WatchdogProcess, BringsTheBuiltInDisplayBackAfterTheLastExternalDisplayIsUnplugged) {
    TempMachine machine;
    auto watchdog = startWatchdog();
    ASSERT_GT(watchdog.pid(), 0);
    ASSERT_TRUE(waitUntil([] { return !builtInOnline(); }));
    ASSERT_EQ(runSim({"display", "unplug", "2"}).status, 0);
    EXPECT_EQ(watchdog.exitWithin(hangBound), 0);
    EXPECT_TRUE(builtInOnline());
}

TEST(WatchdogProcess, BringsTheBuiltInDisplayBackWhenItsParentDies) {
    TempMachine machine;
    auto watchdog = startWatchdog();
    ASSERT_GT(watchdog.pid(), 0);
    ASSERT_TRUE(waitUntil([] { return !builtInOnline(); }));
    watchdog.parent().kill();
    EXPECT_EQ(watchdog.exitWithin(hangBound), 0);
    EXPECT_TRUE(builtInOnline());
    EXPECT_TRUE(findDisplay(platform::defaultExternalDisplayID)->online);
}

TEST(WatchdogProcess, EndsOnceItsMachineFolderHasGoneWithoutMakingItAnew) {
    TempMachine machine;
    auto watchdog = startWatchdog();
    ASSERT_GT(watchdog.pid(), 0);
    ASSERT_TRUE(waitUntil([] { return !builtInOnline(); }));
    // The application and its machine go together: no display is left to bring back. The watchdog may be
    // writing in the folder as it goes, so it is removed again until it is gone.
    ASSERT_TRUE(waitUntil([&] {
        std::error_code error;
        std::filesystem::remove_all(machine.root(), error);
        return !error && !std::filesystem::exists(machine.root());
    }));
    watchdog.parent().kill();
    // Any exit status passes here; the folder must not be created again by the watchdog.
    EXPECT_TRUE(watchdog.exitWithin(hangBound).has_value());
    EXPECT_FALSE(std::filesystem::exists(machine.root()));
}

TEST(WatchdogProcess, ADeeplyNestedDisplayFileEndsLikeAMachineThatCannotBeRead) {
    TempMachine machine;
    // All three depths are above the 512-level limit the tools report for machine files, ranging
    // from just over it to far beyond, and each still ends with status 4.
    for (std::size_t levels : {600, 50'000, 100'000}) {
        SCOPED_TRACE(levels);
        std::ofstream(machine.root() / "displays.json") << nestedJSONObject(levels);
        auto result = runProcess(toolPath("kivo-display-watchdog"), {std::to_string(getpid()), "1"});
        // A display list that cannot be read is an empty list, so there is no display to guard.
        EXPECT_EQ(result.status, 4);
        EXPECT_EQ(result.out + result.err, "");
    }
}

} // namespace
} // namespace kivo::test::display
