#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kivo {

// Command-Q exactly: the flags masked with 0xFFFF0000 are the Command flag alone and the characters
// ignoring modifiers, lower-cased, are "q".
bool isQuitKeyEvent(std::uint32_t flags, const std::string& charactersIgnoringModifiers);

// The first built-in display that is not online in a display list line, or nothing (also for a list
// that cannot be decoded).
std::optional<std::uint32_t> firstOfflineBuiltInDisplay(const std::string& listOutput);

} // namespace kivo
