#pragma once

#include "common/Scheduler.h"
#include "common/Timer.h"
#include "core/updates/UpdateFeed.h"
#include "core/updates/UpdateFetch.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kivo {

namespace platform {
class UserDefaults;
}

// The updater's windows. Called on the main thread.
class UpdateUserDriver {
  public:
    virtual ~UpdateUserDriver() = default;
    // A newer release was found by a check the user asked for (or a scheduled one); reply once, true to
    // install it now.
    virtual void showUpdateFound(const UpdateItem& item, std::function<void(bool install)> reply) = 0;
    // A check the user asked for found nothing newer.
    virtual void showUpdateNotFound() = 0;
    // A check the user asked for, or an install, failed with this text.
    virtual void showUpdaterError(const std::string& message) = 0;
};

// What the updater tells its delegate. Called on the updater's worker, in the order things happen.
class UpdaterCallbacks {
  public:
    virtual ~UpdaterCallbacks() = default;
    virtual void didFindValidUpdate(const UpdateItem& item) = 0;
    virtual void didNotFindUpdate() = 0;
    // The verified release has taken the bundle's place and is installed by the restart that follows at
    // once. Not called when the swap fails: kivo then keeps running as it was.
    virtual void willInstallUpdate(const UpdateItem& item) = 0;
};

struct UpdaterEnvironment {
    Scheduler& main;       // windows, the automatic-check timer
    Scheduler& background; // fetching, verifying, unpacking and installing
    platform::UserDefaults& defaults;
    // The bundle folder an update replaces, and what is installed there now.
    std::filesystem::path bundlePath;
    InstalledApplication installed;
    UpdateConfiguration configuration;
    UpdateUserDriver* userDriver = nullptr; // none: no windows
    // Runs on the main thread once the new bundle is in place: restarts kivo from it.
    std::function<void()> relaunch;
    UpdateFetch fetch = fetchWithQtNetwork;
};

// kivo's software updater: reads the feed, decides whether its release is newer, and installs it after
// verifying it (see UpdateFeed.h for the feed and the archive). One session at a time: a check, and
// for a check that found a release the user wants, its download and install. Its state may be read
// from any thread; the operations are called on the main thread.
class Updater : public std::enable_shared_from_this<Updater> {
  public:
    static constexpr const char* automaticallyChecksKey = "KIVOAutomaticallyChecksForUpdates";
    // With automatic checks on: the first a minute after they start, then one a day.
    static constexpr Seconds firstAutomaticCheckDelay{60.0};
    static constexpr Seconds automaticCheckInterval{86400.0};

    Updater(UpdaterEnvironment environment, std::shared_ptr<UpdaterCallbacks> delegate);
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Starts the updater (and its automatic checks when they are on).
    void start();
    // Stops calling back: no window, delegate call or relaunch happens after this. Main thread.
    void invalidate();

    // Started, and no session in progress.
    bool canCheckForUpdates() const { return started_ && !inProgress_; }
    bool sessionInProgress() const { return inProgress_; }
    bool automaticallyChecksForUpdates() const { return automatic_; }
    // Stored in the defaults; starts or stops the automatic checks.
    void setAutomaticallyChecksForUpdates(bool on);
    // Takes the stored setting again, without writing it back (the settings file read again).
    void followStoredAutomaticSetting();

    // A check the user asked for: its result shows in a window, and a newer release can be installed.
    void checkForUpdates();
    // A silent check: reports only through the delegate; failures are dropped.
    void checkForUpdateInformation();

    // Calls the observer, on whichever thread made the change, after each change of the property.
    // Observing ends when the returned token goes.
    using Observation = std::shared_ptr<void>;
    Observation observeCanCheckForUpdates(std::function<void()> observer);
    Observation observeAutomaticallyChecksForUpdates(std::function<void()> observer);

  private:
    void applyAutomatic(bool on);
    enum class CheckKind { userInitiated, information, scheduled };
    enum class Property { canCheck, automatic };

    bool beginSession();
    void endSession();
    void runCheck(CheckKind kind);
    UpdateItem fetchFeed() const;
    void offerInstall(const UpdateItem& item);
    void install(const UpdateItem& item);
    void onMain(std::function<void()> task);
    void scheduleAutomaticCheck(Seconds delay);
    Observation observe(Property property, std::function<void()> observer);
    void notify(Property property);

    UpdaterEnvironment env_;
    std::shared_ptr<UpdaterCallbacks> delegate_;
    std::atomic<bool> started_{false};
    std::atomic<bool> inProgress_{false};
    std::atomic<bool> automatic_{false};
    std::atomic<bool> invalidated_{false};
    OneShotTimer automaticCheck_;

    std::mutex observersMutex_;
    std::uint64_t nextObserver_ = 0;
    std::map<std::uint64_t, std::pair<Property, std::function<void()>>> observers_;
};

} // namespace kivo
