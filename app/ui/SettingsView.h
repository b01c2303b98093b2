#pragma once

#include "common/Scheduler.h"
#include "platform/services/UserDefaults.h"
#include "ui/Controllers.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QSlider;

namespace kivo {

// The Settings window's form, 500 points wide. Each control edits the user default of its name
// ("appearance", "theme", "glassOpacity", "interfaceSoundsEnabled", "kivoSoundVolume") and shows the
// stored value again after every change, so a refused value springs back.
class SettingsView : public QWidget {
  public:
    // Setting changes written on other threads are shown in a task posted to main.
    SettingsView(const Controllers& controllers, Scheduler& main, QWidget* parent = nullptr);

    QComboBox* appearanceControl() const { return appearance_; }
    QComboBox* themeControl() const { return theme_; }
    QSlider* glassOpacityControl() const { return glassOpacity_; }
    QCheckBox* soundsControl() const { return sounds_; }
    QSlider* volumeControl() const { return volume_; }
    // Shows the stored values.
    void reload();

  private:
    Controllers controllers_;
    QComboBox* appearance_;
    QComboBox* theme_;
    QSlider* glassOpacity_;
    QCheckBox* sounds_;
    QSlider* volume_;
    bool reloading_ = false;
    platform::UserDefaults::Observation defaultsObservation_;
};

} // namespace kivo
