#include "mouse/MouseController.h"
#include "mouse/MouseErrors.h"
#include "mouse/PointerResolution.h"
#include "mouse/StoredOriginals.h"
#include "mouse/SystemAcceleration.h"

#include <algorithm>

namespace kivo {

bool MouseController::recordedOriginals(platform::UserDefaults& defaults, const char* key) {
    // A settings file that cannot be read may hold any.
    return defaults.health().unreadable || !StoredOriginals(defaults, key).values().empty();
}

MouseController::Undone MouseController::restoreUndone(const char* originalsKey, platform::UserDefaults& defaults,
                                                       const std::function<bool()>& run) {
    try {
        return run() ? Undone::nothing : Undone::waitsForSettings;
    } catch (const std::exception& error) {
        // Only services the system could not give leave something owed, and only while a value to give
        // back is recorded; a mouse that refuses or is gone owes nothing more.
        if (error.what() == std::string_view(mouseMessage::servicesUnavailable) &&
            recordedOriginals(defaults, originalsKey))
            return Undone::missedServices;
        return Undone::nothing;
    }
}

MouseController::Undone MouseController::undoneAfterFailure(std::string_view failure, AskedBy asker,
                                                            bool owedWithoutServices) {
    if (failure == mouseMessage::servicesUnavailable && owedWithoutServices) return Undone::missedServices;
    // The user's change is refused with the ledger's sentence and springs back; kivo's own waits for the settings.
    if (failure == cannotRecordMessage && asker == AskedBy::kivo) return Undone::waitsForSettings;
    return Undone::nothing;
}

void MouseController::applyAccelerationSetting(bool force) {
    bool disable = currentProfile().defaultConfiguration.tuning.disableSystemAcceleration;
    const auto& key = selectedMouseID_;
    if (!force && lastAccelerationSelection_ == key && lastAccelerationDisabled_ == disable) return;
    lastAccelerationSelection_ = key;
    lastAccelerationDisabled_ = disable;
    std::weak_ptr<bool> alive = alive_;
    auto& defaults = env_.defaults;
    auto ledgerHeld = ledgerForQueue();
    auto* ledger = ledgerHeld.get();
    auto tools = env_.tools;
    auto& main = env_.main;
    pointerQueue().post([this, alive, disable, key, &defaults, ledger, ledgerHeld, tools, &main] {
        // Runs at start-up and on device changes: a failure here is not shown, but a run that met no
        // services or waits for the settings file is owed and tried again.
        auto undone = Undone::nothing;
        try {
            if (!kivo::applyAccelerationSetting(disable, key, defaults, tools, ledger))
                undone = Undone::waitsForSettings;
        } catch (const std::exception& error) {
            undone = undoneAfterFailure(error.what(), AskedBy::kivo,
                                        disable || recordedOriginals(defaults, accelerationDefaults::originals));
        }
        main.post([this, alive, key, undone] {
            if (!alive.lock() || selectedMouseID_ != key) return;
            accelerationOwed_ = undone;
            updateServicesWarning();
        });
    });
}

void MouseController::refreshPointerResolutionAvailability() {
    auto key = selectedMouseID_;
    std::weak_ptr<bool> alive = alive_;
    auto& main = env_.main;
    env_.background.post([this, alive, key, &main] {
        // Services the system could not give tell nothing of the mouse: read again with the owed work.
        bool missed = false;
        std::set<std::uint64_t> registryIDs;
        if (key != allConnectedMiceID) {
            try {
                registryIDs = serviceRegistryIDs(selectMouseServices(key, false).services);
            } catch (const std::exception& error) {
                missed = error.what() == std::string_view(mouseMessage::servicesUnavailable);
            }
        }
        bool available = isPointerResolutionAdjustable(registryIDs);
        main.post([this, alive, key, available, missed] {
            if (!alive.lock() || selectedMouseID_ != key) return;
            availabilityMissedServices_ = missed;
            if (pointerResolutionAvailable_ == available) return;
            pointerResolutionAvailable_ = available;
            emit changed();
        });
    });
}

void MouseController::schedulePointerSpeedApply(AskedBy asker) {
    auto key = selectedMouseID_;
    auto record = enhancements_;
    std::weak_ptr<bool> alive = alive_;
    auto& defaults = env_.defaults;
    auto ledgerHeld = ledgerForQueue();
    auto* ledger = ledgerHeld.get();
    auto& main = env_.main;
    auto& queue = pointerQueue();
    // A change of the user's made while kivo's own apply waits joins it: the setting was on already, and
    // nothing of the user's is refused then.
    if (pointerMissedServices_ || pointerWaitsForSettings_) asker = AskedBy::kivo;
    // The debounce waits on the main thread, where the timer is started and stopped; only the apply
    // itself goes to the pointer queue, behind the acceleration runs queued before it.
    pointerWorkItem_.start(pointerSpeedDelay, [this, alive, key, record, &defaults, ledger, ledgerHeld, &main, &queue,
                                               asker] {
        queue.post([this, alive, key, record, &defaults, ledger, ledgerHeld, &main, asker] {
            // Services the system cannot give are said on the page for as long as an apply, or a restore
            // of a value recorded, meets them; an apply that waits for the settings file is tried again, as
            // one that met no services is.
            auto servicesGiven = [this, alive, key, &main](bool given, bool waiting = false) {
                main.post([this, alive, key, missed = !given, waiting] {
                    if (!alive.lock() || selectedMouseID_ != key) return;
                    pointerWaitsForSettings_ = waiting;
                    pointerMissedServices_ = missed;
                    updateServicesWarning();
                });
            };
            const bool owed = record.pointerEnabled || recordedOriginals(defaults, pointerResolutionOriginalsKey);
            std::set<std::uint64_t> registryIDs;
            if (key != allConnectedMiceID) {
                try {
                    registryIDs = serviceRegistryIDs(selectMouseServices(key, false).services);
                } catch (const std::exception& error) {
                    if (error.what() == std::string_view(mouseMessage::servicesUnavailable))
                        return servicesGiven(!owed);
                }
            }
            // A mouse that is not connected keeps its setting: it is applied again when the mouse is back.
            if (registryIDs.empty()) return servicesGiven(true);
            std::optional<std::string> failure;
            bool complete = true;
            try {
                complete =
                    applyPointerResolution(record.pointerEnabled, registryIDs, record.pointerSpeed, defaults, ledger);
            } catch (const std::exception& error) {
                failure = error.what();
            }
            // kivo's own apply waits until the settings can take its record.
            if (failure && undoneAfterFailure(*failure, asker, owed) == Undone::waitsForSettings)
                return servicesGiven(true, true);
            servicesGiven(failure != mouseMessage::servicesUnavailable || !owed, !complete);
            if (!failure || !record.pointerEnabled) return;
            // Only the mouse itself refuses: one unplugged during the apply, or services the system
            // could not give, do not switch the setting off.
            if (failure == mouseMessage::servicesUnavailable) return;
            const auto now = serviceIDs(key);
            if (std::none_of(registryIDs.begin(), registryIDs.end(), [&](auto id) { return now.contains(id); })) return;
            main.post([this, alive, key, failure] {
                if (!alive.lock() || selectedMouseID_ != key) return;
                message_ = *failure;
                if (*failure == cannotRecordMessage) {
                    // The user's change springs back: what it undid is the user's last again.
                    changeRecord([](MouseRecord& now) { now.enhancements.pointerEnabled = false; });
                } else {
                    // The mouse's own refusal, not a change of the user's: nothing to keep apart.
                    enhancements_.pointerEnabled = false;
                }
                scheduleSave();
                bumpRevision();
                applyConfiguration();
            });
        });
    });
}

void MouseController::restorePointerResolution(const std::string& key) { restoreInBackground(key, false, true); }

namespace {
// The services of every external mouse but the chosen one's, and the registry ids of all services.
std::vector<platform::HIDServiceClient> servicesBesides(const std::string& chosen,
                                                        std::optional<std::set<std::uint64_t>>& connected) {
    auto all = copyMouseServiceClients();
    const auto chosenIDs = serviceRegistryIDs(selectMouseServices(chosen, false).services);
    if (auto services = all.client.copyServices()) {
        connected.emplace();
        for (const auto& service : *services) connected->insert(service.registryID());
    }
    std::erase_if(all.services, [&](const auto& service) { return chosenIDs.contains(service.registryID()); });
    return all.services;
}
} // namespace

void MouseController::restoreInBackground(const std::string& key, bool acceleration, bool pointer) {
    std::weak_ptr<bool> alive = alive_;
    auto& defaults = env_.defaults;
    auto ledgerHeld = ledgerForQueue();
    auto* ledger = ledgerHeld.get();
    auto& main = env_.main;
    pointerQueue().post(
        [this, alive, key, chosen = selectedMouseID_, acceleration, pointer, &defaults, ledger, ledgerHeld, &main] {
            // No key: every mouse but the chosen one, which a run before this one may have left changed.
            std::optional<std::set<std::uint64_t>> connected;
            auto services = [&](bool requireAcceleration) {
                return key.empty() ? servicesBesides(chosen, connected)
                                   : selectMouseServices(key, requireAcceleration).services;
            };
            std::optional<Undone> accelerationLeft, pointerLeft;
            if (acceleration)
                accelerationLeft = restoreUndone(accelerationDefaults::originals, defaults, [&] {
                    if (!key.empty()) return applyAccelerationToKey(false, key, defaults, ledger);
                    auto others = services(true);
                    return applySystemAcceleration(false, others, defaults, connected, ledger);
                });
            if (pointer)
                pointerLeft = restoreUndone(pointerResolutionOriginalsKey, defaults, [&] {
                    // The services as they are connected now: a connection gone took its scaling with it.
                    auto registryIDs = serviceRegistryIDs(services(false));
                    return registryIDs.empty() || applyPointerResolution(false, registryIDs, 1.0, defaults, ledger);
                });
            main.post([this, alive, key, accelerationLeft, pointerLeft] {
                if (alive.lock()) noteRestore(key, accelerationLeft, pointerLeft);
            });
        });
}

void MouseController::noteRestore(const std::string& key, std::optional<Undone> acceleration,
                                  std::optional<Undone> pointer) {
    // Chosen again meanwhile: it runs on its own settings, and nothing is owed to it.
    if (key == selectedMouseID_) return;
    auto& owed = owedRestores_[key];
    if (acceleration) owed.acceleration = *acceleration;
    if (pointer) owed.pointer = *pointer;
    if (owed.acceleration == Undone::nothing && owed.pointer == Undone::nothing) owedRestores_.erase(key);
    updateServicesWarning();
}

void MouseController::retryOwedWork() {
    letLaidMarksGo();
    if (accelerationOwed_ != Undone::nothing) applyAccelerationSetting(true);
    for (const auto& [key, owed] : owedRestores_)
        restoreInBackground(key, owed.acceleration != Undone::nothing, owed.pointer != Undone::nothing);
    if (pointerMissedServices_ || pointerWaitsForSettings_) schedulePointerSpeedApply();
    if (availabilityMissedServices_) refreshPointerResolutionAvailability();
}

void MouseController::updateServicesWarning() {
    bool missed = pointerMissedServices_ || accelerationOwed_ == Undone::missedServices;
    for (const auto& [key, owed] : owedRestores_)
        missed = missed || owed.acceleration == Undone::missedServices || owed.pointer == Undone::missedServices;
    std::string warning = missed ? mouseMessage::servicesUnavailable : "";
    // Said once, by the lasting warning while it lasts; a status line that said it goes with it.
    if (message_ == mouseMessage::servicesUnavailable && (missed || !servicesWarning_.empty())) message_.clear();
    if (servicesWarning_ == warning) return;
    servicesWarning_ = std::move(warning);
    emit changed();
}

} // namespace kivo
