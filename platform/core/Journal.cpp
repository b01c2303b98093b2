#include "platform/core/Journal.h"

#include "common/Json.h"
#include "platform/core/Machine.h"
#include "platform/core/StateStore.h"
#include "platform/state/JournalState.h"

#include <atomic>
#include <cerrno>
#include <chrono>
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

// The whole lines after the offset, which moves past them; a line still being written is left for later.
// A journal shorter than the offset was recreated with the machine, so reading starts over.
std::string readWholeLines(const std::filesystem::path& file, off_t& offset) {
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat info {};
    fstat(fd, &info);
    if (info.st_size < offset) offset = 0;
    std::string chunk(static_cast<std::size_t>(info.st_size - offset), '\0');
    ssize_t got = chunk.empty() ? 0 : pread(fd, chunk.data(), chunk.size(), offset);
    close(fd);
    chunk.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    auto lastNewline = chunk.rfind('\n');
    if (lastNewline == std::string::npos) return {};
    chunk.resize(lastNewline + 1);
    offset += static_cast<off_t>(chunk.size());
    return chunk;
}

// Each line of whole lines, in order.
template <typename Visit> void forEachLine(std::string_view lines, Visit visit) {
    for (std::size_t start = 0; start < lines.size();) {
        auto end = lines.find('\n', start);
        visit(lines.substr(start, end - start));
        start = end + 1;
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
        struct stat info {};
        offset_ = stat(file_.c_str(), &info) == 0 ? info.st_size : 0;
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

    void readNew() {
        forEachLine(readWholeLines(file_, offset_), [this](std::string_view line) {
            if (auto event = parseEvent(line)) dispatch(*event);
        });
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
    off_t offset_ = 0;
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
std::map<std::filesystem::path, std::shared_ptr<Watcher>>& watchers() {
    // Never destroyed: observers may be released during static destruction.
    static auto* map = new std::map<std::filesystem::path, std::shared_ptr<Watcher>>();
    return *map;
}

std::shared_ptr<Watcher> watcherFor(const std::filesystem::path& root) {
    std::lock_guard lock(watchersMutex);
    auto& watcher = watchers()[root];
    if (!watcher) watcher = std::make_shared<Watcher>(root);
    return watcher;
}
} // namespace

void postJournalEvent(const std::filesystem::path& root, const std::string& type, const nlohmann::json& data) {
    nlohmann::json line = {
        {"type", type}, {"data", data}, {"pid", static_cast<int>(getpid())}, {"time", wallSeconds()}};
    std::string text = line.dump() + "\n";
    auto file = journalFile(root);
    FileLock lock(root / ".events.lock");
    int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw MachineError("Cannot write " + file.string() + ": " + std::strerror(errno));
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
    int fd = open(journalFile(root).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat info {};
    fstat(fd, &info);
    // Back to the end of the last whole line: an event being written is not there yet.
    off_t end = info.st_size;
    for (char last = 0; end > 0 && pread(fd, &last, 1, end - 1) == 1 && last != '\n';) --end;
    close(fd);
    return {static_cast<std::uint64_t>(end)};
}

JournalPosition journalEnd() { return journalEnd(machineRoot()); }

std::vector<JournalEvent> readJournal(const std::filesystem::path& root, JournalPosition from,
                                      const std::string& typePrefix) {
    auto offset = static_cast<off_t>(from.offset);
    std::vector<JournalEvent> events;
    forEachLine(readWholeLines(journalFile(root), offset), [&](std::string_view line) {
        auto event = parseEvent(line);
        if (event && hasPrefix(event->type, typePrefix)) events.push_back(std::move(*event));
    });
    return events;
}

std::vector<JournalEvent> readJournal(JournalPosition from, const std::string& typePrefix) {
    return readJournal(machineRoot(), from, typePrefix);
}

std::vector<JournalEvent> readJournalAdvancing(const std::filesystem::path& root, JournalPosition& position,
                                               const std::string& typePrefix) {
    auto offset = static_cast<off_t>(position.offset);
    std::vector<JournalEvent> events;
    forEachLine(readWholeLines(journalFile(root), offset), [&](std::string_view line) {
        auto event = parseEvent(line);
        if (event && hasPrefix(event->type, typePrefix)) events.push_back(std::move(*event));
    });
    position.offset = static_cast<std::uint64_t>(offset);
    return events;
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

void pollJournal() { watcherFor(machineRoot())->poll(); }

} // namespace kivo::platform
