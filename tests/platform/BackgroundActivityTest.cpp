/*
 * Tests background activities. Each begin returns a new token and records it in the "activities"
 * state with the caller's pid, options and reason. Each begin or end journals an activity.began or
 * activity.ended event. The sim tool's "show" command lists the current entries. An entry whose
 * process has ended is left out when read and dropped when the state is next written.
 */
#include "platform/services/BackgroundActivity.h"
#include "platform/core/Journal.h"
#include "platform/core/StateStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace kivo::platform {
namespace {

TEST(BackgroundActivity, BeginAndEndAreKeptPerTokenAndShownBySim) {
    test::TempMachine machine;
    // Journal position before this test's events, so reading from here sees only them.
    auto start = journalEnd();
    auto first = beginBackgroundActivity(userInitiatedAllowingIdleSystemSleep, "Keep watching");
    auto second = beginBackgroundActivity(1, "Other work");
    EXPECT_NE(first, second);
    EXPECT_EQ(backgroundActivities(),
              (std::vector<BackgroundActivity>{{first, getpid(), userInitiatedAllowingIdleSystemSleep, "Keep watching"},
                                               {second, getpid(), 1, "Other work"}}));
    // Options are printed in hex; here userInitiatedAllowingIdleSystemSleep shows as 0xEFFFFF.
    auto shown = test::runSim({"show"});
    EXPECT_NE(shown.out.find("Background activities\n  " + std::to_string(first) + " pid " + std::to_string(getpid()) +
                             " options 0xEFFFFF \"Keep watching\"\n"),
              std::string::npos)
        << shown.out;

    endBackgroundActivity(first);
    endBackgroundActivity(first); // ended already: nothing more
    ASSERT_EQ(backgroundActivities().size(), 1u);
    EXPECT_EQ(backgroundActivities()[0].token, second);
    endBackgroundActivity(second);
    EXPECT_TRUE(backgroundActivities().empty());
    EXPECT_NE(test::runSim({"show"}).out.find("Background activities\n  (none)\n"), std::string::npos);

    std::vector<std::string> types;
    // The repeated end of the first token journals nothing. That leaves two begins followed by two
    // ends.
    for (const auto& event : readJournal(start, "activity.")) types.push_back(event.type);
    EXPECT_EQ(types,
              (std::vector<std::string>{"activity.began", "activity.began", "activity.ended", "activity.ended"}));
}

TEST(BackgroundActivity, AnActivityOfAProcessThatEndedIsForgotten) {
    test::TempMachine machine;
    // A process that ended without ending its activity, as one that was killed.
    pid_t gone = fork();
    // The child exits at once. Waiting on it reaps it, so its pid no longer names a running
    // process.
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    // Writes the state directly: one entry owned by the dead pid, with token 7 and nextToken 8.
    updateState("activities", [&](nlohmann::json& state) {
        state["nextToken"] = 8;
        state["activities"] = {{{"token", 7}, {"pid", gone}, {"options", 1}, {"reason", "Left behind"}}};
    });
    // The entry is still in the file but is filtered out on read.
    EXPECT_TRUE(backgroundActivities().empty());
    auto token = beginBackgroundActivity(1, "Mine");
    // Tokens continue from nextToken, so the new activity gets 8 and 7 is not reused.
    EXPECT_EQ(token, 8u);
    // The rewrite on begin leaves only the new entry.
    EXPECT_EQ(readState("activities")["activities"].size(), 1u) << "the stale entry is dropped when writing";
}

} // namespace
} // namespace kivo::platform
