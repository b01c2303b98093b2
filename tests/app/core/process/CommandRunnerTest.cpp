/*
 * Exercises runCommand and runCommandChecked against real shell scripts written to a temporary
 * folder. It covers exit status, joined and trimmed output, how arguments and the environment are
 * passed, the errors for failing or missing executables, time-outs with their kill delay, and the
 * process-group callback. Time-out tests go through TimedRun, which runs the command on its own
 * thread while the test moves a VirtualScheduler forward by hand, so termination and kill happen
 * at exact virtual moments instead of being waited for. Scripts that hang write a process id to a
 * file, and pidIn reads it back so a test can check that the process is gone afterwards.
 */
#include "core/process/CommandRunner.h"

#include "common/Queues.h"
#include "common/Text.h"
#include "common/VirtualTime.h"
#include "platform/core/Process.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <thread>

namespace kivo {
namespace {

using namespace std::chrono_literals;

// Wraps a shell body in a script with a /bin/sh interpreter line; callers write it with mode 0755
// so it can be run directly.
std::string script(const std::string& body) { return "#!/bin/sh\n" + body + "\n"; }

// Reads the whole file; a missing file gives an empty string because the stream yields nothing.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The script writes its pid while the test already runs, so this polls until the file holds
// non-blank text before parsing; reading at once could see an empty file and make stoi throw.
pid_t pidIn(const std::filesystem::path& file) {
    test::waitUntil([&] { return !trimmed(fileText(file)).empty(); });
    return static_cast<pid_t>(std::stoi(trimmed(fileText(file))));
}

TEST(CommandRunner, ReturnsStatusAndTrimmedJoinedOutput) {
    test::TempFolder folder;
    struct Case {
        std::string body;
        int status;
        std::string output;
    };
    // Standard output and standard error are expected interleaved in the order written, joined by
    // newlines, with surrounding blanks trimmed. In the fourth case each invalid byte is expected
    // to become the UTF-8 replacement character. A command killed by SIGKILL reports status 9 and
    // no output.
    for (const Case& c : std::vector<Case>{
             {"printf '   word  \\n'", 0, "word"},
             {"exit 0", 0, ""},
             {"echo out; echo err >&2; echo out2; exit 3", 3, "out\nerr\nout2"},
             {"printf 'a\\377b\\300'", 0,
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD"},
             {"kill -9 $$", SIGKILL, ""}, // a killed command reports the signal, as the system does
         }) {
        // Every case rewrites the same run.sh, so each iteration runs only its own body.
        auto path = folder.write("run.sh", script(c.body), 0755);
        auto result = runCommand(path.string(), {});
        EXPECT_EQ(result.status, c.status) << c.body;
        EXPECT_EQ(result.output, c.output) << c.body;
    }
}

TEST(CommandRunner, PassesArgumentsAsTheyAreAndReplacesTheEnvironment) {
    test::TempFolder folder;
    auto path = folder.write("args.sh",
                             script("for a in \"$@\"; do echo \"[$a]\"; done; echo \"HOME=$HOME KIVO=$KIVO\""), 0755);
    // Arguments are expected to reach the script verbatim, without shell expansion: "$HOME" and
    // "*" stay literal, and the empty string is still passed as an argument. The given map
    // replaces the whole environment, which is why HOME prints empty.
    auto result =
        runCommand(path.string(), {"two words", "$HOME", "*", ""}, std::map<std::string, std::string>{{"KIVO", "x"}});
    EXPECT_EQ(result.output, "[two words]\n[$HOME]\n[*]\n[]\nHOME= KIVO=x");
    // With no environment given, the command inherits the test process's environment; the variable
    // is unset afterwards so later tests do not see it.
    setenv("KIVO_RUNNER_INHERITED", "yes", 1);
    auto inherited = folder.write("env.sh", script("echo $KIVO_RUNNER_INHERITED"), 0755);
    EXPECT_EQ(runCommandChecked(inherited.string(), {}), "yes");
    unsetenv("KIVO_RUNNER_INHERITED");
}

TEST(CommandRunner, CheckedFormTurnsANonZeroStatusIntoTheCommandsMessage) {
    test::TempFolder folder;
    struct Case {
        std::string body;
        std::string message;
    };
    // The checked form's message is the command's standard error text, trimmed. When that text is
    // blank it falls back to "Command failed (N).", where N is the status; for a killed command
    // that is the signal number.
    for (const Case& c : std::vector<Case>{
             {"echo 'Display 7 not found.' >&2; exit 1", "Display 7 not found."},
             {"exit 4", "Command failed (4)."},
             {"echo '  \n' >&2; exit 2", "Command failed (2)."},
             {"kill -9 $$", "Command failed (9)."},
         }) {
        auto path = folder.write("fail.sh", script(c.body), 0755);
        try {
            runCommandChecked(path.string(), {});
            ADD_FAILURE() << "no error for " << c.body;
        } catch (const CommandError& error) {
            EXPECT_EQ(error.kind(), CommandError::Kind::failed);
            EXPECT_EQ(std::string(error.what()), c.message);
            EXPECT_EQ(error.text(), c.message);
        }
    }
    // A zero status returns the output, trimmed the same way runCommand trims it.
    auto ok = folder.write("ok.sh", script("echo ' fine '"), 0755);
    EXPECT_EQ(runCommandChecked(ok.string(), {}), "fine");
}

TEST(CommandRunner, MissingOrNonExecutableFileIsNotFoundAndNothingRuns) {
    test::TempMachine machine;
    test::TempFolder folder;
    auto marker = folder.path() / "ran";
    // Mode 0644 leaves the script without execute permission; if it ever ran, it would create the
    // marker checked at the end.
    auto plain = folder.write("plain.sh", script("touch '" + marker.string() + "'"), 0644);
    std::filesystem::create_directory(folder.path() / "dir");
    // Four ways to fail before anything spawns: a file without execute permission, a missing path,
    // a directory, and an absent system command. Each is expected as executableNotFound, with the
    // path as the error text.
    for (const std::string& path : {plain.string(), (folder.path() / "missing").string(),
                                    (folder.path() / "dir").string(), std::string("/usr/bin/no-such-command")}) {
        try {
            runCommand(path, {});
            ADD_FAILURE() << "ran " << path;
        } catch (const CommandError& error) {
            EXPECT_EQ(error.kind(), CommandError::Kind::executableNotFound);
            EXPECT_EQ(std::string(error.what()), "Executable not found: " + path);
            EXPECT_EQ(error.text(), path);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(CommandRunner, PlatformCommandPathsRunTheMachinesOwnCommands) {
    test::TempMachine machine;
    // The machine's command is a link to the fake-command program, never the host's.
    auto result = runCommand("/usr/bin/defaults", {"read", "kivo.runner.test"});
    // 127 is the shell's status for a command it cannot find, so any other status shows the
    // machine's own defaults answered.
    EXPECT_NE(result.status, 127);
    // Writing a key and then reading it back shows that the two runs share the machine's state.
    auto written = runCommand("/usr/bin/defaults", {"write", "kivo.runner.test", "key", "-string", "value"});
    EXPECT_EQ(written.status, 0) << written.output;
    EXPECT_NE(runCommandChecked("/usr/bin/defaults", {"read", "kivo.runner.test", "key"}).find("value"),
              std::string::npos);
}

// Runs a command on its own thread with a virtual time-out scheduler the test advances by hand.
class TimedRun {
  public:
    // killDelay is the wait between the termination signal and the kill, 3 seconds unless a test
    // shortens it. The arming wait is skipped for a missing, zero or negative time-out, and it
    // ends early if the command has already finished.
    TimedRun(const std::filesystem::path& path, std::optional<Seconds> timeout, Seconds killDelay = Seconds(3.0)) {
        options_.scheduler = &scheduler_;
        options_.killDelay = killDelay;
        // The task reads options_ and scheduler_ through this, so those members are declared
        // before result_. That makes result_ destroyed first, and a std::async future's destructor
        // waits for the task, so the members outlive the run.
        result_ = std::async(std::launch::async,
                             [this, path, timeout] { return runCommandChecked(path.string(), {}, timeout, options_); });
        // The runner arms its time-out only after the spawn returns, and the command may already be
        // running by then: time advanced before that would pass the time-out by.
        if (timeout && timeout->count() > 0 &&
            !test::waitUntil([this] { return scheduler_.pending() > 0 || finishesWithin(0ms); }))
            ADD_FAILURE() << "The time-out was never armed";
    }
    VirtualScheduler& scheduler() { return scheduler_; }
    bool finishesWithin(std::chrono::milliseconds limit) {
        return result_.wait_for(limit) == std::future_status::ready;
    }
    // errorMessage and output both call get on the one future, which can be done only once, so a
    // test calls just one of them, once.
    std::string errorMessage() {
        try {
            result_.get();
        } catch (const CommandError& error) {
            return error.what();
        }
        return "(no error)";
    }
    std::string output() { return result_.get(); }

  private:
    VirtualScheduler scheduler_;
    CommandRunOptions options_;
    std::future<std::string> result_;
};

// Timeline: the time-out is armed for 2.5 virtual seconds. After 2.4 the command still runs, and
// the last 0.1 reaches 2.5 and ends it. The message rounds 2.5 down to 2 whole seconds.
TEST(CommandRunner, TimeOutTerminatesTheCommandAndReportsWholeSeconds) {
    test::TempFolder folder;
    auto pidFile = folder.path() / "pid";
    auto path =
        folder.write("hang.sh", script("echo $$ > '" + pidFile.string() + "'; echo partial; exec sleep 60"), 0755);
    TimedRun run(path, Seconds(2.5));
    pid_t pid = pidIn(pidFile);
    run.scheduler().advance(Seconds(2.4));
    // The real-time waits only give the runner's thread a chance to react; the virtual clock alone
    // decides when the time-out fires.
    EXPECT_FALSE(run.finishesWithin(100ms));
    run.scheduler().advance(Seconds(0.1));
    ASSERT_TRUE(run.finishesWithin(test::scaled(test::hangBound)));
    EXPECT_EQ(run.errorMessage(), "Command timed out after 2 seconds.");
    EXPECT_FALSE(platform::processIsAlive(pid));
}

TEST(CommandRunner, ACommandIgnoringTerminationIsKilledAfterTheKillDelay) {
    test::TempFolder folder;
    auto pidFile = folder.path() / "pid";
    // Timeline with the default 3-second kill delay: the time-out at 1.0 sends the termination
    // signal, which the trap ignores. After a further 2.9 the command still runs, and the last 0.1
    // completes the delay and brings the kill. The message still names the 1-second time-out.
    auto path = folder.write(
        "stubborn.sh", script("trap '' TERM; echo $$ > '" + pidFile.string() + "'; while :; do sleep 1; done"), 0755);
    TimedRun run(path, Seconds(1.0));
    pid_t pid = pidIn(pidFile);
    run.scheduler().advance(Seconds(1.0));
    // The termination signal is ignored: the run goes on until the kill.
    EXPECT_FALSE(run.finishesWithin(200ms));
    EXPECT_TRUE(platform::processIsAlive(pid));
    run.scheduler().advance(Seconds(2.9));
    EXPECT_FALSE(run.finishesWithin(100ms));
    run.scheduler().advance(Seconds(0.1));
    ASSERT_TRUE(run.finishesWithin(test::scaled(test::hangBound)));
    EXPECT_EQ(run.errorMessage(), "Command timed out after 1 seconds.");
    EXPECT_FALSE(platform::processIsAlive(pid));
}

TEST(CommandRunner, KillDelayCanBeShortened) {
    test::TempFolder folder;
    auto pidFile = folder.path() / "pid";
    auto path = folder.write(
        "stubborn.sh", script("trap '' TERM; echo $$ > '" + pidFile.string() + "'; while :; do sleep 1; done"), 0755);
    // With the kill delay shortened to 0.25, the kill comes 0.25 virtual seconds after the
    // 1-second time-out instead of 3 seconds after it.
    TimedRun run(path, Seconds(1.0), Seconds(0.25));
    pidIn(pidFile);
    run.scheduler().advance(Seconds(1.0));
    EXPECT_FALSE(run.finishesWithin(100ms));
    run.scheduler().advance(Seconds(0.25));
    ASSERT_TRUE(run.finishesWithin(test::scaled(test::hangBound)));
    EXPECT_EQ(run.errorMessage(), "Command timed out after 1 seconds.");
}

TEST(CommandRunner, AGrandchildHoldingTheOutputDoesNotOutliveTheTimeOut) {
    test::TempFolder folder;
    auto pidFile = folder.path() / "pid";
    struct Case {
        std::string name;
        std::string body;
        Seconds advanceAfterTimeout;
    };
    // $! is the background sleep's pid, so the file names the grandchild, not the script. In
    // "leaves" the script exits at once, yet the run stays open while the grandchild holds the
    // output pipe, and only the time-out ends it. In "ignores" termination is ignored, so 3 more
    // seconds (the default kill delay) pass before the kill reaches the group.
    for (const Case& c : std::vector<Case>{
             // The command itself is gone at once; its background child keeps the pipe.
             {"leaves", "sleep 60 & echo $! > '" + pidFile.string() + "'; exit 0", Seconds(0)},
             // The child ignores termination too: the kill reaches it through the group.
             {"ignores", "trap '' TERM; sleep 60 & echo $! > '" + pidFile.string() + "'; wait", Seconds(3.0)},
         }) {
        // The file is removed first so pidIn cannot read the previous case's pid.
        std::filesystem::remove(pidFile);
        auto path = folder.write("spawn.sh", script(c.body), 0755);
        TimedRun run(path, Seconds(5.0));
        pid_t grandchild = pidIn(pidFile);
        EXPECT_FALSE(run.finishesWithin(100ms)) << c.name;
        run.scheduler().advance(Seconds(5.0));
        run.scheduler().advance(c.advanceAfterTimeout);
        ASSERT_TRUE(run.finishesWithin(test::scaled(test::hangBound))) << c.name;
        EXPECT_EQ(run.errorMessage(), "Command timed out after 5 seconds.") << c.name;
        // The grandchild may end a moment after the run returns, so this polls instead of checking
        // once.
        EXPECT_TRUE(test::waitUntil([&] { return !platform::processIsAlive(grandchild); })) << c.name;
    }
}

// The caller learns the command's process group while it runs, so it can end the whole group (a prompt
// at quit), and learns when the group no longer names the command.
TEST(CommandRunner, TellsTheCommandsProcessGroupWhileItRunsSoTheCallerCanEndIt) {
    test::TempFolder folder;
    auto childFile = folder.path() / "child";
    auto path = folder.write("group.sh", script("sleep 60 & echo $! > '" + childFile.string() + "'; wait"), 0755);
    std::promise<pid_t> started;
    std::vector<std::optional<pid_t>> told;
    std::mutex toldMutex;
    CommandRunOptions options;
    // The callback runs on the runner's thread, hence the mutex. It is expected first with the
    // group and later with nullopt. Only a present group sets the promise, since a promise can be
    // set only once.
    options.group = [&](std::optional<pid_t> group) {
        std::lock_guard lock(toldMutex);
        told.push_back(group);
        if (group) started.set_value(*group);
    };
    auto run =
        std::async(std::launch::async, [&] { return runCommand(path.string(), {}, std::nullopt, 60s, options); });
    auto group = started.get_future().get();
    pid_t child = pidIn(childFile);
    // The background child is in the group the callback reported, so signalling the group reaches
    // both the script and its child.
    EXPECT_EQ(getpgid(child), group);
    // A negative pid makes kill signal every process in the group.
    kill(-group, SIGTERM);
    ASSERT_EQ(run.wait_for(test::scaled(test::hangBound)), std::future_status::ready);
    EXPECT_EQ(run.get().status, SIGTERM);
    EXPECT_TRUE(test::waitUntil([&] { return !platform::processIsAlive(child); }));
    std::lock_guard lock(toldMutex);
    // Both calls are recorded in order: the group while the command runs, then nullopt once it has
    // ended.
    EXPECT_EQ(told, (std::vector<std::optional<pid_t>>{group, std::nullopt}));
}

TEST(CommandRunner, TimesOutWhileEveryGlobalQueueWorkerIsBusy) {
    // Features run commands from the global queue; runs blocking all of its workers must still time out.
    test::TempFolder folder;
    auto path = folder.write("hang.sh", script("exec sleep 60"), 0755);
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    // Sixteen jobs each wait on the shared future, taking up the global queue's workers while the
    // command runs.
    for (int i = 0; i < 16; ++i) globalQueue().post([released] { released.wait(); });
    auto run = std::async(std::launch::async, [&] {
        try {
            runCommandChecked(path.string(), {}, Seconds(0.2));
        } catch (const CommandError& error) {
            return std::string(error.what());
        }
        return std::string("(no error)");
    });
    bool finished = run.wait_for(test::scaled(test::hangBound)) == std::future_status::ready;
    // The jobs are released before the ASSERT, because the ASSERT would return early and leave the
    // queue's workers blocked for later tests.
    release->set_value();
    ASSERT_TRUE(finished);
    // 0.2 seconds rounds down to "0 seconds".
    EXPECT_EQ(run.get(), "Command timed out after 0 seconds.");
}

TEST(CommandRunner, ACommandThatEndsBeforeItsTimeOutReturnsNormally) {
    test::TempFolder folder;
    auto path = folder.write("quick.sh", script("echo done"), 0755);
    // The command ends well before the 10-second time-out, so the run returns its output with no
    // virtual time advanced.
    TimedRun run(path, Seconds(10));
    ASSERT_TRUE(run.finishesWithin(test::scaled(test::hangBound)));
    EXPECT_EQ(run.output(), "done");
    // The time-out item was cancelled: running it now changes nothing.
    run.scheduler().advance(Seconds(20));
}

TEST(CommandRunner, ZeroOrNegativeTimeOutSchedulesNothing) {
    test::TempFolder folder;
    auto path = folder.write("quick.sh", script("echo fine"), 0755);
    for (double timeout : {0.0, -1.0}) {
        // The TimedRun constructor skips its arming wait for these values; a pending() of 0 shows
        // that nothing was scheduled.
        TimedRun run(path, Seconds(timeout));
        ASSERT_TRUE(run.finishesWithin(test::scaled(test::hangBound)));
        EXPECT_EQ(run.output(), "fine");
        EXPECT_EQ(run.scheduler().pending(), 0u);
    }
}

TEST(CommandRunner, ACommandThatClosedItsOutputButRunsOnIsStillTimedOut) {
    test::TempFolder folder;
    auto pidFile = folder.path() / "pid";
    // Closing stdout and stderr in the exec'd sleep ends the output pipe while the process keeps
    // running. End of output alone therefore does not end the run, and the time-out still has to.
    auto path = folder.write("quiet.sh", script("echo $$ > '" + pidFile.string() + "'; exec sleep 60 >&- 2>&-"), 0755);
    TimedRun run(path, Seconds(1.0));
    pid_t pid = pidIn(pidFile);
    EXPECT_FALSE(run.finishesWithin(100ms));
    run.scheduler().advance(Seconds(1.0));
    ASSERT_TRUE(run.finishesWithin(test::scaled(test::hangBound)));
    EXPECT_EQ(run.errorMessage(), "Command timed out after 1 seconds.");
    EXPECT_FALSE(platform::processIsAlive(pid));
}

} // namespace
} // namespace kivo
