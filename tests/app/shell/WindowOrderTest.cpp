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

// Activation brings kivo's windows forward in their own order, each dialog just in front of the window it
// belongs to, and the modal dialog's group in front of all, so the dialog the user must answer is in front
// and key, whatever order the toolkit lists its windows in.
TEST(RaiseOrder, DialogsComeRightAfterTheirWindowAndTheModalOnesGroupLast) {
    auto window = [](std::uintptr_t id, std::uint32_t number, std::uintptr_t parent = 0) {
        AppWindow made;
        made.id = id;
        made.number = number;
        made.visible = true;
        made.parent = parent;
        made.dialog = parent != 0;
        return made;
    };
    // 1 the main window, 2 Settings, 3 the sheet on the main window, 4 an alert over the sheet, 5 a
    // file chooser of no window.
    auto main = window(1, 11), settings = window(2, 12), sheet = window(3, 13, 1), alert = window(4, 14, 3),
         chooser = window(5, 15);
    chooser.dialog = true;
    auto hidden = window(6, 16), panel = window(7, 17);
    hidden.visible = false;
    panel.panel = true;
    struct Case {
        const char* name;
        std::vector<AppWindow> windows; // as the toolkit lists them
        std::vector<std::uint32_t> list;
        std::uintptr_t modal;
        std::vector<std::uintptr_t> expected; // back to front
    };
    const std::vector<Case> cases = {
        {"the sheet listed before its window", {sheet, main}, {11, 13}, 3, {1, 3}},
        {"the sheet listed behind its window", {main, sheet}, {13, 11}, 3, {1, 3}},
        {"no modal: the stacking stands", {settings, main}, {11, 12}, 0, {2, 1}},
        {"a window in front of the sheet's window stays in front of it without a modal",
         {main, sheet, settings},
         {12, 13, 11},
         0,
         {1, 3, 2}},
        {"the modal sheet's group comes in front", {main, sheet, settings}, {12, 13, 11}, 3, {2, 1, 3}},
        {"an alert over the sheet", {alert, settings, sheet, main}, {11, 12, 14, 13}, 4, {2, 1, 3, 4}},
        {"a file chooser of no window", {chooser, main, settings}, {15, 11, 12}, 5, {2, 1, 5}},
        {"a window not yet listed counts as frontmost", {main, settings}, {11}, 0, {1, 2}},
        {"hidden windows and panels stay where they are", {hidden, main, panel}, {16, 17, 11}, 0, {1}},
        {"a dialog whose window is hidden comes forward alone", {hidden, window(8, 18, 6), main}, {11, 18}, 8, {1, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(raiseOrder(c.windows, c.list, c.modal), c.expected);
    }
}

} // namespace
} // namespace kivo
