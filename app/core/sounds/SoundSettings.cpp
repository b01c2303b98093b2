/*
 * Reads and writes the two sound settings in the application's user defaults, turning any stored
 * value into a usable one and swallowing failures of the defaults store.
 */
#include "core/sounds/SoundSettings.h"

#include "core/sounds/SoundBank.h"

#include <algorithm>
#include <cmath>

namespace kivo {

bool interfaceSoundsEnabled(const std::optional<platform::DefaultValue>& stored) {
    // A stored string or a number 0 still counts as on; only a Boolean false turns sounds off.
    return !stored || stored->type() != platform::DefaultValue::Type::boolean || stored->asBool();
}

double masterSoundVolume(const std::optional<platform::DefaultValue>& stored) {
    auto number = stored ? stored->number() : std::nullopt;
    // A stored NaN reads as 1.0, while 1.7 clamps to 1.0 and -0.2 to 0.0.
    if (!number || !std::isfinite(*number)) return 1.0;
    return std::clamp(*number, 0.0, 1.0);
}

DefaultsReader applicationDefaultsReader() {
    return [](const std::string& key) -> std::optional<platform::DefaultValue> {
        try {
            return platform::UserDefaults::standard().object(key);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
}

namespace {
void write(const std::string& key, const platform::DefaultValue& value) {
    try {
        platform::UserDefaults::standard().set(key, value);
    } catch (const std::exception&) {
    }
}
} // namespace

void storeSoundVolume(double volume, SoundBank& bank) {
    // Clamped before storing, so a volume of 1.4 is stored as 1.0. If the write is refused, the
    // read-back below returns the previous setting.
    write(soundVolumeKey, platform::DefaultValue::real(masterSoundVolume(platform::DefaultValue::real(volume))));
    // What was stored, read back: the players follow the setting, not the control.
    auto stored = applicationDefaultsReader()(soundVolumeKey);
    bank.setVolume(static_cast<float>(masterSoundVolume(stored)));
}

void storeInterfaceSoundsEnabled(bool on, SoundBank& bank) {
    write(interfaceSoundsEnabledKey, platform::DefaultValue::boolean(on));
    if (!on) bank.stopAll();
}

} // namespace kivo
