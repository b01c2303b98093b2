#pragma once

#include <QIcon>
#include <QWidget>

#include <set>
#include <string>

class QPainter;

namespace kivo {

// The icon of a system symbol name that pages use ("display.2", "gearshape" ...): a line drawing of our
// own in the palette's text colour at paint time, so it follows the appearance. A name without a drawing
// gets a plain rounded square.
QIcon symbolIcon(const std::string& name);

// Whether the name has a drawing of its own.
bool hasSymbolDrawing(const std::string& name);

// The names this process was asked to draw without a drawing of their own (each is also logged once).
std::set<std::string> symbolsDrawnWithoutDrawing();

// Draws a symbol centred in the largest square that fits the rectangle.
void paintSymbol(QPainter& painter, const QRectF& rect, const std::string& name, const QColor& color);

// A widget of a fixed square size that shows a named symbol, the name also its accessible name; a new
// name repaints it.
class SymbolWidget : public QWidget {
  public:
    SymbolWidget(std::string name, int side, QWidget* parent);
    const std::string& name() const { return name_; }
    void setName(const std::string& name);

  private:
    std::string name_;
};

// A symbol drawn in the widget's own palette when painted, in its foreground role: the text colour, the
// secondary tone for the secondary style, or whatever role a page gives it (the accent colour).
class SymbolView : public SymbolWidget {
  public:
    SymbolView(std::string name, int size, bool secondary = false, QWidget* parent = nullptr);
    // Turns the drawing clockwise about its centre (a chevron pointing down).
    void setAngle(double degrees);
    double angle() const { return angle_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    double angle_ = 0;
};

// A symbol in the text colour on a faint rounded tile (a card's icon).
class SymbolTile : public SymbolWidget {
  public:
    SymbolTile(std::string name, int side, int cornerRadius, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int radius_;
};

} // namespace kivo
