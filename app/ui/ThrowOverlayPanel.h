#pragma once

#include "platform/services/Overlays.h"
#include "windows/ThrowOverlay.h"

#include <QPointer>
#include <QWidget>

#include <optional>

namespace kivo {

// The Window Throw overlay as a frameless, click-through, translucent panel over one screen. Where it
// stands and whether it shows is also published to the machine's overlay records ("window-throw"),
// where kivo-sim and tests see it; a show that only moves the preview publishes nothing, so following
// the pointer touches no machine state.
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
    // Read at the first show after an order-out, kept while the panel follows the pointer.
    std::optional<double> mainHeight_;
    std::optional<platform::OverlayWindow> published_;
};

} // namespace kivo
