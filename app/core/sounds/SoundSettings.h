#pragma once

#include "platform/services/UserDefaults.h"

#include <functional>
#include <optional>
#include <string>

namespace kivo {

// The user's sound settings, in the application's defaults; the Settings window and the menu-bar panel
// write them, the sounds only read them.
inline constexpr const char* interfaceSoundsEnabledKey = "interfaceSoundsEnabled";
inline constexpr const char* soundVolumeKey = "kivoSoundVolume";

// On unless a Boolean false is stored (absent or another type counts as on).
bool interfaceSoundsEnabled(const std::optional<platform::DefaultValue>& stored);
// The master volume: 1.0 when absent, of another type, not a number or infinite; otherwise clamped to
// 0...1. Any number type counts, as the sliders store a double and a person may type an integer.
double masterSoundVolume(const std::optional<platform::DefaultValue>& stored);

// Reads one key of the application's defaults; a machine file that cannot be read reads as absent.
using DefaultsReader = std::function<std::optional<platform::DefaultValue>(const std::string& key)>;
DefaultsReader applicationDefaultsReader();

class SoundBank;

// The two controls that edit the settings (the Settings form and the menu-bar panel) write through
// these. A write the machine refuses stores nothing; the control then shows the stored value again.
// Stores the volume under the reading rule, then gives the players what is stored.
void storeSoundVolume(double volume, SoundBank& bank);
// Stores the switch; turning it off also silences a sound that is playing, stored or not.
void storeInterfaceSoundsEnabled(bool on, SoundBank& bank);

} // namespace kivo
