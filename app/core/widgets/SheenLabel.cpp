/*
 * Paints a label whose text rests dimmed, or in its own tone, while a band of the primary text
 * colour sweeps across it. refreshMotion and the show and hide events start and stop a frame timer
 * that only calls update. paintEvent draws QLabel's plain text while still_ is set. Otherwise it
 * draws the cached text_ from textImage, copies the band's strip of sheenText_ into the scratch
 * image band_, masks that with the gradient and draws it on top.
 */
#include "core/widgets/SheenLabel.h"

#include "core/widgets/LogoMotion.h"

#include <QLinearGradient>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <chrono>

namespace kivo {

namespace {
// Text in the primary colour rests dimmed, which still reads; text in a tone of its own rests in it.
constexpr double dimmedOpacity = 0.62;
} // namespace

SheenLabel::SheenLabel(const QString& text, double delay, Scheduler& main, ReduceMotion reduceMotion, QWidget* parent)
    : QLabel(text, parent), delay_(delay), main_(main), reduceMotion_(std::move(reduceMotion)) {}

void SheenLabel::refreshMotion() {
    still_ = reduceMotion_();
    // A still or hidden label stops the timer; otherwise the timer starts unless it already runs.
    // The update below repaints in either case, so a label that just turned still shows plain at
    // once.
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

const QImage& SheenLabel::textImage() {
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    // The cache is kept only while everything drawItemText reads matches. A new text, font,
    // palette, enabled state, alignment, size or pixel ratio redraws both images.
    if (text_.size() == pixels && text_.devicePixelRatio() == ratio && drawnText_ == text() && drawnFont_ == font() &&
        drawnPalette_ == palette() && drawnEnabled_ == isEnabled() && drawnAlignment_ == alignment())
        return text_;
    // At rest in its own tone; the band in the primary text colour.
    auto draw = [&](QPalette::ColorRole role) {
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setFont(font());
        style()->drawItemText(&painter, contentsRect(), QStyle::visualAlignment(layoutDirection(), alignment()),
                              palette(), isEnabled(), text(), role);
        return image;
    };
    text_ = draw(foregroundRole());
    sheenText_ = draw(QPalette::WindowText);
    drawnText_ = text();
    drawnFont_ = font();
    drawnPalette_ = palette();
    drawnEnabled_ = isEnabled();
    drawnAlignment_ = alignment();
    // band_ is remade at the same pixel size. Each frame overwrites the strip it uses before
    // drawing it.
    band_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    band_.setDevicePixelRatio(ratio);
    return text_;
}

void SheenLabel::paintEvent(QPaintEvent* event) {
    if (still_) {
        QLabel::paintEvent(event);
        return;
    }
    const QImage& text = textImage();
    // The phase comes from the scheduler's wall clock and the delay alone, so the label keeps no
    // animation state between frames.
    auto wall = std::chrono::duration<double>(main_.clock().wall().time_since_epoch()).count();
    double phase = sheenPhase(secondsSinceReferenceDate(wall), delay_);
    auto area = contentsRect();
    QLinearGradient gradient(area.left(), 0, area.right() + 1, 0);
    // Stops sit at both ends, at the band's edges and at its centre. They are clamped so that a
    // band partly past an edge still gives positions between 0 and 1.
    for (double position : {0.0, phase - sheenHalfWidth, phase, phase + sheenHalfWidth, 1.0}) {
        position = std::clamp(position, 0.0, 1.0);
        gradient.setColorAt(position, QColor(0, 0, 0, static_cast<int>(255 * sheenAlpha(position, phase))));
    }
    QPainter painter(this);
    painter.setOpacity(foregroundRole() == QPalette::WindowText ? dimmedOpacity : 1.0);
    painter.drawImage(QPointF(0, 0), text);
    painter.setOpacity(1);
    // Outside the band the gradient is clear: only the band's columns are masked and drawn.
    const double left = area.left() + (phase - sheenHalfWidth) * (area.width() + 1);
    const double right = area.left() + (phase + sheenHalfWidth) * (area.width() + 1);
    QRectF strip = QRectF(QPointF(left, 0), QPointF(right, height())).intersected(QRectF(rect()));
    if (strip.isEmpty()) return;
    // A source rectangle counts the image's own pixels.
    const QRectF pixels(strip.topLeft() * text.devicePixelRatio(), strip.size() * text.devicePixelRatio());
    {
        QPainter mask(&band_);
        // Source mode replaces what the strip held from the last frame. DestinationIn then keeps
        // the text only as opaque as the gradient is there.
        mask.setCompositionMode(QPainter::CompositionMode_Source);
        mask.drawImage(strip, sheenText_, pixels);
        mask.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        mask.fillRect(strip, gradient);
    }
    painter.drawImage(strip, band_, pixels);
}

} // namespace kivo
