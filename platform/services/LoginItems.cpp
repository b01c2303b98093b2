/*
 * Keeps the main application's login-item status in the machine's "loginitems" state and converts
 * it to and from its stored names. Register and unregister share one update of the state file,
 * which first looks in the state for a failure configured for that operation and, if there is
 * none, stores the new status. A journal event is posted only after that update succeeds. Reads
 * take the status from the state file on every call.
 */
#include "platform/services/LoginItems.h"

#include "platform/core/Journal.h"
#include "platform/core/LockError.h"
#include "platform/core/Machine.h"
#include "platform/core/StateStore.h"
#include "platform/state/LoginItemsState.h"

#include <functional>

namespace kivo::platform {

namespace {
// Changes the status unless the operation is set to fail; throws the failure's description then.
LoginItemStatus change(const std::string& operation,
                       const std::function<LoginItemStatus(const nlohmann::json&)>& next) {
    auto root = machineRoot();
    LoginItemStatus status{};
    // Set inside the callback and thrown only after updateState returns, so a configured failure
    // is reported without throwing out of the update. The callback returns before it touches the
    // state.
    std::optional<std::string> failure;
    try {
        updateState(root, loginItemsService, [&](nlohmann::json& state) {
            failure = loginItemFailureIn(state, operation);
            if (failure) return;
            status = next(state);
            state["status"] = loginItemStatusName(status);
        });
    } catch (const LockError& error) {
        throw LoginItemMachineError(error.what(), error.error());
    } catch (const MachineError& error) {
        throw LoginItemMachineError(error.what(), 0);
    }
    if (failure) throw LoginItemError(*failure);
    return status;
}
} // namespace

std::string loginItemStatusName(LoginItemStatus status) {
    switch (status) {
    case LoginItemStatus::notRegistered: return "notRegistered";
    case LoginItemStatus::enabled: return "enabled";
    case LoginItemStatus::requiresApproval: return "requiresApproval";
    case LoginItemStatus::notFound: return "notFound";
    }
    return "notRegistered";
}

std::optional<LoginItemStatus> loginItemStatusFromName(const std::string& name) {
    // Linear search over the four names; any other text, including a different capitalization,
    // gives nothing.
    for (auto status : {LoginItemStatus::notRegistered, LoginItemStatus::enabled, LoginItemStatus::requiresApproval,
                        LoginItemStatus::notFound})
        if (loginItemStatusName(status) == name) return status;
    return std::nullopt;
}

LoginItemStatus loginItemStatusIn(const nlohmann::json& state) {
    auto status = state.find("status");
    if (status == state.end() || !status->is_string()) return LoginItemStatus::notRegistered;
    // An unknown name, like a missing or non-string status, reads as not registered; e.g.
    // {"status": 3} gives notRegistered.
    return loginItemStatusFromName(status->get<std::string>()).value_or(LoginItemStatus::notRegistered);
}

std::optional<std::string> loginItemFailureIn(const nlohmann::json& state, const std::string& operation) {
    auto failures = state.find("failures");
    if (failures == state.end() || !failures->is_object()) return std::nullopt;
    auto failure = failures->find(operation);
    if (failure == failures->end() || !failure->is_string()) return std::nullopt;
    return failure->get<std::string>();
}

namespace loginItems {

LoginItemStatus mainAppStatus() { return readMainAppStatus().value_or(LoginItemStatus::notRegistered); }

std::optional<LoginItemStatus> readMainAppStatus() {
    try {
        return loginItemStatusIn(readState(loginItemsService));
    } catch (const MachineError&) {
        return std::nullopt;
    }
}

void registerMainApp() {
    auto status = change("register", [](const nlohmann::json& state) {
        // With "approvalRequired": true the item becomes requiresApproval, otherwise enabled.
        return booleanField(state, "approvalRequired", false) ? LoginItemStatus::requiresApproval
                                                              : LoginItemStatus::enabled;
    });
    tryPostJournalEvent(loginItemRegisteredEvent, {{"status", loginItemStatusName(status)}});
}

void unregisterMainApp() {
    change("unregister", [](const nlohmann::json&) { return LoginItemStatus::notRegistered; });
    tryPostJournalEvent(loginItemUnregisteredEvent);
}

void openLoginItemsSettings() { postJournalEvent(loginItemsSettingsOpenedEvent); }

} // namespace loginItems

} // namespace kivo::platform
