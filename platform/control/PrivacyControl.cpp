/*
 * Keeps privacy permissions in the permissionsService state: a boolean per permission key, a grant
 * record for input monitoring with the host boot id and seconds since boot, and the reset command
 * fault. setPrivacyPermission writes the state and then posts privacyChangedEvent.
 * inputMonitoringGrantTime returns the grant time only while the permission holds and the record
 * is from the current boot.
 */
#include "platform/control/PrivacyControl.h"

#include "platform/core/HostBoot.h"
#include "platform/core/Journal.h"
#include "platform/core/StateStore.h"
#include "platform/state/PrivacyState.h"

namespace kivo::platform {

namespace {
constexpr const char* service = permissionsService;
constexpr const char* grantKey = inputMonitoringGrantKey;
constexpr const char* faultKey = resetCommandFaultKey;

// Every service other than accessibility maps to inputMonitoringKey.
const char* stateKey(PrivacyService which) {
    return which == PrivacyService::accessibility ? accessibilityKey : inputMonitoringKey;
}
} // namespace

void setPrivacyPermission(const std::filesystem::path& root, PrivacyService which, bool granted, GrantTime when) {
    updateState(root, service, [&](nlohmann::json& state) {
        // The old value is read before it is overwritten, so a change from not granted can be told
        // apart.
        bool was = booleanField(state, stateKey(which), false);
        state[stateKey(which)] = granted;
        if (which != PrivacyService::listenEvent) return;
        // Only listenEvent keeps a grant record. It is cleared on revoke or when the grant counts
        // as before running processes, and written only when the permission was not granted
        // before, so granting again keeps the first time.
        if (!granted || when == GrantTime::beforeRunningProcesses)
            state.erase(grantKey);
        else if (!was)
            state[grantKey] = {{"boot", hostBootID()}, {"at", secondsSinceBoot()}};
    });
    // The permission has changed; a journal that cannot take the news does not make that untrue.
    tryPostJournalEvent(root, privacyChangedEvent, {{"service", privacyServiceName(which)}, {"granted", granted}});
}

void resetPrivacyPermission(const std::filesystem::path& root, PrivacyService which) {
    // Resetting is a revoke with the default grant time.
    setPrivacyPermission(root, which, false);
}

void setResetCommandFault(const std::filesystem::path& root, ResetCommandFault fault) {
    updateState(root, service, [&](nlohmann::json& state) {
        if (fault == ResetCommandFault::none)
            state.erase(faultKey);
        else
            state[faultKey] = fault == ResetCommandFault::fail ? "fail" : "hang";
    });
}

ResetCommandFault resetCommandFault(const std::filesystem::path& root) {
    auto state = readState(root, service);
    auto fault = state.find(faultKey);
    // A missing key or a non-string value counts as no fault.
    if (fault == state.end() || !fault->is_string()) return ResetCommandFault::none;
    if (*fault == "fail") return ResetCommandFault::fail;
    if (*fault == "hang") return ResetCommandFault::hang;
    // Unrecognised strings also count as no fault.
    return ResetCommandFault::none;
}

std::optional<double> inputMonitoringGrantTime(const std::filesystem::path& root) {
    auto state = readState(root, service);
    auto grant = state.find(grantKey);
    if (!booleanField(state, inputMonitoringKey, false) || grant == state.end() || !grant->is_object())
        return std::nullopt;
    // A record from another boot gives nothing, since its seconds since boot do not count from the
    // current boot.
    if (grant->value("boot", std::string()) != hostBootID()) return std::nullopt;
    auto at = grant->find("at");
    if (at == grant->end() || !at->is_number()) return std::nullopt;
    return at->get<double>();
}

} // namespace kivo::platform
