#include "support/JournalReader.h"
#include "support/StandInParent.h"
#include "support/TestSupport.h"
#include "support/ToolProcess.h"

#include "platform/control/PowerControl.h"
#include "platform/core/Machine.h"
#include "platform/services/Power.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kivo::test {
namespace {
using namespace std::chrono_literals;

// The guardian started as the application starts it: standard input and output are pipes.
class GuardianProcess : public ToolProcess {
  public:
    explicit GuardianProcess(const std::vector<std::string>& arguments)
        : ToolProcess("kivo-sleep-guardian", arguments) {}
    // An empty stop text is passed, so everything written within the limit comes back and a test
    // can check that READY appears exactly once.
    std::string output(std::chrono::milliseconds limit = hangBound) { return readOutput({}, limit); }
    std::string errors(std::chrono::milliseconds limit, const std::string& until = {}) {
        return readErrors(limit, until);
    }
    // One timer message: 8 bytes in the host's order, which is little-endian here.
    void send(std::int64_t value) {
        // memcpy copies the value's bytes in host order; for example 1 goes out as 01 followed by
        // seven zero bytes.
        char bytes[8];
        std::memcpy(bytes, &value, 8);
        ToolProcess::send(std::string(bytes, 8));
    }
};

// The exact line the guardian writes to standard error after a failed restore attempt; tests count
// it, so any change to the wording must be made here too.
const std::string retryLine = "kivo sleep guardian: could not restore normal sleep; retrying\n";

int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    // The search restarts after the end of each match, so matches never overlap: "aaaa" searched
    // for "aa" gives 2.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// Each power.sudo event in the journal counts as one sudo run by the guardian.
int sudoRuns() { return static_cast<int>(JournalReader().events("power.sudo").size()); }

// A machine in a Keep Awake + session: the rule is installed and sleep is disabled.
class SleepGuardianTest : public ::testing::Test {
  protected:
    // gtest builds the members before SetUp, so the temporary machine and the parent already exist
    // when the rule is installed and the level is set to 1.
    void SetUp() override {
        platform::installSudoersRule();
        platform::setSleepDisabledLevel(1);
    }
    TempMachine machine;
    StandInParent parent; // the guardian's application
    std::string pid() const { return std::to_string(parent.pid()); }
};

TEST_F(SleepGuardianTest, BadArgumentsExitTwoWithoutOutput) {
    // Rejected cases: pid 0, pid 1, a pid past 2147483647, seconds of -1 or above 7200, seconds
    // that are not a whole number or are empty, and one or three arguments.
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
    // The level is still 1 and sudo never ran, so rejection happens before any restore.
    EXPECT_EQ(platform::sleepDisabledLevel(), 1);
    EXPECT_EQ(sudoRuns(), 0);
}

TEST_F(SleepGuardianTest, TimeUpRestoresNormalSleep) {
    // A leading space on the pid and a plus sign on the seconds are still accepted; the 1 s limit
    // runs out quickly, so the guardian restores and exits 0.
    GuardianProcess guardian({std::string(" ").append(pid()), "+1"});
    EXPECT_EQ(guardian.output(), "READY\n"); // once, then its output is closed
    EXPECT_EQ(guardian.exitWithin(hangBound), 0);
    EXPECT_EQ(platform::sleepDisabledLevel(), 0);
}

TEST_F(SleepGuardianTest, TimerMessagesClearAndSetTheLimit) {
    GuardianProcess guardian({pid(), "1"});
    ASSERT_EQ(guardian.output(), "READY\n");
    // Message 0 clears the 1 s limit, so after 2.5 s the guardian must still run with sleep still
    // disabled.
    guardian.send(0);
    EXPECT_EQ(guardian.exitWithin(2500ms), std::nullopt);
    EXPECT_EQ(platform::sleepDisabledLevel(), 1);
    // Message 1 sets a fresh 1 s limit, and its expiry restores normal sleep.
    guardian.send(1);
    EXPECT_EQ(guardian.exitWithin(hangBound), 0);
    EXPECT_EQ(platform::sleepDisabledLevel(), 0);
}

TEST_F(SleepGuardianTest, StopMessageLeavesTheSettingAlone) {
    GuardianProcess guardian({pid(), "0"});
    ASSERT_EQ(guardian.output(), "READY\n");
    // -1 is the stop message: the guardian exits 0 without running sudo, so the level stays 1.
    guardian.send(-1);
    EXPECT_EQ(guardian.exitWithin(hangBound), 0);
    EXPECT_EQ(platform::sleepDisabledLevel(), 1);
    EXPECT_EQ(sudoRuns(), 0);
}

TEST_F(SleepGuardianTest, KilledParentRestoresNormalSleep) {
    GuardianProcess guardian({pid(), "0"});
    ASSERT_EQ(guardian.output(), "READY\n");
    parent.kill(); // the pipe stays open: only the parent check can notice
    EXPECT_EQ(guardian.exitWithin(hangBound), 0);
    EXPECT_EQ(platform::sleepDisabledLevel(), 0);
}

TEST_F(SleepGuardianTest, ClosedInputRestoresNormalSleep) {
    GuardianProcess guardian({pid(), "0"});
    ASSERT_EQ(guardian.output(), "READY\n");
    // End of input restores at once, with exactly one sudo run when sudo succeeds.
    guardian.closeInput();
    EXPECT_EQ(guardian.exitWithin(hangBound), 0);
    EXPECT_EQ(platform::sleepDisabledLevel(), 0);
    EXPECT_EQ(sudoRuns(), 1);
}

TEST_F(SleepGuardianTest, ParentAlreadyGoneRestoresWithoutReady) {
    auto gone = pid();
    // The parent is gone before the guardian starts, so it restores without ever writing READY and
    // its output stays empty.
    parent.kill();
    auto result = runProcess(toolPath("kivo-sleep-guardian"), {gone, "0"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(platform::sleepDisabledLevel(), 0);
}

// The five seconds between the attempts are measured on virtual time in the guardian's logic tests.
TEST_F(SleepGuardianTest, FailingSudoIsRetriedUntilNormalSleepIsRestored) {
    // The first sudo run fails and the second succeeds, which gives one retry line and two sudo
    // events.
    platform::setSudoFailures(1);
    GuardianProcess guardian({pid(), "0"});
    ASSERT_EQ(guardian.output(), "READY\n");
    guardian.closeInput();
    EXPECT_EQ(guardian.exitWithin(hangBound), 0);
    // sudo's own complaint shares the stream; the guardian's line comes once per failed attempt.
    auto errors = guardian.errors(hangBound);
    EXPECT_EQ(occurrences(errors, retryLine), 1) << errors;
    EXPECT_EQ(platform::sleepDisabledLevel(), 0);
    EXPECT_EQ(sudoRuns(), 2);
}

TEST_F(SleepGuardianTest, MissingMachineSudoIsAFailedAttemptNeverTheHosts) {
    // With the machine's sudo removed, every attempt fails; the guardian keeps retrying and does
    // not fall back to the host's sudo, so the level stays 1.
    std::filesystem::remove(machine.root() / "fs/usr/bin/sudo");
    GuardianProcess guardian({pid(), "0"});
    ASSERT_EQ(guardian.output(), "READY\n");
    guardian.closeInput();
    // Reading stops as soon as the first retry line has arrived.
    EXPECT_EQ(guardian.errors(hangBound, retryLine), retryLine);
    EXPECT_EQ(guardian.exitWithin(100ms), std::nullopt); // still retrying
    EXPECT_EQ(platform::sleepDisabledLevel(), 1);
}

} // namespace
} // namespace kivo::test
