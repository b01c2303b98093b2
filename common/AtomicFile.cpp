/*
 * Reads and replaces whole files so that a reader never sees a half-written one.
 * writeFileAtomically first clears abandoned temporaries through removeStaleTemporaries, then
 * writes a fresh temporary beside the target, flushes it and renames it over the target.
 * readFileIfExists checks a file with stat before opening it and with fstat after, and can record
 * a FileStamp of what it read for later comparison with fileStamp. The steps named by
 * FileOperation first ask the optional FileFaults through injected, which fails the step with the
 * fault's error number left in errno.
 */
#include "common/AtomicFile.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo {
namespace {

// The fault's error number, set in errno as the failing system call would, or 0.
int injected(const FileFaults& faults, FileOperation operation, const std::filesystem::path& path) {
    // An empty std::function means no faults; calling it would throw std::bad_function_call.
    if (!faults) return 0;
    int error = faults(operation, path);
    // errno is set only for a fault, so callers read errno the same way after an injected failure
    // as after a real one.
    if (error != 0) errno = error;
    return error;
}

std::int64_t nanoseconds(const timespec& time) {
    // One signed count, so stamps and the stale-temporary cutoff compare as plain integers: 2 s
    // and 5 ns give 2000000005.
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileStamp stampOf(const struct stat& info) {
    // Device and inode change when writeFileAtomically renames a new file over the name, so a
    // stamp taken before such a write never equals one taken after, even when size and times
    // match.
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::int64_t>(info.st_size), nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

[[noreturn]] void readFailure(const std::filesystem::path& path, int error, const char* why = nullptr) {
    // With no reason given, the message uses strerror of the error number, which the FileError
    // also keeps.
    throw FileError("Cannot read " + path.string() + ": " + (why ? why : std::strerror(error)), error);
}

// Refuses what is not a regular file of a readable size.
void checkReadable(const std::filesystem::path& path, const struct stat& info) {
    // A folder is checked first so that it gets EISDIR rather than the EINVAL given to other
    // non-regular files.
    if (S_ISDIR(info.st_mode)) readFailure(path, EISDIR);
    if (!S_ISREG(info.st_mode)) readFailure(path, EINVAL, "not a regular file");
    // A size exactly at readableFileSizeLimit passes; only larger ones are refused.
    if (static_cast<std::uintmax_t>(info.st_size) > readableFileSizeLimit)
        readFailure(path, EFBIG, "larger than 64 MiB");
}

// ".<name>." and the six letters or digits mkstemp puts in place of "XXXXXX".
bool isTemporaryName(std::string_view entry, std::string_view name) {
    // The entry must be ".", the name, "." and six more characters, so its length is the name's
    // plus 8: for "state.json" that is ".state.json.a1B2c3", 18 characters.
    if (entry.size() != name.size() + 8 || entry[0] != '.' || entry.substr(1, name.size()) != name ||
        entry[name.size() + 1] != '.')
        return false;
    for (char c : entry.substr(name.size() + 2))
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

} // namespace

void removeStaleTemporaries(const std::filesystem::path& path, std::chrono::seconds olderThan) {
    // A bare file name has an empty parent, and open("") fails, so the current folder is used
    // instead.
    const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    const std::string name = path.filename().string();
    int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return;
    // On success the DIR owns folderFd and closedir closes it; on failure the descriptor must be
    // closed here.
    DIR* entries = fdopendir(folderFd);
    if (!entries) {
        close(folderFd);
        return;
    }
    timespec now{};
    // CLOCK_REALTIME is the clock that file modification times use, so the cutoff and st_mtim
    // compare directly.
    clock_gettime(CLOCK_REALTIME, &now);
    // With the 600 s default and now at 10000 s, the cutoff is 9400 s in nanoseconds; with zero it
    // is now itself.
    const std::int64_t cutoff = nanoseconds(now) - static_cast<std::int64_t>(olderThan.count()) * 1'000'000'000;
    while (dirent* entry = readdir(entries)) {
        if (!isTemporaryName(entry->d_name, name)) continue;
        struct stat info {};
        // Looked at and removed by name within the folder: a link is neither followed nor removed.
        if (fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
        // Only a temporary modified after the cutoff is kept, so one modified exactly at it is
        // removed.
        if (nanoseconds(info.st_mtim) > cutoff) continue;
        unlinkat(folderFd, entry->d_name, 0);
    }
    closedir(entries);
}

void writeFileAtomically(const std::filesystem::path& path, std::string_view content, unsigned mode,
                         const FileFaults& faults, PermissionFailure onPermissionFailure) {
    // Run before this write's own temporary exists, and limited by age, so another writer's fresh
    // temporary survives.
    removeStaleTemporaries(path, staleTemporaryAge);
    // Appended piece by piece: GCC 12 cannot bound the copy of `"." + name` and reports an overlap.
    std::string name = ".";
    name += path.filename().string();
    name += ".XXXXXX";
    // The temporary sits in the target's own folder so that the final rename stays on one file
    // system, where rename replaces the name in one step.
    std::string pattern = (path.parent_path() / name).string();
    // mkstemp creates the file with mode 0600 and fills in the six X's in pattern, which later
    // steps use as the temporary's name.
    int fd = mkstemp(pattern.data());
    if (fd < 0) {
        int saved = errno;
        throw FileError("Cannot write " + path.string() + ": " + std::strerror(saved), saved);
    }
    // Used only while fd is open; the close and rename failures below clean up without it because
    // the descriptor is already closed.
    auto fail = [&](const char* what) {
        int saved = errno;
        close(fd);
        unlink(pattern.c_str());
        throw FileError("Cannot write " + path.string() + ": " + what + ": " + std::strerror(saved), saved);
    };
    // A fault here skips fchmod; with PermissionFailure::ignored the write goes on and the file
    // keeps mkstemp's 0600.
    if ((injected(faults, FileOperation::permissions, path) || fchmod(fd, static_cast<mode_t>(mode)) != 0) &&
        onPermissionFailure == PermissionFailure::failsTheWrite)
        fail("permissions");
    if (injected(faults, FileOperation::write, path)) fail("write");
    const char* data = content.data();
    std::size_t left = content.size();
    // write may take fewer bytes than asked, so the loop advances past what was taken, and an
    // interrupted call is repeated.
    while (left > 0) {
        ssize_t written = write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            fail("write");
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    // Flushed before the rename so that the name never points at content that is still only in
    // memory.
    if (fsync(fd) != 0) fail("flush");
    if (close(fd) != 0) {
        int saved = errno;
        unlink(pattern.c_str());
        throw FileError("Cannot write " + path.string() + ": " + std::strerror(saved), saved);
    }
    // Until this rename succeeds, readers still see the old content.
    if (injected(faults, FileOperation::rename, path) || rename(pattern.c_str(), path.c_str()) != 0) {
        int saved = errno;
        unlink(pattern.c_str());
        throw FileError("Cannot write " + path.string() + ": " + std::strerror(saved), saved);
    }
}

std::optional<std::string> readFileIfExists(const std::filesystem::path& path, const FileFaults& faults,
                                            FileStamp* stamp) {
    struct stat info {};
    // Looked at before it is opened: opening a FIFO waits for a writer, and opening a device can act.
    if (injected(faults, FileOperation::read, path) || stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return std::nullopt;
        readFailure(path, errno);
    }
    checkReadable(path, info);
    // O_NONBLOCK keeps the open from waiting if the name was swapped for a FIFO after the stat;
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        readFailure(path, errno);
    }
    // readFailure never returns, so this closes the descriptor and then throws.
    auto fail = [&](int error, const char* why = nullptr) {
        close(fd);
        readFailure(path, error, why);
    };
    // The name may have been pointed elsewhere in between: what counts is what was opened.
    if (fstat(fd, &info) != 0) fail(errno);
    // checkReadable knows nothing of fd, so the descriptor is closed here before the FileError is
    // rethrown.
    try {
        checkReadable(path, info);
    } catch (const FileError&) {
        close(fd);
        throw;
    }
    std::string content;
    // Only a hint: a file that reports size 0 is still read to its end.
    content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
        // A file that grows while it is read (or reports no size, as /proc does) stops at the limit too.
        if (content.size() > readableFileSizeLimit) fail(EFBIG, "larger than 64 MiB");
    }
    close(fd);
    // The stamp comes from the fstat of the opened file, taken before reading, not from the first
    // stat.
    if (stamp) *stamp = stampOf(info);
    return content;
}

std::optional<FileStamp> fileStamp(const std::filesystem::path& path) {
    struct stat info {};
    // Unlike readFileIfExists, no fault is asked and nothing is opened.
    if (stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return std::nullopt;
        readFailure(path, errno);
    }
    return stampOf(info);
}

void renameFile(const std::filesystem::path& from, const std::filesystem::path& to, const FileFaults& faults) {
    // The fault is asked about `from` only; an existing `to` is replaced in one step.
    if (injected(faults, FileOperation::rename, from) || rename(from.c_str(), to.c_str()) != 0) {
        int saved = errno;
        throw FileError("Cannot move " + from.string() + " to " + to.string() + ": " + std::strerror(saved), saved);
    }
}

} // namespace kivo
