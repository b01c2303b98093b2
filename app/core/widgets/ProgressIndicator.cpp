/*
 * Draws eight spokes around the centre. While the widget is shown, a basic timer started in
 * showEvent and stopped in hideEvent moves the darkest spoke on by one every 90 ms, a full turn in
 * 720 ms.
 */
#include "core/widgets/ProgressIndicator.h"

#include <QPainter>
#include <QTimerEvent>

#include <cmath>
#include <numbers>

namespace kivo {
namespace {
constexpr int spokes = 8;
constexpr int stepMilliseconds = 90;
} // namespace

ProgressIndicator::ProgressIndicator(int size, QWidget* parent) : QWidget(parent), size_(size) {
    setFixedSize(size, size);
    setAccessibleName("Working");
}

void ProgressIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    // At the default size of 16 the spokes run from 3.15 to 7 points out, and the pen is about
    // 1.78 wide, so the round caps stay inside the widget.
    const double outer = size_ / 2.0 - 1, inner = outer * 0.45;
    QColor color = palette().color(QPalette::WindowText);
    for (int spoke = 0; spoke < spokes; ++spoke) {
        // The leading spoke is darkest; the ones behind it fade.
        int age = (step_ - spoke + spokes) % spokes;
        color.setAlphaF(static_cast<float>(1.0 - age * 0.8 / spokes));
        painter.setPen(QPen(color, std::max(1.5, size_ / 9.0), Qt::SolidLine, Qt::RoundCap));
        // Spoke 0 points straight up; since y grows downward, rising angles turn clockwise.
        double angle = spoke * 2 * std::numbers::pi / spokes - std::numbers::pi / 2;
        QPointF direction(std::cos(angle), std::sin(angle));
        painter.drawLine(centre + direction * inner, centre + direction * outer);
    }
}

void ProgressIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_.start(stepMilliseconds, this);
}

void ProgressIndicator::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_.stop();
}

void ProgressIndicator::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_.timerId()) return QWidget::timerEvent(event);
    step_ = (step_ + 1) % spokes;
    update();
}

} // namespace kivo
