#pragma once

#include "platform/core/Machine.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kivo::platform {

// Each platform service keeps its state in one JSON file of the machine folder ("<service>.json").
// Writes take an advisory lock on the service's lock file and are atomic, so reads need no lock.
//
// The process keeps each state file's parsed document and parses the file again only when it changed:
// a read looks at the file (one stat) and compares its device and inode, size, modification time and
// status-change time with those of the parsed copy. Two writes within one tick of the file system's
// clock can leave all of these alike, so a copy taken while its file was that fresh is checked against
// the file's bytes until the clock has moved on. Every writer is seen that way, the store's own in any
// process and anyone else's. The cache is safe to use from any thread.

// A state file that holds no JSON object: garbage, truncated, empty, another JSON value, nested deeper
// than any real document, or a folder in its place.
class DamagedStateError : public MachineError {
  public:
    using MachineError::MachineError;
};

// The service's state; an empty object when the file does not exist. Throws MachineError for a file
// that cannot be read (anything but a regular file up to 64 MiB, which is left as it is),
// DamagedStateError for one that cannot be parsed.
nlohmann::json readState(const std::string& service);

// The same without a copy: the process's parsed document, shared and never changed.
using StateSnapshot = std::shared_ptr<const nlohmann::json>;
StateSnapshot readStateSnapshot(const std::string& service);
StateSnapshot readStateSnapshot(const std::filesystem::path& root, const std::string& service);

struct StateChangeCounters;

// One service's state for a reader that reads it often (a lookup per pointer move): a read after the
// first costs a coarse clock and one read of its service's change counter while nothing changed. Every
// store write, in any process, counts itself in the machine's change counters (".state-changes"), so the
// next read after one looks at the file again at once; a file changed some other way (edited by hand) is
// looked at again once `recheckInterval` has passed since the last look. While the counter cannot be
// read (no counters, or their file cut short), every read looks at the file. A reader belongs to one
// thread at a time.
class StateReader {
  public:
    static constexpr std::chrono::milliseconds defaultRecheckInterval{100};

    StateReader(std::filesystem::path root, std::string service,
                std::chrono::milliseconds recheckInterval = defaultRecheckInterval);
    ~StateReader();
    StateReader(const StateReader&) = delete;
    StateReader& operator=(const StateReader&) = delete;

    // The state, as readStateSnapshot gives it and with its errors; the reference holds until the next
    // read on this reader.
    const StateSnapshot& read();

    const std::filesystem::path& root() const { return root_; }

  private:
    const StateSnapshot& lookAgain();

    std::filesystem::path root_;
    std::string service_;
    std::filesystem::path file_;
    std::int64_t recheckInterval_;
    std::size_t slot_;
    std::shared_ptr<const StateChangeCounters> counters_;
    std::optional<std::uint64_t> seen_;
    std::int64_t recheckAt_ = 0;
    StateSnapshot snapshot_;
};

// Marks every service of the machine as changed for every reader in every process (a machine reset).
void markAllStateChanged(const std::filesystem::path& root);

// The count the machine's change counters hold for the service: every store write of it, in any process,
// adds one, and so does a reset. Services whose names share a slot share the count. Nothing while the
// counters cannot be read.
std::optional<std::uint64_t> stateChangeCount(const std::filesystem::path& root, const std::string& service);

// The machine's change counters, which a reset keeps.
inline constexpr const char* stateChangeCountersName = ".state-changes";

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
// The lock every writer of the service's file holds (".<service>.json.lock" beside it).
std::filesystem::path stateLockFile(const std::filesystem::path& root, const std::string& service);

// Typed fields of a state object. Machine files may be edited by hand, so a missing field, a field of
// another type and a number that does not fit read as nothing, or as the fallback; so does any field of
// something that is not an object. An integer field takes any number that fits and drops a fraction.
inline std::optional<bool> booleanField(const nlohmann::json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

inline std::optional<std::string> stringField(const nlohmann::json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

inline std::optional<double> numberField(const nlohmann::json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

template <std::integral T> std::optional<T> integerField(const nlohmann::json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        auto value = it->get<std::uint64_t>();
        return std::in_range<T>(value) ? std::optional<T>(static_cast<T>(value)) : std::nullopt;
    }
    if (it->is_number_integer()) {
        auto value = it->get<std::int64_t>();
        return std::in_range<T>(value) ? std::optional<T>(static_cast<T>(value)) : std::nullopt;
    }
    if (it->is_number_float()) {
        const double value = std::trunc(it->get<double>());
        // Both bounds are exact in a double: the minimum is 0 or minus a power of two, and the maximum
        // plus one is a power of two.
        const double lowest = static_cast<double>(std::numeric_limits<T>::min());
        const double beyond = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
        if (value >= lowest && value < beyond) return static_cast<T>(value);
    }
    return std::nullopt;
}

inline bool booleanField(const nlohmann::json& object, std::string_view key, bool fallback) {
    return booleanField(object, key).value_or(fallback);
}
inline std::string stringField(const nlohmann::json& object, std::string_view key, std::string fallback) {
    auto value = stringField(object, key);
    return value ? std::move(*value) : std::move(fallback);
}
inline double numberField(const nlohmann::json& object, std::string_view key, double fallback) {
    return numberField(object, key).value_or(fallback);
}
template <std::integral T>
T integerField(const nlohmann::json& object, std::string_view key, std::type_identity_t<T> fallback) {
    return integerField<T>(object, key).value_or(fallback);
}

// A field that holds an object or an array; an empty one when it is missing or of another type.
inline const nlohmann::json& objectField(const nlohmann::json& object, std::string_view key) {
    static const nlohmann::json empty = nlohmann::json::object();
    auto it = object.find(key);
    return it != object.end() && it->is_object() ? *it : empty;
}
inline const nlohmann::json& arrayField(const nlohmann::json& object, std::string_view key) {
    static const nlohmann::json empty = nlohmann::json::array();
    auto it = object.find(key);
    return it != object.end() && it->is_array() ? *it : empty;
}

// Holds an exclusive advisory lock on a lock file for its lifetime. A lock another holder keeps is waited
// for up to the wait bound, polling with a short back-off; past it the constructor throws MachineError, so
// a write counts as failed rather than freezing the thread that asked. Every wait has the same bound, never
// shortened by an earlier one that ran out.
class FileLock {
  public:
    static constexpr std::chrono::milliseconds defaultWaitBound{1000};

    explicit FileLock(const std::filesystem::path& lockFile);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // For tests, which hold a lock and must not wait the real bound; 0 is a single try. Every thread.
    static void setWaitBound(std::chrono::milliseconds bound);
    static std::chrono::milliseconds waitBound();

  private:
    int fd_ = -1;
};

// Waits for an exclusive flock on an open descriptor within the wait bound that FileLock uses; false
// when it stayed held past it (errno EWOULDBLOCK) or the lock failed otherwise (errno tells).
bool lockWithinBound(int fd, const std::filesystem::path& lockFile);

} // namespace kivo::platform
