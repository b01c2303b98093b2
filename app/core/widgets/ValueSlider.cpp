#include "core/widgets/ValueSlider.h"

#include "core/sounds/KIVOSounds.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kivo {

SliderScale linearScale(double low, double high, int positionsPerUnit) {
    const double steps = positionsPerUnit;
    const long first = std::lround(low * steps);
    // A division rather than a product, so 150 steps of 0.01 are exactly 1.5.
    return {
        static_cast<int>(std::lround(high * steps) - first),
        [first, steps](double value) { return value * steps - static_cast<double>(first); },
        [first, steps](int position) { return static_cast<double>(first + position) / steps; },
    };
}

ValueSlider::ValueSlider(SliderScale scale, KIVOSounds* sounds, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), scale_(std::move(scale)) {
    setRange(0, scale_.positions);
    setFocusPolicy(Qt::StrongFocus);
    // A grab of the handle starts a drag; every other move of the user's is an action of its own.
    connect(this, &QSlider::sliderPressed, this, [sounds] {
        if (sounds) sounds->play(SoundKind::control);
    });
    connect(this, &QAbstractSlider::actionTriggered, this, [this, sounds](int) {
        if (sounds && !isSliderDown() && !moving_) sounds->play(SoundKind::control);
    });
    // Shown values block the signals, so every change that gets here is the user's.
    connect(this, &QSlider::valueChanged, this, [this](int position) {
        if (onChange) onChange(scale_.value(position));
    });
    connect(this, &QSlider::sliderReleased, this, [this] {
        if (auto shown = std::exchange(shownWhileDragged_, std::nullopt)) showValue(*shown);
    });
}

int ValueSlider::positionOf(double value) const {
    const double position = scale_.position(value);
    if (std::isnan(position)) return 0;
    return static_cast<int>(std::lround(std::clamp(position, 0.0, static_cast<double>(scale_.positions))));
}

double ValueSlider::value() const { return scale_.value(QSlider::value()); }

void ValueSlider::showValue(double value) {
    if (isSliderDown()) {
        shownWhileDragged_ = value;
        return;
    }
    QSignalBlocker blocker(this);
    setValue(positionOf(value));
}

QSize ValueSlider::minimumSizeHint() const {
    auto hint = QSlider::minimumSizeHint();
    // The groove and the style's ends beside it.
    QStyleOptionSlider option;
    initStyleOption(&option);
    constexpr int sample = 200;
    option.rect = QRect(0, 0, sample, hint.height());
    auto groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    return {std::max(hint.width(), usableTrack + sample - groove.width()), hint.height()};
}

void ValueSlider::moveTo(double value) { setValue(positionOf(value)); }

void ValueSlider::mousePressEvent(QMouseEvent* event) {
    QSlider::mousePressEvent(event);
    // The press has moved it (and played) once; the steps of a press held on the track follow quietly.
    moving_ = true;
}

void ValueSlider::mouseReleaseEvent(QMouseEvent* event) {
    moving_ = false;
    QSlider::mouseReleaseEvent(event);
}

void ValueSlider::keyPressEvent(QKeyEvent* event) {
    moving_ = event->isAutoRepeat();
    QSlider::keyPressEvent(event);
    moving_ = false;
}

void ValueSlider::wheelEvent(QWheelEvent* event) {
    // Left to the page around it, which scrolls, even when a click has given it focus: nothing on screen
    // shows that focus, so a notch would change a setting by surprise. The arrow keys still move it.
    event->ignore();
}

} // namespace kivo
