#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kivo {

// A modal open panel on the main thread for files only, limited to the types of the given file-name
// extensions (an extension of no known type is skipped). The chosen files, or none when cancelled.
std::vector<std::filesystem::path> chooseFiles(const std::vector<std::string>& extensions, bool multiple);

// The name filter the open panel uses for the extensions: empty when none of them has a known type.
std::string fileTypeFilter(const std::vector<std::string>& extensions);

} // namespace kivo
