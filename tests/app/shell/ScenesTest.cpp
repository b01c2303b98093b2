#include "support/UiTest.h"

#include "core/widgets/Appearance.h"
#include "core/widgets/FileChooser.h"
#include "core/widgets/Symbols.h"
#include "displays/DisplayController.h"
#include "displays/pages/KeepAwakeSettingsView.h"
#include "keyboard/KeyboardAutomationController.h"
#include "mouse/pages/MousePage.h"
#include "mouse/pages/SmoothScrollingPage.h"
#include "mouse/pages/TurboClickPage.h"
#include "platform/control/HidControl.h"
#include "platform/control/PrivacyControl.h"
#include "platform/control/WindowControl.h"
#include "platform/core/Journal.h"
#include "platform/services/HotKeys.h"
#include "platform/services/Power.h"
#include "platform/services/ScreenLayout.h"
#include "platform/services/UserDefaults.h"
#include "shell/App.h"
#include "shell/AppDelegate.h"
#include "shell/QtAppWindows.h"
#include "support/TestSupport.h"
#include "support/app/Renders.h"
#include "ui/MainWindowRoot.h"
#include "ui/MenuBarPanel.h"
#include "ui/PageHost.h"
#include "ui/SettingsView.h"
#include "ui/SidebarPage.h"
#include "windows/WindowManager.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <gtest/gtest.h>

namespace kivo {
namespace {

constexpr std::uint64_t defaultExternalKeyboard = 4294968202ull; // the default machine's one external keyboard

class Scenes : public ::testing::Test {
  protected:
    void SetUp() override {
        test::testApplication();
        ASSERT_TRUE(MainApp::claimSingleInstance());
        app = std::make_unique<MainApp>();
        QCoreApplication::processEvents();
    }
    void TearDown() override { app.reset(); }

    QAction* menuAction(const QString& text) {
        for (auto* menu : app->mainWindow()->menuBar()->findChildren<QMenu*>())
            for (auto* action : menu->actions())
                if (action->text() == text) return action;
        return nullptr;
    }

    void setAppearance(const std::string& value) {
        platform::UserDefaults::standard().set("appearance", platform::DefaultValue::string(value));
        app->appearance().apply();
        QCoreApplication::processEvents();
    }

    // Saved under the build folder for a person to look at.
    void save(QWidget* widget, const std::string& name) {
        auto folder = test::rendersFolder();
        widget->adjustSize();
        QCoreApplication::processEvents();
        auto image = widget->grab().toImage();
        ASSERT_FALSE(image.isNull());
        auto file = folder / (name + ".png");
        ASSERT_TRUE(image.save(QString::fromStdString(file.string())));
        images[name] = image;
    }

    test::TempMachine machine;
    std::unique_ptr<MainApp> app;
    std::map<std::string, QImage> images;
};

TEST_F(Scenes, MainWindowSettingsAndMenuBarItemHaveTheirFrames) {
    auto* main = app->mainWindow();
    EXPECT_EQ(main->windowTitle(), "kivo");
    EXPECT_EQ(main->objectName(), "main");
    EXPECT_EQ(main->minimumSize(), QSize(560, 400));
    EXPECT_TRUE(main->isVisible());
    main->resize(300, 200);
    EXPECT_GE(main->width(), 560);
    EXPECT_GE(main->height(), 400);
    EXPECT_EQ(app->settingsWindow()->width(), 500);
    EXPECT_EQ(app->settingsWindow()->minimumWidth(), 500);
    // Opened the first time, Settings stands centred on the main screen's visible frame at the height its
    // form takes.
    {
        auto* settings = app->settingsWindow();
        app->openSettings();
        test::settleLayouts();
        EXPECT_GE(settings->height(), settings->layout()->totalMinimumSize().height());
        EXPECT_GT(settings->height(), 100);
        // Across; down, the machine's frame counts a title bar that this one does not.
        const auto visible = platform::readVisibleScreens().front().visibleFrame;
        EXPECT_NEAR(settings->frameGeometry().center().x(), visible.x + visible.width / 2, 1);
        settings->hide();
    }
    EXPECT_FALSE(app->trayIcon()->icon().isNull());
    EXPECT_EQ(app->trayIcon()->toolTip(), "kivo");
    // The delegate started the application's own appearance controller when launching finished.
    EXPECT_TRUE(app->appearance().current());

    auto* quit = menuAction("Quit kivo");
    ASSERT_NE(quit, nullptr);
    // Its keys are the platform's quit keys (KeyboardFocus.QuitKivoTakesThePlatformsQuitKeys): Ctrl+Q here.
    EXPECT_EQ(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_EQ(menuAction("Check for Updates…"), nullptr) << "the build's bundle carries no update settings";
    // The panel is a frameless popup, never a standard window.
    EXPECT_TRUE(app->menuBarPanel()->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(app->menuBarPanel()->windowFlags() & Qt::WindowType_Mask, Qt::Popup);

    // This process entered itself in the workspace and launched as the active application.
    auto self = platform::workspace::runningApplication(getpid());
    ASSERT_TRUE(self);
    EXPECT_TRUE(self->active);
}

TEST_F(Scenes, SettingsFormWritesTheAppearanceSetting) {
    auto* settings = static_cast<SettingsView*>(app->settingsWindow());
    auto* appearance = settings->appearanceControl();
    appearance->setCurrentIndex(2);
    emit appearance->activated(2);
    EXPECT_EQ(platform::UserDefaults::standard().string("appearance"), std::optional<std::string>("dark"));
    app->appearance().apply();
    EXPECT_TRUE(app->appearance().isDark());
    setAppearance("automatic");
    EXPECT_EQ(appearance->currentIndex(), 0);
}

TEST_F(Scenes, ThePanelsOpenButtonBringsBackTheMainWindowAsARegularApplication) {
    app->delegate()->hideToMenuBar();
    app->mainWindow()->close();
    ASSERT_EQ(app->delegate()->activationPolicy(), platform::ActivationPolicy::accessory);
    app->menuBarPanel()->show();
    app->menuBarPanel()->openButton()->click();
    EXPECT_FALSE(app->menuBarPanel()->isVisible());
    EXPECT_TRUE(app->mainWindow()->isVisible());
    EXPECT_EQ(app->delegate()->activationPolicy(), platform::ActivationPolicy::regular);
    auto self = platform::workspace::runningApplication(getpid());
    EXPECT_FALSE(self->hidden);
    EXPECT_TRUE(self->active);
}

TEST_F(Scenes, CheckingThePermissionsAgainRefreshesWindowMonitoring) {
    app->controllers().windows->setEnabled(true);
    auto ownHotKeys = [] {
        std::size_t own = 0;
        for (const auto& holder : platform::hotKeyHolders()) own += holder.pid == getpid();
        return own;
    };
    ASSERT_EQ(ownHotKeys(), 18u);
    // What start-up posted (kivo's own activation refreshes too) is delivered first.
    platform::pollJournal();
    QCoreApplication::processEvents();
    // Revoked behind kivo's back: nothing refreshes until the sheet checks again.
    platform::setPrivacyPermission(machine.root(), platform::PrivacyService::accessibility, false);
    platform::pollJournal();
    QCoreApplication::processEvents();
    EXPECT_EQ(ownHotKeys(), 18u);
    auto* root = dynamic_cast<MainWindowRoot*>(app->mainWindow()->centralWidget());
    ASSERT_TRUE(root);
    root->showPermissions();
    QPushButton* checkAgain = nullptr;
    for (auto* button : root->permissionsSheet()->findChildren<QPushButton*>())
        if (button->text() == "Check again") checkAgain = button;
    ASSERT_TRUE(checkAgain);
    checkAgain->click();
    EXPECT_EQ(ownHotKeys(), 0u);
    EXPECT_FALSE(app->controllers().windows->monitoringActive());
}

// kivo's sheet, its "About kivo" box and its file chooser are no ordinary windows: while one of them is
// key, a window shortcut moves the window of the application used last, as with the panel open, and the
// dialog stays where it is.
TEST_F(Scenes, WhileASheetOrDialogOfKivosIsKeyAWindowShortcutGoesToTheLastOtherApplication) {
    auto* windows = app->controllers().windows;
    windows->setEnabled(true);
    platform::focusWindow(201);
    platform::workspace::activate(getpid());
    platform::pollJournal();
    QCoreApplication::processEvents();
    ASSERT_EQ(windows->lastExternalPID(), std::optional<pid_t>(40101));
    auto frameOf = [](std::uint32_t number) {
        auto entry = *platform::windowEntry(number);
        return nlohmann::json{entry["x"], entry["y"], entry["width"], entry["height"]};
    };
    const auto notesFrame = frameOf(201);
    // The left half of the main screen's visible frame (top-left 0, 24, 1512 × 894).
    const nlohmann::json leftHalf = {0.0, 24.0, 756.0, 894.0};
    auto shortcutWhileKey = [&](QWidget* dialog, const std::string& name) {
        SCOPED_TRACE(name);
        ASSERT_NE(dialog, nullptr);
        dialog->activateWindow();
        QCoreApplication::processEvents();
        ASSERT_EQ(QApplication::activeWindow(), dialog);
        const auto dialogFrame = dialog->frameGeometry();
        windows->handleShortcut("left-half", getpid());
        platform::pollJournal();
        QCoreApplication::processEvents();
        EXPECT_EQ(frameOf(201), leftHalf);
        EXPECT_EQ(dialog->frameGeometry(), dialogFrame);
        platform::setWindowFields(
            201, {{"x", notesFrame[0]}, {"y", notesFrame[1]}, {"width", notesFrame[2]}, {"height", notesFrame[3]}});
    };
    // The two modal ones are looked at while they run, then closed.
    auto whileModal = [&](const std::string& name, const std::function<void()>& open) {
        bool seen = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = QApplication::activeModalWidget();
            if (!dialog || !dialog->isVisible() || seen) return;
            seen = true;
            shortcutWhileKey(dialog, name);
            dialog->close();
        });
        poll.start(10);
        open();
        EXPECT_TRUE(seen) << name;
    };

    auto* root = dynamic_cast<MainWindowRoot*>(app->mainWindow()->centralWidget());
    ASSERT_TRUE(root);
    root->showPermissions();
    shortcutWhileKey(root->permissionsSheet(), "the Permissions sheet");
    root->permissionsSheet()->close();
    auto* about = menuAction("About kivo");
    ASSERT_NE(about, nullptr);
    whileModal("About kivo", [&] { about->trigger(); });
    whileModal("the file chooser", [] { chooseFiles({"json"}, false); });
}

// Activation brings kivo's windows forward: its sheet, its "About kivo" box and its file chooser each
// come in front of the window they belong to (the chooser of no window: in front of all) and take the keys.
TEST_F(Scenes, ActivationBringsKivosSheetOrDialogInFrontOfItsWindowAndMakesItKey) {
    auto* main = app->mainWindow();
    auto numberOf = [&](QWidget* widget) {
        for (const auto& window : app->appWindows()->windows())
            if (window.id == reinterpret_cast<std::uintptr_t>(widget)) return window.number;
        return 0u;
    };
    // kivo's windows in the machine's list, front to back.
    auto kivos = [] {
        std::vector<std::uint32_t> numbers;
        for (const auto& window : platform::workspace::onScreenWindows())
            if (window.ownerPid == getpid()) numbers.push_back(window.number);
        return numbers;
    };
    auto checkActivation = [&](QWidget* dialog, const std::string& name) {
        SCOPED_TRACE(name);
        ASSERT_NE(dialog, nullptr);
        // The user goes to Notes and comes back; several times, as the toolkit's own order of its windows
        // is no order at all.
        for (int round = 0; round < 4; ++round) {
            main->activateWindow();
            platform::workspace::activate(40101);
            platform::pollJournal();
            platform::workspace::activate(getpid());
            platform::pollJournal();
            QCoreApplication::processEvents();
            EXPECT_EQ(QApplication::activeWindow(), dialog);
            auto listed = kivos();
            ASSERT_FALSE(listed.empty());
            EXPECT_EQ(listed.front(), numberOf(dialog));
            auto dialogAt = std::find(listed.begin(), listed.end(), numberOf(dialog));
            auto mainAt = std::find(listed.begin(), listed.end(), numberOf(main));
            EXPECT_LT(dialogAt, mainAt);
        }
    };
    auto whileModal = [&](const std::string& name, const std::function<void()>& open) {
        bool seen = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = QApplication::activeModalWidget();
            if (!dialog || !dialog->isVisible() || seen) return;
            seen = true;
            checkActivation(dialog, name);
            dialog->close();
        });
        poll.start(10);
        open();
        EXPECT_TRUE(seen) << name;
    };
    app->settingsWindow()->show();
    auto* root = dynamic_cast<MainWindowRoot*>(main->centralWidget());
    ASSERT_TRUE(root);
    root->showPermissions();
    checkActivation(root->permissionsSheet(), "the Permissions sheet");
    root->permissionsSheet()->close();
    auto* about = menuAction("About kivo");
    ASSERT_NE(about, nullptr);
    whileModal("About kivo", [&] { about->trigger(); });
    whileModal("the file chooser", [] { chooseFiles({"json"}, false); });
}

// kivo's Permissions sheet is a window of its own attached to the main window: when a window action or a
// Throw moves or resizes the main window, the sheet keeps its place at the window's top centre, in kivo and
// in the machine's list. A dialog that is not attached (a box of its own) stays where it is.
TEST_F(Scenes, TheSheetGoesWithItsWindowWhenAWindowActionMovesIt) {
    auto* windows = app->controllers().windows;
    windows->setEnabled(true);
    auto* main = app->mainWindow();
    auto* root = dynamic_cast<MainWindowRoot*>(main->centralWidget());
    ASSERT_TRUE(root);
    root->showPermissions();
    auto* sheet = root->permissionsSheet();
    ASSERT_NE(sheet, nullptr);
    QWidget box(main, Qt::Dialog);
    box.setWindowTitle("Box");
    box.resize(200, 100);
    box.show();
    auto settle = [] {
        for (int pass = 0; pass < 3; ++pass) {
            platform::pollJournal();
            QCoreApplication::processEvents();
        }
    };
    settle();
    auto numberOf = [&](QWidget* widget) {
        for (const auto& window : app->appWindows()->windows())
            if (window.id == reinterpret_cast<std::uintptr_t>(widget)) return window.number;
        return 0u;
    };
    // The sheet's top centre, from the window's.
    auto offset = [&](const QRect& sheetFrame) {
        auto frame = main->frameGeometry();
        return QPoint(sheetFrame.center().x() - frame.center().x(), sheetFrame.top() - frame.top());
    };
    const auto attached = offset(sheet->frameGeometry());
    const auto boxFrame = box.frameGeometry();
    const AccessibleWindow mainWindow{{platform::AXElement::Kind::window, getpid(), numberOf(main), 0}, getpid()};
    for (const auto* action : {"right-half", "center", "bottom-left"}) {
        SCOPED_TRACE(action);
        const auto before = main->frameGeometry();
        windows->performAction(action, mainWindow);
        settle();
        ASSERT_NE(main->frameGeometry(), before);
        EXPECT_EQ(offset(sheet->frameGeometry()), attached);
        auto listed = *platform::windowEntry(numberOf(sheet));
        EXPECT_EQ(QRect(listed["x"].get<int>(), listed["y"].get<int>(), listed["width"].get<int>(),
                        listed["height"].get<int>()),
                  sheet->frameGeometry());
        EXPECT_EQ(box.frameGeometry(), boxFrame);
    }
}

TEST_F(Scenes, ThePowerPageKeepsTheMachineAwakeThroughTheApplicationsController) {
    auto* root = dynamic_cast<MainWindowRoot*>(app->mainWindow()->centralWidget());
    ASSERT_TRUE(root);
    root->select(SidebarPage::power);
    QCoreApplication::processEvents();
    auto* container = root->pageHost()->container(SidebarPage::power);
    ASSERT_NE(container, nullptr);
    KeepAwakeSettingsView* page = nullptr;
    for (auto* child : container->findChildren<QWidget*>())
        if (auto* view = dynamic_cast<KeepAwakeSettingsView*>(child)) page = view;
    ASSERT_NE(page, nullptr) << "the Power page, not a placeholder";
    EXPECT_TRUE(page->isVisible());

    const auto ownAssertion = [] {
        for (const auto& [pid, arguments] : platform::powerAssertions())
            if (!arguments.empty() && arguments.back() == std::to_string(getpid())) return true;
        return false;
    };
    page->keepAwakeCard().toggle->click();
    EXPECT_TRUE(app->controllers().display->keepAwake());
    EXPECT_TRUE(test::waitUntil(ownAssertion)) << "caffeinate holds the machine awake for kivo";
    EXPECT_EQ(page->statusLabel()->text(), "Keep Awake is on while kivo is running.");
    page->keepAwakeCard().toggle->click();
    EXPECT_FALSE(app->controllers().display->keepAwake());
    EXPECT_TRUE(test::waitUntil([&] { return !ownAssertion(); }));
}

TEST_F(Scenes, TheMousePageHoldsItsSmoothScrollingAndTurboClickSections) {
    auto* root = dynamic_cast<MainWindowRoot*>(app->mainWindow()->centralWidget());
    ASSERT_TRUE(root);
    root->select(SidebarPage::mouse);
    QCoreApplication::processEvents();
    // The page classes have no meta-object of their own, so they are told apart by type.
    std::vector<MousePage*> pages;
    for (auto* widget : root->findChildren<QWidget*>())
        if (auto* page = dynamic_cast<MousePage*>(widget)) pages.push_back(page);
    ASSERT_EQ(pages.size(), 1u);
    auto items = pages[0]->items();
    ASSERT_GE(items.size(), 6u);
    EXPECT_TRUE(dynamic_cast<SmoothScrollingPage*>(items[4]));
    auto* turbo = dynamic_cast<TurboClickPage*>(items[5]);
    ASSERT_TRUE(turbo);
    // The pause recorder holds the application's flag, which turns global shortcuts off meanwhile.
    turbo->recorder()->startRecording();
    EXPECT_TRUE(app->shortcutRecording().isSet());
    turbo->recorder()->stopRecording();
    EXPECT_FALSE(app->shortcutRecording().isSet());
}

// What start-up left for the main loop's first turn goes with the application, as the next one made in
// the same process would otherwise run it.
TEST_F(Scenes, AnApplicationGoneBeforeTheMainLoopTurnedSwitchesNothingOn) {
    app.reset();
    platform::UserDefaults::standard().set(WindowManager::enabledKey, platform::DefaultValue::boolean(true));
    app = std::make_unique<MainApp>();
    app.reset();
    QCoreApplication::processEvents();
    for (const auto& holder : platform::hotKeyHolders())
        EXPECT_NE(holder.pid, getpid()) << "a shortcut of the gone application was registered";
}

TEST_F(Scenes, StartUpSwitchesTheFeaturesOnOnceEveryControllerExistsAndOnceIsAll) {
    app.reset();
    auto& defaults = platform::UserDefaults::standard();
    defaults.set(WindowManager::enabledKey, platform::DefaultValue::boolean(true));
    defaults.set(KeyboardAutomationController::enabledKey, platform::DefaultValue::boolean(true));
    // No keyboard to choose: the only one would be taken as soon as its listing lands, which may be in the
    // same turn as the start (when the main bundle carries the keyboard tool).
    ASSERT_TRUE(platform::removeHIDDevice(machine.root(), defaultExternalKeyboard));
    app = std::make_unique<MainApp>();
    const auto ownHotKeys = [] {
        std::vector<platform::HotKeyHolder> own;
        for (const auto& holder : platform::hotKeyHolders())
            if (holder.pid == getpid()) own.push_back(holder);
        return own;
    };
    QCoreApplication::processEvents();
    ASSERT_EQ(ownHotKeys().size(), 18u) << "window monitoring is on";
    // With no keyboard chosen, only the monitor's start says this.
    EXPECT_EQ(app->controllers().keyboard->message(), "Choose the external keyboard to monitor first.");
    platform::pollJournal();
    QCoreApplication::processEvents();

    const auto registrations = [&] {
        std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> list;
        for (const auto& holder : ownHotKeys()) list.emplace_back(holder.keyCode, holder.modifiers, holder.id.number);
        return list;
    };
    const auto before = registrations();
    app->switchFeaturesOn();
    QCoreApplication::processEvents();
    EXPECT_EQ(registrations(), before) << "the same keys, not registered again";
}

// A symbol name without a drawing is drawn as a plain square: drawing every page, the permission sheet,
// Settings and the panel in both appearances shows whether any name kivo uses lacks one.
TEST_F(Scenes, EverySymbolOfEveryPageWindowAndThePanelHasADrawing) {
    auto* root = test::childOfClass<MainWindowRoot>(app->mainWindow());
    ASSERT_NE(root, nullptr);
    app->mainWindow()->show();
    app->settingsWindow()->show();
    app->menuBarPanel()->show();
    for (const std::string appearance : {"light", "dark"}) {
        setAppearance(appearance);
        for (auto page : allSidebarPages) {
            root->select(page);
            QCoreApplication::processEvents();
            app->mainWindow()->grab();
        }
        root->showPermissions();
        QCoreApplication::processEvents();
        ASSERT_NE(root->permissionsSheet(), nullptr);
        root->permissionsSheet()->grab();
        app->settingsWindow()->grab();
        app->menuBarPanel()->grab();
    }
    app->menuBarPanel()->hide();
    setAppearance("automatic");
    EXPECT_EQ(symbolsDrawnWithoutDrawing(), std::set<std::string>{});
}

TEST_F(Scenes, RendersEveryWindowInLightAndDark) {
    app->settingsWindow()->show();
    app->menuBarPanel()->show();
    for (const std::string appearance : {"light", "dark"}) {
        setAppearance(appearance);
        save(app->mainWindow(), "main-" + appearance);
        save(app->settingsWindow(), "settings-" + appearance);
        save(app->menuBarPanel(), "panel-" + appearance);
    }
    platform::UserDefaults::standard().set("theme", platform::DefaultValue::string("liquidGlass"));
    platform::UserDefaults::standard().set("glassOpacity", platform::DefaultValue::real(0.6));
    QCoreApplication::processEvents();
    save(app->mainWindow(), "main-dark-glass");
    app->menuBarPanel()->hide();
    setAppearance("automatic");

    // The dark renders are darker than the light ones.
    auto lightness = [](const QImage& image) {
        return image.pixelColor(image.width() - 5, image.height() - 5).lightness();
    };
    for (const std::string name : {"main", "settings"})
        EXPECT_LT(lightness(images[name + "-dark"]), lightness(images[name + "-light"])) << name;
}

} // namespace
} // namespace kivo
