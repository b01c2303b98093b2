/*
 * Turns the permissions state into this process's view of Accessibility trust and Input
 * Monitoring, and maps the two services to and from the reset command's names.
 * accessibilityTrusted and listenEventPreflight each make their own call to
 * readPrivacyPermissions.
 */
#include "platform/services/Privacy.h"

#include "platform/core/HostBoot.h"
#include "platform/core/StateStore.h"
#include "platform/state/PrivacyState.h"

namespace kivo::platform {

namespace {
std::optional<nlohmann::json> readPermissions() {
    try {
        // Any exception while reading counts as unreadable, and callers turn that into no
        // permission.
        return readState(permissionsService);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Whether this process started after the recorded grant. A process that started within a clock tick
// before it counts as started after it.
bool startedAfterGrant(const nlohmann::json& grant) {
    // Each case that cannot place the grant after the start (no record, another boot, no time,
    // unknown start) counts as started after it.
    if (!grant.is_object()) return true;
    auto boot = grant.find("boot");
    if (boot == grant.end() || !boot->is_string() || boot->get<std::string>() != hostBootID()) return true;
    auto at = grant.find("at");
    if (at == grant.end() || !at->is_number()) return true;
    auto start = thisProcessStart();
    if (!start) return true;
    // Example: a start at 100.0 with a tick of 0.01, against a grant at 100.005, gives 100.01 >
    // 100.005, so the process counts as started after the grant.
    return start->start + start->tick > at->get<double>();
}
} // namespace

std::optional<PrivacyPermissions> readPrivacyPermissions() {
    auto state = readPermissions();
    if (!state) return std::nullopt;
    PrivacyPermissions permissions;
    permissions.accessibilityTrusted = booleanField(*state, accessibilityKey, false);
    if (booleanField(*state, inputMonitoringKey, false)) {
        auto grant = state->find(inputMonitoringGrantKey);
        // Without a recorded grant, the permission predates every running process.
        permissions.listenEventPreflight = grant == state->end() || startedAfterGrant(*grant);
    }
    return permissions;
}

bool accessibilityTrusted() {
    auto permissions = readPrivacyPermissions();
    return permissions && permissions->accessibilityTrusted;
}

bool listenEventPreflight() {
    auto permissions = readPrivacyPermissions();
    return permissions && permissions->listenEventPreflight;
}

std::optional<PrivacyService> privacyServiceFromName(const std::string& name) {
    if (name == "Accessibility") return PrivacyService::accessibility;
    if (name == "ListenEvent") return PrivacyService::listenEvent;
    return std::nullopt;
}

std::string privacyServiceName(PrivacyService which) {
    return which == PrivacyService::accessibility ? "Accessibility" : "ListenEvent";
}

} // namespace kivo::platform
