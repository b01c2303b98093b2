#pragma once

#include "platform/core/RunLoop.h"

namespace kivo {

// The one background thread, named "kivo.event-taps", whose run loop hosts the event taps that must
// not wait for the main thread. Created on first use (the first caller waits until its run loop
// exists) and never stopped.
class EventTapThread {
  public:
    static EventTapThread& shared();

    // Tap owners add their taps here and may post work to run on the tap thread.
    platform::RunLoop& runLoop() const { return *runLoop_; }

    EventTapThread(const EventTapThread&) = delete;
    EventTapThread& operator=(const EventTapThread&) = delete;

  private:
    EventTapThread();
    platform::RunLoop* runLoop_ = nullptr;
};

} // namespace kivo
