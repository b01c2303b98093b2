#pragma once

#include "common/Scheduler.h"
#include "core/input/Shortcut.h"
#include "platform/services/HotKeys.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kivo {

// What one registration came to.
struct HotKeyRegistration {
    // The actions whose combination the system refused (another application or the system holds it).
    std::vector<std::string> refused;
    // The machine could not be read or written: nothing changed, and what was registered stays.
    bool unreachable = false;
};

// The window shortcuts as system-wide hot keys, all under the signature "somW" and numbered 1, 2, 3 … in
// ascending action order at each registration. A press reaches onAction on a later turn of the main
// queue with the action and the application that was in front at the press. Main thread only.
class HotKeyRegistry {
  public:
    static constexpr std::uint32_t signature = platform::fourCharCode("somW");

    HotKeyRegistry(platform::HotKeyTarget& target, Scheduler& main);
    ~HotKeyRegistry();
    HotKeyRegistry(const HotKeyRegistry&) = delete;
    HotKeyRegistry& operator=(const HotKeyRegistry&) = delete;

    std::function<void(const std::string& action, std::optional<pid_t> frontmost)> onAction;

    // Replaces every registration with these; the refused actions come in action order.
    HotKeyRegistration registerShortcuts(const std::map<std::string, Shortcut>& shortcuts);
    // False when the machine could not be written: no press acts any longer, and the registrations are
    // withdrawn by the next call that reaches the machine.
    bool unregisterAll();

    platform::HotKeyStatus handleHotKeyEvent(const platform::HotKeyPress& press);
    const std::map<std::uint32_t, std::string>& actionIDs() const { return actionIDs_; }

  private:
    Scheduler& main_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    platform::HotKeyTarget::Installation handler_;
    std::vector<platform::HotKeyRef> refs_;
    std::map<std::uint32_t, std::string> actionIDs_;
};

} // namespace kivo
