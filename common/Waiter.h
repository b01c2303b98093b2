#pragma once

#include "common/Clock.h"

namespace kivo {

class VirtualScheduler;
class VirtualTimeEnvironment;

// Blocks the calling thread for a delay: the pauses and retries of one-shot tools, which run straight
// through without a loop to post to. Such logic takes a Waiter so its tests run on virtual time; the
// real processes sleep.
class Waiter {
  public:
    virtual ~Waiter() = default;
    // The clock the delays are measured on.
    virtual const Clock& clock() const = 0;
    virtual void wait(Seconds delay) = 0;
};

// Sleeps on the system clock.
Waiter& systemWaiter();

// Moves virtual time on by each delay, running the tasks that fall due meanwhile: a test posts there
// what happens while the code waits.
class VirtualWaiter final : public Waiter {
  public:
    // Only that queue's tasks run while the code waits.
    explicit VirtualWaiter(VirtualScheduler& queue) : queue_(&queue) {}
    // Every queue of the environment runs while the code waits, as their threads would.
    explicit VirtualWaiter(VirtualTimeEnvironment& environment) : environment_(&environment) {}
    const Clock& clock() const override;
    void wait(Seconds delay) override;

  private:
    VirtualScheduler* queue_ = nullptr;
    VirtualTimeEnvironment* environment_ = nullptr;
};

} // namespace kivo
