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

void VirtualScheduler::post(Task task) { postAfter(Seconds(0), std::move(task)); }

TaskHandle VirtualScheduler::postAfter(Seconds delay, Task task) {
    auto handle = makeTaskHandle();
    std::lock_guard lock(mutex_);
    double due = (clock_.uptime() + (delay.count() > 0 ? delay : Seconds(0))).count();
    tasks_.emplace(std::make_pair(due, nextOrder_++), cancellable(handle, std::move(task)));
    return handle;
}

bool VirtualScheduler::runNextDueBy(Seconds limit) {
    Task task;
    {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return false;
        auto first = tasks_.begin();
        if (first->first.first > limit.count()) return false;
        double due = first->first.first;
        task = std::move(first->second);
        tasks_.erase(first);
        Seconds now = clock_.uptime();
        if (Seconds(due) > now) clock_.advance(Seconds(due) - now);
    }
    task();
    return true;
}

void VirtualScheduler::runUntilIdle() {
    while (runNextDueBy(clock_.uptime())) {
    }
}

void VirtualScheduler::advance(Seconds by) {
    Seconds target = clock_.uptime() + by;
    while (runNextDueBy(target)) {
    }
    Seconds now = clock_.uptime();
    if (target > now) clock_.advance(target - now);
}

std::size_t VirtualScheduler::pending() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

} // namespace kivo
