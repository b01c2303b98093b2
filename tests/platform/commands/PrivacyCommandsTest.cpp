/*
 * Tests the machine's tccutil program. A reset on the Accessibility or ListenEvent service clears
 * only that service's stored decision and appends a privacy-reset journal event holding the
 * service, the bundle and the result. Malformed calls exit 1 and leave everything as it was. A
 * fault setting on the machine makes a reset fail or hang, and either outcome is still recorded
 * with its result. The fixture reads the journal end when it is constructed, so resets() sees only
 * events written during the test.
 */
#include "support/TestSupport.h"

#include "common/AtomicFile.h"
#include "platform/control/PrivacyControl.h"
#include "platform/core/Journal.h"
#include "platform/core/Process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

namespace kivo::test {
namespace {

using platform::PrivacyService;

class TccutilTest : public ::testing::Test {
  protected:
    std::filesystem::path tccutil() const { return machine.root() / "fs/usr/bin/tccutil"; }
    ProcessResult run(const std::vector<std::string>& arguments) { return runProcess(tccutil(), arguments); }
    std::vector<nlohmann::json> resets() {
        std::vector<nlohmann::json> data;
        for (const auto& event : platform::readJournal(start, platform::privacyResetEvent)) data.push_back(event.data);
        return data;
    }
    TempMachine machine;
    // Members are initialized in declaration order, so this is read after the machine exists and
    // marks that machine's journal end.
    platform::JournalPosition start = platform::journalEnd();
};

TEST_F(TccutilTest, ResetForgetsTheDecisionOnEachServiceAndRecordsIt) {
    auto accessibility = run({"reset", "Accessibility", "com.kivokit.app"});
    EXPECT_EQ(accessibility.status, 0) << accessibility.err;
    EXPECT_EQ(accessibility.out, "Reset Accessibility for com.kivokit.app\n");
    EXPECT_FALSE(platform::accessibilityTrusted());
    // Resetting Accessibility leaves the ListenEvent decision in place.
    EXPECT_TRUE(platform::listenEventPreflight());

    EXPECT_EQ(run({"reset", "ListenEvent", "com.kivokit.app"}).status, 0);
    EXPECT_FALSE(platform::listenEventPreflight());
    EXPECT_EQ(resets(), (std::vector<nlohmann::json>{
                            {{"service", "Accessibility"}, {"bundle", "com.kivokit.app"}, {"result", "reset"}},
                            {{"service", "ListenEvent"}, {"bundle", "com.kivokit.app"}, {"result", "reset"}}}));
}

TEST_F(TccutilTest, MistakesFailWithStatusOneAndTouchNothing) {
    // The cases are: no arguments, a missing service, an unknown verb, an unsupported service and
    // too many arguments.
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{},
                                               {"reset"},
                                               {"list", "Accessibility"},
                                               {"reset", "Camera", "com.kivokit.app"},
                                               {"reset", "a", "b", "c"}}) {
        auto result = run(arguments);
        EXPECT_EQ(result.status, 1) << arguments.size();
        EXPECT_FALSE(result.err.empty());
    }
    EXPECT_TRUE(platform::accessibilityTrusted());
    EXPECT_TRUE(resets().empty());
}

TEST_F(TccutilTest, TheFailFaultKeepsTheDecisionAndTheHangFaultNeverEnds) {
    platform::setResetCommandFault(machine.root(), platform::ResetCommandFault::fail);
    auto failed = run({"reset", "Accessibility", "com.kivokit.app"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "tccutil: Failed to reset Accessibility\n");
    EXPECT_TRUE(platform::accessibilityTrusted());

    platform::setResetCommandFault(machine.root(), platform::ResetCommandFault::hang);
    platform::SpawnRequest request;
    request.executable = tccutil();
    request.arguments = {"reset", "ListenEvent", "com.kivokit.app"};
    pid_t pid = platform::spawnProcess(request);
    // The hanging run records its "hanging" entry as the second reset and then keeps running.
    // WNOHANG therefore returns 0, meaning the process has not ended.
    EXPECT_TRUE(waitUntil([&] { return resets().size() == 2; }));
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "it ended by itself";
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    // SIGTERM is 15, so the expected exit status is 143.
    EXPECT_EQ(platform::exitStatusOf(status), 128 + SIGTERM);
    EXPECT_TRUE(platform::listenEventPreflight());
    auto results = resets();
    EXPECT_EQ(results[0]["result"], "failed");
    EXPECT_EQ(results[1]["result"], "hanging");

    platform::setResetCommandFault(machine.root(), platform::ResetCommandFault::none);
    // Without the bundle argument the reset still succeeds and clears the decision.
    EXPECT_EQ(run({"reset", "Accessibility"}).status, 0);
    EXPECT_FALSE(platform::accessibilityTrusted());
}

TEST_F(TccutilTest, APermissionsRecordThatCannotBeReadResetsNothingAndItsRunIsEnteredAsFailed) {
    // An unreadable permissions record fails the reset with an error message that begins with the
    // shown prefix, since rfind at position 0 returning 0 means a prefix match. The run is
    // journaled as "failed".
    writeFileAtomically(machine.root() / "permissions.json", "\x7f{{ not a document");
    auto result = run({"reset", "Accessibility", "com.kivokit.app"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.rfind("tccutil: Failed to reset Accessibility: ", 0), 0u) << result.err;
    EXPECT_EQ(resets(), (std::vector<nlohmann::json>{
                            {{"service", "Accessibility"}, {"bundle", "com.kivokit.app"}, {"result", "failed"}}}));
}

} // namespace
} // namespace kivo::test
