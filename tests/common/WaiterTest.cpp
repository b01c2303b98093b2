/*
 * Checks that a virtual waiter, instead of blocking, advances virtual time by the wait and runs
 * the tasks that fall due meanwhile, both on a single scheduler and across every queue of an
 * environment.
 */
#include "common/Waiter.h"
#include "common/VirtualTime.h"
#include "common/VirtualTimeEnvironment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo {
namespace {

TEST(VirtualWaiter, WaitingMovesVirtualTimeAndRunsWhatFallsDueMeanwhile) {
    VirtualScheduler scheduler;
    VirtualWaiter waiter(scheduler);
    const auto start = waiter.clock().uptime();
    std::vector<double> ran;
    scheduler.postAfter(Seconds(0.3), [&] { ran.push_back((waiter.clock().uptime() - start).count()); });
    scheduler.postAfter(Seconds(0.6), [&] { ran.push_back((waiter.clock().uptime() - start).count()); });
    // Waiting 0.4 s runs the task due at 0.3 s and leaves the one due at 0.6 s queued.
    waiter.wait(Seconds(0.4));
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_NEAR(ran[0], 0.3, 1e-9);
    EXPECT_NEAR((waiter.clock().uptime() - start).count(), 0.4, 1e-9);
    waiter.wait(Seconds(-1)); // a negative delay does not move time back
    EXPECT_NEAR((waiter.clock().uptime() - start).count(), 0.4, 1e-9);
}

TEST(VirtualWaiter, WaitingInAnEnvironmentRunsEveryQueue) {
    VirtualTimeEnvironment environment;
    VirtualWaiter waiter(environment);
    std::vector<std::string> ran;
    environment.main().postAfter(Seconds(0.1), [&] { ran.push_back("main"); });
    environment.serial("kivo.t-waits").postAfter(Seconds(0.2), [&] { ran.push_back("serial"); });
    environment.background().postAfter(Seconds(0.5), [&] { ran.push_back("late"); });
    // Tasks due at 0.1 s and 0.2 s run even though they are on different queues; the one due at
    // 0.5 s stays queued.
    waiter.wait(Seconds(0.3));
    EXPECT_EQ(ran, (std::vector<std::string>{"main", "serial"}));
}

} // namespace
} // namespace kivo
