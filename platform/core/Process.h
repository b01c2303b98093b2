#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kivo::platform {

struct SpawnRequest {
    std::filesystem::path executable;
    std::vector<std::string> arguments; // without the program name
    // When given, the child's whole environment.
    std::optional<std::map<std::string, std::string>> environment;
    // Descriptors for the child's standard streams; -1 inherits the parent's.
    int stdinFd = -1;
    int stdoutFd = -1;
    int stderrFd = -1;
    // Starts the child as the leader of a new process group, so the whole group can be signalled.
    bool ownProcessGroup = false;
};

// Starts a process with posix_spawn. Throws std::system_error when it cannot be started.
pid_t spawnProcess(const SpawnRequest& request);

// Whether the process exists (a zombie counts as gone).
bool processIsAlive(pid_t pid);

// Identity of a process beyond its reusable ID: its start time in clock ticks since boot.
std::optional<std::uint64_t> processStartTicks(pid_t pid);
// Whether the process recorded with that start time still runs (a pid reused by another process does
// not count).
bool recordedProcessAlive(pid_t pid, std::uint64_t startTicks);

// The exit status of a wait status as a shell gives it: the exit code, or 128 + the signal for a killed
// process.
int exitStatusOf(int waitStatus);
// The termination status the system reports for a process: the exit code, or the signal's own number for
// a killed process.
int terminationStatusOf(int waitStatus);

} // namespace kivo::platform
