#pragma once

#include <QIcon>
#include <QWidget>

#include <string>

class QPainter;

namespace kivo {

// The icon of a system symbol name that pages use ("display.2", "gearshape" ...): a line drawing of our
// own in the palette's text colour at paint time, so it follows the appearance. A name without a drawing
// gets a plain rounded square.
QIcon symbolIcon(const std::string& name);

// Whether the name has a drawing of its own.
bool hasSymbolDrawing(const std::string& name);

// Draws a symbol centred in the largest square that fits the rectangle.
void paintSymbol(QPainter& painter, const QRectF& rect, const std::string& name, const QColor& color);

// A symbol as a widget of a fixed square size, drawn in the widget's own palette when painted: the text
// colour, or the secondary (placeholder) colour for the secondary style.
class SymbolView : public QWidget {
  public:
    SymbolView(std::string name, int size, bool secondary = false, QWidget* parent = nullptr);
    const std::string& name() const { return name_; }
    void setName(const std::string& name);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::string name_;
    bool secondary_;
};

} // namespace kivo
