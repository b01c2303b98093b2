#include "MainWindowAtMinimum.h"
#include "support/app/Renders.h"

#include "core/widgets/AppStyle.h"
#include "core/widgets/ValueSlider.h"
#include "displays/pages/BrightnessSliderRow.h"
#include "displays/pages/DisplaysPanelView.h"
#include "ui/MenuBarPanel.h"
#include "ui/SettingsView.h"
#include "windows/pages/WindowThrowSettings.h"

#include <QAbstractSlider>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kivo {
namespace {

using test::contrast;

std::string describe(const QWidget* widget) {
    std::ostringstream text;
    text << widget->metaObject()->className();
    for (const auto& name : {widget->accessibleName(), widget->objectName(), widget->property("text").toString()})
        if (!name.isEmpty()) text << " \"" << name.toStdString() << "\"";
    return text.str();
}

// Presses the key at the focused widget, as the keyboard does.
void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr) << "nothing has the focus";
    QKeyEvent down(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &down);
    if (auto* still = QApplication::focusWidget()) {
        QKeyEvent up(QEvent::KeyRelease, key, modifiers);
        QApplication::sendEvent(still, &up);
    }
    test::settleLayouts();
}

// The window's pixels where `widget` lies, over the appearance's window colour.
QImage pixelsOf(QWidget* window, QWidget* widget) {
    const QRect area(widget->mapTo(window, QPoint()), widget->size());
    QImage image(area.size(), QImage::Format_ARGB32);
    image.fill(QApplication::palette().color(QPalette::Window));
    window->render(&image, QPoint(), QRegion(area), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return image;
}

// The pixels the focus changed to a colour that stands 3:1 from what lay there without it: a mark that
// reads, not a faint tint.
int markPixels(const QImage& focused, const QImage& plain) {
    int count = 0;
    for (int y = 0; y < focused.height(); ++y)
        for (int x = 0; x < focused.width(); ++x)
            if (contrast(focused.pixel(x, y), plain.pixel(x, y)) >= 3.0) ++count;
    return count;
}

// What a person can reach with Tab in a page: the shown, enabled controls that take focus from Tab (the
// parts of a control that take it for the control left out).
std::vector<QWidget*> focusableControls(QWidget* page) {
    std::vector<QWidget*> controls;
    for (auto* widget : page->findChildren<QWidget*>()) {
        if (!widget->isVisible() || !widget->isEnabled() || !(widget->focusPolicy() & Qt::TabFocus)) continue;
        if (widget->focusProxy() || qobject_cast<QScrollBar*>(widget)) continue;
        bool inside = false;
        for (auto* parent = widget->parentWidget(); parent && parent != page && !inside;
             parent = parent->parentWidget())
            inside = parent->focusPolicy() & Qt::TabFocus && !qobject_cast<QAbstractScrollArea*>(parent);
        if (!inside) controls.push_back(widget);
    }
    return controls;
}

class KeyboardFocus : public test::MainWindowAtMinimum {
  protected:
    void SetUp() override {
        test::MainWindowAtMinimum::SetUp();
        activate();
        settle();
    }
    QListWidget* sidebar() const { return window->findChild<QListWidget*>("sidebar"); }

    // Runs `body` once in each theme and appearance, with that look set.
    void inEveryLook(const std::function<void(const std::string& lookName)>& body) {
        for (auto [theme, appearance] : {std::pair{"standard", "light"}, std::pair{"standard", "dark"},
                                         std::pair{"liquidGlass", "light"}, std::pair{"liquidGlass", "dark"}}) {
            const std::string lookName = std::string(theme) + "-" + appearance;
            SCOPED_TRACE(lookName);
            set("theme", theme);
            set("appearance", appearance);
            body(lookName);
        }
    }

    // Tab from the sidebar round the window and back to it: every widget that takes the focus on the way.
    std::vector<QWidget*> tabRound(const std::function<void(QWidget*)>& atEach = {}) {
        sidebar()->setFocus(Qt::MouseFocusReason);
        settle();
        std::vector<QWidget*> reached;
        for (int presses = 0; presses < 300; ++presses) {
            press(Qt::Key_Tab);
            auto* now = QApplication::focusWidget();
            if (!now || now == sidebar()) return reached;
            reached.push_back(now);
            if (atEach) atEach(now);
        }
        ADD_FAILURE() << "Tab never came back to the sidebar";
        return reached;
    }
};

TEST_F(KeyboardFocus, TabReachesEveryControlOfEveryPageAndEachShowsAFocusRingThatReadsInEveryLook) {
    inEveryLook([&](const std::string& lookName) {
        for (auto page : allSidebarPages) {
            SCOPED_TRACE(title(page));
            auto* container = openPage(page);
            ASSERT_NE(container, nullptr);
            std::set<std::string> saved;
            std::set<QWidget*> reached;
            auto atEach = [&](QWidget* now) {
                if (!container->isAncestorOf(now)) return;
                reached.insert(now);
                SCOPED_TRACE(describe(now));
                const std::string kind = now->metaObject()->className();
                EXPECT_TRUE(now->isVisible());
                const QImage focused = pixelsOf(window, now);
                now->clearFocus();
                settle();
                const QImage plain = pixelsOf(window, now);
                now->setFocus(Qt::TabFocusReason);
                settle();
                ASSERT_EQ(QApplication::focusWidget(), now);
                // A ring around a control is longer than this however small the control.
                if (markPixels(focused, plain) < 30) {
                    ADD_FAILURE() << "nothing that reads marks the focus";
                    // Both, to see what the focus changed.
                    const auto stem = "focus-unmarked-" + fileName(page) + "-" + lookName + "-" + kind;
                    focused.save(QString::fromStdString((test::rendersFolder() / (stem + "-focused.png")).string()));
                    plain.save(QString::fromStdString((test::rendersFolder() / (stem + "-plain.png")).string()));
                }
                // One render of each kind of control, focused, for a person to look at.
                if (saved.insert(kind).second) {
                    auto file =
                        test::rendersFolder() / ("focus-" + fileName(page) + "-" + kind + "-" + lookName + ".png");
                    EXPECT_TRUE(window->grab().save(QString::fromStdString(file.string())));
                }
            };
            auto unreached = [&] {
                std::vector<QWidget*> left;
                for (auto* control : focusableControls(container))
                    if (!reached.count(control)) left.push_back(control);
                return left;
            };
            // A report that lands during the round (a monitor's controls on a busy machine) adds controls
            // behind it: a second round reaches them. One Tab never reaches stays unreached in both.
            tabRound(atEach);
            if (!unreached().empty()) tabRound(atEach);
            for (auto* control : unreached()) ADD_FAILURE() << describe(control) << " is never reached with Tab";
        }
    });
}

TEST_F(KeyboardFocus, OnTheDisplaysPageTabGoesThroughEachCardTopToBottomBeforeTheNext) {
    auto* container = openPage(SidebarPage::displays);
    ASSERT_NE(container, nullptr);
    DisplaysPanelView* page = nullptr;
    for (auto* widget : container->findChildren<QWidget*>())
        if (!page) page = dynamic_cast<DisplaysPanelView*>(widget);
    ASSERT_NE(page, nullptr);
    // The built-in's slider comes with its first brightness reading, which a busy machine may bring only
    // after the page has come to rest.
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return page->cards().size() == 2 && page->cards()[0]->brightnessRow();
    })) << "the built-in display shows no brightness slider";
    const auto cards = page->cards();
    ASSERT_EQ(cards.size(), 2u) << "the default machine's two displays";
    auto cardOf = [&](QWidget* widget) -> int {
        for (std::size_t index = 0; index < cards.size(); ++index)
            if (cards[index]->isAncestorOf(widget)) return static_cast<int>(index);
        return -1;
    };
    const auto reached = tabRound();

    // The toolbar's buttons, then the page: nothing in between takes a press.
    std::vector<std::string> first;
    for (std::size_t i = 0; i < std::min<std::size_t>(3, reached.size()); ++i)
        first.push_back(reached[i]->property("text").toString().toStdString());
    ASSERT_GE(reached.size(), 3u);
    EXPECT_EQ(first[0], "Permissions");
    EXPECT_EQ(first[1], "Settings");
    EXPECT_EQ(cardOf(reached[2]), 0) << describe(reached[2]) << " comes before the first card";

    // Card by card, in the order they stand; within a card no stop above the one before it.
    std::vector<int> order;
    QWidget* previous = nullptr;
    for (auto* widget : reached) {
        const int card = cardOf(widget);
        if (card < 0) continue;
        if (order.empty() || order.back() != card) {
            order.push_back(card);
        } else if (previous) {
            const int top = widget->mapTo(page, QPoint()).y();
            const int previousMiddle = previous->mapTo(page, QPoint(0, previous->height() / 2)).y();
            EXPECT_GE(top + widget->height(), previousMiddle)
                << describe(widget) << " comes after " << describe(previous) << ", below it";
        }
        previous = widget;
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1})) << "each card whole, top to bottom";

    // The built-in's brightness slider before anything of the second card.
    ASSERT_NE(cards[0]->brightnessRow(), nullptr) << "the built-in display shows no brightness slider";
    auto* slider = cards[0]->brightnessRow()->findChild<QAbstractSlider*>();
    ASSERT_NE(slider, nullptr);
    const auto at = std::find(reached.begin(), reached.end(), slider);
    ASSERT_NE(at, reached.end()) << "the built-in's brightness slider is never reached";
    for (auto it = reached.begin(); it != at; ++it) EXPECT_NE(cardOf(*it), 1) << describe(*it);
}

TEST_F(KeyboardFocus, ADisabledSliderDrawsFadedAsADisabledSwitchDoes) {
    for (const char* appearance : {"light", "dark"}) {
        SCOPED_TRACE(appearance);
        set("appearance", appearance);
        auto* settings = dynamic_cast<SettingsView*>(app->settingsWindow());
        ASSERT_NE(settings, nullptr);
        settings->show();
        settle();
        auto* volume = settings->volumeControl();
        auto* sounds = settings->soundsControl();
        if (!sounds->isChecked()) sounds->click();
        settle();
        ASSERT_TRUE(volume->isEnabled());
        const QImage enabled = pixelsOf(settings, volume);
        const QImage switchOn = pixelsOf(settings, sounds);
        sounds->click();
        settle();
        ASSERT_FALSE(volume->isEnabled());
        const QImage disabled = pixelsOf(settings, volume);
        const auto folder = test::rendersFolder();
        EXPECT_TRUE(settings->grab().save(
            QString::fromStdString((folder / (std::string("settings-sounds-off-") + appearance + ".png")).string())));
        // The accent colour at full strength marks an enabled control (its hue, as saturated and as bright):
        // the disabled slider shows none of it, as the disabled switches show none.
        const QColor accent = QApplication::palette().color(QPalette::Highlight);
        auto accentPixels = [&](const QImage& image) {
            int count = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor pixel = image.pixelColor(x, y);
                    count += std::abs(pixel.hsvHue() - accent.hsvHue()) <= 15 &&
                             pixel.hsvSaturation() >= accent.hsvSaturation() - 40 &&
                             pixel.value() >= accent.value() - 40;
                }
            return count;
        };
        EXPECT_GT(accentPixels(enabled), 20) << "the enabled slider's track";
        EXPECT_GT(accentPixels(switchOn), 20) << "the switch that is on";
        EXPECT_EQ(accentPixels(disabled), 0) << "the disabled slider still draws a full accent track";
        sounds->click();
        settings->hide();
        settle();
    }
}

// The window opens with the focus in the sidebar and no ring on it: the ring comes once a key moves the
// focus (here Tab away and Shift+Tab back).
TEST_F(KeyboardFocus, TheMainWindowShowsNoFocusRingUntilAKeyMovesTheFocus) {
    ASSERT_EQ(QApplication::focusWidget(), sidebar()) << "the sidebar has the focus as the window opens";
    const QImage launched = pixelsOf(window, sidebar());
    const bool keyboard = window->testAttribute(Qt::WA_KeyboardFocusChange);
    window->setAttribute(Qt::WA_KeyboardFocusChange, false);
    const QImage plain = pixelsOf(window, sidebar());
    window->setAttribute(Qt::WA_KeyboardFocusChange, true);
    const QImage ringed = pixelsOf(window, sidebar());
    window->setAttribute(Qt::WA_KeyboardFocusChange, keyboard);
    launched.save(QString::fromStdString((test::rendersFolder() / "sidebar-as-launched.png").string()));
    EXPECT_GE(markPixels(ringed, plain), 30) << "the row shows a ring whether or not a key moved the focus";
    EXPECT_EQ(markPixels(launched, plain), 0) << "a ring before any key";
    EXPECT_FALSE(keyboard);

    press(Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), sidebar());
    press(Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget(), sidebar());
    EXPECT_GE(markPixels(pixelsOf(window, sidebar()), plain), 30) << "no ring after Shift+Tab";
}

// How the focus ring of `control` stands from the fill it sits on, in the look the application has now.
// The control has the focus; its window is rendered with the ring shown and again with the window's
// keyboard flag down (everything else as it was), over the control's area. The ring's pixels are found
// first with the accent colour swapped for a green no look uses, so a ring of the accent's own colour is
// found too; then, for each of them that covers the accent fill whole, the two colours are measured.
struct RingMeasure {
    int ringPixels = 0; // where the ring is drawn in its own colour
    int onTheFill = 0;  // of those, where the accent fill lay without the ring
    double lowest = 21; // the lowest contrast of those with the fill
};
RingMeasure measureRing(QWidget* control, const std::string& render) {
    auto* window = control->window();
    auto shot = [&](bool keyboard) {
        window->setAttribute(Qt::WA_KeyboardFocusChange, keyboard);
        test::settleLayouts();
        return pixelsOf(window, control);
    };
    const QPalette real = QApplication::palette();
    QPalette probe = real;
    probe.setColor(QPalette::Highlight, QColor(0, 255, 0));
    QApplication::setPalette(probe);
    const QImage probeRing = shot(true), probePlain = shot(false);
    QApplication::setPalette(real);
    const QImage withRing = shot(true), plain = shot(false);
    window->setAttribute(Qt::WA_KeyboardFocusChange, true);
    EXPECT_EQ(QApplication::focusWidget(), control) << "the control lost the focus while measured";
    withRing.save(QString::fromStdString((test::rendersFolder() / (render + ".png")).string()));

    RingMeasure measure;
    const QRgb ringColor = focusRingColor(probe).rgb();
    const QRgb fill = real.color(QPalette::Highlight).rgb();
    for (int y = 0; y < withRing.height(); ++y)
        for (int x = 0; x < withRing.width(); ++x) {
            if (probeRing.pixel(x, y) == probePlain.pixel(x, y) || probeRing.pixel(x, y) != ringColor) continue;
            ++measure.ringPixels;
            if (plain.pixel(x, y) != fill) continue;
            ++measure.onTheFill;
            measure.lowest = std::min(measure.lowest, contrast(withRing.pixel(x, y), plain.pixel(x, y)));
        }
    return measure;
}

// On what the accent colour fills (a switch that is on, a modifier chip that is on, the selected sidebar
// row) the focus ring stands 3:1 from the fill, in every look.
TEST_F(KeyboardFocus, TheFocusRingStandsThreeToOneFromTheAccentFillItSitsOnInEveryLook) {
    inEveryLook([&](const std::string& lookName) {
        struct Case {
            std::string name;
            std::function<QWidget*()> focus; // gives the control the focus, as Tab would, and returns it
        };
        const std::vector<Case> cases = {
            {"the selected sidebar row",
             [&]() -> QWidget* {
                 root()->select(SidebarPage::displays);
                 sidebar()->setFocus(Qt::TabFocusReason);
                 return sidebar();
             }},
            {"a modifier chip that is on",
             [&]() -> QWidget* {
                 auto* page = openPage(SidebarPage::windows);
                 if (!page) return nullptr;
                 // The chip has no meta-object of its own: every button would pass for one.
                 ThrowModifierChip* on = nullptr;
                 for (auto* button : page->findChildren<QAbstractButton*>())
                     if (auto* chip = dynamic_cast<ThrowModifierChip*>(button);
                         !on && chip && chip->isVisible() && chip->isOn())
                         on = chip;
                 if (!on) return nullptr;
                 on->setFocus(Qt::TabFocusReason);
                 return on;
             }},
            {"a switch that is on",
             [&]() -> QWidget* {
                 auto* panel = app->menuBarPanel();
                 panel->popUp(QPoint(400, 30));
                 settle();
                 auto* sounds = panel->soundsSwitch();
                 if (!sounds->isChecked()) return nullptr;
                 sounds->setFocus(Qt::TabFocusReason);
                 return sounds;
             }},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            app->menuBarPanel()->hide();
            activate();
            settle();
            auto* control = c.focus();
            settle();
            ASSERT_NE(control, nullptr) << "not found";
            ASSERT_EQ(QApplication::focusWidget(), control);
            auto render = "focus-ring-on-accent-" + lookName + "-" + c.name;
            std::replace(render.begin(), render.end(), ' ', '-');
            const auto ring = measureRing(control, render);
            // A ring around even a small box is longer than this, and much of it lies on the fill.
            EXPECT_GE(ring.ringPixels, 30) << "no ring found";
            EXPECT_GE(ring.onTheFill, 20) << "the ring does not lie on the accent fill";
            EXPECT_GE(ring.lowest, 3.0);
        }
        app->menuBarPanel()->hide();
    });
}

TEST_F(KeyboardFocus, QuitKivoTakesThePlatformsQuitKeys) {
    QAction* quit = nullptr;
    for (auto* action : window->menuBar()->findChildren<QAction*>())
        if (action->text() == "Quit kivo") quit = action;
    ASSERT_NE(quit, nullptr);
    const auto platformKeys = QKeySequence::keyBindings(QKeySequence::Quit);
    for (const auto& keys : platformKeys)
        EXPECT_TRUE(quit->shortcuts().contains(keys)) << keys.toString().toStdString();
    // The test platform names none: the desktop's usual keys stand in.
    if (platformKeys.isEmpty()) {
        EXPECT_EQ(quit->shortcuts(), QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_Q)});
    }
    EXPECT_FALSE(quit->shortcuts().contains(QKeySequence(Qt::META | Qt::Key_Q)));
}

} // namespace
} // namespace kivo
