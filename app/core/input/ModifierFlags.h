#pragma once

#include <cstdint>

namespace kivo {

// Platform modifier-flag bits of a key event.
namespace modifierFlags {
inline constexpr std::uint32_t capsLock = 0x10000;
inline constexpr std::uint32_t shift = 0x20000;
inline constexpr std::uint32_t control = 0x40000;
inline constexpr std::uint32_t option = 0x80000;
inline constexpr std::uint32_t command = 0x100000;
inline constexpr std::uint32_t numericPad = 0x200000;
inline constexpr std::uint32_t help = 0x400000;
inline constexpr std::uint32_t function = 0x800000;
} // namespace modifierFlags

} // namespace kivo
