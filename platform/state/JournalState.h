#pragma once

#include <filesystem>

namespace kivo::platform {

// Empties the machine's journal under the writers' lock; readers that were past its end start over.
void truncateJournal(const std::filesystem::path& root);

} // namespace kivo::platform
