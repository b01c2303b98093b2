/*
 * Edits the loginItemsService state: a "status" name, an "approvalRequired" flag and a "failures"
 * object keyed by operation. Readers go through readState and the interpretation helpers of
 * LoginItemsState.h.
 */
#include "platform/control/LoginItemsControl.h"

#include "platform/core/StateStore.h"
#include "platform/state/LoginItemsState.h"

#include <stdexcept>

namespace kivo::platform {

void setLoginItemStatus(const std::filesystem::path& root, LoginItemStatus status) {
    // The status is stored by name, in the form loginItemStatusName gives.
    updateState(root, loginItemsService, [&](nlohmann::json& state) { state["status"] = loginItemStatusName(status); });
}

void setLoginItemApprovalRequired(const std::filesystem::path& root, bool required) {
    updateState(root, loginItemsService, [&](nlohmann::json& state) { state["approvalRequired"] = required; });
}

bool loginItemApprovalRequired(const std::filesystem::path& root) {
    // Absent means false.
    return booleanField(readState(root, loginItemsService), "approvalRequired", false);
}

bool approveLoginItem(const std::filesystem::path& root) {
    bool waiting = false;
    updateState(root, loginItemsService, [&](nlohmann::json& state) {
        // Only a requiresApproval status becomes enabled; any other status stays as it is and the
        // result is false.
        waiting = loginItemStatusIn(state) == LoginItemStatus::requiresApproval;
        if (waiting) state["status"] = loginItemStatusName(LoginItemStatus::enabled);
    });
    return waiting;
}

void setLoginItemFailure(const std::filesystem::path& root, const std::string& operation,
                         const std::optional<std::string>& description) {
    // The operation is checked before the state is touched, so an invalid call changes nothing.
    if (operation != "register" && operation != "unregister")
        throw std::invalid_argument("unknown login-item operation \"" + operation + "\"");
    updateState(root, loginItemsService, [&](nlohmann::json& state) {
        if (!state.contains("failures") || !state["failures"].is_object()) state["failures"] = nlohmann::json::object();
        // A nullopt description erases the entry, so that operation succeeds again.
        if (description)
            state["failures"][operation] = *description;
        else
            state["failures"].erase(operation);
    });
}

std::optional<std::string> loginItemFailure(const std::filesystem::path& root, const std::string& operation) {
    return loginItemFailureIn(readState(root, loginItemsService), operation);
}

} // namespace kivo::platform
