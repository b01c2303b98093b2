#pragma once

#include "common/Scheduler.h"
#include "core/input/Shortcut.h"
#include "platform/services/HotKeys.h"

#include <functional>
#include <memory>
#include <optional>

namespace kivo {

// One shortcut registered as a system-wide hot key, whose presses run onPress on the main thread. Each
// registration carries the signature "kTbc" and a number of its own, and the handler takes only presses
// of both, so two instances never take each other's presses. Main thread only.
class GlobalHotKey {
  public:
    static constexpr std::uint32_t signature = platform::fourCharCode("kTbc");

    // Installs the press handler on the application's hot-key target; presses are scheduled on main.
    GlobalHotKey(platform::HotKeyTarget& target, Scheduler& main);
    // Unregisters the hot key and removes the handler.
    ~GlobalHotKey();
    GlobalHotKey(const GlobalHotKey&) = delete;
    GlobalHotKey& operator=(const GlobalHotKey&) = delete;

    // Run on the main queue, on a later turn, after each press.
    void setOnPress(std::function<void()> onPress) { shared_->onPress = std::move(onPress); }

    // Registers the shortcut in place of the current one; nothing unregisters. The same shortcut again
    // while it is registered changes nothing; a registration that failed (the combination is taken) is
    // not reported and is tried again on the next call.
    void setShortcut(const std::optional<Shortcut>& shortcut);

    // The last registration could not reach the machine (its hot-key file did not read): the shortcut is
    // owed until registerAgain() reaches it.
    bool unreachable() const { return unreachable_; }
    // Registers the current shortcut again when it is not registered.
    void registerAgain();

    const std::optional<Shortcut>& current() const { return current_; }
    bool isRegistered() const { return static_cast<bool>(ref_); }
    // The identifier of the current registration (signature and its number); number 0 when none.
    platform::HotKeyID identifier() const { return {signature, number_}; }

    // The installed handler: takes presses of its own identifier, passes on every other one.
    platform::HotKeyStatus handleHotKeyEvent(const platform::HotKeyPress& press);

  private:
    struct Shared {
        std::function<void()> onPress;
        bool alive = true;
    };
    void unregister();

    Scheduler& main_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    platform::HotKeyTarget::Installation handler_;
    platform::HotKeyRef ref_;
    std::uint32_t number_ = 0;
    std::optional<Shortcut> current_;
    bool unreachable_ = false;
};

} // namespace kivo
