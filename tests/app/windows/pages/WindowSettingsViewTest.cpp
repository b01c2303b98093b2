/*
 * Exercises the Windows settings page over a WindowManager built on the test machine's defaults,
 * virtual time, a hot-key target and the fake Dock launcher. make() writes the enabled default,
 * builds the manager, then builds the view over it, shows it and drains time. Teardown runs in the
 * reverse order and wipes both defaults domains. Helpers report which groups and rows are visible,
 * which hot keys this process holds, and send key presses. The tests cover grouping and search,
 * recording and removing shortcuts with hot-key registration, conflicts, Dock click modes, throw
 * modifier chips and sectors, Dock preference editing with restarts and write faults, symbols,
 * glyph geometry and rendering.
 */
#include "windows/pages/WindowSettingsView.h"

#include "core/input/KeyCodes.h"
#include "core/widgets/Appearance.h"
#include "core/widgets/DisabledReason.h"
#include "core/widgets/Symbols.h"
#include "platform/control/FileFaults.h"
#include "platform/control/HotKeyControl.h"
#include "platform/control/WindowControl.h"
#include "platform/services/HotKeys.h"
#include "support/UiTest.h"
#include "support/app/ControllerTest.h"
#include "support/app/Renders.h"
#include "windows/WindowActions.h"
#include "windows/WindowManager.h"
#include "windows/pages/DockSettingsView.h"
#include "windows/pages/ShortcutRecorderButton.h"
#include "windows/pages/WindowActionGlyph.h"
#include "windows/pages/WindowThrowSettings.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>

namespace kivo {
namespace {

using platform::DefaultValue;

// Control plus Option, the modifiers of the default shortcuts checked below such as ⌃⌥← for Left
// Half.
constexpr std::uint32_t controlOption = modifierFlag::control | modifierFlag::option;

// The Windows page over a window manager on a temporary machine and virtual time; the Dock's restart
// command goes to the fake launcher.
class WindowsPageTest : public test::ControllerTest {
  protected:
    // Both domains are wiped first so values left by an earlier test cannot change what this one
    // sees.
    WindowsPageTest() {
        test::testApplication();
        defaults.removeAll();
        dock.removeAll();
    }
    ~WindowsPageTest() override {
        // The view holds a reference to *manager through its environment, so it has to go first.
        view.reset();
        manager.reset();
        defaults.removeAll();
        dock.removeAll();
    }
    WindowSettingsView& make(bool enabled = true) {
        // Written before the manager exists; make(false) gives a page whose window-management
        // switch starts off.
        defaults.set(WindowManager::enabledKey, DefaultValue::boolean(enabled));
        manager = std::make_unique<WindowManager>(WindowManagerEnvironment{
            .main = time.main(),
            .dockClicks = time.serial(WindowManager::dockClicksQueueLabel),
            .defaults = defaults,
            .notifications = notifications,
            .recording = recording,
            .hotKeys = target,
            .ownWindows = {},
        });
        // The recorder environment shares the recording flag and counts beeps, and the Dock rows
        // read and write the dock domain and launch restarts through children.
        view = std::make_unique<WindowSettingsView>(WindowSettingsEnvironment{
            .windows = *manager,
            .main = time.main(),
            .recorder = {recording, [this] { ++beeps; }},
            .dock = {time.main(), dock, children},
            .sounds = nullptr,
            .notifications = &notifications,
        });
        view->resize(760, 900);
        view->show();
        // Drains queued setup, such as hot-key registration, so tests start from a settled page.
        time.runUntilIdle();
        return *view;
    }
    // Hot-key holders are listed for every process, so only this process's entries are kept.
    std::vector<platform::HotKeyHolder> ownHotKeys() {
        std::vector<platform::HotKeyHolder> own;
        for (const auto& holder : platform::hotKeyHolders())
            if (holder.pid == getpid()) own.push_back(holder);
        return own;
    }
    // Holders store modifiers in carbonModifiers form, so the flags are converted before
    // comparing.
    bool holds(std::uint32_t keyCode, std::uint32_t modifiers) {
        for (const auto& holder : ownHotKeys())
            if (holder.keyCode == keyCode && holder.modifiers == carbonModifiers(modifiers)) return true;
        return false;
    }
    // What the search leaves: the visible groups and their visible rows.
    std::map<std::string, std::vector<std::string>> listed() {
        std::map<std::string, std::vector<std::string>> shown;
        for (const auto& group : windowActionGroups()) {
            if (!view->group(group).block->isVisibleTo(view.get())) continue;
            auto& rows = shown[group];
            for (const auto& id : view->group(group).actions)
                if (view->row(id).row->isVisibleTo(view.get())) rows.push_back(id);
        }
        return shown;
    }
    // Sends only a KeyPress, unlike a window's full sequence, then drains virtual time so stores
    // and hot-key changes land.
    void key(QWidget* to, int qtKey, Qt::KeyboardModifiers modifiers, const QString& text = {}) {
        QKeyEvent press(QEvent::KeyPress, qtKey, modifiers, text);
        QApplication::sendEvent(to, &press);
        time.runUntilIdle();
    }
    // A header click toggles its group, so only collapsed groups are clicked.
    void openAll() {
        for (const auto& group : windowActionGroups())
            if (!view->groupExpanded(group)) view->group(group).header->click();
    }

    platform::UserDefaults defaults{"com.kivokit.app"};
    platform::UserDefaults dock{"com.apple.dock"};
    NotificationCenter notifications;
    ShortcutRecordingFlag recording{notifications};
    // Hot keys registered through this target are delivered on the main virtual queue.
    platform::HotKeyTarget target{time.main()};
    std::unique_ptr<WindowManager> manager;
    std::unique_ptr<WindowSettingsView> view;
    int beeps = 0;
};

TEST_F(WindowsPageTest, ListsEveryCatalogueActionInItsGroupWithItsShortcutLabel) {
    // A string where the Dock expects a number, so the end of the test can show that nothing
    // rewrites it.
    dock.set("autohide-delay", DefaultValue::string("soon"));
    auto& page = make();
    // Snapshots of both domains before any interaction, compared after redrawing.
    const auto settings = defaults.all();
    const auto dockSettings = dock.all();
    std::vector<QString> titles;
    for (auto* section : page.sections()) titles.push_back(section->titleLabel()->text());
    EXPECT_EQ(titles, (std::vector<QString>{"Window Throw", "Dock", "Keyboard shortcuts"}));
    // All 13 groups are listed as visible, but each shows no rows until opened.
    EXPECT_TRUE(listed().size() == 13 && listed().at("Halves").empty()) << "every group starts collapsed";

    openAll();
    auto shown = listed();
    std::size_t rows = 0;
    // Each catalogue action must appear in its own group with its title. The recorder shows the
    // default shortcut's display text or "Add shortcut", and the remove button is visible only
    // when a default exists.
    for (const auto& action : windowActionCatalog()) {
        const auto& group = shown.at(action.group);
        EXPECT_NE(std::find(group.begin(), group.end(), action.id), group.end()) << action.id;
        const auto& row = page.row(action.id);
        EXPECT_EQ(row.title->text().toStdString(), actionTitle(action.id));
        auto shortcut = defaultWindowShortcuts().find(action.id);
        const bool has = shortcut != defaultWindowShortcuts().end();
        EXPECT_EQ(row.recorder->text().toStdString(), has ? shortcut->second.displayText() : "Add shortcut")
            << action.id;
        EXPECT_EQ(row.remove->isVisibleTo(&page), has) << action.id;
        ++rows;
    }
    EXPECT_EQ(rows, windowActionCatalog().size());
    EXPECT_EQ(page.row("left-half").recorder->text(), "⌃⌥←");
    EXPECT_EQ(page.row("left-half").remove->accessibleName(), "Remove shortcut for Left Half");
    // The counts follow assigned shortcuts: removing one drops Halves to 3 below, and recording
    // one raises Maximize to 3.
    EXPECT_EQ(page.group("Halves").count->text(), "4");
    EXPECT_EQ(page.group("Center and restore").count->text(), "2");
    EXPECT_FALSE(page.group("Ninths").count->isVisibleTo(&page));
    // openAll expanded Halves, and one header click collapses it again.
    EXPECT_EQ(page.group("Halves").header->accessibleDescription(), "Expanded");
    page.group("Halves").header->click();
    EXPECT_EQ(page.group("Halves").header->accessibleDescription(), "Collapsed");

    // Showing and redrawing write nothing, not even over a Dock value of the wrong type.
    emit manager->changed();
    page.dockSettings()->model().reload();
    EXPECT_EQ(defaults.all(), settings);
    EXPECT_EQ(dock.all(), dockSettings);
    EXPECT_TRUE(children.children.empty());
}

TEST_F(WindowsPageTest, TheSearchKeepsActionsByTitleOrGroupAndOpensTheGroupsItShows) {
    auto& page = make();
    struct Case {
        QString query;
        std::map<std::string, std::vector<std::string>> expected; // empty: every action
    };
    // A query of spaces still lists every row. "disp" and "HALF" (any case) keep only matching
    // groups. "zzz" keeps nothing, encoded as a map with one empty-named group.
    for (const Case& c : std::vector<Case>{
             {"   ", {}},
             {"disp", {{"Displays", {"next-display", "previous-display", "next-display-ratio", "prev-display-ratio"}}}},
             {"HALF", {{"Halves", {"left-half", "right-half", "center-half", "top-half", "bottom-half"}}}},
             {"zzz", {{}}},
         }) {
        page.searchField()->setText(c.query);
        auto shown = listed();
        if (c.expected.empty()) {
            std::size_t rows = 0;
            for (const auto& [group, ids] : shown) rows += ids.size();
            EXPECT_EQ(rows, windowActionCatalog().size()) << "spaces alone still count as searching";
        } else if (c.expected.begin()->first.empty()) {
            EXPECT_TRUE(shown.empty());
            EXPECT_TRUE(page.noMatchLabel()->isVisibleTo(&page));
            // With nothing shown, group dividers are hidden too, so only the no-match label
            // remains.
            for (const auto& group : windowActionGroups()) EXPECT_FALSE(page.group(group).divider->isVisibleTo(&page));
        } else {
            EXPECT_EQ(shown, c.expected) << c.query.toStdString();
        }
        EXPECT_EQ(page.noMatchLabel()->isVisibleTo(&page), shown.empty()) << c.query.toStdString();
    }
    // A click while searching changes the opened groups, which show once the search is cleared.
    page.searchField()->setText("half");
    // Halves was collapsed before the search; this click opens it even though the search already
    // shows its rows.
    page.group("Halves").header->click();
    EXPECT_EQ(listed().at("Halves").size(), 5u);
    page.searchField()->clear();
    // After clearing, Halves stays open from the click, while Thirds, untouched, is collapsed
    // again.
    EXPECT_EQ(listed().at("Halves").size(), 5u);
    EXPECT_TRUE(listed().at("Thirds").empty());
}

TEST_F(WindowsPageTest, RecordingThroughKeysStoresTheShortcutAndRegistersItsHotKeyAndEscapeKeepsTheOld) {
    auto& page = make();
    openAll();
    auto* recorder = page.row("almost-maximize").recorder;
    // Some action already holds ⌃⌥Return as a hot key; it must come back after the recording.
    ASSERT_TRUE(holds(virtualKey::returnKey, controlOption));
    recorder->click();
    time.runUntilIdle();
    // Starting a recording withdraws every hot key of this process, so the combination being typed
    // reaches the cell.
    EXPECT_TRUE(ownHotKeys().empty()) << "no hot key while recording";
    // Control, Alt and Shift map to control, option and shift, giving ⌃⌥⇧A.
    key(recorder, Qt::Key_A, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier, "A");
    const Shortcut recorded{virtualKey::a, controlOption | modifierFlag::shift, "A"};
    EXPECT_EQ(manager->shortcuts().at("almost-maximize"), recorded);
    // The new shortcut is persisted under shortcutsKey.
    EXPECT_NE(defaults.data(WindowManager::shortcutsKey), std::nullopt);
    EXPECT_TRUE(holds(virtualKey::a, controlOption | modifierFlag::shift));
    EXPECT_TRUE(holds(virtualKey::returnKey, controlOption)) << "the others are back";
    EXPECT_EQ(recorder->text(), "⌃⌥⇧A");
    EXPECT_EQ(page.group("Maximize").count->text(), "3");

    // Escape cancels and keeps the one just stored.
    recorder->click();
    // Escape cancels without a beep and leaves the stored ⌃⌥⇧A and its hot key in place.
    key(recorder, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_EQ(manager->shortcuts().at("almost-maximize"), recorded);
    EXPECT_EQ(recorder->text(), "⌃⌥⇧A");
    EXPECT_TRUE(holds(virtualKey::a, controlOption | modifierFlag::shift));
    EXPECT_EQ(beeps, 0);
}

TEST_F(WindowsPageTest, AConflictingCombinationShowsTheMessageAndTheCellSpringsBack) {
    auto& page = make();
    openAll();
    EXPECT_TRUE(page.messageRow()->isHidden());
    auto* recorder = page.row("center-half").recorder;
    recorder->click();
    // ⌃⌥← belongs to Left Half, so Center Half's recording is refused. The cell returns to "Add
    // shortcut", the page message names the owner and the flag is released.
    key(recorder, Qt::Key_Left, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(manager->shortcuts().count("center-half"), 0u);
    EXPECT_EQ(recorder->text(), "Add shortcut");
    EXPECT_FALSE(page.messageRow()->isHidden());
    EXPECT_EQ(page.messageLabel()->text(), "Already assigned to Left Half.");
    EXPECT_FALSE(recording.isSet());

    // Said beside the cell too, where the user looks, not only at the top of a long page; the next
    // recording that lands takes it away.
    auto saidIn = [&](const std::string& action) {
        std::vector<QLabel*> said;
        for (auto* label : page.row(action).row->findChildren<QLabel*>())
            if (label->isVisibleTo(&page) && label->text() == "Already assigned to Left Half.") said.push_back(label);
        return said;
    };
    ASSERT_EQ(saidIn("center-half").size(), 1u);
    const auto beside = saidIn("center-half").front()->mapTo(&page, QPoint(0, 0));
    const auto cell = recorder->mapTo(&page, QPoint(0, 0));
    // The repeated message sits within 60 points vertically of the cell.
    EXPECT_LT(std::abs(beside.y() - cell.y()), 60) << "said at " << beside.y() << ", the cell at " << cell.y();
    EXPECT_TRUE(saidIn("left-half").empty());
    recorder->click();
    // A free combination lands, and the message beside Center Half goes away.
    key(recorder, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    time.runUntilIdle();
    EXPECT_TRUE(manager->shortcuts().count("center-half"));
    EXPECT_TRUE(saidIn("center-half").empty());
}

TEST_F(WindowsPageTest, RemovingAShortcutByButtonOrDeleteWithdrawsItsHotKey) {
    auto& page = make();
    openAll();
    // The remove button and Backspace in a recording both clear the shortcut and withdraw its hot
    // key; Halves' count drops from 4 to 3.
    page.row("left-half").remove->click();
    time.runUntilIdle();
    EXPECT_EQ(manager->shortcuts().count("left-half"), 0u);
    EXPECT_FALSE(holds(virtualKey::leftArrow, controlOption));
    EXPECT_FALSE(page.row("left-half").remove->isVisibleTo(&page));
    EXPECT_EQ(page.group("Halves").count->text(), "3");

    auto* recorder = page.row("right-half").recorder;
    recorder->click();
    key(recorder, Qt::Key_Backspace, Qt::NoModifier);
    EXPECT_EQ(manager->shortcuts().count("right-half"), 0u);
    EXPECT_EQ(recorder->text(), "Add shortcut");
    EXPECT_FALSE(holds(virtualKey::rightArrow, controlOption));
}

TEST_F(WindowsPageTest, ACombinationTakenElsewhereMarksItsRowUntilARecordingWithdrawsTheHotKeys) {
    // ⌃⌥← is reserved before the manager starts, so Left Half's registration fails and its row
    // shows the warning.
    ASSERT_TRUE(platform::reserveHotKey(virtualKey::leftArrow, carbonModifiers(controlOption)));
    auto& page = make();
    openAll();
    EXPECT_TRUE(page.row("left-half").warning->isVisibleTo(&page));
    EXPECT_FALSE(page.row("right-half").warning->isVisibleTo(&page));
    EXPECT_EQ(page.row("left-half").warning->toolTip(), "macOS or another app already uses this shortcut");
    EXPECT_EQ(page.messageLabel()->text(), WindowManager::conflictMessage);
    // Starting any recording withdraws the hot keys, and with them the failed registration that
    // marked Left Half.
    page.row("top-half").recorder->click();
    time.runUntilIdle();
    EXPECT_FALSE(page.row("left-half").warning->isVisibleTo(&page));
}

TEST_F(WindowsPageTest, TheDockClickSwitchesChooseOneModeAndWaitForWindowManagement) {
    // Window management starts off, so the Dock-click rows are disabled while the Dock's own rows
    // stay enabled.
    auto& page = make(false);
    EXPECT_FALSE(page.enableSwitch()->isChecked());
    EXPECT_FALSE(page.dockClickRows()->isEnabled());
    EXPECT_TRUE(page.dockSettings()->isEnabled()) << "the Dock's own rows stay usable";
    // Each switch says why, to the pointer and to assistive technology, for as long as it is disabled.
    const QString why = "Turn on window management to use Dock clicks.";
    for (auto* toggle : {page.minimizeSwitch(), page.hideSwitch()}) {
        EXPECT_EQ(whyDisabled(toggle), why);
        EXPECT_EQ(toggle->accessibleDescription(), why);
    }
    EXPECT_EQ(page.dockClickRows()->toolTip(), why);
    // Enabling the manager enables the rows and clears every disabled reason and description.
    page.enableSwitch()->click();
    EXPECT_TRUE(manager->enabled());
    EXPECT_TRUE(page.dockClickRows()->isEnabled());
    for (auto* toggle : {page.minimizeSwitch(), page.hideSwitch()}) {
        EXPECT_EQ(whyDisabled(toggle), "");
        EXPECT_EQ(toggle->accessibleDescription(), "");
    }
    EXPECT_EQ(page.dockClickRows()->toolTip(), "");

    page.minimizeSwitch()->click();
    EXPECT_EQ(manager->dockClickMode(), DockClickMode::minimize);
    // The two switches are exclusive: choosing hide turns minimize off, and clicking hide again
    // returns to off, stored as "off".
    page.hideSwitch()->click();
    EXPECT_EQ(manager->dockClickMode(), DockClickMode::hide);
    EXPECT_FALSE(page.minimizeSwitch()->isChecked());
    EXPECT_TRUE(page.hideSwitch()->isChecked());
    page.hideSwitch()->click();
    EXPECT_EQ(manager->dockClickMode(), DockClickMode::off);
    EXPECT_EQ(defaults.string(WindowManager::dockClickModeKey), "off");
}

TEST_F(WindowsPageTest, TheChipsShowTheMaskAndTheLastOneCannotBeSwitchedOff) {
    auto& page = make();
    auto* settings = page.throwSettings();
    auto on = [&] {
        std::vector<bool> chips;
        for (int i = 0; i < 4; ++i) chips.push_back(settings->chip(i)->isOn());
        return chips;
    };
    // Control and Option start on. The centre text lists chips in the order ⌃⌥⌘⇧, so chips 0 to 3
    // are Control, Option, Command and Shift.
    EXPECT_EQ(on(), (std::vector<bool>{true, true, false, false}));
    EXPECT_EQ(settings->centreKeys()->text(), "⌃⌥");
    struct Step {
        int chip;
        std::vector<bool> chips;
        QString centre;
    };
    // Each step clicks one chip. The last step clicks Shift while it is the only chip on; it is
    // refused and nothing changes.
    for (const Step& step : std::vector<Step>{{3, {true, true, false, true}, "⌃⌥⇧"},
                                              {2, {true, true, true, true}, "⌃⌥⌘⇧"},
                                              {0, {false, true, true, true}, "⌥⌘⇧"},
                                              {1, {false, false, true, true}, "⌘⇧"},
                                              {2, {false, false, false, true}, "⇧"},
                                              {3, {false, false, false, true}, "⇧"}}) {
        settings->chip(step.chip)->click();
        EXPECT_EQ(on(), step.chips) << step.chip;
        EXPECT_EQ(settings->centreKeys()->text(), step.centre);
    }
    // Shift alone gives mask 8 and adding Control gives 9; these match chip i being bit 1 << i.
    EXPECT_EQ(manager->modifierMask(), 8);
    EXPECT_EQ(page.messageLabel()->text(), "Choose at least one modifier key.");
    // Its value is its checked state; its description is left to say why, should it be disabled.
    EXPECT_TRUE(settings->chip(3)->isChecked());
    EXPECT_FALSE(settings->chip(0)->isChecked());
    EXPECT_EQ(settings->chip(3)->accessibleDescription(), "");
    // A second key chosen, the refusal has nothing left to say.
    settings->chip(0)->click();
    EXPECT_EQ(manager->modifierMask(), 9);
    EXPECT_EQ(page.messageLabel()->text(), "");
    EXPECT_FALSE(page.messageRow()->isVisible());
}

TEST_F(WindowsPageTest, AChipAsksForTheWidthOfTheLabelItDraws) {
    ThrowModifierChip chip(throwModifierChips()[0]);
    const QString full = QString::fromUtf8("⌃ Control");
    chip.resize(chip.sizeHint());
    EXPECT_EQ(chip.shownLabel(), full);
    // The label as drawn, one space between symbol and name, with 8 points at each side.
    EXPECT_EQ(chip.sizeHint().width(), QFontMetrics(chip.labelFont()).horizontalAdvance(full) + 16);
    chip.resize(QFontMetrics(chip.labelFont()).horizontalAdvance(full), 28);
    EXPECT_EQ(chip.shownLabel(), QString::fromUtf8("⌃"));
}

TEST_F(WindowsPageTest, ACellDecidesOnTheNarrowerTitleAtTheWidthItIsLaidOutAt) {
    auto titleSize = [](const ThrowSectorCell& cell) {
        return cell.findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly)->font().pointSizeF();
    };
    // Given its action before any layout, as the page does, at the width a new widget starts with.
    ThrowSectorCell wide(0);
    wide.resize(400, 76);
    wide.setAction("bottom-right-two-thirds", false);
    const double full = titleSize(wide);
    ThrowSectorCell narrow(0);
    narrow.resize(400, 76);
    narrow.setAction("bottom-right-two-thirds", false);
    narrow.show();
    // Shown and then laid out at 90 points wide, the cell picks a smaller title font, and the wide
    // size restores it.
    narrow.resize(90, 76);
    EXPECT_LT(titleSize(narrow), full) << "laid out too narrow for the title";
    narrow.resize(400, 76);
    EXPECT_EQ(titleSize(narrow), full) << "wide enough again";
}

TEST_F(WindowsPageTest, TheSectorCellsShowTheirActionsAndThePickerSearchesAndChooses) {
    auto& page = make();
    auto* settings = page.throwSettings();
    std::vector<QString> titles;
    // The sectors are listed in this order against the titles of their default actions; sector 0
    // is named Right.
    for (int sector : {3, 2, 1, 4, 0, 5, 6, 7}) titles.push_back(settings->cell(sector)->shownTitle());
    EXPECT_EQ(titles, (std::vector<QString>{"Top Left", "Maximize", "Top Right", "Left Half", "Right Half",
                                            "Bottom Left", "Almost Maximize", "Bottom Right"}));
    EXPECT_EQ(settings->cell(0)->accessibleName(), "Right: Right Half");

    settings->cell(2)->click();
    ASSERT_NE(settings->picker(), nullptr);
    EXPECT_EQ(settings->openSector(), 2);
    // "max" keeps only the Maximize group and its three actions. The checkmark sits on maximize,
    // sector 2's current action.
    settings->picker()->searchField()->setText("max");
    EXPECT_EQ(settings->picker()->shownGroups(), std::vector<std::string>{"Maximize"});
    EXPECT_EQ(settings->picker()->shownActions(),
              (std::vector<std::string>{"maximize", "almost-maximize", "maximize-height"}));
    EXPECT_NE(test::childOfClass<SymbolView>(settings->picker()->row("maximize"), "checkmark"), nullptr);
    EXPECT_EQ(test::childOfClass<SymbolView>(settings->picker()->row("almost-maximize"), "checkmark"), nullptr);
    // A single space is searched as typed, so only titles containing a space remain.
    settings->picker()->searchField()->setText(" ");
    for (const auto& id : settings->picker()->shownActions())
        EXPECT_NE(actionTitle(id).find(' '), std::string::npos) << id << ": the picker does not trim";

    settings->picker()->searchField()->setText("max");
    // Choosing a row stores the action for sector 2, closes the picker and forgets which sector
    // was open.
    settings->picker()->row("almost-maximize")->click();
    time.runUntilIdle();
    EXPECT_EQ(manager->sectors()[2], "almost-maximize");
    EXPECT_EQ(settings->picker(), nullptr);
    EXPECT_EQ(settings->openSector(), std::nullopt);
    EXPECT_EQ(settings->cell(2)->shownTitle(), "Almost Maximize");

    // One picker at a time; dismissing it forgets the open sector; a new one starts unsearched.
    settings->cell(0)->click();
    // Clicking a second cell leaves one picker, for sector 4, starting with an empty search and
    // every action.
    settings->cell(4)->click();
    EXPECT_EQ(settings->openSector(), 4);
    EXPECT_EQ(settings->picker()->searchField()->text(), "");
    EXPECT_EQ(settings->picker()->shownActions().size(), windowActionCatalog().size());
    // Hiding the picker dismisses it, as choosing does.
    settings->picker()->hide();
    EXPECT_EQ(settings->openSector(), std::nullopt);
    EXPECT_EQ(settings->picker(), nullptr);
}

TEST_F(WindowsPageTest, TheSectorChosenOnThePageIsWhatTheNextGestureUses) {
    auto& page = make();
    auto* settings = page.throwSettings();
    // Sector 0 is set to maximize through the picker before the gesture.
    settings->cell(0)->click();
    settings->picker()->row("maximize")->click();
    time.runUntilIdle();
    // Over Notes' window: a hold, a flick right, a release near the start.
    const Point start{400, 982 - 300};
    manager->handleThrowEvent(controlOption, start);
    manager->handleThrowEvent(controlOption, {start.x + 50, start.y});
    // Modifiers 0 ends the gesture started with ⌃⌥ held and moved right; window 201 is expected at
    // the size maximize gives it on the test machine.
    manager->handleThrowEvent(0, {start.x + 10, start.y});
    time.runUntilIdle();
    auto entry = *platform::windowEntry(201);
    EXPECT_EQ(entry["width"].get<double>(), 1512);
    EXPECT_EQ(entry["height"].get<double>(), 894);
}

TEST_F(WindowsPageTest, TheDockRowsEditTheDocksPreferencesAndRestartItOnce) {
    dock.set("autohide-time-modifier", DefaultValue::float32(0.3f));
    auto& page = make();
    auto* rows = page.dockSettings();
    // Automatic hiding is off, so the tuning rows are disabled and the slider gives
    // tuningNeedsAutohide as its reason and description.
    EXPECT_FALSE(rows->tuningBlock()->isEnabled()) << "the tuning rows wait for automatic hiding";
    EXPECT_EQ(whyDisabled(rows->delayRow().slider), DockSettingsView::tuningNeedsAutohide);
    EXPECT_EQ(rows->delayRow().slider->accessibleDescription(), DockSettingsView::tuningNeedsAutohide);
    EXPECT_EQ(rows->delayRow().value->text(), "Default");
    EXPECT_EQ(rows->delayRow().slider->value(), 0.5);
    // At the default the reset button is hidden and disabled; the animation row shows the preset
    // 0.3 as "0.30 s".
    EXPECT_FALSE(rows->delayRow().reset->isVisibleTo(rows));
    EXPECT_FALSE(rows->delayRow().reset->isEnabled());
    EXPECT_EQ(rows->animationRow().value->text(), "0.30 s");
    EXPECT_EQ(rows->delayRow().slider->accessibleName(), "Delay");

    // Turning on automatic hiding writes the key and launches one restart with the argument
    // "Dock".
    rows->autohideSwitch()->click();
    time.runUntilIdle();
    EXPECT_EQ(dock.boolean("autohide"), true);
    EXPECT_TRUE(rows->tuningBlock()->isEnabled());
    ASSERT_EQ(children.children.size(), 1u);
    EXPECT_EQ(children.last().options.arguments, std::vector<std::string>{"Dock"});

    // Dragging publishes in hundredths and writes on release; two releases close together restart once.
    auto* slider = rows->delayRow().slider;
    slider->setSliderDown(true);
    // Position 73 shows "0.73 s" while dragging, but nothing is written until the slider is
    // released.
    slider->setSliderPosition(73);
    EXPECT_EQ(rows->delayRow().value->text(), "0.73 s");
    EXPECT_EQ(dock.object("autohide-delay"), std::nullopt);
    slider->setSliderDown(false);
    EXPECT_EQ(dock.object("autohide-delay"), DefaultValue::float32(0.73f));
    time.advance(Seconds(0.1));
    auto* other = rows->animationRow().slider;
    other->setSliderDown(true);
    // Position 120 is written as 1.2 on release. Both releases fall within about a second and
    // produce one restart, the second overall.
    other->setSliderPosition(120);
    other->setSliderDown(false);
    time.advance(Seconds(1));
    EXPECT_EQ(children.children.size(), 2u);
    EXPECT_EQ(dock.object("autohide-time-modifier"), DefaultValue::float32(1.2f));

    // Reset removes the key and restarts the Dock 0.25 s later.
    rows->delayRow().reset->click();
    EXPECT_EQ(dock.object("autohide-delay"), std::nullopt);
    EXPECT_EQ(rows->delayRow().value->text(), "Default");
    EXPECT_FALSE(rows->delayRow().reset->isVisibleTo(rows));
    time.advance(Seconds(0.2));
    EXPECT_EQ(children.children.size(), 2u);
    time.advance(Seconds(0.05));
    EXPECT_EQ(children.children.size(), 3u);

    // Changes made elsewhere show when the application becomes active again.
    dock.set("autohide", DefaultValue::boolean(false));
    // The page rereads the Dock domain when the application becomes active, so the switch and the
    // tuning rows follow the outside change.
    notifications.post(applicationDidBecomeActiveNotification);
    time.runUntilIdle();
    EXPECT_FALSE(rows->autohideSwitch()->isChecked());
    EXPECT_FALSE(rows->tuningBlock()->isEnabled());
    EXPECT_EQ(whyDisabled(rows->animationRow().slider), DockSettingsView::tuningNeedsAutohide);
}

// A switch the Dock's preferences could not take stays on what they hold, and the row under it says why
// until the write lands.
TEST_F(WindowsPageTest, ADockSwitchTheFileCouldNotTakeStaysAndSaysSoUnderIt) {
    dock.set("autohide", DefaultValue::boolean(true));
    auto& page = make();
    auto* rows = page.dockSettings();
    ASSERT_TRUE(rows->autohideSwitch()->isChecked());
    EXPECT_FALSE(rows->messageRow()->isVisibleTo(rows));
    // Every write to the Dock's preference file fails with ENOSPC from now on.
    platform::setFileFault(machine.root(), {"com.apple.dock.json", FileOperation::write, ENOSPC, {}});
    rows->autohideSwitch()->click();
    time.runUntilIdle();
    // The failed write leaves the switch on and the tuning rows enabled, and the model's message
    // shows below the switch.
    EXPECT_TRUE(rows->autohideSwitch()->isChecked());
    EXPECT_TRUE(rows->tuningBlock()->isEnabled());
    EXPECT_TRUE(rows->messageRow()->isVisibleTo(rows));
    EXPECT_EQ(rows->messageLabel()->text(), QString::fromStdString(rows->model().message()));
    // Distance from the switch's bottom edge to the top of the message row, which must be between
    // 0 and 30 points.
    const int below = rows->messageRow()->mapTo(rows, QPoint(0, 0)).y() -
                      rows->autohideSwitch()->mapTo(rows, QPoint(0, rows->autohideSwitch()->height())).y();
    EXPECT_GE(below, 0);
    EXPECT_LT(below, 30) << "said right under the switch";
    EXPECT_TRUE(children.children.empty()) << "no restart for a change the Dock never got";

    platform::clearFileFaults(machine.root());
    // With the fault cleared, the retry after retryDelay lands: the switch turns off, the message
    // goes and exactly one restart follows.
    time.advance(DockSettingsModel::retryDelay);
    EXPECT_FALSE(rows->autohideSwitch()->isChecked());
    EXPECT_FALSE(rows->tuningBlock()->isEnabled());
    EXPECT_FALSE(rows->messageRow()->isVisibleTo(rows));
    EXPECT_EQ(children.children.size(), 1u);
}

TEST_F(WindowsPageTest, EverySymbolOnThePageHasADrawingOfItsOwn) {
    auto& page = make();
    std::set<std::string> names;
    // Collects the name of every SymbolWidget on the page, so each can be checked for a drawing.
    for (auto* widget : page.findChildren<QWidget*>())
        if (auto* symbol = dynamic_cast<SymbolWidget*>(widget)) names.insert(symbol->name());
    for (const char* named : {"dock.rectangle", "dock.arrow.down.rectangle", "eye.slash", "hare", "timer",
                              "chevron.right", "cursorarrow.motionlines"})
        EXPECT_TRUE(names.count(named)) << named;
    // No text glyph stands in for a symbol.
    for (auto* label : page.findChildren<QLabel*>())
        for (const char* glyph : {"⊗", "⌄", "›", "➚", "✓", "↺"})
            EXPECT_FALSE(label->text().contains(QString::fromUtf8(glyph))) << label->text().toStdString();
    for (auto* button : page.findChildren<QToolButton*>()) {
        EXPECT_FALSE(button->icon().isNull()) << button->accessibleName().toStdString();
    }
    for (const auto& name : names) EXPECT_TRUE(hasSymbolDrawing(name)) << name;
}

TEST_F(WindowsPageTest, GlyphsDrawTheUnitRectangleOrASymbol) {
    WindowActionGlyph glyph("left-half", 27);
    // A glyph 27 wide is 18 high, and one 44 wide is 30 high.
    EXPECT_EQ(glyph.size(), QSize(27, 18));
    EXPECT_EQ(WindowActionGlyph("any", 44).height(), 30);
    struct Case {
        std::string id;
        std::optional<QRectF> highlight; // at 27 × 18
        std::string symbol;
    };
    // Highlight rectangles are unit rectangles scaled into 23 × 14, the glyph inset 2 points on
    // each side. For left-half, width 0.5 × 23 = 11.5 from x 2, height 14 from y 2. Actions
    // without a unit rectangle are drawn with a named symbol instead.
    for (const Case& c : std::vector<Case>{
             {"left-half", QRectF(2, 2, 11.5, 14), {}},
             {"center", QRectF(2 + 0.2 * 23, 2 + 0.2 * 14, 0.6 * 23, 0.6 * 14), {}},
             {"maximize-height", QRectF(2 + 0.3 * 23, 2, 0.4 * 23, 14), {}},
             {"move-up", std::nullopt, "arrow.up"},
             {"win-left", std::nullopt, "arrow.left"},
             {"last", std::nullopt, "arrow.uturn.backward"},
             {"prev-display-ratio", std::nullopt, "display.2"},
             {"smaller-width", std::nullopt, "minus"},
             {"quit-app", std::nullopt, "power"},
         }) {
        auto unit = glyphUnitRect(c.id);
        ASSERT_EQ(unit.has_value(), c.highlight.has_value()) << c.id;
        if (unit) {
            auto rect = glyphHighlight(*unit, 27, 18);
            EXPECT_NEAR(rect.x(), c.highlight->x(), 1e-9) << c.id;
            EXPECT_NEAR(rect.y(), c.highlight->y(), 1e-9) << c.id;
            EXPECT_NEAR(rect.width(), c.highlight->width(), 1e-9) << c.id;
            EXPECT_NEAR(rect.height(), c.highlight->height(), 1e-9) << c.id;
        } else {
            EXPECT_EQ(glyphSymbol(c.id), c.symbol);
        }
    }
    // A sliver stays at least two points.
    EXPECT_EQ(glyphHighlight({0, 0, 0.01, 0.01}, 27, 18).size(), QSizeF(2, 2));
}

TEST_F(WindowsPageTest, RendersInLightDarkAndGlass) {
    dock.set("autohide", DefaultValue::boolean(true));
    dock.set("autohide-delay", DefaultValue::float32(0.5f));
    make();
    // A second page built by makeWindowsPage over the same manager, with no beep callback; it
    // comes wrapped in a QScrollArea.
    std::unique_ptr<QWidget> page(makeWindowsPage(WindowSettingsEnvironment{
        .windows = *manager,
        .main = time.main(),
        .recorder = {recording, {}},
        .dock = {time.main(), dock, children},
    }));
    auto* scroll = dynamic_cast<QScrollArea*>(page.get());
    ASSERT_NE(scroll, nullptr);
    auto* shown = dynamic_cast<WindowSettingsView*>(scroll->widget());
    ASSERT_NE(shown, nullptr);
    // Two groups are opened and a recording is started, so the render shows expanded rows and the
    // recording title.
    shown->group("Halves").header->click();
    shown->group("Center and restore").header->click();
    shown->row("top-half").recorder->click();
    page->resize(760, 1900);
    auto images = test::renderLooks(*page, "windows-page");
    // The dark render's background must be darker than the light one.
    EXPECT_LT(test::backgroundLightness(images["dark"]), test::backgroundLightness(images["light"]));

    // The sector picker, searched.
    shown->throwSettings()->openPicker(2);
    auto* picker = shown->throwSettings()->picker();
    ASSERT_NE(picker, nullptr);
    // The picker is opened on sector 2 and searched, then rendered on its own after pending events
    // run.
    picker->searchField()->setText("third");
    QCoreApplication::processEvents();
    auto image = picker->grab().toImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(image.save(QString::fromStdString((test::rendersFolder() / "windows-throw-picker.png").string())));
}

} // namespace
} // namespace kivo
