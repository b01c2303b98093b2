/*
 * Runs delayed tasks on a clock that moves only when a test moves it. Several queues share one
 * timeline, whose tasks are keyed by due uptime and then posting order. Running or advancing takes
 * the earliest task the queue filter allows, moves the clock up to its due time, and runs it.
 * VirtualScheduler forwards each call with itself as the filter.
 */
#include "common/VirtualTime.h"

namespace kivo {

Seconds VirtualClock::uptime() const {
    std::lock_guard lock(mutex_);
    return uptime_;
}

Seconds VirtualClock::continuous() const {
    std::lock_guard lock(mutex_);
    return uptime_ + asleep_;
}

std::chrono::system_clock::time_point VirtualClock::wall() const {
    std::lock_guard lock(mutex_);
    return wallStart_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(uptime_ + asleep_);
}

void VirtualClock::advance(Seconds by) {
    std::lock_guard lock(mutex_);
    uptime_ += by;
}

void VirtualClock::sleepFor(Seconds by) {
    std::lock_guard lock(mutex_);
    asleep_ += by;
}

TaskHandle VirtualTimeline::postAfter(const VirtualScheduler* queue, Seconds delay, Task task) {
    auto handle = makeTaskHandle();
    std::lock_guard lock(mutex_);
    // A zero or negative delay counts as due now; with uptime at 1000 and a delay of 5 the key is
    // (1005, next counter).
    double due = (clock_.uptime() + (delay.count() > 0 ? delay : Seconds(0))).count();
    tasks_.emplace(std::make_pair(due, nextOrder_++), Entry{queue, cancellable(handle, std::move(task))});
    return handle;
}

bool VirtualTimeline::runNextDueBy(Seconds limit, const VirtualScheduler* only) {
    Task task;
    {
        std::lock_guard lock(mutex_);
        auto next = tasks_.begin();
        while (next != tasks_.end() && only && next->second.queue != only) ++next;
        // Earlier tasks of other queues are passed over, not run, and the first matching task
        // being past the limit ends the run.
        if (next == tasks_.end() || next->first.first > limit.count()) return false;
        double due = next->first.first;
        task = std::move(next->second.task);
        tasks_.erase(next);
        Seconds now = clock_.uptime();
        // A task that fell due before now leaves the clock where it is, so time never moves back.
        if (Seconds(due) > now) clock_.advance(Seconds(due) - now);
    }
    // It runs after the lock is released, so the task can post to this timeline without
    // deadlocking.
    task();
    return true;
}

void VirtualTimeline::runUntilIdle(const VirtualScheduler* only) {
    while (runNextDueBy(clock_.uptime(), only)) {
    }
}

void VirtualTimeline::advance(Seconds by, const VirtualScheduler* only) {
    // The target is fixed before running: advance(10) from 1000 runs a task due at 1005 with the
    // clock at 1005, then leaves the clock at 1010.
    Seconds target = clock_.uptime() + by;
    while (runNextDueBy(target, only)) {
    }
    Seconds now = clock_.uptime();
    if (target > now) clock_.advance(target - now);
}

std::size_t VirtualTimeline::pending(const VirtualScheduler* only) const {
    std::lock_guard lock(mutex_);
    if (!only) return tasks_.size();
    std::size_t count = 0;
    for (const auto& [key, entry] : tasks_) count += entry.queue == only ? 1 : 0;
    return count;
}

VirtualScheduler::VirtualScheduler() : VirtualScheduler(std::make_shared<VirtualTimeline>()) {}

VirtualScheduler::VirtualScheduler(std::shared_ptr<VirtualTimeline> timeline) : timeline_(std::move(timeline)) {}

void VirtualScheduler::post(Task task) { postAfter(Seconds(0), std::move(task)); }

TaskHandle VirtualScheduler::postAfter(Seconds delay, Task task) {
    return timeline_->postAfter(this, delay, std::move(task));
}

void VirtualScheduler::runUntilIdle() { timeline_->runUntilIdle(this); }

void VirtualScheduler::advance(Seconds by) { timeline_->advance(by, this); }

std::size_t VirtualScheduler::pending() const { return timeline_->pending(this); }

} // namespace kivo
