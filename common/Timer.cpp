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
