#pragma once

#include "core/widgets/PageBlocks.h"
#include "core/widgets/ShortcutRecorderView.h"

#include <QToolButton>
#include <QWidget>

#include <functional>

class QLabel;
class QSlider;
class QVBoxLayout;

namespace kivo {

class KIVOSounds;
class MouseController;

// What the smooth-scrolling and turbo-click cards of the Mouse page are made with.
struct MouseSectionEnvironment {
    MouseController& mouse;
    // Plays the switches' toggle sound and the sliders' control sound when given.
    KIVOSounds* sounds = nullptr;
    // The recording flag and beep of the turbo card's pause/resume recorder.
    ShortcutRecorderEnvironment recorder;
};

// A mouse card: the glass surface (corner radius 18) padded by 16 on all sides, its content stacked
// leading with the given spacing.
GlassSurface* makeMouseCard(int spacing, QVBoxLayout*& content, QWidget* parent);

// Text styles of the cards: the headline, footnote and caption sizes, and the secondary and tertiary
// tones, which follow the palette.
QFont headlineFont(QFont font);
QFont footnoteFont(QFont font);
QFont captionFont(QFont font);
void setSecondaryTone(QLabel* label);
void setTertiaryTone(QLabel* label);

// A label led by a system symbol, in the given font.
QWidget* symbolLabel(const char* symbol, const QString& text, const QFont& font, QWidget* parent);

// Resets a row to its default: invisible and disabled while the value is at its default, a borderless
// counter-clockwise arrow otherwise.
class ResetToDefaultButton : public QToolButton {
  public:
    static constexpr double tolerance = 0.0001;

    explicit ResetToDefaultButton(const QString& title, QWidget* parent = nullptr);
    void setValues(double value, double defaultValue);
    // Whether it is drawn at all (not fully transparent).
    bool isOpaque() const { return isEnabled(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// How a slider row's value maps to the slider's position from 0 to 1 and back.
struct SliderScale {
    std::function<double(double value)> position;
    std::function<double(double position)> value;
};
// A straight scale over the range.
SliderScale linearScale(double low, double high);

// One slider row of the mouse cards: the title in 150 points, the slider, the value text in 72 points
// trailing and the reset button; a caption under it when given, indented 162 points. It keeps no value:
// its owner shows the controller's value on every redraw, and each move of the slider or a reset goes
// to `set`. The slider plays the control sound when a drag starts.
class SettingSliderRow : public QWidget {
  public:
    // Slider positions from 0 to this.
    static constexpr int resolution = 1000;

    SettingSliderRow(const QString& title, const QString& caption, SliderScale scale, double defaultValue,
                     std::function<void(double)> set, KIVOSounds* sounds, QWidget* parent = nullptr);

    // The value and its text, with the accessibility value; the slider keeps its place while dragged.
    void show(double value, const QString& valueText, const QString& accessibleValue);
    void setTitle(const QString& title);

    QLabel* titleLabel() const { return title_; }
    QSlider* slider() const { return slider_; }
    QLabel* valueLabel() const { return value_; }
    ResetToDefaultButton* resetButton() const { return reset_; }
    QLabel* captionLabel() const { return caption_; }
    double defaultValue() const { return default_; }

  private:
    SliderScale scale_;
    double default_;
    std::function<void(double)> set_;
    QLabel* title_;
    QSlider* slider_;
    QLabel* value_;
    ResetToDefaultButton* reset_;
    QLabel* caption_ = nullptr;
};

} // namespace kivo
