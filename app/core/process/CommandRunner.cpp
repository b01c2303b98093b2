#include "core/process/CommandRunner.h"

#include "common/Queues.h"
#include "common/Text.h"
#include "platform/core/Paths.h"
#include "platform/core/Process.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace kivo {

CommandError CommandError::executableNotFound(const std::string& path) {
    return CommandError(Kind::executableNotFound, path, "Executable not found: " + path);
}

CommandError CommandError::failed(const std::string& message) { return CommandError(Kind::failed, message, message); }

namespace {

// Shared by the running call and its time-out routine. `fired` is what the call reports; the other
// two flags let the routine tell a finished run from one whose output is still held open.
struct CommandTimeoutState {
    explicit CommandTimeoutState(pid_t pid) : pid(pid) {}
    std::mutex lock;
    const pid_t pid; // also the id of the command's own process group
    bool fired = false;
    bool outputClosed = false;
    // Set just before the command is reaped. Until then its pid, and with it the group id, cannot be
    // reused, so signalling the group under the lock never reaches an unrelated process.
    bool finished = false;
};

void runTimeoutRoutine(const std::shared_ptr<CommandTimeoutState>& state, Scheduler& scheduler, Seconds killDelay) {
    std::lock_guard lock(state->lock);
    if (state->finished) return;
    // The command ended and nothing holds its output any more: the call is about to return normally.
    if (state->outputClosed && !platform::processIsAlive(state->pid)) return;
    state->fired = true;
    // The whole group: a child the command left behind that still holds the pipe would otherwise keep
    // the call waiting long after the command itself is gone.
    kill(-state->pid, SIGTERM);
    scheduler.postAfter(killDelay, [state] {
        std::lock_guard lock(state->lock);
        if (!state->finished) kill(-state->pid, SIGKILL);
    });
}

std::string timeoutMessage(Seconds timeout) {
    double whole = std::floor(timeout.count());
    long long seconds = whole >= static_cast<double>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(whole);
    return "Command timed out after " + std::to_string(seconds) + " seconds.";
}

std::string readToEnd(int fd) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            bytes.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            return bytes;
        }
    }
}

// Waits for the command to end without reaping it.
void waitForExit(pid_t pid) {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
}

int reap(pid_t pid) {
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, 0) == pid) return platform::terminationStatusOf(status);
        if (errno != EINTR) return -1; // reaped elsewhere: the status is lost
    }
}

} // namespace

CommandResult runCommand(const std::string& path, const std::vector<std::string>& arguments,
                         const std::optional<std::map<std::string, std::string>>& environment,
                         std::optional<Seconds> timeout, const CommandRunOptions& options) {
    auto executable = platform::resolveExecutable(path);
    if (!executable) throw CommandError::executableNotFound(path);

    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "Cannot create a pipe");

    platform::SpawnRequest request;
    request.executable = *executable;
    request.arguments = arguments;
    request.environment = environment;
    request.stdoutFd = output[1];
    request.stderrFd = output[1];
    request.ownProcessGroup = true;
    pid_t pid;
    try {
        pid = platform::spawnProcess(request);
    } catch (...) {
        close(output[0]);
        close(output[1]);
        throw;
    }
    close(output[1]);

    if (options.group) options.group(pid);
    auto state = std::make_shared<CommandTimeoutState>(pid);
    // Not the global queue: its workers are few and may all be blocked in runs like this one, which
    // would then never time out.
    Scheduler* scheduler = options.scheduler ? options.scheduler : &serialQueue("kivo.timeouts");
    TaskHandle timeoutItem;
    if (timeout && timeout->count() > 0) {
        Seconds killDelay = options.killDelay;
        timeoutItem = scheduler->postAfter(
            *timeout, [state, scheduler, killDelay] { runTimeoutRoutine(state, *scheduler, killDelay); });
    }

    std::string bytes = readToEnd(output[0]);
    close(output[0]);
    {
        std::lock_guard lock(state->lock);
        state->outputClosed = true;
    }
    waitForExit(pid);
    {
        std::lock_guard lock(state->lock);
        state->finished = true;
    }
    if (options.group) options.group(std::nullopt);
    int status = reap(pid);
    timeoutItem.cancel();

    bool fired;
    {
        std::lock_guard lock(state->lock);
        fired = state->fired;
    }
    if (fired) throw CommandError::failed(timeoutMessage(*timeout));
    return CommandResult{status, trimmed(decodeUTF8(bytes))};
}

std::string runCommandChecked(const std::string& path, const std::vector<std::string>& arguments,
                              std::optional<Seconds> timeout, const CommandRunOptions& options) {
    auto result = runCommand(path, arguments, std::nullopt, timeout, options);
    if (result.status != 0) {
        if (result.output.empty())
            throw CommandError::failed("Command failed (" + std::to_string(result.status) + ").");
        throw CommandError::failed(result.output);
    }
    return result.output;
}

} // namespace kivo
