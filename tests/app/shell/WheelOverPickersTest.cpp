#include "MainWindowAtMinimum.h"

#include <QApplication>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

#include <string>
#include <vector>

namespace kivo {
namespace {

// One notch of a mouse wheel with the pointer over the middle of the control, sent through the
// application to the widget under the pointer as the window system's is (the application passes such an
// event on to the parents that leave it), down when `down`. False when the control is not under the
// pointer.
bool notchOver(QWidget* control, QWidget* window, bool down) {
    const QPoint inWindow = control->mapTo(window, control->rect().center());
    QWidget* under = window->childAt(inWindow);
    if (under != control && !(under && control->isAncestorOf(under))) return false;
    const QPointF local = under->mapFrom(window, inWindow);
    QWheelEvent event(local, under->mapToGlobal(local), {}, {0, down ? -120 : 120}, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // As the window system's events come in: sendEvent would mark it as the program's own, which
    // the application hands to the widget alone.
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::instance()->notify(under, &event);
    QCoreApplication::processEvents();
    return true;
}

struct NotchResult {
    bool delivered = false;
    int choicesMade = 0;
};

// A notch over a picker, and what the picker chose meanwhile.
NotchResult notchOver(QComboBox* picker, QWidget* window, bool down) {
    NotchResult result;
    auto connection = QObject::connect(picker, &QComboBox::activated, picker, [&] { ++result.choicesMade; });
    result.delivered = notchOver(static_cast<QWidget*>(picker), window, down);
    QObject::disconnect(connection);
    return result;
}

QScrollArea* scrollAreaAround(QWidget* widget) {
    for (auto* parent = widget->parentWidget(); parent; parent = parent->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(parent)) return area;
    return nullptr;
}

std::string nameOf(const QWidget* control) {
    return control->accessibleName().isEmpty() ? control->metaObject()->className()
                                               : control->accessibleName().toStdString();
}

std::string nameOf(const QComboBox* picker) {
    return (picker->accessibleName().isEmpty() ? QString("picker showing ") + picker->currentText()
                                               : picker->accessibleName())
        .toStdString();
}

using WheelOverPickers = test::MainWindowAtMinimum;

TEST_F(WheelOverPickers, AWheelNotchOverAnyPickerScrollsThePageAndLeavesTheChoiceAlone) {
    int pickers = 0, scrolls = 0;
    for (auto page : allSidebarPages) {
        SCOPED_TRACE(title(page));
        auto* container = openPage(page);
        ASSERT_NE(container, nullptr);
        for (auto* picker : container->findChildren<QComboBox*>()) {
            if (!picker->isVisible()) continue;
            SCOPED_TRACE(nameOf(picker));
            ++pickers;
            auto* area = scrollAreaAround(picker);
            ASSERT_NE(area, nullptr);
            auto* bar = area->verticalScrollBar();
            // Either way: one of them would step a picker at either end of its list.
            for (bool down : {true, false}) {
                area->ensureWidgetVisible(picker, 0, 0);
                settle();
                const int shownBefore = bar->value();
                const int choiceBefore = picker->currentIndex();
                auto notch = notchOver(picker, window, down);
                ASSERT_TRUE(notch.delivered) << "the picker lies under the pointer";
                settle();
                EXPECT_EQ(picker->currentIndex(), choiceBefore);
                EXPECT_EQ(notch.choicesMade, 0);
                if (down ? shownBefore < bar->maximum() : shownBefore > 0) {
                    ++scrolls;
                    EXPECT_NE(bar->value(), shownBefore) << "the page scrolls";
                }
            }
        }
    }
    // Displays, Mouse, Keyboard and Power each have some; the open display details make Displays scroll.
    EXPECT_GE(pickers, 4);
    EXPECT_GT(scrolls, 0);
}

// A click on a slider's handle leaves its value and gives it focus, which nothing on screen shows: a
// notch then scrolls the page as it does over any other slider.
TEST_F(WheelOverPickers, AWheelNotchOverAnySliderFocusedOrNotScrollsThePageAndLeavesTheValueAlone) {
    int sliders = 0, scrolls = 0;
    auto notchesOver = [&](QSlider* slider, QWidget* in, QScrollArea* area) {
        SCOPED_TRACE(nameOf(static_cast<QWidget*>(slider)));
        ++sliders;
        int moves = 0;
        auto connection = QObject::connect(slider, &QSlider::valueChanged, slider, [&] { ++moves; });
        for (bool down : {true, false}) {
            if (area) area->ensureWidgetVisible(slider, 0, 0);
            settle();
            slider->setFocus(Qt::MouseFocusReason);
            settle();
            ASSERT_TRUE(slider->hasFocus());
            const int shownBefore = area ? area->verticalScrollBar()->value() : 0;
            const int before = slider->value();
            ASSERT_TRUE(notchOver(slider, in, down)) << "the slider lies under the pointer";
            settle();
            EXPECT_EQ(slider->value(), before);
            EXPECT_EQ(moves, 0);
            auto* bar = area ? area->verticalScrollBar() : nullptr;
            if (bar && (down ? shownBefore < bar->maximum() : shownBefore > 0)) {
                ++scrolls;
                EXPECT_NE(bar->value(), shownBefore) << "the page scrolls";
            }
        }
        QObject::disconnect(connection);
    };
    for (auto page : allSidebarPages) {
        SCOPED_TRACE(title(page));
        auto* container = openPage(page);
        ASSERT_NE(container, nullptr);
        for (auto* slider : container->findChildren<QSlider*>()) {
            if (!slider->isVisible() || !slider->isEnabled()) continue;
            auto* area = scrollAreaAround(slider);
            ASSERT_NE(area, nullptr);
            notchesOver(slider, window, area);
        }
    }
    auto* settings = app->settingsWindow();
    settings->show();
    settle();
    for (auto* slider : settings->findChildren<QSlider*>())
        if (slider->isVisible() && slider->isEnabled()) notchesOver(slider, settings, scrollAreaAround(slider));
    settings->hide();
    // The display sliders, pointer speed, scroll speeds, the Dock's and the Settings volume.
    EXPECT_GE(sliders, 6);
    EXPECT_GT(scrolls, 0);
}

TEST_F(WheelOverPickers, AWheelNotchOverASettingsPickerLeavesTheSettingAlone) {
    auto* settings = app->settingsWindow();
    settings->show();
    settle();
    auto pickers = settings->findChildren<QComboBox*>();
    ASSERT_FALSE(pickers.isEmpty());
    for (auto* picker : pickers) {
        SCOPED_TRACE(nameOf(picker));
        const int before = picker->currentIndex();
        for (bool down : {true, false}) {
            auto notch = notchOver(picker, settings, down);
            ASSERT_TRUE(notch.delivered);
            EXPECT_EQ(notch.choicesMade, 0);
            EXPECT_EQ(picker->currentIndex(), before);
        }
    }
    EXPECT_FALSE(platform::UserDefaults::standard().string("appearance").has_value());
    EXPECT_FALSE(platform::UserDefaults::standard().string("theme").has_value());
    settings->hide();
}

} // namespace
} // namespace kivo
