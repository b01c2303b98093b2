/*
 * Pauses either by sleeping the thread on the system clock or by advancing virtual time on one
 * queue or a whole environment.
 */
#include "common/Waiter.h"

#include "common/VirtualTime.h"
#include "common/VirtualTimeEnvironment.h"

#include <thread>

namespace kivo {

namespace {
class SystemWaiter final : public Waiter {
  public:
    const Clock& clock() const override { return systemClock(); }
    void wait(Seconds delay) override {
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
    }
};
} // namespace

Waiter& systemWaiter() {
    // A function-local static, so every caller shares one instance.
    static SystemWaiter waiter;
    return waiter;
}

const Clock& VirtualWaiter::clock() const { return queue_ ? queue_->clock() : environment_->clock(); }

void VirtualWaiter::wait(Seconds delay) {
    // A negative delay becomes zero, which still runs every task already due.
    const Seconds by = delay.count() > 0 ? delay : Seconds(0);
    if (queue_)
        queue_->advance(by);
    else
        environment_->advance(by);
}

} // namespace kivo
