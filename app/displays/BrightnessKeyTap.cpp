/*
 * Watches system-defined key events on the event-tap thread and swallows the two brightness keys
 * while capture is on. Each captured key-down is posted to the main scheduler as an up/down,
 * fine/coarse step. decideBrightnessKey holds the per-event rules as a pure function over the
 * event, the capture flag and the set of swallowed key-downs. handleEvent runs those rules for
 * both the tap callback and handle(). The callback reaches state only through the shared Shared
 * block, so it can keep running after the object has begun stopping.
 */
#include "displays/BrightnessKeyTap.h"

namespace kivo {

using platform::InputEvent;
using platform::InputEventType;
namespace key = brightnessKeyEvent;

// When the system turns the tap off for being slow or on user input, the event passes and the tap
// is switched back on.
BrightnessKeyDecision decideBrightnessKey(const InputEvent& event, bool capture, std::set<std::int64_t>& capturedKeys) {
    if (event.type == InputEventType::tapDisabledByTimeout || event.type == InputEventType::tapDisabledByUserInput)
        return {.swallow = false, .reenableTap = true, .step = std::nullopt};
    if (event.type != InputEventType::systemDefined ||
        event.integerField(key::subtypeField) != key::auxiliaryControlButtons)
        return {};
    auto data = event.integerField(key::dataField);
    // The key code sits in bits 16 to 31, so bits 17 to 31 equal 1 only for codes 2 and 3:
    // brightness up and down.
    if (((data >> 17) & 0x7FFF) != 1) return {};
    auto code = (data >> 16) & 0xFFFF;
    auto state = (data >> 8) & 0xFF;
    if (state == key::keyDownState) {
        // Dropping the code means a later key-up is passed through, since its key-down was.
        if (!capture) {
            capturedKeys.erase(code);
            return {};
        }
        // The key-up is then swallowed even if capture turns off before release. Example: a
        // key-down under capture is swallowed, capture goes off, and the key-up still finds its
        // code and is swallowed.
        capturedKeys.insert(code);
        bool fine = (event.flags & key::optionFlag) && (event.flags & key::shiftFlag);
        return {.swallow = true, .reenableTap = false, .step = std::make_pair(code == key::brightnessUpKey, fine)};
    }
    // Any other state is treated as a release, swallowed only when its key-down was.
    return {.swallow = capturedKeys.erase(code) > 0, .reenableTap = false, .step = std::nullopt};
}

// What the callback shares with the main thread. The capture switch has its own lock, held only for
// one read or write; the step callback is set once, before the tap starts.
struct BrightnessKeyTap::Shared {
    mutable std::mutex captureLock;
    bool capture = false;
    std::set<std::int64_t> capturedKeys; // the tap thread's alone
    std::function<void(bool, bool)> onStep;
    // Guards the weak handle that the tap thread reads to re-enable the tap, which start and stop
    // write on the main thread.
    std::mutex portLock;
    std::weak_ptr<platform::EventTap> port;
};

BrightnessKeyTap::BrightnessKeyTap(Scheduler& main, std::function<Scheduler&()> runLoop)
    : main_(main), runLoop_(std::move(runLoop)), shared_(std::make_shared<Shared>()) {}

BrightnessKeyTap::~BrightnessKeyTap() { stop(); }

void BrightnessKeyTap::setOnStep(std::function<void(bool, bool)> onStep) { shared_->onStep = std::move(onStep); }

void BrightnessKeyTap::setCaptureState(bool capture) {
    std::lock_guard lock(shared_->captureLock);
    shared_->capture = capture;
}

bool BrightnessKeyTap::captureState() const {
    std::lock_guard lock(shared_->captureLock);
    return shared_->capture;
}

namespace {
std::optional<InputEvent> handleEvent(auto& shared, Scheduler& main, const InputEvent& event) {
    bool capture = false;
    // Only system-defined events use the flag, so others skip the lock.
    if (event.type == InputEventType::systemDefined) {
        std::lock_guard lock(shared.captureLock);
        capture = shared.capture;
    }
    auto decision = decideBrightnessKey(event, capture, shared.capturedKeys);
    if (decision.reenableTap) {
        std::shared_ptr<platform::EventTap> port;
        {
            std::lock_guard lock(shared.portLock);
            // Locking the weak pointer keeps the tap alive through setEnabled; after stop it is
            // empty and nothing is re-enabled.
            port = shared.port.lock();
        }
        if (port) port->setEnabled(true);
    }
    if (decision.step && shared.onStep) {
        // The callback and the step are copied into the task, so the main thread needs nothing
        // from the tap thread.
        main.post([onStep = shared.onStep, step = *decision.step] { onStep(step.first, step.second); });
    }
    // An empty result removes the event; returning it lets it go on.
    if (decision.swallow) return std::nullopt;
    return event;
}
} // namespace

std::optional<InputEvent> BrightnessKeyTap::handle(const InputEvent& event) {
    return handleEvent(*shared_, main_, event);
}

bool BrightnessKeyTap::start() {
    if (port_) return true;
    if (!runLoop_) return false;
    auto port = platform::EventTap::create(
        platform::eventMaskBit(InputEventType::systemDefined),
        // Holds what it uses, not the tap: a callback may still finish after stop().
        [shared = shared_, &main = main_](const InputEvent& event) { return handleEvent(*shared, main, event); },
        platform::TapPlacement::head, platform::TapMode::active);
    // Creation can fail, and the tap then stays off.
    if (!port) return false;
    {
        std::lock_guard lock(shared_->portLock);
        // The handle is stored before the tap is enabled, so a disable that arrives at once can
        // already be undone.
        shared_->port = port;
    }
    port_ = std::move(port);
    port_->addToRunLoop(runLoop_());
    port_->setEnabled(true);
    return true;
}

void BrightnessKeyTap::stop() {
    if (!port_) return;
    // After removal no callback starts, so `this` is not used once the tap is gone.
    port_->removeFromRunLoop();
    port_->invalidate();
    {
        std::lock_guard lock(shared_->portLock);
        shared_->port.reset();
    }
    port_.reset();
}

bool BrightnessKeyTap::isRunning() const { return port_ != nullptr; }

} // namespace kivo
