#include "support/TestSupport.h"

#include "common/AtomicFile.h"
#include "common/Queues.h"
#include "common/Text.h"
#include "platform/control/MachineControl.h"
#include "platform/core/Machine.h"
#include "platform/core/Process.h"
#include "platform/core/StateStore.h"
#include "platform/services/Bundle.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kivo::test {
namespace {
std::filesystem::path makeTempFolder(const char* stem) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(stem) + ".XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}
} // namespace

namespace {
// Changing the environment while another thread starts a process (a tool run an earlier test's application
// left on a work queue) is a data race: the machine is changed once the queues have nothing running.
void setMachineRoot(const std::optional<std::filesystem::path>& root) {
    waitUntil(workQueuesIdle);
    if (root)
        setenv("KIVO_PLATFORM_ROOT", root->c_str(), 1);
    else
        unsetenv("KIVO_PLATFORM_ROOT");
}
} // namespace

TempMachine::TempMachine(Kind kind) {
    root_ = makeTempFolder("kivo-machine");
    if (const char* previous = std::getenv("KIVO_PLATFORM_ROOT")) previous_ = previous;
    setMachineRoot(root_);
    platform::resetMachine(root_, kind == Kind::empty);
}

namespace {
// Whether the process is one the test started itself, running a program that is none of kivo's: nothing ends
// it. kivo's own programs (the application, its tools, the machine's system commands) end by themselves once
// their application has gone, and so does whatever they start; the application run in-process starts its
// tools as this process's children too, and a child being started still runs this program until it turns
// into its own, so neither is known to be left over.
bool knownLeftOver(const ProcessEntry& process) {
    if (process.parent != getpid()) return false;
    std::error_code error;
    const auto path =
        std::filesystem::read_symlink(std::filesystem::path("/proc") / std::to_string(process.pid) / "exe", error);
    if (error || path == std::filesystem::read_symlink("/proc/self/exe", error)) return false;
    const auto program = path.filename();
    if (program == "kivo" || program == std::filesystem::path(KIVO_PLATFORM_COMMANDS_PATH).filename()) return false;
    return !std::filesystem::exists(std::filesystem::path(KIVO_BUNDLE_RESOURCES_DIR) / program, error);
}
} // namespace

TempMachine::~TempMachine() {
    // A program whose application has gone ends by itself within moments (the watchdog at its next check,
    // the guardian once sleep is restored); one still there after that would outlive its machine. The wait
    // ends as soon as every process left is known to stay, and only those it saw are ended: kivo's own still
    // running beside them are waited for, and a tool run a task of an application gone starts after the
    // look is none of them.
    std::vector<ProcessEntry> left;
    waitUntil([&] {
        left = processesOnMachine(root_);
        return std::all_of(left.begin(), left.end(), knownLeftOver);
    });
    if (!left.empty()) {
        for (const auto& process : left) {
            ADD_FAILURE() << "A process was left running on the test's machine: " << process.pid << " "
                          << process.commandLine;
            kill(process.pid, SIGKILL);
        }
        waitUntil([&] { return processesOnMachine(root_).empty(); });
    }
    setMachineRoot(previous_);
    std::error_code error;
    std::filesystem::remove_all(root_, error);
}

TempFolder::TempFolder() : path_(makeTempFolder("kivo-test")) {}

TempFolder::~TempFolder() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
}

std::filesystem::path TempFolder::write(const std::string& name, const std::string& content, unsigned mode) const {
    auto file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << content;
    }
    std::filesystem::permissions(file, static_cast<std::filesystem::perms>(mode));
    return file;
}

ProcessResult runProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe failed");
    platform::SpawnRequest request;
    request.executable = program;
    request.arguments = arguments;
    if (!options.environment.empty()) {
        std::map<std::string, std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            std::string text = *entry;
            auto equals = text.find('=');
            if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
        }
        for (const auto& [key, value] : options.environment) environment[key] = value;
        request.environment = environment;
    }
    request.stdinFd = in[0];
    request.stdoutFd = out[1];
    request.stderrFd = err[1];
    request.ownProcessGroup = true;
    pid_t pid = platform::spawnProcess(request);
    close(in[0]);
    close(out[1]);
    close(err[1]);

    signal(SIGPIPE, SIG_IGN);
    std::thread feeder([fd = in[1], input = options.input] {
        std::size_t done = 0;
        while (done < input.size()) {
            ssize_t n = write(fd, input.data() + done, input.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        close(fd);
    });

    ProcessResult result;
    auto deadline = std::chrono::steady_clock::now() + scaled(options.timeout);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            kill(-pid, SIGKILL);
            break;
        }
        int ready = poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& fd : fds)
        if (fd.fd >= 0) close(fd.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    feeder.join();
    result.status = platform::exitStatusOf(status);
    return result;
}

std::filesystem::path toolPath(const std::string& name) {
    return std::filesystem::path(KIVO_BUNDLE_RESOURCES_DIR) / name;
}
std::filesystem::path simPath() { return KIVO_SIM_PATH; }
ProcessResult runSim(const std::vector<std::string>& arguments) { return runProcess(simPath(), arguments); }

double timeScale() {
    static const double scale = [] {
        const char* text = std::getenv("KIVO_TEST_TIME_SCALE");
        double value = text ? std::strtod(text, nullptr) : 1;
        return std::isfinite(value) && value > 1 ? value : 1.0;
    }();
    return scale;
}

std::chrono::milliseconds scaled(std::chrono::milliseconds limit) {
    return std::chrono::milliseconds(
        static_cast<std::chrono::milliseconds::rep>(static_cast<double>(limit.count()) * timeScale()));
}

StateWrites::StateWrites(std::filesystem::path root, std::string service)
    : root_(std::move(root)), service_(std::move(service)), start_(now()) {}

std::int64_t StateWrites::count() const { return static_cast<std::int64_t>(now() - start_); }

std::uint64_t StateWrites::now() const {
    auto count = platform::stateChangeCount(root_, service_);
    if (!count) throw std::runtime_error("The change counters of " + root_.string() + " cannot be read");
    return *count;
}

HeldStateLock::HeldStateLock(const std::filesystem::path& lockFile, std::chrono::milliseconds waitBound)
    : previousBound_(platform::FileLock::waitBound()) {
    fd_ = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0 || flock(fd_, LOCK_EX | LOCK_NB) != 0)
        throw std::runtime_error("Cannot hold " + lockFile.string() + ": " + std::strerror(errno));
    platform::FileLock::setWaitBound(waitBound);
}

HeldStateLock::~HeldStateLock() {
    release();
    platform::FileLock::setWaitBound(previousBound_);
}

void HeldStateLock::release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + scaled(limit);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TempBundle::TempBundle(const std::string& infoJSON) : previous_(platform::Bundle::main().path()) {
    folder_.write("kivo.app/Contents/Info.json", infoJSON);
    std::filesystem::create_directories(resources());
    platform::Bundle::setMainBundlePath(path());
}

TempBundle::~TempBundle() { platform::Bundle::setMainBundlePath(previous_); }

namespace {
std::string procText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The processes /proc shows that `keep` (given the process ID, its parent's and its /proc folder) keeps.
template <typename Keep> std::vector<ProcessEntry> processesWhere(Keep keep) {
    std::vector<ProcessEntry> list;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        auto pid = parseInt32(entry.path().filename().string());
        if (!pid) continue;
        auto stat = procText(entry.path() / "stat");
        // The name stands in parentheses and may hold either, so the fields follow the last ')'.
        auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) continue;
        std::istringstream fields(stat.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        fields >> state >> ppid;
        if (!keep(*pid, ppid, entry.path())) continue;
        auto commandLine = procText(entry.path() / "cmdline");
        std::replace(commandLine.begin(), commandLine.end(), '\0', ' ');
        list.push_back({*pid, state, stat.substr(open + 1, close - open - 1), commandLine, ppid});
    }
    return list;
}
} // namespace

std::vector<ProcessEntry> childProcesses(pid_t parent) {
    return processesWhere([parent](pid_t, pid_t ppid, const std::filesystem::path&) { return ppid == parent; });
}

std::vector<ProcessEntry> processesOnMachine(const std::filesystem::path& root) {
    const std::string named = "KIVO_PLATFORM_ROOT=" + root.string();
    auto list = processesWhere([&](pid_t pid, pid_t, const std::filesystem::path& folder) {
        if (pid == getpid()) return false;
        const auto environment = procText(folder / "environ");
        for (std::size_t start = 0; start < environment.size();) {
            auto end = std::min(environment.find('\0', start), environment.size());
            if (std::string_view(environment).substr(start, end - start) == named) return true;
            start = end + 1;
        }
        return false;
    });
    std::erase_if(list, [](const ProcessEntry& process) { return process.state == 'Z'; });
    return list;
}

std::vector<MachineObstacle> instanceLockObstacles() {
    return {
        {"a folder where the lock goes",
         [](const std::filesystem::path& root) {
             std::filesystem::create_directories(root / "instances" / "com.kivokit.app.lock");
         }},
        {"a file where the instances folder goes",
         [](const std::filesystem::path& root) { writeFileAtomically(root / "instances", "not a folder"); }},
    };
}

} // namespace kivo::test
