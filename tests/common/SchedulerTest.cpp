#include "common/Queues.h"
#include "common/VirtualTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <pthread.h>

namespace kivo {
namespace {

TEST(VirtualScheduler, RunsTasksInDueOrderOnlyWhenTimeIsAdvanced) {
    VirtualScheduler scheduler;
    std::vector<std::string> order;
    auto start = scheduler.clock().uptime();
    scheduler.postAfter(Seconds(2), [&] { order.push_back("2s"); });
    scheduler.postAfter(Seconds(1), [&] {
        order.push_back("1s");
        EXPECT_DOUBLE_EQ((scheduler.clock().uptime() - start).count(), 1.0);
        scheduler.postAfter(Seconds(0.5), [&] { order.push_back("1.5s"); });
    });
    scheduler.post([&] { order.push_back("now"); });
    EXPECT_TRUE(order.empty());
    scheduler.runUntilIdle();
    EXPECT_EQ(order, std::vector<std::string>{"now"});
    scheduler.advance(Seconds(1.9));
    EXPECT_EQ(order, (std::vector<std::string>{"now", "1s", "1.5s"}));
    EXPECT_NEAR((scheduler.clock().uptime() - start).count(), 1.9, 1e-9);
    scheduler.advance(Seconds(0.1));
    EXPECT_EQ(order.back(), "2s");
}

TEST(VirtualScheduler, CancelledTaskNeverRuns) {
    VirtualScheduler scheduler;
    bool ran = false;
    auto handle = scheduler.postAfter(Seconds(1), [&] { ran = true; });
    handle.cancel();
    scheduler.advance(Seconds(5));
    EXPECT_FALSE(ran);
}

TEST(VirtualClock, SleepMovesOnlyTheContinuousAndWallClocks) {
    VirtualClock clock;
    auto uptime = clock.uptime(), continuous = clock.continuous();
    clock.sleepFor(Seconds(60));
    EXPECT_EQ(clock.uptime(), uptime);
    EXPECT_DOUBLE_EQ((clock.continuous() - continuous).count(), 60.0);
}

TEST(WorkQueue, SerialQueueRunsTasksInOrderOnItsNamedThread) {
    auto& queue = serialQueue("kivo.t-serial");
    EXPECT_EQ(&queue, &serialQueue("kivo.t-serial"));
    std::vector<int> seen;
    std::promise<std::string> name;
    for (int i = 0; i < 50; ++i) queue.post([&seen, i] { seen.push_back(i); });
    queue.post([&] {
        char buffer[32] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name.set_value(buffer);
    });
    EXPECT_EQ(name.get_future().get(), "kivo.t-serial");
    queue.runSync([] {});
    ASSERT_EQ(seen.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[i], i);
}

TEST(WorkQueue, DelayedTaskRunsAfterImmediateOnesAndCancelWorks) {
    WorkQueue queue("kivo.test-delays", 1);
    std::atomic<int> cancelledRuns{0};
    std::promise<void> done;
    std::vector<std::string> order;
    queue.postAfter(Seconds(0.02), [&] {
        order.push_back("later");
        done.set_value();
    });
    queue.postAfter(Seconds(0.01), [&] { ++cancelledRuns; }).cancel();
    queue.post([&] { order.push_back("now"); });
    done.get_future().wait();
    EXPECT_EQ(order, (std::vector<std::string>{"now", "later"}));
    EXPECT_EQ(cancelledRuns.load(), 0);
}

} // namespace
} // namespace kivo
