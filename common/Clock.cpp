/*
 * Reads the system's monotonic and boot-time clocks as fractional seconds and calendar time from
 * std::chrono, behind one process-wide SystemClock.
 */
#include "common/Clock.h"

#include <ctime>

namespace kivo {
namespace {
Seconds read(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    // 3 s and 500000000 ns give 3.5.
    return Seconds(static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9);
}
} // namespace

Seconds SystemClock::uptime() const { return read(CLOCK_MONOTONIC); }
Seconds SystemClock::continuous() const { return read(CLOCK_BOOTTIME); }
std::chrono::system_clock::time_point SystemClock::wall() const { return std::chrono::system_clock::now(); }

const Clock& systemClock() {
    static const SystemClock clock;
    return clock;
}

} // namespace kivo
