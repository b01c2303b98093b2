#include "core/process/SystemChildProcessLauncher.h"

#include "common/Queues.h"
#include "core/process/CommandRunner.h"
#include "core/process/LineSplitter.h"
#include "platform/core/Paths.h"
#include "platform/core/Process.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace kivo {
namespace {

// After the child has exited, what it left in the pipes is read, but not whatever a grandchild that
// still holds them keeps writing.
constexpr int drainReadsAfterExit = 64;

class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Descriptor() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

[[noreturn]] void throwErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// Shared by the ChildProcess, its watcher thread and its delayed kill, any of which may outlive the
// others.
struct ChildState {
    ChildState(pid_t pid, Scheduler& deliverOn, ChildProcessHandlers handlers, std::size_t errorTailLimit)
        : pid(pid), deliverOn(&deliverOn), handlers(std::make_shared<const ChildProcessHandlers>(std::move(handlers))),
          errorTailLimit(errorTailLimit) {}

    mutable std::mutex lock;
    const pid_t pid; // also the id of the child's process group
    // Set just before the child is reaped. Until then its pid, and with it the group id, cannot be
    // reused, so signalling the group under the lock never reaches an unrelated process.
    bool finished = false;
    bool terminating = false;
    std::optional<int> status;
    // Both cleared when the owner lets go; nothing is delivered after that.
    Scheduler* deliverOn;
    std::shared_ptr<const ChildProcessHandlers> handlers;
    std::string errorTail;
    const std::size_t errorTailLimit;
};

std::shared_ptr<const ChildProcessHandlers> handlersOf(const ChildState& state) {
    std::lock_guard lock(state.lock);
    return state.handlers;
}

void signalGroup(pid_t pid, int signal) {
    // A child that left its group still gets the signal itself.
    if (kill(-pid, signal) != 0) kill(pid, signal);
}

void deliver(const std::shared_ptr<ChildState>& state, std::function<void(const ChildProcessHandlers&)> call) {
    std::lock_guard lock(state->lock);
    if (!state->deliverOn) return;
    state->deliverOn->post([state, call = std::move(call)] {
        if (auto handlers = handlersOf(*state)) call(*handlers);
    });
}

void deliverLines(const std::shared_ptr<ChildState>& state, std::vector<std::string> lines) {
    if (lines.empty()) return;
    std::lock_guard lock(state->lock);
    if (!state->deliverOn) return;
    state->deliverOn->post([state, lines = std::move(lines)] {
        for (const auto& line : lines) {
            // Looked up for every line: a handler may let go of the child half way through.
            auto handlers = handlersOf(*state);
            if (!handlers) return;
            if (handlers->onLine) handlers->onLine(line);
        }
    });
}

void appendErrorTail(ChildState& state, std::string_view bytes) {
    std::lock_guard lock(state.lock);
    std::size_t limit = state.errorTailLimit;
    if (bytes.size() >= limit) {
        state.errorTail.assign(bytes.substr(bytes.size() - limit));
        return;
    }
    state.errorTail.append(bytes);
    if (state.errorTail.size() > limit) state.errorTail.erase(0, state.errorTail.size() - limit);
}

enum class ReadResult { data, empty, closed };

ReadResult readSome(int fd, std::string& chunk) {
    char buffer[65536];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            chunk.assign(buffer, static_cast<std::size_t>(got));
            return ReadResult::data;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadResult::empty;
        return ReadResult::closed;
    }
}

// The watcher thread: reads the child's output and errors as they come, and reaps the child when its
// pidfd says it has exited. Owns the descriptors it is given.
void watchChild(std::shared_ptr<ChildState> state, LineSplitter splitter, Descriptor pidfd, Descriptor output,
                Descriptor errors) {
    pthread_setname_np(pthread_self(), "kivo.child");
    std::string chunk;
    auto take = [&](Descriptor& fd, bool isOutput) {
        auto result = readSome(fd.get(), chunk);
        if (result == ReadResult::closed) fd.reset();
        if (result != ReadResult::data) return false;
        if (isOutput)
            deliverLines(state, splitter.feed(chunk));
        else
            appendErrorTail(*state, chunk);
        return true;
    };

    for (;;) {
        pollfd fds[3];
        nfds_t count = 0;
        fds[count++] = {pidfd.get(), POLLIN, 0};
        int outputSlot = -1, errorSlot = -1;
        if (output) {
            outputSlot = static_cast<int>(count);
            fds[count++] = {output.get(), POLLIN, 0};
        }
        if (errors) {
            errorSlot = static_cast<int>(count);
            fds[count++] = {errors.get(), POLLIN, 0};
        }
        if (poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            break; // cannot wait for the streams any more; the reap below still waits for the child
        }
        if (outputSlot >= 0 && fds[outputSlot].revents != 0) take(output, true);
        if (errorSlot >= 0 && fds[errorSlot].revents != 0) take(errors, false);
        if (fds[0].revents != 0) break;
    }

    {
        std::lock_guard lock(state->lock);
        state->finished = true;
    }
    int status = -1;
    for (;;) {
        int raw = 0;
        if (waitpid(state->pid, &raw, 0) == state->pid) {
            status = platform::terminationStatusOf(raw);
            break;
        }
        if (errno != EINTR) break;
    }
    for (int reads = 0; output && reads < drainReadsAfterExit && take(output, true); ++reads) {
    }
    for (int reads = 0; errors && reads < drainReadsAfterExit && take(errors, false); ++reads) {
    }
    if (auto last = splitter.finish()) deliverLines(state, {std::move(*last)});
    output.reset();
    errors.reset();
    pidfd.reset();

    {
        std::lock_guard lock(state->lock);
        state->status = status;
    }
    deliver(state, [status](const ChildProcessHandlers& handlers) {
        if (handlers.onExit) handlers.onExit(status);
    });
}

class SystemChildProcess final : public ChildProcess {
  public:
    SystemChildProcess(std::shared_ptr<ChildState> state, Descriptor input, Scheduler& killTimers, Seconds killDelay)
        : state_(std::move(state)), input_(input.release()), killTimers_(killTimers), killDelay_(killDelay) {}

    void start(LineSplitter splitter, Descriptor pidfd, Descriptor output, Descriptor errors) {
        watcher_ = std::thread(watchChild, state_, std::move(splitter), std::move(pidfd), std::move(output),
                               std::move(errors));
    }

    ~SystemChildProcess() override {
        dropHandlers();
        closeInput();
        terminate();
        bool reaped;
        {
            std::lock_guard lock(state_->lock);
            reaped = state_->status.has_value();
        }
        // A watcher that has reaped is about to return; one that has not stays with the child until it
        // is gone, so it never becomes a zombie, and holds nothing of this object.
        if (!watcher_.joinable()) return;
        if (reaped)
            watcher_.join();
        else
            watcher_.detach();
    }

    pid_t pid() const override { return state_->pid; }

    void stopDelivering() override {
        dropHandlers();
        // Kept past its owner, perhaps to the end of the process: nothing waits for the watcher, which holds
        // only the shared state.
        if (watcher_.joinable()) watcher_.detach();
    }

    bool writeInput(std::string_view bytes) override {
        std::lock_guard lock(inputLock_);
        if (input_ < 0) return false;
        while (!bytes.empty()) {
            ssize_t sent = send(input_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    void closeInput() override {
        if (inputClosing_.exchange(true)) return;
        // Only this call closes the descriptor, so it is still open here. Shutting it down first wakes
        // a write blocked on a full buffer, which holds the lock.
        if (input_ < 0) return;
        shutdown(input_, SHUT_WR);
        std::lock_guard lock(inputLock_);
        close(input_);
        input_ = -1;
    }

    void terminate() override {
        std::lock_guard lock(state_->lock);
        if (state_->finished || state_->terminating) return;
        state_->terminating = true;
        signalGroup(state_->pid, SIGTERM);
        killTimers_.postAfter(killDelay_, [state = state_] {
            std::lock_guard lock(state->lock);
            if (!state->finished) signalGroup(state->pid, SIGKILL);
        });
    }

    std::optional<int> exitStatus() const override {
        std::lock_guard lock(state_->lock);
        return state_->status;
    }

    std::string errorTail() const override {
        std::lock_guard lock(state_->lock);
        return state_->errorTail;
    }

  private:
    void dropHandlers() {
        std::lock_guard lock(state_->lock);
        state_->deliverOn = nullptr;
        state_->handlers.reset();
    }

    std::shared_ptr<ChildState> state_;
    std::mutex inputLock_;
    int input_;
    std::atomic<bool> inputClosing_{false};
    Scheduler& killTimers_;
    Seconds killDelay_;
    std::thread watcher_;
};

// Through the system call: the C library's wrapper of this release is declared without C linkage.
int openPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

Descriptor openNullDevice() {
    int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) throwErrno(errno, "Cannot open /dev/null");
    return Descriptor(fd);
}

// The parent's and the child's ends of one standard stream. Every descriptor is close-on-exec, so no
// other child started meanwhile (a command run on another thread) inherits it; the spawn gives the
// child its copies as 0, 1 and 2.
struct StreamEnds {
    Descriptor parent;
    Descriptor child;
};

StreamEnds inputEnds(ChildStream stream) {
    StreamEnds ends;
    if (stream == ChildStream::discard) ends.child = openNullDevice();
    if (stream == ChildStream::pipe) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            throwErrno(errno, "Cannot create a socket pair");
        ends.parent = Descriptor(pair[0]);
        ends.child = Descriptor(pair[1]);
    }
    return ends;
}

StreamEnds outputEnds(ChildStream stream) {
    StreamEnds ends;
    if (stream == ChildStream::discard) ends.child = openNullDevice();
    if (stream == ChildStream::pipe) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throwErrno(errno, "Cannot create a pipe");
        ends.parent = Descriptor(fds[0]);
        ends.child = Descriptor(fds[1]);
        // The watcher reads only what is there once the child has exited.
        fcntl(ends.parent.get(), F_SETFL, fcntl(ends.parent.get(), F_GETFL) | O_NONBLOCK);
    }
    return ends;
}

} // namespace

SystemChildProcessLauncher::SystemChildProcessLauncher() : killTimers_(serialQueue("kivo.timeouts")) {}

SystemChildProcessLauncher::SystemChildProcessLauncher(Scheduler& killTimers) : killTimers_(killTimers) {}

std::unique_ptr<ChildProcess> SystemChildProcessLauncher::launch(const ChildProcessOptions& options,
                                                                 ChildProcessHandlers handlers, Scheduler& deliverOn) {
    auto executable = platform::resolveExecutable(options.path);
    if (!executable) throw CommandError::executableNotFound(options.path);

    auto input = inputEnds(options.input);
    auto output = outputEnds(options.output);
    auto errors = outputEnds(options.errors);

    platform::SpawnRequest request;
    request.executable = *executable;
    request.arguments = options.arguments;
    request.environment = options.environment;
    request.stdinFd = input.child.get();
    request.stdoutFd = output.child.get();
    request.stderrFd = errors.child.get();
    request.ownProcessGroup = true;
    pid_t pid = platform::spawnProcess(request);
    input.child.reset();
    output.child.reset();
    errors.child.reset();

    // The child runs from here on: a failure kills and reaps it before the error goes on.
    auto abandon = [pid] {
        signalGroup(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    };
    Descriptor pidfd(openPidfd(pid));
    if (!pidfd) {
        int error = errno;
        abandon();
        throwErrno(error, "Cannot watch " + options.path);
    }
    auto state = std::make_shared<ChildState>(pid, deliverOn, std::move(handlers), options.errorTailLimit);
    auto child = std::make_unique<SystemChildProcess>(state, std::move(input.parent), killTimers_, options.killDelay);
    try {
        child->start(LineSplitter(options.maxLineLength, options.overlongLines), std::move(pidfd),
                     std::move(output.parent), std::move(errors.parent));
    } catch (...) {
        abandon();
        // Reaped already: the destructor must neither signal nor wait for a watcher.
        {
            std::lock_guard lock(state->lock);
            state->finished = true;
            state->status = -1;
        }
        throw;
    }
    return child;
}

} // namespace kivo
