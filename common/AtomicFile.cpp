#include "common/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo {

void writeFileAtomically(const std::filesystem::path& path, std::string_view content, unsigned mode) {
    std::string pattern = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    int fd = mkstemp(pattern.data());
    if (fd < 0) throw FileError("Cannot write " + path.string() + ": " + std::strerror(errno));
    auto fail = [&](const char* what) {
        int saved = errno;
        close(fd);
        unlink(pattern.c_str());
        throw FileError("Cannot write " + path.string() + ": " + what + ": " + std::strerror(saved));
    };
    if (fchmod(fd, static_cast<mode_t>(mode)) != 0) fail("permissions");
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
        unlink(pattern.c_str());
        throw FileError("Cannot write " + path.string() + ": " + std::strerror(errno));
    }
    if (rename(pattern.c_str(), path.c_str()) != 0) {
        int saved = errno;
        unlink(pattern.c_str());
        throw FileError("Cannot write " + path.string() + ": " + std::strerror(saved));
    }
}

std::optional<std::string> readFileIfExists(const std::filesystem::path& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw FileError("Cannot read " + path.string() + ": " + std::strerror(errno));
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            int saved = errno;
            close(fd);
            throw FileError("Cannot read " + path.string() + ": " + std::strerror(saved));
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return content;
}

} // namespace kivo
