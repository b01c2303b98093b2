#pragma once

#include "common/Scheduler.h"
#include "common/Timer.h"
#include "core/widgets/AnimatedLogo.h"

#include <QLabel>

namespace kivo {

// A text with a shimmer: drawn dimmed, with a band of full opacity sweeping across it from leading to
// trailing every 2.8 s, starting `delay` seconds later than a label without one. With reduce motion on
// it is a plain label. Its frame timer runs only while it is shown.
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
    double delay_;
    Scheduler& main_;
    ReduceMotion reduceMotion_;
    bool still_ = true;
    RepeatingTimer frames_{main_};
};

} // namespace kivo
