#pragma once

#include "platform/core/Machine.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kivo::platform {

// Each platform service keeps its state in one JSON file of the machine folder ("<service>.json").
// Reads and writes take an advisory lock on the service's lock file; writes are atomic.

// A state file that holds no JSON object: garbage, truncated, empty, another JSON value, nested deeper
// than any real document, or a folder in its place.
class DamagedStateError : public MachineError {
  public:
    using MachineError::MachineError;
};

// The service's state; an empty object when the file does not exist. Throws MachineError for a file
// that cannot be read, DamagedStateError for one that cannot be parsed.
nlohmann::json readState(const std::string& service);

// Reads, changes and writes the state under one lock; returns the written state. The change function
// may throw, in which case nothing is written.
nlohmann::json updateState(const std::string& service, const std::function<void(nlohmann::json&)>& change);

void writeState(const std::string& service, const nlohmann::json& state);

// The same on an explicit machine folder (used while the machine is being created and by kivo-sim).
nlohmann::json readState(const std::filesystem::path& root, const std::string& service);
nlohmann::json updateState(const std::filesystem::path& root, const std::string& service,
                           const std::function<void(nlohmann::json&)>& change);

// For a service whose damaged file is no reason to stop (the user defaults): moves a damaged state file,
// or a folder in its place, byte for byte to the first unused sibling name ("<file>.damaged",
// "<file>.damaged-2", ...) under the service's lock, so the next write starts afresh. Returns where it
// went; nothing when the file is sound or absent.
std::optional<std::filesystem::path> keepDamagedStateAside(const std::filesystem::path& root,
                                                           const std::string& service);

std::filesystem::path stateFile(const std::filesystem::path& root, const std::string& service);

// A Boolean field of a state object; a missing field or any other type (a hand-edited file) reads as the
// fallback.
inline bool booleanField(const nlohmann::json& object, const char* key, bool fallback) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// Holds an exclusive advisory lock on a lock file for its lifetime.
class FileLock {
  public:
    explicit FileLock(const std::filesystem::path& lockFile);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    int fd_ = -1;
};

} // namespace kivo::platform
