/*
 * Tests a virtual-time environment that provides a main queue, a background queue and named serial
 * queues, all driven by one clock. Tasks across every queue run in one order by due time, with
 * ties in posting order, and only when the test runs or advances the environment. A single queue
 * can also be advanced alone, leaving the others waiting.
 */
#include "common/VirtualTimeEnvironment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo {
namespace {

// Records which task ran and when, in seconds since the environment was made.
class VirtualTimeEnvironmentTest : public ::testing::Test {
  protected:
    Task record(std::string name) {
        return [this, name] { ran.push_back(name + "@" + std::to_string(elapsed())); };
    }
    double elapsed() const { return (time.clock().uptime() - start).count(); }

    VirtualTimeEnvironment time;
    Seconds start = time.clock().uptime();
    std::vector<std::string> ran;
};

TEST_F(VirtualTimeEnvironmentTest, EveryQueueMeasuresOnTheOneClock) {
    auto& first = time.serial("kivo.first");
    // serial gives one queue per name: the same name returns the same object, and a new name
    // returns a new one.
    EXPECT_EQ(&first, &time.serial("kivo.first"));
    EXPECT_NE(&first, &time.serial("kivo.second"));
    for (Scheduler* queue : std::vector<Scheduler*>{&time.main(), &time.background(), &first})
        EXPECT_EQ(&queue->clock(), &time.clock());
}

TEST_F(VirtualTimeEnvironmentTest, RunsTheTasksOfAllQueuesInOneDueOrderWithTiesInPostingOrder) {
    time.main().postAfter(Seconds(1), record("main 1"));
    time.background().postAfter(Seconds(0.5), record("background 0.5"));
    time.serial("kivo.a").postAfter(Seconds(1), record("a 1"));
    time.background().postAfter(Seconds(1), record("background 1"));
    time.serial("kivo.b").post(record("b now"));
    time.main().post(record("main now"));
    // pending counts tasks across all queues, delayed ones included.
    EXPECT_EQ(time.pending(), 6u);
    EXPECT_TRUE(ran.empty()); // nothing runs until the test says so

    time.runUntilIdle();
    EXPECT_EQ(ran, (std::vector<std::string>{"b now@0.000000", "main now@0.000000"}));
    time.advance(Seconds(1));
    // The three tasks due at 1 s run in posting order, whatever their queue, after the one due at
    // 0.5 s.
    EXPECT_EQ(ran, (std::vector<std::string>{"b now@0.000000", "main now@0.000000", "background 0.5@0.500000",
                                             "main 1@1.000000", "a 1@1.000000", "background 1@1.000000"}));
    EXPECT_EQ(time.pending(), 0u);
}

TEST_F(VirtualTimeEnvironmentTest, TasksPostedByTasksRunAtTheirOwnDueTimeWithinTheSameAdvance) {
    time.main().postAfter(Seconds(1), [this] {
        record("main")();
        time.background().postAfter(Seconds(0.5), [this] {
            record("background")();
            time.main().post(record("main again"));
        });
        time.serial("kivo.a").post(record("a"));
        time.serial("kivo.a").postAfter(Seconds(5), record("a later"));
    });
    // Within this advance, main runs at 1 s and posts a for now (1.0) and background for 1.5 s;
    // background posts main again at 1.5 s; a later is due at 6 s, past the end.
    time.advance(Seconds(2));
    EXPECT_EQ(ran,
              (std::vector<std::string>{"main@1.000000", "a@1.000000", "background@1.500000", "main again@1.500000"}));
    // The clock ends where the test asked, and what lies beyond waits.
    EXPECT_DOUBLE_EQ(elapsed(), 2.0);
    // Only the task due at 6 s remains.
    EXPECT_EQ(time.pending(), 1u);
    time.advance(Seconds(4));
    EXPECT_EQ(ran.back(), "a later@6.000000");
}

TEST_F(VirtualTimeEnvironmentTest, ACancelledTaskNeverRunsOnAnyQueue) {
    std::vector<TaskHandle> handles = {time.main().postAfter(Seconds(1), record("main")),
                                       time.background().postAfter(Seconds(0), record("background")),
                                       time.serial("kivo.a").postAfter(Seconds(2), record("a"))};
    time.background().postAfter(Seconds(1), record("kept"));
    for (const auto& handle : handles) handle.cancel();
    // cancel only marks the tasks, so all four still count until their due time passes.
    EXPECT_EQ(time.pending(), 4u); // cancelled tasks wait for their time, then do nothing
    time.advance(Seconds(3));
    EXPECT_EQ(ran, std::vector<std::string>{"kept@1.000000"});
    EXPECT_EQ(time.pending(), 0u);
}

// A queue run alone stands for a test whose main thread is blocked: the shared clock moves on and the
// other queues' tasks wait until they are run, late.
TEST_F(VirtualTimeEnvironmentTest, AQueueRunAloneLeavesTheOthersWaitingOnTheSameClock) {
    time.main().post(record("main"));
    time.background().postAfter(Seconds(2), record("background"));
    // Advancing only the background queue moves the shared clock to 2 s, while the main task
    // posted at 0 stays queued and later runs at 2 s.
    time.background().advance(Seconds(2));
    EXPECT_EQ(ran, std::vector<std::string>{"background@2.000000"});
    EXPECT_EQ(time.main().pending(), 1u);
    EXPECT_EQ(time.background().pending(), 0u);
    time.runUntilIdle();
    EXPECT_EQ(ran.back(), "main@2.000000");
}

TEST_F(VirtualTimeEnvironmentTest, ASystemSleepMovesOnlyTheContinuousAndWallClocksAndRunsNothing) {
    auto continuous = time.clock().continuous();
    auto wall = time.clock().wall();
    time.main().postAfter(Seconds(1), record("main"));
    // Sleeping leaves uptime unchanged, so the 1 s task is not yet due; the next advance moves
    // continuous as well, giving 61 s in total.
    time.sleepFor(Seconds(60));
    EXPECT_DOUBLE_EQ(elapsed(), 0.0);
    EXPECT_DOUBLE_EQ((time.clock().continuous() - continuous).count(), 60.0);
    EXPECT_EQ(time.clock().wall() - wall, std::chrono::seconds(60));
    EXPECT_TRUE(ran.empty());
    time.advance(Seconds(1));
    EXPECT_EQ(ran, std::vector<std::string>{"main@1.000000"});
    EXPECT_DOUBLE_EQ((time.clock().continuous() - continuous).count(), 61.0);
}

} // namespace
} // namespace kivo
