#include "common/LevelInbox.h"
#include "common/VirtualTime.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kivo::overlay {
namespace {

// The loop's side: what was applied, and "end" once input ended.
class LevelInboxTest : public ::testing::Test {
  protected:
    std::vector<std::string> loopRun() {
        loop.runUntilIdle();
        return std::exchange(seen, {});
    }

    VirtualScheduler loop;
    std::vector<std::string> seen;
    LevelInbox inbox{loop, [this](double level) { seen.push_back(std::to_string(level)); },
                     [this] { seen.push_back("end"); }};
};

TEST_F(LevelInboxTest, ABurstOfLinesAppliesOnlyTheNewestLevel) {
    std::string burst;
    for (int i = 0; i < 10000; ++i) burst += i % 2 ? "0.3\n" : "0.6\n";
    inbox.received(burst + "0.7\nnot a level\n 0.9\n");
    EXPECT_EQ(loop.pending(), 1u) << "one application for the whole burst";
    EXPECT_EQ(loopRun(), std::vector<std::string>{std::to_string(0.7)});
}

TEST_F(LevelInboxTest, LevelsArrivingWhileOneWaitsReplaceIt) {
    inbox.received("0.2\n");
    inbox.received("0.3\n0.5\n");
    EXPECT_EQ(loop.pending(), 1u);
    EXPECT_EQ(loopRun(), std::vector<std::string>{std::to_string(0.5)});
    // Once applied, the next level is applied in its turn.
    inbox.received("0.6\n");
    EXPECT_EQ(loopRun(), std::vector<std::string>{std::to_string(0.6)});
}

TEST_F(LevelInboxTest, LinesSplitAcrossReadsAndAnUnterminatedLastLineCount) {
    inbox.received("0.2\n0.");
    inbox.received("3");
    EXPECT_EQ(loopRun(), std::vector<std::string>{std::to_string(0.2)});
    inbox.received("5");
    inbox.ended();
    EXPECT_EQ(loopRun(), (std::vector<std::string>{std::to_string(0.35), "end"}));
}

TEST_F(LevelInboxTest, LinesThatAreNotLevelsChangeNothing) {
    using namespace std::string_literals;
    inbox.received(" 0.3\n\t0.3\n0.3x\nnan\ninf\n0x1p-2\n\n\0"
                   "0.3\n0.3\r\n"s);
    EXPECT_EQ(loop.pending(), 0u);
    inbox.ended();
    EXPECT_EQ(loopRun(), std::vector<std::string>{"end"});
}

TEST_F(LevelInboxTest, AnOverlongLineIsNoLevelAndTheNextLineStillCounts) {
    // A number that would parse if it were kept whole, sent in pieces without a line end.
    inbox.received("0.");
    for (int i = 0; i < 100000; ++i) inbox.received("1111111111");
    inbox.received("\n0.5\n0.");
    inbox.received(std::string(300, '4'));
    inbox.ended();
    EXPECT_EQ(loopRun(), (std::vector<std::string>{std::to_string(0.5), "end"}));
}

TEST_F(LevelInboxTest, TheReaderDeliversEverythingWaitingThenTheEnd) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string burst;
    for (int i = 0; i < 500; ++i) burst += "0.4\n";
    burst += "0.8";
    ASSERT_EQ(write(fds[1], burst.data(), burst.size()), static_cast<ssize_t>(burst.size()));
    close(fds[1]);
    startLevelReader(fds[0], inbox);
    // The reader thread posts onto the loop; it has finished once "end" arrived.
    std::vector<std::string> all;
    EXPECT_TRUE(test::waitUntil([&] {
        auto more = loopRun();
        all.insert(all.end(), more.begin(), more.end());
        return !all.empty() && all.back() == "end";
    }));
    // The 500 waiting lines come as their newest; the last line, read at the end, may come on its own when
    // the loop ran in between.
    ASSERT_GE(all.size(), 2u);
    EXPECT_LE(all.size(), 3u) << "one level for the lines read together";
    if (all.size() == 3) {
        EXPECT_EQ(all[0], std::to_string(0.4));
    }
    EXPECT_EQ(all[all.size() - 2], std::to_string(0.8));
    close(fds[0]);
}

} // namespace
} // namespace kivo::overlay
