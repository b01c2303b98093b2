/*
 * Tests the menu bar panel over real display, keyboard and window controllers on a fake machine
 * with virtual time: a block for each display with its power, brightness and slider controls, tab
 * order, sizing and scrolling on the screen, placeholders, the sound volume row and switch, toggle
 * sounds, Keep Awake controls and their messages, save warnings, the keyboard switch, quitting and
 * renders. The fixture's constructor clears both settings stores and scripts the fake tools'
 * answers. make() builds the controllers, then the panel over them, settling before and after
 * showing it, and the destructor takes the panel down before the controllers it points at. Tests
 * change the machine through runSim and then settle so the controllers and the panel catch up.
 */
#include "ui/MenuBarPanel.h"

#include "app/displays/DisplayTestBase.h"
#include "app/displays/FakePower.h"
#include "common/Text.h"
#include "core/process/CommandRunner.h"
#include "core/services/SettingsStatus.h"
#include "core/sounds/KIVOSounds.h"
#include "core/widgets/Appearance.h"
#include "core/widgets/CapsuleSliderRow.h"
#include "core/widgets/Symbols.h"
#include "displays/DisplayController.h"
#include "displays/DisplayNames.h"
#include "displays/DisplayProfiles.h"
#include "displays/pages/BrightnessSliderRow.h"
#include "keyboard/KeyboardAutomationController.h"
#include "platform/control/FileFaults.h"
#include "platform/services/BrightnessService.h"
#include "platform/services/HotKeys.h"
#include "support/UiTest.h"
#include "support/app/ControllerTest.h"
#include "support/app/FakeSoundPlayers.h"
#include "support/app/Renders.h"
#include "ui/AwakeTimerMenu.h"
#include "ui/PanelDisplayBlock.h"
#include "ui/PanelRows.h"
#include "ui/RevealBox.h"
#include "ui/SettingsStatusLabel.h"
#include "ui/SettingsView.h"
#include "ui/SoundVolumeRow.h"
#include "windows/WindowManager.h"

#include <QAbstractSlider>
#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTextLayout>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>

namespace kivo {
namespace {

using platform::DefaultValue;

// Paths of the helper tools in the fake command runner; the constructor scripts what each one
// answers.
const std::string displayTool = test::FakeCommandRunner::toolPath("kivo-display-helper");
const std::string keyboardTool = test::FakeCommandRunner::toolPath("kivo-keyboard-helper");

// The panel over the display, keyboard and window controllers on virtual time, on the default machine:
// the display tool lists what the machine's own tool lists, the keyboard tool two layouts and no
// keyboard, Keep Awake + the fake machine's sleep commands.
class MenuBarPanelTest : public test::DisplayTestBase {
  protected:
    MenuBarPanelTest() {
        test::testApplication();
        // So display names read by an earlier test do not answer for this one.
        resetDisplayNameCache();
        defaults.removeAll();
        application().removeAll();
        // Without the brightness and XDR helpers the panel is tested with only the display and
        // keyboard tools.
        runner.removeTool("kivo-brightness-helper");
        runner.removeTool("kivo-xdr-helper");
        // The display list is passed on to the machine's own tool, with a ten-second limit, so
        // displays plugged by runSim show up in the list.
        runner.respond(displayTool, {"list"},
                       [] { return runCommandChecked(test::toolPath("kivo-display-helper"), {"list"}, Seconds(10)); });
        // Two layouts and an empty keyboard list.
        runner.answer(keyboardTool, {"sources"},
                      R"([{"id":"kivo.ABC","name":"ABC"},{"id":"kivo.French","name":"French"}])");
        runner.answer(keyboardTool, {"keyboards"}, "[]");
        guardian.configure(power.environment());
    }
    // File faults set by a test would otherwise be left on the shared machine root.
    ~MenuBarPanelTest() override {
        platform::clearFileFaults(machine.root());
        // The panel goes first, since it holds pointers to the controllers that are reset after
        // it.
        panel.reset();
        settingsStatus.reset();
        display.reset();
        keyboard.reset();
        windows.reset();
        defaults.removeAll();
        application().removeAll();
    }

    MenuBarPanel& make() {
        // The brightness service is this test's own, loaded for this machine, and no profiles path
        // is given.
        display = std::make_unique<DisplayController>(displayEnvironment({
            .defaults = defaults,
            .notifications = notifications,
            .system = displaySystem,
            .displayServices = [this]() -> const platform::BrightnessServiceEntryPoints& { return service; },
            .profilesPath = {},
            .guardian = &guardian,
        }));
        keyboard = std::make_unique<KeyboardAutomationController>(KeyboardAutomationEnvironment{
            time.main(), time.background(), time.serial(KeyboardAutomationController::selectionQueueLabel),
            runner.helperToolRunner(), children, notifications, defaults});
        windows = std::make_unique<WindowManager>(WindowManagerEnvironment{
            .main = time.main(),
            .dockClicks = time.serial(WindowManager::dockClicksQueueLabel),
            .defaults = defaults,
            .notifications = notifications,
            .recording = recording,
            .hotKeys = hotKeys,
            .ownWindows = {},
        });
        Controllers controllers;
        controllers.display = display.get();
        controllers.keyboard = keyboard.get();
        controllers.windows = windows.get();
        // Null unless a test creates settingsStatus before calling make(), as the save-warnings
        // test does.
        controllers.settingsStatus = settingsStatus.get();
        // The panel gets no action to open the main window; quit only counts calls in quits.
        panel = std::make_unique<MenuBarPanel>(controllers, MenuBarPanelEnvironment{
                                                                .main = time.main(),
                                                                .sounds = sounds,
                                                                .openMainWindow = {},
                                                                .quit = [this] { ++quits; },
                                                            });
        // Settled once so the controllers' first reads are done before the panel is shown, and
        // again for the work that showing starts.
        settle();
        panel->show();
        settle();
        return *panel;
    }
    // The machine's changes and the window's own layout passes, as the application's loop runs them.
    void settleAll() {
        settle();
        // Three passes, because a layout pass can post further events for the next one.
        for (int pass = 0; pass < 3; ++pass) QCoreApplication::processEvents();
    }
    int displayCommands() const {
        int count = 0;
        // Counts the runner calls whose first argument is "on" or "off", the display power
        // commands.
        for (const auto& arguments : runner.argumentLists()) count += arguments[0] == "on" || arguments[0] == "off";
        return count;
    }
    // The sound settings, as the Settings window writes them.
    static platform::UserDefaults& application() { return platform::UserDefaults::standard(); }
    void setVolume(const DefaultValue& value) {
        application().set("kivoSoundVolume", value);
        settle();
    }
    void setSoundsOn(bool on) {
        application().set("interfaceSoundsEnabled", DefaultValue::boolean(on));
        settle();
    }
    // Unlike a clearing reader, this returns every sound since the players were made; tests clear
    // players->calls themselves where they need a fresh list.
    std::vector<std::string> played() {
        time.runUntilIdle();
        return players->played();
    }

    platform::UserDefaults defaults{"com.kivokit.app"};
    NotificationCenter notifications;
    ShortcutRecordingFlag recording{notifications};
    platform::HotKeyTarget hotKeys{time.main()};
    PlatformDisplaySystem displaySystem;
    // This test's machine's brightness service (the application loads its machine's once per process).
    platform::BrightnessServiceEntryPoints service = platform::loadBrightnessService(machine.root());
    test::FakePower power{time, runner, children};
    SleepGuardianClient guardian;
    int quits = 0;
    std::shared_ptr<test::FakeSoundPlayers> players = std::make_shared<test::FakeSoundPlayers>();
    // Runs whenever the sounds decide whether a sound plays, before they read whether sounds are on.
    std::function<void()> onSoundDecision;
    KIVOSounds sounds{test::soundsEnvironment(time, players, [this](const std::string& key) {
        // Fires only when the sounds ask for the interfaceSoundsEnabled key, then answers from the
        // application's own defaults.
        if (key == interfaceSoundsEnabledKey && onSoundDecision) onSoundDecision();
        return applicationDefaultsReader()(key);
    })};
    std::unique_ptr<DisplayController> display;
    std::unique_ptr<KeyboardAutomationController> keyboard;
    std::unique_ptr<WindowManager> windows;
    std::unique_ptr<SettingsStatus> settingsStatus;
    std::unique_ptr<MenuBarPanel> panel;
};

// The table shows the rule: while the controller is working the switch is never enabled, a display
// that is off can be switched on, and one that is on can be switched off only when canTurnOff.
TEST(PanelPowerSwitch, TheLastDisplayThatShowsAnImageCannotBeSwitchedOffAndAnOffOneCanAlwaysBeSwitchedOn) {
    struct Case {
        bool working;
        bool on;
        bool canTurnOff;
        bool enabled;
    };
    for (const auto& c : std::vector<Case>{{false, true, true, true},
                                           {false, true, false, false},
                                           {false, false, false, true},
                                           {false, false, true, true},
                                           {true, true, true, false},
                                           {true, false, false, false}}) {
        EXPECT_EQ(powerSwitchEnabled(c.working, c.on, c.canTurnOff), c.enabled)
            << c.working << " " << c.on << " " << c.canTurnOff;
    }
}

TEST_F(MenuBarPanelTest, ShowsABlockPerDisplayAndDisablesTheLastOnesSwitch) {
    auto& shown = make();
    // The default machine has two displays, the built-in panel and a studio monitor.
    auto blocks = shown.displayBlocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0]->nameLabel()->text(), "Built-in Panel");
    EXPECT_EQ(blocks[1]->nameLabel()->text(), "Studio Monitor 27");
    EXPECT_EQ(blocks[1]->brightnessControlSwitch()->accessibleName(), "Brightness control for Studio Monitor 27");
    for (auto* block : blocks) {
        EXPECT_TRUE(block->powerSwitch()->isChecked());
        EXPECT_TRUE(block->powerSwitch()->isEnabled());
        EXPECT_TRUE(block->sliderBox()->revealed()) << "both levels are known";
    }

    // A display plugged in gets a block of its own after the others; unplugged, its block goes and the
    // others stay the same widgets.
    auto plugged = test::runSim({"display", "plug", "--name", "Desk Monitor", "--serial", "42"});
    ASSERT_EQ(plugged.status, 0);
    settle();
    ASSERT_EQ(shown.displayBlocks().size(), 3u);
    // The existing blocks are the same widgets as before, not rebuilt.
    EXPECT_EQ(shown.displayBlocks()[0], blocks[0]);
    EXPECT_EQ(shown.displayBlocks()[2]->nameLabel()->text(), "Desk Monitor");
    ASSERT_EQ(test::runSim({"display", "unplug", trimmed(plugged.out)}).status, 0);
    settle();
    EXPECT_EQ(shown.displayBlocks(), blocks);

    // The system turns the built-in display off: it shows off with only its power row, and the monitor is
    // now the last display that shows an image.
    ASSERT_EQ(test::runSim({"display", "set", "1", "online", "false"}).status, 0);
    settle();
    blocks = shown.displayBlocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_FALSE(blocks[0]->powerSwitch()->isChecked());
    EXPECT_TRUE(blocks[0]->powerSwitch()->isEnabled());
    EXPECT_TRUE(blocks[0]->brightnessControlRow()->isHidden());
    EXPECT_FALSE(blocks[0]->sliderBox()->revealed());
    EXPECT_TRUE(blocks[1]->powerSwitch()->isChecked());
    EXPECT_FALSE(blocks[1]->powerSwitch()->isEnabled());
    EXPECT_EQ(blocks[1]->powerSwitch()->toolTip(), "Keep another visible display enabled before turning this one off.");
    EXPECT_EQ(blocks[0]->powerSwitch()->toolTip(), "");

    // While the list is read again, no power switch can be used.
    display->refreshDisplays(true);
    EXPECT_TRUE(display->isWorking());
    for (auto* block : shown.displayBlocks()) EXPECT_FALSE(block->powerSwitch()->isEnabled());
    settle();
    EXPECT_TRUE(shown.displayBlocks()[0]->powerSwitch()->isEnabled());
    EXPECT_EQ(displayCommands(), 0) << "showing the state switched nothing";
}

// Tab goes through the panel as it reads, and Shift+Tab back the same way: the sounds, each display
// block whole, the feature rows each from its leading edge (a Keep Awake timer before its switch), and
// the footer.
TEST_F(MenuBarPanelTest, TabFollowsThePanelAsItReadsBothWays) {
    auto& shown = make();
    // The panel must be the active window for focus and key events to reach its widgets.
    QApplication::setActiveWindow(&shown);
    ASSERT_EQ(shown.displayBlocks().size(), 2u);
    // What the user can reach: a switch the controller keeps disabled is passed over.
    std::vector<QWidget*> expected;
    auto add = [&](QWidget* widget) {
        if (widget && widget->isVisible() && widget->isEnabled()) expected.push_back(widget);
    };
    add(shown.soundsSwitch());
    add(shown.volumeRow()->findChild<QAbstractSlider*>());
    for (auto* block : shown.displayBlocks()) {
        add(block->powerSwitch());
        add(block->brightnessControlSwitch());
        ASSERT_TRUE(block->sliderBox()->revealed());
        add(block->sliderBox()->findChild<QAbstractSlider*>());
    }
    for (QWidget* control : std::initializer_list<QWidget*>{
             shown.windowsSwitch(), shown.keyboardSwitch(), shown.keepAwakeTimer(), shown.keepAwakeSwitch(),
             shown.keepAwakePlusTimer(), shown.keepAwakePlusSwitch(), shown.openButton(), shown.quitButton()})
        add(control);
    // The sounds' two controls and the blocks' six come to 8, so 14 means at least six of the
    // eight row and footer controls can be reached.
    ASSERT_GE(expected.size(), 14u) << "both blocks' three controls and the rows' are there to reach";

    // Sends the key to whatever has focus, with Shift for Backtab, and returns where the focus
    // went after the panel settles.
    auto step = [&](Qt::Key key) {
        QWidget* target = QApplication::focusWidget();
        if (!target) return static_cast<QWidget*>(nullptr);
        QKeyEvent down(QEvent::KeyPress, key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        QApplication::sendEvent(target, &down);
        settleAll();
        return QApplication::focusWidget();
    };
    auto name = [](QWidget* widget) {
        if (!widget) return std::string("(nothing)");
        // Names a widget for the failure message by its accessible name, or else its text
        // property.
        auto text = widget->accessibleName().isEmpty() ? widget->property("text").toString() : widget->accessibleName();
        return std::string(widget->metaObject()->className()) + " \"" + text.toStdString() + "\"";
    };
    expected.front()->setFocus(Qt::TabFocusReason);
    settleAll();
    ASSERT_EQ(QApplication::focusWidget(), expected.front());
    for (std::size_t i = 1; i < expected.size(); ++i) {
        auto* reached = step(Qt::Key_Tab);
        ASSERT_EQ(reached, expected[i]) << "Tab " << i << " reached " << name(reached) << ", not " << name(expected[i]);
    }
    // Starts from the last control, so the first Shift+Tab should reach index size - 2 and the
    // loop ends at index 0; with 14 controls that is 12 down to 0.
    for (std::size_t i = expected.size() - 1; i-- > 0;) {
        auto* reached = step(Qt::Key_Backtab);
        ASSERT_EQ(reached, expected[i]) << "Shift+Tab reached " << name(reached) << ", not " << name(expected[i]);
    }
}

TEST_F(MenuBarPanelTest, OpenWhileDisplaysArePluggedItTakesItsNewSizeAndStaysOnTheScreen) {
    auto& shown = make();
    shown.hide();
    const auto area = QGuiApplication::primaryScreen()->availableGeometry();
    shown.adjustSize();
    // Dropped down so low that its bottom edge just reaches the screen's.
    shown.popUp(QPoint(area.center().x(), area.bottom() - shown.height()));
    settleAll();
    ASSERT_TRUE(area.contains(shown.geometry()));
    ASSERT_GE(shown.geometry().bottom(), area.bottom() - 1);
    const int before = shown.height();
    auto plugged = test::runSim({"display", "plug", "--name", "Desk Monitor", "--serial", "42"});
    ASSERT_EQ(plugged.status, 0);
    settleAll();
    ASSERT_EQ(shown.displayBlocks().size(), 3u);
    // A third display makes the panel taller, and it must still fit inside the available area.
    EXPECT_GT(shown.height(), before);
    EXPECT_TRUE(area.contains(shown.geometry())) << "the panel reaches past the screen";
    ASSERT_EQ(test::runSim({"display", "unplug", trimmed(plugged.out)}).status, 0);
    settleAll();
    EXPECT_EQ(shown.height(), before) << "and gives the room back";
    EXPECT_TRUE(area.contains(shown.geometry()));
}

TEST_F(MenuBarPanelTest, WithMoreDisplaysThanTheScreenHoldsTheBlocksScrollAndTheFooterStaysOnTheScreen) {
    auto& shown = make();
    shown.hide();
    const auto area = QGuiApplication::primaryScreen()->availableGeometry();
    shown.popUp(QPoint(area.center().x(), area.top()));
    settleAll();
    // Plugged while it is open, until its content is taller than the screen.
    int plugged = 0;
    // Plugs up to 30 extra displays, serials 201 and up, until the panel's preferred height passes
    // the screen's.
    while (shown.sizeHint().height() <= area.height() && plugged < 30) {
        ++plugged;
        ASSERT_EQ(test::runSim({"display", "plug", "--name", "Extra " + std::to_string(plugged), "--serial",
                                std::to_string(200 + plugged)})
                      .status,
                  0);
        settleAll();
        ASSERT_EQ(shown.displayBlocks().size(), 2u + plugged);
    }
    ASSERT_GT(shown.sizeHint().height(), area.height());
    // The panel itself is cut to the screen's height even though its size hint is taller.
    EXPECT_LE(shown.height(), area.height());
    EXPECT_TRUE(area.contains(shown.geometry())) << "the panel reaches past the screen";
    // The footer controls must stay inside both the screen and the panel, not scroll away with the
    // blocks.
    for (QWidget* footer : {static_cast<QWidget*>(shown.openButton()), static_cast<QWidget*>(shown.quitButton()),
                            static_cast<QWidget*>(shown.keepAwakePlusSwitch())}) {
        SCOPED_TRACE(footer->accessibleName().isEmpty() ? footer->property("text").toString().toStdString()
                                                        : footer->accessibleName().toStdString());
        ASSERT_TRUE(footer->isVisible());
        const QRect onScreen(footer->mapToGlobal(QPoint()), footer->size());
        EXPECT_TRUE(area.contains(onScreen)) << "out of reach";
        EXPECT_TRUE(shown.geometry().contains(onScreen)) << "outside the panel";
    }
    // The last display's block is reached by scrolling.
    auto* last = shown.displayBlocks().back();
    QScrollArea* scroller = nullptr;
    // Walks up from the last block to the nearest QScrollArea that holds it.
    for (auto* parent = last->parentWidget(); parent && !scroller; parent = parent->parentWidget())
        scroller = qobject_cast<QScrollArea*>(parent);
    ASSERT_NE(scroller, nullptr) << "the display blocks do not scroll";
    EXPECT_GT(scroller->verticalScrollBar()->maximum(), 0);
    scroller->ensureWidgetVisible(last->nameLabel());
    settleAll();
    const QRect name(last->nameLabel()->mapTo(scroller->viewport(), QPoint()), last->nameLabel()->size());
    EXPECT_TRUE(scroller->viewport()->rect().contains(name));
    EXPECT_TRUE(shown.grab().save(
        QString::fromStdString((test::rendersFolder() / "menu-bar-panel-taller-than-the-screen.png").string())));

    // Back to two, it gives the room back and needs no scrolling.
    for (int extra = 1; extra <= plugged; ++extra) {
        // Each pass unplugs the display listed last.
        auto ids = display->displays();
        ASSERT_EQ(test::runSim({"display", "unplug", std::to_string(ids.back().id)}).status, 0);
        settleAll();
    }
    ASSERT_EQ(shown.displayBlocks().size(), 2u);
    // Back to two displays, the scroll range is zero and the panel is shorter than the screen.
    EXPECT_EQ(scroller->verticalScrollBar()->maximum(), 0);
    EXPECT_LT(shown.height(), area.height());
}

TEST_F(MenuBarPanelTest, ALongDisplayNameIsCutWithAnEllipsisAndKeepsItsGapBeforeTheSwitchOnceTheListScrolls) {
    auto& shown = make();
    shown.hide();
    const auto area = QGuiApplication::primaryScreen()->availableGeometry();
    shown.popUp(QPoint(area.center().x(), area.top()));
    settleAll();
    const std::string name = "Wide Studio Monitor With A Remarkably Long Name Made By Its Maker";
    ASSERT_EQ(test::runSim({"display", "plug", "--name", name, "--serial", "300"}).status, 0);
    // Extra displays, serials 301 and up, are plugged until the panel's preferred height passes
    // the screen's, so the list scrolls and the scroll bar takes width from the rows.
    for (int plugged = 1; shown.sizeHint().height() <= area.height() && plugged < 30; ++plugged)
        ASSERT_EQ(test::runSim({"display", "plug", "--name", "Extra " + std::to_string(plugged), "--serial",
                                std::to_string(300 + plugged)})
                      .status,
                  0);
    settleAll();
    PanelDisplayBlock* block = nullptr;
    for (auto* each : shown.displayBlocks())
        if (each->nameLabel()->text().toStdString() == name) block = each;
    ASSERT_NE(block, nullptr);
    QScrollArea* scroller = nullptr;
    for (auto* parent = block->parentWidget(); parent && !scroller; parent = parent->parentWidget())
        scroller = qobject_cast<QScrollArea*>(parent);
    ASSERT_NE(scroller, nullptr);
    ASSERT_TRUE(scroller->verticalScrollBar()->isVisible()) << "the list does not scroll";

    auto* label = block->nameLabel();
    auto* toggle = block->powerSwitch();
    ASSERT_GT(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width())
        << "the name fits: nothing to cut";
    // The gap before the switch stays.
    const int gap = toggle->mapTo(block, QPoint()).x() - (label->mapTo(block, QPoint()).x() + label->width());
    EXPECT_GE(gap, 8);
    // Room for at least a letter and the ellipsis, however narrow the row gets.
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(QStringLiteral("X\u2026")));
    EXPECT_TRUE(shown.grab().save(
        QString::fromStdString((test::rendersFolder() / "menu-bar-panel-long-display-name.png").string())));
}

TEST_F(MenuBarPanelTest, OpenedAfterEveryDisplayLeftItShowsNoBlockOfTheOldOnes) {
    auto& shown = make();
    ASSERT_EQ(shown.displayBlocks().size(), 2u);
    shown.hide();
    // Both displays leave while the panel is hidden.
    ASSERT_EQ(test::runSim({"display", "unplug", "2"}).status, 0);
    ASSERT_EQ(test::runSim({"display", "unplug", "1"}).status, 0);
    settle();
    ASSERT_TRUE(display->displays().empty());
    // On every opening, until a display comes back.
    for (int opening = 0; opening < 2; ++opening) {
        shown.show();
        settle();
        EXPECT_TRUE(shown.displayBlocks().empty());
        // Blocks of the old displays may still exist as children, but none may be visible.
        for (auto* widget : shown.findChildren<QWidget*>()) {
            if (dynamic_cast<PanelDisplayBlock*>(widget)) {
                EXPECT_FALSE(widget->isVisible());
            }
        }
        EXPECT_EQ(shown.displaysPlaceholder()->text(), "No brightness controls available");
        // The panel's description lists no displays, an empty JSON array.
        EXPECT_EQ(shown.describe()["displays"], nlohmann::json::array());
        shown.hide();
    }
}

TEST_F(MenuBarPanelTest, TurningBrightnessControlOffTakesTheSliderAwayWithTheTransition) {
    auto& shown = make();
    auto* block = shown.displayBlocks()[0];
    auto* box = block->sliderBox();
    ASSERT_TRUE(box->revealed());
    block->brightnessControlSwitch()->click();
    // The built-in display's key is stored among those with brightness control off.
    EXPECT_TRUE(display->brightnessDisabledKeys().count("built-in-1552-41234"));
    EXPECT_FALSE(box->revealed());
    // The slider box hides with a transition: 0.1 s in it is part way, and after 0.21 s in all it
    // is closed and hidden.
    time.advance(Seconds(0.1));
    EXPECT_GT(box->progress(), 0);
    EXPECT_LT(box->progress(), 1);
    EXPECT_TRUE(box->isVisible()) << "still on its way out";
    time.advance(Seconds(0.11));
    EXPECT_EQ(box->progress(), 0);
    EXPECT_FALSE(box->isVisible());

    block->brightnessControlSwitch()->click();
    settle();
    // Brightness control back on makes the controller read the level again, and a known level
    // brings the slider back.
    EXPECT_TRUE(display->brightness().count(display->displays()[0].id));
    EXPECT_TRUE(box->revealed()) << "a level is known, so the slider comes back";
    time.advance(RevealBox::duration);
    EXPECT_EQ(box->progress(), 1);
    // One toggle sound for each click.
    EXPECT_EQ(played(), (std::vector<std::string>{"kivo-toggle", "kivo-toggle"}));
}

TEST_F(MenuBarPanelTest, WithoutDisplaysTheAreaSaysWhetherItIsStillLooking) {
    // The list answers no displays, in place of the machine's own list.
    runner.answer(displayTool, {"list"}, "[]");
    auto& shown = make();
    EXPECT_TRUE(shown.displayBlocks().empty());
    EXPECT_EQ(shown.displaysPlaceholder()->text(), "No brightness controls available");
    display->refreshDisplays(true);
    // While the list is read again, the placeholder says so; once the empty answer comes back, it
    // returns to the no-controls text.
    EXPECT_EQ(shown.displaysPlaceholder()->text(), "Finding displays\u2026");
    settle();
    EXPECT_EQ(shown.displaysPlaceholder()->text(), "No brightness controls available");
}

TEST_F(MenuBarPanelTest, TheVolumeShowsAsAWholePercentageOfTheClampedStoredValue) {
    auto& shown = make();
    struct Case {
        std::optional<DefaultValue> stored;
        QString text;
    };
    // The stored value is clamped to 0 to 1 and cut to a whole percent: 0.756 shows 75%, not 76%.
    // Nothing stored, NaN, infinity or a string show 100%; 1.7 shows 100% and -0.2 shows 0%.
    for (const auto& c : std::vector<Case>{
             {std::nullopt, "100%"},
             {DefaultValue::real(0.756), "75%"},
             {DefaultValue::real(0.29), "29%"},
             {DefaultValue::real(std::numeric_limits<double>::quiet_NaN()), "100%"},
             {DefaultValue::real(std::numeric_limits<double>::infinity()), "100%"},
             {DefaultValue::real(1.7), "100%"},
             {DefaultValue::real(-0.2), "0%"},
             {DefaultValue::integer(0), "0%"},
             {DefaultValue::string("loud"), "100%"},
         }) {
        if (c.stored)
            setVolume(*c.stored);
        else {
            application().remove("kivoSoundVolume");
            settle();
        }
        EXPECT_EQ(shown.volumeText()->text(), c.text) << c.text.toStdString();
    }
    // Digits of even width, so the percentage does not jitter as it changes.
    EXPECT_EQ(shown.volumeText()->font().styleHint(), QFont::Monospace);
}

TEST_F(MenuBarPanelTest, WithSoundsOffTheVolumeRowIsDisabledAndNoSwitchPlaysASound) {
    // The volume is stored before the panel is made, so the first show reads it.
    setVolume(DefaultValue::real(0.4));
    auto& shown = make();
    sounds.play(SoundKind::control);
    time.runUntilIdle();
    // A control sound is playing before sounds are turned off.
    ASSERT_TRUE(players->players["kivo-control"].playing);
    shown.soundsSwitch()->click();
    time.runUntilIdle();
    EXPECT_EQ(application().boolean("interfaceSoundsEnabled"), false);
    EXPECT_FALSE(players->players["kivo-control"].playing) << "turning sounds off stops what plays";
    EXPECT_FALSE(shown.volumeRow()->isEnabled());
    // Disabled, the row still shows the stored volume.
    EXPECT_EQ(shown.volumeText()->text(), "40%");
    time.advance(Seconds(1));
    shown.windowsSwitch()->click();
    shown.displayBlocks()[1]->brightnessControlSwitch()->click();
    // Still only the control sound from before: the switches clicked with sounds off added none.
    EXPECT_EQ(players->played(), (std::vector<std::string>{"kivo-control"}));

    // Turned on in the Settings window, it shows here too.
    setSoundsOn(true);
    EXPECT_TRUE(shown.soundsSwitch()->isChecked());
    EXPECT_TRUE(shown.volumeRow()->isEnabled());
}

TEST_F(MenuBarPanelTest, EverySwitchStoresItsValueBeforeItsToggleSoundIsDecided) {
    setSoundsOn(false);
    auto& shown = make();
    // Turned on, the switch is heard; turned off, it is not, and nothing is started only to be cut.
    shown.soundsSwitch()->click();
    EXPECT_EQ(application().boolean("interfaceSoundsEnabled"), true);
    EXPECT_EQ(played(), std::vector<std::string>{"kivo-toggle"});
    time.advance(Seconds(1));
    players->calls.clear();
    shown.soundsSwitch()->click();
    EXPECT_EQ(application().boolean("interfaceSoundsEnabled"), false);
    time.runUntilIdle();
    // Turning sounds off decides the toggle sound after the new value is stored, so no sound is
    // started only to be stopped.
    EXPECT_EQ(players->played(), std::vector<std::string>{}) << "no sound is started only to be stopped";
    setSoundsOn(true);

    struct Case {
        const char* name;
        std::function<QCheckBox*()> toggle;
        std::function<bool()> stored;
    };
    for (const Case& c : std::vector<Case>{
             {"Windows", [&] { return shown.windowsSwitch(); }, [&] { return windows->enabled(); }},
             {"Brightness control", [&] { return shown.displayBlocks()[0]->brightnessControlSwitch(); },
              [&] { return !display->brightnessDisabledKeys().count("built-in-1552-41234"); }},
         }) {
        SCOPED_TRACE(c.name);
        time.advance(Seconds(1));
        const bool wanted = !c.toggle()->isChecked();
        std::vector<bool> storedWhenDeciding;
        // Records the setting's stored value at the moment the sounds read whether they are on;
        // one entry equal to the new value shows the value was stored first and the decision was
        // made once.
        onSoundDecision = [&] { storedWhenDeciding.push_back(c.stored()); };
        c.toggle()->click();
        onSoundDecision = {};
        EXPECT_EQ(c.stored(), wanted);
        EXPECT_EQ(storedWhenDeciding, std::vector<bool>{wanted});
    }
}

TEST_F(MenuBarPanelTest, WhileKeepAwakePlusSwitchesBothSwitchesAreDisabledAndASpinnerStandsForItsTimer) {
    auto& shown = make();
    // Choosing 30 minutes reaches the controller, the stored integer 30 and the timer's text
    // "30m".
    shown.keepAwakePlusTimer()->choose(AwakeDuration::thirtyMinutes);
    EXPECT_EQ(display->keepAwakePlusDuration(), AwakeDuration::thirtyMinutes);
    EXPECT_EQ(defaults.integer("keepAwakePlusDuration"), 30);
    EXPECT_EQ(shown.keepAwakePlusTimer()->text(), "30m");
    EXPECT_EQ(shown.keepAwakePlusTimer()->accessibleName(), "Keep Awake + timer: 30 minutes");
    EXPECT_EQ(shown.keepAwakePlusTimer()->toolTip(), "Keep Awake + timer: 30 minutes");

    // With sudo allowed and the rule file present, Keep Awake + can start.
    power.sudoAllows = power.ruleFile = true;
    shown.keepAwakePlusSwitch()->click();
    // While it starts both Keep Awake switches are disabled and a spinner takes the timer's place;
    // the plain Keep Awake timer stays.
    ASSERT_TRUE(display->keepAwakePlusWorking());
    EXPECT_FALSE(shown.keepAwakeSwitch()->isEnabled());
    EXPECT_FALSE(shown.keepAwakePlusSwitch()->isEnabled());
    EXPECT_TRUE(shown.keepAwakePlusTimer()->isHidden());
    EXPECT_TRUE(shown.keepAwakePlusSpinner()->isVisible());
    EXPECT_TRUE(shown.keepAwakeTimer()->isVisible());
    // Once started, the switch is on and enabled again and the timer is back.
    settle();
    EXPECT_TRUE(shown.keepAwakePlusSwitch()->isChecked());
    EXPECT_TRUE(shown.keepAwakePlusSwitch()->isEnabled());
    EXPECT_TRUE(shown.keepAwakePlusTimer()->isVisible());
    EXPECT_TRUE(shown.keepAwakePlusSpinner()->isHidden());
    EXPECT_EQ(shown.displayMessage()->text().toStdString(), display->message());
}

TEST_F(MenuBarPanelTest, ACancelledAdministratorPromptIsSaidInWordsAndTheControllerKeepsTheRawText) {
    // The fake administrator prompt is cancelled, so Keep Awake + cannot start.
    power.promptCancels = true;
    auto& shown = make();
    shown.keepAwakePlusSwitch()->click();
    settle();
    EXPECT_FALSE(shown.keepAwakePlusSwitch()->isChecked());
    EXPECT_EQ(shown.displayMessage()->text(),
              "The administrator password was not given, so Keep Awake + did not start.");
    EXPECT_EQ(shown.describe()["displayMessage"],
              "The administrator password was not given, so Keep Awake + did not start.");
    // The controller keeps the raw error text, while the panel and its description show the
    // sentence above.
    EXPECT_EQ(display->message(), "Keep Awake +: 0:0: execution error: User canceled. (-128)");

    // Turned off with the rule gone and the prompt cancelled again: the session goes on, and says so.
    power.promptCancels = false;
    // Started normally first, so the next click turns a running session off.
    shown.keepAwakePlusSwitch()->click();
    settle();
    ASSERT_TRUE(display->keepAwakePlus());
    // With the rule gone and sudo refused, turning off needs the prompt, and the prompt is
    // cancelled.
    power.ruleFile = power.sudoAllows = false;
    power.promptCancels = true;
    shown.keepAwakePlusSwitch()->click();
    settle();
    EXPECT_TRUE(shown.keepAwakePlusSwitch()->isChecked());
    EXPECT_EQ(shown.displayWarning()->text(), "The administrator password was not given, so Keep Awake + is still on.");
    EXPECT_TRUE(shown.displayWarningRow()->isVisible()) << "with the warning's triangle";
    EXPECT_EQ(display->warning(), "Keep Awake +: 0:0: execution error: User canceled. (-128)");
}

// A refusal is said until the user acts again: the warning of a later act does not stand beside it.
TEST_F(MenuBarPanelTest, AnOldRefusalDoesNotStandBesideTheWarningOfALaterAct) {
    power.promptCancels = true;
    auto& shown = make();
    shown.keepAwakePlusSwitch()->click();
    settle();
    ASSERT_FALSE(shown.displayMessage()->isHidden());
    // The next child launch fails, so plain Keep Awake cannot start and gives a warning.
    children.failNextLaunch = std::make_exception_ptr(std::runtime_error("no caffeinate"));
    shown.keepAwakeSwitch()->click();
    settle();
    EXPECT_TRUE(shown.keepAwakeSwitch()->isChecked());
    EXPECT_TRUE(shown.displayWarningRow()->isVisible()) << "Keep Awake could not start";
    // The earlier refusal message is hidden once the later act's warning shows.
    EXPECT_TRUE(shown.displayMessage()->isHidden()) << shown.displayMessage()->text().toStdString();
}

// Neither kivo's settings nor its display settings can be saved, the disk being full: both warnings carry
// the warning triangle, and the display warning says what failed in words, whole within its two lines.
TEST_F(MenuBarPanelTest, BothSaveWarningsCarryTheTriangleAndTheDisplayOneSaysWhatFailedInWords) {
    // Created before make() so the panel gets a pointer to it through its controllers.
    settingsStatus = std::make_unique<SettingsStatus>(SettingsStatusEnvironment{time.main(), defaults});
    auto& shown = make();
    // Every write to the settings file or the display profiles file fails with ENOSPC, disk full.
    for (const char* file : {"com.kivokit.app.json", displayProfilesFileName})
        platform::setFileFault(machine.root(), {file, FileOperation::write, ENOSPC, std::nullopt});
    defaults.set(WindowManager::enabledKey, DefaultValue::boolean(true));
    settingsStatus->refresh();
    display->saveProfiles();
    // Profiles are saved only after this delay, so virtual time is moved on to trigger the failing
    // write.
    time.advance(DisplayController::profileSaveDelay);
    settleAll();

    EXPECT_EQ(display->warning(),
              "Display settings could not be saved: the disk is full. Your changes are kept and saved when possible.");
    auto* warning = shown.displayWarning();
    EXPECT_EQ(warning->text().toStdString(), display->warning());
    // The lines the caption's width breaks the text into: no more than the two it shows.
    QTextLayout layout(warning->text(), warning->font());
    QTextOption wrapping;
    wrapping.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(wrapping);
    int lines = 0;
    layout.beginLayout();
    // Breaks the warning into lines at the caption's width and counts them until no line is left.
    for (auto line = layout.createLine(); line.isValid(); line = layout.createLine(), ++lines)
        line.setLineWidth(warning->contentsRect().width());
    layout.endLayout();
    EXPECT_LE(lines, 2) << "the warning is cut after its two lines";
    for (QWidget* row : {shown.displayWarningRow(), static_cast<QWidget*>(shown.settingsStatusLabel())}) {
        ASSERT_TRUE(row->isVisible());
        // A symbol is no QObject type of its own: found among the row's widgets.
        SymbolWidget* triangle = nullptr;
        for (auto* child : row->findChildren<QWidget*>())
            if (auto* symbol = dynamic_cast<SymbolWidget*>(child); symbol && symbol->isVisible()) triangle = symbol;
        ASSERT_NE(triangle, nullptr) << "no triangle beside " << row->objectName().toStdString();
        EXPECT_EQ(triangle->name(), "exclamationmark.triangle");
    }
    EXPECT_EQ(shown.settingsStatusLabel()->shownText(), settingsStatus->warning());
    shown.adjustSize();
    settleAll();
    EXPECT_TRUE(shown.grab().save(
        QString::fromStdString((test::rendersFolder() / "menu-bar-panel-save-warnings.png").string())));
}

TEST_F(MenuBarPanelTest, TheTimerMenuListsEveryChoiceAndMarksTheCurrentOne) {
    auto& shown = make();
    QStringList titles;
    QStringList marked;
    // A choice is marked by carrying an icon; the titles are collected in menu order.
    for (auto* item : shown.keepAwakeTimer()->menu()->actions()) {
        titles << item->text();
        if (!item->icon().isNull()) marked << item->text();
    }
    EXPECT_EQ(titles, (QStringList{"Until turned off", "15 minutes", "30 minutes", "1 hour", "2 hours"}));
    EXPECT_EQ(marked, QStringList{"Until turned off"});
    // The infinity sign stands for "Until turned off".
    EXPECT_EQ(shown.keepAwakeTimer()->text(), "\u221E");
    // Item 3 is "1 hour", which the timer shows as "1h".
    shown.keepAwakeTimer()->menu()->actions()[3]->trigger();
    EXPECT_EQ(display->keepAwakeDuration(), AwakeDuration::oneHour);
    EXPECT_EQ(shown.keepAwakeTimer()->text(), "1h");
}

TEST_F(MenuBarPanelTest, TheKeyboardSwitchCanAlwaysBeTurnedOffButOnOnlyWithTheLayoutList) {
    // The layout list fails, so the keyboard controller is not available.
    runner.fail(keyboardTool, {"sources"}, "No input sources.");
    auto& shown = make();
    ASSERT_FALSE(keyboard->available());
    EXPECT_FALSE(shown.keyboardSwitch()->isEnabled());
    EXPECT_FALSE(shown.keyboardMessage()->isHidden());
    EXPECT_EQ(shown.keyboardMessage()->text().toStdString(), keyboard->message());

    defaults.set(KeyboardAutomationController::enabledKey, DefaultValue::boolean(true));
    // The panel goes before the keyboard controller it points at, then both are made again with
    // the switch stored on.
    panel.reset();
    keyboard.reset();
    auto& again = make();
    // The sources still fail, yet a switch that is on stays enabled so it can be turned off.
    ASSERT_TRUE(keyboard->enabled());
    EXPECT_TRUE(again.keyboardSwitch()->isChecked());
    EXPECT_TRUE(again.keyboardSwitch()->isEnabled());
}

TEST_F(MenuBarPanelTest, WithoutTheTwoLayoutsChosenTheKeyboardSwitchSpringsBackWithTheControllersMessage) {
    // A keyboard is chosen but no two layouts are, so switching on cannot go through.
    defaults.set(KeyboardAutomationController::selectedDeviceKey, DefaultValue::string("serial:1:2:A"));
    auto& shown = make();
    ASSERT_TRUE(keyboard->available());
    ASSERT_TRUE(shown.keyboardSwitch()->isEnabled());
    ASSERT_TRUE(shown.keyboardMessage()->isHidden());
    shown.keyboardSwitch()->click();
    settle();
    EXPECT_FALSE(keyboard->enabled());
    EXPECT_FALSE(shown.keyboardSwitch()->isChecked());
    EXPECT_FALSE(shown.keyboardMessage()->isHidden());
    EXPECT_EQ(shown.keyboardMessage()->text(), "Choose two available keyboard layouts first.");
    // The refused switch wrote nothing, so the setting is still unset.
    EXPECT_EQ(defaults.boolean(KeyboardAutomationController::enabledKey), std::nullopt) << "nothing stored";
}

TEST_F(MenuBarPanelTest, QuitHidesThePanelAndQuitsOnce) {
    auto& shown = make();
    ASSERT_TRUE(shown.isVisible());
    EXPECT_EQ(shown.quitButton()->text(), "Quit");
    shown.quitButton()->click();
    // Quitting hides the panel and calls the quit action exactly once.
    EXPECT_FALSE(shown.isVisible());
    EXPECT_EQ(quits, 1);
}

TEST_F(MenuBarPanelTest, AnEmptyMessageTakesNoSpaceAndALongOneIsCutAfterTwoLines) {
    auto& shown = make();
    // With no message the caption is hidden and takes no space.
    EXPECT_TRUE(shown.displayMessage()->isHidden());
    shown.keepAwakeSwitch()->click();
    ASSERT_FALSE(display->message().empty());
    EXPECT_FALSE(shown.displayMessage()->isHidden());
    auto* caption = shown.displayMessage();
    // Thirty repeats are far longer than two lines at the panel's width.
    caption->setText(QString("A long message. ").repeated(30));
    shown.adjustSize();
    // The caption stops at two lines, with one pixel of room, though its text would need more
    // height at that width.
    EXPECT_LE(caption->height(), caption->fontMetrics().lineSpacing() * 2 + 1);
    EXPECT_GT(caption->heightForWidth(caption->width()), caption->height());
}

TEST_F(MenuBarPanelTest, WhileHiddenItShowsNothingAndOnceShownItShowsTheStateAndRefreshes) {
    auto& shown = make();
    ASSERT_FALSE(shown.windowsSwitch()->isChecked());
    shown.hide();
    // Changes made while hidden are not shown: the volume stays at the 100% shown before.
    windows->setEnabled(true);
    setVolume(DefaultValue::real(0.5));
    EXPECT_FALSE(shown.windowsSwitch()->isChecked()) << "nothing is shown while hidden";
    EXPECT_EQ(shown.volumeText()->text(), "100%");

    // Runner calls up to here are left out of the check below.
    const auto lists = runner.argumentLists().size();
    shown.show();
    EXPECT_TRUE(shown.windowsSwitch()->isChecked());
    EXPECT_EQ(shown.volumeText()->text(), "50%");
    // Showing starts a display refresh; after it settles, the new calls include both the display
    // list and the layout sources.
    EXPECT_TRUE(display->isWorking()) << "showing refreshes the displays";
    settle();
    auto calls = runner.argumentLists();
    std::vector<std::vector<std::string>> since(calls.begin() + static_cast<std::ptrdiff_t>(lists), calls.end());
    EXPECT_NE(std::find(since.begin(), since.end(), std::vector<std::string>{"list"}), since.end());
    EXPECT_NE(std::find(since.begin(), since.end(), std::vector<std::string>{"sources"}), since.end());
}

TEST_F(MenuBarPanelTest, ShowingTheStateCallsNoOperationAndWritesNoSetting) {
    defaults.set(WindowManager::enabledKey, DefaultValue::boolean(true));
    defaults.set("keepAwakeDuration", DefaultValue::integer(15));
    auto& shown = make();
    const auto before = defaults.all();
    const auto soundsBefore = application().all();
    const auto commands = runner.argumentLists().size();
    // Three rounds of controller change signals and hide/show.
    for (int turn = 0; turn < 3; ++turn) {
        emit display->changed();
        emit keyboard->changed();
        emit windows->changed();
        shown.hide();
        shown.show();
        settle();
    }
    // Neither store changed, no display was switched, no child process started and no sound
    // played; only the refresh calls from showing ran.
    EXPECT_EQ(defaults.all(), before);
    EXPECT_EQ(application().all(), soundsBefore);
    EXPECT_EQ(displayCommands(), 0);
    EXPECT_TRUE(children.children.empty()) << "no caffeinate, no guardian";
    EXPECT_GT(runner.argumentLists().size(), commands) << "only the refreshes of the shows ran";
    EXPECT_TRUE(players->played().empty());
}

TEST_F(MenuBarPanelTest, DraggingABrightnessSliderSetsTheLevelAsItGoesWithOneControlSound) {
    auto& shown = make();
    // A width of 300 gives the slider a known length, so the drag's fractions land at known
    // levels.
    shown.resize(300, shown.sizeHint().height());
    auto* slider = shown.displayBlocks()[1]->slider();
    ASSERT_EQ(slider->capsule()->slider()->accessibleName(), "Brightness for Studio Monitor 27");
    // Drags through 0.8 and 0.5 to 0.25; the display ends within 0.02 of 0.25, the slider shows
    // the controller's level, and the whole drag makes one control sound.
    test::dragSlider(slider->capsule()->slider(), {0.8, 0.5, 0.25});
    const auto id = display->displays()[1].id;
    EXPECT_NEAR(display->brightness().at(id), 0.25, 0.02);
    EXPECT_NEAR(slider->value(), display->brightness().at(id), 1e-9);
    EXPECT_EQ(played(), std::vector<std::string>{"kivo-control"});
}

TEST_F(MenuBarPanelTest, ALevelPublishedByTheControllerMovesTheSliderWithoutBeingSentBack) {
    auto& shown = make();
    auto* slider = shown.displayBlocks()[0]->slider();
    const auto id = display->displays()[0].id;
    const auto before = display->brightness().at(id);
    int sent = 0;
    // Counts values the slider sends back as the user's; a level from the controller must send
    // none.
    QObject::connect(slider->capsule(), &CapsuleSliderRow::userChangedValue, [&] { ++sent; });
    // A brightness key steps the built-in display.
    display->stepBrightness(true, false);
    settle();
    ASSERT_GT(display->brightness().at(id), before);
    // The slider follows the stepped level without emitting userChangedValue and without a sound.
    EXPECT_NEAR(slider->value(), display->brightness().at(id), 1e-4);
    EXPECT_EQ(sent, 0);
    EXPECT_TRUE(players->played().empty());
}

TEST_F(MenuBarPanelTest, AVolumeAboveOneShowsAtTheRightEndAndMovingItStoresAVolumeWithinRange) {
    setVolume(DefaultValue::real(1.8));
    auto& shown = make();
    auto* capsule = shown.volumeRow()->capsule();
    EXPECT_EQ(capsule->slider()->accessibleName(), "kivo Sound Volume");
    // A stored 1.8 shows at the right end as 1.0, and the stored value is left as it was.
    EXPECT_EQ(capsule->value(), 1.0);
    EXPECT_EQ(application().object("kivoSoundVolume")->number(), 1.8) << "showing it wrote nothing";
    shown.resize(300, shown.sizeHint().height());
    // Dragging to 0.6 stores about 0.6, within range, and the text shows that value as a whole
    // percent.
    test::dragSlider(capsule->slider(), {0.9, 0.6});
    auto stored = application().object("kivoSoundVolume")->number().value_or(-1);
    EXPECT_NEAR(stored, 0.6, 0.02);
    EXPECT_EQ(shown.volumeText()->text(), QString::fromStdString(wholePercentText(stored)));
    time.runUntilIdle();
    EXPECT_EQ(players->played(), std::vector<std::string>{"kivo-control"});
    // The control sound's volume is the stored volume times effectVolumeFactor.
    EXPECT_NEAR(players->players["kivo-control"].volume, static_cast<float>(stored) * effectVolumeFactor, 1e-6)
        << "the players follow the stored volume";
}

TEST_F(MenuBarPanelTest, RendersOnTheDefaultMachinesDisplaysInLightDarkAndGlass) {
    setVolume(DefaultValue::real(0.756));
    auto& shown = make();
    // The built-in display goes offline, so the monitor's power switch becomes the last visible
    // one and is disabled.
    ASSERT_EQ(test::runSim({"display", "set", "1", "online", "false"}).status, 0);
    settle();
    // The slider box has finished its transition before the images are taken.
    time.advance(RevealBox::duration);
    ASSERT_EQ(shown.displayBlocks().size(), 2u);
    EXPECT_FALSE(shown.displayBlocks()[0]->powerSwitch()->isChecked());
    EXPECT_FALSE(shown.displayBlocks()[1]->powerSwitch()->isEnabled()) << "the last visible display";
    EXPECT_EQ(shown.volumeText()->text(), "75%");

    // Each look lays the panel out again at its preferred size before it is drawn.
    auto images = test::renderLooks(shown, "menu-bar-panel", [&](const test::Look&) {
        shown.adjustSize();
        QCoreApplication::processEvents();
    });
    std::map<std::string, int> lightness;
    for (const auto& [look, image] : images) {
        SCOPED_TRACE(look);
        EXPECT_EQ(image.width(), 300);
        // The sample is taken at the middle of the image, three pixels above the bottom, where the
        // dark look must be darker than the light one.
        lightness[look] = image.pixelColor(image.width() / 2, image.height() - 3).lightness();
    }
    EXPECT_LT(lightness["dark"], lightness["light"]);

    // After the renders the panel still follows settings: NaN shows 100%.
    setVolume(DefaultValue::real(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_EQ(shown.volumeText()->text(), "100%");
}

} // namespace
} // namespace kivo
