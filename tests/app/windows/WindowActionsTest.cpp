/*
 * Checks the window action layer with GoogleTest: the action catalogue and its titles, the unit
 * rectangles of layout actions, and how planWindowAction turns an action, a window frame, its
 * screen, the screen list and the window's history into a move, a control, nothing or unavailable.
 * Most cases take the path a caller takes: plan first, then fit the plan's target into the plan's
 * visible frame, which finalFrame wraps. Frames have y growing upward, as the top-half and
 * top-edge cases show, and the laptop and external screens are fixtures shared by most tests. The
 * remaining tests exercise the geometry helpers on their own: fitting, clamping, tolerance
 * matching, finding the screen under a point, drag-throw sectors and previews, and number
 * formatting and rounding.
 */
#include "windows/WindowActions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace kivo {
namespace {

// A laptop screen with the menu bar and the Dock taken off, and a second display to its right.
const Screen laptop{{0, 0, 1440, 900}, {0, 25, 1440, 875}};
// Starts at the laptop's right edge, x 1440, so the two frames touch without overlapping; its
// visible frame spans y 0 to 1055 of its 1080-point frame, while the laptop's spans y 25 to 900.
const Screen external{{1440, 0, 1920, 1080}, {1440, 0, 1920, 1055}};
// List order matters because the display actions step through it: laptop is followed by external,
// and external wraps back to laptop.
const std::vector<Screen> twoScreens{laptop, external};

// Where an action puts a window of the given frame: the plan fitted into its visible frame.
std::optional<Rect> finalFrame(const std::string& action, const Rect& frame, const Screen& screen = laptop,
                               const std::vector<Screen>& screens = twoScreens, const WindowHistory& history = {}) {
    // Planning uses the window's current screen, but the plan carries its own visible frame, which
    // for display and history actions belongs to the destination screen, so the fit below uses
    // that frame.
    auto plan = planWindowAction(action, frame, screen, screens, history);
    // Control, nothing and unavailable plans carry no frame, so they come back as nullopt and fail
    // any comparison with an expected Rect.
    if (plan.kind != ActionPlan::Kind::move) return std::nullopt;
    return fitFrameToVisibleFrame(plan.target, plan.visibleFrame);
}

TEST(WindowActions, CatalogueHasEveryActionOnceInItsGroupsOrder) {
    const auto& catalog = windowActionCatalog();
    // ASSERT stops the test on a wrong count; the set filled below then shows that all 98 ids
    // differ.
    ASSERT_EQ(catalog.size(), 98u);
    std::set<std::string> ids;
    for (const auto& action : catalog) ids.insert(action.id);
    EXPECT_EQ(ids.size(), 98u);
    EXPECT_EQ(catalog.front(), (WindowAction{"left-half", "Halves"}));
    EXPECT_EQ(catalog.back(), (WindowAction{"quit-app", "Window controls"}));
    EXPECT_EQ(windowActionGroups(),
              (std::vector<std::string>{"Halves", "Corners", "Thirds", "More thirds", "Maximize", "Center and restore",
                                        "Displays", "Win Arrow Keys", "Fourths and fifths", "Sixths and eighths",
                                        "Ninths", "Move and resize", "Window controls"}));
    // Membership is by exact id, so the short form left and the empty string are rejected.
    EXPECT_TRUE(isCatalogAction("prev-display-ratio"));
    EXPECT_FALSE(isCatalogAction("left"));
    EXPECT_FALSE(isCatalogAction(""));
    // 66 layout actions, 32 special ones.
    int layout = 0;
    // An action counts as a layout action only when it has a unit rectangle; the other 32, such as
    // center, restore, win-left and fullscreen, have none.
    for (const auto& action : catalog) layout += unitRectForAction(action.id).has_value();
    EXPECT_EQ(layout, 66);
}

TEST(WindowActions, TitlesCapitaliseEachPieceAndKeepGridSizes) {
    // Each case shows a rule: hyphen-separated pieces get a capital first letter and a lowercase
    // rest, empty pieces from doubled or edge hyphens vanish, a grid size keeps a lowercase x, and
    // everything after the first colon is shown as written.
    for (const auto& [id, title] : std::vector<std::pair<std::string, std::string>>{
             {"left-half", "Left Half"},
             {"prev-display-ratio", "Prev Display Ratio"},
             {"hide-app", "Hide App"},
             {"center-three-fourths", "Center Three Fourths"},
             {"custom:My Layout", "My Layout"},
             {"a:b:c", "b:c"},
             {"grid-2x2", "Grid 2x2"},
             {"grid-2X3", "Grid 2x3"},
             {"--odd--PIECES-", "Odd Pieces"},
         })
        EXPECT_EQ(actionTitle(id), title) << id;
}

// Unit rectangles measure y from the bottom, so top-right-eighth starts at 0.5 and
// bottom-center-left-eighth at 0.
TEST(WindowActions, UnitRectanglesComeFromTheTablesAndTheEighthAndNinthGrids) {
    EXPECT_EQ(unitRectForAction("middle-right-ninth"), (Rect{2.0 / 3, 1.0 / 3, 1.0 / 3, 1.0 / 3}));
    EXPECT_EQ(unitRectForAction("bottom-center-left-eighth"), (Rect{0.25, 0, 0.25, 0.5}));
    EXPECT_EQ(unitRectForAction("top-right-eighth"), (Rect{0.75, 0.5, 0.25, 0.5}));
    EXPECT_EQ(unitRectForAction("center-two-thirds"), (Rect{0.16666666666666666, 0, 0.6666666666666666, 1}));
    // middle-ninth is not an id; the centre cell is middle-center-ninth, which is tested below.
    for (const char* none : {"maximize-height", "center", "restore", "win-left", "fullscreen", "middle-ninth", ""})
        EXPECT_FALSE(unitRectForAction(none)) << none;
}

TEST(WindowActions, EveryLayoutActionMapsOntoTheVisibleFrame) {
    // The window's own frame does not affect layout actions; every expectation depends only on the
    // laptop's visible frame {0, 25, 1440, 875}.
    const Rect window{100, 100, 500, 400};
    struct Case {
        const char* action;
        Rect expected;
    };
    // Left and bottom edges go down and right and top edges go up to whole points. For example,
    // top-half starts at 25 + 0.5 × 875 = 462.5 → 462 and ends at 900, height 438.
    // middle-left-ninth runs from 25 + 875/3 ≈ 316.7 → 316 to 25 + 2 × 875/3 ≈ 608.3 → 609, height
    // 293, so neighbouring ninths share a point. almost-maximize gives y 68.75 → 68 and top 856.25
    // → 857, height 789.
    for (const auto& c : std::vector<Case>{
             {"left-half", {0, 25, 720, 875}},
             {"right-half", {720, 25, 720, 875}},
             {"center-half", {360, 25, 720, 875}},
             {"top-half", {0, 462, 1440, 438}},
             {"bottom-half", {0, 25, 1440, 438}},
             {"top-left", {0, 462, 720, 438}},
             {"top-right", {720, 462, 720, 438}},
             {"bottom-left", {0, 25, 720, 438}},
             {"bottom-right", {720, 25, 720, 438}},
             {"first-third", {0, 25, 480, 875}},
             {"center-third", {480, 25, 480, 875}},
             {"last-third", {960, 25, 480, 875}},
             {"first-two-thirds", {0, 25, 960, 875}},
             {"center-two-thirds", {240, 25, 960, 875}},
             {"last-two-thirds", {480, 25, 960, 875}},
             {"top-third", {0, 608, 1440, 292}},
             {"bottom-third", {0, 25, 1440, 292}},
             {"top-left-third", {0, 608, 720, 292}},
             {"top-right-third", {720, 608, 720, 292}},
             {"bottom-left-third", {0, 25, 720, 292}},
             {"bottom-right-third", {720, 25, 720, 292}},
             {"top-two-thirds", {0, 316, 1440, 584}},
             {"bottom-two-thirds", {0, 25, 1440, 584}},
             {"top-left-two-thirds", {0, 316, 720, 584}},
             {"top-right-two-thirds", {720, 316, 720, 584}},
             {"bottom-left-two-thirds", {0, 25, 720, 584}},
             {"bottom-right-two-thirds", {720, 25, 720, 584}},
             {"maximize", {0, 25, 1440, 875}},
             {"almost-maximize", {72, 68, 1296, 789}},
             {"first-fourth", {0, 25, 360, 875}},
             {"second-fourth", {360, 25, 360, 875}},
             {"third-fourth", {720, 25, 360, 875}},
             {"last-fourth", {1080, 25, 360, 875}},
             {"first-three-fourths", {0, 25, 1080, 875}},
             {"center-three-fourths", {180, 25, 1080, 875}},
             {"last-three-fourths", {360, 25, 1080, 875}},
             {"first-fifth", {0, 25, 288, 875}},
             {"second-fifth", {288, 25, 288, 875}},
             {"third-fifth", {576, 25, 288, 875}},
             {"fourth-fifth", {864, 25, 288, 875}},
             {"last-fifth", {1152, 25, 288, 875}},
             {"top-left-sixth", {0, 462, 480, 438}},
             {"top-center-sixth", {480, 462, 480, 438}},
             {"top-right-sixth", {960, 462, 480, 438}},
             {"bottom-left-sixth", {0, 25, 480, 438}},
             {"bottom-center-sixth", {480, 25, 480, 438}},
             {"bottom-right-sixth", {960, 25, 480, 438}},
             {"first-sixth", {0, 25, 240, 875}},
             {"last-sixth", {1200, 25, 240, 875}},
             {"top-left-eighth", {0, 462, 360, 438}},
             {"top-center-left-eighth", {360, 462, 360, 438}},
             {"top-center-right-eighth", {720, 462, 360, 438}},
             {"top-right-eighth", {1080, 462, 360, 438}},
             {"bottom-left-eighth", {0, 25, 360, 438}},
             {"bottom-center-left-eighth", {360, 25, 360, 438}},
             {"bottom-center-right-eighth", {720, 25, 360, 438}},
             {"bottom-right-eighth", {1080, 25, 360, 438}},
             {"top-left-ninth", {0, 608, 480, 292}},
             {"top-center-ninth", {480, 608, 480, 292}},
             {"top-right-ninth", {960, 608, 480, 292}},
             {"middle-left-ninth", {0, 316, 480, 293}},
             {"middle-center-ninth", {480, 316, 480, 293}},
             {"middle-right-ninth", {960, 316, 480, 293}},
             {"bottom-left-ninth", {0, 25, 480, 292}},
             {"bottom-center-ninth", {480, 25, 480, 292}},
             {"bottom-right-ninth", {960, 25, 480, 292}},
         })
        EXPECT_EQ(finalFrame(c.action, window), c.expected) << c.action;
    // A window on the second display takes that display's half.
    EXPECT_EQ(finalFrame("left-half", {2000, 300, 500, 400}, external), (Rect{1440, 0, 960, 1055}));
}

// The unit rectangles with the fractions written out as the doubles they are meant to be (1/3 is
// 0.3333333333333333, 1/6 is 0.16666666666666666, 5/6 is 0.8333333333333334), eighths and ninths built
// from their column and row offsets.
std::vector<std::pair<std::string, Rect>> writtenUnitRectangles() {
    // Because y grows upward, the top pieces below start at tt or 0.5 and the bottom pieces start
    // at 0.
    const double t = 0.3333333333333333, tt = 0.6666666666666666, s = 0.16666666666666666;
    std::vector<std::pair<std::string, Rect>> table{
        {"left-half", {0, 0, 0.5, 1}},
        {"right-half", {0.5, 0, 0.5, 1}},
        {"center-half", {0.25, 0, 0.5, 1}},
        {"top-half", {0, 0.5, 1, 0.5}},
        {"bottom-half", {0, 0, 1, 0.5}},
        {"top-left", {0, 0.5, 0.5, 0.5}},
        {"top-right", {0.5, 0.5, 0.5, 0.5}},
        {"bottom-left", {0, 0, 0.5, 0.5}},
        {"bottom-right", {0.5, 0, 0.5, 0.5}},
        {"first-third", {0, 0, t, 1}},
        {"center-third", {t, 0, t, 1}},
        {"last-third", {tt, 0, t, 1}},
        {"first-two-thirds", {0, 0, tt, 1}},
        {"center-two-thirds", {s, 0, tt, 1}},
        {"last-two-thirds", {t, 0, tt, 1}},
        {"top-third", {0, tt, 1, t}},
        {"bottom-third", {0, 0, 1, t}},
        {"top-left-third", {0, tt, 0.5, t}},
        {"top-right-third", {0.5, tt, 0.5, t}},
        {"bottom-left-third", {0, 0, 0.5, t}},
        {"bottom-right-third", {0.5, 0, 0.5, t}},
        {"top-two-thirds", {0, t, 1, tt}},
        {"bottom-two-thirds", {0, 0, 1, tt}},
        {"top-left-two-thirds", {0, t, 0.5, tt}},
        {"top-right-two-thirds", {0.5, t, 0.5, tt}},
        {"bottom-left-two-thirds", {0, 0, 0.5, tt}},
        {"bottom-right-two-thirds", {0.5, 0, 0.5, tt}},
        {"maximize", {0, 0, 1, 1}},
        {"almost-maximize", {0.05, 0.05, 0.9, 0.9}},
        {"first-fourth", {0, 0, 0.25, 1}},
        {"second-fourth", {0.25, 0, 0.25, 1}},
        {"third-fourth", {0.5, 0, 0.25, 1}},
        {"last-fourth", {0.75, 0, 0.25, 1}},
        {"first-three-fourths", {0, 0, 0.75, 1}},
        {"center-three-fourths", {0.125, 0, 0.75, 1}},
        {"last-three-fourths", {0.25, 0, 0.75, 1}},
        {"first-fifth", {0, 0, 0.2, 1}},
        {"second-fifth", {0.2, 0, 0.2, 1}},
        {"third-fifth", {0.4, 0, 0.2, 1}},
        {"fourth-fifth", {0.6, 0, 0.2, 1}},
        {"last-fifth", {0.8, 0, 0.2, 1}},
        {"top-left-sixth", {0, 0.5, t, 0.5}},
        {"top-center-sixth", {t, 0.5, t, 0.5}},
        {"top-right-sixth", {tt, 0.5, t, 0.5}},
        {"bottom-left-sixth", {0, 0, t, 0.5}},
        {"bottom-center-sixth", {t, 0, t, 0.5}},
        {"bottom-right-sixth", {tt, 0, t, 0.5}},
        {"first-sixth", {0, 0, s, 1}},
        {"last-sixth", {0.8333333333333334, 0, s, 1}},
    };
    // Eighths form a 4 × 2 grid, each column a quarter wide, with the top row at y 0.5 and the
    // bottom row at 0; this adds 8 ids.
    for (const auto& [column, x] : std::vector<std::pair<std::string, double>>{
             {"left", 0}, {"center-left", 0.25}, {"center-right", 0.5}, {"right", 0.75}}) {
        table.push_back({"top-" + column + "-eighth", {x, 0.5, 0.25, 0.5}});
        table.push_back({"bottom-" + column + "-eighth", {x, 0, 0.25, 0.5}});
    }
    // Ninths add 9 ids, rows bottom to top and columns left to right, each cell t by t; with the
    // 49 written entries the table reaches 66.
    for (const auto& [row, y] : std::vector<std::pair<std::string, double>>{{"bottom", 0}, {"middle", t}, {"top", tt}})
        for (const auto& [column, x] :
             std::vector<std::pair<std::string, double>>{{"left", 0}, {"center", t}, {"right", tt}})
            table.push_back({row + "-" + column + "-ninth", {x, y, t, t}});
    return table;
}

TEST(WindowActions, EveryLayoutActionTakesItsExactShareOnEveryScreenSize) {
    // Screens of the common widths in the screen space; the first keeps a menu bar (25) and a Dock (70)
    // off its visible frame, the others sit beside the main display on both sides.
    const std::vector<Screen> screens{
        {{0, 0, 1440, 900}, {0, 70, 1440, 805}},          {{0, 0, 1680, 1050}, {0, 0, 1680, 1025}},
        {{0, 0, 1800, 1169}, {0, 0, 1800, 1132}},         {{1800, 0, 1920, 1080}, {1800, 0, 1920, 1080}},
        {{-3840, 0, 3840, 2160}, {-3840, 0, 3840, 2135}},
    };
    // Guards the count so that a table missing an id cannot pass by checking fewer actions.
    const auto table = writtenUnitRectangles();
    ASSERT_EQ(table.size(), 66u);
    // Pins every unit rectangle to the written table first, so a mismatch in the loop below comes
    // from the mapping onto a screen, not from the table.
    for (const auto& [action, unit] : table) EXPECT_EQ(unitRectForAction(action), unit) << action;
    // Whole points around the exact share: the left and bottom edges down, the right and top edges up.
    auto share = [](const Rect& unit, const Rect& v) {
        double x = v.x + unit.x * v.width, y = v.y + unit.y * v.height;
        double x0 = std::floor(x), y0 = std::floor(y);
        double x1 = std::ceil(x + unit.width * v.width), y1 = std::ceil(y + unit.height * v.height);
        return Rect{x0, y0, x1 - x0, y1 - y0};
    };
    const Rect window{100, 100, 500, 400};
    for (const auto& screen : screens)
        for (const auto& [action, unit] : table) {
            // plan.target is compared before any fitting, so the rounding to whole points already
            // happens inside planWindowAction.
            auto plan = planWindowAction(action, window, screen, screens, {});
            EXPECT_EQ(plan.target, share(unit, screen.visibleFrame)) << action << " on " << screen.visibleFrame;
        }
    // The last sixth, by hand: five sixths of the width in, one sixth wide.
    struct Case {
        std::size_t screen;
        Rect expected;
    };
    // Screen 3 starts at 1800 and is 1920 wide, so 1800 + 5/6 × 1920 = 3400 and 1920 / 6 = 320;
    // screen 4 gives −3840 + 3200 = −640 and width 640, so a screen left of the origin follows the
    // same rule.
    for (const auto& c : std::vector<Case>{{0, {1200, 70, 240, 805}},
                                           {1, {1400, 0, 280, 1025}},
                                           {2, {1500, 0, 300, 1132}},
                                           {3, {3400, 0, 320, 1080}},
                                           {4, {-640, 0, 640, 2135}}})
        EXPECT_EQ(finalFrame("last-sixth", window, screens[c.screen], screens), c.expected) << c.screen;
}

TEST(WindowActions, SpecialActionsComputeFromTheWindowAndLandOnWholePoints) {
    // Odd sizes make half-point results visible. On the laptop's visible frame, center gives x =
    // (1440 − 500) / 2 = 470 and y = 25 + (875 − 401) / 2 = 262, and upper-center puts the top
    // edge at 499 + 401 = 900, the visible frame's top.
    const Rect window{101, 203, 500, 401};
    struct Case {
        const char* action;
        Rect frame;
        Rect expected;
    };
    // Moves step 87.5 points here and round half away from zero: 101 − 87.5 = 13.5 → 14, and 203 +
    // 87.5 = 290.5 → 291. Nudges step 20. larger and smaller move each affected edge by 15, so the
    // size changes by 30 around a fixed centre: 101 + 250 = 86 + 265 = 351.
    for (const auto& c : std::vector<Case>{
             {"center", window, {470, 262, 500, 401}},
             {"upper-center", window, {470, 499, 500, 401}},
             {"maximize-height", window, {101, 25, 500, 875}},
             {"move-left", window, {14, 203, 500, 401}},
             {"move-right", window, {189, 203, 500, 401}},
             {"move-up", window, {101, 291, 500, 401}},
             {"move-down", window, {101, 116, 500, 401}},
             {"nudge-left", window, {81, 203, 500, 401}},
             {"nudge-right", window, {121, 203, 500, 401}},
             {"nudge-up", window, {101, 223, 500, 401}},
             {"nudge-down", window, {101, 183, 500, 401}},
             {"larger", window, {86, 188, 530, 431}},
             {"smaller", window, {116, 218, 470, 371}},
             {"larger-width", window, {86, 203, 530, 401}},
             {"smaller-width", window, {116, 203, 470, 401}},
             {"larger-height", window, {101, 188, 500, 431}},
             {"smaller-height", window, {101, 218, 500, 371}},
             // Down to 150 × 100 at least, centred on the old centre (180, 152.5).
             {"smaller", {100, 100, 160, 105}, {105, 103, 150, 100}},
             // Moves stop at the visible frame's edge.
             {"move-left", {50, 100, 500, 400}, {0, 100, 500, 400}},
             {"nudge-down", {50, 30, 500, 400}, {50, 25, 500, 400}},
         })
        EXPECT_EQ(finalFrame(c.action, c.frame), c.expected) << c.action;
}

TEST(WindowActions, RepeatedMovesDoNotCreep) {
    // Fractional input rounds to 333 × 222, and centring that whole-sized frame again returns the
    // same frame, so repeated presses do not drift.
    auto once = *finalFrame("center", {100.5, 100.5, 333.3, 222.2});
    EXPECT_EQ(once.width, 333);
    EXPECT_EQ(once.height, 222);
    auto twice = *finalFrame("center", once);
    EXPECT_EQ(finalFrame("center", twice), twice);
    EXPECT_EQ(twice.width, 333);
    // An odd size with a half-point origin checks that smaller followed by larger gives back
    // exactly 401 × 301 rather than losing a point on each round trip.
    const Rect odd{100, 100.5, 401, 301};
    auto shrunk = *finalFrame("smaller", odd);
    auto regrown = *finalFrame("larger", shrunk);
    EXPECT_EQ(regrown.width, 401);
    EXPECT_EQ(regrown.height, 301);
    EXPECT_EQ(finalFrame("larger", *finalFrame("smaller", regrown)), regrown);
}

TEST(WindowActions, DisplayActionsCycleThroughScreensInListOrderKeepingRelativePlace) {
    const Screen left{{-1000, 0, 1000, 800}, {-1000, 0, 1000, 800}};
    const std::vector<Screen> three{laptop, external, left};
    // Its relative place is 144 / 1440 = 0.1 across and (112.5 − 25) / 875 = 0.1 up, and its size
    // is half of each dimension.
    const Rect window{144, 112.5, 720, 437.5}; // a tenth in, a half of the laptop's visible frame
    struct Case {
        const char* action;
        Screen from;
        Rect frame;
        Rect expected;
    };
    // On external (visible {1440, 0, 1920, 1055}) this gives x 1440 + 0.1 × 1920 = 1632 and y 0.1
    // × 1055 = 105.5 → 106. Plain next-display keeps 720 × 437.5 → 438, while the ratio form
    // scales to 960 × 527.5 → 528. previous-display from the first entry wraps to left, the third
    // entry.
    for (const auto& c : std::vector<Case>{
             {"next-display", laptop, window, {1632, 106, 720, 438}},
             {"next-display-ratio", laptop, window, {1632, 106, 960, 528}},
             {"previous-display", laptop, {144, 112, 720, 437}, {-900, 80, 720, 437}},
             // Wraps from the last screen to the first, and from the first back to the last.
             {"next-display", left, {-900, 80, 500, 400}, {144, 113, 500, 400}},
             {"prev-display-ratio", external, {1632, 105, 960, 528}, {144, 112, 720, 438}},
         }) {
        // The plan carries the destination's visible frame, so fitting clamps against that screen
        // and not against the source screen.
        auto plan = planWindowAction(c.action, c.frame, c.from, three, {});
        ASSERT_EQ(plan.kind, ActionPlan::Kind::move) << c.action;
        EXPECT_EQ(fitFrameToVisibleFrame(plan.target, plan.visibleFrame), c.expected) << c.action;
    }
    // With one screen, or a screen the list does not know, nothing happens.
    EXPECT_EQ(planWindowAction("next-display", window, laptop, {laptop}, {}).kind, ActionPlan::Kind::nothing);
    // left is not in twoScreens, so there is no position in the list to step from.
    EXPECT_EQ(planWindowAction("prev-display-ratio", window, left, twoScreens, {}).kind, ActionPlan::Kind::nothing);
}

TEST(WindowActions, RestoreAndLastUseHistoryAndFitOnTheDisplayTheyGoBackTo) {
    // The first Rect is where restore goes back to and the second is where last goes back to, as
    // the two expectations below show.
    WindowHistory history{Rect{2000, 300, 600, 400}, Rect{0, 25, 720, 875}};
    // Restoring from the laptop goes back to the external display, fitted there.
    EXPECT_EQ(finalFrame("restore", {0, 25, 1440, 875}, laptop, twoScreens, history), (Rect{2000, 300, 600, 400}));
    // The remembered frame already lies inside the laptop's visible frame, so fitting leaves it
    // unchanged.
    EXPECT_EQ(finalFrame("last", {0, 25, 1440, 875}, laptop, twoScreens, history), (Rect{0, 25, 720, 875}));
    // Without history nothing happens and nothing is said.
    for (const char* action : {"restore", "last"})
        EXPECT_EQ(planWindowAction(action, {0, 0, 10, 10}, laptop, twoScreens, {}).kind, ActionPlan::Kind::nothing);
}

TEST(WindowActions, WindowControlsAndUnknownActionsPlanNoMove) {
    struct Case {
        const char* action;
        WindowControl control;
    };
    for (const auto& c : std::vector<Case>{{"fullscreen", WindowControl::fullScreen},
                                           {"minimize", WindowControl::minimize},
                                           {"close", WindowControl::close},
                                           {"hide-app", WindowControl::hideApp},
                                           {"quit-app", WindowControl::quitApp}}) {
        // Controls are only reported: the plan names which control the caller should apply, and
        // nothing is moved.
        auto plan = planWindowAction(c.action, {0, 0, 100, 100}, laptop, twoScreens, {});
        EXPECT_EQ(plan.kind, ActionPlan::Kind::control) << c.action;
        EXPECT_EQ(plan.control, c.control) << c.action;
    }
    // A win action passed to the planner unresolved is reported as unavailable; resolveWinAction,
    // tested below, maps it to a concrete id.
    EXPECT_EQ(planWindowAction("win-left", {0, 0, 100, 100}, laptop, twoScreens, {}).kind,
              ActionPlan::Kind::unavailable);
}

TEST(WindowActions, WinActionsFollowTheWindowsLastAction) {
    struct Case {
        const char* action;
        std::optional<std::string> last;
        const char* resolved;
    };
    // The window's last action picks the result. win-left after top-half or bottom-half goes to
    // the matching left quarter, and otherwise to left-half. win-up after top-half maximizes.
    // win-down after maximize goes to bottom-half. Ids that are not win actions, such as center,
    // come back unchanged.
    for (const auto& c : std::vector<Case>{
             {"win-left", "top-half", "top-left"},
             {"win-left", "bottom-half", "bottom-left"},
             {"win-left", "right-half", "left-half"},
             {"win-left", std::nullopt, "left-half"},
             {"win-right", "top-half", "top-right"},
             {"win-right", "bottom-half", "bottom-right"},
             {"win-right", "left-half", "right-half"},
             {"win-right", "maximize", "right-half"},
             {"win-up", "top-half", "maximize"},
             {"win-up", "left-half", "top-left"},
             {"win-up", "right-half", "top-right"},
             {"win-up", std::nullopt, "maximize"},
             {"win-down", "bottom-half", "bottom-half"},
             {"win-down", "left-half", "bottom-left"},
             {"win-down", "right-half", "bottom-right"},
             {"win-down", "maximize", "bottom-half"},
             {"win-sideways", "left-half", "bottom-left"},
             {"center", "left-half", "center"},
         })
        EXPECT_EQ(resolveWinAction(c.action, c.last), c.resolved) << c.action << " after " << c.last.value_or("none");
}

TEST(WindowActions, DefaultsAreTheEighteenShortcutsAndEightSectors) {
    const auto& shortcuts = defaultWindowShortcuts();
    EXPECT_EQ(shortcuts.size(), 18u);
    // Shortcut holds a key code, a modifier mask and a label, and each is compared exactly as
    // written here.
    EXPECT_EQ(shortcuts.at("left-half"), (Shortcut{123, 0xC0000, "←"}));
    EXPECT_EQ(shortcuts.at("maximize-height"), (Shortcut{126, 0xE0000, "↑"}));
    EXPECT_EQ(shortcuts.at("restore"), (Shortcut{51, 0xC0000, "Delete"}));
    // Every default must name a catalog id, so renaming an action without updating the defaults
    // fails here.
    for (const auto& [action, shortcut] : shortcuts) EXPECT_TRUE(isCatalogAction(action)) << action;
    // Indexes follow throwSector's numbering below, so index 0 is the rightward throw.
    EXPECT_EQ(defaultThrowSectors()[0], "right-half");
    EXPECT_EQ(defaultThrowSectors()[6], "almost-maximize");
}

TEST(WindowGeometry, FittingKeepsTheFrameInsideAndLeavesUnusableFramesAlone) {
    const Rect visible{0, 25, 1440, 875};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Rect frame;
        Rect expected;
    };
    // A frame larger than the visible frame becomes the visible frame. {1200, 800, 400, 300} is
    // pushed back to 1440 − 400 = 1040 and 900 − 300 = 600. Fractional edges go outward, so 110.6
    // → 111 and 130.6 → 131, giving 101 × 101.
    for (const auto& c : std::vector<Case>{
             {{0, 0, 3000, 2000}, visible},
             {{1200, 800, 400, 300}, {1040, 600, 400, 300}},
             {{-50, 10, 400, 300}, {0, 25, 400, 300}},
             {{10.4, 30.6, 100.2, 100}, {10, 30, 101, 101}},
             {{10, 30, 1, 100}, {10, 30, 1, 100}},
         })
        EXPECT_EQ(fitFrameToVisibleFrame(c.frame, visible), c.expected) << describe(c.frame);
    // A NaN coordinate passes through rather than being clamped.
    EXPECT_TRUE(std::isnan(fitFrameToVisibleFrame({nan, 0, 100, 100}, visible).x));
    // A 1 × 1 visible frame is left unused, and the frame comes back as it was given.
    EXPECT_EQ(fitFrameToVisibleFrame({5, 5, 100, 100}, {0, 0, 1, 1}), (Rect{5, 5, 100, 100}));
}

TEST(WindowGeometry, ClampingMovesTheOriginOnlyAndMatchingUsesTheTolerance) {
    const Rect visible{0, 25, 1440, 875};
    // Only the origin is returned: x is pulled back to 1440 − 400 = 1040 and y up to 25, and a
    // frame larger than the visible frame gets the visible origin.
    EXPECT_EQ(clampOriginToVisibleFrame({1300, 0, 400, 300}, visible), (Point{1040, 25}));
    EXPECT_EQ(clampOriginToVisibleFrame({300, 300, 3000, 2000}, visible), (Point{0, 25}));
    // Each of the four components may differ by up to the tolerance inclusive, so 8 passes and 8.5
    // fails; a missing or NaN frame never matches.
    EXPECT_TRUE(framesMatch(Rect{8, -8, 108, 92}, {0, 0, 100, 100}, 8));
    EXPECT_FALSE(framesMatch(Rect{8.5, 0, 100, 100}, {0, 0, 100, 100}, 8));
    EXPECT_FALSE(framesMatch(std::nullopt, {0, 0, 100, 100}, 8));
    EXPECT_FALSE(framesMatch(Rect{std::numeric_limits<double>::quiet_NaN(), 0, 100, 100}, {0, 0, 100, 100}, 8));
}

TEST(WindowGeometry, ScreenUnderAPointPrefersTheHalfOpenTestThenTheEdges) {
    // Frames are half-open on the right, so x 1440 belongs to external and 1439.5 to the laptop.
    EXPECT_EQ(screenContaining(twoScreens, {1440, 500}), external);
    EXPECT_EQ(screenContaining(twoScreens, {1439.5, 500}), laptop);
    // The top edge belongs to no frame in the first pass.
    EXPECT_EQ(screenContaining(twoScreens, {100, 900}), laptop);
    // External's top-right corner lies outside every half-open frame and is still found by the
    // edge pass.
    EXPECT_EQ(screenContaining(twoScreens, {3360, 1080}), external);
    // A point outside every frame, including the edges, gives nullopt, and so does an empty screen
    // list.
    EXPECT_FALSE(screenContaining(twoScreens, {-1, 500}));
    EXPECT_FALSE(screenContaining({}, {0, 0}));
}

TEST(WindowGeometry, ThrowSectorsRunCounterClockwiseFromTheRight) {
    // Sectors are 45° wide and counted counter-clockwise from the positive x axis with y up, so
    // sector 2 is straight up and sector 6 straight down.
    const Point o{700, 400};
    struct Case {
        Point point;
        std::optional<int> sector;
    };
    // With this frame and origin, a 37.9-point drag gives no sector and a 38-point drag gives one;
    // a drag ending at the origin gives none.
    for (const auto& c : std::vector<Case>{
             {{737.9, 400}, std::nullopt},
             {{738, 400}, 0},
             {{750, 450}, 1},
             {{700, 460}, 2},
             {{650, 450}, 3},
             {{640, 400}, 4},
             {{650, 350}, 5},
             {{700, 340}, 6},
             {{750, 350}, 7},
             {{700, 400}, std::nullopt},
             // On the boundary at 22.5° the drag belongs to the counter-clockwise sector.
             {{700 + 100 * std::cos(M_PI / 8), 400 + 100 * std::sin(M_PI / 8) + 1e-9}, 1},
         })
        EXPECT_EQ(throwSector(laptop.frame, o, c.point), c.sector) << describe(c.point);
}

TEST(WindowGeometry, ShortUpwardFlickToTheTopEdgeChoosesSectorTwo) {
    // In the cases below, r grows with the origin's distance below the top: 16.25 at 25 points
    // below and 32.5 at 50 points below. An upward flick of at least r that ends near the top edge
    // chooses sector 2.
    const Rect frame = laptop.frame; // top at 900
    struct Case {
        Point origin;
        Point point;
        std::optional<int> sector;
    };
    for (const auto& c : std::vector<Case>{
             {{700, 875}, {700, 895}, 2},            // r = 16.25, d = 20
             {{700, 875}, {700, 891}, std::nullopt}, // d = 16 < r
             {{700, 875}, {700, 890}, std::nullopt}, // ends more than 8 points below the top
             {{700, 898}, {700, 902}, 2},            // r < 4: any flick of at least 4
             {{700, 898}, {700, 901}, std::nullopt},
             {{700, 850}, {700, 880}, std::nullopt}, // r = 32.5 but the flick ends too low
         })
        EXPECT_EQ(throwSector(frame, c.origin, c.point), c.sector) << describe(c.origin) << describe(c.point);
    // Without a screen frame there is no top edge to measure from, and nothing is chosen.
    EXPECT_EQ(throwSector(std::nullopt, {700, 875}, {700, 895}), std::nullopt);
}

TEST(WindowGeometry, PreviewFramesForLayoutActionsAndCenterOnly) {
    const Rect window{100, 100, 501, 300};
    // The layout preview equals the fitted layout frame, but the center preview is not rounded:
    // (1440 − 501) / 2 = 469.5 and 25 + (875 − 300) / 2 = 312.5.
    EXPECT_EQ(throwPreviewFrame("right-half", laptop, window), (Rect{720, 25, 720, 875}));
    EXPECT_EQ(throwPreviewFrame("center", laptop, window), (Rect{469.5, 312.5, 501, 300}));
    // Only layout actions and center get a preview; restore and maximize-height give nullopt.
    EXPECT_FALSE(throwPreviewFrame("restore", laptop, window));
    EXPECT_FALSE(throwPreviewFrame("maximize-height", laptop, window));
}

TEST(WindowGeometry, NumbersPrintInTheDefaultDecimalFormAndRoundHalfAway) {
    // describe always prints a decimal digit, for whole and negative values too.
    EXPECT_EQ(describe(Rect{0, 608.5, 720, -3}), "(0.0, 608.5, 720.0, -3.0)");
    EXPECT_EQ(describe(Point{0.1, 2}), "(0.1, 2.0)");
    EXPECT_EQ(roundedInt(2.5), 3);
    EXPECT_EQ(roundedInt(-2.5), -3);
    // Non-finite input gives 0, and huge values are capped at 2^62.
    EXPECT_EQ(roundedInt(std::numeric_limits<double>::infinity()), 0);
    EXPECT_EQ(roundedInt(1e30), std::int64_t{1} << 62);
    // flipped mirrors y within a height of 900: 900 − 20 − 50 = 830, with the size unchanged.
    EXPECT_EQ(flipped(Rect{10, 20, 100, 50}, 900), (Rect{10, 830, 100, 50}));
}

} // namespace
} // namespace kivo
