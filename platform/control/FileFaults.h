#pragma once

#include "platform/services/UserFiles.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kivo::platform {

// Switches a user-file fault on for the pattern and operation, replacing the one it had.
void setFileFault(const std::filesystem::path& root, const FileFault& fault);

// Removes the fault of one pattern and operation, every fault of a pattern, or (no pattern) all.
// Returns how many were removed.
int clearFileFaults(const std::filesystem::path& root, const std::optional<std::string>& pattern = std::nullopt,
                    std::optional<FileOperation> operation = std::nullopt);

} // namespace kivo::platform
