#pragma once

#include "common/Scheduler.h"
#include "core/input/ModifierFlags.h"
#include "platform/services/EventTaps.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace kivo {

// What the system-defined events of the brightness keys carry.
namespace brightnessKeyEvent {
inline constexpr std::uint32_t subtypeField = 99;
inline constexpr std::uint32_t dataField = 149;
inline constexpr std::int64_t auxiliaryControlButtons = 8;
inline constexpr std::int64_t brightnessUpKey = 2;
inline constexpr std::int64_t brightnessDownKey = 3;
inline constexpr std::int64_t keyDownState = 0x0A;
inline constexpr std::uint64_t optionFlag = modifierFlag::option;
inline constexpr std::uint64_t shiftFlag = modifierFlag::shift;
// The data field of a key with a state: the code in bits 16 to 31, the state in bits 8 to 15.
constexpr std::int64_t data(std::int64_t key, std::int64_t state) { return (key << 16) | (state << 8); }
} // namespace brightnessKeyEvent

// What the tap does with one event.
struct BrightnessKeyDecision {
    bool swallow = false;
    bool reenableTap = false;
    // A step for the main thread: up, and fine (Option and Shift held).
    std::optional<std::pair<bool, bool>> step;
    bool operator==(const BrightnessKeyDecision&) const = default;
};

// The tap's decision for one event, given the capture switch; `capturedKeys` holds the keys whose
// key-down was swallowed and whose key-up is still to come (the tap thread's own state).
BrightnessKeyDecision decideBrightnessKey(const platform::InputEvent& event, bool capture,
                                          std::set<std::int64_t>& capturedKeys);

// The active tap on the event-tap thread that takes the brightness keys while capture is on and hands
// each press to the main queue. Its callback reads one locked flag and posts once: no brightness work
// runs on the tap thread.
class BrightnessKeyTap {
  public:
    // `runLoop` is the event-tap thread's loop, asked for only when the tap starts.
    BrightnessKeyTap(Scheduler& main, std::function<Scheduler&()> runLoop);
    ~BrightnessKeyTap();
    BrightnessKeyTap(const BrightnessKeyTap&) = delete;
    BrightnessKeyTap& operator=(const BrightnessKeyTap&) = delete;

    // True when the tap runs (also when it ran already).
    bool start();
    void stop();
    bool isRunning() const;

    // Called on the main thread for each captured key-down. Set before the first press.
    void setOnStep(std::function<void(bool up, bool fine)> onStep);
    void setCaptureState(bool capture);
    bool captureState() const;

    // The tap's callback, for measuring it.
    std::optional<platform::InputEvent> handle(const platform::InputEvent& event);

  private:
    struct Shared;
    Scheduler& main_;
    std::function<Scheduler&()> runLoop_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<platform::EventTap> port_;
};

} // namespace kivo
