#include "mouse/TurboClicker.h"

#include <algorithm>
#include <atomic>

namespace kivo {

using platform::InputEventType;

namespace {
struct Settings {
    MouseEnhancements record;
    std::set<std::uint64_t> senders;
};

bool turboActive(const MouseEnhancements& record) {
    return (record.turboLeftClick || record.turboRightClick) && !record.turboPaused;
}
} // namespace

struct TurboClicker::Core : std::enable_shared_from_this<TurboClicker::Core> {
    explicit Core(TurboClickerEnvironment env) : env(std::move(env)), timer(this->env.queue) {}

    const TurboClickerEnvironment env;
    std::weak_ptr<platform::EventTap> tap; // under settingsLock
    // Swapped whole by the main thread; the callback copies the pointer under the lock.
    std::mutex settingsLock;
    std::shared_ptr<const Settings> settings = std::make_shared<Settings>();

    // Queue only.
    OneShotTimer timer;
    std::optional<int> button;
    std::uint64_t postedModifiers = 0;
    bool lastPostedDown = false;
    // Real releases of each button as the tap saw them, and how many had been seen when the last
    // synthetic down was posted: a release seen after that down already closes the click.
    std::atomic<std::uint64_t> realUps[2] = {0, 0};
    std::uint64_t realUpsAtLastDown = 0;

    std::shared_ptr<const Settings> currentSettings() {
        std::lock_guard lock(settingsLock);
        return settings;
    }

    double nextInterval(const MouseEnhancements& record) const {
        return env.uniform ? record.nextTurboInterval(env.uniform) : record.nextTurboInterval();
    }

    void arm(int which, const MouseEnhancements& record) {
        std::weak_ptr<Core> weak = weak_from_this();
        timer.start(Seconds(nextInterval(record)), [weak, which, record] {
            if (auto core = weak.lock()) core->fire(which, record);
        });
    }

    void beginRepeat(int which, const MouseEnhancements& record) {
        endRepeat(std::nullopt);
        button = which;
        arm(which, record);
    }

    void fire(int which, const MouseEnhancements& record) {
        if (button != which) return;
        if (env.input.hidButtonDown(which)) {
            auto flags = env.input.hidModifierFlags();
            std::uint64_t mods = flags.value_or(0) & deviceIndependentModifierMask;
            if (flags) {
                auto location = env.input.pointerLocation().value_or(std::make_pair(0.0, 0.0));
                SyntheticEvent up{.type = which == 0 ? InputEventType::leftMouseUp : InputEventType::rightMouseUp,
                                  .flags = mods,
                                  .x = location.first,
                                  .y = location.second,
                                  .button = which,
                                  .clickState = 1};
                SyntheticEvent down = up;
                down.type = which == 0 ? InputEventType::leftMouseDown : InputEventType::rightMouseDown;
                if (env.input.post(up, TapPoint::hid)) lastPostedDown = false;
                if (env.input.post(down, TapPoint::hid)) {
                    lastPostedDown = true;
                    realUpsAtLastDown = realUps[which].load();
                }
            }
            postedModifiers = flags ? mods : 0;
            arm(which, record);
            return;
        }
        // The HID system has the button up: its release is on its way to the application and closes the
        // click itself.
        finish(End::releaseOnItsWay);
    }

    // How a repeat ends: by the release the tap saw, by a timer that found the button up, or called off
    // (paused, switched off, the tap removed) whether or not the user still holds the button.
    enum class End { released, releaseOnItsWay, calledOff };

    void endRepeat(std::optional<int> only) {
        if (only && button != only) return;
        finish(only ? End::released : End::calledOff);
    }

    void finish(End how) {
        timer.stop();
        auto ended = button;
        button.reset();
        // A button still held gets its up from the user's release, which reaches the application with
        // or without the tap.
        bool stillHeld = ended && how == End::calledOff && env.input.hidButtonDown(*ended);
        // A repeat whose last synthetic event was a down ends with a marked up, so no button stays down,
        // unless a real release came after that down or is on its way: the application has its up then.
        if (ended && lastPostedDown && how != End::releaseOnItsWay && !stillHeld &&
            realUps[*ended].load() == realUpsAtLastDown) {
            auto location = env.input.pointerLocation().value_or(std::make_pair(0.0, 0.0));
            env.input.post({.type = *ended == 0 ? InputEventType::leftMouseUp : InputEventType::rightMouseUp,
                            .x = location.first,
                            .y = location.second,
                            .button = *ended,
                            .clickState = 1},
                           TapPoint::hid);
        }
        lastPostedDown = false;
        if (postedModifiers != 0) {
            postedModifiers = 0;
            // A zero-length scroll without flags tells the system the synthetic modifiers are gone.
            env.input.post({.type = InputEventType::scrollWheel, .wheelCount = 1}, TapPoint::session);
        }
    }

    void handleEvent(const platform::InputEvent& event) {
        using T = InputEventType;
        if (event.type == T::tapDisabledByTimeout || event.type == T::tapDisabledByUserInput) {
            std::shared_ptr<platform::EventTap> port;
            {
                std::lock_guard lock(settingsLock);
                port = tap.lock();
            }
            if (port) port->setEnabled(true);
            return;
        }
        if (event.isOwnEvent()) return;
        auto self = shared_from_this();
        if (event.type == T::leftMouseDown || event.type == T::rightMouseDown) {
            auto current = currentSettings();
            const auto& record = current->record;
            bool left = event.type == T::leftMouseDown;
            if (!turboActive(record) || !(left ? record.turboLeftClick : record.turboRightClick)) return;
            if (event.senderID == 0 || !current->senders.contains(event.senderID)) return;
            auto window = event.integerField(mouseField::windowUnderPointer);
            if (window > 0 && env.input.windowOwner(window) == env.processID) return;
            env.queue.post([self, left, current] { self->beginRepeat(left ? 0 : 1, current->record); });
        } else if (event.type == T::leftMouseUp || event.type == T::rightMouseUp) {
            int which = event.type == T::leftMouseUp ? 0 : 1;
            ++realUps[which];
            env.queue.post([self, which] { self->endRepeat(which); });
        }
    }
};

TurboClicker::TurboClicker(TurboClickerEnvironment environment)
    : env_(environment), core_(std::make_shared<Core>(std::move(environment))) {}

TurboClicker::~TurboClicker() {
    if (port_) port_->invalidate();
    // The timer belongs to the queue: it is stopped there, and the core goes with the last task.
    auto core = std::move(core_);
    env_.queue.post([core] { core->finish(Core::End::calledOff); });
}

void TurboClicker::start() {
    if (port_) return;
    std::weak_ptr<Core> weak = core_;
    auto tap = platform::EventTap::create(
        platform::eventMaskBit(InputEventType::leftMouseDown) | platform::eventMaskBit(InputEventType::leftMouseUp) |
            platform::eventMaskBit(InputEventType::rightMouseDown) |
            platform::eventMaskBit(InputEventType::rightMouseUp),
        [weak](const platform::InputEvent& event) -> std::optional<platform::InputEvent> {
            if (auto core = weak.lock()) core->handleEvent(event);
            return std::nullopt; // a listen-only tap's answer is not used
        },
        platform::TapPlacement::tail, platform::TapMode::listenOnly);
    if (!tap || !tap->createRunLoopSource()) return;
    port_ = std::move(tap);
    {
        std::lock_guard lock(core_->settingsLock);
        core_->tap = port_;
    }
    port_->addToRunLoop(env_.tapThread);
    port_->setEnabled(true);
}

void TurboClicker::stop() {
    if (port_) {
        port_->removeFromRunLoop();
        port_->invalidate();
        port_.reset();
    }
    auto core = core_;
    env_.queue.post([core] { core->endRepeat(std::nullopt); });
}

void TurboClicker::updateSettings(const MouseEnhancements& record) {
    {
        std::lock_guard lock(core_->settingsLock);
        auto next = std::make_shared<Settings>(*core_->settings);
        next->record = record;
        core_->settings = std::move(next);
    }
    if (!turboActive(record)) {
        auto core = core_;
        env_.queue.post([core] { core->endRepeat(std::nullopt); });
    }
}

void TurboClicker::setAllowedSenders(std::set<std::uint64_t> senders) {
    std::lock_guard lock(core_->settingsLock);
    auto next = std::make_shared<Settings>(*core_->settings);
    next->senders = std::move(senders);
    core_->settings = std::move(next);
}

void TurboClicker::handleEvent(const platform::InputEvent& event) { core_->handleEvent(event); }

std::optional<int> TurboClicker::repeatingButton() const { return core_->button; }

} // namespace kivo
