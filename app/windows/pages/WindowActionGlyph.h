#pragma once

#include "windows/WindowGeometry.h"

#include <QRectF>
#include <QWidget>

#include <optional>
#include <string>

namespace kivo {

// The rectangle an action's thumbnail highlights, in fractions with y from the bottom: the action's unit
// rectangle, or a stand-in for the few sized actions that have none; nothing for the others.
std::optional<Rect> glyphUnitRect(const std::string& actionID);
// Where the highlight lies in a width × height thumbnail (top-left origin), inside a 2-point margin.
QRectF glyphHighlight(const Rect& unit, double width, double height);
// The symbol of an action without a rectangle.
std::string glyphSymbol(const std::string& actionID);

// The thumbnail of a window action: a small screen with the part the action gives the window
// highlighted in the accent colour, or a symbol for actions that do not place the window by fractions.
// Its height is its width × 0.68, rounded. Hidden from accessibility.
class WindowActionGlyph : public QWidget {
  public:
    WindowActionGlyph(std::string actionID, int width, QWidget* parent = nullptr);

    void setAction(std::string actionID);
    const std::string& action() const { return action_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::string action_;
};

} // namespace kivo
