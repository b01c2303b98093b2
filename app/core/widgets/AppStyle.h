#pragma once

#include <QProxyStyle>

namespace kivo {

// Fusion with kivo's own switches: Fusion draws a check box's box in the window's own colours, which
// leaves an unchecked switch invisible on a dark or glass page. Ours draws the box from the text colour,
// so it shows on any background, and fills it with the accent colour when on.
class AppStyle : public QProxyStyle {
  public:
    AppStyle();
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

// Makes AppStyle the application's style; the application and its tests call it once, after creating the
// application object.
void useApplicationStyle();

} // namespace kivo
