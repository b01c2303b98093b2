#pragma once

#include "common/Scheduler.h"
#include "core/widgets/AnimatedLogo.h"
#include "platform/services/UserDefaults.h"
#include "ui/Controllers.h"
#include "ui/EditionPromoSection.h"

#include <nlohmann/json.hpp>

#include <QWidget>

#include <string>

class QCheckBox;
class QComboBox;
class QLabel;

namespace kivo {

class SettingsStatusLabel;

class AboutSection;
class KIVOSounds;
class ValueSlider;

// A stored fraction as a whole percentage: truncated towards zero, with a tolerance for binary
// fractions (0.29 shows 29%), not clamped. "–%" for a value that is not finite or too large to show.
std::string wholePercentText(double fraction);

struct SettingsEnvironment {
    // Setting and controller changes are shown on it; the logo and sheens move on its clock.
    Scheduler& main;
    // Plays the control and toggle sounds; its bank gets the new volume and stops when sounds go off.
    KIVOSounds& sounds;
    ReduceMotion reduceMotion;
    OpenURL openURL;
};

// The Settings window's form, 500 points wide: About, appearance, theme and glass opacity, the sounds,
// open at login, the other edition, and automatic update checks. Each control edits its user default
// ("appearance", "theme", "glassOpacity", "interfaceSoundsEnabled", "kivoSoundVolume") or calls its
// controller, and shows the stored value again after every change, so a refused value springs back and
// a change made elsewhere (the menu-bar panel) shows at once.
class SettingsView : public QWidget {
  public:
    // Why the volume cannot be set while the sounds are off, here and in the panel.
    static constexpr const char* soundVolumeNeedsSoundsReason = "Turn on Play App Sounds to set their volume.";

    SettingsView(const Controllers& controllers, SettingsEnvironment environment, QWidget* parent = nullptr);

    AboutSection* aboutSection() const { return about_; }
    QComboBox* appearanceControl() const { return appearance_; }
    QComboBox* themeControl() const { return theme_; }
    QWidget* glassOpacityRow() const { return glassOpacityRow_; }
    ValueSlider* glassOpacityControl() const { return glassOpacity_; }
    QLabel* glassOpacityText() const { return glassOpacityText_; }
    QCheckBox* soundsControl() const { return sounds_; }
    QLabel* volumeText() const { return volumeText_; }
    ValueSlider* volumeControl() const { return volume_; }
    QCheckBox* launchAtLoginControl() const { return launchAtLogin_; }
    QLabel* loginMessage() const { return loginMessage_; }
    EditionPromoSection* editionPromo() const { return promo_; }
    QWidget* updatesSection() const { return updatesSection_; }
    QCheckBox* automaticUpdatesControl() const { return automaticUpdates_; }
    SettingsStatusLabel* settingsStatusLabel() const { return settingsStatus_; }

    // Shows the stored values and the controllers' state.
    void reload();
    // What the form shows, row by row (hidden rows are left out).
    nlohmann::json describe() const;

  protected:
    bool event(QEvent* event) override;

  private:
    void volumeMoved(double volume);
    // Takes the height the form needs at the window's width.
    void fitHeight();

    Controllers controllers_;
    SettingsEnvironment env_;
    AboutSection* about_;
    QComboBox* appearance_;
    QComboBox* theme_;
    QWidget* glassOpacityRow_;
    ValueSlider* glassOpacity_;
    QLabel* glassOpacityText_;
    QCheckBox* sounds_;
    QLabel* volumeText_;
    ValueSlider* volume_;
    QWidget* loginSection_;
    QCheckBox* launchAtLogin_;
    QLabel* loginMessage_;
    EditionPromoSection* promo_;
    QWidget* updatesSection_;
    QCheckBox* automaticUpdates_;
    SettingsStatusLabel* settingsStatus_ = nullptr;
    // The height fitHeight last gave the window; a window the user made taller keeps its height.
    int fittedHeight_ = -1;
    platform::UserDefaults::Observation defaultsObservation_;
};

} // namespace kivo
