#include "platform/core/Machine.h"

#include "platform/core/StateStore.h"
#include "platform/machine/DefaultMachine.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace kivo::platform {

std::filesystem::path machineRootPath() {
    if (const char* root = std::getenv("KIVO_PLATFORM_ROOT"); root && *root) return std::filesystem::path(root);
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state)
        return std::filesystem::path(state) / "kivo" / "machine";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/tmp") / ".local" / "state" / "kivo" / "machine";
}

const std::vector<std::string>& fakeCommandPaths() {
    static const std::vector<std::string> paths = {
        "/usr/bin/pmset",   "/usr/bin/sudo",     "/usr/bin/caffeinate", "/usr/bin/osascript", "/usr/sbin/visudo",
        "/usr/bin/killall", "/usr/bin/defaults", "/usr/bin/tccutil",    "/usr/bin/open",
    };
    return paths;
}

void refreshCommandLinks(const std::filesystem::path& root) {
    const std::filesystem::path program = KIVO_PLATFORM_COMMANDS_PATH;
    for (const auto& path : fakeCommandPaths()) {
        auto link = root / "fs" / std::filesystem::path(path).relative_path();
        std::error_code error;
        std::filesystem::create_directories(link.parent_path(), error);
        if (std::filesystem::is_symlink(link, error) && std::filesystem::read_symlink(link, error) == program) continue;
        std::filesystem::remove(link, error);
        std::filesystem::create_symlink(program, link, error);
    }
}

namespace {
std::mutex seenMutex;
std::set<std::filesystem::path> seenRoots;
} // namespace

namespace {
// Nothing in the folder but the creation lock, or a creation that did not finish.
bool startedAfresh(const std::filesystem::path& root) {
    std::error_code error;
    if (std::filesystem::exists(root / creatingMarker, error)) return true;
    for (const auto& entry : std::filesystem::directory_iterator(root, error))
        if (entry.path().filename() != ".create.lock") return false;
    return !error;
}
} // namespace

std::filesystem::path machineRoot() {
    static thread_local std::filesystem::path checked;
    auto root = machineRootPath();
    if (root == checked) return root;
    std::error_code error;
    {
        // A machine this process has worked on and whose folder has gone is not made anew.
        std::lock_guard lock(seenMutex);
        if (seenRoots.count(root) && !std::filesystem::is_directory(root, error))
            throw MachineError("The machine folder " + root.string() + " has gone");
    }
    const auto marker = root / "machine.json";
    if (!std::filesystem::exists(marker, error)) {
        std::filesystem::create_directories(root, error);
        if (error) throw MachineError("Cannot create the machine folder " + root.string() + ": " + error.message());
        FileLock lock(root / ".create.lock");
        if (!std::filesystem::exists(marker, error)) {
            // A folder that holds a machine without its marker is a machine in use that lost it: made anew,
            // its displays, devices and windows would be gone.
            if (!startedAfresh(root))
                throw MachineError("The machine folder " + root.string() + " has machine files but no " +
                                   marker.string());
            createMachine(root, false);
        }
    }
    checked = root;
    std::lock_guard lock(seenMutex);
    seenRoots.insert(root);
    return root;
}

void endWhenTheMachineGoes() {
    static std::once_flag started;
    std::call_once(started, [] {
        // The thread takes no signal: one meant for the program (a termination it waits for with
        // signalfd, say) must reach the program's own threads.
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &previous);
        std::thread([root = machineRootPath()] {
            std::optional<std::pair<dev_t, ino_t>> seen;
            auto end = [&] {
                std::fprintf(stderr, "%s: the machine folder %s has gone\n", program_invocation_short_name,
                             root.c_str());
                // As a machine that is switched off ends what runs on it.
                kill(getpid(), SIGKILL);
            };
            for (;;) {
                struct stat info {};
                const int result = stat(root.c_str(), &info);
                if (result == 0 && S_ISDIR(info.st_mode)) {
                    const auto identity = std::make_pair(info.st_dev, info.st_ino);
                    if (!seen) seen = identity;
                    if (identity != *seen) end();
                } else if (seen && (result == 0 || errno == ENOENT || errno == ENOTDIR)) {
                    end();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
        }).detach();
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    });
}

} // namespace kivo::platform
