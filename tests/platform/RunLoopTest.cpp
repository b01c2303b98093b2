/*
 * Checks RunLoop's scheduling: posted tasks, one-shot and repeating timers driven by a
 * VirtualClock, descriptor sources, cross-thread posts that wake a running loop, and one current
 * loop per thread. runOnce does a single round and runs what is due. A timer becomes due when the
 * clock reaches its time, and timers due together run in the order they were added. Handles from
 * postAfter and addRepeatingTimer cancel work that has not yet run, and removeFd stops callbacks
 * even within the current round.
 */
#include "platform/core/RunLoop.h"

#include "common/VirtualTime.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace kivo::platform {
namespace {

TEST(RunLoop, TimersRunAtTheirTimeInDueOrderAndCancelledOnesNever) {
    VirtualClock clock;
    RunLoop loop(clock);
    std::vector<std::string> ran;
    loop.postAfter(Seconds(2), [&] { ran.push_back("two"); });
    loop.postAfter(Seconds(1), [&] { ran.push_back("one"); });
    // Due at the same time as "one" and "one again". Cancelled before it is due, it never runs,
    // and the other two keep their posting order.
    auto cancelled = loop.postAfter(Seconds(1), [&] { ran.push_back("cancelled"); });
    loop.postAfter(Seconds(1), [&] { ran.push_back("one again"); });
    loop.post([&] { ran.push_back("posted"); });
    cancelled.cancel();

    // A zero timeout does not wait: at time 0 only the posted task is due.
    loop.runOnce(Seconds(0));
    EXPECT_EQ(ran, std::vector<std::string>{"posted"});
    // At 0.999 s nothing due at 1 s runs. One more millisecond reaches the deadline exactly, and
    // the two timers fire.
    clock.advance(Seconds(0.999));
    loop.runOnce(Seconds(0));
    EXPECT_EQ(ran.size(), 1u);
    clock.advance(Seconds(0.001));
    loop.runOnce(Seconds(0));
    EXPECT_EQ(ran, (std::vector<std::string>{"posted", "one", "one again"}));
    // Jumping 5 s past "two"'s time still runs it only once.
    clock.advance(Seconds(5));
    loop.runOnce(Seconds(0));
    EXPECT_EQ(ran.back(), "two");
    EXPECT_EQ(ran.size(), 4u);
}

TEST(RunLoop, RepeatingTimerFiresEveryIntervalUntilCancelled) {
    VirtualClock clock;
    RunLoop loop(clock);
    int fired = 0;
    // Declared before the lambda, which captures it by reference so the task can cancel its own
    // timer.
    TaskHandle timer;
    timer = loop.addRepeatingTimer(Seconds(0.5), [&] {
        if (++fired == 3) timer.cancel(); // cancelling from its own task ends it too
    });
    // Each 0.5 s step fires once. After the third firing the count stays at 3 for the remaining
    // seven steps.
    for (int step = 0; step < 10; ++step) {
        clock.advance(Seconds(0.5));
        loop.runOnce(Seconds(0));
        EXPECT_EQ(fired, std::min(step + 1, 3)) << step;
    }
}

TEST(RunLoop, DescriptorSourcesCallBackWhileAddedOnly) {
    RunLoop loop;
    int fds[2];
    // Non-blocking, so the callback's read returns at once when the pipe is empty.
    ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    std::string got;
    int id = loop.addFd(fds[0], POLLIN, [&](short revents) {
        char buffer[16];
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
        if (revents & POLLHUP) got += "<hup>";
    });
    ASSERT_EQ(write(fds[1], "ab", 2), 2);
    loop.runOnce(Seconds(5));
    EXPECT_EQ(got, "ab");
    loop.removeFd(id);
    ASSERT_EQ(write(fds[1], "cd", 2), 2);
    // After removeFd the pending "cd" is never read, though the pipe is readable.
    loop.runOnce(Seconds(0));
    EXPECT_EQ(got, "ab");
    close(fds[0]);
    close(fds[1]);
}

TEST(RunLoop, ASourceRemovedByAnotherCallbackOfTheSameRoundIsNotCalled) {
    RunLoop loop;
    int first[2], second[2];
    ASSERT_EQ(pipe2(first, O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_EQ(pipe2(second, O_CLOEXEC | O_NONBLOCK), 0);
    // Captured by reference, so the first callback sees the id assigned once both sources are
    // added.
    int secondId = 0;
    int firstCalls = 0, secondCalls = 0;
    loop.addFd(first[0], POLLIN, [&](short) {
        ++firstCalls;
        loop.removeFd(secondId);
    });
    secondId = loop.addFd(second[0], POLLIN, [&](short) { ++secondCalls; });
    // Both ready before the round starts.
    ASSERT_EQ(write(first[1], "a", 1), 1);
    ASSERT_EQ(write(second[1], "b", 1), 1);
    loop.runOnce(Seconds(5));
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 0);
    for (int fd : {first[0], first[1], second[0], second[1]}) close(fd);
}

TEST(RunLoop, WorkPostedFromAnotherThreadWakesARunningLoopAndStopEndsIt) {
    RunLoop loop;
    std::thread runner([&] { loop.run(); });
    std::promise<std::thread::id> ranOn;
    auto future = ranOn.get_future();
    loop.post([&] { ranOn.set_value(std::this_thread::get_id()); });
    // A bounded wait, so a loop that never wakes fails the test instead of hanging it.
    ASSERT_EQ(future.wait_for(test::scaled(test::hangBound)), std::future_status::ready);
    EXPECT_EQ(future.get(), runner.get_id());
    loop.stop();
    runner.join();
    EXPECT_TRUE(loop.isStopped());
    // Once stopped, runOnce does no round and returns false.
    EXPECT_FALSE(loop.runOnce(Seconds(0)));
}

TEST(RunLoop, CurrentIsOnePerThread) {
    RunLoop* here = &RunLoop::current();
    EXPECT_EQ(&RunLoop::current(), here);
    RunLoop* there = nullptr;
    // A fresh thread gets its own loop, distinct from this thread's.
    std::thread([&] { there = &RunLoop::current(); }).join();
    EXPECT_NE(there, here);
}

} // namespace
} // namespace kivo::platform
