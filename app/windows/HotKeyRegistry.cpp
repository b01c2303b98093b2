/*
 * Turns a map of action shortcuts into system-wide hot keys and routes their presses back as
 * actions. registerShortcuts numbers the actions from 1 in map order, then keeps the refs the
 * platform accepted and a number-to-action table. handleHotKeyEvent is reached through the handler
 * installed in the constructor; it looks a press up in that table and posts the action to the main
 * scheduler. unregisterAll empties both. The shared alive flag makes a press posted before
 * destruction do nothing once it runs.
 */
#include "windows/HotKeyRegistry.h"

#include "platform/core/Machine.h"
#include "platform/services/Workspace.h"

namespace kivo {

// The handler calls back into this object; the destructor resets it only after the hot keys are
// withdrawn.
HotKeyRegistry::HotKeyRegistry(platform::HotKeyTarget& target, Scheduler& main) : main_(main) {
    handler_ = target.installHandler([this](const platform::HotKeyPress& press) { return handleHotKeyEvent(press); });
}

HotKeyRegistry::~HotKeyRegistry() {
    *alive_ = false;
    // A failed withdrawal is ignored here, and alive_ is already false, so a press posted earlier
    // does nothing.
    unregisterAll();
    handler_.reset();
}

HotKeyRegistration HotKeyRegistry::registerShortcuts(const std::map<std::string, Shortcut>& shortcuts) {
    // The map is already in ascending action order.
    std::vector<platform::HotKeyRequest> requests;
    std::vector<std::string> actions;
    for (const auto& [action, shortcut] : shortcuts) {
        // Numbers start at 1 and follow the map, so the first action is 1 and the third is 3; the
        // same index i+1 is used when the outcomes are read below.
        auto number = static_cast<std::uint32_t>(actions.size() + 1);
        requests.push_back({shortcut.keyCode, carbonModifiers(shortcut.modifiers), {signature, number}});
        actions.push_back(action);
    }
    // An empty map only withdraws the current set; unreachable reports whether that withdrawal
    // failed.
    if (requests.empty()) return {.refused = {}, .unreachable = !unregisterAll()};
    std::vector<platform::HotKeyOutcome> outcomes;
    try {
        // Withdrawing the old set and registering the new one is one update of the machine.
        outcomes = platform::replaceHotKeys(refs_, requests);
    } catch (const platform::MachineError&) {
        // Nobody refused anything: the old set is still registered, and stays until a registration reaches
        // the machine.
        return {.refused = {}, .unreachable = true};
    }
    refs_.clear();
    actionIDs_.clear();
    HotKeyRegistration registration;
    for (std::size_t i = 0; i < actions.size(); ++i) {
        // An action whose outcome is missing, not ok, or has no ref is refused. With actions a and
        // b where b is refused, actionIDs_ becomes {1: a} and refused is [b].
        if (i < outcomes.size() && outcomes[i].status == platform::HotKeyStatus::ok && outcomes[i].ref) {
            refs_.push_back(outcomes[i].ref);
            actionIDs_[static_cast<std::uint32_t>(i + 1)] = actions[i];
        } else {
            registration.refused.push_back(actions[i]);
        }
    }
    return registration;
}

bool HotKeyRegistry::unregisterAll() {
    // The table is cleared even when the machine cannot be written, so presses stop acting at once
    // while refs_ stay for a later withdrawal.
    actionIDs_.clear();
    if (!refs_.empty()) {
        try {
            platform::unregisterHotKeys(refs_);
        } catch (const platform::MachineError&) {
            return false;
        }
    }
    refs_.clear();
    return true;
}

platform::HotKeyStatus HotKeyRegistry::handleHotKeyEvent(const platform::HotKeyPress& press) {
    // A press under another signature is passed on to other handlers; a number of ours that is no
    // longer in the table is swallowed with ok.
    if (press.id.signature != signature) return platform::HotKeyStatus::eventNotHandled;
    auto it = actionIDs_.find(press.id.number);
    if (it == actionIDs_.end()) return platform::HotKeyStatus::ok;
    std::optional<pid_t> frontmost;
    // The frontmost application is read at the press, before posting; a failure leaves it absent.
    try {
        if (auto app = platform::workspace::frontmostApplication()) frontmost = app->pid;
    } catch (const platform::MachineError&) {
    }
    // The handler returns before any Accessibility work starts.
    main_.post([this, alive = alive_, action = it->second, frontmost] {
        if (*alive && onAction) onAction(action, frontmost);
    });
    return platform::HotKeyStatus::ok;
}

} // namespace kivo
