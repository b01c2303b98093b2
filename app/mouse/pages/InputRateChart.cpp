/*
 * Turns a list of input-rate samples into a line chart. inputRateChartScale picks the vertical
 * full scale from the peak sample, and inputRateChartPoints maps each sample to a point in a given
 * size from that scale. InputRateChart keeps the samples and, on each paint, draws a faint rounded
 * background, three grid lines and the line through those points. setSamples asks for a repaint
 * only when the list really changes.
 */
#include "mouse/pages/InputRateChart.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace kivo {

int inputRateChartScale(const std::vector<int>& samples) {
    const int peak = samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end());
    // The product is formed in long long so that six times a very large peak cannot overflow int.
    const long long product = static_cast<long long>(peak) * 6;
    // Worked numbers: a peak of 100 gives 600, at least 500, so the scale is 120 and the peak sits
    // at 100/120, five sixths of the height. A peak of 80 gives 480, so the scale stays 100. An
    // empty list gives peak 0 and scale 100.
    return product >= 500 ? static_cast<int>(product / 5) : 100;
}

std::vector<QPointF> inputRateChartPoints(const std::vector<int>& samples, QSizeF size) {
    std::vector<QPointF> points;
    if (samples.size() < 2) return points;
    const double scale = inputRateChartScale(samples);
    // The divisor for the x positions, which is never zero because fewer than two samples returned
    // above.
    const double last = static_cast<double>(samples.size() - 1);
    points.reserve(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        points.emplace_back(size.width() * static_cast<double>(i) / last,
                            size.height() - size.height() * samples[i] / scale);
    return points;
}

InputRateChart::InputRateChart(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAccessibleName("Mouse input rate history");
}

void InputRateChart::setSamples(std::vector<int> samples) {
    // An equal list returns early, so repeated identical updates cause no repaint.
    if (samples == samples_) return;
    samples_ = std::move(samples);
    update();
}

void InputRateChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double h = height();
    QColor secondary = palette().color(QPalette::PlaceholderText);

    QPainterPath background;
    background.addRoundedRect(QRectF(0, 0, w, h), 10, 10);
    QColor fill = secondary;
    fill.setAlphaF(0.07);
    painter.fillPath(background, fill);

    QColor grid = secondary;
    grid.setAlphaF(0.12);
    painter.setPen(QPen(grid, 1));
    for (double fraction : {0.25, 0.5, 0.75}) painter.drawLine(QPointF(0, h * fraction), QPointF(w, h * fraction));

    const auto points = inputRateChartPoints(samples_, QSizeF(w, h));
    // With fewer than two samples only the background and grid are drawn.
    if (points.empty()) return;
    QPainterPath line;
    line.moveTo(points.front());
    for (std::size_t i = 1; i < points.size(); ++i) line.lineTo(points[i]);
    QPen pen(palette().color(QPalette::Highlight), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    painter.strokePath(line, pen);
}

} // namespace kivo
