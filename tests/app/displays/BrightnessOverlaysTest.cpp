#include "displays/BrightnessOverlays.h"

#include "common/VirtualTimeEnvironment.h"
#include "support/app/FakeChildProcessLauncher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kivo {
namespace {

// The overlays on virtual time. The write queue is a queue of its own that runs only when a test says
// so: while it waits, every helper is as slow to read its input as a test needs.
class BrightnessOverlaysTest : public ::testing::Test {
  protected:
    VirtualTimeEnvironment time;
    VirtualScheduler& writes = time.serial("overlay-write");
    test::FakeChildProcessLauncher children;
    std::vector<std::string> said;
    std::vector<std::uint32_t> stopped;
    BrightnessOverlays overlays{{
        .main = time.main(),
        .writeQueue = writes,
        .children = children,
        .locateHelper = [](std::uint32_t) { return std::optional<std::string>("/tools/overlay-helper"); },
        .extendedRange = [](std::uint32_t) { return false; },
        .say = [this](std::string message) { said.push_back(std::move(message)); },
        .helperStopped = [this](std::uint32_t id) { stopped.push_back(id); },
    }};

    static std::size_t lineCount(const test::FakeChild& child) {
        return static_cast<std::size_t>(std::count(child.input.begin(), child.input.end(), '\n'));
    }
};

TEST_F(BrightnessOverlaysTest, WhileAHelperReadsOnlyTheNewestLevelWaitsAndOneThatHangsIsEndedAndReported) {
    overlays.setTarget(7, 0.5);
    ASSERT_EQ(children.children.size(), 1u);
    auto& helper = *children.children[0];
    EXPECT_EQ(helper.options.arguments, (std::vector<std::string>{"7", "0.95"}));

    // The whole animation runs while the helper still reads its first line.
    time.main().advance(Seconds(1));
    EXPECT_EQ(overlays.level(7), 0.5);
    EXPECT_EQ(lineCount(helper), 0u);
    writes.runUntilIdle();
    time.main().runUntilIdle();
    writes.runUntilIdle();
    time.main().runUntilIdle();
    EXPECT_EQ(lineCount(helper), 2u) << "the steps in between were never written";
    EXPECT_TRUE(helper.input.ends_with("\n0.5\n"));

    // A line it never takes: ended after 5 s, reported once it has gone.
    overlays.setTarget(7, 0.45);
    time.main().advance(Seconds(4.9));
    EXPECT_EQ(helper.terminateCalls, 0);
    time.main().advance(Seconds(0.2));
    EXPECT_EQ(helper.terminateCalls, 1);
    EXPECT_TRUE(helper.inputClosed);
    EXPECT_TRUE(said.empty());
    helper.exit(143);
    time.main().runUntilIdle();
    EXPECT_EQ(said, std::vector<std::string>{"Brightness control stopped unexpectedly."});
    EXPECT_EQ(stopped, std::vector<std::uint32_t>{7});
    EXPECT_FALSE(overlays.hasHelper(7));
    EXPECT_FALSE(overlays.levels().count(7));
}

// The helper of the same display started again while the old one hangs in a write: the old one's
// deadline and its exit are its own, not its successor's.
TEST_F(BrightnessOverlaysTest, AReplacedHelpersDeadlineAndExitLeaveItsSuccessorAlone) {
    overlays.setTarget(7, 0.9);
    time.main().advance(Seconds(1));
    overlays.remove(7);
    overlays.setTarget(7, 0.8);
    ASSERT_EQ(children.children.size(), 2u);
    auto& replaced = *children.children[0];
    auto& successor = *children.children[1];
    EXPECT_EQ(replaced.terminateCalls, 1);

    // The replaced helper's write deadline passes; the successor's has not come yet.
    time.main().advance(Seconds(4.5));
    EXPECT_EQ(successor.terminateCalls, 0);
    replaced.exit(143);
    time.main().runUntilIdle();
    EXPECT_TRUE(said.empty());
    EXPECT_TRUE(stopped.empty());
    EXPECT_TRUE(overlays.hasHelper(7));

    time.runUntilIdle();
    EXPECT_TRUE(replaced.inputClosed);
    EXPECT_EQ(successor.input, "0.8\n") << "the newest level, once the queue is free";
    EXPECT_FALSE(successor.inputClosed);
}

} // namespace
} // namespace kivo
