#include "platform/core/StateStore.h"

#include "platform/core/LockError.h"

#include "common/AtomicFile.h"
#include "common/Json.h"
#include "platform/core/Machine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace kivo::platform {

namespace {
std::atomic<std::int64_t> lockWaitBound{FileLock::defaultWaitBound.count()};
} // namespace

void FileLock::setWaitBound(std::chrono::milliseconds bound) { lockWaitBound = bound.count(); }

std::chrono::milliseconds FileLock::waitBound() { return std::chrono::milliseconds(lockWaitBound.load()); }

bool lockWithinBound(int fd, const std::filesystem::path& /*lockFile*/) {
    // The whole bound for every wait, whatever earlier waits found: a lock let go a moment after a wait
    // ran out (the quit's save comes right after one) is taken, not given up at a single try.
    const auto deadline = std::chrono::steady_clock::now() + FileLock::waitBound();
    // Short pauses that grow: a lock taken for a write is free again within a few of them, and a long
    // hold costs a few dozen wake-ups a second, not a busy processor.
    std::chrono::microseconds pause(250);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            errno = EWOULDBLOCK;
            return false;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::microseconds(20'000));
    }
}

FileLock::FileLock(const std::filesystem::path& lockFile) {
    fd_ = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        const int saved = errno;
        throw LockError("Cannot lock " + lockFile.string() + ": " + std::strerror(saved), saved);
    }
    if (!lockWithinBound(fd_, lockFile)) {
        const int saved = errno;
        close(fd_);
        fd_ = -1;
        if (saved == EWOULDBLOCK)
            throw LockError("Cannot lock " + lockFile.string() + ": another process holds it", saved);
        throw LockError("Cannot lock " + lockFile.string() + ": " + std::strerror(saved), saved);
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

std::filesystem::path stateLockFile(const std::filesystem::path& root, const std::string& service) {
    auto file = stateFile(root, service);
    // Appended piece by piece: GCC 12 cannot bound the copy of `"." + name` in a Release build.
    std::string name = ".";
    name += file.filename().string();
    name += ".lock";
    return file.parent_path() / name;
}

namespace {

// One state file's parsed document and the stamp of the file it came from. `bytes` holds the file's
// text while the stamp alone cannot tell a later write apart (see settles).
struct CachedState {
    FileStamp stamp;
    StateSnapshot document;
    std::shared_ptr<const std::string> bytes;
};

std::mutex cacheMutex;
std::unordered_map<std::string, CachedState>& cache() {
    static auto* files = new std::unordered_map<std::string, CachedState>();
    return *files;
}

const StateSnapshot& emptyState() {
    static const StateSnapshot empty = std::make_shared<const nlohmann::json>(nlohmann::json::object());
    return empty;
}

// The file system stamps changes with this clock. Any change made after it was read gets a
// status-change time at or after the reading, so a stamp whose status-change time lies before it can
// only come back if the file did not change.
std::int64_t fileClockNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

bool settles(const FileStamp& stamp, std::int64_t lookedAt) { return stamp.changed < lookedAt; }

void remember(const std::string& key, const FileStamp& stamp, StateSnapshot document,
              std::shared_ptr<const std::string> bytes, std::int64_t lookedAt) {
    if (settles(stamp, lookedAt)) bytes.reset();
    std::lock_guard lock(cacheMutex);
    cache()[key] = CachedState{stamp, std::move(document), std::move(bytes)};
}

void forget(const std::string& key) {
    std::lock_guard lock(cacheMutex);
    cache().erase(key);
}

[[noreturn]] void unreadable(const FileError& error) {
    // A folder in a file's place is damage the user defaults can set aside; anything else is left alone.
    if (error.error() == EISDIR) throw DamagedStateError(error.what());
    throw MachineError(error.what());
}

StateSnapshot parsed(const std::filesystem::path& file, const std::string& text) {
    nlohmann::json value;
    try {
        value = parseJSON(text);
    } catch (const JSONError& error) {
        throw DamagedStateError("Malformed machine file " + file.string() + ": " + error.what());
    }
    if (!value.is_object()) throw DamagedStateError("Malformed machine file " + file.string() + ": not a JSON object");
    return std::make_shared<const nlohmann::json>(std::move(value));
}

// The document as parsing its dump gives it back: non-negative integers read as unsigned, and numbers
// without a JSON form (NaN, infinities) as null. Everything else comes back as it was.
void asParsed(nlohmann::json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        if (auto number = value.get<std::int64_t>(); number >= 0) value = static_cast<std::uint64_t>(number);
    } else if (value.is_number_float()) {
        if (!std::isfinite(value.get<double>())) value = nullptr;
    } else if (value.is_structured()) {
        for (auto& item : value) asParsed(item);
    }
}

StateSnapshot snapshotOf(const std::filesystem::path& file) {
    const std::string key = file.string();
    const auto lookedAt = fileClockNow();
    std::optional<FileStamp> stamp;
    try {
        stamp = fileStamp(file);
    } catch (const FileError& error) {
        unreadable(error);
    }
    if (!stamp) {
        forget(key);
        return emptyState();
    }
    CachedState previous;
    {
        std::lock_guard lock(cacheMutex);
        if (auto it = cache().find(key); it != cache().end() && it->second.stamp == *stamp) {
            if (!it->second.bytes) return it->second.document;
            previous = it->second;
        }
    }
    FileStamp readStamp;
    std::optional<std::string> text;
    try {
        text = readFileIfExists(file, {}, &readStamp);
    } catch (const FileError& error) {
        unreadable(error);
    }
    if (!text) {
        forget(key);
        return emptyState();
    }
    auto bytes = std::make_shared<const std::string>(std::move(*text));
    auto document = previous.bytes && previous.stamp == readStamp && *previous.bytes == *bytes ? previous.document
                                                                                               : parsed(file, *bytes);
    remember(key, readStamp, document, std::move(bytes), lookedAt);
    return document;
}

// Every process must pick the same slot for a service, so the hash is our own rather than the library's.
std::size_t slotOf(std::string_view service);

constexpr std::size_t counterSlots = 512;
constexpr std::size_t counterBytes = counterSlots * sizeof(std::uint64_t);

std::mutex countersMutex;
std::unordered_map<std::string, std::shared_ptr<StateChangeCounters>>& openCounters() {
    static auto* counters = new std::unordered_map<std::string, std::shared_ptr<StateChangeCounters>>();
    return *counters;
}
} // namespace

// The change counters of one machine folder, open in this process: one count per slot, each service counted
// in the slot its name hashes to. They are read and written as a file, never mapped: anyone may cut the
// file short, and a mapped page past its end would kill the process.
struct StateChangeCounters {
    int fd = -1;
    std::filesystem::path file;
    dev_t device = 0;
    ino_t inode = 0;
    StateChangeCounters() = default;
    StateChangeCounters(const StateChangeCounters&) = delete;
    StateChangeCounters& operator=(const StateChangeCounters&) = delete;
    ~StateChangeCounters() {
        if (fd >= 0) close(fd);
    }

    // Nothing for a slot past the end of a file cut short: the count cannot be trusted then.
    std::optional<std::uint64_t> count(std::size_t slot) const {
        std::uint64_t value = 0;
        const auto offset = static_cast<off_t>(slot * sizeof value);
        if (pread(fd, &value, sizeof value, offset) != static_cast<ssize_t>(sizeof value)) return std::nullopt;
        return value;
    }

    // Adds one to a slot, or to every slot, under the file's lock, which every process takes to count.
    void add(std::optional<std::size_t> slot) const {
        static std::mutex threads; // the lock belongs to the descriptor, which the threads share
        std::lock_guard lock(threads);
        if (!lockWithinBound(fd, file)) {
            // Counted or not, the change must not pass unseen: without a whole file every reader looks.
            [[maybe_unused]] const int ignored = ftruncate(fd, 0);
            return;
        }
        std::array<std::uint64_t, counterSlots> counts{};
        const bool whole = pread(fd, counts.data(), counterBytes, 0) == static_cast<ssize_t>(counterBytes);
        // A file cut short is made whole again with every count started afresh from the wall clock, past any
        // count a reader may still hold from before the cut.
        if (!whole) counts.fill(static_cast<std::uint64_t>(fileClockNow()));
        bool written = false;
        if (slot && whole) {
            ++counts[*slot];
            const auto offset = static_cast<off_t>(*slot * sizeof(std::uint64_t));
            written = pwrite(fd, &counts[*slot], sizeof(std::uint64_t), offset) ==
                      static_cast<ssize_t>(sizeof(std::uint64_t));
        } else {
            for (std::size_t each = 0; each < counterSlots; ++each)
                if (!slot || each == *slot) ++counts[each];
            written = pwrite(fd, counts.data(), counterBytes, 0) == static_cast<ssize_t>(counterBytes);
        }
        // A change that could not be counted must not pass unseen: without a whole file every reader looks.
        if (!written) {
            [[maybe_unused]] const int ignored = ftruncate(fd, 0);
        }
        flock(fd, LOCK_UN);
    }
};

namespace {
std::size_t slotOf(std::string_view service) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : service) hash = (hash ^ c) * 1099511628211ull;
    return static_cast<std::size_t>(hash % counterSlots);
}

// The folder's counters, made when missing and opened again when the file is not the one open (a folder
// made anew). Nothing when they cannot be had (a read-only folder, anything but a regular file in their
// place): readers then look at the file on every read.
std::shared_ptr<StateChangeCounters> changeCounters(const std::filesystem::path& root) {
    const auto file = root / stateChangeCountersName;
    std::lock_guard lock(countersMutex);
    auto& known = openCounters()[root.string()];
    struct stat status {};
    if (known && stat(file.c_str(), &status) == 0 && status.st_dev == known->device && status.st_ino == known->inode)
        return known;
    known.reset();
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) return nullptr;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return nullptr;
    }
    known = std::make_shared<StateChangeCounters>();
    known->fd = fd;
    known->file = file;
    known->device = status.st_dev;
    known->inode = status.st_ino;
    // A file just made (or cut short) is made whole at once, so readers trust their counts from the first
    // read rather than looking at the state file until some write comes.
    if (status.st_size < static_cast<off_t>(counterBytes)) known->add(std::nullopt);
    return known;
}

void countChange(const std::filesystem::path& root, const std::string& service) {
    if (auto counters = changeCounters(root)) counters->add(slotOf(service));
}

std::int64_t monotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// A file in a folder's place is the machine's fault like any other, never an error of another kind. The
// machine's own folder is never made here: one that has gone is not brought back by a write.
void makeFolderOf(const std::filesystem::path& root, const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::is_directory(root, error))
        throw MachineError("Cannot write " + file.string() + ": the machine folder " + root.string() + " has gone");
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) throw MachineError("Cannot create the folder " + file.parent_path().string() + ": " + error.message());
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

StateSnapshot readStateSnapshot(const std::filesystem::path& root, const std::string& service) {
    return snapshotOf(stateFile(root, service));
}

nlohmann::json readState(const std::filesystem::path& root, const std::string& service) {
    return *readStateSnapshot(root, service);
}

nlohmann::json updateState(const std::filesystem::path& root, const std::string& service,
                           const std::function<void(nlohmann::json&)>& change) {
    auto file = stateFile(root, service);
    makeFolderOf(root, file);
    FileLock lock(stateLockFile(root, service));
    // Every writer of the file holds this lock, so any temporary of it left now is one a killed write left.
    removeStaleTemporaries(file, std::chrono::seconds(0));
    nlohmann::json state = *snapshotOf(file);
    change(state);
    auto text = std::make_shared<std::string>(state.dump(2) + "\n");
    try {
        writeFileAtomically(file, *text, 0644);
    } catch (const FileError& error) {
        throw MachineError(error.what());
    }
    countChange(root, service);
    // The written file becomes the cached one, checked against its bytes like any fresh file, and held as a
    // reader would parse it (the document in hand may hold a signed integer where the file reads unsigned).
    const auto lookedAt = fileClockNow();
    try {
        if (auto stamp = fileStamp(file)) {
            auto document = std::make_shared<nlohmann::json>(state);
            asParsed(*document);
            remember(file.string(), *stamp, std::move(document), std::move(text), lookedAt);
        }
    } catch (const FileError&) {
        forget(file.string());
    }
    return state;
}

std::optional<std::filesystem::path> keepDamagedStateAside(const std::filesystem::path& root,
                                                           const std::string& service) {
    auto file = stateFile(root, service);
    makeFolderOf(root, file);
    FileLock lock(stateLockFile(root, service));
    try {
        snapshotOf(file);
        return std::nullopt;
    } catch (const DamagedStateError&) {
        auto kept = keepAside(file);
        forget(file.string());
        countChange(root, service);
        return kept;
    }
}

StateReader::StateReader(std::filesystem::path root, std::string service, std::chrono::milliseconds recheckInterval)
    : root_(std::move(root)), service_(std::move(service)), file_(stateFile(root_, service_)),
      recheckInterval_(std::chrono::nanoseconds(recheckInterval).count()), slot_(slotOf(service_)) {}

StateReader::~StateReader() = default;

const StateSnapshot& StateReader::read() {
    if (snapshot_ && seen_ && monotonicNow() < recheckAt_ && counters_->count(slot_) == seen_) return snapshot_;
    return lookAgain();
}

const StateSnapshot& StateReader::lookAgain() {
    snapshot_.reset();
    counters_ = changeCounters(root_);
    // Counted and timed before the look, so a write during it makes the next read look again.
    seen_ = counters_ ? counters_->count(slot_) : std::nullopt;
    recheckAt_ = monotonicNow() + recheckInterval_;
    snapshot_ = snapshotOf(file_);
    return snapshot_;
}

void markAllStateChanged(const std::filesystem::path& root) {
    if (auto counters = changeCounters(root)) counters->add(std::nullopt);
}

std::optional<std::uint64_t> stateChangeCount(const std::filesystem::path& root, const std::string& service) {
    auto counters = changeCounters(root);
    return counters ? counters->count(slotOf(service)) : std::nullopt;
}

nlohmann::json readState(const std::string& service) { return readState(machineRoot(), service); }

StateSnapshot readStateSnapshot(const std::string& service) { return readStateSnapshot(machineRoot(), service); }

nlohmann::json updateState(const std::string& service, const std::function<void(nlohmann::json&)>& change) {
    return updateState(machineRoot(), service, change);
}

void writeState(const std::string& service, const nlohmann::json& state) {
    updateState(service, [&](nlohmann::json& current) { current = state; });
}

} // namespace kivo::platform
