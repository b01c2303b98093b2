#include "common/Text.h"
#include "platform/core/Process.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kivo::test {
namespace {
using namespace std::chrono_literals;

const std::string builtIn = "4294968101", compact = "4294968202";
const std::string compactID = "serial:9176:4097:CK2041-7731";
const std::string heartbeat = R"({"heartbeat":true})";
const std::string connectedTrue = R"({"connected":true})", connectedFalse = R"({"connected":false})";
const std::string usedTrue = R"({"usedExternal":true})", usedFalse = R"({"usedExternal":false})";

// Reads whole lines from a descriptor, waiting at most a limit for each.
class LineReader {
  public:
    explicit LineReader(int fd) : fd_(fd) {}
    std::optional<std::string> next(std::chrono::milliseconds limit = 5s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto newline = buffer_.find('\n'); newline != std::string::npos) {
                auto line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return line;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            int ready = poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) continue;
            char chunk[1024];
            ssize_t n = read(fd_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

  private:
    int fd_;
    std::string buffer_;
};

// The monitor started by a stand-in parent: a shell that starts it in the background, reports its pid
// and then waits as a long sleep. This process adopts the monitor when the parent dies, so its exit
// status can be read.
class MonitorUnderStandInParent {
  public:
    explicit MonitorUnderStandInParent(const std::vector<std::string>& arguments) {
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe failed");
        platform::SpawnRequest request;
        request.executable = "/bin/sh";
        request.arguments = {"-c", "\"$@\" & echo $! >&2; exec sleep 600", "sh",
                             toolPath("kivo-keyboard-helper").string()};
        request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
        request.stdoutFd = out[1];
        request.stderrFd = err[1];
        request.ownProcessGroup = true;
        parent_ = platform::spawnProcess(request);
        close(out[1]);
        close(err[1]);
        outFd_ = out[0];
        errFd_ = err[0];
        out_ = std::make_unique<LineReader>(outFd_);
        LineReader errors(errFd_);
        auto pid = errors.next();
        if (!pid) throw std::runtime_error("the stand-in parent did not start the monitor");
        monitor_ = std::stoi(*pid);
    }

    ~MonitorUnderStandInParent() {
        kill(-parent_, SIGKILL);
        if (parent_ > 0) waitpid(parent_, nullptr, 0);
        if (monitor_ > 0 && kill(monitor_, 0) == 0) {
            kill(monitor_, SIGKILL);
            waitpid(monitor_, nullptr, 0);
        }
        close(outFd_);
        close(errFd_);
    }

    std::optional<std::string> nextLine(std::chrono::milliseconds limit = 5s) { return out_->next(limit); }

    // Kills the parent and returns the monitor's exit status once it ends (-1 when it does not in time).
    int killParentAndWaitForMonitor(std::chrono::milliseconds limit = 5s) {
        kill(parent_, SIGKILL);
        waitpid(parent_, nullptr, 0);
        parent_ = -1;
        auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            pid_t done = waitpid(monitor_, &status, WNOHANG);
            if (done == monitor_) {
                monitor_ = -1;
                return platform::exitStatusOf(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

  private:
    pid_t parent_ = -1;
    pid_t monitor_ = -1;
    int outFd_ = -1, errFd_ = -1;
    std::unique_ptr<LineReader> out_;
};

void sim(const std::vector<std::string>& arguments) {
    auto result = runSim(arguments);
    ASSERT_EQ(result.status, 0) << result.err;
}

TEST(KeyboardMonitorProcess, ReportsConnectionAndKeyboardUseAndEndsWithItsParent) {
    TempMachine machine;
    auto third =
        runSim({"hid", "plug", "keyboard", "--name", "Third", "--vendor", "4", "--product", "5", "--serial", "T"});
    ASSERT_EQ(third.status, 0);
    auto thirdID = trimmed(third.out);

    MonitorUnderStandInParent monitor({"monitor", compactID, "usage", "--name", "Compact Keyboard"});
    EXPECT_EQ(monitor.nextLine(), heartbeat);
    EXPECT_EQ(monitor.nextLine(), connectedTrue);

    sim({"hid", "type", thirdID, "a"}); // another external keyboard changes nothing
    sim({"hid", "type", builtIn, "shift", "b"});
    EXPECT_EQ(monitor.nextLine(), usedFalse);
    sim({"hid", "type", compact, "capslock"}); // not a counted key
    sim({"hid", "type", compact, "--array", "c"});
    EXPECT_EQ(monitor.nextLine(), usedTrue);

    sim({"hid", "unplug", compact});
    EXPECT_EQ(monitor.nextLine(), connectedFalse);
    EXPECT_EQ(monitor.nextLine(), usedFalse);
    sim({"hid", "plug", "keyboard", "--name", "Compact Keyboard", "--vendor", "9176", "--product", "4097", "--serial",
         "CK2041-7731", "--transport", "Bluetooth"});
    EXPECT_EQ(monitor.nextLine(), connectedTrue);

    EXPECT_EQ(monitor.killParentAndWaitForMonitor(), 0);
}

TEST(KeyboardMonitorProcess, ConnectionModeWithoutInputMonitoringPolls) {
    TempMachine machine;
    sim({"input-monitoring", "revoke"});
    MonitorUnderStandInParent monitor({"monitor", compactID});
    EXPECT_EQ(monitor.nextLine(), connectedTrue);
    sim({"hid", "unplug", compact});
    EXPECT_EQ(monitor.nextLine(), connectedFalse);
    EXPECT_EQ(monitor.killParentAndWaitForMonitor(), 0);
}

TEST(KeyboardMonitorProcess, ConnectionModeWhenTheDeviceManagerCannotOpenPolls) {
    TempMachine machine;
    sim({"hid", "fault", "manager-open", "on"});
    MonitorUnderStandInParent monitor({"monitor", "serial:1:2:NOT-HERE"});
    EXPECT_EQ(monitor.nextLine(), connectedFalse);
    EXPECT_EQ(monitor.killParentAndWaitForMonitor(), 0);
}

TEST(KeyboardMonitorProcess, WithoutAnyDeviceOnlyHeartbeatsUntilOneArrives) {
    TempMachine machine(TempMachine::Kind::Empty);
    sim({"input-monitoring", "grant"});
    MonitorUnderStandInParent monitor({"monitor", compactID});
    EXPECT_EQ(monitor.nextLine(), heartbeat);
    EXPECT_EQ(monitor.nextLine(500ms), std::nullopt);
    sim({"hid", "plug", "mouse"});
    EXPECT_EQ(monitor.nextLine(), connectedFalse);
    EXPECT_EQ(monitor.killParentAndWaitForMonitor(), 0);
}

} // namespace
} // namespace kivo::test
