#include "core/widgets/Tones.h"

#include <QEvent>
#include <QWidget>

namespace kivo {

// A role rather than a colour, so the text follows the appearance.
void setSecondaryTone(QWidget* widget) { widget->setForegroundRole(QPalette::PlaceholderText); }

QColor warningColor(const QPalette& palette) {
    const bool dark = palette.color(QPalette::Window).lightness() < 128;
    return dark ? QColor(255, 159, 10) : QColor(168, 72, 0);
}

namespace {
// Sets the warning colour on its widget, now and whenever the palette it inherits changes.
class WarningTone : public QObject {
  public:
    explicit WarningTone(QWidget* widget) : QObject(widget) {
        widget->installEventFilter(this);
        follow(widget);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::PaletteChange) follow(static_cast<QWidget*>(watched));
        return QObject::eventFilter(watched, event);
    }

  private:
    static void follow(QWidget* widget) {
        auto palette = widget->palette();
        const auto colour = warningColor(palette);
        if (palette.color(QPalette::WindowText) == colour && palette.isBrushSet(QPalette::Active, QPalette::WindowText))
            return;
        // Only the text role is set, so the rest still follows the appearance.
        palette.setColor(QPalette::WindowText, colour);
        widget->setPalette(palette);
    }
};
} // namespace

void setWarningTone(QWidget* widget) { new WarningTone(widget); }

} // namespace kivo
