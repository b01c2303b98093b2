#pragma once

#include <Qt>

#include <cstdint>
#include <optional>

namespace kivo {

// The platform's virtual key codes (positions on an ANSI keyboard) for the keys recorders meet.
namespace virtualKey {
inline constexpr std::uint32_t a = 0, s = 1, d = 2, f = 3, h = 4, g = 5, z = 6, x = 7, c = 8, v = 9, b = 11, q = 12,
                               w = 13, e = 14, r = 15, y = 16, t = 17, o = 31, u = 32, i = 34, p = 35, l = 37, j = 38,
                               k = 40, n = 45, m = 46;
inline constexpr std::uint32_t returnKey = 36, tab = 48, space = 49, deleteKey = 51, escape = 53;
inline constexpr std::uint32_t command = 55, shift = 56, capsLock = 57, option = 58, control = 59;
inline constexpr std::uint32_t home = 115, pageUp = 116, forwardDelete = 117, end = 119, pageDown = 121;
inline constexpr std::uint32_t leftArrow = 123, rightArrow = 124, downArrow = 125, upArrow = 126;
inline constexpr std::uint32_t f1 = 122, f2 = 120, f3 = 99, f4 = 118, f5 = 96, f6 = 97, f7 = 98, f8 = 100, f9 = 101,
                               f10 = 109, f11 = 103, f12 = 111, f13 = 105, f14 = 107, f15 = 113, f16 = 106, f17 = 64,
                               f18 = 79, f19 = 80, f20 = 90;
} // namespace virtualKey

// The virtual key code of a Qt key. The keypad modifier picks the keypad's keys for digits and
// operators; a shifted symbol (such as "!") gives the key that types it. Nothing for a key the
// platform's keyboards lack.
std::optional<std::uint32_t> virtualKeyCode(int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// The Qt key of a virtual key code (the unshifted key; keypad keys need Qt::KeypadModifier as well, see
// isKeypadKey); nothing for an unknown code.
std::optional<int> qtKey(std::uint32_t virtualKeyCode);
bool isKeypadKey(std::uint32_t virtualKeyCode);

// Modifier flags of Qt modifiers and back: Ctrl = control, Alt = option, Shift = shift, Meta = command.
std::uint32_t modifierFlags(Qt::KeyboardModifiers modifiers);
Qt::KeyboardModifiers qtModifiers(std::uint32_t modifierFlags);

} // namespace kivo
