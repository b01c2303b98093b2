/*
 * Maps each sound kind to its file's base name, and each slot to the name the audio output
 * records.
 */
#include "core/sounds/SoundKind.h"

namespace kivo {

const char* soundFileName(SoundKind kind) {
    switch (kind) {
    case SoundKind::button: return "kivo-button";
    case SoundKind::icon: return "kivo-icon";
    case SoundKind::toggle: return "kivo-toggle";
    case SoundKind::navigation: return "kivo-navigation";
    case SoundKind::control: return "kivo-control";
    case SoundKind::quickAction: return "kivo-quick-action";
    case SoundKind::open: return "kivo-open";
    }
    // Reached only by a value outside the enumerators, which then plays the button sound.
    return "kivo-button";
}

const char* soundSlotName(SoundSlot slot) { return slot == SoundSlot::opening ? "opening" : "effect"; }

} // namespace kivo
