/*
 * Tests the accessibility service on a fresh temporary machine. Each test reads and writes window,
 * application and dock elements through the ax calls and checks the AXError codes and values that
 * come back. Control calls such as setWindowFields, addWindows, focusWindow, closeWindow and
 * setPrivacyPermission change the machine between those calls, so each expectation depends on the
 * steps before it. The seeded windows 201, 202, 204 and 205 and their owners are what the expected
 * values rest on.
 */
#include "platform/services/Accessibility.h"

#include "platform/control/PrivacyControl.h"
#include "platform/control/WindowControl.h"
#include "platform/services/Dock.h"
#include "platform/services/Workspace.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace kivo::platform {
namespace {

// Process IDs of the seeded notes, browser and dock applications. Window elements built from them
// must carry the matching owner pid to compare equal.
constexpr pid_t notes = 40101;
constexpr pid_t browser = 40102;
constexpr pid_t dock = 40090;

// The last field is always 0. Expectations compare results against these with ==, so both the pid
// and the number must match.
AXElement window(pid_t pid, std::uint32_t number) { return {AXElement::Kind::window, pid, number, 0}; }

// Gives a value only when the copy succeeds and the value holds the requested alternative. An
// error code and a value of another type both give nullopt, so a caller cannot tell the two apart.
template <typename T> std::optional<T> read(const AXElement& element, const std::string& attribute) {
    AXValue value;
    if (ax::copyAttribute(element, attribute, value) != AXError::success) return std::nullopt;
    if (auto* typed = std::get_if<T>(&value)) return *typed;
    return std::nullopt;
}

// Writes size first and position second, and stops at the first code that is not success. A
// refused size therefore leaves the position untouched, and the returned code is the first
// failure. It only ever targets windows owned by notes.
AXError frameWrite(std::uint32_t number, AXPoint position, AXSize size) {
    auto code = ax::setAttribute(window(notes, number), axName::size, size);
    if (code != AXError::success) return code;
    return ax::setAttribute(window(notes, number), axName::position, position);
}

// Each test gets its own TempMachine, so state changed in one test never reaches the next.
struct Accessibility : ::testing::Test {
    test::TempMachine machine;
};

// Window 201 starts focused. Once it is minimized, the main window falls back to 205, the front
// window that is not minimized. Explicitly focusing 201 makes it focused again even while
// minimized. With both browser windows closed, asking the browser for its focused window gives
// noValue.
TEST_F(Accessibility, FocusedWindowIsTheChosenOneElseTheFrontmostUnminimizedWindow) {
    EXPECT_EQ(read<AXElement>(ax::application(notes), axName::focusedWindow), window(notes, 201));
    setWindowFields(201, {{"minimized", true}});
    EXPECT_EQ(read<AXElement>(ax::application(notes), axName::mainWindow), window(notes, 205));
    focusWindow(201);
    EXPECT_EQ(read<AXElement>(ax::application(notes), axName::focusedWindow), window(notes, 201));
    EXPECT_EQ(read<std::vector<AXElement>>(ax::application(browser), axName::windows),
              (std::vector<AXElement>{window(browser, 202), window(browser, 204)}));
    closeWindow(202);
    closeWindow(204);
    AXValue none;
    EXPECT_EQ(ax::copyAttribute(ax::application(browser), axName::focusedWindow, none), AXError::noValue);
}

// The two windows get numbers 207 and 208 in list order. windowEntries lists windows front to
// back, so 208 comes first with its owner name and minimized field.
TEST_F(Accessibility, WindowsAddedInOneChangeAreNumberedInOrderEachInFrontOfTheOneBefore) {
    auto numbers =
        addWindows({{notes, "One", 10, 40, 300, 200}, {browser, "Two", 20, 50, 320, 210, {{"minimized", true}}}});
    ASSERT_EQ(numbers, (std::vector<std::uint32_t>{207, 208}));
    auto entries = windowEntries();
    EXPECT_EQ(entries[0]["number"], 208);
    EXPECT_EQ(entries[0]["ownerName"], "Browser");
    EXPECT_EQ(entries[0]["minimized"], true);
    EXPECT_EQ(entries[1]["number"], 207);
    EXPECT_EQ(read<std::string>(window(notes, 207), axName::title), "One");
    EXPECT_EQ(read<AXSize>(window(browser, 208), axName::size), (AXSize{320, 210}));
    // One unknown owner and none is added.
    EXPECT_THROW(addWindows({{notes, "Three", 0, 30, 100, 100}, {4242, "Four", 0, 30, 100, 100}}), std::runtime_error);
    // The whole batch is refused: the valid first window was not added either, so the entry count
    // is unchanged.
    EXPECT_EQ(windowEntries().size(), entries.size());
}

// An unknown number, or a real window asked for under the wrong pid, gives invalidUIElement. An
// unresponsive owner gives cannotComplete for both reads and writes. Once the accessibility
// permission is withdrawn, a browser window read and the system-wide hit test both give
// apiDisabled.
TEST_F(Accessibility, CallsFailWithoutTrustForUnknownElementsAndForAnUnresponsiveApplication) {
    AXValue value;
    EXPECT_EQ(ax::copyAttribute(window(notes, 999), axName::position, value), AXError::invalidUIElement);
    EXPECT_EQ(ax::copyAttribute(window(browser, 201), axName::position, value), AXError::invalidUIElement);
    setApplicationFields(notes, {{"unresponsive", true}});
    EXPECT_EQ(ax::copyAttribute(window(notes, 201), axName::position, value), AXError::cannotComplete);
    EXPECT_EQ(ax::setAttribute(window(notes, 201), axName::position, AXPoint{0, 30}), AXError::cannotComplete);
    setPrivacyPermission(machine.root(), PrivacyService::accessibility, false);
    EXPECT_EQ(ax::copyAttribute(window(browser, 202), axName::position, value), AXError::apiDisabled);
    AXElement hit;
    EXPECT_EQ(ax::elementAtPosition(ax::systemWide(), 300, 300, hit), AXError::apiDisabled);
}

// Each case adds a fresh notes window at 10,40 sized 300x200 carrying its faults. It then makes
// the same frame write twice. "moved" needs both x and width changed, so a write that changed only
// one of them counts as not moved.
TEST_F(Accessibility, WritesMoveTheWindowAndFaultsRefuseSwallowOrHideTheFrame) {
    struct Case {
        const char* name;
        nlohmann::json faults;
        AXError first;  // the first frame write
        AXError second; // the same write again
        bool moved;     // the first write took effect
    };
    // A size fault with remaining 1 refuses only the first write, so the repeat succeeds. A
    // position fault without a count refuses both writes. ignoreWrites and snapBack report success
    // yet leave the frame unchanged.
    for (const auto& c : std::vector<Case>{
             {"none", nullptr, AXError::success, AXError::success, true},
             {"size refused once",
              {{"size", {{"code", -25204}, {"remaining", 1}}}},
              AXError::cannotComplete,
              AXError::success,
              false},
             {"position refused", {{"position", {{"code", -25200}}}}, AXError::failure, AXError::failure, false},
             {"ignores two writes", {{"ignoreWrites", 2}}, AXError::success, AXError::success, false},
             {"snaps back", {{"snapBack", true}}, AXError::success, AXError::success, false},
         }) {
        // The faults travel as a window field; the "none" case passes null.
        auto number = addWindow(notes, c.name, 10, 40, 300, 200, {{"faults", c.faults}});
        EXPECT_EQ(frameWrite(number, {50, 60}, {400, 250}), c.first) << c.name;
        auto entry = *windowEntry(number);
        EXPECT_EQ(entry["x"] == 50 && entry["width"] == 400, c.moved) << c.name << entry.dump();
        EXPECT_EQ(frameWrite(number, {50, 60}, {400, 250}), c.second) << c.name;
    }
    // The third write gets through a window that ignored two.
    auto ignoring = addWindow(notes, "ignoring", 10, 40, 300, 200, {{"faults", {{"ignoreWrites", 2}}}});
    // The codes of these two writes are not checked; only the position read afterwards matters.
    frameWrite(ignoring, {1, 1}, {301, 201});
    frameWrite(ignoring, {80, 90}, {500, 300});
    EXPECT_EQ(read<AXPoint>(window(notes, ignoring), axName::position), (AXPoint{80, 90}));

    // With unreadableFrame, reading the size answers cannotComplete even though the window exists.
    auto unreadable = addWindow(notes, "unreadable", 10, 40, 300, 200, {{"faults", {{"unreadableFrame", true}}}});
    AXValue value;
    EXPECT_EQ(ax::copyAttribute(window(notes, unreadable), axName::size, value), AXError::cannotComplete);
}

// Seeded window 205 is a fixed-size dialog. Its size reports not settable while its position is
// settable. Setting its size gives attributeUnsupported and it stays 420x180.
TEST_F(Accessibility, AFixedSizeDialogRefusesItsSizeAndSizesKeepTheirLimits) {
    bool settable = true;
    EXPECT_EQ(ax::isAttributeSettable(window(notes, 205), axName::size, settable), AXError::success);
    EXPECT_FALSE(settable);
    EXPECT_EQ(ax::isAttributeSettable(window(notes, 205), axName::position, settable), AXError::success);
    EXPECT_TRUE(settable);
    EXPECT_EQ(ax::setAttribute(window(notes, 205), axName::size, AXSize{800, 600}), AXError::attributeUnsupported);
    EXPECT_EQ(read<AXSize>(window(notes, 205), axName::size), (AXSize{420, 180}));
    // A value of the wrong variant (a point given for size) gives illegalArgument.
    EXPECT_EQ(ax::setAttribute(window(notes, 205), axName::size, AXPoint{1, 2}), AXError::illegalArgument);

    // A requested 300x900 is held to the limits: width is raised to minWidth 500 and height
    // lowered to maxHeight 400. The write still reports success.
    setWindowFields(201, {{"minWidth", 500}, {"maxHeight", 400}});
    EXPECT_EQ(ax::setAttribute(window(notes, 201), axName::size, AXSize{300, 900}), AXError::success);
    EXPECT_EQ(read<AXSize>(window(notes, 201), axName::size), (AXSize{500, 400}));
}

// The hit at 130,100 lands three levels below notes window 201. The walk collects the role at each
// level and follows parent upward.
TEST_F(Accessibility, HitTestingFindsContentInsideTheFrontWindowAndWalksUpToIt) {
    AXElement hit;
    ASSERT_EQ(ax::elementAtPosition(ax::systemWide(), 130, 100, hit), AXError::success);
    EXPECT_EQ(hit.pid, notes);
    // Three levels below the window by default.
    std::vector<std::string> roles;
    AXElement current = hit;
    // Collects four roles but takes only three parent steps, so the window itself is never asked
    // for its parent.
    for (int level = 0; level < 4; ++level) {
        roles.push_back(read<std::string>(current, axName::role).value_or("?"));
        if (level < 3) current = *read<AXElement>(current, axName::parent);
    }
    EXPECT_EQ(roles, (std::vector<std::string>{"AXGroup", "AXGroup", "AXButton", "AXWindow"}));
    EXPECT_EQ(current, window(notes, 201));
    // A minimized window is not hit; the one behind it is.
    setWindowFields(201, {{"minimized", true}});
    // With 201 minimized, the same area answers from a browser window. A point at 1510,5 hits
    // nothing and gives noValue.
    ASSERT_EQ(ax::elementAtPosition(ax::systemWide(), 210, 150, hit), AXError::success);
    EXPECT_EQ(hit.pid, browser);
    EXPECT_EQ(ax::elementAtPosition(ax::systemWide(), 1510, 5, hit), AXError::noValue);
}

// Hit tests inside the dock process, 5 points in from a tile's corner. The first tile is the Notes
// application with a file URL. The last tile is the trash, which has no URL, so read gives
// nullopt.
TEST_F(Accessibility, DockItemsAnswerRoleSubroleAndURLAtTheirFrames) {
    auto items = dockItems();
    ASSERT_GE(items.size(), 5u);
    const auto& first = items.front();
    AXElement hit;
    ASSERT_EQ(ax::elementAtPosition(ax::application(dock), first.x + 5, first.y + 5, hit), AXError::success);
    EXPECT_EQ(read<std::string>(hit, axName::role), "AXDockItem");
    EXPECT_EQ(read<std::string>(hit, axName::subrole), "AXApplicationDockItem");
    EXPECT_EQ(read<std::string>(hit, axName::url), "file:///Applications/Notes.app");
    const auto& trash = items.back();
    ASSERT_EQ(ax::elementAtPosition(ax::application(dock), trash.x + 5, trash.y + 5, hit), AXError::success);
    EXPECT_EQ(read<std::string>(hit, axName::subrole), "AXTrashDockItem");
    EXPECT_FALSE(read<std::string>(hit, axName::url));
    // A minimized window gets a tile of its own.
    setWindowFields(202, {{"minimized", true}});
    // Minimizing 202 adds exactly one tile.
    EXPECT_EQ(dockItems().size(), items.size() + 1);
}

// Minimizing 201 through the attribute takes it off screen, leaving browser 202 in front. Pressing
// 202's close button removes its entry, but pressing a window itself gives actionUnsupported.
TEST_F(Accessibility, ControlsMinimizeAndCloseAndTheEnhancedInterfaceIsAnApplicationSetting) {
    EXPECT_EQ(ax::setAttribute(window(notes, 201), axName::minimized, true), AXError::success);
    EXPECT_EQ(read<bool>(window(notes, 201), axName::minimized), true);
    EXPECT_EQ(workspace::onScreenWindows().front().number, 202u);
    auto button = read<AXElement>(window(browser, 202), axName::closeButton);
    ASSERT_TRUE(button);
    EXPECT_EQ(ax::performAction(*button, axName::press), AXError::success);
    EXPECT_FALSE(windowEntry(202));
    EXPECT_EQ(ax::performAction(window(browser, 204), axName::press), AXError::actionUnsupported);

    AXValue value;
    // enhancedUserInterface answers noValue until the application field is set. After that it
    // reads and writes as a boolean.
    EXPECT_EQ(ax::copyAttribute(ax::application(notes), axName::enhancedUserInterface, value), AXError::noValue);
    setApplicationFields(notes, {{"enhancedUserInterface", true}});
    EXPECT_EQ(read<bool>(ax::application(notes), axName::enhancedUserInterface), true);
    EXPECT_EQ(ax::setAttribute(ax::application(notes), axName::enhancedUserInterface, false), AXError::success);
    EXPECT_EQ(read<bool>(ax::application(notes), axName::enhancedUserInterface), false);
}

// The hash follows window identity: two separately built elements for 201 hash alike, while 205
// differs.
TEST_F(Accessibility, ElementsOfOneWindowHashAlikeAndABatchSeesItsOwnWrites) {
    EXPECT_EQ(window(notes, 201).hash(), window(notes, 201).hash());
    EXPECT_NE(window(notes, 201).hash(), window(notes, 205).hash());
    // While this batch is alive, a read after a write returns the written point, not the value
    // read before it.
    ax::ReadBatch batch;
    EXPECT_EQ(read<AXPoint>(window(notes, 201), axName::position), (AXPoint{120, 90}));
    ASSERT_EQ(ax::setAttribute(window(notes, 201), axName::position, AXPoint{7, 30}), AXError::success);
    EXPECT_EQ(read<AXPoint>(window(notes, 201), axName::position), (AXPoint{7, 30}));
}

} // namespace
} // namespace kivo::platform
