#pragma once

#include "common/Scheduler.h"
#include "common/Timer.h"
#include "mouse/MouseEnhancements.h"
#include "mouse/MouseInput.h"
#include "platform/services/EventTaps.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sys/types.h>

namespace kivo {

struct TurboClickerEnvironment {
    MouseInputSystem& input;
    // The event-tap thread's run loop, where the listen-only tap runs.
    Scheduler& tapThread;
    // The clicker's serial queue: every repeat, timer and click happens there.
    Scheduler& queue;
    pid_t processID = 0;
    // Picks uniformly in a closed range (random intervals); tests fix it.
    std::function<double(double low, double high)> uniform;
};

// Repeats a click while the user holds the left or right button of a chosen mouse: one interval after
// the press, and then after every interval, a marked button-up and button-down at the pointer, for as
// long as the HID system reports the button down.
class TurboClicker {
  public:
    explicit TurboClicker(TurboClickerEnvironment environment);
    ~TurboClicker();
    TurboClicker(const TurboClicker&) = delete;
    TurboClicker& operator=(const TurboClicker&) = delete;

    // Main thread.
    void start();
    void stop();
    void updateSettings(const MouseEnhancements& record);
    void setAllowedSenders(std::set<std::uint64_t> senders);
    const std::shared_ptr<platform::EventTap>& port() const { return port_; }

    // The tap callback (tap thread); a listen-only tap, so the event always passes.
    void handleEvent(const platform::InputEvent& event);

    // On the queue, for tests that drive it directly.
    std::optional<int> repeatingButton() const;

    struct Core;

  private:
    TurboClickerEnvironment env_;
    std::shared_ptr<Core> core_;
    std::shared_ptr<platform::EventTap> port_;
};

} // namespace kivo
