#pragma once

#include <cstdint>

namespace kivo {

// The platform's modifier-flag bits of a key or mouse event: the one home of these numbers.
namespace modifierFlag {
inline constexpr std::uint32_t capsLock = 0x10000;
inline constexpr std::uint32_t shift = 0x20000;
inline constexpr std::uint32_t control = 0x40000;
inline constexpr std::uint32_t option = 0x80000;
inline constexpr std::uint32_t command = 0x100000;
inline constexpr std::uint32_t numericPad = 0x200000;
inline constexpr std::uint32_t help = 0x400000;
inline constexpr std::uint32_t function = 0x800000;
// The four that shortcuts keep (shift, control, option, command).
inline constexpr std::uint32_t mask = shift | control | option | command;
} // namespace modifierFlag

} // namespace kivo
