#pragma once

#include <QSlider>

#include <functional>
#include <optional>

namespace kivo {

class KIVOSounds;

// How a slider's values lie on its positions: positions run from 0 to `positions`; `position` gives a
// value's place (rounded and clamped by the slider) and `value` the value at a position.
struct SliderScale {
    int positions = 0;
    std::function<double(double value)> position;
    std::function<double(int position)> value;
};
// A straight scale from low to high with the given positions per unit: a value at a position is a whole
// number of those steps, exactly.
SliderScale linearScale(double low, double high, int positionsPerUnit);

// A horizontal slider over a scale. Only the user's moves (drag, click or key) reach onChange: a
// value shown from state is quiet, so a view that shows what its controller publishes cannot feed back
// into it. A value shown while the user drags waits until the slider is let go, so the drag is not
// disturbed and a refused change still springs back. When the user starts to move it (a drag, a click on
// the track or a key), the control sound plays once; a press held on the track or a key held down goes
// on quietly.
//
// The wheel never moves it, focused or not, and never gives it focus: as over the pickers, the wheel
// scrolls the page around it instead of changing a setting by accident.
//
// However narrow its row, its groove stays long enough to drag on (usableTrack).
class ValueSlider : public QSlider {
  public:
    static constexpr int usableTrack = 80;
    // `sounds`, when given, must outlive the slider.
    ValueSlider(SliderScale scale, KIVOSounds* sounds, QWidget* parent = nullptr);
    double value() const;
    void showValue(double value);
    // Moves the slider to a value and reports it, as a move of the user's would, without a sound.
    void moveTo(double value);
    std::function<void(double)> onChange;
    QSize minimumSizeHint() const override;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

  private:
    int positionOf(double value) const;

    SliderScale scale_;
    std::optional<double> shownWhileDragged_;
    // Set while a move that has already played its sound goes on (a held press, a repeated key).
    bool moving_ = false;
};

} // namespace kivo
