/*
 * Tests the system child-process launcher by running real shell scripts written to a temporary
 * folder. The fixture launches each with SystemChildProcessLauncher on a virtual scheduler. Output
 * lines and exit statuses reach the lines and exits vectors only when the test runs that
 * scheduler, and the kill that follows terminate fires only when the test advances it. The
 * children run in real time, so deliverUntil polls with test::waitUntil, running the scheduler
 * between tries. Descriptor and zombie counts check what the launcher leaves behind; one test uses
 * the launcher's own real timer, and the last checks the fake launcher.
 */
#include "core/process/CommandRunner.h"
#include "core/process/SystemChildProcessLauncher.h"

#include "common/Queues.h"
#include "common/VirtualTime.h"
#include "platform/core/Process.h"
#include "support/TestSupport.h"
#include "support/app/FakeChildProcessLauncher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <future>
#include <sys/wait.h>

namespace kivo {
namespace {

using namespace std::chrono_literals;

// Counts entries in /proc/self/fd. The iterator's own descriptor is counted each time, so counts
// taken this way compare with each other.
std::size_t openDescriptorCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// Whether any child of this process has ended without being reaped; nothing is reaped by asking.
bool hasZombieChild() {
    // WNOWAIT leaves an ended child waitable and WNOHANG returns at once. si_pid stays 0 when
    // children exist but none has ended, which is why info starts zeroed.
    siginfo_t info{};
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false; // no children at all
    return info.si_pid != 0;
}

// Children whose handlers and delayed kill both run on one virtual time that the test moves.
class ChildProcessTest : public ::testing::Test {
  protected:
    ChildProcessOptions script(const std::string& body) {
        ChildProcessOptions options;
        // Each call writes a new numbered script, so a case never overwrites a script a running
        // child still uses. Output is piped so its lines are delivered.
        options.path = folder.write("child" + std::to_string(++scripts_) + ".sh", "#!/bin/sh\n" + body + "\n", 0755);
        options.output = ChildStream::pipe;
        return options;
    }
    std::unique_ptr<ChildProcess> start(const ChildProcessOptions& options) {
        return launcher.launch(options,
                               {[this](const std::string& line) { lines.push_back(line); },
                                [this](int status) { exits.push_back(status); }},
                               time);
    }
    // Runs what the children delivered until the condition holds; the children run for real.
    bool deliverUntil(const std::function<bool()>& condition) {
        // Running the scheduler inside the condition lets deliveries that arrived since the last
        // try reach the vectors before the check.
        return test::waitUntil([&] {
            time.runUntilIdle();
            return condition();
        });
    }
    bool deliverUntilExit() {
        return deliverUntil([&] { return !exits.empty(); });
    }
    bool saw(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }

    test::TempFolder folder;
    VirtualScheduler time;
    SystemChildProcessLauncher launcher{time};
    std::vector<std::string> lines;
    std::vector<int> exits;

  private:
    int scripts_ = 0;
};

TEST_F(ChildProcessTest, DeliversEachOutputLineThenTheExitStatusAsTheRunnerReportsIt) {
    struct Case {
        std::string body;
        std::vector<std::string> lines;
        int status;
        std::string errorTail;
    };
    // Statuses follow the runner's convention: an exit code as given, or the signal number for a
    // killed child. A last line without a newline is still delivered and an empty line is kept,
    // while standard error only fills the error tail.
    for (const Case& c : std::vector<Case>{
             {"printf 'one\\ntwo\\n\\nlast'; echo oops >&2; exit 3", {"one", "two", "", "last"}, 3, "oops\n"},
             {"echo '{\"connected\":true}'", {"{\"connected\":true}"}, 0, ""},
             {"echo before; kill -9 $$", {"before"}, SIGKILL, ""},
             {"kill -TERM $$", {}, SIGTERM, ""},
         }) {
        lines.clear();
        exits.clear();
        auto child = start(script(c.body));
        time.runUntilIdle();
        ASSERT_TRUE(deliverUntilExit()) << c.body;
        EXPECT_EQ(lines, c.lines) << c.body;
        EXPECT_EQ(exits, std::vector<int>{c.status}) << c.body;
        EXPECT_EQ(child->exitStatus(), c.status) << c.body;
        EXPECT_EQ(child->errorTail(), c.errorTail) << c.body;
    }
}

TEST_F(ChildProcessTest, StandardErrorIsDrainedWhileItRunsAndOnlyItsTailIsKept) {
    // Far more than a pipe holds: a child whose errors were not read would block before "done".
    auto options = script("head -c 300000 /dev/zero | tr '\\000' x >&2; echo tail-end >&2; echo done");
    // A limit of 16 keeps the last 16 bytes: "tail-end\n" is 9 of them, leaving 7 x's before it.
    options.errorTailLimit = 16;
    auto child = start(options);
    ASSERT_TRUE(deliverUntilExit());
    EXPECT_EQ(lines, std::vector<std::string>{"done"});
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_EQ(child->errorTail(), "xxxxxxxtail-end\n");
}

TEST_F(ChildProcessTest, WritesReachStandardInputAndClosingItEndsTheInput) {
    auto options = script("while read line; do echo \"got $line\"; done; echo eof");
    options.input = ChildStream::pipe;
    auto child = start(options);
    // Writes go straight to the pipe; no scheduler run is needed for them.
    EXPECT_TRUE(child->writeInput("a\n"));
    EXPECT_TRUE(child->writeInput("b\n"));
    ASSERT_TRUE(deliverUntil([&] { return lines.size() == 2; }));
    child->closeInput();
    // Once input is closed, writes fail. The child reads end of input, leaves its loop and prints
    // eof.
    EXPECT_FALSE(child->writeInput("c\n"));
    ASSERT_TRUE(deliverUntilExit());
    EXPECT_EQ(lines, (std::vector<std::string>{"got a", "got b", "eof"}));
    EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(ChildProcessTest, AChildWhoseDeliveriesStoppedRunsOnWithItsInputOpenAndDeliversNothing) {
    auto options = script("read line; echo \"got $line\"; exit 4");
    options.input = ChildStream::pipe;
    auto child = start(options);
    // From here no handler runs, but the input pipe stays usable.
    child->stopDelivering();
    EXPECT_TRUE(child->writeInput("a\n"));
    // Polled on the child itself, since the exits vector will stay empty.
    ASSERT_TRUE(test::waitUntil([&] { return child->exitStatus().has_value(); }));
    EXPECT_EQ(child->exitStatus(), 4) << "the child read its input";
    // Whatever its watcher would deliver after its end goes nowhere.
    child.reset();
    time.runUntilIdle();
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(exits.empty());
}

TEST_F(ChildProcessTest, WritingToAChildThatNoLongerReadsFailsWithoutASignal) {
    // The default SIGPIPE action for the test, whatever other tests of this process set before: a
    // signal would end the process here.
    struct sigaction defaultAction {
    }, previous{};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ASSERT_EQ(sigaction(SIGPIPE, &defaultAction, &previous), 0);
    // Restores the earlier action when the test ends, including an early return from a failed
    // ASSERT.
    struct Restore {
        struct sigaction action;
        ~Restore() { sigaction(SIGPIPE, &action, nullptr); }
    } restore{previous};
    // The child stops reading in one of two ways: by exiting, or by closing standard input and
    // then sleeping. In both, writes must return false rather than raise SIGPIPE.
    for (const std::string body : {"exit 0", "exec 0<&-; echo closed; exec sleep 60"}) {
        lines.clear();
        exits.clear();
        auto options = script(body);
        options.input = ChildStream::pipe;
        auto child = start(options);
        ASSERT_TRUE(deliverUntil([&] { return !exits.empty() || saw("closed"); })) << body;
        EXPECT_FALSE(child->writeInput(std::string(100000, 'x'))) << body;
        EXPECT_FALSE(child->writeInput("more\n")) << body;
    }
}

TEST_F(ChildProcessTest, ClosingInputReleasesAWriterWaitingOnAFullBuffer) {
    auto options = script("echo ready; exec sleep 60");
    options.input = ChildStream::pipe;
    auto child = start(options);
    ASSERT_TRUE(deliverUntil([&] { return saw("ready"); }));
    // The sleeping child never reads, so a 16 MiB write blocks on another thread; after 100 ms it
    // must still be waiting.
    auto writer = std::async(std::launch::async, [&] { return child->writeInput(std::string(16 << 20, 'x')); });
    EXPECT_EQ(writer.wait_for(100ms), std::future_status::timeout);
    // closeInput must wake that blocked writer, which then reports failure.
    child->closeInput();
    ASSERT_EQ(writer.wait_for(test::scaled(test::hangBound)), std::future_status::ready);
    EXPECT_FALSE(writer.get());
    // Ends the sleeping child so nothing is left running after the test.
    child->terminate();
    ASSERT_TRUE(deliverUntilExit());
    EXPECT_EQ(exits, std::vector<int>{SIGTERM});
}

TEST_F(ChildProcessTest, TerminateSignalsTheGroupAndKillsWhatIsLeftAfterTheDelay) {
    struct Case {
        std::string name;
        std::string body;
        bool needsKill;
    };
    // Each script starts a background sleep and prints its pid, so the test can check that this
    // grandchild in the same group dies too. With TERM ignored, nothing ends until the kill 3 s
    // after terminate: at 2.9 s the child is still alive, and 0.1 s later it is killed.
    for (const Case& c : std::vector<Case>{
             {"honours", "sleep 60 & echo $!; echo ready; wait", false},
             {"ignores", "trap '' TERM; sleep 60 & echo $!; echo ready; wait", true},
         }) {
        lines.clear();
        exits.clear();
        auto child = start(script(c.body));
        ASSERT_TRUE(deliverUntil([&] { return saw("ready"); })) << c.name;
        // The script's first line is the background sleep's pid.
        pid_t grandchild = std::stoi(lines.front());
        child->terminate();
        if (c.needsKill) {
            time.advance(Seconds(2.9));
            // The termination signal is ignored: the child runs on until the kill.
            EXPECT_FALSE(test::waitUntil([&] { return child->exitStatus().has_value(); }, 200ms)) << c.name;
            EXPECT_TRUE(platform::processIsAlive(grandchild)) << c.name;
            time.advance(Seconds(0.1));
        }
        ASSERT_TRUE(deliverUntilExit()) << c.name;
        EXPECT_EQ(exits, std::vector<int>{c.needsKill ? SIGKILL : SIGTERM}) << c.name;
        EXPECT_TRUE(test::waitUntil([&] { return !platform::processIsAlive(grandchild); })) << c.name;
        // Once reaped, the child's group is never signalled again: its id may belong to another process.
        child->terminate();
        // Advancing past the delay runs any kill still scheduled, and it must signal nothing.
        time.advance(Seconds(5));
    }
}

TEST_F(ChildProcessTest, WaitsForItsOwnChildOnlyAndLeavesOthersToTheirOwner) {
    // Spawned outside the launcher and left unreaped. The launcher's waiting for its own child
    // must not take this one, so waitpid here still gets status 5.
    platform::SpawnRequest other;
    other.executable = "/bin/sh";
    other.arguments = {"-c", "exit 5"};
    pid_t otherPid = platform::spawnProcess(other);
    ASSERT_TRUE(test::waitUntil([&] { return !platform::processIsAlive(otherPid); }));
    auto child = start(script("exit 0"));
    ASSERT_TRUE(deliverUntilExit());
    int status = 0;
    ASSERT_EQ(waitpid(otherPid, &status, WNOHANG), otherPid);
    EXPECT_EQ(platform::exitStatusOf(status), 5);
}

TEST_F(ChildProcessTest, TwentyStartAndKillCyclesLeaveNoZombieAndNoOpenDescriptor) {
    auto before = openDescriptorCount();
    int terminated = 0;
    // Even cycles terminate and wait for the exit, so exactly 10 SIGTERM statuses arrive.
    for (int cycle = 0; cycle < 20; ++cycle) {
        auto options = script("echo ready; echo starting >&2; exec sleep 60");
        options.input = ChildStream::pipe;
        lines.clear();
        auto child = start(options);
        ASSERT_TRUE(deliverUntil([&] { return saw("ready"); })) << cycle;
        if (cycle % 2 == 0) {
            child->terminate();
            ASSERT_TRUE(deliverUntil([&] { return exits.size() == static_cast<std::size_t>(terminated) + 1; }));
            ++terminated;
        }
        // Every other child is let go of while it runs: it is terminated and still reaped.
    }
    // Dropped children end on their own time, so the test polls until descriptors and zombies are
    // back where they started.
    EXPECT_TRUE(test::waitUntil([&] {
        time.runUntilIdle();
        return openDescriptorCount() == before && !hasZombieChild();
    })) << openDescriptorCount()
        << " descriptors open, " << before << " before";
    EXPECT_EQ(exits, std::vector<int>(10, SIGTERM)) << "no handler runs once its child is let go of";
}

TEST_F(ChildProcessTest, ANonExecutablePathIsNotFoundAndLeavesNothingOpen) {
    auto before = openDescriptorCount();
    // A file without execute permission and a missing path both fail as executableNotFound, with
    // the path in the message, and leave no descriptor open.
    auto plain = folder.write("plain.sh", "#!/bin/sh\necho ran\n", 0644);
    for (const auto& path : {plain.string(), (folder.path() / "missing").string()}) {
        ChildProcessOptions options;
        options.path = path;
        options.input = options.output = ChildStream::pipe;
        try {
            start(options);
            ADD_FAILURE() << "started " << path;
        } catch (const CommandError& error) {
            EXPECT_EQ(error.kind(), CommandError::Kind::executableNotFound);
            EXPECT_EQ(std::string(error.what()), "Executable not found: " + path);
        }
    }
    EXPECT_EQ(openDescriptorCount(), before);
}

// The delay itself is measured on virtual time above; this is the launcher's own timer queue at work.
TEST(ChildProcessReal, AChildIgnoringTerminationIsKilledByTheLaunchersOwnTimer) {
    test::TempFolder folder;
    ChildProcessOptions options;
    options.path =
        folder.write("stubborn.sh", "#!/bin/sh\ntrap '' TERM\necho ready\nwhile :; do sleep 1; done\n", 0755);
    options.output = ChildStream::pipe;
    // Handlers run on a real one-thread queue, so promises carry the line and the status back to
    // the test's thread.
    WorkQueue handlers("kivo.test.child-handlers", 1);
    std::promise<void> ready;
    std::promise<int> exited;
    // Built without a scheduler, so its kill timer runs in real time.
    SystemChildProcessLauncher launcher;
    auto child = launcher.launch(options,
                                 {[&](const std::string& line) {
                                      if (line == "ready") ready.set_value();
                                  },
                                  [&](int status) { exited.set_value(status); }},
                                 handlers);
    ASSERT_EQ(ready.get_future().wait_for(test::scaled(test::hangBound)), std::future_status::ready);
    auto ended = exited.get_future();
    child->terminate();
    // The termination signal is ignored: the child runs on until the kill.
    EXPECT_EQ(ended.wait_for(200ms), std::future_status::timeout);
    // The kill comes after the launcher's delay, within the scaled hang bound.
    ASSERT_EQ(ended.wait_for(test::scaled(test::hangBound)), std::future_status::ready);
    EXPECT_EQ(ended.get(), SIGKILL);
    EXPECT_FALSE(platform::processIsAlive(child->pid()));
}

TEST(FakeChildProcessLauncher, DeliversOnTheGivenSchedulerAndReportsWhatTheOwnerDid) {
    test::FakeChildProcessLauncher launcher;
    VirtualScheduler time;
    std::vector<std::string> seen;
    ChildProcessOptions options;
    // The path is only recorded; the fake starts nothing.
    options.path = "/usr/bin/caffeinate";
    options.input = ChildStream::pipe;
    auto child = launcher.launch(options,
                                 {[&](const std::string& line) { seen.push_back(line); },
                                  [&](int status) { seen.push_back("exit " + std::to_string(status)); }},
                                 time);
    auto& fake = launcher.last();
    EXPECT_EQ(fake.options.path, "/usr/bin/caffeinate");
    EXPECT_TRUE(child->writeInput("1\n"));
    child->terminate();
    // An emitted line is queued on the given scheduler and reaches the handler only when the queue
    // runs.
    fake.emitLine("READY");
    EXPECT_TRUE(seen.empty());
    time.runUntilIdle();
    EXPECT_EQ(seen, std::vector<std::string>{"READY"});
    // The exit is queued but the child is released before the queue runs, so no exit status
    // reaches the handler. The fake still records the input, the one terminate call and the
    // release.
    fake.exit(0);
    child.reset();
    time.runUntilIdle();
    EXPECT_EQ(seen, std::vector<std::string>{"READY"});
    EXPECT_EQ(fake.input, "1\n");
    EXPECT_EQ(fake.terminateCalls, 1);
    EXPECT_TRUE(fake.released);
}

} // namespace
} // namespace kivo
