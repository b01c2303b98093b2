#pragma once

#include "common/Scheduler.h"
#include "common/Timer.h"

#include <functional>
#include <optional>

namespace kivo {

// The journal event the application posts once it has settled after its start.
inline constexpr const char* startUpSettledEvent = "app.settled";

// Tells once that kivo's start-up work is done: its reads, tool runs and the writes they lead to. A check
// that compares what kivo stored waits for this word rather than for a guessed time. Every sample
// interval it asks whether anything is still at work; once nothing has been for the quiet period of the
// main loop's own time it gives the word. A debounce the main loop started runs within that period: the
// loop runs its timers in the order they fall due, so one due before the word runs before it.
class StartUpSettling {
  public:
    static constexpr Seconds sampleInterval{0.1};
    static constexpr Seconds quietPeriod{2.0};

    // `busy` is asked on the main scheduler; `settled` is called once, there.
    StartUpSettling(Scheduler& main, std::function<bool()> busy, std::function<void()> settled);
    StartUpSettling(const StartUpSettling&) = delete;
    StartUpSettling& operator=(const StartUpSettling&) = delete;

    void start();
    bool hasSettled() const { return settled_; }

  private:
    void sample();

    Scheduler& main_;
    std::function<bool()> busy_;
    std::function<void()> onSettled_;
    OneShotTimer timer_;
    // Looks since the first quiet one, while every look has been quiet.
    std::optional<int> quietLooks_;
    bool settled_ = false;
};

} // namespace kivo
