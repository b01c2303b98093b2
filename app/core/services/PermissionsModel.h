#pragma once

#include "common/Scheduler.h"
#include "common/Timer.h"
#include "core/base/NotificationCenter.h"
#include "core/base/SettingsFollower.h"
#include "core/base/StartUpSteps.h"
#include "core/process/HelperToolRunner.h"
#include "platform/services/Bundle.h"
#include "platform/services/UserDefaults.h"

#include <QObject>

#include <string>

namespace kivo {

struct PermissionsEnvironment {
    Scheduler& main;
    // Runs the reset command (the runner's strict form).
    HelperToolRunner tools;
    // The application's defaults ("permissionsSigningRequirement").
    platform::UserDefaults& defaults;
    // The running application's bundle: its identifier and code signature.
    const platform::Bundle& bundle;
    // Where the delegate posts that the application became active.
    NotificationCenter& notifications;
};

// The state of the two privacy permissions, Accessibility and Input Monitoring, re-read whenever the
// application becomes active and, while one reads as missing, every few seconds: a grant nothing announced
// is taken up without the user (a permissions file that could not be read is the start-up steps'). At creation it
// clears the system's decisions once after the application's code signature changed while the permissions do not work,
// so a rebuilt application is not stuck with stale entries. Lives on the main thread for the whole run; emits changed()
// after every refresh.
class PermissionsModel : public QObject {
    Q_OBJECT
  public:
    enum class Kind { accessibility = 0, inputMonitoring = 1 };

    static constexpr const char* signingRequirementKey = "permissionsSigningRequirement";
    static constexpr const char* resetCommandPath = "/usr/bin/tccutil";
    static constexpr Seconds resetTimeout{10.0};

    explicit PermissionsModel(PermissionsEnvironment environment, QObject* parent = nullptr);

    // Trusted for Accessibility.
    bool deviceControlGranted() const { return deviceControlGranted_; }
    // The event system lets this process listen to input.
    bool eventMonitoringGranted() const { return eventMonitoringGranted_; }
    // The HID manager lets this process listen to input.
    bool hidMonitoringGranted() const { return hidMonitoringGranted_; }
    // Input Monitoring counts as granted only when both views agree.
    bool inputMonitoringGranted() const { return eventMonitoringGranted_ && hidMonitoringGranted_; }
    // Allowed by the user, but this process started before that: it needs a restart.
    bool inputMonitoringNeedsRestart() const { return hidMonitoringGranted_ && !eventMonitoringGranted_; }
    bool allGranted() const { return deviceControlGranted_ && eventMonitoringGranted_ && hidMonitoringGranted_; }

    // Reads all three again; observers are told even when nothing changed.
    void refresh();
    // The permissions read again once their file reads after it could not be read (and the check of a
    // re-signed build that waited for them made then).
    std::vector<StartUpStep> startUpSteps();

    // The System Settings pane of a permission.
    static std::string permissionSettingsURL(Kind kind);

  signals:
    void changed();

  private:
    void resetPermissionsAfterResigning();
    void resetBothPermissions(const std::string& identifier);
    void settingsFileChanged();
    // Reads the three again; tells observers only of a change.
    void lookAgain();

    PermissionsEnvironment env_;
    bool deviceControlGranted_ = false;
    bool eventMonitoringGranted_ = false;
    bool hidMonitoringGranted_ = false;
    NotificationCenter::Observation activationObservation_;
    // The signature check waits while the settings file that holds the last signature, or the permissions
    // file that tells whether the permissions work, cannot be read.
    bool signatureCheckWaits_ = false;
    // The permissions file could not be read at the last refresh: owed to the start-up steps.
    bool permissionsUnread_ = false;
    platform::UserDefaults::Observation settingsObserver_;
    OneShotTimer lookAgain_;
};

} // namespace kivo
