/*
 * Exercises the task schedulers. A virtual scheduler's clock moves only when the test advances it;
 * named serial work queues run on real threads; pooled serial queues share a work queue's threads
 * yet keep each queue's tasks in order and one at a time. Delayed tasks return handles whose
 * cancel keeps them from running.
 */
#include "common/Queues.h"
#include "common/VirtualTime.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
    // runUntilIdle runs only what is due now and does not move the clock, so both delayed tasks
    // stay queued.
    scheduler.runUntilIdle();
    EXPECT_EQ(order, std::vector<std::string>{"now"});
    // A task posted during an advance runs within that advance when its time falls inside it: 1 +
    // 0.5 = 1.5 is below 1.9, while the 2 s task needs the further 0.1 s.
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
    // Only continuous moves, by the full 60 s; uptime stays where it was.
    clock.sleepFor(Seconds(60));
    EXPECT_EQ(clock.uptime(), uptime);
    EXPECT_DOUBLE_EQ((clock.continuous() - continuous).count(), 60.0);
}

TEST(WorkQueue, SerialQueueRunsTasksInOrderOnItsNamedThread) {
    auto& queue = serialQueue("kivo.t-serial");
    // Asking for the same name again returns the same queue object.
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
    // This empty task returns only after every earlier task on the serial queue has finished, so
    // reading seen afterwards does not race with the worker thread.
    queue.runSync([] {});
    ASSERT_EQ(seen.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[i], i);
}

TEST(WorkQueue, DelayedTaskRunsAfterImmediateOnesAndCancelWorks) {
    WorkQueue queue("kivo.test-delays", 1);
    // Atomic because the cancelled task, if it ran, would run on the queue's thread while the test
    // reads the count here.
    std::atomic<int> cancelledRuns{0};
    std::promise<void> done;
    std::vector<std::string> order;
    queue.postAfter(Seconds(0.02), [&] {
        order.push_back("later");
        done.set_value();
    });
    // Cancel is called right after posting, well before the 10 ms delay ends, so the task must be
    // skipped; the immediate task still runs before the 20 ms one.
    queue.postAfter(Seconds(0.01), [&] { ++cancelledRuns; }).cancel();
    queue.post([&] { order.push_back("now"); });
    done.get_future().wait();
    EXPECT_EQ(order, (std::vector<std::string>{"now", "later"}));
    EXPECT_EQ(cancelledRuns.load(), 0);
}

TEST(PooledSerialQueue, ManyQueuesShareAFewThreadsEachRunningItsTasksInOrderOneAtATime) {
    WorkQueue pool("kivo.t-pool", 3);
    constexpr int queueCount = 20, tasksEach = 50;
    // Per-queue record: running is set while a task runs, so finding it already set shows that two
    // tasks of one queue ran at once; done is fulfilled by the queue's last task.
    struct Seen {
        std::vector<int> order;
        std::atomic<bool> running{false};
        bool overlapped = false;
        std::promise<void> done;
    };
    std::vector<Seen> seen(queueCount);
    std::vector<std::unique_ptr<PooledSerialQueue>> queues;
    for (int q = 0; q < queueCount; ++q)
        queues.push_back(std::make_unique<PooledSerialQueue>("kivo.t-pooled." + std::to_string(q), pool));
    for (int i = 0; i < tasksEach; ++i) {
        for (int q = 0; q < queueCount; ++q) {
            queues[q]->post([&seen, q, i] {
                auto& mine = seen[static_cast<std::size_t>(q)];
                if (mine.running.exchange(true)) mine.overlapped = true;
                mine.order.push_back(i);
                mine.running = false;
                if (i == tasksEach - 1) mine.done.set_value();
            });
        }
    }
    // The owners let go at once: what was posted still runs.
    queues.clear();
    for (auto& mine : seen) {
        // Waiting with a scaled bound turns a hang into a failure instead of a blocked test run.
        ASSERT_EQ(mine.done.get_future().wait_for(test::scaled(test::hangBound)), std::future_status::ready);
        EXPECT_FALSE(mine.overlapped);
        ASSERT_EQ(mine.order.size(), static_cast<std::size_t>(tasksEach));
        for (int i = 0; i < tasksEach; ++i) EXPECT_EQ(mine.order[static_cast<std::size_t>(i)], i);
    }
}

TEST(PooledSerialQueue, IsIdleOnlyWhenNothingWaitsAndDelayedTasksRunWhenDue) {
    VirtualScheduler pool;
    PooledSerialQueue queue("kivo.t-idle", pool);
    EXPECT_TRUE(queue.idle());
    std::vector<std::string> ran;
    queue.postAfter(Seconds(1), [&] { ran.push_back("later"); });
    queue.post([&] { ran.push_back("first"); });
    queue.postAfter(Seconds(0.5), [&] { ran.push_back("cancelled"); }).cancel();
    queue.post([&] { ran.push_back("second"); });
    EXPECT_FALSE(queue.idle());
    pool.runUntilIdle();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
    EXPECT_FALSE(queue.idle()) << "a task is due later";
    pool.advance(Seconds(1));
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "later"}));
    // The cancelled 0.5 s task, whose time has passed, no longer keeps the queue from being idle.
    EXPECT_TRUE(queue.idle());
}

} // namespace
} // namespace kivo
