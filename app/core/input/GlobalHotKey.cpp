#include "core/input/GlobalHotKey.h"

#include "platform/core/Machine.h"

#include <atomic>

namespace kivo {

namespace {
// Numbers are never reused in a run, so a press of a withdrawn registration matches no instance.
std::uint32_t nextRegistrationNumber() {
    static std::atomic<std::uint32_t> next{1};
    return next++;
}
} // namespace

GlobalHotKey::GlobalHotKey(platform::HotKeyTarget& target, Scheduler& main)
    : main_(main),
      handler_(target.installHandler([this](const platform::HotKeyPress& press) { return handleHotKeyEvent(press); })) {
}

GlobalHotKey::~GlobalHotKey() {
    shared_->alive = false;
    handler_.reset();
    unregister();
}

void GlobalHotKey::unregister() {
    if (!ref_) return;
    try {
        platform::unregisterHotKey(ref_);
    } catch (const std::exception&) {
        // A machine that cannot be written keeps the record; the press no longer reaches this instance.
    }
    ref_ = {};
    number_ = 0;
}

void GlobalHotKey::setShortcut(const std::optional<Shortcut>& shortcut) {
    if (!shortcut && !current_) return;
    if (shortcut && current_ && *shortcut == *current_ && ref_) return;
    unregister();
    current_ = shortcut;
    unreachable_ = false;
    if (!shortcut) return;
    auto number = nextRegistrationNumber();
    try {
        auto outcome = platform::registerHotKey(
            {shortcut->keyCode, carbonModifiers(shortcut->modifiers), platform::HotKeyID{signature, number}});
        if (outcome.status != platform::HotKeyStatus::ok) return;
        ref_ = outcome.ref;
        number_ = number;
    } catch (const platform::MachineError&) {
        // Not reported: the owner sees no press, and it is owed until the machine takes it.
        unreachable_ = true;
    } catch (const std::exception&) {
        // Not reported: the owner sees no press, and the next call tries again.
    }
}

void GlobalHotKey::registerAgain() {
    if (!current_ || ref_) return;
    const auto shortcut = current_;
    current_.reset();
    setShortcut(shortcut);
}

platform::HotKeyStatus GlobalHotKey::handleHotKeyEvent(const platform::HotKeyPress& press) {
    if (!ref_ || press.id != identifier()) return platform::HotKeyStatus::eventNotHandled;
    if (shared_->onPress)
        main_.post([shared = shared_] {
            if (shared->alive && shared->onPress) shared->onPress();
        });
    return platform::HotKeyStatus::ok;
}

} // namespace kivo
