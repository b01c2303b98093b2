#pragma once

#include "common/Scheduler.h"
#include "common/Timer.h"
#include "core/widgets/AnimatedLogo.h"

#include <QImage>
#include <QLabel>

namespace kivo {

// A text with a shimmer: drawn dimmed (a text in a tone of its own, such as the secondary one, rests in
// that tone, which is dim already), with a band of the primary text colour at full opacity sweeping across
// it from leading to trailing every 2.8 s, starting `delay` seconds later than a label without one. With reduce motion
// on it is a plain label. Its frame timer runs only while it is shown. A frame draws the text it keeps and masks only
// the band with the gradient: the text is drawn again only when it, its size or its look changed.
class SheenLabel : public QLabel {
  public:
    SheenLabel(const QString& text, double delay, Scheduler& main, ReduceMotion reduceMotion,
               QWidget* parent = nullptr);

    bool isAnimating() const { return frames_.isRunning(); }
    // Reads the reduce-motion option again (it changed).
    void refreshMotion();

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    // The text as the label draws it, made again only when something that shows in it changed.
    const QImage& textImage();

    double delay_;
    Scheduler& main_;
    ReduceMotion reduceMotion_;
    bool still_ = true;
    RepeatingTimer frames_{main_};
    QImage text_;
    // The text in the primary colour, which the band reveals.
    QImage sheenText_;
    QImage band_;
    // What text_ was drawn from.
    QString drawnText_;
    QFont drawnFont_;
    QPalette drawnPalette_;
    bool drawnEnabled_ = true;
    Qt::Alignment drawnAlignment_;
};

} // namespace kivo
