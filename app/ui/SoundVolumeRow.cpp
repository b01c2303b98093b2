/*
 * Keeps a capsule slider in step with a volume binding: after each user change the slider shows
 * the value the binding reads back, not the dragged one.
 */
#include "ui/SoundVolumeRow.h"

#include "core/widgets/CapsuleSliderRow.h"

#include <QVBoxLayout>

namespace kivo {

SoundVolumeRow::SoundVolumeRow(Binding binding, KIVOSounds* sounds, QWidget* parent)
    : QWidget(parent), binding_(std::move(binding)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    capsule_ =
        new CapsuleSliderRow("speaker.slash.fill", "speaker.wave.3.fill", "kivo Sound Volume", sounds, true, this);
    layout->addWidget(capsule_);
    connect(capsule_, &CapsuleSliderRow::userChangedValue, this, [this](double volume) {
        binding_.write(volume);
        // Reading back after the write makes a value the store refused or altered spring back on
        // the slider.
        sync();
    });
    // Shows the stored volume before any drag.
    sync();
}

void SoundVolumeRow::sync() { capsule_->setValue(binding_.read()); }

} // namespace kivo
