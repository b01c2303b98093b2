#pragma once

#include "common/Scheduler.h"
#include "common/Timer.h"
#include "core/widgets/LogoMotion.h"

#include <QWidget>

#include <array>
#include <functional>
#include <optional>

namespace kivo {

// Whether the system's reduce-motion option is on; read each time a movement would start.
using ReduceMotion = std::function<bool()>;

// The application's brick logo: a cube of 18 bricks that drop into place bottom row first when the logo
// is shown, fly off and rebuild when it is clicked, and ripple from left to right when the pointer
// enters it. With reduce motion on it stands built and never moves. Every timer belongs to the logo and
// stops when it is hidden.
class AnimatedLogo : public QWidget {
  public:
    // Movements are timed on the main queue's clock.
    AnimatedLogo(Scheduler& main, ReduceMotion reduceMotion, QWidget* parent = nullptr);

    bool isBuilt() const { return isBuilt_; }
    int waveCount() const { return waveCount_; }
    bool isHovered() const { return isHovered_; }
    // A movement, the rebuild after a click or the first build waits or runs.
    bool isAnimating() const;

    // The user's click and the pointer entering (true) or leaving (false); the widget's events call them.
    void click();
    void hoverChanged(bool hovered);

    QSize sizeHint() const override { return {92, 92}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width; }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    enum class Movement { none, build, fall };
    void setBuilt(bool built, Movement movement);
    void startFrames();
    void frame();
    double now() const;

    Scheduler& main_;
    ReduceMotion reduceMotion_;
    bool isBuilt_ = false;
    int waveCount_ = 0;
    bool isHovered_ = false;
    bool pressed_ = false;
    // Each brick's progress into place: 0 above it and clear, 1 standing in it.
    std::array<Transition, logoBrickCount> bricks_{};
    std::optional<double> waveStart_;
    OneShotTimer firstBuild_{main_};
    OneShotTimer rebuild_{main_};
    RepeatingTimer frames_{main_};
};

} // namespace kivo
