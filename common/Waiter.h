#pragma once

#include "common/Clock.h"

namespace kivo {

class VirtualScheduler;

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

// Moves a virtual scheduler's time on by each delay, running the tasks that fall due meanwhile: a test
// posts there what happens while the code waits.
class VirtualWaiter final : public Waiter {
  public:
    explicit VirtualWaiter(VirtualScheduler& scheduler) : scheduler_(scheduler) {}
    const Clock& clock() const override;
    void wait(Seconds delay) override;

  private:
    VirtualScheduler& scheduler_;
};

} // namespace kivo
