/*
 * Charts what three quick wheel steps would do under given smooth-scroll settings, with a legend,
 * a summary line and axis labels. ScrollPreview owns the settings; the private PreviewCanvas holds
 * a reference to them, so storing new settings and calling update() is enough for the next paint
 * to use them. Each paint samples previewGlide at 181 evenly spaced times across chartSeconds and
 * plots speed against fullSpeed and travel against fullTravel, capping both at the top of the
 * plot. The summary and the accessibility description both come from previewDistance and
 * previewPeakSpeed.
 */
#include "mouse/pages/ScrollPreview.h"

#include "mouse/GlideCurve.h"
#include "mouse/pages/MouseCardParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace kivo {
namespace {

// The three wheel steps, in seconds, drawn as dashed vertical lines. E.g. at a plot width of 300,
// the step at 0.14 s sits at x = 12 + 300 × 0.14 / 1.4 = 42.
constexpr std::array<double, 3> stepTimes = {0.08, 0.14, 0.20};
// 180 segments, so the loop visits 181 points including both ends.
constexpr int samples = 180;
// Margin between the rounded background and the plot on every side.
constexpr double inset = 12;

QColor faded(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

int distance(const ScrollPreviewSettings& s) { return previewDistance(s.duration, s.acceleration, s.brake); }
int peakSpeed(const ScrollPreviewSettings& s) { return previewPeakSpeed(s.duration, s.acceleration, s.brake); }

class PreviewCanvas : public QWidget {
  public:
    PreviewCanvas(const ScrollPreviewSettings& settings, QWidget* parent) : QWidget(parent), settings_(settings) {
        setFixedHeight(142);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto secondary = palette().color(QPalette::PlaceholderText);
        const auto accent = palette().color(QPalette::Highlight);
        const double w = width(), h = height();
        // The floor of 1 keeps the plot size positive when the widget is smaller than twice the
        // inset.
        const double plotWidth = std::max(w - 2 * inset, 1.0), plotHeight = std::max(h - 2 * inset, 1.0);
        const double bottom = inset + plotHeight, right = inset + plotWidth;

        QPainterPath background;
        background.addRoundedRect(QRectF(0, 0, w, h), 10, 10);
        painter.fillPath(background, faded(secondary, 0.07));

        painter.setPen(QPen(faded(secondary, 0.15), 1));
        // Faint guide lines at a quarter, half and three quarters of the plot height.
        for (double share : {0.25, 0.5, 0.75}) {
            double y = inset + plotHeight * share;
            painter.drawLine(QPointF(inset, y), QPointF(right, y));
        }

        QPen steps(faded(secondary, 0.22), 1, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        steps.setDashPattern({3, 3});
        steps.setMiterLimit(10);
        painter.setPen(steps);
        for (double t : stepTimes) {
            double x = inset + plotWidth * t / ScrollPreview::chartSeconds;
            painter.drawLine(QPointF(x, inset), QPointF(x, bottom));
        }

        QPainterPath speed, travel;
        for (int i = 0; i <= samples; ++i) {
            double t = ScrollPreview::chartSeconds * i / samples;
            double x = inset + plotWidth * i / samples;
            // Speed and travel are scaled to their full values and capped at 1, so anything above
            // fullSpeed or fullTravel runs along the top edge. E.g. a velocity of 800 against 1600
            // puts the point halfway up the plot.
            auto curve = previewGlide(t, settings_.duration, settings_.acceleration, settings_.brake);
            QPointF speedPoint(x,
                               inset + plotHeight * (1 - std::min(curve.velocity(t) / ScrollPreview::fullSpeed, 1.0)));
            QPointF travelPoint(x, inset +
                                       plotHeight * (1 - std::min(curve.position(t) / ScrollPreview::fullTravel, 1.0)));
            if (i == 0) {
                speed.moveTo(speedPoint);
                travel.moveTo(travelPoint);
            } else {
                speed.lineTo(speedPoint);
                travel.lineTo(travelPoint);
            }
        }

        // The fill runs from the bottom-left corner, along the speed curve (connectPath joins it
        // with a straight line), down to the bottom-right corner, then closes, shading the area
        // under the speed line.
        QPainterPath area;
        area.moveTo(inset, bottom);
        area.connectPath(speed);
        area.lineTo(right, bottom);
        area.closeSubpath();
        painter.fillPath(area, faded(accent, 0.12));

        QPen speedPen(accent, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        speedPen.setMiterLimit(10);
        painter.strokePath(speed, speedPen);

        QPen travelPen(secondary, 2, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        // Qt's dashes are in units of the pen width.
        travelPen.setDashPattern({5.0 / 2, 4.0 / 2});
        travelPen.setMiterLimit(10);
        painter.strokePath(travel, travelPen);
    }

  private:
    // A reference into the owning ScrollPreview's settings. The canvas is its child and is
    // destroyed with it, so the reference stays valid.
    const ScrollPreviewSettings& settings_;
};

// The short diagonal stroke of a legend entry, in its line's colour.
class LegendMark : public QWidget {
  public:
    LegendMark(QPalette::ColorRole role, QWidget* parent) : QWidget(parent), role_(role) { setFixedSize(12, 12); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(role_), 1.6, Qt::SolidLine, Qt::RoundCap));
        // A stroke from lower left to upper right inside the 12-pixel square, drawn in the colour
        // of the line it labels.
        painter.drawLine(QPointF(2, 10), QPointF(10, 2));
    }

  private:
    QPalette::ColorRole role_;
};

QWidget* legendEntry(QPalette::ColorRole role, const QString& text, QWidget* parent) {
    auto* entry = new QWidget(parent);
    auto* layout = new QHBoxLayout(entry);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(new LegendMark(role, entry));
    auto* label = new QLabel(text, entry);
    label->setFont(footnoteFont(label->font()));
    // The mark carries the colour; the accent is too light for text this small.
    setSecondaryTone(label);
    // The summary beside the legend gives way first.
    keepWholeText(label);
    layout->addWidget(label);
    return entry;
}

} // namespace

QString scrollPreviewSummary(const ScrollPreviewSettings& settings) {
    // Distance fills %1 and peak speed fills %2, both as whole pixels.
    return QString::fromUtf8("%1 px travel · %2 px/s peak").arg(distance(settings)).arg(peakSpeed(settings));
}

QString scrollPreviewAccessibleValue(const ScrollPreviewSettings& settings) {
    return QString("%1 pixels traveled, peak speed %2 pixels per second")
        .arg(distance(settings))
        .arg(peakSpeed(settings));
}

ScrollPreview::ScrollPreview(QWidget* parent)
    : QWidget(parent), canvas_(new PreviewCanvas(settings_, this)), summary_(new QLabel(this)) {
    setAccessibleName("Scroll preview for three quick wheel steps");
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    stack->addWidget(canvas_);

    auto* legend = new QHBoxLayout();
    legend->setSpacing(12);
    legend->addWidget(legendEntry(QPalette::Highlight, "Speed", this));
    legend->addWidget(legendEntry(QPalette::PlaceholderText, "Travel", this));
    legend->addStretch(1);
    legend->addSpacing(4);
    summary_->setFont(monospacedDigits(footnoteFont(summary_->font())));
    setSecondaryTone(summary_);
    summary_->setWordWrap(true);
    summary_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    legend->addWidget(summary_);
    stack->addLayout(legend);

    auto* axis = new QHBoxLayout();
    // fromUtf8 keeps the en dash of the range label intact.
    for (const char* text : {"Three quick wheel steps", "0–800 ms"}) {
        auto* label = new QLabel(QString::fromUtf8(text), this);
        label->setFont(footnoteFont(label->font()));
        setTertiaryTone(label);
        axis->addWidget(label);
        // The stretch goes in after the first label only, which pushes the second label to the
        // right edge.
        if (axis->count() == 1) axis->addStretch(1);
    }
    stack->addLayout(axis);
    // Calls showSettings directly, because setSettings would return early when comparing settings_
    // with itself, leaving the summary empty.
    showSettings(settings_);
}

void ScrollPreview::setSettings(const ScrollPreviewSettings& settings) {
    // Planning the glides of the summary and the chart is the costly part: only new settings pay for it.
    if (settings == settings_) return;
    showSettings(settings);
}

void ScrollPreview::showSettings(const ScrollPreviewSettings& settings) {
    settings_ = settings;
    summary_->setText(scrollPreviewSummary(settings_));
    setAccessibleDescription(scrollPreviewAccessibleValue(settings_));
    // No data is passed: the canvas repaints from the settings_ it references.
    canvas_->update();
}

} // namespace kivo
