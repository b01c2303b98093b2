#pragma once

#include "common/Scheduler.h"
#include "mouse/ButtonBindings.h"
#include "mouse/MouseEnhancements.h"
#include "mouse/MouseInput.h"
#include "mouse/MouseProfiles.h"
#include "mouse/SmoothScroller.h"
#include "mouse/TurboClicker.h"
#include "platform/services/EventTaps.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kivo {

// The selection before any mouse is chosen; it selects no service.
inline constexpr const char* allConnectedMiceID = "__all_connected_mice__";

struct MouseEventTapEnvironment {
    MouseInputSystem& input;
    // The event-tap thread's run loop.
    Scheduler& tapThread;
    Scheduler& main;
    const Clock& clock;
    // The smooth scroller's display-link thread and the global queue that stops its links.
    Scheduler& linkThread;
    Scheduler& global;
    // The turbo clicker's serial queue.
    Scheduler& turboQueue;
    pid_t processID = 0;
    // The registry ids of the services of a device key; throws when they cannot be looked up.
    std::function<std::set<std::uint64_t>(const std::string& key)> serviceIDs;
    std::function<double(double, double)> uniform = {};
    std::function<std::unique_ptr<platform::DisplayLink>(Scheduler&, platform::DisplayLink::OutputHandler)> makeLink =
        [](Scheduler& thread, platform::DisplayLink::OutputHandler handler) {
            return platform::DisplayLink::create(thread, std::move(handler));
        };
};

// What the tap callback reads for each event: one immutable snapshot of the selected mouse's settings,
// swapped whole by the main thread. The callback copies the pointer under a short lock and reads the
// snapshot outside it, so a swap never waits for an event and an event never allocates for it.
struct MouseTapConfiguration {
    std::vector<std::uint64_t> mouseIDs; // sorted
    MouseTuning tuning;
    std::vector<ButtonBinding> bindings;
    MouseEnhancements enhancements;

    bool manages(std::uint64_t sender) const;
};

// Scales one wheel axis (1 vertical, 2 horizontal) of the event in place: the line, point and integer
// deltas rounded (halves away from zero, clamped to 64 bits), the fixed-point delta exactly. Nothing for
// a factor within 0.001 of 1 or not finite. Only the fields the event carries are written.
void scaleScrollField(platform::InputEvent& event, int axis, double factor);

// The mouse feature's one active tap: rescales and inverts the chosen mice's wheels, hands their wheel
// steps to smooth scrolling, runs the button bindings and owns the turbo clicker. Every other device's
// events and the system's own synthetic events pass unchanged.
class MouseEventTap {
  public:
    MouseEventTap(std::string selectionID, MouseEventTapEnvironment environment);
    ~MouseEventTap();
    MouseEventTap(const MouseEventTap&) = delete;
    MouseEventTap& operator=(const MouseEventTap&) = delete;

    // Main thread.
    bool start();
    void stop();
    bool isInstalled() const { return static_cast<bool>(port_); }
    void setProfile(const MouseProfile& profile);
    void update(const MouseEnhancements& record);
    void setSelectionID(std::string key) { selectionID_ = std::move(key); }
    const std::string& selectionID() const { return selectionID_; }
    void refreshMouseIDs();
    void handleDeviceChange();
    void setOnTurboToggle(std::function<void()> callback);
    // Enables the mouse tap and the turbo tap again when the system disabled them.
    void reenableTaps();

    const std::shared_ptr<platform::EventTap>& port() const { return port_; }
    TurboClicker& turbo() { return turbo_; }
    SmoothScroller& scroller() { return *scroller_; }
    std::shared_ptr<const MouseTapConfiguration> configuration() const;

    // The tap callback (tap thread): the event to pass on, or nothing to swallow it.
    std::optional<platform::InputEvent> handleEvent(const platform::InputEvent& event);

    struct Core;

  private:
    void publish(const std::function<void(MouseTapConfiguration&)>& change);
    void syncTurbo();

    std::string selectionID_;
    MouseEventTapEnvironment env_;
    std::set<std::uint64_t> mouseIDs_;
    MouseProfile profile_;
    MouseEnhancements enhancements_;
    std::shared_ptr<Core> core_;
    std::shared_ptr<SmoothScroller> scroller_;
    TurboClicker turbo_;
    std::shared_ptr<platform::EventTap> port_;
};

} // namespace kivo
