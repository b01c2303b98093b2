// The keys a person presses in each of kivo's windows, delivered where the keyboard focus is: the
// platform's quit and settings keys work the same from the main window, a shortcut cell, the Settings
// window and the menu-bar panel, and a shortcut cell Tab reaches starts a recording on Space or Return.
#include "MainWindowAtMinimum.h"

#include "core/widgets/PlatformKeys.h"
#include "shell/AppDelegate.h"
#include "support/app/Renders.h"
#include "ui/MenuBarPanel.h"
#include "windows/pages/ShortcutRecorderButton.h"
#include "windows/pages/WindowThrowSettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QListWidget>
#include <QStyleOptionButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace kivo {
namespace {

// Presses the key combination at the focused widget, as the keyboard does (a key press the window did
// not get from the window system is offered to the shortcuts first).
void press(QKeyCombination key) {
    QWidget* target = QApplication::focusWidget();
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
                 t.window->activateWindow();
                 QApplication::setActiveWindow(t.window);
                 auto* sidebar = t.window->findChild<QListWidget*>("sidebar");
                 sidebar->setFocus(Qt::TabFocusReason);
                 return sidebar;
             }},
            {"an idle shortcut cell of the Windows page",
             [](KivoWindowKeys& t) -> QWidget* {
                 t.window->activateWindow();
                 QApplication::setActiveWindow(t.window);
                 auto* page = t.openPage(SidebarPage::windows);
                 if (!page) return nullptr;
                 for (auto* cell : page->findChildren<ShortcutRecorderButton*>()) {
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
                 auto* control = t.app->settingsWindow()->findChild<QCheckBox*>();
                 if (control) control->setFocus(Qt::TabFocusReason);
                 return control;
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

// Quitting ends the process, so each press runs in a process of its own; Super+Q quits from nowhere.
TEST_F(KivoWindowKeys, ThePlatformsQuitKeyQuitsFromEveryWindowAndSuperQDoesNot) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_EQ(platformQuitKey(), QKeyCombination(Qt::CTRL, Qt::Key_Q)) << "the test platform names none";
    for (const auto& place : places()) {
        SCOPED_TRACE(place.name);
        if (!focusAt(place)) continue;
        press(QKeyCombination(Qt::META, Qt::Key_Q));
        EXPECT_FALSE(app->delegate()->appIsQuitting()) << "Super+Q is not this desktop's key";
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

// The window's pixels where `area` (in the window's coordinates) lies, over the appearance's window colour.
QImage pixelsOf(QWidget* window, const QRect& area) {
    QImage image(area.size(), QImage::Format_ARGB32);
    image.fill(window->palette().color(QPalette::Window));
    window->render(&image, QPoint(), QRegion(area), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return image;
}

// How the ring stands from what it covers, measured around the control: along the middle half of each
// side of the ring's band (its two outer pixels, which the ring covers whole), each pixel with the focus
// against the same pixel without it. The lowest ratio found.
// The window with the ring shown is saved under the build folder as `render`.
double ringContrast(QWidget* control, const QRect& ring, const std::string& render) {
    auto* window = control->window();
    const QRect area(control->mapTo(window, ring.topLeft()), ring.size());
    window->setAttribute(Qt::WA_KeyboardFocusChange, true);
    control->setFocus(Qt::TabFocusReason);
    test::settleLayouts();
    const QImage focused = pixelsOf(window, area);
    window->grab().save(QString::fromStdString((test::rendersFolder() / (render + ".png")).string()));
    control->clearFocus();
    test::settleLayouts();
    const QImage plain = pixelsOf(window, area);
    double lowest = 21;
    auto at = [&](int x, int y) { lowest = std::min(lowest, test::contrast(focused.pixel(x, y), plain.pixel(x, y))); };
    const int w = area.width(), h = area.height();
    for (int band = 0; band < 2; ++band) {
        for (int x = w / 4; x < w - w / 4; ++x) {
            at(x, band);
            at(x, h - 1 - band);
        }
        for (int y = h / 4; y < h - h / 4; ++y) {
            at(band, y);
            at(w - 1 - band, y);
        }
    }
    return lowest;
}

// The pixels that the focus changed to a colour 3:1 from what lay there without it: a ring's.
int ringPixels(QWidget* focused) {
    auto* window = focused->window();
    const QRect area(focused->mapTo(window, QPoint()), focused->size());
    const QImage with = pixelsOf(window, area);
    const bool keyboard = window->testAttribute(Qt::WA_KeyboardFocusChange);
    focused->clearFocus();
    test::settleLayouts();
    const QImage without = pixelsOf(window, area);
    focused->setFocus(Qt::OtherFocusReason);
    window->setAttribute(Qt::WA_KeyboardFocusChange, keyboard);
    test::settleLayouts();
    int count = 0;
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x) count += test::contrast(with.pixel(x, y), without.pixel(x, y)) >= 3.0;
    return count;
}

// Each window as it opens shows where the focus is only once a key has moved it: no ring at first, a
// ring after Tab.
TEST_F(KivoWindowKeys, AWindowShowsNoFocusRingUntilAKeyMovesTheFocus) {
    struct Opening {
        std::string name;
        std::function<QWidget*()> open;
    };
    const std::vector<Opening> openings = {
        {"the main window as launched", [&]() -> QWidget* { return window; }},
        {"the Settings window",
         [&]() -> QWidget* {
             app->openSettings();
             QApplication::setActiveWindow(app->settingsWindow());
             return app->settingsWindow();
         }},
        {"the menu-bar panel",
         [&]() -> QWidget* {
             app->menuBarPanel()->popUp(QPoint(400, 30));
             return app->menuBarPanel();
         }},
    };
    for (const auto& opening : openings) {
        SCOPED_TRACE(opening.name);
        auto* opened = opening.open();
        test::settleLayouts();
        if (auto* focused = QApplication::focusWidget(); focused && focused->window() == opened) {
            EXPECT_EQ(ringPixels(focused), 0) << "a ring before any key";
        }
        press(QKeyCombination(Qt::Key_Tab));
        auto* reached = QApplication::focusWidget();
        ASSERT_NE(reached, nullptr);
        ASSERT_EQ(reached->window(), opened);
        EXPECT_GT(ringPixels(reached), 0) << "no ring after Tab";
        app->menuBarPanel()->hide();
        app->settingsWindow()->hide();
    }
}

// On a switch that is on, a modifier chip that is on and the selected sidebar row (each filled with the
// accent colour), as on the page around them, the ring stands 3:1 from what it covers, in every look.
TEST_F(KivoWindowKeys, TheFocusRingStandsThreeToOneFromTheAccentFillsItSitsOnInEveryAppearance) {
    for (const char* appearance : {"light", "dark"}) {
        set("appearance", appearance);
        app->appearance().apply();
        test::settleLayouts();
        struct Case {
            std::string name;
            QWidget* control = nullptr;
            QRect ring;
        };
        std::vector<Case> cases;
        auto* sidebar = window->findChild<QListWidget*>("sidebar");
        root()->select(SidebarPage::displays);
        test::settleLayouts();
        cases.push_back(
            {"the selected sidebar row", sidebar->viewport(), sidebar->visualItemRect(sidebar->currentItem())});
        auto* page = openPage(SidebarPage::windows);
        ASSERT_NE(page, nullptr);
        for (auto* chip : page->findChildren<ThrowModifierChip*>())
            if (chip->isVisible() && chip->isOn()) {
                cases.push_back({"a modifier chip that is on", chip, chip->rect()});
                break;
            }
        auto* panel = app->menuBarPanel();
        panel->popUp(QPoint(400, 30));
        test::settleLayouts();
        auto* on = panel->soundsSwitch();
        ASSERT_TRUE(on->isChecked()) << "interface sounds are on by default";
        QStyleOptionButton option;
        option.initFrom(on);
        cases.push_back(
            {"a switch that is on", on, on->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, on)});
        ASSERT_EQ(cases.size(), 3u);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(appearance) + ": " + c.name);
            if (c.control->window() != panel) {
                panel->hide();
                window->activateWindow();
                QApplication::setActiveWindow(window);
            }
            // The list's focus is the list's, drawn on its current row.
            QWidget* focusTaker = c.control == sidebar->viewport() ? static_cast<QWidget*>(sidebar) : c.control;
            const QRect ring = c.control == sidebar->viewport()
                                   ? QRect(sidebar->viewport()->mapTo(sidebar, c.ring.topLeft()), c.ring.size())
                                   : c.ring;
            auto render = "focus-ring-" + std::string(appearance) + "-" + c.name;
            std::replace(render.begin(), render.end(), ' ', '-');
            EXPECT_GE(ringContrast(focusTaker, ring, render), 3.0);
        }
        panel->hide();
    }
}

} // namespace
} // namespace kivo
