#pragma once

#include "common/Scheduler.h"

#include <map>
#include <mutex>

namespace kivo {

// A clock that only moves when a test moves it. All three readings advance together.
class VirtualClock final : public Clock {
  public:
    Seconds uptime() const override;
    Seconds continuous() const override;
    std::chrono::system_clock::time_point wall() const override;
    void advance(Seconds by);
    // Moves only the continuous clock and the wall clock, as a system sleep does.
    void sleepFor(Seconds by);

  private:
    mutable std::mutex mutex_;
    Seconds uptime_{1000.0};
    Seconds asleep_{0.0};
    std::chrono::system_clock::time_point wallStart_{std::chrono::seconds(1'800'000'000)};
};

// Runs posted tasks on the thread that advances it, in due-time order, when the test says so.
class VirtualScheduler final : public Scheduler {
  public:
    void post(Task task) override;
    TaskHandle postAfter(Seconds delay, Task task) override;
    const Clock& clock() const override { return clock_; }
    VirtualClock& virtualClock() { return clock_; }

    // Runs every task that is due now, including ones they post for now.
    void runUntilIdle();
    // Moves time forward by the given amount, running each task at its due time.
    void advance(Seconds by);
    // Number of tasks waiting (cancelled ones included until their time comes).
    std::size_t pending() const;

  private:
    bool runNextDueBy(Seconds limit);

    VirtualClock clock_;
    mutable std::mutex mutex_;
    std::multimap<std::pair<double, std::uint64_t>, Task> tasks_;
    std::uint64_t nextOrder_ = 0;
};

} // namespace kivo
