#pragma once

#include "common/Text.h"
#include "core/base/StartUpSettling.h"
#include "platform/core/Journal.h"
#include "platform/core/Process.h"
#include "platform/services/BackgroundActivity.h"
#include "platform/services/Workspace.h"
#include "support/TestSupport.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kivo {

// The live children of a process, from /proc; with a name, only those running the program of that name.
inline std::vector<pid_t> childrenOf(pid_t parent, const std::string& name = {}) {
    std::vector<pid_t> found;
    for (const auto& child : test::childProcesses(parent))
        // The kernel keeps the first 15 bytes of a program's name.
        if (child.state != 'Z' && (name.empty() || child.name == name.substr(0, 15))) found.push_back(child.pid);
    return found;
}

inline bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

inline std::filesystem::path kivoPath() {
    return std::filesystem::path(KIVO_BUNDLE_DIR) / "Contents" / "MacOS" / "kivo";
}

// A copy of the application in `folder` under another bundle identifier, as a second build of it is
// installed beside the first; its executable's path.
inline std::filesystem::path copyOfKivo(const test::TempFolder& folder, const std::string& identifier) {
    const auto bundle = folder.path() / (identifier + ".app");
    std::filesystem::create_directories(bundle / "Contents" / "MacOS");
    std::filesystem::copy_file(kivoPath(), bundle / "Contents" / "MacOS" / "kivo");
    folder.write(identifier + ".app/Contents/Info.json",
                 R"({"CFBundleIdentifier":")" + identifier + R"(","CFBundleName":"kivo","CFBundleExecutable":"kivo"})");
    return bundle / "Contents" / "MacOS" / "kivo";
}

// Whether kivo holds the activity that keeps window shortcuts and Window Throw working across Spaces.
inline bool monitoring(pid_t pid) {
    for (const auto& activity : platform::backgroundActivities())
        if (activity.pid == pid && activity.reason == "Monitor window shortcuts and Window Throw across desktop Spaces")
            return true;
    return false;
}

// kivo's windows on screen, front to back.
inline std::vector<platform::WindowEntry> ownWindows(pid_t pid) {
    std::vector<platform::WindowEntry> own;
    for (const auto& window : platform::workspace::onScreenWindows())
        if (window.ownerPid == pid) own.push_back(window);
    return own;
}

// The real application, offscreen, on the test's machine; its standard error goes to `errorLog` when
// one is given. Killed when the object goes, unless it ended.
class RunningKivo {
  public:
    explicit RunningKivo(const std::filesystem::path& executable = kivoPath(),
                         const std::filesystem::path& errorLog = {}) {
        std::map<std::string, std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            std::string text = *entry;
            auto equals = text.find('=');
            if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
        }
        environment["QT_QPA_PLATFORM"] = "offscreen";
        int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
        platform::SpawnRequest request;
        request.executable = executable;
        request.environment = environment;
        request.stdinFd = devNull;
        request.stdoutFd = devNull;
        int errorFd = errorLog.empty() ? -1 : open(errorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        request.stderrFd = errorFd >= 0 ? errorFd : devNull;
        journalStart_ = platform::journalEnd();
        pid_ = platform::spawnProcess(request);
        close(devNull);
        if (errorFd >= 0) close(errorFd);
    }
    ~RunningKivo() {
        if (!status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

    // The exit status once the process has ended, reaping it.
    std::optional<int> exitStatus() {
        if (status_) return status_;
        int raw = 0;
        if (waitpid(pid_, &raw, WNOHANG) == pid_) status_ = platform::exitStatusOf(raw);
        return status_;
    }
    bool waitForExit(std::chrono::milliseconds limit = test::hangBound) {
        return test::waitUntil([&] { return exitStatus().has_value(); }, limit);
    }
    // Sends the quit event and waits for the exit status 0.
    bool quit() {
        if (test::runSim({"quit-app", std::to_string(pid_)}).status != 0) return false;
        return waitForExit() && status_ == 0;
    }
    // Launched: entered in the workspace and brought to the front by itself, which it does once it
    // follows the journal. A second launch activates it too, possibly before that, so being active is
    // not enough.
    bool waitUntilLaunched(std::chrono::milliseconds limit = test::hangBound) {
        return test::waitUntil(
            [&] {
                auto app = platform::workspace::runningApplication(pid_);
                return app && !app->terminated && app->active && activatedItself();
            },
            limit);
    }

    // Settled: its start-up reads, tool runs and the writes they lead to are done, as kivo says on the
    // journal once nothing of it has been at work for a while. A test that compares what kivo stored, or
    // counts its writes, waits for this first, or kivo's own late work reads as the test's.
    bool waitUntilSettled(std::chrono::milliseconds limit = test::hangBound) {
        return test::waitUntil(
            [&] {
                for (const auto& event : platform::readJournal(journalStart_, startUpSettledEvent))
                    if (event.pid == pid_) return true;
                return false;
            },
            limit);
    }

  private:
    bool activatedItself() const {
        for (const auto& event : platform::readJournal(journalStart_, "workspace.activated"))
            if (event.pid == pid_ && event.data.value("pid", 0) == pid_) return true;
        return false;
    }

    platform::JournalPosition journalStart_;
    pid_t pid_ = 0;
    std::optional<int> status_;
};

} // namespace kivo
