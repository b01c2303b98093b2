#include "core/services/PermissionsModel.h"

#include "platform/services/CodeSigning.h"
#include "platform/services/Hid.h"
#include "platform/services/Privacy.h"

#include <QSignalBlocker>

namespace kivo {

namespace {
// How long a permission that reads as missing waits before it is read again.
constexpr Seconds lookAgainDelay{5.0};
} // namespace

PermissionsModel::PermissionsModel(PermissionsEnvironment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)), lookAgain_(env_.main) {
    resetPermissionsAfterResigning();
    refresh();
    // Delivered on a later turn of the main queue; the observation ends with the model.
    activationObservation_ =
        env_.notifications.addObserver(applicationDidBecomeActiveNotification, env_.main, [this] { refresh(); });
    settingsObserver_ = followSettingsFile(env_.defaults, env_.main, {}, [this] { settingsFileChanged(); });
}

void PermissionsModel::settingsFileChanged() {
    if (!signatureCheckWaits_ || env_.defaults.health().unreadable) return;
    signatureCheckWaits_ = false;
    resetPermissionsAfterResigning();
    refresh();
}

void PermissionsModel::refresh() {
    deviceControlGranted_ = platform::accessibilityTrusted();
    eventMonitoringGranted_ = platform::listenEventPreflight();
    try {
        hidMonitoringGranted_ = platform::inputMonitoringGranted();
    } catch (const std::exception&) {
        hidMonitoringGranted_ = false; // an unreadable permissions file grants nothing
    }
    if (allGranted())
        lookAgain_.stop();
    else
        lookAgain_.start(lookAgainDelay, [this] { lookAgain(); });
    emit changed();
}

void PermissionsModel::lookAgain() {
    const bool deviceControl = deviceControlGranted_;
    const bool eventMonitoring = eventMonitoringGranted_;
    const bool hidMonitoring = hidMonitoringGranted_;
    QSignalBlocker quiet(this);
    refresh();
    if (deviceControl == deviceControlGranted_ && eventMonitoring == eventMonitoringGranted_ &&
        hidMonitoring == hidMonitoringGranted_)
        return;
    quiet.unblock();
    emit changed();
}

std::string PermissionsModel::permissionSettingsURL(Kind kind) {
    return std::string("x-apple.systempreferences:com.apple.preference.security?") +
           (kind == Kind::accessibility ? "Privacy_Accessibility" : "Privacy_ListenEvent");
}

void PermissionsModel::resetPermissionsAfterResigning() {
    auto identifier = env_.bundle.identifier();
    if (!identifier) return;
    // Without a readable signature the next launch tries again.
    auto requirement = platform::designatedRequirement(env_.bundle);
    if (!requirement) return;
    auto stored = env_.defaults.string(signingRequirementKey);
    // Not knowing the last signature is not a new one: resetting now could take away working permissions.
    if (env_.defaults.health().unreadable) {
        signatureCheckWaits_ = true;
        return;
    }
    // Permissions that work are left alone, whatever the signature.
    if (stored != requirement && !(platform::accessibilityTrusted() && platform::listenEventPreflight())) {
        for (const char* service : {"Accessibility", "ListenEvent"}) {
            try {
                env_.tools.runChecked(resetCommandPath, {"reset", service, *identifier}, resetTimeout);
            } catch (const std::exception&) {
                // A failed or hung reset is not repeated: the requirement is stored all the same.
            }
        }
    }
    env_.defaults.set(signingRequirementKey, platform::DefaultValue::string(*requirement));
}

} // namespace kivo
