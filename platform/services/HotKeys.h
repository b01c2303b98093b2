#pragma once

#include "common/Scheduler.h"
#include "platform/core/Journal.h"
#include "platform/services/EventTaps.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace kivo::platform {

// System-wide hot keys. A process registers key combinations (a virtual key code plus hot-key modifier
// bits); a combination is held by at most one process of the machine, or reserved by the system. The
// holders live in the machine's "hotkeys" state, so other processes and kivo-sim see them; a process that
// is gone holds nothing. Key-downs of the machine (from the journal, whoever posted them) that match one
// of this process's registrations reach the handlers of its HotKeyTarget as presses, on its main loop.

inline constexpr const char* hotKeysService = "hotkeys";

// A four-character code as one number, first character in the highest byte ("kTbc").
constexpr std::uint32_t fourCharCode(std::string_view text) {
    std::uint32_t code = 0;
    for (std::size_t i = 0; i < 4; ++i)
        code = (code << 8) | static_cast<unsigned char>(i < text.size() ? text[i] : ' ');
    return code;
}
std::string fourCharText(std::uint32_t code);

// What a registrant calls its hot key: its own signature and a number it picks.
struct HotKeyID {
    std::uint32_t signature = 0;
    std::uint32_t number = 0;
    bool operator==(const HotKeyID& other) const = default;
};

// Hot-key modifier bits.
namespace hotKeyModifier {
inline constexpr std::uint32_t command = 0x100;
inline constexpr std::uint32_t shift = 0x200;
inline constexpr std::uint32_t option = 0x800;
inline constexpr std::uint32_t control = 0x1000;
inline constexpr std::uint32_t mask = command | shift | option | control;
} // namespace hotKeyModifier

// The hot-key modifiers of an input event's modifier flags; every other flag is dropped.
std::uint32_t hotKeyModifiers(std::uint64_t eventFlags);

// Results of hot-key calls and handlers, numbered as the platform numbers them.
enum class HotKeyStatus : std::int32_t {
    ok = 0,
    eventNotHandled = -9874, // a handler leaves the press to the next one
    alreadyExists = -9878,   // the combination is held by a process (this one included) or the system
    invalid = -9879,         // a key code the keyboards do not have, or a reference that is not registered
};

// A registered hot key of this process; 0 is none.
struct HotKeyRef {
    std::uint64_t value = 0;
    explicit operator bool() const { return value != 0; }
    bool operator==(const HotKeyRef& other) const = default;
};

struct HotKeyRequest {
    std::uint32_t keyCode = 0;   // virtual key code, 0 to 127
    std::uint32_t modifiers = 0; // hot-key modifier bits; others are ignored
    HotKeyID id;
};

struct HotKeyOutcome {
    HotKeyStatus status = HotKeyStatus::invalid;
    HotKeyRef ref; // set when status is ok
};

// Registers one combination for this process. Throws MachineError when the machine's state cannot be
// read or written (nothing is registered then).
HotKeyOutcome registerHotKey(const HotKeyRequest& request);
// Registers several with one state update; outcomes in request order. A combination given twice is
// registered once, the second is alreadyExists.
std::vector<HotKeyOutcome> registerHotKeys(const std::vector<HotKeyRequest>& requests);
// Unregisters; invalid for a reference that is not registered. Throws MachineError as registering does
// (the hot key then stays registered).
HotKeyStatus unregisterHotKey(HotKeyRef ref);
// Unregisters several with one state update; unknown references are skipped.
void unregisterHotKeys(const std::vector<HotKeyRef>& refs);
// Unregisters the old references and registers the requests with one state update, so no other process
// sees the combinations free in between; outcomes as registerHotKeys gives them. An old reference made
// on another machine is withdrawn from that machine with an update of its own.
std::vector<HotKeyOutcome> replaceHotKeys(const std::vector<HotKeyRef>& old,
                                          const std::vector<HotKeyRequest>& requests);

// Who holds a combination now: the system (a reservation) or a running process.
struct HotKeyHolder {
    std::uint32_t keyCode = 0;
    std::uint32_t modifiers = 0;
    pid_t pid = 0; // 0 for a reservation of the system
    HotKeyID id;   // a process's identifier for it
};
// Reservations first, then registrations in the order they were made. Throws MachineError as
// registering does.
std::vector<HotKeyHolder> hotKeyHolders();

// A press of one of this process's hot keys.
struct HotKeyPress {
    HotKeyID id;
    std::uint32_t keyCode = 0;
    std::uint32_t modifiers = 0; // hot-key modifier bits
};

// Answers ok (or any status but eventNotHandled) when it took the press, eventNotHandled to pass it on.
using HotKeyHandler = std::function<HotKeyStatus(const HotKeyPress& press)>;

// The process's receiver of hot-key presses: follows the machine's key input and runs its handlers, in the
// order they were installed, on the main loop it was given, until one does not answer eventNotHandled.
// The application makes one and hands it to whatever installs a handler.
class HotKeyTarget {
  public:
    explicit HotKeyTarget(Scheduler& mainLoop);
    ~HotKeyTarget();
    HotKeyTarget(const HotKeyTarget&) = delete;
    HotKeyTarget& operator=(const HotKeyTarget&) = delete;

    struct Chain;

    // Keeps a handler installed; destroying or resetting it removes the handler, also for presses already
    // on their way. May outlive the target.
    class Installation {
      public:
        Installation() = default;
        Installation(Installation&& other) noexcept;
        Installation& operator=(Installation&& other) noexcept;
        ~Installation() { reset(); }
        void reset();
        bool isInstalled() const { return id_ != 0; }

      private:
        friend class HotKeyTarget;
        Installation(std::weak_ptr<Chain> chain, std::uint64_t id) : chain_(std::move(chain)), id_(id) {}
        std::weak_ptr<Chain> chain_;
        std::uint64_t id_ = 0;
    };

    [[nodiscard]] Installation installHandler(HotKeyHandler handler);

    // What the target does with each input event of the machine, on the main loop: a key-down (not an
    // auto-repeat) of a combination this process registered runs the handler chain. Returns the status of
    // the handler that took it, eventNotHandled when none did or the event is no press.
    HotKeyStatus dispatch(const InputEvent& event);

    Scheduler& mainLoop() const { return mainLoop_; }

  private:
    Scheduler& mainLoop_;
    std::shared_ptr<Chain> chain_;
    JournalSubscription subscription_;
};

} // namespace kivo::platform
