/*
 * Builds a glass capsule row of a leading symbol, a stretching horizontal slider and a trailing
 * symbol, and maps the slider's integer positions 0…resolution onto values 0…1. User moves reach
 * userChangedValue through the valueChanged connection, while setValue writes the slider with its
 * signals blocked.
 */
#include "core/widgets/CapsuleSliderRow.h"

#include "core/sounds/KIVOSounds.h"
#include "core/widgets/Symbols.h"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>
#include <cmath>

namespace kivo {

CapsuleSliderRow::CapsuleSliderRow(const std::string& leadingSymbol, const std::string& trailingSymbol,
                                   const QString& accessibleName, KIVOSounds* sounds, bool compact, QWidget* parent)
    : GlassSurface(parent, -1), compact_(compact) {
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(9);
    if (compact)
        layout->setContentsMargins(10, 5, 10, 5);
    else
        layout->setContentsMargins(12, 8, 12, 8);

    leading_ = new SymbolView(leadingSymbol, 11, true, this);
    layout->addWidget(leading_, 0, Qt::AlignVCenter);

    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setRange(0, resolution);
    // One hundredth and one tenth of the range: 100 and 1000 positions at resolution 10000.
    slider_->setSingleStep(resolution / 100);
    slider_->setPageStep(resolution / 10);
    slider_->setAccessibleName(accessibleName);
    // The large control is taller, so it is easier to grab.
    slider_->setMinimumHeight(compact ? 18 : 26);
    layout->addWidget(slider_, 1, Qt::AlignVCenter);

    trailing_ = new SymbolView(trailingSymbol, 16, true, this);
    layout->addWidget(trailing_, 0, Qt::AlignVCenter);

    // setValue blocks the slider's signals, so every valueChanged that gets here is the user's.
    connect(slider_, &QSlider::valueChanged, this,
            [this](int position) { emit userChangedValue(static_cast<double>(position) / resolution); });
    // Only sliderPressed plays the sound, so changes made with keys play nothing.
    if (sounds) connect(slider_, &QSlider::sliderPressed, this, [sounds] { sounds->play(SoundKind::control); });
}

double CapsuleSliderRow::value() const { return static_cast<double>(slider_->value()) / resolution; }

void CapsuleSliderRow::setValue(double value) {
    // Clamping first keeps the rounded position inside the slider's range.
    value = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
    QSignalBlocker blocker(slider_);
    // Example: 0.333 × 10000 rounds to 3330, and value() then reads back 0.333.
    slider_->setValue(static_cast<int>(std::lround(value * resolution)));
}

} // namespace kivo
