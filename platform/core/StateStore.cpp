#include "platform/core/StateStore.h"

#include "common/AtomicFile.h"
#include "common/Json.h"
#include "platform/core/Machine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kivo::platform {

FileLock::FileLock(const std::filesystem::path& lockFile) {
    fd_ = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) throw MachineError("Cannot lock " + lockFile.string() + ": " + std::strerror(errno));
    while (flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            int saved = errno;
            close(fd_);
            throw MachineError("Cannot lock " + lockFile.string() + ": " + std::strerror(saved));
        }
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) close(fd_); // closing releases the lock
}

std::filesystem::path stateFile(const std::filesystem::path& root, const std::string& service) {
    std::filesystem::path file = root;
    // "defaults/com.kivokit.app" style names keep their folder.
    file /= service + ".json";
    return file;
}

namespace {
std::filesystem::path lockFile(const std::filesystem::path& root, const std::string& service) {
    auto file = stateFile(root, service);
    return file.parent_path() / ("." + file.filename().string() + ".lock");
}

nlohmann::json readUnlocked(const std::filesystem::path& file) {
    std::optional<std::string> text;
    try {
        text = readFileIfExists(file);
    } catch (const FileError& error) {
        std::error_code ignored;
        if (std::filesystem::is_directory(file, ignored)) throw DamagedStateError(error.what());
        throw MachineError(error.what());
    }
    if (!text) return nlohmann::json::object();
    nlohmann::json value;
    try {
        value = parseJSON(*text);
    } catch (const JSONError& error) {
        throw DamagedStateError("Malformed machine file " + file.string() + ": " + error.what());
    }
    if (!value.is_object()) throw DamagedStateError("Malformed machine file " + file.string() + ": not a JSON object");
    return value;
}

// The first sibling name "<file>.damaged", "<file>.damaged-2", ... that nothing holds yet.
std::filesystem::path keepAside(const std::filesystem::path& file) {
    for (int number = 1;; ++number) {
        auto kept = file;
        kept += number == 1 ? ".damaged" : ".damaged-" + std::to_string(number);
        // Never replaces an earlier kept file; the service's lock keeps other kivo processes out meanwhile,
        // so a file system without the no-replace rename falls back to a checked plain one.
        if (renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) return kept;
        if (errno == EEXIST) continue;
        if (errno == EINVAL || errno == ENOSYS) {
            std::error_code ignored;
            if (std::filesystem::exists(std::filesystem::symlink_status(kept, ignored))) continue;
            if (std::rename(file.c_str(), kept.c_str()) == 0) return kept;
        }
        throw MachineError("Cannot keep " + file.string() + " aside: " + std::strerror(errno));
    }
}
} // namespace

nlohmann::json readState(const std::filesystem::path& root, const std::string& service) {
    auto file = stateFile(root, service);
    std::filesystem::create_directories(file.parent_path());
    FileLock lock(lockFile(root, service));
    return readUnlocked(file);
}

nlohmann::json updateState(const std::filesystem::path& root, const std::string& service,
                           const std::function<void(nlohmann::json&)>& change) {
    auto file = stateFile(root, service);
    std::filesystem::create_directories(file.parent_path());
    FileLock lock(lockFile(root, service));
    nlohmann::json state = readUnlocked(file);
    change(state);
    try {
        writeFileAtomically(file, state.dump(2) + "\n", 0644);
    } catch (const FileError& error) {
        throw MachineError(error.what());
    }
    return state;
}

std::optional<std::filesystem::path> keepDamagedStateAside(const std::filesystem::path& root,
                                                           const std::string& service) {
    auto file = stateFile(root, service);
    std::filesystem::create_directories(file.parent_path());
    FileLock lock(lockFile(root, service));
    try {
        readUnlocked(file);
        return std::nullopt;
    } catch (const DamagedStateError&) {
        return keepAside(file);
    }
}

nlohmann::json readState(const std::string& service) { return readState(machineRoot(), service); }

nlohmann::json updateState(const std::string& service, const std::function<void(nlohmann::json&)>& change) {
    return updateState(machineRoot(), service, change);
}

void writeState(const std::string& service, const nlohmann::json& state) {
    updateState(service, [&](nlohmann::json& current) { current = state; });
}

} // namespace kivo::platform
