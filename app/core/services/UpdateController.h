#pragma once

#include "common/Scheduler.h"
#include "core/base/SettingsFollower.h"
#include "core/services/UpdaterDelegate.h"
#include "core/updates/Updater.h"
#include "platform/services/Bundle.h"
#include "platform/services/UserDefaults.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kivo {

struct UpdateEnvironment {
    Scheduler& main;
    Scheduler& background; // the updater's worker
    platform::UserDefaults& defaults;
    // The running application's bundle: the update settings of its information file, and the folder
    // an update replaces.
    const platform::Bundle& bundle;
    UpdateUserDriver* userDriver = nullptr; // the updater's windows; none in tests that do not look
    // Once the new bundle is in place, just before the restart: the application's quitting mark and no
    // attached sheet.
    std::function<void()> willInstallUpdate;
    // Once the new bundle is in place: restarts kivo from it.
    std::function<void()> relaunch;
    UpdateFetch fetch = fetchWithQtNetwork;
};

// The software-update state for the views: whether updates are on at all (controller() present), the
// updater's can-check flag and automatic-check setting, and the version of a release the last check
// found. Lives on the main thread for the whole run; emits changed() after any published property changes.
class UpdateController : public QObject {
    Q_OBJECT
  public:
    // Background checks from the About section run at most once per this interval.
    static constexpr Seconds probeInterval{600.0};

    explicit UpdateController(UpdateEnvironment environment, QObject* parent = nullptr);
    // The application's queues and defaults, with no windows and no restart after an install.
    explicit UpdateController(const platform::Bundle& bundle, QObject* parent = nullptr);
    ~UpdateController() override;

    bool canCheckForUpdates() const { return canCheckForUpdates_; }
    bool automaticallyChecksForUpdates() const { return automaticallyChecksForUpdates_; }
    // The display version of the release the last completed check found; nothing after one that found none.
    const std::optional<std::string>& availableVersion() const { return availableVersion_; }
    // The updater, present exactly when updates are on; the Settings toggle writes its automatic-check
    // setting (setAutomaticallyChecksForUpdates) and the published value follows.
    Updater* controller() const { return controller_.get(); }
    UpdaterDelegate* updaterDelegate() const { return updaterDelegate_.get(); }
    // When the last background check started (uptime of the main queue's clock).
    std::optional<Seconds> lastLook() const { return lastLook_; }

    // The user's check: the updater shows its result, and for a newer release offers to install it.
    void checkForUpdates();
    // A silent check of update information, at most one per probeInterval, skipped while the updater is
    // busy or cannot check.
    void probeForUpdateInformation();

  signals:
    void changed();

  private:
    void setCanCheckForUpdates(bool value);
    void setAutomaticallyChecksForUpdates(bool value);
    void setAvailableVersion(const std::optional<std::string>& value);

    Scheduler& main_;
    bool canCheckForUpdates_ = false;
    bool automaticallyChecksForUpdates_ = false;
    std::optional<std::string> availableVersion_;
    std::shared_ptr<Updater> controller_;
    std::shared_ptr<UpdaterDelegate> updaterDelegate_;
    Updater::Observation canCheckObservation_;
    Updater::Observation automaticChecksObservation_;
    platform::UserDefaults::Observation settingsObserver_;
    std::optional<Seconds> lastLook_;
};

} // namespace kivo
