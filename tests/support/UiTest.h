#pragma once

#include "core/widgets/AppStyle.h"

#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QMouseEvent>
#include <QString>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionSlider>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace kivo::test {

// The one QApplication of the test program, offscreen, with the application's style.
inline QApplication& testApplication() {
    static int argc = 1;
    static char name[] = "kivo-ui-tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        auto* created = new QApplication(argc, argv);
        useApplicationStyle();
        QApplication::setQuitOnLastWindowClosed(false);
        return created;
    }();
    return *app;
}

// The descendants of `parent` that are of the class T (named `name`, when given), in findChildren's order.
// Qt's own findChild<T> matches by meta-object, which a class without Q_OBJECT shares with its base: it would
// hand back any widget as a T.
template <typename T> std::vector<T*> childrenOfClass(const QObject* parent, const QString& name = {}) {
    std::vector<T*> found;
    for (QObject* child : parent->findChildren<QObject*>(name))
        if (auto* typed = dynamic_cast<T*>(child)) found.push_back(typed);
    return found;
}

template <typename T> T* childOfClass(const QObject* parent, const QString& name = {}) {
    const auto found = childrenOfClass<T>(parent, name);
    return found.empty() ? nullptr : found.front();
}

// A drag with the mouse on a horizontal slider that has its size: pressed on the handle, moved to each
// fraction of the groove in turn, released at the last one.
inline void dragSlider(QAbstractSlider* slider, const std::vector<double>& fractions) {
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = Qt::Horizontal;
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.subControls = QStyle::SC_All;
    auto* style = slider->style();
    auto handle = style->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    auto groove = style->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider);
    auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, slider->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(slider, &event);
    };
    QPointF at = QRectF(handle).center();
    send(QEvent::MouseButtonPress, at, Qt::LeftButton);
    // The handle's centre travels over the groove less the handle's width.
    double from = groove.left() + handle.width() / 2.0;
    double span = groove.width() - handle.width();
    for (double fraction : fractions) {
        at = QPointF(from + fraction * span, at.y());
        send(QEvent::MouseMove, at, Qt::LeftButton);
    }
    send(QEvent::MouseButtonRelease, at, Qt::NoButton);
}

// The texts of a combo box's items, in order.
inline QStringList entries(QComboBox* combo) {
    QStringList list;
    for (int i = 0; i < combo->count(); ++i) list << combo->itemText(i);
    return list;
}

// Picks the item with the text as a person does: it becomes current and the box reports it activated.
inline void choose(QComboBox* combo, const QString& text) {
    int index = combo->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

// Lets every pending layout pass run, including those that the first passes start.
inline void settleLayouts() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

} // namespace kivo::test
