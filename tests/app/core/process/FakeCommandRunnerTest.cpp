/*
 * Checks the test double for the command runner. It covers answers, failures, hangs and callbacks
 * scripted per exact path and argument list; the record of every call with its time-out; the test
 * failure it raises on unscripted or unbounded calls; and the helper-tool runner it hands out.
 * outcome flattens a call into one string, so each scripted behaviour can be compared with a
 * single EXPECT_EQ.
 */
#include "support/app/FakeCommandRunner.h"

#include "core/process/CommandRunner.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace kivo {
namespace {

using test::CommandCall;
using test::FakeCommandRunner;

// What a call ends with: its output, or "error: " and the CommandError's message.
std::string outcome(FakeCommandRunner& runner, const std::string& path, const std::vector<std::string>& arguments,
                    std::optional<Seconds> timeout = std::nullopt) {
    // Every error here is expected to be of kind failed. Its message gets the "error: " prefix so
    // it cannot be mistaken for output.
    try {
        return runner.runChecked(path, arguments, timeout);
    } catch (const CommandError& error) {
        EXPECT_EQ(error.kind(), CommandError::Kind::failed);
        return std::string("error: ") + error.what();
    }
}

TEST(FakeCommandRunner, AnswersEachCallFromItsScriptByExactArgumentsAndRecordsEveryCallInOrder) {
    FakeCommandRunner runner;
    runner.answer("/usr/bin/pmset", {"-g"}, "sleep 1");
    runner.fail("/usr/bin/pmset", {"-a", "sleep", "0"}, "Permission denied.");
    runner.hang("/usr/bin/caffeinate", {"-d"});
    int asked = 0;
    // The callback is invoked on every call, so two identical calls give "answer 1" and then
    // "answer 2".
    runner.respond("/usr/bin/defaults", {"read"}, [&] { return "answer " + std::to_string(++asked); });

    EXPECT_EQ(outcome(runner, "/usr/bin/pmset", {"-g"}), "sleep 1");
    EXPECT_EQ(outcome(runner, "/usr/bin/pmset", {"-a", "sleep", "0"}), "error: Permission denied.");
    // The runner's own time-out message, in whole seconds rounded down.
    EXPECT_EQ(outcome(runner, "/usr/bin/caffeinate", {"-d"}, Seconds(2.5)),
              "error: Command timed out after 2 seconds.");
    EXPECT_EQ(outcome(runner, "/usr/bin/defaults", {"read"}), "answer 1");
    EXPECT_EQ(outcome(runner, "/usr/bin/defaults", {"read"}), "answer 2");
    runner.answer("/usr/bin/pmset", {"-g"}, "sleep 0"); // scripted again: the new answer
    EXPECT_EQ(outcome(runner, "/usr/bin/pmset", {"-g"}), "sleep 0");

    // Every call appears in call order with the time-out it was given, the failing and hanging
    // ones included.
    EXPECT_EQ(runner.calls(), (std::vector<CommandCall>{{"/usr/bin/pmset", {"-g"}, std::nullopt},
                                                        {"/usr/bin/pmset", {"-a", "sleep", "0"}, std::nullopt},
                                                        {"/usr/bin/caffeinate", {"-d"}, Seconds(2.5)},
                                                        {"/usr/bin/defaults", {"read"}, std::nullopt},
                                                        {"/usr/bin/defaults", {"read"}, std::nullopt},
                                                        {"/usr/bin/pmset", {"-g"}, std::nullopt}}));
}

TEST(FakeCommandRunner, AnUnscriptedCallOrAHangWithoutATimeOutFailsTheTestAndThrows) {
    FakeCommandRunner runner;
    runner.answer("/usr/bin/pmset", {"-g"}, "sleep 1");
    runner.hang("/usr/bin/caffeinate", {"-d"});
    // result is assigned inside the macro so that, after the captured failure, the thrown error's
    // message can be checked too.
    std::string result;
    EXPECT_NONFATAL_FAILURE(result = outcome(runner, "/usr/bin/pmset", {"-g", "custom"}),
                            "Unscripted command: /usr/bin/pmset '-g' 'custom'");
    EXPECT_EQ(result, "error: Unscripted command: /usr/bin/pmset '-g' 'custom'");
    // Only the path differs from a scripted call, and that alone makes the call unscripted.
    EXPECT_NONFATAL_FAILURE(outcome(runner, "/usr/sbin/pmset", {"-g"}), "Unscripted command: /usr/sbin/pmset '-g'");
    // A scripted hang with no time-out would never end, so the fake reports it instead of waiting.
    EXPECT_NONFATAL_FAILURE(outcome(runner, "/usr/bin/caffeinate", {"-d"}), "without a time-out");
    EXPECT_EQ(runner.calls().size(), 3u); // unscripted calls are recorded too
}

TEST(FakeCommandRunner, LocatesEveryToolUntilRemovedAndRunsThemAsTheHelperToolRunner) {
    FakeCommandRunner runner;
    auto tools = runner.helperToolRunner();
    // A tool name is located at toolPath of that name until the tool is removed.
    auto tool = tools.locate("kivo-display-helper");
    ASSERT_TRUE(tool);
    EXPECT_EQ(tool->string(), FakeCommandRunner::toolPath("kivo-display-helper"));
    runner.answer(tool->string(), {"list"}, "[]");
    EXPECT_EQ(tools.runChecked(tool->string(), {"list"}, Seconds(5)), "[]");
    EXPECT_EQ(runner.calls(), (std::vector<CommandCall>{{tool->string(), {"list"}, Seconds(5)}}));

    // Removing a tool affects only that name; clear brings it back and empties the call record.
    runner.removeTool("kivo-display-helper");
    EXPECT_FALSE(tools.locate("kivo-display-helper"));
    EXPECT_TRUE(tools.locate("kivo-xdr-helper"));
    runner.clear();
    EXPECT_TRUE(tools.locate("kivo-display-helper"));
    EXPECT_TRUE(runner.calls().empty());
}

} // namespace
} // namespace kivo
