#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kivo {

class FileError : public std::runtime_error {
  public:
    explicit FileError(const std::string& message, int error = 0) : std::runtime_error(message), error_(error) {}
    // The system's error number behind the failure; 0 when there is none.
    int error() const { return error_; }

  private:
    int error_;
};

// The steps of the file functions below that a fault can make fail.
enum class FileOperation { read, write, rename, permissions };

// Whether a write fails when the new file's permissions cannot be set. A file made for the write is
// private (0600) before that step, so a file whose owner accepts that may go on without it.
enum class PermissionFailure { failsTheWrite, ignored };

// Asked before a step touches the disk: an error number makes the step fail as if the system had
// returned it, 0 lets it run. The platform's user files use it for a machine's file faults.
using FileFaults = std::function<int(FileOperation operation, const std::filesystem::path& path)>;

// Writes to a temporary file with the given permissions in the same folder, flushes it to disk and
// renames it over the target, so a reader sees the old or the new content, never a torn file.
// Throws FileError with a one-line message naming the file; the target is then as it was and no
// temporary file is left. Faults are asked about the target, for the permissions, the write and then the
// rename.
void writeFileAtomically(const std::filesystem::path& path, std::string_view content, unsigned mode = 0600,
                         const FileFaults& faults = {},
                         PermissionFailure onPermissionFailure = PermissionFailure::failsTheWrite);

// The whole file, nothing when it does not exist (ENOENT, and only that); throws FileError when it
// exists but cannot be read.
std::optional<std::string> readFileIfExists(const std::filesystem::path& path, const FileFaults& faults = {});

// Renames a file, replacing `to` atomically. Throws FileError; faults are asked about `from`.
void renameFile(const std::filesystem::path& from, const std::filesystem::path& to, const FileFaults& faults = {});

} // namespace kivo
