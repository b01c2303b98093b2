#pragma once

#include "core/input/ModifierFlags.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace kivo {

// A recorded key combination: the virtual key code, the modifier flags and the key's name as keyLabel
// gave it when it was recorded.
struct Shortcut {
    std::uint32_t keyCode = 0;
    std::uint32_t modifiers = 0;
    std::string label;

    // Every bit counts, also those outside the four modifiers.
    bool operator==(const Shortcut& other) const = default;

    // ⌃ ⌥ ⇧ ⌘ for the modifiers present, in that order, then the key: F1 to F12 and the arrows by key
    // code whatever the label says, any other key by its label in upper case.
    std::string displayText() const;
};

// JSON {"keyCode", "modifiers", "label"}. Decoding needs all three (two unsigned 32-bit numbers and a
// string) and ignores other keys; it throws std::invalid_argument otherwise.
void to_json(nlohmann::json& json, const Shortcut& shortcut);
void from_json(const nlohmann::json& json, Shortcut& shortcut);

// The name of a key: a fixed name for Return, Tab, Space, Delete, Escape, Home, End, Page Up, Page
// Down, the arrows and F1 to F19; otherwise the characters the key types ignoring modifiers, nothing
// when it types none.
std::optional<std::string> keyLabel(std::uint32_t keyCode, const std::string& charactersIgnoringModifiers);

// The hot-key modifier mask of modifier flags: control 0x1000, option 0x800, shift 0x200, command
// 0x100; other bits are dropped.
std::uint32_t carbonModifiers(std::uint32_t modifierFlags);

} // namespace kivo
