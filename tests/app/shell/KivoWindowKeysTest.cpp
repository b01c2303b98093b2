// The keys a person presses in each of kivo's windows, delivered where the keyboard focus is: the
// platform's quit, settings and close keys work the same from the main window, a shortcut cell, the
// Settings window and the menu-bar panel; and every recorder (a shortcut cell, Turbo Click's "Set bind")
// starts on Space or Return, keeps the focus when its recording ends and never takes the quit key as a
// binding.
#include "MainWindowAtMinimum.h"

#include "core/input/KeyCodes.h"
#include "core/widgets/PlatformKeys.h"
#include "core/widgets/ShortcutRecorderView.h"
#include "mouse/MouseController.h"
#include "shell/AppDelegate.h"
#include "ui/MenuBarPanel.h"
#include "windows/WindowManager.h"
#include "windows/pages/ShortcutRecorderButton.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QListWidget>
#include <QPointer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace kivo {
namespace {

// Presses the key combination at the focused widget, as the keyboard does (a key press the window did
// not get from the window system is offered to the shortcuts first).
void press(QKeyCombination key) {
    // A window without a focused control gets the key itself.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
    ASSERT_NE(target, nullptr) << "nothing has the focus";
    QKeyEvent down(QEvent::KeyPress, key.key(), key.keyboardModifiers());
    QApplication::sendEvent(target, &down);
    if (auto* still = QApplication::focusWidget()) {
        QKeyEvent up(QEvent::KeyRelease, key.key(), key.keyboardModifiers());
        QApplication::sendEvent(still, &up);
    }
    test::settleLayouts();
}

class KivoWindowKeys : public test::MainWindowAtMinimum {
  protected:
    void SetUp() override {
        test::MainWindowAtMinimum::SetUp();
        // Launching has finished (the appearance starts then, and the quit key monitor with it).
        ASSERT_TRUE(test::waitUntil([&] {
            QCoreApplication::processEvents();
            return app->appearance().current().has_value();
        }));
    }

    struct Place {
        std::string name;
        // Opens the window and gives the focus to a control in it, as a person would.
        std::function<QWidget*(KivoWindowKeys&)> focus;
    };
    static std::vector<Place> places() {
        return {
            {"the main window's sidebar",
             [](KivoWindowKeys& t) -> QWidget* {
                 t.activate();
                 auto* sidebar = t.window->findChild<QListWidget*>("sidebar");
                 sidebar->setFocus(Qt::TabFocusReason);
                 return sidebar;
             }},
            {"an idle shortcut cell of the Windows page",
             [](KivoWindowKeys& t) -> QWidget* {
                 t.activate();
                 auto* page = t.openPage(SidebarPage::windows);
                 if (!page) return nullptr;
                 for (auto* cell : test::childrenOfClass<ShortcutRecorderButton>(page)) {
                     if (!cell->isVisible()) continue;
                     cell->setFocus(Qt::TabFocusReason);
                     return cell;
                 }
                 return nullptr;
             }},
            {"the Settings window",
             [](KivoWindowKeys& t) -> QWidget* {
                 t.app->openSettings();
                 QApplication::setActiveWindow(t.app->settingsWindow());
                 test::settleLayouts();
                 for (auto* control : t.app->settingsWindow()->findChildren<QCheckBox*>()) {
                     if (!control->isVisible() || !control->isEnabled()) continue;
                     control->setFocus(Qt::TabFocusReason);
                     return control;
                 }
                 return nullptr;
             }},
            {"the menu-bar panel",
             [](KivoWindowKeys& t) -> QWidget* {
                 auto* panel = t.app->menuBarPanel();
                 panel->popUp(QPoint(400, 30));
                 test::settleLayouts();
                 panel->windowsSwitch()->setFocus(Qt::TabFocusReason);
                 return panel->windowsSwitch();
             }},
        };
    }
    // A recorder as a keyboard user meets it on its page.
    struct Recorder {
        std::string name;
        SidebarPage page;
    };
    static std::vector<Recorder> recorders() {
        return {{"a shortcut cell", SidebarPage::windows}, {"Turbo Click's Set bind", SidebarPage::mouse}};
    }
    // Shows the recorder's page in the active main window and gives the recorder's button the focus, as
    // Tab would; null (with a failure) when it is not shown.
    QAbstractButton* focusRecorder(const Recorder& recorder) {
        app->settingsWindow()->hide();
        activate();
        auto* page = openPage(recorder.page);
        QAbstractButton* button = nullptr;
        if (page) {
            for (auto* cell : test::childrenOfClass<ShortcutRecorderButton>(page))
                if (!button && cell->isVisible()) button = cell;
            for (auto* view : test::childrenOfClass<ShortcutRecorderView>(page))
                if (!button && view->isVisible()) button = view->recordButton();
        }
        if (!button) {
            ADD_FAILURE() << recorder.name << " is not shown";
            return nullptr;
        }
        button->setFocus(Qt::TabFocusReason);
        settle();
        EXPECT_EQ(QApplication::focusWidget(), button) << recorder.name << " does not take the focus";
        return button;
    }
    static bool recording(QAbstractButton* button) {
        if (auto* cell = dynamic_cast<ShortcutRecorderButton*>(button)) return cell->recording();
        auto* view = dynamic_cast<ShortcutRecorderView*>(button->parentWidget());
        return view && view->isRecording();
    }
    // Whether any recorder's binding is the platform's quit key.
    bool quitKeyBound() const {
        const Shortcut quit{virtualKey::q, modifierFlag::control, "q"};
        auto same = [&](const Shortcut& shortcut) {
            return shortcut.keyCode == quit.keyCode && shortcut.modifiers == quit.modifiers;
        };
        for (const auto& [action, shortcut] : app->controllers().windows->shortcuts())
            if (same(shortcut)) return true;
        const auto& turbo = app->controllers().mouse->enhancements().turboToggleShortcut;
        return turbo && same(*turbo);
    }

    // The focused control, or null (with a failure) when the place could not be reached.
    QWidget* focusAt(const Place& place) {
        app->settingsWindow()->hide();
        app->menuBarPanel()->hide();
        test::settleLayouts();
        auto* focused = place.focus(*this);
        test::settleLayouts();
        if (!focused || QApplication::focusWidget() != focused) {
            ADD_FAILURE() << place.name << " has no focused control";
            return nullptr;
        }
        return focused;
    }
};

TEST_F(KivoWindowKeys, ThePlatformsSettingsKeyOpensSettingsFromEveryWindowAndSuperCommaDoesNot) {
    ASSERT_EQ(platformSettingsKey(), QKeyCombination(Qt::CTRL, Qt::Key_Comma)) << "the test platform names none";
    for (const auto& place : places()) {
        SCOPED_TRACE(place.name);
        auto* focused = focusAt(place);
        if (!focused) continue;
        if (place.name != "the Settings window") {
            press(QKeyCombination(Qt::META, Qt::Key_Comma));
            EXPECT_FALSE(app->settingsWindow()->isVisible()) << "Super+, is not this desktop's key";
        }
        press(platformSettingsKey());
        EXPECT_TRUE(app->settingsWindow()->isVisible());
        EXPECT_EQ(QApplication::activeWindow(), app->settingsWindow());
        if (auto* cell = dynamic_cast<ShortcutRecorderButton*>(focused)) {
            EXPECT_FALSE(cell->recording()) << "the cell did not take the key";
        }
    }
}

// Quitting ends the process, so each press runs in a process of its own, Super+Q's too: a quit it set off
// could end this process with a status that reads as success. Super+Q quits from nowhere.
TEST_F(KivoWindowKeys, ThePlatformsQuitKeyQuitsFromEveryWindowAndSuperQDoesNot) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_EQ(platformQuitKey(), QKeyCombination(Qt::CTRL, Qt::Key_Q)) << "the test platform names none";
    constexpr int stayed = 3;
    for (const auto& place : places()) {
        SCOPED_TRACE(place.name);
        if (!focusAt(place)) continue;
        EXPECT_EXIT(
            {
                press(QKeyCombination(Qt::META, Qt::Key_Q));
                std::_Exit(app->delegate()->appIsQuitting() ? 0 : stayed);
            },
            ::testing::ExitedWithCode(stayed), "")
            << "Super+Q is not this desktop's key";
        EXPECT_EXIT(
            {
                press(platformQuitKey());
                // Before the quit procedure's own end: what the key did is all that is asked here.
                std::_Exit(app->delegate()->appIsQuitting() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << "the quit key quits";
    }
}

// Space or Return on a focused, idle cell starts a recording, so a keyboard user can give every action
// a shortcut; Escape ends it with the shortcut as it was.
TEST_F(KivoWindowKeys, SpaceOrReturnOnAFocusedShortcutCellStartsARecording) {
    const auto cellPlace = places()[1];
    for (auto key : {Qt::Key_Space, Qt::Key_Return}) {
        SCOPED_TRACE(key);
        auto* cell = dynamic_cast<ShortcutRecorderButton*>(focusAt(cellPlace));
        ASSERT_NE(cell, nullptr);
        const auto title = cell->text();
        press(QKeyCombination(key));
        EXPECT_TRUE(cell->recording());
        EXPECT_EQ(cell->text(), "Press keys…");
        EXPECT_TRUE(app->shortcutRecording().isSet()) << "global shortcuts are off while it records";
        press(QKeyCombination(Qt::Key_Escape));
        EXPECT_FALSE(cell->recording());
        EXPECT_EQ(cell->text(), title);
        EXPECT_FALSE(app->shortcutRecording().isSet());
    }
}

// Every recorder starts on Space and on Return, and when its recording ends (a binding taken, or
// Escape) the focus stays on it: the next Tab goes on to the control after it, as it would have before.
TEST_F(KivoWindowKeys, EveryRecorderStartsOnSpaceOrReturnAndKeepsTheFocusWhenItsRecordingEnds) {
    for (const auto& recorder : recorders())
        for (auto start : {Qt::Key_Space, Qt::Key_Return})
            for (auto end :
                 {QKeyCombination(Qt::CTRL | Qt::ALT | Qt::SHIFT, Qt::Key_K), QKeyCombination(Qt::Key_Escape)}) {
                SCOPED_TRACE(recorder.name + ", started by " + QKeySequence(start).toString().toStdString() +
                             ", ended by " + QKeySequence(end).toString().toStdString());
                QPointer<QAbstractButton> button = focusRecorder(recorder);
                if (!button) continue;
                press(QKeyCombination(start));
                ASSERT_TRUE(button);
                EXPECT_TRUE(recording(button));
                EXPECT_TRUE(app->shortcutRecording().isSet()) << "global shortcuts are off while it records";
                press(end);
                ASSERT_TRUE(button) << "the recorder is gone";
                EXPECT_FALSE(recording(button));
                EXPECT_FALSE(app->shortcutRecording().isSet());
                EXPECT_EQ(QApplication::focusWidget(), button) << "the recorder keeps the focus";
                press(QKeyCombination(Qt::Key_Tab));
                QPointer<QWidget> reached = QApplication::focusWidget();
                // Where Tab goes from the recorder as it is now, focused afresh.
                button->setFocus(Qt::TabFocusReason);
                press(QKeyCombination(Qt::Key_Tab));
                EXPECT_EQ(reached, QApplication::focusWidget()) << "Tab goes on from the recorder";
                EXPECT_NE(reached, button);
            }
}

// Tab and Shift+Tab are the keyboard's way around, also while a recorder records: they end the recording
// and move the focus on or back, and never become a binding.
TEST_F(KivoWindowKeys, TabAndShiftTabLeaveARecordingRecorderAndAreNeverABinding) {
    for (const auto& recorder : recorders())
        for (auto key : {QKeyCombination(Qt::Key_Tab), QKeyCombination(Qt::SHIFT, Qt::Key_Backtab)}) {
            SCOPED_TRACE(recorder.name + ", " + QKeySequence(key).toString().toStdString());
            QPointer<QAbstractButton> button = focusRecorder(recorder);
            if (!button) continue;
            const auto shortcuts = app->controllers().windows->shortcuts();
            const auto turbo = app->controllers().mouse->enhancements().turboToggleShortcut;
            press(QKeyCombination(Qt::Key_Space));
            ASSERT_TRUE(button && recording(button));
            press(key);
            ASSERT_TRUE(button) << "the recorder is gone";
            EXPECT_FALSE(recording(button));
            EXPECT_FALSE(app->shortcutRecording().isSet());
            EXPECT_NE(QApplication::focusWidget(), button) << "the focus moved on";
            EXPECT_EQ(app->controllers().windows->shortcuts(), shortcuts);
            EXPECT_EQ(app->controllers().mouse->enhancements().turboToggleShortcut, turbo);
        }
}

// The quit key is the application's while a recorder records too: kivo quits, and no recorder takes
// the key as its binding. Each press runs in a process of its own, as quitting ends the process.
TEST_F(KivoWindowKeys, ThePlatformsQuitKeyQuitsWhileARecorderRecordsAndIsNeverABinding) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_EQ(platformQuitKey(), QKeyCombination(Qt::CTRL, Qt::Key_Q)) << "the test platform names none";
    for (const auto& recorder : recorders()) {
        SCOPED_TRACE(recorder.name);
        auto* button = focusRecorder(recorder);
        if (!button) continue;
        press(QKeyCombination(Qt::Key_Space));
        ASSERT_TRUE(recording(button));
        EXPECT_EXIT(
            {
                press(platformQuitKey());
                std::_Exit(app->delegate()->appIsQuitting() ? (quitKeyBound() ? 2 : 0) : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << "1: kivo did not quit; 2: the quit key became a binding";
        press(QKeyCombination(Qt::Key_Escape));
    }
}

// The close key closes the window the focus is in, from every place the quit key quits from: the main
// window (an idle shortcut cell does not take the key as a binding), Settings and the panel alike.
TEST_F(KivoWindowKeys, ThePlatformsCloseKeyClosesTheWindowTheFocusIsInFromEveryPlace) {
    ASSERT_EQ(platformCloseKey(), QKeySequence(QKeySequence::Close)[0]);
    for (const auto& place : places()) {
        SCOPED_TRACE(place.name);
        window->show();
        auto* focused = focusAt(place);
        if (!focused) continue;
        auto* closing = focused->window();
        press(platformCloseKey());
        EXPECT_FALSE(closing->isVisible());
        if (auto* cell = dynamic_cast<ShortcutRecorderButton*>(focused)) {
            EXPECT_FALSE(cell->recording()) << "the cell did not take the key";
        }
    }
}

} // namespace
} // namespace kivo
