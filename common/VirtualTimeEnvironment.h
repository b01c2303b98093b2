#pragma once

#include "common/VirtualTime.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kivo {

// The one virtual time of a test: one clock, and the main, background and named serial queues that all
// measure on it. Advancing the environment runs every queue's due tasks in one due-time order (ties in
// the order they were posted), on the advancing thread. A queue's own runUntilIdle or advance runs only
// that queue, for a test whose other threads are blocked; run any one queue from one thread at a time.
class VirtualTimeEnvironment {
  public:
    VirtualTimeEnvironment();
    VirtualTimeEnvironment(const VirtualTimeEnvironment&) = delete;
    VirtualTimeEnvironment& operator=(const VirtualTimeEnvironment&) = delete;

    const Clock& clock() const { return timeline_->clock(); }
    VirtualScheduler& main() { return main_; }
    VirtualScheduler& background() { return background_; }
    // The serial queue with this label, created on first use.
    VirtualScheduler& serial(const std::string& label);

    // Runs every task that is due now, including ones they post for now.
    void runUntilIdle();
    // Moves time forward by the given amount, running each task at its due time.
    void advance(Seconds by);
    // A system sleep: the continuous and wall clocks move on, uptime (and every delay measured on it)
    // does not, so no task becomes due.
    void sleepFor(Seconds by);
    // Tasks waiting on every queue (cancelled ones included until their time comes).
    std::size_t pending() const;

  private:
    std::shared_ptr<VirtualTimeline> timeline_;
    VirtualScheduler main_;
    VirtualScheduler background_;
    std::mutex serialMutex_;
    std::map<std::string, std::unique_ptr<VirtualScheduler>> serial_;
};

} // namespace kivo
