#pragma once

#include <array>
#include <cstdint>

namespace kivo {

// The interface sounds, each with its file in the bundle's "KIVOSounds" folder.
enum class SoundKind : std::uint8_t {
    button = 0,
    icon = 1,
    toggle = 2,
    navigation = 3,
    control = 4,
    quickAction = 5,
    open = 6, // the main window opens
};

inline constexpr std::array<SoundKind, 7> allSoundKinds = {
    SoundKind::button,  SoundKind::icon,        SoundKind::toggle, SoundKind::navigation,
    SoundKind::control, SoundKind::quickAction, SoundKind::open};

// The two players of the bank: a new sound in a slot stops the one playing there, while the slots play
// independently of each other.
enum class SoundSlot { opening, effect };

// The file's name without the extension ("kivo-button").
const char* soundFileName(SoundKind kind);
inline SoundSlot soundSlot(SoundKind kind) { return kind == SoundKind::open ? SoundSlot::opening : SoundSlot::effect; }
// "opening" or "effect", as the audio output records it.
const char* soundSlotName(SoundSlot slot);

inline constexpr const char* soundsFolderName = "KIVOSounds";
inline constexpr const char* soundFileExtension = "wav";

} // namespace kivo
