#pragma once

#include "common/Scheduler.h"
#include "support/TestSupport.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kivo::test {

// Holds whoever posts to it until released, so a delivery can be caught half way.
class GateScheduler final : public Scheduler {
  public:
    void post(Task) override {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
    }
    TaskHandle postAfter(Seconds, Task task) override {
        post(std::move(task));
        return {};
    }
    const Clock& clock() const override { return systemClock(); }
    bool waitUntilEntered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, scaled(hangBound), [&] { return entered_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
};

// Stands for a scheduler that is destroyed once its subscription is gone: a post after that is a fault.
class RetiringScheduler final : public Scheduler {
  public:
    void post(Task) override {
        if (retired) postedAfterRetiring = true;
    }
    TaskHandle postAfter(Seconds, Task task) override {
        post(std::move(task));
        return {};
    }
    const Clock& clock() const override { return systemClock(); }
    std::atomic<bool> retired{false};
    std::atomic<bool> postedAfterRetiring{false};
};

// With a delivery held at `gate`, the owner of the retiring scheduler's subscription lets go of it
// (`leave`) and retires the scheduler on another thread; the owner gets a moment to block on the
// delivery, then the gate opens. The caller joins its delivering thread and checks `retiring`.
inline void leaveWhileDeliveryIsHeld(GateScheduler& gate, RetiringScheduler& retiring,
                                     const std::function<void()>& leave) {
    std::atomic<bool> left{false};
    std::thread owner([&] {
        leave();
        retiring.retired = true;
        left = true;
    });
    waitUntil([&] { return left.load(); }, std::chrono::milliseconds(200));
    gate.release();
    owner.join();
}

} // namespace kivo::test
