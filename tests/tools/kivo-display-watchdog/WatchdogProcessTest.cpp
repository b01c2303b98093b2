#include "platform/core/Process.h"
#include "support/DisplayCalls.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kivo::test::display {
namespace {
using namespace std::chrono_literals;
using platform::findDisplay;

constexpr DisplayID builtIn = platform::defaultBuiltInDisplayID;

bool builtInOnline() { return findDisplay(builtIn)->online; }

// A shell that stands in for the application: it starts the watchdog with its own process ID, prints the
// watchdog's process ID, waits for it and prints its exit status.
class StandInParent {
  public:
    StandInParent() {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
        platform::SpawnRequest request;
        request.executable = "/bin/sh";
        request.arguments = {"-c", "\"$0\" $$ \"$1\" & child=$!; echo $child; wait $child; echo $?",
                             toolPath("kivo-display-watchdog").string(), std::to_string(builtIn)};
        request.stdoutFd = fds[1];
        pid_ = platform::spawnProcess(request);
        close(fds[1]);
        out_ = fds[0];
        auto line = readLine();
        watchdogPid_ = line ? std::stoi(*line) : -1;
    }
    ~StandInParent() {
        if (pid_ > 0) kill(pid_, SIGKILL), waitpid(pid_, nullptr, 0);
        if (watchdogPid_ > 0 && kill(watchdogPid_, 0) == 0) kill(watchdogPid_, SIGKILL);
        close(out_);
    }

    std::optional<std::string> readLine(std::chrono::milliseconds limit = 10s) {
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd fd{out_, POLLIN, 0};
            if (poll(&fd, 1, 50) <= 0) continue;
            char c;
            if (read(out_, &c, 1) != 1) return std::nullopt;
            if (c == '\n') return line;
            line += c;
        }
        return std::nullopt;
    }

    void killParent() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    pid_t watchdogPid() const { return watchdogPid_; }

  private:
    pid_t pid_ = -1;
    pid_t watchdogPid_ = -1;
    int out_ = -1;
};

TEST(WatchdogProcess, BadArgumentsEndWithStatusTwoAndNoOutput) {
    TempMachine machine;
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {}, {"1"}, {"1", "1", "1"}, {"pid", "1"}, {std::to_string(getpid()), "one"}}) {
        auto result = runProcess(toolPath("kivo-display-watchdog"), arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
    }
    EXPECT_TRUE(builtInOnline());
}

TEST(WatchdogProcess, ExitStatusesOfAFailedStart) {
    struct Case {
        const char* name;
        std::vector<std::string> simArguments;
        int status;
    };
    const std::vector<Case> cases = {
        {"framework missing", {"display", "missing", "framework"}, 2},
        {"callback refused", {"display", "fail", "registerCallback", "1000"}, 3},
        {"no built-in display", {"display", "unplug", "1"}, 4},
        {"no external display", {"display", "unplug", "2"}, 5},
        {"disable refused", {"display", "fail", "disable", "1000"}, 5},
    };
    TempMachine machine;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::writeDefaultDisplays(machine.root(), false);
        ASSERT_EQ(runSim(c.simArguments).status, 0);
        auto result = runProcess(toolPath("kivo-display-watchdog"), {std::to_string(getpid()), "1"});
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out + result.err, "");
        if (auto display = findDisplay(builtIn)) {
            EXPECT_TRUE(display->online);
        }
    }
}

TEST(WatchdogProcess, BringsTheBuiltInDisplayBackAfterTheLastExternalDisplayIsUnplugged) {
    TempMachine machine;
    StandInParent parent;
    ASSERT_GT(parent.watchdogPid(), 0);
    ASSERT_TRUE(waitUntil([] { return !builtInOnline(); }));
    ASSERT_EQ(runSim({"display", "unplug", "2"}).status, 0);
    auto status = parent.readLine();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, "0");
    EXPECT_TRUE(builtInOnline());
}

TEST(WatchdogProcess, BringsTheBuiltInDisplayBackWhenItsParentDies) {
    TempMachine machine;
    // Orphans of this test come back to it, so the watchdog's exit status can be read.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    StandInParent parent;
    ASSERT_GT(parent.watchdogPid(), 0);
    ASSERT_TRUE(waitUntil([] { return !builtInOnline(); }));
    parent.killParent();
    int waitStatus = 0;
    ASSERT_EQ(waitpid(parent.watchdogPid(), &waitStatus, 0), parent.watchdogPid());
    EXPECT_TRUE(WIFEXITED(waitStatus));
    EXPECT_EQ(WEXITSTATUS(waitStatus), 0);
    EXPECT_TRUE(builtInOnline());
    EXPECT_TRUE(findDisplay(platform::defaultExternalDisplayID)->online);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

} // namespace
} // namespace kivo::test::display
