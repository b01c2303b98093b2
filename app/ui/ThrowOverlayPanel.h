#pragma once

#include "windows/ThrowOverlay.h"

#include <QPointer>
#include <QWidget>

namespace kivo {

// The Window Throw overlay as a frameless, click-through, translucent panel over one screen. Each show,
// order-out and close is also published to the machine's overlay records ("window-throw"), where
// kivo-sim and tests see it.
class ThrowOverlayPanel : public ThrowOverlay {
  public:
    ThrowOverlayPanel() = default;
    ~ThrowOverlayPanel() override;
    void show(const Screen& screen, const std::optional<Rect>& preview, Point origin) override;
    void orderOut() override;
    void close() override;

    QWidget* panel() const { return panel_; }

  private:
    void publish(bool visible);

    QPointer<QWidget> panel_;
    Screen screen_;
    std::optional<double> mainHeight_;
};

} // namespace kivo
