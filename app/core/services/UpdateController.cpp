/*
 * Builds the updater only when the bundle yields an update configuration, and mirrors its
 * can-check flag, automatic-check setting and found version into main-thread properties. The
 * delegate's reports and the updater's observations all reach this object through posts to the
 * main queue, guarded by weak references, so a callback that arrives after destruction does
 * nothing. Each setter emits changed() only on a real change.
 */
#include "core/services/UpdateController.h"

#include "common/Queues.h"
#include "core/base/MainQueue.h"

#include <QPointer>

namespace kivo {

UpdateController::UpdateController(const platform::Bundle& bundle, QObject* parent)
    : UpdateController(UpdateEnvironment{.main = applicationMainQueue(),
                                         .background = globalQueue(),
                                         .defaults = platform::UserDefaults::standard(),
                                         .bundle = bundle,
                                         .userDriver = nullptr,
                                         .willInstallUpdate = {},
                                         .relaunch = {},
                                         .fetch = fetchWithQtNetwork},
                       parent) {}

UpdateController::UpdateController(UpdateEnvironment environment, QObject* parent)
    : QObject(parent), main_(environment.main) {
    auto configuration = updateConfiguration(environment.bundle);
    // Without a configuration there is no updater or delegate: controller() stays null, both check
    // methods return at once and canCheckForUpdates_ stays false.
    if (!configuration) return;

    updaterDelegate_ = std::make_shared<UpdaterDelegate>(main_, environment.willInstallUpdate);
    QPointer<UpdateController> weakThis(this);
    updaterDelegate_->onUpdateInformation = [weakThis](const std::optional<std::string>& version) {
        if (weakThis) weakThis->setAvailableVersion(version);
    };

    // A bundle without an identifier is passed as "" and one without CFBundleVersion as "0".
    InstalledApplication installed{environment.bundle.identifier().value_or(""),
                                   environment.bundle.infoString("CFBundleVersion").value_or("0")};
    controller_ =
        std::make_shared<Updater>(UpdaterEnvironment{environment.main, environment.background, environment.defaults,
                                                     environment.bundle.path(), std::move(installed), *configuration,
                                                     environment.userDriver, environment.relaunch, environment.fetch},
                                  updaterDelegate_);
    controller_->start();
    // Only the automatic-check key is followed; the callback captures a raw this, which is why the
    // destructor ends this observation first.
    settingsObserver_ = followSettingsFile(environment.defaults, main_, {Updater::automaticallyChecksKey},
                                           [this] { controller_->followStoredAutomaticSetting(); });

    // Changes may be reported on any thread; each schedules a main-thread read of the current value, so a
    // burst settles on the latest one. The first read is scheduled at once.
    std::weak_ptr<Updater> updater = controller_;
    Scheduler* main = &main_;
    auto mirrorCanCheck = [main, weakThis, updater] {
        main->post([weakThis, updater] {
            auto current = updater.lock();
            if (weakThis && current) weakThis->setCanCheckForUpdates(current->canCheckForUpdates());
        });
    };
    auto mirrorAutomatic = [main, weakThis, updater] {
        main->post([weakThis, updater] {
            auto current = updater.lock();
            if (weakThis && current)
                weakThis->setAutomaticallyChecksForUpdates(current->automaticallyChecksForUpdates());
        });
    };
    canCheckObservation_ = controller_->observeCanCheckForUpdates(mirrorCanCheck);
    mirrorCanCheck();
    automaticChecksObservation_ = controller_->observeAutomaticallyChecksForUpdates(mirrorAutomatic);
    mirrorAutomatic();
}

UpdateController::~UpdateController() {
    // The observations are ended before invalidate(), so no further change reaches this object
    // while it is torn down.
    settingsObserver_.reset();
    canCheckObservation_.reset();
    automaticChecksObservation_.reset();
    if (controller_) controller_->invalidate();
}

void UpdateController::checkForUpdates() {
    // canCheckForUpdates_ is the last mirrored value, so it can lag the updater by one main-queue
    // turn.
    if (canCheckForUpdates_ && controller_) controller_->checkForUpdates();
}

void UpdateController::probeForUpdateInformation() {
    if (!controller_ || !canCheckForUpdates_ || controller_->sessionInProgress()) return;
    auto now = main_.clock().uptime();
    // With probeInterval 600 s, a probe at uptime 100 stores 100; one at 650 is skipped (550 <
    // 600) and one at 700 runs. Skipped probes never move lastLook_.
    if (lastLook_ && now - *lastLook_ < probeInterval) return;
    lastLook_ = now;
    controller_->checkForUpdateInformation();
}

void UpdateController::setCanCheckForUpdates(bool value) {
    // A burst of mirror posts that all read the same value notifies observers once.
    if (canCheckForUpdates_ == value) return;
    canCheckForUpdates_ = value;
    emit changed();
}

void UpdateController::setAutomaticallyChecksForUpdates(bool value) {
    if (automaticallyChecksForUpdates_ == value) return;
    automaticallyChecksForUpdates_ = value;
    emit changed();
}

void UpdateController::setAvailableVersion(const std::optional<std::string>& value) {
    if (availableVersion_ == value) return;
    availableVersion_ = value;
    emit changed();
}

} // namespace kivo
