/*
 * Shows the throw overlay as one lazily created top-level widget over a screen, turning the
 * screen's y-up coordinates into the panel's y-down ones. Each show moves and repaints the widget,
 * then publishes its frame and visibility under one overlay record; identical records are not
 * written again. orderOut hides the widget and publishes it as invisible, and close deletes the
 * widget and removes the record. The main display's height is cached from one show until the next
 * order-out.
 */
#include "ui/ThrowOverlayPanel.h"

#include "platform/core/Machine.h"
#include "platform/services/Overlays.h"
#include "windows/WindowAccess.h"

#include <QPainter>
#include <QPainterPath>

namespace kivo {

namespace {
// The single record name that publish writes and close removes.
constexpr const char* recordName = "window-throw";

// Draws the preview outline and the dot where the hold began; in the panel's own coordinates (y down).
class ThrowOverlayView : public QWidget {
  public:
    std::optional<QRectF> preview;
    QPointF origin;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor blue(0, 122, 255);
        if (preview) {
            QColor fill = blue;
            // The stroke is 3 points wide and inset by half its width (1.5), so the whole line
            // stays inside the preview rectangle.
            fill.setAlphaF(0.22f);
            painter.fillRect(*preview, fill);
            QColor stroke = blue;
            stroke.setAlphaF(0.9f);
            painter.setPen(QPen(stroke, 3));
            painter.drawRect(preview->adjusted(1.5, 1.5, -1.5, -1.5));
        }
        // The dot is drawn only when the origin falls inside this panel, centred on it with a
        // 10-point diameter.
        if (rect().contains(origin.toPoint())) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(blue);
            painter.drawEllipse(QRectF(origin.x() - 5, origin.y() - 5, 10, 10));
        }
    }
};
} // namespace

// Closing here removes the overlay record along with the widget.
ThrowOverlayPanel::~ThrowOverlayPanel() { close(); }

void ThrowOverlayPanel::show(const Screen& screen, const std::optional<Rect>& preview, Point origin) {
    // QPointer becomes null once the widget is destroyed, so a show after close builds a fresh
    // panel.
    if (!panel_) {
        auto* view = new ThrowOverlayView();
        view->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                             Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
        view->setAttribute(Qt::WA_TranslucentBackground);
        view->setAttribute(Qt::WA_ShowWithoutActivating);
        view->setObjectName("throwOverlay");
        panel_ = view;
    }
    screen_ = screen;
    // The height is read once per visible stretch; when it is unavailable, the screen's own maxY
    // is used instead.
    if (!mainHeight_) mainHeight_ = mainDisplayHeight();
    const double height = mainHeight_.value_or(screen.frame.maxY());
    auto* view = static_cast<ThrowOverlayView*>(panel_.data());
    // Qt places windows with y down from the main display's top.
    Rect top = flipped(screen.frame, height);
    view->setGeometry(static_cast<int>(top.x), static_cast<int>(top.y), static_cast<int>(top.width),
                      static_cast<int>(top.height));
    // Example: with a screen frame at x 1440, y 0 and height 900, the point (1500, 800) becomes
    // (60, 100).
    auto local = [&](Point p) { return QPointF(p.x - screen.frame.x, screen.frame.maxY() - p.y); };
    view->origin = local(origin);
    view->preview.reset();
    // The preview's maxY is its top edge in y-up coordinates, so it gives the local top.
    if (preview)
        view->preview =
            QRectF(preview->x - screen.frame.x, screen.frame.maxY() - preview->maxY(), preview->width, preview->height);
    view->update();
    view->show();
    view->raise();
    // While only the preview moves, the frame and visibility are unchanged, so publish writes
    // nothing.
    publish(true);
}

void ThrowOverlayPanel::orderOut() {
    // Does nothing when the panel was never shown or is already hidden, so no second invisible
    // record is published.
    if (!panel_ || !panel_->isVisible()) return;
    panel_->hide();
    publish(false);
    // Cleared after publishing, so the next show reads the display height afresh.
    mainHeight_.reset();
}

void ThrowOverlayPanel::close() {
    if (!panel_) return;
    delete panel_.data();
    mainHeight_.reset();
    published_.reset();
    // Removal failures are swallowed because the destructor calls close.
    try {
        platform::removeOverlayWindow(recordName);
    } catch (const platform::MachineError&) {
    }
}

void ThrowOverlayPanel::publish(bool visible) {
    platform::OverlayWindow record;
    // The same height rule as show, so the record matches the widget's placement.
    const double height = mainHeight_.value_or(screen_.frame.maxY());
    Rect top = flipped(screen_.frame, height);
    record.x = top.x;
    record.y = top.y;
    record.width = top.width;
    record.height = top.height;
    record.level = 25;
    record.collectionBehavior = 321;
    record.visible = visible;
    // An unchanged record returns here.
    if (published_ == record) return;
    try {
        platform::publishOverlayWindow(recordName, record);
        // Updated only on success, so a failed publish is tried again on the next show.
        published_ = record;
    } catch (const platform::MachineError&) {
    }
}

} // namespace kivo
