#include "platform/core/FileWatch.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace kivo::platform {

namespace {
// What is told of the file: its content is complete, or it came or went by a rename, or it went.
constexpr std::uint32_t fileEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE;
// The folder itself went, or was moved: it is watched again, where it is found, at the next rearm().
constexpr std::uint32_t folderEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED;
} // namespace

struct FileWatch::State {
    std::filesystem::path folder;
    std::string name;
    Scheduler* deliverOn = nullptr;
    std::function<void()> changed;
    int inotify = -1;
    int wake = -1;
    std::atomic<int> watch{-1};
    std::atomic<bool> stopping{false};
    // A call is on its way to `deliverOn`.
    std::atomic<bool> posted{false};
};

FileWatch::FileWatch(std::filesystem::path file, Scheduler& deliverOn, std::function<void()> changed)
    : state_(std::make_shared<State>()) {
    state_->folder = file.parent_path();
    state_->name = file.filename().string();
    state_->deliverOn = &deliverOn;
    state_->changed = std::move(changed);
    state_->inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    state_->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Without inotify (or out of instances) the owner's periodic look is all there is.
    if (state_->inotify < 0 || state_->wake < 0) return;
    rearm();
    thread_ = std::thread([this] { run(); });
}

FileWatch::~FileWatch() {
    state_->stopping = true;
    if (thread_.joinable()) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto ignored = write(state_->wake, &one, sizeof one);
        thread_.join();
    }
    if (state_->inotify >= 0) close(state_->inotify);
    if (state_->wake >= 0) close(state_->wake);
    // A call already posted finds the state gone and does nothing.
    state_->changed = nullptr;
}

bool FileWatch::rearm() {
    if (state_->inotify < 0) return false;
    if (state_->watch >= 0) return true;
    const int watch = inotify_add_watch(state_->inotify, state_->folder.c_str(),
                                        fileEvents | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    if (watch < 0) return false;
    state_->watch = watch;
    return true;
}

void FileWatch::run() {
    const auto state = state_;
    const std::weak_ptr<State> weak = state;
    auto post = [&] {
        if (state->posted.exchange(true)) return;
        state->deliverOn->post([weak] {
            auto alive = weak.lock();
            if (!alive) return;
            alive->posted = false;
            if (alive->changed) alive->changed();
        });
    };
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    while (!state->stopping) {
        pollfd fds[2] = {{state->inotify, POLLIN, 0}, {state->wake, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (state->stopping) break;
        bool told = false;
        for (;;) {
            const auto length = read(state->inotify, buffer, sizeof buffer);
            if (length <= 0) break;
            for (const char* at = buffer; at < buffer + length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                at += sizeof(inotify_event) + event->len;
                if (event->mask & IN_Q_OVERFLOW) {
                    told = true;
                } else if (event->wd == state->watch && (event->mask & folderEvents)) {
                    // The file went with its folder.
                    if (!(event->mask & IN_IGNORED)) inotify_rm_watch(state->inotify, event->wd);
                    state->watch = -1;
                    told = true;
                } else if ((event->mask & fileEvents) && event->len > 0 && state->name == event->name) {
                    told = true;
                }
            }
        }
        if (told) post();
    }
}

} // namespace kivo::platform
