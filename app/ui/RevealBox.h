#pragma once

#include "common/Scheduler.h"
#include "common/Timer.h"

#include <QWidget>

namespace kivo {

// Holds one widget that comes in and goes out with a fade and a move from the top: it grows from no
// height to the content's while the content slides down into it and fades in, and the reverse on the
// way out. The steps run on the scheduler's clock, so they follow the application's main loop (and a
// test's virtual time). Hidden, it takes no space.
class RevealBox : public QWidget {
  public:
    static constexpr Seconds duration{0.2};

    RevealBox(QWidget* content, Scheduler& scheduler, QWidget* parent = nullptr);

    // Animated unless `animate` is false; a change back half-way turns round from where it is.
    void setRevealed(bool revealed, bool animate = true);
    bool revealed() const { return revealed_; }
    // 0 while out, 1 while in, between during the transition.
    double progress() const { return progress_; }
    QWidget* content() const { return content_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void step();
    void show(double progress);
    void placeContent();
    int fullHeight() const;

    QWidget* content_;
    Scheduler& scheduler_;
    RepeatingTimer frames_;
    bool revealed_ = false;
    double progress_ = 0;
    double from_ = 0;
    Seconds startedAt_{0};
};

} // namespace kivo
