#include "shell/WindowOrder.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

using platform::InputEventType;

platform::VisibleScreen screen(platform::ScreenRect frame, double visibleTop) {
    platform::VisibleScreen result;
    result.frame = frame;
    result.visibleFrame = {frame.x, visibleTop, frame.width, frame.y + frame.height - visibleTop};
    return result;
}

TEST(MenuBarHitTest, OnlyAPressOrReleaseInTheStripAtTheTopOfTheScreenUnderThePointerCounts) {
    const std::vector<platform::VisibleScreen> screens = {
        screen({0, 0, 1512, 982}, 37),          // a tall menu bar
        screen({1512, -200, 1920, 1080}, -176), // the usual one
        screen({-1000, 0, 1000, 800}, 0),       // a visible frame reaching the top: still 24 points
    };
    struct Case {
        const char* name;
        std::optional<InputEventType> event;
        double x, y;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"left press", InputEventType::leftMouseDown, 700, 10, true},
        {"left release on the strip's lower edge", InputEventType::leftMouseUp, 700, 37, true},
        {"right press", InputEventType::rightMouseDown, 700, 36.5, true},
        {"right release", InputEventType::rightMouseUp, 0, 0, true},
        {"just below the strip", InputEventType::leftMouseDown, 700, 37.5, false},
        {"pointer movement", InputEventType::mouseMoved, 700, 10, false},
        {"other button", InputEventType::otherMouseDown, 700, 10, false},
        {"key", InputEventType::keyDown, 700, 10, false},
        {"no event", std::nullopt, 700, 10, false},
        {"second screen's strip", InputEventType::leftMouseDown, 2000, -190, true},
        {"below the second screen's strip", InputEventType::leftMouseDown, 2000, -170, false},
        // The first screen's right edge is the second screen's, whose strip is far above.
        {"screens' shared edge", InputEventType::leftMouseDown, 1512, 10, false},
        {"least strip", InputEventType::leftMouseDown, -500, 24, true},
        {"below the least strip", InputEventType::leftMouseDown, -500, 30, false},
        {"off every screen", InputEventType::leftMouseDown, 700, -50, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isMouseEventInMenuBar(c.event, c.x, c.y, screens), c.expected);
    }
    EXPECT_FALSE(isMouseEventInMenuBar(InputEventType::leftMouseDown, 700, 10, {}));
}

TEST(WindowOrderSnapshot, PairsEachCoveredWindowWithTheLastWindowOfAnotherProcessAboveIt) {
    constexpr pid_t self = 500;
    constexpr pid_t other = 600;
    std::vector<AppWindow> windows(2);
    windows[0].id = 1;
    windows[0].number = 11;
    windows[1].id = 2;
    windows[1].number = 12;
    auto own = [](std::uint32_t number, int layer = 0) { return WindowListEntry{layer, number, self}; };
    auto theirs = [](std::uint32_t number, int layer = 0) { return WindowListEntry{layer, number, other}; };
    struct Case {
        const char* name;
        std::vector<WindowListEntry> list; // front to back
        std::vector<WindowOrderPair> expected;
    };
    const std::vector<Case> cases = {
        {"in front of everything", {own(11), theirs(21), own(12)}, {{2, 21}}},
        {"covered", {theirs(21), own(11)}, {{1, 21}}},
        {"both under one window", {theirs(21), own(11), own(12)}, {{1, 21}, {2, 21}}},
        {"the nearest window above", {theirs(21), theirs(22), own(11)}, {{1, 22}}},
        {"each under its own", {theirs(21), own(11), theirs(22), own(12)}, {{1, 21}, {2, 22}}},
        {"another window of this process in between", {theirs(21), own(13), own(12)}, {{2, 21}}},
        {"other levels do not count", {theirs(21, 25), own(11), theirs(22), own(12, 3)}, {}},
        {"entries without number or owner do not count",
         {WindowListEntry{0, std::nullopt, other}, WindowListEntry{0, 23, std::nullopt}, own(11)},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(windowOrderSnapshot(windows, c.list, self), c.expected);
    }
    // Windows the application has not collected are never paired.
    EXPECT_TRUE(windowOrderSnapshot({}, {theirs(21), own(11)}, self).empty());
}

} // namespace
} // namespace kivo
