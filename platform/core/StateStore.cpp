#include "platform/core/StateStore.h"

#include "common/AtomicFile.h"
#include "platform/core/Machine.h"

#include <cerrno>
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
        throw MachineError(error.what());
    }
    if (!text) return nlohmann::json::object();
    try {
        auto value = nlohmann::json::parse(*text);
        if (!value.is_object()) throw MachineError("Malformed machine file " + file.string() + ": not a JSON object");
        return value;
    } catch (const nlohmann::json::exception& error) {
        std::string detail = error.what();
        // nlohmann's messages start with "[json.exception.parse_error.101] "; the rest is the useful part.
        if (auto space = detail.find("] "); space != std::string::npos) detail = detail.substr(space + 2);
        throw MachineError("Malformed machine file " + file.string() + ": " + detail);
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

nlohmann::json readState(const std::string& service) { return readState(machineRoot(), service); }

nlohmann::json updateState(const std::string& service, const std::function<void(nlohmann::json&)>& change) {
    return updateState(machineRoot(), service, change);
}

void writeState(const std::string& service, const nlohmann::json& state) {
    updateState(service, [&](nlohmann::json& current) { current = state; });
}

} // namespace kivo::platform
