#include "support/UiTest.h"

#include "common/VirtualTime.h"
#include "core/widgets/Appearance.h"
#include "displays/SleepGuardianClient.h"
#include "platform/services/Workspace.h"
#include "shell/QtAppWindows.h"
#include "support/TestSupport.h"

#include <QDialog>
#include <QKeyEvent>
#include <gtest/gtest.h>

#include <unistd.h>

namespace kivo {
namespace {

using platform::ActivationPolicy;
namespace workspace = platform::workspace;

// The delegate wired to the real Qt windows, on virtual time.
class QtWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        test::testApplication();
        workspace::registerCurrentApplication("com.kivokit.app", "kivo", "", ActivationPolicy::Regular);
        workspace::activate(getpid());
        windows = std::make_unique<QtAppWindows>();
        delegate = std::make_unique<AppDelegate>(AppDelegateEnvironment{
            .main = main,
            .background = background,
            .windows = *windows,
            .appearance = appearance,
            .guardian = guardian,
            .tools = {},
            .terminateApplication = [this] { ++terminations; },
            .exitProcess = [](int) {},
            .offerMoveToApplications = {},
            .playWindowOpenSound = {},
            .installQuitKeyMonitor = [this] { windows->setQuitKeyMonitorEnabled(true); },
            .removeQuitKeyMonitor = [this] { windows->setQuitKeyMonitorEnabled(false); },
            .startDockIcon = {},
            .stopDockIcon = {},
        });
        windows->setDelegate(delegate.get());
        window = std::make_unique<QWidget>();
        mainWindow().setObjectName("main");
        mainWindow().setWindowTitle("kivo");
        mainWindow().show();
    }
    void TearDown() override {
        windows->setDelegate(nullptr);
        mainWindow().hide();
    }

    QWidget& mainWindow() { return *window; }

    void press(Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& text) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(&mainWindow(), &event);
    }

    test::TempMachine machine;
    VirtualScheduler main;
    VirtualScheduler background;
    AppearanceController appearance{main};
    SleepGuardianClient guardian;
    std::unique_ptr<QtAppWindows> windows;
    std::unique_ptr<AppDelegate> delegate;
    int terminations = 0;
    std::unique_ptr<QWidget> window;
};

TEST_F(QtWindows, OnlyCommandQReachesTheQuitProcedureOnceTheMonitorIsInstalled) {
    press(Qt::Key_Q, Qt::MetaModifier, "q");
    EXPECT_FALSE(delegate->appIsQuitting()); // no monitor before launch has finished
    delegate->applicationDidFinishLaunching();
    const std::vector<Qt::KeyboardModifiers> others = {
        Qt::MetaModifier | Qt::ShiftModifier, Qt::MetaModifier | Qt::AltModifier, Qt::MetaModifier | Qt::KeypadModifier,
        Qt::KeyboardModifiers(Qt::ControlModifier), Qt::KeyboardModifiers(Qt::NoModifier)};
    for (auto modifiers : others) {
        press(Qt::Key_Q, modifiers, "q");
        EXPECT_FALSE(delegate->appIsQuitting()) << modifiers.toInt();
    }
    press(Qt::Key_W, Qt::MetaModifier, "w");
    EXPECT_FALSE(delegate->appIsQuitting());
    press(Qt::Key_Q, Qt::MetaModifier, "q");
    EXPECT_TRUE(delegate->appIsQuitting());
    main.runUntilIdle();
    EXPECT_EQ(terminations, 1);
}

TEST_F(QtWindows, ClosingTheMainWindowMakesTheApplicationAnAccessory) {
    QWidget panel(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    panel.show();
    EXPECT_FALSE(QtAppWindows::describe(&panel).isStandard());
    EXPECT_TRUE(QtAppWindows::describe(&mainWindow()).isStandard());

    // A closing panel changes nothing.
    panel.close();
    main.advance(Seconds(1));
    EXPECT_EQ(delegate->activationPolicy(), ActivationPolicy::Regular);

    mainWindow().close();
    main.runUntilIdle();
    EXPECT_EQ(workspace::frontmostApplication()->bundleIdentifier, "com.example.notes");
    main.advance(Seconds(0.6));
    EXPECT_EQ(delegate->activationPolicy(), ActivationPolicy::Accessory);
    EXPECT_EQ(workspace::runningApplication(getpid())->activationPolicy, ActivationPolicy::Accessory);
}

TEST_F(QtWindows, HidingToTheMenuBarHidesWindowsAndShowingBringsThemBack) {
    QDialog sheet(&mainWindow());
    sheet.setWindowModality(Qt::WindowModal);
    sheet.show();
    windows->endAttachedSheets();
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), QDialog::Rejected);

    delegate->hideToMenuBar();
    EXPECT_FALSE(mainWindow().isVisible());
    EXPECT_EQ(delegate->activationPolicy(), ActivationPolicy::Accessory);
    delegate->showMainWindow();
    EXPECT_TRUE(mainWindow().isVisible());
    EXPECT_EQ(delegate->activationPolicy(), ActivationPolicy::Regular);
}

} // namespace
} // namespace kivo
