#include "core/sounds/SoundSettings.h"

#include <algorithm>
#include <cmath>

namespace kivo {

bool interfaceSoundsEnabled(const std::optional<platform::DefaultValue>& stored) {
    return !stored || stored->type() != platform::DefaultValue::Type::boolean || stored->asBool();
}

double masterSoundVolume(const std::optional<platform::DefaultValue>& stored) {
    auto number = stored ? stored->number() : std::nullopt;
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

} // namespace kivo
