#pragma once

#include "common/Scheduler.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kivo::platform {

// Input event types, numbered as the platform numbers them.
enum class InputEventType : std::uint32_t {
    leftMouseDown = 1,
    leftMouseUp = 2,
    rightMouseDown = 3,
    rightMouseUp = 4,
    mouseMoved = 5,
    leftMouseDragged = 6,
    rightMouseDragged = 7,
    keyDown = 10,
    keyUp = 11,
    flagsChanged = 12,
    systemDefined = 14,
    scrollWheel = 22,
    otherMouseDown = 25,
    otherMouseUp = 26,
    otherMouseDragged = 27,
    // Notices a tap gets when the platform has disabled it; they reach every tap whatever its mask.
    tapDisabledByTimeout = 0xFFFFFFFE,
    tapDisabledByUserInput = 0xFFFFFFFF,
};

// The mask bit of an event type (types from 64 up have none).
constexpr std::uint64_t eventMaskBit(InputEventType type) {
    auto value = static_cast<std::uint32_t>(type);
    return value < 64 ? (std::uint64_t{1} << value) : 0;
}

// Event field numbers the platform defines and kivo reads; any other number may be used as well.
namespace inputField {
inline constexpr std::uint32_t mouseButtonNumber = 3;
inline constexpr std::uint32_t keyboardAutorepeat = 8;
inline constexpr std::uint32_t keyboardKeycode = 9;
inline constexpr std::uint32_t scrollDeltaAxis1 = 11;
inline constexpr std::uint32_t scrollDeltaAxis2 = 12;
inline constexpr std::uint32_t sourceUserData = 42;
} // namespace inputField

// What every event kivo posts carries in its source user-data field, so its own taps can let it pass.
inline constexpr std::int64_t ownEventMarker = 0x4B49564F;

// One input event as taps see it.
struct InputEvent {
    InputEventType type = InputEventType::keyDown;
    std::uint64_t flags = 0; // modifier flags (shift 0x20000, control 0x40000, option 0x80000, command 0x100000)
    double x = 0;            // pointer location in global coordinates
    double y = 0;
    std::uint64_t senderID = 0; // registry identifier of the device that produced it; 0 for none
    std::string characters;     // key events: the characters the key types, ignoring modifiers
    std::map<std::uint32_t, std::int64_t> integerFields;
    // Fixed-point and double fields; fields of the attached device event use their own numbers here too.
    std::map<std::uint32_t, double> doubleFields;

    std::int64_t integerField(std::uint32_t field) const;
    void setIntegerField(std::uint32_t field, std::int64_t value) { integerFields[field] = value; }
    double doubleField(std::uint32_t field) const;
    void setDoubleField(std::uint32_t field, double value) { doubleFields[field] = value; }
    bool isOwnEvent() const { return integerField(inputField::sourceUserData) == ownEventMarker; }

    bool operator==(const InputEvent& other) const = default;

    nlohmann::json toJSON() const;
    // Throws std::invalid_argument for a malformed event.
    static InputEvent fromJSON(const nlohmann::json& json);
    // The journal type the event travels under: "input.key", "input.mouse", "input.scroll",
    // "input.system" or "input.other".
    std::string journalType() const;
};

// Where a new tap goes in the process's chain of taps.
enum class TapPlacement { head, tail };
// An active tap may change or swallow events; a listen-only tap only sees them.
enum class TapMode { active, listenOnly };

// Gets each matching event on the run loop the tap was added to. Returns the event to pass on (the
// same or changed) or nothing to swallow it; a listen-only tap's answer is ignored.
using TapCallback = std::function<std::optional<InputEvent>(const InputEvent& event)>;

// An event tap of this process. Every input event (from the machine's journal, posted by another
// process or by kivo-sim, and every event this process posts) runs through the process's enabled taps
// in chain order, each on its own run loop.
class EventTap {
  public:
    // Nothing when the machine refuses: an active tap needs the Accessibility permission, a
    // listen-only tap Accessibility or Input Monitoring, and the "tapCreate" input fault refuses every
    // tap. A new tap is enabled and on no run loop.
    static std::shared_ptr<EventTap> create(std::uint64_t eventMask, TapCallback callback,
                                            TapPlacement placement = TapPlacement::tail,
                                            TapMode mode = TapMode::active);
    ~EventTap();
    EventTap(const EventTap&) = delete;
    EventTap& operator=(const EventTap&) = delete;

    // The tap's source on a run loop (a RunLoop, or any scheduler that stands for one, such as the
    // application's main queue). Thread-safe; adding moves it from a run loop it was on. After removal
    // no further callback starts; one already running finishes.
    void addToRunLoop(Scheduler& runLoop);
    // Makes the tap's run-loop source, which a tap needs before it is added to a run loop; false under
    // the "tapSource" input fault.
    bool createRunLoopSource();
    void removeFromRunLoop();
    bool isOnRunLoop() const;

    void setEnabled(bool enabled);
    bool isEnabled() const;

    // Takes the tap out of the chain for good; it can be neither enabled nor added again.
    void invalidate();
    bool isValid() const;

    // Disables the tap as the platform does when a callback is too slow, and tells it with a
    // tapDisabledByTimeout notice on its run loop. For fault injection.
    void disableByTimeout();

    struct State;

  private:
    explicit EventTap(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// An active tap that changes or swallows an event that came from the journal (another process's input,
// kivo-sim's) records what became of it, so a script sees what the process did:
//   "tap.delivered" {"pid", "original", "event"}  the event left the process's taps changed
//   "tap.swallowed" {"pid", "original"}           a tap swallowed it
inline constexpr const char* tapDeliveredEvent = "tap.delivered";
inline constexpr const char* tapSwallowedEvent = "tap.swallowed";

// Posts a synthetic event: it gets the own-event marker, goes through this process's taps and, unless
// a tap swallows it, into the machine's journal, where other processes and kivo-sim see it. Returns at
// once; the taps run on their run loops.
void postInputEvent(InputEvent event);

} // namespace kivo::platform
