#pragma once

#include "common/Clock.h"
#include "common/Scheduler.h"
#include "common/Timer.h"
#include "platform/services/EventTaps.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>

namespace kivo {

// Counts the movement events of the chosen mouse's HID services with a listen-only tap on the main run
// loop and reports a rate (events per second) every half second. Main thread only.
class InputRateMonitor {
  public:
    static constexpr Seconds sampleInterval{0.5};

    // `listenPreflight` is the listen-event access preflight.
    InputRateMonitor(Scheduler& main, std::function<bool()> listenPreflight);
    ~InputRateMonitor();
    InputRateMonitor(const InputRateMonitor&) = delete;
    InputRateMonitor& operator=(const InputRateMonitor&) = delete;

    std::function<void(int rate)> onSample;
    std::set<std::uint64_t> registryIDs;
    int count = 0;

    void start(std::set<std::uint64_t> ids);
    void stop();
    bool isRunning() const { return static_cast<bool>(port_); }
    const std::shared_ptr<platform::EventTap>& port() const { return port_; }

    // The tap callback and the sampling timer's work.
    void handleEvent(const platform::InputEvent& event);
    void takeSample();

  private:
    Scheduler& main_;
    std::function<bool()> listenPreflight_;
    std::shared_ptr<platform::EventTap> port_;
    RepeatingTimer timer_;
    double lastSampleTime_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace kivo
