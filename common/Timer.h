#pragma once

#include "common/Scheduler.h"

namespace kivo {

// Timers are members of the object their task calls: destroying or stopping the timer cancels the
// task, so no delayed task outlives its object. A timer belongs to the sequence its scheduler runs
// tasks on (the run loop's thread, a serial queue, a test's thread): start, stop and destroy it there.
// Cancelling goes through TaskHandle and is thread-safe, but a run that has already begun finishes, so
// only a timer used on its own sequence can promise that its task never runs after stop().

// Runs a task once after a delay. Starting again replaces the waiting task.
class OneShotTimer {
  public:
    explicit OneShotTimer(Scheduler& scheduler) : scheduler_(scheduler) {}
    ~OneShotTimer() { stop(); }
    OneShotTimer(const OneShotTimer&) = delete;
    OneShotTimer& operator=(const OneShotTimer&) = delete;

    void start(Seconds delay, Task task);
    void stop();
    // True from start until the task runs or the timer is stopped.
    bool isRunning() const { return pending_.isValid(); }

  private:
    Scheduler& scheduler_;
    TaskHandle pending_;
};

// Runs a task every interval, the first time one interval after start, until stopped or destroyed.
// Starting again restarts the count. The task may stop, restart or destroy its own timer.
class RepeatingTimer {
  public:
    explicit RepeatingTimer(Scheduler& scheduler) : scheduler_(scheduler) {}
    ~RepeatingTimer() { stop(); }
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;

    void start(Seconds interval, Task task);
    void stop();
    bool isRunning() const { return pending_.isValid(); }

  private:
    void scheduleNext(Seconds interval, Task task);

    Scheduler& scheduler_;
    TaskHandle pending_;
};

} // namespace kivo

namespace kivo {

// Runs a task once when the continuous clock (which counts through sleep) reaches a deadline. The
// scheduler's delays stop while the machine sleeps, so the owner calls recheck() after a wake: a deadline
// passed during sleep then runs at once, and a later one waits only for what is left.
class ContinuousTimer {
  public:
    explicit ContinuousTimer(Scheduler& scheduler) : scheduler_(scheduler) {}
    ~ContinuousTimer() { stop(); }
    ContinuousTimer(const ContinuousTimer&) = delete;
    ContinuousTimer& operator=(const ContinuousTimer&) = delete;

    // A deadline already passed runs the task on the scheduler's next turn.
    void start(Seconds deadline, Task task);
    void stop();
    void recheck();
    bool isRunning() const { return pending_.isValid(); }

  private:
    void schedule();

    Scheduler& scheduler_;
    TaskHandle pending_;
    Seconds deadline_{0};
    Task task_;
};

} // namespace kivo
