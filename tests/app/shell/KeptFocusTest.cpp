// A switch kivo disables for a moment (while its own act or a display refresh runs) keeps the keyboard
// focus, so the next key never reaches a control the user did not. Every switch of the pages and the panel
// that show the display and power state, as the application makes them.
#include "MainWindowAtMinimum.h"

#include "mouse/MouseController.h"
#include "ui/MenuBarPanel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QPointer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace kivo {
namespace {

std::string describe(const QWidget* widget) {
    if (!widget) return "nothing";
    std::ostringstream text;
    text << widget->metaObject()->className();
    for (const auto& name : {widget->accessibleName(), widget->property("text").toString()})
        if (!name.isEmpty()) text << " \"" << name.toStdString() << "\"";
    return text.str();
}

// Space at the focused widget, down and up, as the keyboard does.
void pressSpace() {
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr) << "nothing has the focus";
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QApplication::sendEvent(target, &down);
    if (auto* still = QApplication::focusWidget()) {
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
        QApplication::sendEvent(still, &up);
    }
}

// The switches a person can reach in `place` now.
std::vector<QPointer<QAbstractButton>> switchesIn(QWidget* place) {
    std::vector<QPointer<QAbstractButton>> found;
    for (auto* button : place->findChildren<QAbstractButton*>())
        if (button->isCheckable() && button->isVisible() && button->isEnabled() &&
            (button->focusPolicy() & Qt::TabFocus))
            found.emplace_back(button);
    return found;
}

class KeptFocus : public test::MainWindowAtMinimum {
  protected:
    void SetUp() override {
        test::MainWindowAtMinimum::SetUp();
        activate();
        settle();
    }

    // Nothing of the display and power work runs, and the control is back.
    bool settled(const QPointer<QWidget>& control) {
        auto* displays = app->controllers().display;
        auto* mouse = app->controllers().mouse;
        return test::waitUntil([&] {
            settle();
            return !displays->isWorking() && displays->canSwitchDisplays() && !displays->keepAwakePlusWorking() &&
                   !mouse->isWorking() && (!control || (control->isEnabled() && control->isVisible()));
        });
    }

    // Runs `act` with the focus on `control`, then lets its work end: the focus never went to another
    // control on the way (only to what holds it without taking a key), and it is on the control at the end.
    void expectFocusKept(QWidget* control, const char* what, const std::function<void()>& act) {
        SCOPED_TRACE(what);
        std::vector<QPointer<QWidget>> took;
        std::vector<bool> cleared;
        auto watch = QObject::connect(qApp, &QApplication::focusChanged, [&](QWidget*, QWidget* now) {
            took.emplace_back(now);
            cleared.push_back(now == nullptr);
        });
        QPointer<QWidget> kept(control);
        act();
        const bool done = settled(kept);
        QObject::disconnect(watch);
        ASSERT_TRUE(done) << "the work never ended";
        ASSERT_TRUE(kept) << "the control went away";
        for (std::size_t i = 0; i < took.size(); ++i) {
            if (cleared[i]) {
                ADD_FAILURE() << "the focus went nowhere";
                continue;
            }
            QWidget* now = took[i];
            if (!now || now == control) continue;
            EXPECT_TRUE(now->isAncestorOf(control) && !(now->focusPolicy() & Qt::TabFocus))
                << "the focus went to " << describe(now);
        }
        EXPECT_EQ(QApplication::focusWidget(), control) << "the focus is on " << describe(QApplication::focusWidget());
    }

    // Each switch of `place`: a refresh of the display list (as every visit and the display timer run one),
    // then Space, and Space again to put back what it changed.
    void pressEverySwitch(QWidget* place) {
        const auto switches = switchesIn(place);
        ASSERT_FALSE(switches.empty());
        auto* displays = app->controllers().display;
        for (const auto& control : switches) {
            if (!control || !control->isVisible() || !control->isEnabled()) continue;
            SCOPED_TRACE(describe(control));
            control->setFocus(Qt::TabFocusReason);
            settle();
            ASSERT_EQ(QApplication::focusWidget(), control.data());
            expectFocusKept(control, "a refresh", [&] { displays->refreshDisplays(true); });
            for (const char* what : {"Space", "Space again"}) {
                if (!control) break;
                expectFocusKept(control, what, [] { pressSpace(); });
            }
        }
    }
};

TEST_F(KeptFocus, OnTheDisplaysAndPowerPagesEverySwitchKeepsTheFocusThroughItsActAndARefresh) {
    for (auto page : {SidebarPage::displays, SidebarPage::power}) {
        SCOPED_TRACE(title(page));
        auto* container = openPage(page);
        ASSERT_NE(container, nullptr);
        pressEverySwitch(container);
    }
}

TEST_F(KeptFocus, InTheMenuBarPanelEverySwitchKeepsTheFocusThroughItsActAndARefresh) {
    auto* panel = app->menuBarPanel();
    panel->popUp(QPoint(400, 30));
    settle();
    ASSERT_TRUE(settled(panel));
    pressEverySwitch(panel);
    panel->hide();
}

// Controls other than switches that kivo takes away while their work runs: each one the user is on keeps the
// focus through that work, disabled (the mouse picker while the mouse settings apply) or hidden (the Keep
// Awake + timer while Keep Awake + changes).
TEST_F(KeptFocus, AControlDisabledOrHiddenWhileItsWorkRunsKeepsTheFocus) {
    auto* mouse = app->controllers().mouse;
    auto* displays = app->controllers().display;
    auto* panel = app->menuBarPanel();
    struct Case {
        const char* what;
        std::function<QWidget*()> open;
        std::function<void()> act;
        std::function<void()> undo;
    };
    // Found as a person finds them, by what they are and what they are called.
    const auto named = []<typename Kind>(QWidget* place, Kind*, const QString& name) -> QWidget* {
        if (!place) return nullptr;
        for (auto* control : place->findChildren<Kind*>())
            if (control->accessibleName().startsWith(name)) return control;
        return nullptr;
    };
    const std::vector<Case> cases{
        {"the mouse picker",
         [&] { return named(openPage(SidebarPage::mouse), static_cast<QComboBox*>(nullptr), "Mouse"); },
         [&] {
             mouse->setDisableSystemAcceleration(
                 !mouse->currentProfile().defaultConfiguration.tuning.disableSystemAcceleration);
         },
         [&] {
             mouse->setDisableSystemAcceleration(
                 !mouse->currentProfile().defaultConfiguration.tuning.disableSystemAcceleration);
         }},
        {"the Keep Awake + timer",
         [&] {
             panel->popUp(QPoint(400, 30));
             settle();
             return named(panel, static_cast<QToolButton*>(nullptr), "Keep Awake + timer");
         },
         [&] { displays->setKeepAwakePlus(true, false); }, [&] { displays->setKeepAwakePlus(false, false); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QPointer<QWidget> control = c.open();
        ASSERT_NE(control, nullptr);
        ASSERT_TRUE(settled(control));
        control->setFocus(Qt::TabFocusReason);
        settle();
        ASSERT_EQ(QApplication::focusWidget(), control.data());
        expectFocusKept(control, "its work", c.act);
        if (control) expectFocusKept(control, "its work undone", c.undo);
    }
    panel->hide();
}

} // namespace
} // namespace kivo
