#pragma once

#include <chrono>
#include <cstdint>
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

// Writes to a temporary file (".<name>.XXXXXX") with the given permissions in the same folder, flushes
// it to disk and renames it over the target, so a reader sees the old or the new content, never a torn
// file. Temporaries of earlier writes of the same target that were cut short are removed first once
// they are older than staleTemporaryAge (see removeStaleTemporaries). Throws FileError with a one-line
// message naming the file; the target is then as it was and no temporary file is left. Faults are asked
// about the target, for the permissions, the write and then the rename.
void writeFileAtomically(const std::filesystem::path& path, std::string_view content, unsigned mode = 0600,
                         const FileFaults& faults = {},
                         PermissionFailure onPermissionFailure = PermissionFailure::failsTheWrite);

// A write in progress touches its temporary at least once a write call and renames it within moments of
// the last one; a temporary untouched for this long belongs to a writer that was killed.
inline constexpr std::chrono::seconds staleTemporaryAge{600};

// Removes the temporaries that writeFileAtomically leaves when it is killed mid-write: entries of the
// target's folder named exactly like its own (".<name>." and six letters or digits) that are regular
// files (a link of that name is left alone, and never followed) last modified at least `olderThan`
// ago. A caller that holds a lock every writer of the target takes may pass zero. Failures are ignored:
// the write that follows matters more.
void removeStaleTemporaries(const std::filesystem::path& path, std::chrono::seconds olderThan);

// Only regular files up to this size are read: a FIFO would block the reader, a device or a link to one
// would not end, and a larger file is not one of ours.
inline constexpr std::uintmax_t readableFileSizeLimit = 64u << 20;

// What identifies one version of a file: the file itself (device and inode), its size, and its
// modification and status-change times in nanoseconds.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    bool operator==(const FileStamp&) const = default;
};

// The whole file, nothing when it does not exist (ENOENT, and only that); throws FileError when it
// exists but cannot be read, which includes anything but a regular file (EISDIR for a folder, EINVAL for
// a FIFO, device or socket; nothing is opened that could block) and a file larger than
// readableFileSizeLimit (EFBIG). `stamp`, when given, receives the stamp of the file that was read.
std::optional<std::string> readFileIfExists(const std::filesystem::path& path, const FileFaults& faults = {},
                                            FileStamp* stamp = nullptr);

// The stamp of the file the path names (links followed); nothing when it does not exist (ENOENT). Throws
// FileError when it cannot be looked at.
std::optional<FileStamp> fileStamp(const std::filesystem::path& path);

// Renames a file, replacing `to` atomically. Throws FileError; faults are asked about `from`.
void renameFile(const std::filesystem::path& from, const std::filesystem::path& to, const FileFaults& faults = {});

} // namespace kivo
