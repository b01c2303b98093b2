#include "platform/core/Journal.h"

#include "common/AtomicFile.h"
#include "common/Json.h"
#include "platform/core/Machine.h"
#include "platform/core/StateStore.h"
#include "platform/state/JournalState.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kivo::platform {

namespace {
constexpr const char* journalName = "events.jsonl";

std::filesystem::path journalFile(const std::filesystem::path& root) { return root / journalName; }

// The journal is read a piece at a time, and a reader never takes on more than the backlog: one that
// is further behind (a journal grown by someone else to any size) starts that far before the end, so
// neither memory nor time grows with the file.
constexpr std::size_t readPiece = std::size_t{1} << 20;
constexpr off_t readBacklog = static_cast<off_t>(readableFileSizeLimit);

// The journal opened for reading, or nothing when there is none. Only a regular file is read, and
// opening never waits (a FIFO in its place would wait for a writer).
struct OpenJournal {
    int fd = -1;
    struct stat info {};
    OpenJournal() = default;
    OpenJournal(const OpenJournal&) = delete;
    OpenJournal& operator=(const OpenJournal&) = delete;
    ~OpenJournal() {
        if (fd >= 0) close(fd);
    }
};

std::unique_ptr<OpenJournal> openJournal(const std::filesystem::path& file) {
    auto journal = std::make_unique<OpenJournal>();
    journal->fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (journal->fd < 0) {
        if (errno == ENOENT) return nullptr;
        throw MachineError("Cannot read " + file.string() + ": " + std::strerror(errno));
    }
    if (fstat(journal->fd, &journal->info) != 0)
        throw MachineError("Cannot read " + file.string() + ": " + std::strerror(errno));
    if (!S_ISREG(journal->info.st_mode)) throw MachineError("Cannot read " + file.string() + ": not a regular file");
    return journal;
}

// Up to `size` bytes at the offset; fewer only at the end of the file.
std::string readAt(int fd, off_t offset, std::size_t size) {
    std::string bytes(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        ssize_t read = pread(fd, bytes.data() + got, size - got, offset + static_cast<off_t>(got));
        if (read < 0 && errno == EINTR) continue;
        if (read <= 0) break;
        got += static_cast<std::size_t>(read);
    }
    bytes.resize(got);
    return bytes;
}

// Hands each whole line after the offset to `visit`, moving the offset past it; a line still being
// written is left for later. A journal shorter than the offset was recreated with the machine, so
// reading starts over. A line longer than a piece is no event and is passed over.
template <typename Visit> void readWholeLines(const OpenJournal& journal, off_t& offset, Visit visit) {
    const off_t size = journal.info.st_size;
    if (size < offset) offset = 0;
    // Starting inside a line, the rest of that line is no event.
    bool inLine = false;
    if (size - offset > readBacklog) {
        offset = size - readBacklog;
        inLine = true;
    }
    while (offset < size) {
        const auto wanted = static_cast<std::size_t>(std::min<off_t>(size - offset, static_cast<off_t>(readPiece)));
        auto piece = readAt(journal.fd, offset, wanted);
        std::string_view lines = piece;
        if (inLine) {
            auto newline = lines.find('\n');
            if (newline == std::string_view::npos) {
                offset += static_cast<off_t>(piece.size());
                if (piece.size() < wanted) return;
                continue;
            }
            lines.remove_prefix(newline + 1);
            offset += static_cast<off_t>(newline + 1);
            inLine = false;
        }
        auto lastNewline = lines.rfind('\n');
        if (lastNewline == std::string_view::npos) {
            if (piece.size() < readPiece) return;
            offset += static_cast<off_t>(lines.size());
            inLine = true;
            continue;
        }
        lines = lines.substr(0, lastNewline + 1);
        for (std::size_t start = 0; start < lines.size();) {
            auto end = lines.find('\n', start);
            visit(lines.substr(start, end - start));
            start = end + 1;
        }
        offset += static_cast<off_t>(lines.size());
        if (piece.size() < wanted) return;
    }
}

// A damaged line is no event; the rest of the journal still counts.
std::optional<JournalEvent> parseEvent(std::string_view line) {
    try {
        auto value = parseJSON(line);
        JournalEvent event;
        event.type = value.at("type").get<std::string>();
        event.data = value.value("data", nlohmann::json::object());
        event.pid = value.value("pid", 0);
        event.time = value.value("time", 0.0);
        return event;
    } catch (const std::exception&) { // damaged JSON, or a field of the wrong type
        return std::nullopt;
    }
}

bool hasPrefix(const std::string& type, const std::string& prefix) {
    return type.compare(0, prefix.size(), prefix) == 0;
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct Observer {
    std::string prefix;
    Scheduler* scheduler;
    std::function<void(const JournalEvent&)> callback;
    std::shared_ptr<std::atomic<bool>> alive;
};

// Follows one machine's journal.
class Watcher {
  public:
    explicit Watcher(std::filesystem::path root) : root_(std::move(root)), file_(journalFile(root_)) {
        try {
            if (auto journal = openJournal(file_)) remember(*journal, journal->info.st_size);
        } catch (const MachineError& error) {
            report(error);
        }
        inotify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (inotify_ >= 0)
            inotify_add_watch(inotify_, root_.c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        thread_ = std::thread([this] { run(); });
    }

    ~Watcher() {
        stopping_ = true;
        std::uint64_t one = 1;
        [[maybe_unused]] auto ignored = write(wake_, &one, sizeof one);
        thread_.join();
        if (inotify_ >= 0) close(inotify_);
        close(wake_);
    }

    int add(Observer observer) {
        // What the journal holds already is handed to the present observers first, so the new one
        // gets only events appended after it was added.
        std::lock_guard readLock(readMutex_);
        readNew();
        std::lock_guard lock(mutex_);
        int id = nextId_++;
        observers_.emplace(id, std::move(observer));
        return id;
    }

    void remove(int id) {
        std::lock_guard lock(mutex_);
        observers_.erase(id);
    }

    void poll() {
        std::lock_guard readLock(readMutex_);
        readNew();
    }

  private:
    void run() {
        while (!stopping_) {
            pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
            // The periodic read is a safety net for file systems without inotify.
            int ready = ::poll(fds, 2, inotify_ >= 0 ? 1000 : 50);
            if (ready < 0 && errno != EINTR) break;
            if (fds[0].revents & POLLIN) {
                char buffer[4096];
                while (read(inotify_, buffer, sizeof buffer) > 0) {
                }
            }
            if (stopping_) break;
            poll();
        }
    }

    // A journal that cannot be read is said once and read again at the next change or check; nothing
    // waits on it and nothing ends over it.
    void readNew() {
        try {
            auto journal = openJournal(file_);
            if (!journal) {
                remember({}, 0);
                return;
            }
            // A journal made anew, or rewritten under the place reached (cut short and written on), is
            // read from its start.
            if (journal->info.st_dev != device_ || journal->info.st_ino != inode_ ||
                readAt(journal->fd, offset_ - static_cast<off_t>(tail_.size()), tail_.size()) != tail_)
                offset_ = 0;
            readWholeLines(*journal, offset_, [this](std::string_view line) {
                if (auto event = parseEvent(line)) dispatch(*event);
            });
            remember(*journal, offset_);
            reported_.clear();
        } catch (const MachineError& error) {
            report(error);
        }
    }

    // The place reached and the bytes just before it, which tell whether the journal still holds them.
    void remember(const OpenJournal& journal, off_t offset) {
        offset_ = offset;
        device_ = journal.info.st_dev;
        inode_ = journal.info.st_ino;
        const off_t kept = std::min<off_t>(offset, tailSize);
        tail_ = journal.fd >= 0 ? readAt(journal.fd, offset - kept, static_cast<std::size_t>(kept)) : std::string();
    }

    void report(const MachineError& error) {
        if (reported_ == error.what()) return;
        reported_ = error.what();
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, error.what());
    }

    void dispatch(const JournalEvent& event) {
        // Posted under the lock that removal takes: once a subscription is gone its scheduler may be
        // destroyed, so nothing may still be on its way to it.
        std::lock_guard lock(mutex_);
        for (const auto& [id, observer] : observers_) {
            if (!hasPrefix(event.type, observer.prefix)) continue;
            observer.scheduler->post([callback = observer.callback, alive = observer.alive, event] {
                if (alive->load()) callback(event);
            });
        }
    }

    std::filesystem::path root_;
    std::filesystem::path file_;
    static constexpr off_t tailSize = 64;
    off_t offset_ = 0;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::string tail_;
    std::string reported_;
    int inotify_ = -1;
    int wake_ = -1;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::mutex readMutex_;
    std::map<int, Observer> observers_;
    int nextId_ = 1;
    std::thread thread_;
};

std::mutex watchersMutex;
// A machine's watcher lives as long as a subscription to it: a process that follows many machines one
// after another (a test program) would otherwise keep a thread and an inotify instance for each.
std::map<std::filesystem::path, std::weak_ptr<Watcher>>& watchers() {
    // Never destroyed: observers may be released during static destruction.
    static auto* map = new std::map<std::filesystem::path, std::weak_ptr<Watcher>>();
    return *map;
}

std::shared_ptr<Watcher> watcherFor(const std::filesystem::path& root) {
    std::lock_guard lock(watchersMutex);
    std::erase_if(watchers(), [&](const auto& entry) { return entry.first != root && entry.second.expired(); });
    auto& slot = watchers()[root];
    auto watcher = slot.lock();
    if (!watcher) {
        watcher = std::make_shared<Watcher>(root);
        slot = watcher;
    }
    return watcher;
}

std::shared_ptr<Watcher> existingWatcherFor(const std::filesystem::path& root) {
    std::lock_guard lock(watchersMutex);
    auto found = watchers().find(root);
    return found == watchers().end() ? nullptr : found->second.lock();
}
} // namespace

void postJournalEvent(const std::filesystem::path& root, const std::string& type, const nlohmann::json& data) {
    nlohmann::json line = {
        {"type", type}, {"data", data}, {"pid", static_cast<int>(getpid())}, {"time", wallSeconds()}};
    std::string text = line.dump() + "\n";
    auto file = journalFile(root);
    FileLock lock(root / ".events.lock");
    // Never waits for a reader, and never writes into a pipe (which could end the process).
    int fd = open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) throw MachineError("Cannot write " + file.string() + ": " + std::strerror(errno));
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        throw MachineError("Cannot write " + file.string() + ": not a regular file");
    }
    // A journal cut short inside a line would swallow this event into the torn one.
    char last = '\n';
    if (info.st_size > 0 && pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n') text.insert(0, 1, '\n');
    ssize_t written = write(fd, text.data(), text.size());
    int saved = errno;
    close(fd);
    if (written != static_cast<ssize_t>(text.size()))
        throw MachineError("Cannot write " + file.string() + ": " + std::strerror(saved));
}

void postJournalEvent(const std::string& type, const nlohmann::json& data) {
    postJournalEvent(machineRoot(), type, data);
}

bool tryPostJournalEvent(const std::filesystem::path& root, const std::string& type, const nlohmann::json& data) {
    try {
        postJournalEvent(root, type, data);
        return true;
    } catch (const MachineError&) {
        return false;
    }
}

bool tryPostJournalEvent(const std::string& type, const nlohmann::json& data) {
    try {
        return tryPostJournalEvent(machineRoot(), type, data);
    } catch (const MachineError&) {
        return false;
    }
}

void truncateJournal(const std::filesystem::path& root) {
    auto file = journalFile(root);
    FileLock lock(root / ".events.lock");
    if (::truncate(file.c_str(), 0) != 0 && errno != ENOENT)
        throw MachineError("Cannot write " + file.string() + ": " + std::strerror(errno));
}

JournalPosition journalEnd(const std::filesystem::path& root) {
    auto journal = openJournal(journalFile(root));
    if (!journal) return {};
    // Back to the end of the last whole line: an event being written is not there yet. A tail longer
    // than a piece without a line break is no event being written, so the end is the file's.
    const off_t size = journal->info.st_size;
    const off_t from = std::max<off_t>(0, size - static_cast<off_t>(readPiece));
    auto tail = readAt(journal->fd, from, static_cast<std::size_t>(size - from));
    auto lastNewline = tail.rfind('\n');
    if (lastNewline != std::string::npos)
        return {static_cast<std::uint64_t>(from + static_cast<off_t>(lastNewline) + 1)};
    return {static_cast<std::uint64_t>(from > 0 ? size : 0)};
}

JournalPosition journalEnd() { return journalEnd(machineRoot()); }

std::vector<JournalEvent> readJournalAdvancing(const std::filesystem::path& root, JournalPosition& position,
                                               const std::string& typePrefix) {
    std::vector<JournalEvent> events;
    auto journal = openJournal(journalFile(root));
    if (!journal) return events;
    auto offset = static_cast<off_t>(position.offset);
    readWholeLines(*journal, offset, [&](std::string_view line) {
        auto event = parseEvent(line);
        if (event && hasPrefix(event->type, typePrefix)) events.push_back(std::move(*event));
    });
    position.offset = static_cast<std::uint64_t>(offset);
    return events;
}

std::vector<JournalEvent> readJournal(const std::filesystem::path& root, JournalPosition from,
                                      const std::string& typePrefix) {
    return readJournalAdvancing(root, from, typePrefix);
}

std::vector<JournalEvent> readJournal(JournalPosition from, const std::string& typePrefix) {
    return readJournal(machineRoot(), from, typePrefix);
}

JournalSubscription subscribeJournal(const std::string& typePrefix, Scheduler& deliverOn,
                                     std::function<void(const JournalEvent&)> observer) {
    auto watcher = watcherFor(machineRoot());
    auto alive = std::make_shared<std::atomic<bool>>(true);
    int id = watcher->add(Observer{typePrefix, &deliverOn, std::move(observer), alive});
    return JournalSubscription([watcher, id, alive] {
        alive->store(false);
        watcher->remove(id);
    });
}

void pollJournal() {
    // With nobody following the machine there is nobody to deliver to.
    if (auto watcher = existingWatcherFor(machineRoot())) watcher->poll();
}

} // namespace kivo::platform
