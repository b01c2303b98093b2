#include "mouse/MouseController.h"
#include "mouse/MouseErrors.h"
#include "mouse/PointerResolution.h"
#include "mouse/SystemAcceleration.h"

#include <algorithm>

namespace kivo {

void MouseController::applyAccelerationSetting(bool force) {
    bool disable = currentProfile().defaultConfiguration.tuning.disableSystemAcceleration;
    const auto& key = selectedMouseID_;
    if (!force && lastAccelerationSelection_ == key && lastAccelerationDisabled_ == disable) return;
    lastAccelerationSelection_ = key;
    lastAccelerationDisabled_ = disable;
    auto& defaults = env_.defaults;
    auto tools = env_.tools;
    pointerQueue().post([disable, key, &defaults, tools] {
        // Runs at start-up and on device changes: a failure here is not shown.
        try {
            kivo::applyAccelerationSetting(disable, key, defaults, tools);
        } catch (const std::exception&) {
        }
    });
}

void MouseController::refreshPointerResolutionAvailability() {
    auto key = selectedMouseID_;
    std::weak_ptr<bool> alive = alive_;
    auto& main = env_.main;
    env_.background.post([this, alive, key, &main] {
        bool available = isPointerResolutionAdjustable(serviceIDs(key));
        main.post([this, alive, key, available] {
            if (!alive.lock() || selectedMouseID_ != key || pointerResolutionAvailable_ == available) return;
            pointerResolutionAvailable_ = available;
            emit changed();
        });
    });
}

void MouseController::schedulePointerSpeedApply() {
    auto key = selectedMouseID_;
    auto record = enhancements_;
    std::weak_ptr<bool> alive = alive_;
    auto& defaults = env_.defaults;
    auto& main = env_.main;
    auto& queue = pointerQueue();
    // The debounce waits on the main thread, where the timer is started and stopped; only the apply
    // itself goes to the pointer queue, behind the acceleration runs queued before it.
    pointerWorkItem_.start(pointerSpeedDelay, [this, alive, key, record, &defaults, &main, &queue] {
        queue.post([this, alive, key, record, &defaults, &main] {
            // Services the system cannot give are said on the page for as long as an apply meets them;
            // an apply that waits for the settings file is tried again, as one that met no services is.
            auto servicesGiven = [this, alive, key, &main, applying = record.pointerEnabled](bool given,
                                                                                             bool waiting = false) {
                main.post([this, alive, key, warn = applying && !given, waiting] {
                    if (!alive.lock() || selectedMouseID_ != key) return;
                    pointerWaitsForSettings_ = waiting;
                    std::string warning = warn ? mouseMessage::servicesUnavailable : "";
                    if (servicesWarning_ == warning) return;
                    servicesWarning_ = std::move(warning);
                    emit changed();
                });
            };
            std::set<std::uint64_t> registryIDs;
            if (key != allConnectedMiceID) {
                try {
                    registryIDs = serviceRegistryIDs(selectMouseServices(key, false).services);
                } catch (const std::exception& error) {
                    if (error.what() == std::string_view(mouseMessage::servicesUnavailable))
                        return servicesGiven(false);
                }
            }
            // A mouse that is not connected keeps its setting: it is applied again when the mouse is back.
            if (registryIDs.empty()) return servicesGiven(true);
            std::optional<std::string> failure;
            bool complete = true;
            try {
                complete = applyPointerResolution(record.pointerEnabled, registryIDs, record.pointerSpeed, defaults);
            } catch (const std::exception& error) {
                failure = error.what();
            }
            servicesGiven(failure != mouseMessage::servicesUnavailable, !complete);
            if (!failure || !record.pointerEnabled) return;
            // Only the mouse itself refuses: one unplugged during the apply, or services the system
            // could not give, do not switch the setting off.
            if (failure == mouseMessage::servicesUnavailable) return;
            const auto now = serviceIDs(key);
            if (std::none_of(registryIDs.begin(), registryIDs.end(), [&](auto id) { return now.contains(id); })) return;
            main.post([this, alive, key, failure] {
                if (!alive.lock() || selectedMouseID_ != key) return;
                message_ = *failure;
                enhancements_.pointerEnabled = false;
                finishEnhancementChange();
            });
        });
    });
}

void MouseController::restorePointerResolution(const std::set<std::uint64_t>& registryIDs) {
    auto& defaults = env_.defaults;
    pointerQueue().post([registryIDs, &defaults] {
        try {
            applyPointerResolution(false, registryIDs, 1.0, defaults);
        } catch (const std::exception&) {
        }
    });
}

} // namespace kivo
