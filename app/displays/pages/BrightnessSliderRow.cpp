/*
 * Builds one display's brightness capsule and keeps it in step with the controller. A user drag
 * goes to setBrightness with remember set, and sync reads the controller's published map back.
 */
#include "displays/pages/BrightnessSliderRow.h"

#include "core/widgets/CapsuleSliderRow.h"
#include "displays/DisplayController.h"
#include "displays/DisplayNames.h"

#include <QSlider>
#include <QVBoxLayout>

namespace kivo {

namespace {
QString accessibleNameFor(const DisplayRecord& display) {
    return QString::fromStdString("Brightness for " + displayName(display));
}
} // namespace

BrightnessSliderRow::BrightnessSliderRow(DisplayController& controller, DisplayRecord display, double fallback,
                                         bool compact, KIVOSounds* sounds, QWidget* parent)
    : QWidget(parent), controller_(controller), display_(std::move(display)), fallback_(fallback) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    capsule_ = new CapsuleSliderRow("sun.min.fill", "sun.max.fill", accessibleNameFor(display_), sounds, compact, this);
    layout->addWidget(capsule_);
    connect(capsule_, &CapsuleSliderRow::userChangedValue, this,
            [this](double level) { controller_.setBrightness(display_, true, level); });
    sync();
}

void BrightnessSliderRow::sync() {
    const auto& levels = controller_.brightness();
    auto level = levels.find(display_.id);
    // A display with no entry in the published map (its id is missing) shows fallback_ instead.
    capsule_->setValue(level != levels.end() ? level->second : fallback_);
}

void BrightnessSliderRow::setDisplay(DisplayRecord display, double fallback) {
    display_ = std::move(display);
    fallback_ = fallback;
    // The display's name may have changed with the newer record, so the slider's accessible name
    // is rebuilt before the level is synced.
    capsule_->slider()->setAccessibleName(accessibleNameFor(display_));
    sync();
}

double BrightnessSliderRow::value() const { return capsule_->value(); }

} // namespace kivo
