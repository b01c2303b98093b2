#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kivo {

// The first built-in display that is not online in a display list line, or nothing (also for a list
// that cannot be decoded).
std::optional<std::uint32_t> firstOfflineBuiltInDisplay(const std::string& listOutput);

} // namespace kivo
