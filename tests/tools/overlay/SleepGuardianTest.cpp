/*
 * Runs the sleep guardian as a real process using its own fork, pipe and polling helpers.
 * StandInParent forks a child that waits until killed, GuardianProcess spawns the tool with pipes
 * for its input, output and errors, and readWithin polls a pipe until its end, a time limit or a
 * stop text. Each test starts with the sudoers rule installed and a sleep-disabled level of 1. It
 * then sends 8-byte messages, closes the input or kills the parent, and checks the exit status,
 * the level and the number of "power.sudo" lines in the machine's events.jsonl. Timing here is
 * real wall-clock time, so the retry test measures the five-second gap directly.
 */
#include "support/TestSupport.h"

#include "platform/Journal.h"
#include "platform/Machine.h"
#include "platform/Power.h"
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kivo::test {
namespace {
using namespace std::chrono_literals;

// A process that only waits to be killed: the guardian's application.
class StandInParent {
  public:
    StandInParent() {
        pid_ = fork();
        // The child never returns to test code: it waits in pause until SIGKILL ends it.
        if (pid_ == 0) {
            for (;;) pause();
        }
    }
    ~StandInParent() { kill(); }
    pid_t pid() const { return pid_; }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        // Reaped at once: a zombie would still answer the guardian's check.
        waitpid(pid_, nullptr, 0);
        // Cleared so later calls never signal a pid that might have been reused.
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
};

// Reads until the end of the stream, the limit, or (when given) the text has arrived.
std::string readWithin(int fd, std::chrono::milliseconds limit, const std::string& until = {}) {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + limit;
    // With an empty stop text, the loop ends only at the end of the stream, at the limit or on a
    // poll or read failure.
    while (until.empty() || text.find(until) == std::string::npos) {
        // The remaining time is recomputed on each pass, so all the waits together stay within the
        // limit.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[256];
        ssize_t n = read(fd, buffer, sizeof buffer);
        // 0 means every write end is closed; a negative value is a read error; both end the text.
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// The guardian started as the application starts it: standard input and output are pipes.
class GuardianProcess {
  public:
    GuardianProcess(const std::vector<std::string>& arguments) {
        int in[2], out[2], err[2];
        // After spawning, the test keeps only its own ends and closes the child's. The guardian
        // then sees end of input when input_ closes, and reads of output_ and error_ end once the
        // guardian exits.
        if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
        platform::SpawnRequest request;
        request.executable = toolPath("kivo-sleep-guardian");
        request.arguments = arguments;
        request.stdinFd = in[0];
        request.stdoutFd = out[1];
        request.stderrFd = err[1];
        pid_ = platform::spawnProcess(request);
        close(in[0]);
        close(out[1]);
        close(err[1]);
        input_ = in[1];
        output_ = out[0];
        error_ = err[0];
        // With SIGPIPE ignored, writing to a guardian that has already exited returns an error
        // instead of killing the test process.
        signal(SIGPIPE, SIG_IGN);
    }
    ~GuardianProcess() {
        // Closes the input first, then kills and reaps the guardian if it still runs, and only
        // then closes the read ends.
        closeInput();
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(output_);
        close(error_);
    }
    std::string output(std::chrono::milliseconds limit = 5s) { return readWithin(output_, limit); }
    std::string errors(std::chrono::milliseconds limit, const std::string& until = {}) {
        return readWithin(error_, limit, until);
    }
    void send(std::int64_t value) {
        unsigned char bytes[8];
        std::memcpy(bytes, &value, 8);
        // A short write fails the test at this call.
        ASSERT_EQ(write(input_, bytes, 8), 8);
    }
    void closeInput() {
        if (input_ >= 0) close(input_);
        input_ = -1;
    }
    // The exit status once it ended, or nothing when it still runs after the limit.
    std::optional<int> exitWithin(std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            // WNOHANG makes this a check every 10 ms; once the guardian is reaped, pid_ is -1, so
            // the destructor does not kill it again.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return platform::exitStatusOf(status);
            }
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            usleep(10000);
        }
    }

  private:
    pid_t pid_ = -1;
    int input_ = -1, output_ = -1, error_ = -1;
};

const std::string retryLine = "kivo sleep guardian: could not restore normal sleep; retrying\n";

int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// Each line naming "power.sudo" in the machine's journal counts as one sudo run.
int sudoRuns() {
    std::ifstream journal(platform::machineRoot() / "events.jsonl");
    int count = 0;
    for (std::string line; std::getline(journal, line);)
        if (line.find("\"power.sudo\"") != std::string::npos) ++count;
    return count;
}

// A machine in a Keep Awake + session: the rule is installed and sleep is disabled.
class SleepGuardianTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::installSudoersRule();
        platform::setSleepDisabledLevel(1);
    }
    TempMachine machine;
    StandInParent parent;
    std::string pid() const { return std::to_string(parent.pid()); }
};

TEST_F(SleepGuardianTest, BadArgumentsExitTwoWithoutOutput) {
    // Bad pids, out-of-range or malformed seconds and wrong argument counts must all exit 2
    // silently, without touching the level or running sudo.
    const std::vector<std::vector<std::string>> cases = {
        {"0", "10"},   {"1", "10"}, {"2147483648", "10"}, {pid(), "-1"}, {pid(), "7201"},
        {pid(), "5x"}, {pid(), ""}, {pid(), "10", "1"},   {pid()},
    };
    for (const auto& arguments : cases) {
        auto result = runProcess(toolPath("kivo-sleep-guardian"), arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
    }
    EXPECT_EQ(platform::sleepDisabledLevel(), 1);
    EXPECT_EQ(sudoRuns(), 0);
}

TEST_F(SleepGuardianTest, TimeUpRestoresNormalSleep) {
    // A leading space on the pid and a plus sign on the seconds are accepted; the 1 s limit then
    // expires and normal sleep is restored.
    GuardianProcess guardian({" " + pid(), "+1"});
    EXPECT_EQ(guardian.output(), "READY\n"); // once, then its output is closed
    EXPECT_EQ(guardian.exitWithin(5s), 0);
    EXPECT_EQ(platform::sleepDisabledLevel(), 0);
}

TEST_F(SleepGuardianTest, TimerMessagesClearAndSetTheLimit) {
    GuardianProcess guardian({pid(), "1"});
    ASSERT_EQ(guardian.output(), "READY\n");
    // Clearing the 1 s limit keeps the guardian running past 2.5 s; the next message, 1, sets a
    // fresh limit that restores.
    guardian.send(0);
    EXPECT_EQ(guardian.exitWithin(2500ms), std::nullopt);
    EXPECT_EQ(platform::sleepDisabledLevel(), 1);
    guardian.send(1);
    EXPECT_EQ(guardian.exitWithin(5s), 0);
    EXPECT_EQ(platform::sleepDisabledLevel(), 0);
}

TEST_F(SleepGuardianTest, StopMessageLeavesTheSettingAlone) {
    GuardianProcess guardian({pid(), "0"});
    ASSERT_EQ(guardian.output(), "READY\n");
    // The stop message ends the guardian with status 0 and no sudo run.
    guardian.send(-1);
    EXPECT_EQ(guardian.exitWithin(5s), 0);
    EXPECT_EQ(platform::sleepDisabledLevel(), 1);
    EXPECT_EQ(sudoRuns(), 0);
}

TEST_F(SleepGuardianTest, KilledParentRestoresNormalSleep) {
    GuardianProcess guardian({pid(), "0"});
    ASSERT_EQ(guardian.output(), "READY\n");
    parent.kill(); // the pipe stays open: only the parent check can notice
    EXPECT_EQ(guardian.exitWithin(5s), 0);
    EXPECT_EQ(platform::sleepDisabledLevel(), 0);
}

TEST_F(SleepGuardianTest, ClosedInputRestoresNormalSleep) {
    GuardianProcess guardian({pid(), "0"});
    ASSERT_EQ(guardian.output(), "READY\n");
    // End of input restores at once with a single sudo run.
    guardian.closeInput();
    EXPECT_EQ(guardian.exitWithin(5s), 0);
    EXPECT_EQ(platform::sleepDisabledLevel(), 0);
    EXPECT_EQ(sudoRuns(), 1);
}

TEST_F(SleepGuardianTest, ParentAlreadyGoneRestoresWithoutReady) {
    auto gone = pid();
    // The parent is killed and reaped first, so the guardian finds it gone, restores and exits
    // without printing READY.
    parent.kill();
    auto result = runProcess(toolPath("kivo-sleep-guardian"), {gone, "0"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(platform::sleepDisabledLevel(), 0);
}

TEST_F(SleepGuardianTest, FailingSudoIsRetriedAfterFiveSeconds) {
    // Only the first sudo run fails, so the second attempt, five seconds later, succeeds.
    platform::setSudoFailures(1);
    GuardianProcess guardian({pid(), "0"});
    ASSERT_EQ(guardian.output(), "READY\n");
    auto closed = std::chrono::steady_clock::now();
    guardian.closeInput();
    EXPECT_EQ(guardian.exitWithin(10s), 0);
    // At least 4.9 s must pass between closing input and the exit, which is the five-second retry
    // gap less some slack for timing.
    EXPECT_GE(std::chrono::steady_clock::now() - closed, 4900ms);
    // sudo's own complaint shares the stream; the guardian's line comes once per failed attempt.
    auto errors = guardian.errors(1s);
    EXPECT_EQ(occurrences(errors, retryLine), 1) << errors;
    EXPECT_EQ(platform::sleepDisabledLevel(), 0);
    EXPECT_EQ(sudoRuns(), 2);
}

TEST_F(SleepGuardianTest, MissingMachineSudoIsAFailedAttemptNeverTheHosts) {
    // Every attempt fails without the machine's sudo, and the guardian never uses the host's sudo
    // instead, so the level stays 1.
    std::filesystem::remove(machine.root() / "fs/usr/bin/sudo");
    GuardianProcess guardian({pid(), "0"});
    ASSERT_EQ(guardian.output(), "READY\n");
    guardian.closeInput();
    // Stops reading as soon as the first retry line arrives, within three seconds.
    EXPECT_EQ(guardian.errors(3s, retryLine), retryLine);
    EXPECT_EQ(guardian.exitWithin(100ms), std::nullopt); // still retrying
    EXPECT_EQ(platform::sleepDisabledLevel(), 1);
}

} // namespace
} // namespace kivo::test
