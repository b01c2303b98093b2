#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kivo {

class FileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Writes to a temporary file with the given permissions in the same folder, flushes it to disk and
// renames it over the target, so a reader sees the old or the new content, never a torn file.
// Throws FileError with a one-line message naming the file.
void writeFileAtomically(const std::filesystem::path& path, std::string_view content, unsigned mode = 0600);

// The whole file, nothing when it does not exist; throws FileError when it exists but cannot be read.
std::optional<std::string> readFileIfExists(const std::filesystem::path& path);

} // namespace kivo
