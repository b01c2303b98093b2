#pragma once

#include "platform/core/RunLoop.h"

#include <mutex>
#include <thread>

namespace kivo {

// A background thread, named "kivo.event-taps", whose run loop hosts the event taps that must not wait
// for the main thread. The application owns one and hands it to the tap owners; a test makes its own.
// The thread starts on first use (the first caller, from any thread, waits until its run loop exists).
class EventTapThread {
  public:
    EventTapThread() = default;
    // Stops the run loop and waits for the thread. Every tap must have left the run loop by then.
    ~EventTapThread();

    EventTapThread(const EventTapThread&) = delete;
    EventTapThread& operator=(const EventTapThread&) = delete;

    // Tap owners add their taps here and may post work to run on the tap thread.
    platform::RunLoop& runLoop();

  private:
    std::once_flag started_;
    std::thread thread_;
    platform::RunLoop* runLoop_ = nullptr;
};

} // namespace kivo
