#pragma once

#include <cstdint>

namespace kivo::platform {

// Test and kivo-sim control of the machine's hot keys, apart from what the application calls.

// Makes the system hold a combination (hot-key modifier bits), so registering it fails with
// alreadyExists. False when it is reserved already. A process holding it keeps it until it unregisters.
bool reserveHotKey(std::uint32_t keyCode, std::uint32_t modifiers);
// Gives a reserved combination back. False when it was not reserved.
bool releaseHotKey(std::uint32_t keyCode, std::uint32_t modifiers);

} // namespace kivo::platform
