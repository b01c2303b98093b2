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

// A horizontal slider over a scale. Only the user's moves (drag, click or key) reach onChange: a value
// shown from state is quiet, so a view that shows what its controller publishes cannot feed back into
// it. A value shown while the user drags waits until the slider is let go, so the drag is not disturbed
// and a refused change still springs back. When a drag starts, the control sound plays once.
class ValueSlider : public QSlider {
  public:
    // `sounds`, when given, must outlive the slider.
    ValueSlider(SliderScale scale, KIVOSounds* sounds, QWidget* parent = nullptr);
    double value() const;
    void showValue(double value);
    // Moves the slider as the user would (a click on the track or a key), reporting the value.
    void moveTo(double value);
    std::function<void(double)> onChange;

  private:
    int positionOf(double value) const;

    SliderScale scale_;
    std::optional<double> shownWhileDragged_;
};

} // namespace kivo
