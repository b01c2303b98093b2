/*
 * Runs the XDR helper tool against a temporary machine and checks its probe output, its argument
 * and display checks, and the overlay window it publishes. The live tests start the helper on the
 * default external display at level 0.5 and wait for its "ready" line. They then send level lines
 * on its input and poll the machine's overlay records, by process id, until dimming or boost
 * match. Closing the input ends the helper, and its overlay record goes away with it.
 */
#include "support/ToolProcess.h"

#include "platform/control/DisplayServerControl.h"
#include "platform/control/GraphicsControl.h"
#include "platform/control/MachineControl.h"
#include "platform/core/Machine.h"
#include "platform/services/DisplayServer.h"
#include "platform/services/Graphics.h"
#include "platform/services/Overlays.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kivo::test {
namespace {
using namespace std::chrono_literals;
constexpr std::uint32_t external = platform::defaultExternalDisplayID;

// Returns the window named "overlay" among the records of the given process, or nullopt when that
// process has none.
std::optional<platform::OverlayWindow> overlayOf(pid_t pid) {
    for (const auto& process : platform::readOverlayWindows())
        if (process.pid == pid && process.windows.count("overlay")) return process.windows.at("overlay");
    return std::nullopt;
}

// Polls until the overlay has a dimAlpha within 1e-9 of alpha, and returns false if that never
// happens.
bool dimmingBecomes(pid_t pid, double alpha) {
    return waitUntil([&] {
        auto window = overlayOf(pid);
        return window && window->dimAlpha && std::abs(*window->dimAlpha - alpha) < 1e-9;
    });
}

class XdrHelperTest : public ::testing::Test {
  protected:
    TempMachine machine;
};

TEST_F(XdrHelperTest, ProbeReportsEveryScreensHeadroom) {
    auto result = runProcess(toolPath("kivo-xdr-helper"), {"--probe"});
    EXPECT_EQ(result.status, 0);
    // The default machine reports two displays: id 1 with maxEDR 16.0 and id 2 with 1.0.
    EXPECT_EQ(result.out, "[{\"displayId\":1,\"maxEDR\":16.0},{\"displayId\":2,\"maxEDR\":1.0}]\n");
    platform::resetMachine(machine.root(), true);
    // After the reset the probe still exits 0 but lists no displays.
    result = runProcess(toolPath("kivo-xdr-helper"), {"--probe"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "[]\n");
}

TEST_F(XdrHelperTest, RefusesBadArgumentsAndUnusableDisplays) {
    // Each of these exits 1 with the usage line: no arguments, extra arguments, a non-numeric id,
    // a leading space, nan and -inf.
    const std::vector<std::vector<std::string>> usage = {
        {}, {"--probe", "1"}, {"1"}, {"1", "0.5", "x"}, {"x", "0.5"}, {"1", " 0.5"}, {"1", "nan"}, {"1", "-inf"},
    };
    for (const auto& arguments : usage) {
        auto result = runProcess(toolPath("kivo-xdr-helper"), arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "Usage: kivo-xdr-helper --probe | DISPLAY_ID LEVEL\n");
    }
    // A display id that does not exist exits 2.
    auto result = runProcess(toolPath("kivo-xdr-helper"), {"99", "0.5"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "XDR display unavailable\n");
    // A boost needs the graphics device.
    platform::setGraphicsDeviceAvailable(false);
    // 1.5 asks for a boost, which is refused with the device off even on display 1.
    result = runProcess(toolPath("kivo-xdr-helper"), {"1", "1.5"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "XDR display unavailable\n");
}

TEST_F(XdrHelperTest, LevelLinesDimAndBoostTheOverlay) {
    ToolProcess tool("kivo-xdr-helper", {std::to_string(external), "0.5"});
    // Reading stops at the first newline.
    ASSERT_EQ(tool.readOutput("\n"), "ready\n");
    auto window = overlayOf(tool.pid());
    ASSERT_TRUE(window);
    auto screen = *platform::findDisplay(external);
    // The overlay covers the external screen at its current mode; the level and collection
    // behaviour values are checked exactly as they stand.
    EXPECT_EQ(window->x, screen.originX);
    EXPECT_EQ(window->width, static_cast<double>(screen.currentMode->width));
    EXPECT_EQ(window->height, static_cast<double>(screen.currentMode->height));
    EXPECT_EQ(window->level, 21);
    EXPECT_EQ(window->collectionBehavior, 0x40111u);
    EXPECT_TRUE(window->visible);
    EXPECT_EQ(window->dimAlpha, 0.5);
    EXPECT_FALSE(window->boost);

    struct Step {
        std::string line;
        double alpha;
    };
    // The external screen has no headroom: 1.5 is only neutral.
    for (const auto& step : std::vector<Step>{{"0", 0.99}, {"0.01", 0.99}, {"0.75", 0.25}, {"1.5", 0.0}}) {
        tool.send(step.line + "\n");
        EXPECT_TRUE(dimmingBecomes(tool.pid(), step.alpha)) << step.line;
        EXPECT_FALSE(overlayOf(tool.pid())->boost) << step.line;
    }

    // With maxEDR 2, level 3 is capped at 2: the window stops dimming and the boost layer gets
    // clear colour 2,2,2,1 with a multiply filter.
    platform::setMaximumPotentialEDR(external, 2.0);
    tool.send("3\n");
    ASSERT_TRUE(waitUntil([&] { return overlayOf(tool.pid())->boost.has_value(); }));
    window = overlayOf(tool.pid());
    EXPECT_EQ(window->dimAlpha, 0.0);
    EXPECT_EQ(window->boost->clearColor, (std::array<double, 4>{2, 2, 2, 1}));
    EXPECT_EQ(window->boost->compositingFilter, "multiply");
    EXPECT_FALSE(window->boost->hidden);
    EXPECT_FALSE(window->boost->paused);

    // Going back below 1 dims to 0.6 and hides and pauses the boost layer instead of removing it.
    tool.send("0.4\n");
    EXPECT_TRUE(dimmingBecomes(tool.pid(), 1.0 - 0.4));
    window = overlayOf(tool.pid());
    EXPECT_TRUE(window->boost->hidden);
    EXPECT_TRUE(window->boost->paused);

    // Not levels: ignored, as by the colour tool.
    for (const char* ignored : {"nan", "inf", " 0.2", "0.2x"}) tool.send(std::string(ignored) + "\n");
    // A valid line after the ignored ones shows the helper is still reading; it dims to 1 - 0.7.
    tool.send("0.7\n");
    EXPECT_TRUE(dimmingBecomes(tool.pid(), 1.0 - 0.7));

    // The pid is kept so the overlay can be looked up after the tool has exited.
    auto pid = tool.pid();
    tool.closeInput();
    EXPECT_EQ(tool.exitWithin(hangBound), 0);
    EXPECT_FALSE(overlayOf(pid));
}

TEST_F(XdrHelperTest, FollowsAResolutionChange) {
    ToolProcess tool("kivo-xdr-helper", {std::to_string(external), "0.5"});
    ASSERT_EQ(tool.readOutput("\n"), "ready\n");
    // Shrinks the external display's current mode to 1280x720 and posts a set-mode
    // reconfiguration; the overlay must resize while its dimming stays at 0.5.
    ASSERT_TRUE(platform::updateDisplayEntry(machine.root(), external, [](nlohmann::json& entry) {
        entry["currentMode"]["width"] = 1280;
        entry["currentMode"]["height"] = 720;
    }));
    platform::postDisplayReconfiguration(machine.root(), external, platform::displaySetModeFlag);
    EXPECT_TRUE(waitUntil([&] {
        auto window = overlayOf(tool.pid());
        return window && window->width == 1280 && window->height == 720;
    }));
    EXPECT_EQ(overlayOf(tool.pid())->dimAlpha, 0.5);
}

} // namespace
} // namespace kivo::test
