#include "common/Timer.h"

namespace kivo {

void OneShotTimer::start(Seconds delay, Task task) {
    stop();
    pending_ = scheduler_.postAfter(delay, [this, task = std::move(task)] {
        // The scheduler skips a cancelled task, so reaching here means this is still the timer's task;
        // it is over before it runs, so the task can start the timer again.
        pending_ = TaskHandle();
        task();
    });
}

void OneShotTimer::stop() {
    pending_.cancel();
    pending_ = TaskHandle();
}

void RepeatingTimer::start(Seconds interval, Task task) {
    stop();
    scheduleNext(interval, std::move(task));
}

void RepeatingTimer::scheduleNext(Seconds interval, Task task) {
    pending_ = scheduler_.postAfter(interval, [this, interval, task] {
        // The next run is booked before this one, so the task may stop, restart or destroy the timer
        // and nothing touches the timer after it returns.
        scheduleNext(interval, task);
        task();
    });
}

void RepeatingTimer::stop() {
    pending_.cancel();
    pending_ = TaskHandle();
}

} // namespace kivo

namespace kivo {

void ContinuousTimer::start(Seconds deadline, Task task) {
    stop();
    deadline_ = deadline;
    task_ = std::move(task);
    schedule();
}

void ContinuousTimer::schedule() {
    pending_.cancel();
    Seconds left = deadline_ - scheduler_.clock().continuous();
    pending_ = scheduler_.postAfter(left > Seconds(0) ? left : Seconds(0), [this] {
        // Uptime never runs ahead of the continuous clock, so the deadline has been reached here.
        pending_ = TaskHandle();
        auto task = std::move(task_);
        task_ = {};
        task();
    });
}

void ContinuousTimer::recheck() {
    if (isRunning()) schedule();
}

void ContinuousTimer::stop() {
    pending_.cancel();
    pending_ = TaskHandle();
    task_ = {};
}

} // namespace kivo
