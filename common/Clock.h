#pragma once

#include <chrono>

namespace kivo {

// Seconds as a double: the unit every delay and time-out in kivo is given in.
using Seconds = std::chrono::duration<double>;

// The three clocks the system reads. Everything that waits or measures takes a Clock so tests can run
// on virtual time.
class Clock {
  public:
    virtual ~Clock() = default;
    // Time since boot, not counting sleep.
    virtual Seconds uptime() const = 0;
    // Time since boot, counting sleep (a timer that must fire after a real-world interval uses this).
    virtual Seconds continuous() const = 0;
    // Calendar time.
    virtual std::chrono::system_clock::time_point wall() const = 0;
};

class SystemClock final : public Clock {
  public:
    Seconds uptime() const override;
    Seconds continuous() const override;
    std::chrono::system_clock::time_point wall() const override;
};

// The process-wide real clock.
const Clock& systemClock();

} // namespace kivo
