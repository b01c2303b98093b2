#include "core/widgets/SheenLabel.h"

#include "core/widgets/LogoMotion.h"

#include <QLinearGradient>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <chrono>

namespace kivo {

namespace {
constexpr double dimmedOpacity = 0.62;
} // namespace

SheenLabel::SheenLabel(const QString& text, double delay, Scheduler& main, ReduceMotion reduceMotion, QWidget* parent)
    : QLabel(text, parent), delay_(delay), main_(main), reduceMotion_(std::move(reduceMotion)) {}

void SheenLabel::refreshMotion() {
    still_ = reduceMotion_();
    if (still_ || !isVisible())
        frames_.stop();
    else if (!frames_.isRunning())
        frames_.start(Seconds(1.0 / 60), [this] { update(); });
    update();
}

void SheenLabel::showEvent(QShowEvent* event) {
    QLabel::showEvent(event);
    refreshMotion();
}

void SheenLabel::hideEvent(QHideEvent* event) {
    QLabel::hideEvent(event);
    frames_.stop();
}

void SheenLabel::paintEvent(QPaintEvent* event) {
    if (still_) {
        QLabel::paintEvent(event);
        return;
    }
    // The text as the label draws it, then dimmed, with the band of the full text over it.
    qreal ratio = devicePixelRatioF();
    QImage content((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    content.setDevicePixelRatio(ratio);
    content.fill(Qt::transparent);
    {
        QPainter text(&content);
        text.setFont(font());
        style()->drawItemText(&text, contentsRect(), QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                              isEnabled(), this->text(), foregroundRole());
    }

    auto wall = std::chrono::duration<double>(main_.clock().wall().time_since_epoch()).count();
    double phase = sheenPhase(secondsSinceReferenceDate(wall), delay_);
    auto area = contentsRect();
    QLinearGradient band(area.left(), 0, area.right() + 1, 0);
    for (double position : {0.0, phase - sheenHalfWidth, phase, phase + sheenHalfWidth, 1.0}) {
        position = std::clamp(position, 0.0, 1.0);
        band.setColorAt(position, QColor(0, 0, 0, static_cast<int>(255 * sheenAlpha(position, phase))));
    }
    QImage sheen = content;
    {
        QPainter mask(&sheen);
        mask.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        mask.fillRect(QRectF(QPointF(0, 0), QSizeF(size())), band);
    }
    QPainter painter(this);
    painter.setOpacity(dimmedOpacity);
    painter.drawImage(QPointF(0, 0), content);
    painter.setOpacity(1);
    painter.drawImage(QPointF(0, 0), sheen);
}

} // namespace kivo
