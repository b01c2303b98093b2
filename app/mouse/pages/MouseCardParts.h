#pragma once

#include <QLabel>
#include <QSlider>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>

class QHBoxLayout;

namespace kivo {

class GlassSurface;
class KIVOSounds;

// The text styles the mouse cards use, from the widget's own font.
QFont headlineFont(QFont font);
QFont scaledFont(QFont font, double factor);
inline constexpr double subheadlineScale = 0.92;
inline constexpr double calloutScale = 0.95;
inline constexpr double footnoteScale = 0.85;
inline constexpr double captionScale = 0.8;

// A wrapped text in the secondary style at the given scale.
QLabel* secondaryText(const QString& text, double scale, QWidget* parent);

// A text led by a system symbol; its font and colour role are the caller's.
class SymbolLabel : public QWidget {
  public:
    SymbolLabel(const std::string& symbol, const QString& text, QWidget* parent = nullptr);
    QLabel* textLabel() const { return text_; }
    QString text() const { return text_->text(); }
    void setText(const QString& text) { text_->setText(text); }
    void setTextFont(const QFont& font);

  private:
    QLabel* icon_;
    QLabel* text_;
};

// A card of the Mouse page: the glass surface in a rounded rectangle of radius 18.
GlassSurface* mouseCard(QWidget* parent = nullptr);

// A value with exactly two fraction digits in the user's locale.
QString twoFractionDigits(double value);

// A value label of fixed width, trailing-aligned, with digits of even width.
QLabel* valueLabel(int width, QWidget* parent);

// A horizontal slider over a range of fractional values in steps of 0.01. Only the user's moves reach
// onChange: showing the controller's value is quiet. Starting a drag plays the control sound.
class ValueSlider : public QSlider {
  public:
    ValueSlider(double minimum, double maximum, KIVOSounds* sounds, QWidget* parent = nullptr);
    double value() const;
    // Shows a value without reporting it; a value the user is dragging is left alone.
    void showValue(double value);
    // Moves the slider as the user would (a click on the track or a key), reporting the value.
    void moveTo(double value);
    std::function<void(double)> onChange;

  private:
    static constexpr double steps = 100.0;
};

} // namespace kivo
