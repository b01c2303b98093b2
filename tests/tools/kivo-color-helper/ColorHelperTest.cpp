/*
 * Drives the real kivo-color-helper process on a temporary machine and observes it through the
 * simulated gamma tables, the "gamma.written" journal events tagged with the writer's pid, and the
 * overlay windows each process publishes. The tool is started with a display and a level and
 * prints "ready"; after that the tests send level lines, send signals or close its input. They
 * then check the top entry of the red table, the sequence of tops the tool wrote, and its "edr"
 * boost window. Waits go through waitUntil polling, because the tool applies lines asynchronously.
 * The fixture gives each test its own machine.
 */
#include "support/JournalReader.h"
#include "support/ToolProcess.h"

#include "platform/control/GammaControl.h"
#include "platform/services/DisplayServer.h"
#include "platform/services/Gamma.h"
#include "platform/services/Overlays.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kivo::test {
namespace {
using namespace std::chrono_literals;
constexpr std::uint32_t builtIn = platform::defaultBuiltInDisplayID;

// The last red entry of the shown tables, or -1 when they cannot be read; no level ever matches
// -1.
double top() {
    auto tables = platform::readGammaTables(builtIn);
    return tables ? tables->red.back() : -1.0;
}

bool topBecomes(double expected) {
    // The expected value is rounded to float because the tables hold floats. For example, 0.9f *
    // 0.5f is compared in float precision.
    return waitUntil([&] { return std::abs(top() - static_cast<float>(expected)) < 1e-6; });
}

// The top entries of every table a process wrote, oldest first.
std::vector<double> writtenTops(pid_t pid) {
    // Keeps events in journal order, so the last entry is the most recent write. Only the first
    // value of each event's "top" field is taken.
    std::vector<double> tops;
    for (const auto& event : JournalReader().events("gamma.written"))
        if (event.data["pid"] == pid) tops.push_back(event.data["top"][0].get<double>());
    return tops;
}

// The process's window named "edr", or nullopt when that process publishes none.
std::optional<platform::OverlayWindow> edrWindow(pid_t pid) {
    for (const auto& process : platform::readOverlayWindows())
        if (process.pid == pid && process.windows.count("edr")) return process.windows.at("edr");
    return std::nullopt;
}

class ColorHelperTest : public ::testing::Test {
  protected:
    TempMachine machine;
};

// Each argument list is refused with exit status 1 and the usage line. The cases are a wrong
// count, a sign, an id one past the 32-bit range (4294967296), surrounding whitespace or trailing
// characters, nan, inf and an empty level.
TEST_F(ColorHelperTest, RefusesBadArgumentsAndUnusableDisplays) {
    const std::vector<std::vector<std::string>> usage = {
        {},
        {"1"},
        {"1", "0.5", "x"},
        {"-1", "0.5"},
        {"x", "0.5"},
        {"4294967296", "0.5"},
        {"1", " 0.5"},
        {"1", "0.5x"},
        {"1", "nan"},
        {"1", "inf"},
        {"1", ""},
    };
    for (const auto& arguments : usage) {
        auto result = runProcess(toolPath("kivo-color-helper"), arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "Usage: kivo-color-helper DISPLAY_ID LEVEL\n");
        EXPECT_EQ(result.out, "");
    }
    auto unavailable = [] {
        // A leading "+" passes argument parsing, so this run reaches the display and fails there
        // with status 2.
        auto result =
            runProcess(toolPath("kivo-color-helper"), {std::string("+").append(std::to_string(builtIn)), "0.5"});
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, "Display color table unavailable\n");
        EXPECT_EQ(result.out, "");
    };
    // An unknown display id gets the same message as a display whose tables are unusable.
    EXPECT_EQ(runProcess(toolPath("kivo-color-helper"), {"99", "0.5"}).err, "Display color table unavailable\n");
    // Unreadable tables and refused writes each make the display unusable; the first fault is
    // cleared before the second is set, so each is tested alone.
    platform::setGammaUnreadable(builtIn, true);
    unavailable();
    platform::setGammaUnreadable(builtIn, false);
    platform::setGammaWritesRefused(builtIn, true);
    unavailable();
}

TEST_F(ColorHelperTest, HalvesTheTablesAndRestoresThemAtEndOfInput) {
    auto system = platform::systemGammaTables(builtIn);
    ToolProcess tool("kivo-color-helper", {"1", "0.5"});
    ASSERT_EQ(tool.readOutput("\n"), "ready\n");
    auto shown = platform::readGammaTables(builtIn);
    ASSERT_TRUE(shown);
    // Every entry is the system value times 0.5, compared in float precision.
    for (std::size_t i = 0; i < system.red.size(); ++i) {
        EXPECT_FLOAT_EQ(shown->red[i], system.red[i] * 0.5f);
        EXPECT_FLOAT_EQ(shown->blue[i], system.blue[i] * 0.5f);
    }
    tool.closeInput();
    auto pid = tool.pid();
    EXPECT_EQ(tool.exitWithin(hangBound), 0);
    auto tops = writtenTops(pid);
    ASSERT_FALSE(tops.empty());
    // The baseline ramp tops out at 1.0, so a last written top of 1.0 shows that the restore ran.
    EXPECT_EQ(tops.back(), 1.0); // the baseline written back before exit
    EXPECT_EQ(platform::readGammaTables(builtIn), system);
}

TEST_F(ColorHelperTest, LevelLinesScaleClampAndBoost) {
    ToolProcess tool("kivo-color-helper", {"1", "0.5"});
    ASSERT_EQ(tool.readOutput("\n"), "ready\n");
    struct Step {
        std::string line;
        double top;
        bool windowVisible;
    };
    const std::vector<Step> steps = {
        {"0", 0.05, false},     {"5", 1.59, true},   {"1.2", 1.2, true},   {"0.9", 0.9, false},
        {"1.0005", 1.0, false}, {"0.8", 0.8, false}, {"1e-1", 0.1, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.line);
        tool.send(step.line + "\n");
        EXPECT_TRUE(topBecomes(step.top)) << top();
        auto window = edrWindow(tool.pid());
        if (step.windowVisible) {
            ASSERT_TRUE(waitUntil([&] { return edrWindow(tool.pid()) && edrWindow(tool.pid())->visible; }));
            window = edrWindow(tool.pid());
            // One point at the bottom-left corner of the built-in screen, which is 982 points high.
            EXPECT_EQ(window->x, 0);
            // 981 is the last row of a screen 982 points high.
            EXPECT_EQ(window->y, 981);
            EXPECT_EQ(window->width, 1);
            EXPECT_EQ(window->level, 24);
            EXPECT_EQ(window->collectionBehavior, 0x111u);
            ASSERT_TRUE(window->boost);
            EXPECT_EQ(window->boost->clearColor, (std::array<double, 4>{2, 2, 2, 1}));
        } else {
            EXPECT_TRUE(!window || !window->visible);
        }
    }
    // Lines that are not levels change nothing; the next valid one is applied.
    for (const char* ignored : {" 0.3", "\t0.3", "0.3x", "nan", "inf", "0x1p-2", ""})
        tool.send(std::string(ignored) + "\n");
    tool.send("0.7\n");
    EXPECT_TRUE(topBecomes(0.7));
    // No top of 0.3 or 0.25 was ever written, and none is non-finite, so the ignored lines were
    // never applied.
    for (double written : writtenTops(tool.pid())) {
        EXPECT_TRUE(std::isfinite(written));
        EXPECT_NE(static_cast<float>(written), 0.3f);
        EXPECT_NE(static_cast<float>(written), 0.25f);
    }
}

TEST_F(ColorHelperTest, ReappliesTheLevelAfterTheSystemResetsTheTables) {
    ToolProcess tool("kivo-color-helper", {"1", "0.5"});
    ASSERT_EQ(tool.readOutput("\n"), "ready\n");
    // The simulator puts the system tables back; the tool notices this and writes its 0.5 level
    // again.
    auto reset = runSim({"gamma", "reset"});
    ASSERT_EQ(reset.status, 0) << reset.err;
    EXPECT_TRUE(topBecomes(0.5));
}

TEST_F(ColorHelperTest, TerminationRestoresTheTables) {
    ToolProcess tool("kivo-color-helper", {"1", "0.5"});
    ASSERT_EQ(tool.readOutput("\n"), "ready\n");
    tool.signal(SIGTERM);
    auto pid = tool.pid();
    EXPECT_EQ(tool.exitWithin(hangBound), 0);
    ASSERT_FALSE(writtenTops(pid).empty());
    EXPECT_EQ(writtenTops(pid).back(), 1.0);
}

TEST_F(ColorHelperTest, TerminationEndsABacklogOfLevelsAtOnceAndRestoresTheTables) {
    auto system = platform::systemGammaTables(builtIn);
    ToolProcess tool("kivo-color-helper", {"1", "0.5"});
    ASSERT_EQ(tool.readOutput("\n"), "ready\n");
    std::string backlog;
    // 50000 alternating lines, far more than the tool could apply before its signal arrives.
    for (int i = 0; i < 50000; ++i) backlog += i % 2 ? "0.3\n" : "0.6\n";
    tool.send(backlog);
    tool.signal(SIGTERM);
    auto pid = tool.pid();
    EXPECT_EQ(tool.exitWithin(hangBound), 0);
    // Ended without working through the backlog level by level, whatever the machine's speed.
    EXPECT_LT(writtenTops(pid).size(), 50000u);
    ASSERT_FALSE(writtenTops(pid).empty());
    EXPECT_EQ(writtenTops(pid).back(), 1.0);
    // Even after the backlog, the restore leaves the system tables exactly as they were.
    EXPECT_EQ(platform::readGammaTables(builtIn), system);
}

TEST_F(ColorHelperTest, ABurstOfLevelLinesAppliesOnlyTheNewest) {
    ToolProcess tool("kivo-color-helper", {"1", "0.5"});
    ASSERT_EQ(tool.readOutput("\n"), "ready\n");
    // The writes made before the burst, so the check below counts only what the burst caused.
    const auto before = writtenTops(tool.pid()).size();
    // One write, within the size the system hands over whole, so the tool finds every line waiting.
    std::string burst;
    // 800 lines of 4 bytes plus "0.7\n" come to 3204 bytes in a single send.
    for (int i = 0; i < 800; ++i) burst += i % 2 ? "0.3\n" : "0.6\n";
    tool.send(burst + "0.7\n");
    std::vector<double> tops;
    ASSERT_TRUE(waitUntil([&] {
        tops = writtenTops(tool.pid());
        return tops.size() > before && static_cast<float>(tops.back()) == 0.7f;
    })) << top();
    // Exactly one new write, of the newest level 0.7; the 800 lines before it were skipped.
    EXPECT_EQ(tops.size(), before + 1);
}

TEST_F(ColorHelperTest, ForeignTablesBecomeTheBaselineAndAreRestored) {
    ToolProcess tool("kivo-color-helper", {"1", "0.5"});
    ASSERT_EQ(tool.readOutput("\n"), "ready\n");
    auto foreign = platform::systemGammaTables(builtIn);
    // Another writer's tables at 90% of the system's. The tool takes them as its new baseline, so
    // the shown top becomes 0.45.
    for (auto* channel : {&foreign.red, &foreign.green, &foreign.blue})
        for (auto& value : *channel) value *= 0.9f;
    ASSERT_TRUE(platform::writeGammaTables(builtIn, foreign));
    EXPECT_TRUE(topBecomes(0.9f * 0.5f));
    tool.closeInput();
    auto pid = tool.pid();
    EXPECT_EQ(tool.exitWithin(hangBound), 0);
    // The restore at exit puts back the foreign tables, not the system's own.
    EXPECT_FLOAT_EQ(static_cast<float>(writtenTops(pid).back()), 0.9f);
}

TEST_F(ColorHelperTest, DimmingNeverCompoundsAfterARefusedRestore) {
    ToolProcess tool("kivo-color-helper", {"1", "0.5"});
    ASSERT_EQ(tool.readOutput("\n"), "ready\n");
    platform::setGammaWritesRefused(builtIn, true);
    // 1.2 shows the boost window and 1.0 hides it again: that tells when the refused restore has run.
    tool.send("1.2\n");
    ASSERT_TRUE(waitUntil([&] { return edrWindow(tool.pid()) && edrWindow(tool.pid())->visible; }));
    tool.send("1.0\n");
    ASSERT_TRUE(waitUntil([&] { return !edrWindow(tool.pid())->visible; }));
    // The restore was refused, so the display keeps showing the tool's half-bright tables.
    EXPECT_FLOAT_EQ(static_cast<float>(top()), 0.5f);
    platform::setGammaWritesRefused(builtIn, false);
    tool.send("0.8\n");
    // Scaled from the display's own tables, not from the half-bright ones (which would give 0.4).
    EXPECT_TRUE(topBecomes(0.8)) << top();
}

// SIGKILL gives the tool no chance to restore anything. The expectations are that the display's
// tables return to 1.0 and the tool's window is gone once the process is dead.
TEST_F(ColorHelperTest, TablesRevertWhenTheToolIsKilled) {
    ToolProcess tool("kivo-color-helper", {"1", "0.5"});
    ASSERT_EQ(tool.readOutput("\n"), "ready\n");
    tool.signal(SIGKILL);
    // The exit value for death by a signal is 128 plus the signal number.
    EXPECT_EQ(tool.exitWithin(hangBound), 128 + SIGKILL);
    EXPECT_EQ(top(), 1.0);
    EXPECT_EQ(edrWindow(tool.pid()), std::nullopt);
}

} // namespace
} // namespace kivo::test
