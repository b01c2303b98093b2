#pragma once

#include "common/Clock.h"

#include <atomic>
#include <functional>
#include <memory>

namespace kivo {

using Task = std::function<void()>;

// A handle to a delayed task. Cancelling is thread-safe and idempotent; a task that already started runs
// to its end.
class TaskHandle {
  public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<std::atomic<bool>> cancelled) : cancelled_(std::move(cancelled)) {}
    void cancel() const {
        if (cancelled_) cancelled_->store(true);
    }
    bool isCancelled() const { return cancelled_ && cancelled_->load(); }
    bool isValid() const { return static_cast<bool>(cancelled_); }

  private:
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

// Somewhere tasks run: the main loop, a serial queue, a global queue, a tool's run loop, or virtual time.
class Scheduler {
  public:
    virtual ~Scheduler() = default;
    virtual void post(Task task) = 0;
    virtual TaskHandle postAfter(Seconds delay, Task task) = 0;
    // The clock that postAfter measures its delays on (uptime).
    virtual const Clock& clock() const = 0;
};

// Wraps a task so it does nothing once the handle is cancelled.
inline Task cancellable(const TaskHandle& handle, Task task) {
    return [handle, task = std::move(task)] {
        if (!handle.isCancelled()) task();
    };
}

inline TaskHandle makeTaskHandle() { return TaskHandle(std::make_shared<std::atomic<bool>>(false)); }

} // namespace kivo
