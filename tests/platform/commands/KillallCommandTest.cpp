/*
 * Runs the machine's killall program on a fresh temporary machine and checks its exit status, its
 * output and the journal. Only a single, exactly spelled "Dock" argument succeeds, and it records
 * one dock-restart event carrying a pid. Every other argument list exits with status 1 and a fixed
 * message, and it records no restart. Each test first moves the journal reader to the end, so only
 * events from its own runs are counted.
 */
#include "support/JournalReader.h"
#include "support/TestSupport.h"

#include "platform/services/Dock.h"

#include <gtest/gtest.h>

namespace kivo::test {
namespace {

class KillallCommandTest : public ::testing::Test {
  protected:
    // Runs the installed program from the machine's own file tree, so each case goes through its
    // real argument handling and exit status.
    ProcessResult killall(const std::vector<std::string>& arguments) {
        return runProcess(machine.root() / "fs/usr/bin/killall", arguments);
    }
    TempMachine machine;
    JournalReader journal;
};

TEST_F(KillallCommandTest, KillingTheDockRestartsItOnce) {
    journal.skipToEnd();
    auto result = killall({"Dock"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    auto restarts = journal.events(platform::dockRestartedEvent);
    ASSERT_EQ(restarts.size(), 1u);
    EXPECT_EQ(restarts[0].data, (nlohmann::json{{"pid", 40090}}));
}

TEST_F(KillallCommandTest, AnythingElseFailsWithStatusOneAndRestartsNothing) {
    journal.skipToEnd();
    struct Case {
        std::vector<std::string> arguments;
        std::string err;
    };
    // The lowercase case shows that the name match is case-sensitive. A flag or a second name gets
    // the usage message rather than a lookup.
    for (const Case& c : std::vector<Case>{
             {{}, "usage: killall procname\n"},
             {{"-9", "Dock"}, "usage: killall procname\n"},
             {{"Dock", "Finder"}, "usage: killall procname\n"},
             {{"dock"}, "No matching processes belonging to you were found\n"},
             {{"Notes"}, "No matching processes belonging to you were found\n"},
         }) {
        auto result = killall(c.arguments);
        EXPECT_EQ(result.status, 1) << c.arguments.size();
        EXPECT_EQ(result.err, c.err);
    }
    EXPECT_TRUE(journal.events(platform::dockRestartedEvent).empty());
}

} // namespace
} // namespace kivo::test
