/*
 * Builds one timeline that the main, background and labelled serial queues all share, and forwards
 * whole-environment calls to it unfiltered, so every queue runs.
 */
#include "common/VirtualTimeEnvironment.h"

namespace kivo {

// Members are built in declaration order, so timeline_ exists before the queues that take it.
VirtualTimeEnvironment::VirtualTimeEnvironment()
    : timeline_(std::make_shared<VirtualTimeline>()), main_(timeline_), background_(timeline_) {}

VirtualScheduler& VirtualTimeEnvironment::serial(const std::string& label) {
    std::lock_guard lock(serialMutex_);
    auto& queue = serial_[label];
    // The first lookup of a label creates its queue; later lookups return that same queue.
    if (!queue) queue = std::make_unique<VirtualScheduler>(timeline_);
    return *queue;
}

void VirtualTimeEnvironment::runUntilIdle() { timeline_->runUntilIdle(); }

void VirtualTimeEnvironment::advance(Seconds by) { timeline_->advance(by); }

void VirtualTimeEnvironment::sleepFor(Seconds by) { timeline_->virtualClock().sleepFor(by); }

std::size_t VirtualTimeEnvironment::pending() const { return timeline_->pending(); }

} // namespace kivo
