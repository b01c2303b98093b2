/*
 * Tests one-shot and repeating timers on a virtual scheduler, recording run times in seconds since
 * the fixture started. It checks that restarting, stopping or destroying a timer leaves nothing
 * pending, and that a task may restart, stop or destroy its own timer.
 */
#include "common/Timer.h"
#include "common/VirtualTime.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kivo {
namespace {

class Timers : public ::testing::Test {
  protected:
    // Seconds since the test began.
    double now() const { return (scheduler.clock().uptime() - start).count(); }

    VirtualScheduler scheduler;
    // scheduler is declared before start, so it is built first; swapping the declarations would
    // read the clock of an unconstructed scheduler.
    Seconds start = scheduler.clock().uptime();
    std::vector<double> runs;
};

TEST_F(Timers, OneShotRunsOnceAtItsTimeAndRestartingReplacesTheWaitingTask) {
    OneShotTimer timer(scheduler);
    EXPECT_FALSE(timer.isRunning());
    timer.start(Seconds(1), [&] { runs.push_back(now()); });
    EXPECT_TRUE(timer.isRunning());
    scheduler.advance(Seconds(0.5));
    // Restarting at 0.5 s replaces the first task, so only this one runs, at 0.5 + 1 = 1.5 s. It
    // is recorded negated to show which task ran.
    timer.start(Seconds(1), [&] { runs.push_back(-now()); });
    scheduler.advance(Seconds(5));
    EXPECT_EQ(runs, std::vector<double>{-1.5});
    EXPECT_FALSE(timer.isRunning());
    EXPECT_EQ(scheduler.pending(), 0u);
}

TEST_F(Timers, OneShotStoppedOrDestroyedNeverRuns) {
    OneShotTimer stopped(scheduler);
    stopped.start(Seconds(1), [&] { runs.push_back(now()); });
    stopped.stop();
    EXPECT_FALSE(stopped.isRunning());
    auto destroyed = std::make_unique<OneShotTimer>(scheduler);
    destroyed->start(Seconds(1), [&] { runs.push_back(now()); });
    destroyed.reset();
    scheduler.advance(Seconds(5));
    EXPECT_TRUE(runs.empty());
}

TEST_F(Timers, OneShotTaskMayStartItsTimerAgainOrDestroyIt) {
    OneShotTimer timer(scheduler);
    // The function captures itself by reference so it can pass itself to start: the first run is
    // at 1 s, then one every 2 s until three runs, giving 1, 3, 5.
    std::function<void()> again = [&] {
        runs.push_back(now());
        if (runs.size() < 3) timer.start(Seconds(2), again);
    };
    timer.start(Seconds(1), again);
    scheduler.advance(Seconds(10));
    EXPECT_EQ(runs, (std::vector<double>{1, 3, 5}));

    auto owned = std::make_unique<OneShotTimer>(scheduler);
    // The task destroys the timer that is running it; the test needs this to finish without a
    // crash and owned to end empty.
    owned->start(Seconds(1), [&] { owned.reset(); });
    scheduler.advance(Seconds(1));
    EXPECT_FALSE(owned);
}

TEST_F(Timers, RepeatingRunsEveryIntervalUntilStoppedAndRestartsItsCount) {
    RepeatingTimer timer(scheduler);
    timer.start(Seconds(1), [&] { runs.push_back(now()); });
    EXPECT_TRUE(timer.isRunning());
    scheduler.advance(Seconds(3.5));
    EXPECT_EQ(runs, (std::vector<double>{1, 2, 3}));
    // Restarting at 3.5 s counts from then, so the next tick is at 4.5 s; advancing to 5.4 s gives
    // no second tick.
    timer.start(Seconds(1), [&] { runs.push_back(now()); });
    scheduler.advance(Seconds(1.9));
    EXPECT_EQ(runs, (std::vector<double>{1, 2, 3, 4.5}));
    timer.stop();
    EXPECT_FALSE(timer.isRunning());
    scheduler.advance(Seconds(10));
    EXPECT_EQ(runs.size(), 4u);
    EXPECT_EQ(scheduler.pending(), 0u);
}

TEST_F(Timers, RepeatingTaskMayStopOrDestroyItsTimer) {
    RepeatingTimer timer(scheduler);
    timer.start(Seconds(1), [&] {
        runs.push_back(now());
        if (runs.size() == 2) timer.stop();
    });
    scheduler.advance(Seconds(10));
    EXPECT_EQ(runs, (std::vector<double>{1, 2}));
    EXPECT_FALSE(timer.isRunning());

    auto owned = std::make_unique<RepeatingTimer>(scheduler);
    int ticks = 0;
    owned->start(Seconds(1), [&] {
        ++ticks;
        owned.reset();
    });
    scheduler.advance(Seconds(10));
    EXPECT_EQ(ticks, 1);
}

TEST_F(Timers, DestroyedRepeatingTimerLeavesNothingToRun) {
    int ticks = 0;
    {
        RepeatingTimer timer(scheduler);
        timer.start(Seconds(1), [&] { ++ticks; });
        // Ticks at 1 s and 2 s run before the timer leaves scope; none follows after it is
        // destroyed.
        scheduler.advance(Seconds(2));
    }
    scheduler.advance(Seconds(10));
    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(scheduler.pending(), 0u);
}

} // namespace
} // namespace kivo
