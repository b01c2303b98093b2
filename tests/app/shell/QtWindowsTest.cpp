#include "support/UiTest.h"

#include "core/widgets/PlatformKeys.h"
#include "platform/control/WindowControl.h"
#include "platform/core/Journal.h"
#include "platform/services/Accessibility.h"
#include "platform/services/Dock.h"
#include "platform/services/EventTaps.h"
#include "platform/services/Workspace.h"
#include "shell/QtAppWindows.h"
#include "support/TestSupport.h"
#include "support/app/ShellTest.h"

#include <QDialog>
#include <QKeyEvent>
#include <QMoveEvent>
#include <QResizeEvent>
#include <gtest/gtest.h>

#include <unistd.h>

namespace kivo {
namespace {

using platform::ActivationPolicy;
namespace workspace = platform::workspace;

// The delegate wired to the real Qt windows, on virtual time.
class QtWindows : public test::ShellTest {
  protected:
    void SetUp() override {
        test::testApplication();
        workspace::registerCurrentApplication("com.kivokit.app", "kivo", "", ActivationPolicy::regular);
        workspace::activate(getpid());
        // The quit clean-up's display tool is not what these tests are about.
        runner.removeTool("kivo-display-helper");
        qtWindows = std::make_unique<QtAppWindows>();
        auto environment = appDelegateEnvironment(*qtWindows);
        environment.installQuitKeyMonitor = [this] { qtWindows->setQuitKeyMonitorEnabled(true); };
        environment.removeQuitKeyMonitor = [this] { qtWindows->setQuitKeyMonitorEnabled(false); };
        delegate = std::make_unique<AppDelegate>(std::move(environment));
        qtWindows->setDelegate(delegate.get());
        window = std::make_unique<QWidget>();
        mainWindow().setObjectName("main");
        mainWindow().setWindowTitle("kivo");
        mainWindow().show();
    }
    void TearDown() override {
        qtWindows->setDelegate(nullptr);
        if (window) mainWindow().hide();
    }

    QWidget& mainWindow() { return *window; }

    void press(Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& text) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(&mainWindow(), &event);
    }

    std::unique_ptr<QtAppWindows> qtWindows;
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<QWidget> window;
};

TEST_F(QtWindows, OnlyThePlatformsQuitKeyReachesTheQuitProcedureOnceTheMonitorIsInstalled) {
    ASSERT_EQ(platformQuitKey(), QKeyCombination(Qt::CTRL, Qt::Key_Q)) << "the test platform names no quit key";
    press(Qt::Key_Q, Qt::ControlModifier, "q");
    EXPECT_FALSE(delegate->appIsQuitting()); // no monitor before launch has finished
    delegate->applicationDidFinishLaunching();
    const std::vector<Qt::KeyboardModifiers> others = {
        Qt::ControlModifier | Qt::ShiftModifier,  Qt::ControlModifier | Qt::AltModifier,
        Qt::ControlModifier | Qt::KeypadModifier, Qt::KeyboardModifiers(Qt::MetaModifier),
        Qt::ControlModifier | Qt::MetaModifier,   Qt::KeyboardModifiers(Qt::NoModifier)};
    for (auto modifiers : others) {
        press(Qt::Key_Q, modifiers, "q");
        EXPECT_FALSE(delegate->appIsQuitting()) << modifiers.toInt();
    }
    press(Qt::Key_W, Qt::ControlModifier, "w");
    EXPECT_FALSE(delegate->appIsQuitting());
    press(Qt::Key_Q, Qt::ControlModifier, "q");
    EXPECT_TRUE(delegate->appIsQuitting());
    time.runUntilIdle();
    EXPECT_EQ(terminations, 1);
}

TEST_F(QtWindows, ClosingTheMainWindowMakesTheApplicationAnAccessory) {
    QWidget panel(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    panel.show();
    EXPECT_FALSE(QtAppWindows::describe(&panel).isStandard());
    EXPECT_TRUE(QtAppWindows::describe(&mainWindow()).isStandard());

    // A closing panel changes nothing.
    panel.close();
    time.advance(Seconds(1));
    EXPECT_EQ(delegate->activationPolicy(), ActivationPolicy::regular);

    mainWindow().close();
    time.runUntilIdle();
    EXPECT_EQ(workspace::frontmostApplication()->bundleIdentifier, "com.example.notes");
    time.advance(Seconds(0.6));
    EXPECT_EQ(delegate->activationPolicy(), ActivationPolicy::accessory);
    EXPECT_EQ(workspace::runningApplication(getpid())->activationPolicy, ActivationPolicy::accessory);
}

TEST_F(QtWindows, HidingToTheMenuBarHidesWindowsAndShowingBringsThemBack) {
    QDialog sheet(&mainWindow());
    sheet.setWindowModality(Qt::WindowModal);
    sheet.show();
    qtWindows->endAttachedSheets();
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), QDialog::Rejected);

    delegate->hideToMenuBar();
    EXPECT_FALSE(mainWindow().isVisible());
    EXPECT_EQ(delegate->activationPolicy(), ActivationPolicy::accessory);
    delegate->showMainWindow();
    EXPECT_TRUE(mainWindow().isVisible());
    EXPECT_EQ(delegate->activationPolicy(), ActivationPolicy::regular);
}

TEST_F(QtWindows, TheWindowsAreInTheMachinesListWhereAClickOnTheMenuBarItemLeavesThemCovered) {
    auto listed = [] {
        std::vector<std::pair<std::uint32_t, std::string>> windows;
        for (const auto& window : workspace::onScreenWindows()) windows.emplace_back(window.number, window.title);
        return windows;
    };
    std::uint32_t main = 0;
    for (const auto& window : qtWindows->windows())
        if (window.identifier == "main") main = window.number;
    ASSERT_NE(main, 0u);
    // Shown last, so in front; a popup is not listed.
    QWidget popup(nullptr, Qt::Popup);
    popup.show();
    ASSERT_FALSE(listed().empty());
    EXPECT_EQ(listed().front(), std::make_pair(main, std::string("kivo")));

    platform::focusWindow(202);
    delegate->applicationWillFinishLaunching();
    platform::setPointerLocation(900, 12);
    platform::InputEvent click;
    click.type = platform::InputEventType::leftMouseDown;
    workspace::activate(getpid(), click);
    platform::pollJournal();
    time.advance(Seconds(1));
    EXPECT_EQ(listed()[0].first, 202u);
    EXPECT_EQ(listed()[1].first, main);

    // Activated any other way, the window comes forward.
    workspace::activate(40101);
    workspace::activate(getpid());
    platform::pollJournal();
    time.advance(Seconds(1));
    EXPECT_EQ(listed()[0].first, main);

    mainWindow().hide();
    EXPECT_NE(listed()[0].first, main);
    window.reset();
    EXPECT_FALSE(platform::windowEntry(main));
}

// Unhidden by an activation, the windows come back on screen only as it raises them, once each: shown one by
// one they came forward on their own first, so a window another application put in front meanwhile ended
// behind kivo's.
TEST_F(QtWindows, WindowsHiddenToTheMenuBarComeBackOnScreenOnlyAsTheActivationRaisesThem) {
    auto onScreen = [](std::uint32_t number) {
        for (const auto& window : workspace::onScreenWindows())
            if (window.number == number) return true;
        return false;
    };
    auto main = qtWindows->windows().front().number;
    ASSERT_NE(main, 0u);
    qtWindows->hideApplication();
    ASSERT_FALSE(onScreen(main));

    qtWindows->unhideApplication();
    EXPECT_TRUE(mainWindow().isVisible());
    EXPECT_FALSE(onScreen(main));
    qtWindows->raiseWindows();
    ASSERT_FALSE(workspace::onScreenWindows().empty());
    EXPECT_EQ(workspace::onScreenWindows().front().number, main);

    // Unhidden with no activation, they are listed where they were on the next pass of the loop.
    platform::focusWindow(202);
    qtWindows->hideApplication();
    qtWindows->unhideApplication();
    EXPECT_FALSE(onScreen(main));
    QApplication::processEvents();
    EXPECT_TRUE(onScreen(main));
    EXPECT_EQ(workspace::onScreenWindows().front().number, 202u);
}

std::uint32_t numberOf(const QtAppWindows& windows, const std::string& identifier) {
    for (const auto& window : windows.windows())
        if (window.identifier == identifier) return window.number;
    return 0;
}

nlohmann::json frameOf(std::uint32_t number) {
    auto entry = *platform::windowEntry(number);
    return {entry["x"], entry["y"], entry["width"], entry["height"]};
}

TEST_F(QtWindows, MovesAndResizesReachTheMachineOnceAnEventLoopPass) {
    auto main = numberOf(*qtWindows, "main");
    ASSERT_NE(main, 0u);
    QApplication::processEvents();
    test::StateWrites writes(machine.root(), "workspace");
    // A drag: the window system moves the window and reports each step, many within one pass.
    for (int step = 1; step <= 5; ++step) {
        auto before = mainWindow().pos();
        mainWindow().move(100 + step * 10, 80);
        QMoveEvent moved(mainWindow().pos(), before);
        QApplication::sendEvent(&mainWindow(), &moved);
        auto size = mainWindow().size();
        mainWindow().resize(500 + step * 10, 400);
        QResizeEvent resized(mainWindow().size(), size);
        QApplication::sendEvent(&mainWindow(), &resized);
    }
    QApplication::processEvents();
    EXPECT_EQ(writes.count(), 1);
    auto frame = mainWindow().frameGeometry();
    EXPECT_EQ(frame.topLeft(), QPoint(150, 80));
    EXPECT_EQ(frameOf(main),
              nlohmann::json({150.0, 80.0, static_cast<double>(frame.width()), static_cast<double>(frame.height())}));
    // Nothing changed, nothing written.
    mainWindow().move(150, 80);
    QApplication::processEvents();
    EXPECT_EQ(writes.count(), 1);
}

TEST_F(QtWindows, KivosWindowFollowsWhatAccessibilityAsksOfIt) {
    qtWindows->followAccessibility(time.main());
    auto main = numberOf(*qtWindows, "main");
    ASSERT_NE(main, 0u);
    const platform::AXElement element{platform::AXElement::Kind::window, getpid(), main, 0};
    auto settle = [&] {
        platform::pollJournal();
        time.runUntilIdle();
        QApplication::processEvents();
    };
    // Another process moves and resizes it (a window action, a Throw): the machine's entry changes at
    // once, the window follows, and the list keeps what the window took.
    ASSERT_EQ(platform::ax::setAttribute(element, platform::axName::position, platform::AXPoint{300, 200}),
              platform::AXError::success);
    ASSERT_EQ(platform::ax::setAttribute(element, platform::axName::size, platform::AXSize{640, 480}),
              platform::AXError::success);
    EXPECT_EQ(frameOf(main), nlohmann::json({300.0, 200.0, 640.0, 480.0}));
    settle();
    EXPECT_EQ(mainWindow().frameGeometry(), QRect(300, 200, 640, 480));
    EXPECT_EQ(frameOf(main), nlohmann::json({300.0, 200.0, 640.0, 480.0}));

    platform::ax::setAttribute(element, platform::axName::minimized, true);
    settle();
    EXPECT_TRUE(mainWindow().isMinimized());
    platform::ax::setAttribute(element, platform::axName::minimized, false);
    settle();
    EXPECT_FALSE(mainWindow().isMinimized());
    // The close button asks the window to close; the window leaves the list itself.
    ASSERT_EQ(platform::ax::performAction({platform::AXElement::Kind::closeButton, getpid(), main, 0},
                                          platform::axName::press),
              platform::AXError::success);
    settle();
    EXPECT_FALSE(mainWindow().isVisible());
}

// Minimized, kivo's window reads as any other application's minimized window: "minimized" in the list,
// off the on-screen list, with a tile in the Dock; a click on that tile brings it back, as it brings back
// another application's window.
TEST_F(QtWindows, KivosMinimizedWindowReadsAsMinimizedAsAnyOtherWindow) {
    qtWindows->followAccessibility(time.main());
    delegate->applicationWillFinishLaunching();
    auto main = numberOf(*qtWindows, "main");
    ASSERT_NE(main, 0u);
    auto settle = [&] {
        platform::pollJournal();
        time.runUntilIdle();
        QApplication::processEvents();
    };
    auto reads = [](std::uint32_t number) {
        auto entry = *platform::windowEntry(number);
        bool listed = false;
        for (const auto& window : workspace::onScreenWindows()) listed = listed || window.number == number;
        bool tile = false;
        for (const auto& item : platform::dockItems())
            tile = tile || (item.kind == platform::DockItem::Kind::minimizedWindow && item.window == number);
        return nlohmann::json{{"minimized", entry.value("minimized", false)},
                              {"onScreen", entry.value("onScreen", true)},
                              {"listed", listed},
                              {"tile", tile}};
    };
    const nlohmann::json minimized = {{"minimized", true}, {"onScreen", true}, {"listed", false}, {"tile", true}};
    const nlohmann::json shown = {{"minimized", false}, {"onScreen", true}, {"listed", true}, {"tile", false}};
    for (std::uint32_t number : {201u, main}) {
        pid_t pid = number == main ? getpid() : 40101;
        ASSERT_EQ(platform::ax::setAttribute({platform::AXElement::Kind::window, pid, number, 0},
                                             platform::axName::minimized, true),
                  platform::AXError::success);
    }
    settle();
    EXPECT_TRUE(mainWindow().isMinimized());
    EXPECT_EQ(reads(201), minimized);
    EXPECT_EQ(reads(main), minimized);

    // The Dock's own part of a click on a window's tile.
    platform::focusWindow(201);
    platform::focusWindow(main);
    settle();
    EXPECT_EQ(reads(201), shown);
    EXPECT_FALSE(mainWindow().isMinimized());
    EXPECT_EQ(reads(main), shown);
}

// Closed from the machine (kivo-sim window close), kivo's window closes as its close button closes it,
// and it is in the list again, in front, when it is opened again.
TEST_F(QtWindows, KivosWindowClosedFromTheMachineClosesAndComesBackToTheList) {
    qtWindows->followAccessibility(time.main());
    delegate->applicationDidFinishLaunching();
    auto main = numberOf(*qtWindows, "main");
    ASSERT_NE(main, 0u);
    auto settle = [&] {
        platform::pollJournal();
        time.runUntilIdle();
        QApplication::processEvents();
    };
    platform::closeWindow(main);
    settle();
    EXPECT_FALSE(mainWindow().isVisible());
    time.advance(Seconds(1));
    EXPECT_EQ(delegate->activationPolicy(), ActivationPolicy::accessory) << "the last window closed";
    auto entry = platform::windowEntry(main);
    ASSERT_TRUE(entry) << "kivo keeps its window in the list";
    EXPECT_FALSE(entry->value("onScreen", true));

    mainWindow().show();
    settle();
    ASSERT_FALSE(workspace::onScreenWindows().empty());
    EXPECT_EQ(workspace::onScreenWindows().front().number, main);
}

} // namespace
} // namespace kivo
