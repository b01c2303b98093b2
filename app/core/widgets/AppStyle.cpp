#include "core/widgets/AppStyle.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

namespace kivo {

AppStyle::AppStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}

void AppStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const {
    if (element != PE_IndicatorCheckBox) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const auto& palette = option->palette;
    const bool on = option->state & (State_On | State_NoChange);
    const bool enabled = option->state & State_Enabled;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (!enabled) painter->setOpacity(0.45);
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

void useApplicationStyle() { QApplication::setStyle(new AppStyle()); }

} // namespace kivo
