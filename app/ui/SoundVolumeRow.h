#pragma once

#include <QWidget>

#include <functional>

namespace kivo {

class CapsuleSliderRow;
class KIVOSounds;

// The interface-sound volume on the panel's capsule slider, between a silent and a loud speaker. It
// reads and writes the volume through the binding it is given, showing the value read again after
// every change; sync() shows it without writing.
class SoundVolumeRow : public QWidget {
  public:
    struct Binding {
        std::function<double()> read;
        std::function<void(double)> write;
    };
    // `sounds`, when given, plays the control sound when a drag starts; it must outlive the row.
    SoundVolumeRow(Binding binding, KIVOSounds* sounds, QWidget* parent = nullptr);

    void sync();
    CapsuleSliderRow* capsule() const { return capsule_; }

  private:
    Binding binding_;
    CapsuleSliderRow* capsule_;
};

} // namespace kivo
