#include "common/Waiter.h"
#include "common/VirtualTime.h"

#include <gtest/gtest.h>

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
    waiter.wait(Seconds(0.4));
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_NEAR(ran[0], 0.3, 1e-9);
    EXPECT_NEAR((waiter.clock().uptime() - start).count(), 0.4, 1e-9);
    waiter.wait(Seconds(-1)); // a negative delay does not move time back
    EXPECT_NEAR((waiter.clock().uptime() - start).count(), 0.4, 1e-9);
}

} // namespace
} // namespace kivo
