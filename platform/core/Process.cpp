/*
 * Starts child processes and interprets what the kernel reports about them. spawnProcess builds a
 * posix_spawn call from a SpawnRequest. The liveness helpers combine kill(pid, 0) with fields
 * parsed from /proc/<pid>/stat, so that a recorded pid is matched by both its number and its start
 * time. The two status functions turn a wait status into a shell-style code or a raw code.
 */
#include "platform/core/Process.h"

#include "common/AtomicFile.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace kivo::platform {

pid_t spawnProcess(const SpawnRequest& request) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Each given descriptor is dup'ed onto 0, 1 or 2 in the child; -1 adds no action, so the
    // parent's stream is inherited.
    if (request.stdinFd >= 0) posix_spawn_file_actions_adddup2(&actions, request.stdinFd, 0);
    if (request.stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, request.stdoutFd, 1);
    if (request.stderrFd >= 0) posix_spawn_file_actions_adddup2(&actions, request.stderrFd, 2);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // SETSIGMASK with the empty set below unblocks every signal in the child. SETSIGDEF resets the
    // listed signals to their default action, so a SIGPIPE ignored by the parent is not ignored by
    // the child.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (request.ownProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // A group of 0 makes the child's own pid its group id.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawnattr_setflags(&attributes, flags);
    sigset_t none, defaults;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    std::vector<std::string> argvStrings;
    argvStrings.push_back(request.executable.string());
    argvStrings.insert(argvStrings.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv;
    // These pointers point into argvStrings, which must stay alive until posix_spawn has returned.
    for (auto& argument : argvStrings) argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStrings;
    std::vector<char*> envp;
    if (request.environment) {
        // The map iterates in key order, so the child's environment is sorted by name.
        for (const auto& [key, value] : *request.environment) envStrings.push_back(key + "=" + value);
        for (auto& entry : envStrings) envp.push_back(entry.data());
        envp.push_back(nullptr);
    }

    pid_t pid = 0;
    int result = posix_spawn(&pid, request.executable.c_str(), &actions, &attributes, argv.data(),
                             request.environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself instead of setting errno.
    if (result != 0)
        throw std::system_error(result, std::generic_category(), "Cannot launch " + request.executable.string());
    return pid;
}

bool processIsAlive(pid_t pid) {
    if (pid <= 0) return false;
    // Only ESRCH means gone; EPERM, for a process of another user, still counts as alive.
    if (kill(pid, 0) != 0 && errno == ESRCH) return false;
    // A zombie still answers kill(0); its state in /proc tells it apart.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // When stat cannot be read, kill's answer stands and the process counts as alive.
    if (!std::getline(stat, line)) return true;
    // The command name may itself hold ')', so the last one ends it; the state letter follows ")
    // ".
    auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return true;
    char state = line[close + 2];
    return state != 'Z' && state != 'X';
}

std::optional<std::uint64_t> processStartTicks(pid_t pid) {
    // Read whole: the command name may hold any character, a newline included.
    auto text = readFileIfExists("/proc/" + std::to_string(pid) + "/stat");
    if (!text) return std::nullopt;
    auto close = text->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // Fields after the command name start with field 3 (state); the start time is field 22.
    std::size_t position = close + 2;
    // The loop starts at field 3 and skips one field per pass; after 19 passes the position is at
    // field 22.
    for (int field = 3; field < 22; ++field) {
        position = text->find(' ', position);
        if (position == std::string::npos) return std::nullopt;
        ++position;
    }
    try {
        // stoull stops at the next space, so the fields after the start time are ignored.
        return std::stoull(text->substr(position));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool recordedProcessAlive(pid_t pid, std::uint64_t startTicks) {
    if (!processIsAlive(pid)) return false;
    auto start = processStartTicks(pid);
    // If the start time cannot be read, the liveness answer alone decides.
    return !start || *start == startTicks;
}

int exitStatusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    // For example, SIGTERM (15) gives 143.
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

int terminationStatusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    // For example, SIGKILL gives 9, the same value as an exit code of 9.
    if (WIFSIGNALED(waitStatus)) return WTERMSIG(waitStatus);
    return -1;
}

} // namespace kivo::platform
