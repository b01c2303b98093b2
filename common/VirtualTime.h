#pragma once

#include "common/Scheduler.h"

#include <cstdint>
#include <map>
#include <memory>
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

class VirtualScheduler;

// The delayed tasks of every queue that shares one virtual clock, kept in one due-time order (ties in
// the order they were posted), so queues never drift apart. Tasks run on the thread that runs or
// advances the timeline; the clock jumps to each task's due time before the task runs.
class VirtualTimeline {
  public:
    const Clock& clock() const { return clock_; }
    VirtualClock& virtualClock() { return clock_; }

    TaskHandle postAfter(const VirtualScheduler* queue, Seconds delay, Task task);
    // With a queue, only that queue's tasks run and the others wait, as behind a blocked thread; without
    // one, every queue's.
    void runUntilIdle(const VirtualScheduler* only = nullptr);
    void advance(Seconds by, const VirtualScheduler* only = nullptr);
    // Tasks waiting (cancelled ones included until their time comes).
    std::size_t pending(const VirtualScheduler* only = nullptr) const;

  private:
    struct Entry {
        const VirtualScheduler* queue;
        Task task;
    };
    bool runNextDueBy(Seconds limit, const VirtualScheduler* only);

    VirtualClock clock_;
    mutable std::mutex mutex_;
    std::multimap<std::pair<double, std::uint64_t>, Entry> tasks_;
    std::uint64_t nextOrder_ = 0;
};

// One queue on virtual time. Made alone it has a timeline and clock of its own; a
// VirtualTimeEnvironment makes its queues on one shared timeline.
class VirtualScheduler final : public Scheduler {
  public:
    VirtualScheduler();
    explicit VirtualScheduler(std::shared_ptr<VirtualTimeline> timeline);
    VirtualScheduler(const VirtualScheduler&) = delete;
    VirtualScheduler& operator=(const VirtualScheduler&) = delete;

    void post(Task task) override;
    TaskHandle postAfter(Seconds delay, Task task) override;
    const Clock& clock() const override { return timeline_->clock(); }
    VirtualClock& virtualClock() { return timeline_->virtualClock(); }

    // These run this queue's tasks only; a shared clock still moves for every queue on it.
    // Runs every task that is due now, including ones they post for now.
    void runUntilIdle();
    // Moves time forward by the given amount, running each task at its due time.
    void advance(Seconds by);
    // Number of tasks waiting (cancelled ones included until their time comes).
    std::size_t pending() const;

  private:
    std::shared_ptr<VirtualTimeline> timeline_;
};

} // namespace kivo
