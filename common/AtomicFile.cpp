#include "common/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo {
namespace {

// The fault's error number, set in errno as the failing system call would, or 0.
int injected(const FileFaults& faults, FileOperation operation, const std::filesystem::path& path) {
    if (!faults) return 0;
    int error = faults(operation, path);
    if (error != 0) errno = error;
    return error;
}

} // namespace

void writeFileAtomically(const std::filesystem::path& path, std::string_view content, unsigned mode,
                         const FileFaults& faults, PermissionFailure onPermissionFailure) {
    // Appended piece by piece: GCC 12 cannot bound the copy of `"." + name` and reports an overlap.
    std::string name = ".";
    name += path.filename().string();
    name += ".XXXXXX";
    std::string pattern = (path.parent_path() / name).string();
    int fd = mkstemp(pattern.data());
    if (fd < 0) {
        int saved = errno;
        throw FileError("Cannot write " + path.string() + ": " + std::strerror(saved), saved);
    }
    auto fail = [&](const char* what) {
        int saved = errno;
        close(fd);
        unlink(pattern.c_str());
        throw FileError("Cannot write " + path.string() + ": " + what + ": " + std::strerror(saved), saved);
    };
    if ((injected(faults, FileOperation::permissions, path) || fchmod(fd, static_cast<mode_t>(mode)) != 0) &&
        onPermissionFailure == PermissionFailure::failsTheWrite)
        fail("permissions");
    if (injected(faults, FileOperation::write, path)) fail("write");
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        ssize_t written = write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            fail("write");
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    if (fsync(fd) != 0) fail("flush");
    if (close(fd) != 0) {
        int saved = errno;
        unlink(pattern.c_str());
        throw FileError("Cannot write " + path.string() + ": " + std::strerror(saved), saved);
    }
    if (injected(faults, FileOperation::rename, path) || rename(pattern.c_str(), path.c_str()) != 0) {
        int saved = errno;
        unlink(pattern.c_str());
        throw FileError("Cannot write " + path.string() + ": " + std::strerror(saved), saved);
    }
}

std::optional<std::string> readFileIfExists(const std::filesystem::path& path, const FileFaults& faults) {
    int fd = injected(faults, FileOperation::read, path) ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        int saved = errno;
        throw FileError("Cannot read " + path.string() + ": " + std::strerror(saved), saved);
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            int saved = errno;
            close(fd);
            throw FileError("Cannot read " + path.string() + ": " + std::strerror(saved), saved);
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return content;
}

void renameFile(const std::filesystem::path& from, const std::filesystem::path& to, const FileFaults& faults) {
    if (injected(faults, FileOperation::rename, from) || rename(from.c_str(), to.c_str()) != 0) {
        int saved = errno;
        throw FileError("Cannot move " + from.string() + " to " + to.string() + ": " + std::strerror(saved), saved);
    }
}

} // namespace kivo
