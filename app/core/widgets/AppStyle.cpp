#include "core/widgets/AppStyle.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>

namespace kivo {

namespace {
// A disabled control is drawn at this opacity.
constexpr qreal disabledOpacity = 0.45;
// The ring's width, and the room it takes around a slider's knob.
constexpr qreal ringWidth = 2;
constexpr int ringRoom = 3;

// The platform's rule: the focus shows once the keyboard has moved it.
bool showsFocus(const QStyleOption* option) {
    return (option->state & QStyle::State_HasFocus) && (option->state & QStyle::State_KeyboardFocusChange);
}

// A ring drawn inside `rect`, with a thin line of the base colour inside it, so it reads on a control filled
// with the accent colour as well as on the page.
void drawFocusRing(QPainter* painter, const QRectF& rect, qreal radius, const QPalette& palette) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setOpacity(1);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(focusRingColor(palette), ringWidth));
    qreal inset = ringWidth / 2;
    painter->drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), radius, radius);
    painter->setPen(QPen(palette.color(QPalette::Base), 1));
    inset = ringWidth + 0.5;
    const qreal inner = std::max<qreal>(0, radius - ringWidth);
    painter->drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), inner, inner);
    painter->restore();
}
} // namespace

QColor focusRingColor(const QPalette& palette) {
    const bool dark = palette.color(QPalette::Window).lightness() < 128;
    // In the light look a deep navy: the accent itself would vanish on what the accent fills (a switch or
    // chip that is on, the selected row), leaving only the thin inner line to see.
    return dark ? QColor(160, 205, 255) : QColor(0, 8, 40);
}

AppStyle::AppStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}

// Each control is drawn by Fusion without its own focus marks (a faint outline or none), then ringed.
void AppStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                           const QWidget* widget) const {
    if (element == CE_ItemViewItem && (option->state & State_HasFocus) && !showsFocus(option)) {
        // The common style marks an item's focus as moved by the keyboard whatever moved it: a list that
        // has the focus as its window opens would show a ring before any key.
        if (const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option)) {
            QStyleOptionViewItem plain = *item;
            plain.state &= ~State_HasFocus;
            QProxyStyle::drawControl(element, &plain, painter, widget);
            return;
        }
    }
    if ((element != CE_CheckBox && element != CE_PushButton) || !showsFocus(option)) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    if (element == CE_CheckBox) {
        QStyleOptionButton plain = *qstyleoption_cast<const QStyleOptionButton*>(option);
        plain.state &= ~State_HasFocus;
        QProxyStyle::drawControl(element, &plain, painter, widget);
        // On the switch's box, whether it has a text or not: the line inside it reads on a box that is on.
        drawFocusRing(painter, QRectF(subElementRect(SE_CheckBoxIndicator, option, widget)), 3, option->palette);
        return;
    }
    QStyleOptionButton plain = *qstyleoption_cast<const QStyleOptionButton*>(option);
    plain.state &= ~State_HasFocus;
    QProxyStyle::drawControl(element, &plain, painter, widget);
    drawFocusRing(painter, QRectF(option->rect), 4, option->palette);
}

void AppStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                  const QWidget* widget) const {
    if (control != CC_Slider && control != CC_ComboBox && control != CC_ToolButton) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const bool focused = showsFocus(option);
    // Drawn from a copy of the option's own type without the focus flag: a style option has no virtual
    // destructor, so the copy is never held through its base.
    const auto drawPlain = [&](auto plain) {
        plain.state &= ~State_HasFocus;
        painter->save();
        if (control == CC_Slider && !(option->state & State_Enabled)) painter->setOpacity(disabledOpacity);
        QProxyStyle::drawComplexControl(control, &plain, painter, widget);
        painter->restore();
    };
    if (const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option)) {
        drawPlain(*slider);
    } else if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option)) {
        drawPlain(*combo);
    } else if (const auto* tool = qstyleoption_cast<const QStyleOptionToolButton*>(option)) {
        drawPlain(*tool);
    } else {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    if (!focused) return;
    if (control != CC_Slider) {
        drawFocusRing(painter, QRectF(option->rect), 4, option->palette);
        return;
    }
    // Around the knob, kept inside the slider so none of it is cut off.
    const QRect knob = subControlRect(CC_Slider, option, SC_SliderHandle, widget);
    const QRectF ring = QRectF(knob.adjusted(-ringRoom, -ringRoom, ringRoom, ringRoom)).intersected(option->rect);
    drawFocusRing(painter, ring, 4, option->palette);
}

void AppStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const {
    if (element == PE_FrameFocusRect) {
        // Every other control, and those that paint themselves (paintFocusRing).
        if (showsFocus(option)) drawFocusRing(painter, QRectF(option->rect), 4, option->palette);
        return;
    }
    if (element == PE_PanelLineEdit && showsFocus(option)) {
        auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
        if (frame) {
            QStyleOptionFrame plain = *frame;
            plain.state &= ~State_HasFocus;
            QProxyStyle::drawPrimitive(element, &plain, painter, widget);
            drawFocusRing(painter, QRectF(option->rect), 4, option->palette);
            return;
        }
    }
    if (element != PE_IndicatorCheckBox) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const auto& palette = option->palette;
    const bool on = option->state & (State_On | State_NoChange);
    const bool enabled = option->state & State_Enabled;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (!enabled) painter->setOpacity(disabledOpacity);
    QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 3, 3);
    QColor text = palette.color(QPalette::WindowText);
    if (on) {
        painter->fillPath(shape, palette.color(QPalette::Highlight));
    } else {
        QColor fill = text;
        fill.setAlphaF(0.08);
        painter->fillPath(shape, fill);
        QColor outline = text;
        outline.setAlphaF(0.5);
        painter->setPen(QPen(outline, 1));
        painter->drawPath(shape);
    }
    if (on) {
        painter->setPen(
            QPen(palette.color(QPalette::HighlightedText), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        if (option->state & State_NoChange) {
            painter->drawLine(QPointF(box.left() + box.width() * 0.25, box.center().y()),
                              QPointF(box.right() - box.width() * 0.25, box.center().y()));
        } else {
            const QPointF tick[] = {{box.left() + box.width() * 0.22, box.top() + box.height() * 0.52},
                                    {box.left() + box.width() * 0.42, box.top() + box.height() * 0.72},
                                    {box.left() + box.width() * 0.78, box.top() + box.height() * 0.28}};
            painter->drawPolyline(tick, 3);
        }
    }
    painter->restore();
}

void paintFocusRing(QPainter& painter, const QWidget* widget) {
    QStyleOptionFocusRect option;
    option.initFrom(widget);
    widget->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, widget);
}

void useApplicationStyle() { QApplication::setStyle(new AppStyle()); }

} // namespace kivo
