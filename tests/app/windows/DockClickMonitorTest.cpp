#include "windows/DockClickMonitor.h"

#include "platform/control/WindowControl.h"
#include "platform/core/Paths.h"
#include "platform/services/Dock.h"
#include "platform/services/Workspace.h"
#include "support/app/ControllerTest.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

namespace kivo {
namespace {

namespace workspace = platform::workspace;

constexpr pid_t notes = 40101;
constexpr pid_t browser = 40102;

// The monitor on a temporary machine and virtual time; Notes (window 201 and the dialog 205) is in front.
class DockClicks : public test::ControllerTest {
  protected:
    DockClicks() { monitor.mode = DockClickMode::minimize; }

    static platform::DockItem item(const std::string& title) {
        for (const auto& item : platform::dockItems())
            if (item.title == title) return item;
        ADD_FAILURE() << "no Dock item " << title;
        return {};
    }
    // A press on the item and a release `dx` points to the right of it, and the 0.15 s after.
    void click(const std::string& title, double dx = 0) {
        pressAndRelease(title, dx);
        time.advance(Seconds(0.2));
    }
    // The same without the time after, where the action is still waiting.
    void pressAndRelease(const std::string& title, double dx = 0) {
        auto target = item(title);
        platform::InputEvent event;
        event.type = platform::InputEventType::leftMouseDown;
        event.x = target.x + 5;
        event.y = target.y + 5;
        monitor.handleTapEvent(event);
        time.runUntilIdle();
        event.type = platform::InputEventType::leftMouseUp;
        event.x += dx;
        monitor.handleTapEvent(event);
    }
    static bool minimized(std::uint32_t number) { return platform::windowEntry(number)->value("minimized", false); }
    static bool hidden(pid_t pid) { return workspace::runningApplication(pid)->hidden; }

    DockClickMonitor monitor{time.main(), time.serial("dock"), getpid()};
};

TEST_F(DockClicks, APointerThatMovesMoreThanFourPointsIsADragNotAClick) {
    click("Notes", 4.5);
    EXPECT_FALSE(minimized(201));
    click("Notes", 4);
    EXPECT_TRUE(minimized(201));
}

TEST_F(DockClicks, FolderAndTrashItemsAreNoApplications) {
    // Even a folder at the very path of a running application's bundle.
    platform::setApplicationFields(notes, {{"bundlePath", "/Users/user/Downloads"}});
    for (auto mode : {DockClickMode::minimize, DockClickMode::hide}) {
        monitor.mode = mode;
        click("Downloads");
        click("Trash");
        EXPECT_FALSE(minimized(201));
        EXPECT_FALSE(hidden(notes));
    }
}

TEST_F(DockClicks, AnApplicationNotInFrontGetsItsMinimizedWindowsBackInEitherMode) {
    for (auto mode : {DockClickMode::minimize, DockClickMode::hide}) {
        monitor.mode = DockClickMode::minimize;
        workspace::activate(notes);
        click("Notes");
        ASSERT_TRUE(minimized(201));
        workspace::activate(browser);
        monitor.mode = mode;
        click("Notes");
        EXPECT_FALSE(minimized(201)) << dockClickModeName(mode);
        EXPECT_FALSE(hidden(notes));
        // Forgotten once restored: another click on it while it is behind does nothing.
        platform::setWindowFields(201, {{"minimized", true}});
        click("Notes");
        EXPECT_TRUE(minimized(201));
        platform::setWindowFields(201, {{"minimized", false}});
    }
}

TEST_F(DockClicks, HideModeLeavesAnApplicationWithOnlyMinimizedOrFullScreenWindows) {
    monitor.mode = DockClickMode::hide;
    for (const char* field : {"minimized", "fullScreen"}) {
        platform::setWindowFields(201, {{field, true}});
        click("Notes");
        EXPECT_FALSE(hidden(notes)) << field;
        platform::setWindowFields(201, {{field, false}});
    }
    click("Notes");
    EXPECT_TRUE(hidden(notes));
}

TEST_F(DockClicks, MinimizingLeavesFullScreenAndMinimizedWindowsAlone) {
    auto second = platform::addWindow(notes, "Second", 300, 200, 500, 400);
    auto third = platform::addWindow(notes, "Third", 320, 220, 500, 400, {{"minimized", true}});
    platform::setWindowFields(201, {{"fullScreen", true}});
    platform::focusWindow(second);
    click("Notes");
    EXPECT_TRUE(minimized(second));
    EXPECT_FALSE(minimized(201)) << "full screen";
    // The second click restores what this one minimized, not the window that was minimized before.
    click("Notes");
    EXPECT_FALSE(minimized(second));
    EXPECT_TRUE(minimized(third));
}

TEST_F(DockClicks, ClicksOnKivosOwnIconDoNothing) {
    workspace::registerCurrentApplication("com.kivokit.app", "kivo", "/Applications/kivo.app",
                                          platform::ActivationPolicy::regular);
    platform::setApplicationFields(getpid(), {{"dockIcon", true}});
    auto own = workspace::addOwnWindow({"kivo", 0, true, 150, 100, 700, 500});
    for (pid_t front : {getpid(), notes})
        for (auto mode : {DockClickMode::minimize, DockClickMode::hide}) {
            workspace::activate(front);
            monitor.mode = mode;
            click("kivo");
            click("kivo");
            EXPECT_FALSE(minimized(own));
            EXPECT_FALSE(hidden(getpid()));
        }
}

TEST_F(DockClicks, TheItemIsMatchedByItsBundlesIdentifierThenByItsDecodedPath) {
    // The Dock keeps Notes from /Applications while the running copy lives on a disk image.
    auto bundle = platform::resolvePlatformPath("/Applications/Notes.app");
    std::filesystem::create_directories(bundle / "Contents");
    std::ofstream(bundle / "Contents" / "Info.json") << R"({"CFBundleIdentifier": "com.example.notes"})";
    platform::setApplicationFields(
        notes, {{"bundlePath", "/Volumes/Notes/Notes.app"}, {"dockPath", "/Applications/Notes.app"}});
    click("Notes");
    EXPECT_TRUE(minimized(201));
    click("Notes");
    EXPECT_FALSE(minimized(201));

    // Without a bundle there, the path: a name with a space comes percent-escaped in the item's URL.
    platform::setApplicationFields(notes, {{"bundlePath", "/Applications/My Notes.app"}, {"dockPath", nullptr}});
    ASSERT_EQ(item("Notes").url, "file:///Applications/My%20Notes.app");
    click("Notes");
    EXPECT_TRUE(minimized(201));
}

TEST_F(DockClicks, AHideThatCannotBeWrittenLeavesTheApplicationAsItIs) {
    monitor.mode = DockClickMode::hide;
    pressAndRelease("Notes");
    // Reads still work; no state file can be written while the hide runs.
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &small);
    EXPECT_NO_THROW(time.advance(Seconds(0.2)));
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(hidden(notes));
}

} // namespace
} // namespace kivo
