#include "core/base/StartUpSettling.h"

namespace kivo {

StartUpSettling::StartUpSettling(Scheduler& main, std::function<bool()> busy, std::function<void()> settled)
    : main_(main), busy_(std::move(busy)), onSettled_(std::move(settled)), timer_(main) {}

void StartUpSettling::start() {
    if (settled_ || timer_.isRunning()) return;
    quietLooks_.reset();
    timer_.start(sampleInterval, [this] { sample(); });
}

void StartUpSettling::sample() {
    // Counted in looks rather than read off the clock: each look is one interval after the last at least.
    const int quietLooks = static_cast<int>(quietPeriod / sampleInterval + 0.5);
    if (busy_()) {
        quietLooks_.reset();
    } else if (!quietLooks_) {
        quietLooks_ = 0;
    } else if (++*quietLooks_ >= quietLooks) {
        settled_ = true;
        onSettled_();
        return;
    }
    timer_.start(sampleInterval, [this] { sample(); });
}

} // namespace kivo
