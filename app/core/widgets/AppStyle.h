#pragma once

#include <QColor>
#include <QPalette>
#include <QProxyStyle>

namespace kivo {

// Fusion with kivo's own switches: Fusion draws a check box's box in the window's own colours, which
// leaves an unchecked switch invisible on a dark or glass page. Ours draws the box from the text colour,
// so it shows on any background, and fills it with the accent colour when on.
//
// Every control that has the keyboard's focus shows it with one ring in the focus colour (Fusion's own
// marks are a faint outline, and none at all on a switch without text), and a disabled slider fades as a
// disabled switch does.
class AppStyle : public QProxyStyle {
  public:
    AppStyle();
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
};

// The focus ring's colour for the palette's appearance: 3:1 or more against the surfaces, buttons and accent
// fills of that appearance (the accent colour itself is not: it is one of those fills).
QColor focusRingColor(const QPalette& palette);

// Draws the focus ring inside a control that paints itself, when the keyboard has given it the focus.
void paintFocusRing(QPainter& painter, const QWidget* widget);

// Makes AppStyle the application's style; the application and its tests call it once, after creating the
// application object.
void useApplicationStyle();

} // namespace kivo
