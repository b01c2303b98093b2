#pragma once

#include <filesystem>

namespace kivo::platform {

// Recreates the machine at the root: the default machine, or an empty one (no displays, devices,
// applications or permissions) with the same folders and commands.
void resetMachine(const std::filesystem::path& root, bool empty);

// Empties the machine's event journal and leaves the rest of the machine as it is.
void clearJournal(const std::filesystem::path& root);

} // namespace kivo::platform
