#pragma once

#include "common/Scheduler.h"
#include "common/Timer.h"
#include "platform/core/Journal.h"

#include <cstdint>
#include <functional>

namespace kivo {

// Tells its owner that HID services of one primary usage (2 mouse, 6 keyboard) arrived or went away,
// folding a burst of them (a receiver that publishes several services, a device that comes straight
// back) into one call a quarter second after the last. It does not say which device changed: the owner
// enumerates again. Devices present at creation are not reported. It is armed from creation until it
// is destroyed, which also drops a pending call. Use it on the thread that runs its scheduler.
class HIDDeviceMonitor {
  public:
    static constexpr Seconds debounce{0.25};

    HIDDeviceMonitor(std::int64_t usage, Scheduler& scheduler);
    HIDDeviceMonitor(const HIDDeviceMonitor&) = delete;
    HIDDeviceMonitor& operator=(const HIDDeviceMonitor&) = delete;

    // Set by the owner right after creation; runs on the scheduler.
    std::function<void()> onChange;

    // Replaces the pending call with one a debounce interval from now.
    void scheduleChange();

    std::int64_t usage() const { return usage_; }

  private:
    void handle(const platform::JournalEvent& event);

    // Cancelled with the monitor, so the call never reaches a monitor that is gone.
    OneShotTimer pendingChange_;
    std::int64_t usage_;
    // Last, so it stops delivering before anything else goes.
    platform::JournalSubscription subscription_;
};

} // namespace kivo
