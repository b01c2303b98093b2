#pragma once

#include "core/widgets/PageBlocks.h"
#include "core/widgets/ShortcutRecorderView.h"
#include "core/widgets/ValueSlider.h"

#include <QFont>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QVBoxLayout;

namespace kivo {

class KIVOSounds;
class MouseController;
class ResetToDefaultButton;
class SymbolView;
class TitledRowLayout;

// What the smooth-scrolling and turbo-click cards of the Mouse page are made with.
struct MouseSectionEnvironment {
    MouseController& mouse;
    // Plays the switches' toggle sound and the sliders' control sound when given.
    KIVOSounds* sounds = nullptr;
    // The recording flag and beep of the turbo card's pause/resume recorder.
    ShortcutRecorderEnvironment recorder;
};

// The tertiary tone: the secondary one (PageBlocks), faded.
void setTertiaryTone(QWidget* widget);

// A wrapped text in the secondary tone and the given font.
QLabel* secondaryText(const QString& text, const QFont& font, QWidget* parent);

// A text led by a system symbol of the text's height. A secondary label draws both in the secondary
// tone.
class SymbolLabel : public QWidget {
  public:
    SymbolLabel(const std::string& symbol, const QString& text, const QFont& font, QWidget* parent = nullptr,
                bool secondary = false);
    QLabel* textLabel() const { return text_; }
    SymbolView* symbol() const { return symbol_; }
    QString text() const { return text_->text(); }
    void setText(const QString& text) { text_->setText(text); }

  private:
    SymbolView* symbol_;
    QLabel* text_;
};

// A card of the Mouse page: the glass surface in a rounded rectangle of radius 18, as wide as the page
// allows.
class MouseCard : public GlassSurface {
  public:
    explicit MouseCard(QWidget* parent = nullptr);
    // The card's content, stacked leading from the top, padded on its edges.
    QVBoxLayout* stack(int horizontalPadding, int verticalPadding, int spacing);
};

// A value with exactly two fraction digits in the user's locale.
QString twoFractionDigits(double value);

// A value label of fixed width, trailing-aligned, with digits of even width.
QLabel* valueLabel(int width, QWidget* parent);

// A row's title in a frame `width` points wide while the row has room; on a narrow page it gives way.
QLabel* rowTitle(const QString& text, int width, QWidget* parent);

// One slider row of the Mouse page's cards: the title in 150 points, the slider, the value text (72
// points unless told) and, with a default value, the reset button; a caption under the slider when
// given. On a row too narrow for the whole title beside a usable slider, the title goes above them. It
// keeps no value: its owner shows the controller's value on every redraw, and each move of the slider or
// a reset goes to `set`.
class SettingSliderRow : public QWidget {
  public:
    SettingSliderRow(const QString& title, const QString& caption, SliderScale scale,
                     std::optional<double> defaultValue, std::function<void(double)> set, KIVOSounds* sounds,
                     QWidget* parent = nullptr, int valueWidth = 72);

    // The value and its text, with the accessibility value.
    void show(double value, const QString& valueText, const QString& accessibleValue);
    void setTitle(const QString& title);

    QLabel* titleLabel() const { return title_; }
    ValueSlider* slider() const { return slider_; }
    QLabel* valueLabel() const { return value_; }
    // Nothing without a default value.
    ResetToDefaultButton* resetButton() const { return reset_; }
    QLabel* captionLabel() const { return caption_; }
    // Where the slider starts, from the row's leading edge.
    int controlsIndent() const;

  private:
    QLabel* title_;
    ValueSlider* slider_;
    QLabel* value_;
    ResetToDefaultButton* reset_ = nullptr;
    QLabel* caption_ = nullptr;
    TitledRowLayout* layout_ = nullptr;
};

} // namespace kivo
