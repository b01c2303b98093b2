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
    refresh();
}

void PermissionsModel::refresh() {
    // A check that waited for the settings or the permissions file is made once both read.
    if (signatureCheckWaits_ && !env_.defaults.health().unreadable) {
        signatureCheckWaits_ = false;
        resetPermissionsAfterResigning();
    }
    deviceControlGranted_ = platform::accessibilityTrusted();
    eventMonitoringGranted_ = platform::listenEventPreflight();
    try {
        hidMonitoringGranted_ = platform::inputMonitoringGranted();
    } catch (const std::exception&) {
        hidMonitoringGranted_ = false; // an unreadable permissions file grants nothing
    }
    permissionsUnread_ = !platform::readPrivacyPermissions();
    if (allGranted() || permissionsUnread_)
        lookAgain_.stop();
    else
        lookAgain_.start(lookAgainDelay, [this] { lookAgain(); });
    emit changed();
}

std::vector<StartUpStep> PermissionsModel::startUpSteps() {
    return {{.name = "permissions",
             .file = "permissions",
             .does = "reads the permissions (every feature decides again what they allow) and makes the check of a "
                     "re-signed build that waited for them",
             .run = [this] { lookAgain(); },
             .owed = [this] { return permissionsUnread_; }}};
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
    if (stored != requirement) {
        // A permissions file that cannot be read tells nothing of whether they work: the check waits for it.
        auto permissions = platform::readPrivacyPermissions();
        if (!permissions) {
            signatureCheckWaits_ = true;
            return;
        }
        // Permissions that work are left alone, whatever the signature.
        if (!(permissions->accessibilityTrusted && permissions->listenEventPreflight))
            resetBothPermissions(*identifier);
    }
    env_.defaults.set(signingRequirementKey, platform::DefaultValue::string(*requirement));
}

void PermissionsModel::resetBothPermissions(const std::string& identifier) {
    for (const char* service : {"Accessibility", "ListenEvent"}) {
        try {
            env_.tools.runChecked(resetCommandPath, {"reset", service, identifier}, resetTimeout);
        } catch (const std::exception&) {
            // A failed or hung reset is not repeated: the requirement is stored all the same.
        }
    }
}

} // namespace kivo
