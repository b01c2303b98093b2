#pragma once

#include "common/Scheduler.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kivo::platform {

// A frame clock that follows one display: while running it calls its output handler once per frame of
// that display, on the link's own thread (the scheduler it was made with), with the time the frame will
// be shown on the uptime clock. The period is one over the refresh rate of the display's current mode.
// A link is made for all active displays and starts on the first of them. Thread-safe.
class DisplayLink {
  public:
    using OutputHandler = std::function<void(double outputTime)>;

    // Nothing when the machine refuses a link (the "displayLinkCreate" fault of the display server's
    // faults) or has no active display.
    static std::unique_ptr<DisplayLink> create(Scheduler& thread, OutputHandler handler);
    ~DisplayLink();
    DisplayLink(const DisplayLink&) = delete;
    DisplayLink& operator=(const DisplayLink&) = delete;

    // False when the display is not active (or the "displayLinkSwitch" fault is on); the link keeps its
    // display then.
    bool setCurrentDisplay(std::uint32_t displayID);
    std::uint32_t currentDisplay() const;
    // One over the current display's refresh rate; 0 when it reports none.
    double actualOutputPeriod() const;

    void start();
    void stop();
    bool isRunning() const;

    struct State;

  private:
    explicit DisplayLink(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// The active display whose bounds contain the point (global coordinates), if exactly one does.
std::optional<std::uint32_t> displayWithPoint(double x, double y);

} // namespace kivo::platform
