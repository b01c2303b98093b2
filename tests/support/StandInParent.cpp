/*
 * Runs a process that acts as a program's parent: either a bare sleep, or a shell that starts the
 * program in the background, reports its process ID over a pipe and waits for it. The test becomes
 * a child subreaper, so the program, orphaned when the shell is killed, is reparented to the test
 * and can be reaped. kill reaps the shell, childExitWithin reads the program's status through the
 * shell while it lives and from the program itself afterwards, and the destructor reaps whatever
 * still runs.
 */
#include "support/StandInParent.h"

#include "platform/core/Process.h"
#include "support/TestSupport.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kivo::test {
namespace {
using namespace std::chrono_literals;

// Starts the program in the background with "{parent}" replaced by the shell's own process ID, reports
// the program's process ID on descriptor 3, lets go of every stream and waits for the program, so the
// shell's exit status is the program's.
constexpr const char* parentScript = R"(
for argument; do shift; [ "$argument" = "{parent}" ] && argument=$$; set -- "$@" "$argument"; done
"$@" 3>&- &
echo $! >&3
exec 3>&- </dev/null >/dev/null 2>&1
wait $!
)";

// Reads one byte per poll until a newline or the scaled deadline; on timeout, error or end of file
// it returns what it has, possibly without the newline, which the caller rejects.
std::string readLine(int fd, std::chrono::milliseconds limit) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + scaled(limit);
    while (line.empty() || line.back() != '\n') {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd entry{fd, POLLIN, 0};
        int ready = poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        char c;
        if (ready <= 0 || read(fd, &c, 1) != 1) break;
        line += c;
    }
    return line;
}
} // namespace

StandInParent::StandInParent() {
    platform::SpawnRequest request;
    request.executable = "/bin/sleep";
    request.arguments = {"infinity"};
    pid_ = platform::spawnProcess(request);
    running_ = true;
}

StandInParent::StandInParent(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                             int stdinFd, int stdoutFd, int stderrFd) {
    // Orphans come back to this test rather than to init, so the child's end can still be read.
    prctl(PR_GET_CHILD_SUBREAPER, &wasSubreaper_);
    prctl(PR_SET_CHILD_SUBREAPER, 1);

    int report[2];
    // O_CLOEXEC keeps both pipe ends out of the shell; only the copy on descriptor 3 survives
    // exec, and the script closes it for the program.
    if (pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // After the script, "sh" becomes $0 and the program and its arguments become $1 onward, which
    // the script's loop rebuilds.
    std::vector<std::string> words = {"/bin/sh", "-c", parentScript, "sh", program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdinFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
    if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    if (stderrFd >= 0) posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
    posix_spawn_file_actions_adddup2(&actions, report[1], 3);
    int error = posix_spawn(&pid_, "/bin/sh", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Closing this write end lets readLine see end of file if the shell dies before echoing.
    close(report[1]);
    if (error != 0) {
        close(report[0]);
        throw std::runtime_error("the stand-in parent did not start");
    }
    running_ = true;
    auto line = readLine(report[0], hangBound);
    close(report[0]);
    if (line.empty() || line.back() != '\n') throw std::runtime_error("the stand-in parent did not start its child");
    // Example: the shell echoes "4321\n"; stol stops at the newline and child_ becomes 4321.
    child_ = static_cast<pid_t>(std::stol(line));
    childRunning_ = true;
}

StandInParent::~StandInParent() {
    kill();
    // The orphan is this test's now, unless the stand-in had already reaped it.
    if (childRunning_ && waitpid(child_, nullptr, WNOHANG) == 0) {
        ::kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
    }
    // child_ is set only by the program constructor, the one that changed the subreaper flag.
    if (child_ > 0) prctl(PR_SET_CHILD_SUBREAPER, wasSubreaper_);
}

void StandInParent::kill() {
    if (!running_) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    // The blocking wait reaps the shell; WIFEXITED holds only if it had exited before SIGKILL
    // arrived.
    waitpid(pid_, &status, 0);
    running_ = false;
    // It had ended on its own: after its child, whose status it passed on.
    if (childRunning_ && WIFEXITED(status)) {
        childStatus_ = WEXITSTATUS(status);
        childRunning_ = false;
    }
}

std::optional<int> StandInParent::childExitWithin(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + scaled(limit);
    while (childRunning_) {
        int status = 0;
        if (running_) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                running_ = false;
                if (WIFEXITED(status)) {
                    childStatus_ = WEXITSTATUS(status);
                    childRunning_ = false;
                }
                continue;
            }
        } else if (waitpid(child_, &status, WNOHANG) == child_) {
            // With the shell gone the program is the test's own child, and exitStatusOf converts
            // its raw wait status.
            childStatus_ = platform::exitStatusOf(status);
            childRunning_ = false;
            continue;
        }
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
    return childStatus_;
}

} // namespace kivo::test
