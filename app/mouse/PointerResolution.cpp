/*
 * Scales the pointer resolution of the given HID services and puts it back, keeping each service's
 * value from before its first write in a settings-backed store of originals.
 * applyPointerResolution opens the event system and hands its service list to
 * setPointerResolution. For each matching service, setPointerResolution picks the original,
 * records the change in the ledger, writes the target and reads it back. It then writes an
 * acceleration property back through activatePointerSettings so the system takes up the new value.
 * During an apply, a failure first puts back every service this call already scaled, then throws.
 */
#include "mouse/PointerResolution.h"

#include "common/Json.h"
#include "mouse/MouseErrors.h"
#include "mouse/StoredOriginals.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

namespace kivo {
namespace {

std::optional<std::int64_t> resolutionOf(const platform::HIDServiceClient& service) {
    auto value = service.copyProperty(platform::hidPointerResolutionProperty);
    // A missing property gives nothing, as does whatever jsonInt64 does not accept.
    return value ? jsonInt64(*value) : std::nullopt;
}

bool writeResolution(const platform::HIDServiceClient& service, std::int64_t value) {
    // A write counts only if the set call succeeds and reading the property back returns the same
    // value, so a device that silently keeps or alters the value fails here.
    return service.setProperty(platform::hidPointerResolutionProperty, value) && resolutionOf(service) == value;
}

// A service this call scaled, with the value it had before.
struct Scaled {
    // Points into the service list passed to setPointerResolution, so it is usable only during
    // that call.
    const platform::HIDServiceClient* service;
    std::int64_t previous;
};

} // namespace

std::optional<std::int64_t> targetPointerResolution(std::int64_t original, double factor) {
    // NaN compares false both ways; treat it as no scaling rather than writing garbage.
    const double clamped = std::isnan(factor) ? 1.0 : std::clamp(factor, 0.5, 2.5);
    // Examples: original 1000 with factor 2 gives 500; factor 3 clamps to 2.5 and gives 400;
    // factor 0.1 clamps to 0.5 and gives 2000; 5 with factor 2 rounds 2.5 up to 3.
    const double target = std::round(static_cast<double>(original) / clamped);
    // Negated range test: original 0, or original 1 with factor 2.5 (0.4 rounds to 0), gives
    // nothing.
    if (!(target >= 1 && target <= static_cast<double>(maxPointerResolution))) return std::nullopt;
    return static_cast<std::int64_t>(target);
}

bool isPointerResolutionAdjustable(const std::set<std::uint64_t>& registryIDs) {
    // Unlike applyPointerResolution, an empty set or an unavailable service list is just false
    // here, not an error.
    if (registryIDs.empty()) return false;
    auto client = platform::HIDEventSystemClient::create();
    if (!client) return false;
    auto services = client->copyServices();
    if (!services) return false;
    for (const auto& service : *services) {
        if (!registryIDs.count(service.registryID())) continue;
        if (auto resolution = resolutionOf(service); resolution && *resolution > 0) return true;
    }
    return false;
}

bool applyPointerResolution(bool apply, const std::set<std::uint64_t>& registryIDs, double factor,
                            platform::UserDefaults& defaults, LastingActs* ledger) {
    if (registryIDs.empty()) throw makePointerResolutionError(mouseMessage::noMouse);
    auto client = platform::HIDEventSystemClient::create();
    if (!client) throw makePointerResolutionError(mouseMessage::servicesUnavailable);
    auto services = client->copyServices();
    if (!services) throw makePointerResolutionError(mouseMessage::servicesUnavailable);
    return setPointerResolution(apply, registryIDs, factor, *services, defaults, ledger);
}

bool setPointerResolution(bool apply, const std::set<std::uint64_t>& registryIDs, double factor,
                          const std::vector<platform::HIDServiceClient>& services, platform::UserDefaults& defaults,
                          LastingActs* ledger) {
    // The stored originals are trimmed to the ids of services present in this list, whether or not
    // they are in the set.
    StoredOriginals originals(defaults, pointerResolutionOriginalsKey);
    std::set<std::uint64_t> connected;
    for (const auto& service : services) connected.insert(service.registryID());
    originals.keepOnly(connected);
    // Counts matching services that report a positive resolution; if there are none, the call
    // throws at the end, for a restore as well.
    int adjustable = 0;
    // Goes false when a service is skipped because its original cannot be known yet, or when a
    // repeated apply could not be recorded.
    bool complete = true;
    std::vector<Scaled> scaled;
    // Puts back what this call scaled before a later service failed.
    auto undo = [&] {
        for (const auto& done : scaled) {
            done.service->setProperty(platform::hidPointerResolutionProperty, done.previous);
            activatePointerSettings(*done.service);
        }
    };
    for (const auto& service : services) {
        if (!registryIDs.count(service.registryID())) continue;
        auto current = resolutionOf(service);
        if (!current || *current <= 0) continue;
        ++adjustable;
        const auto key = originals.entryKey(service.registryID());
        auto recorded = originals.find(key);
        // A recorded original that gives no resolution the device can hold is damaged, not a value to
        // write: the current value takes its place.
        if (recorded && !targetPointerResolution(*recorded, apply ? factor : 1.0)) recorded.reset();
        const auto original = recorded.value_or(*current);
        std::int64_t target = original;
        // The settings file, once it reads, may hold the original of a service scaled before: neither an
        // apply nor a restore can know the value to start from until then.
        if (!recorded && defaults.health().unreadable) {
            complete = false;
            continue;
        }
        if (apply) {
            // The first apply takes the current value as the original, stored before the ledger
            // record so the record and the store agree.
            if (!recorded) originals.set(key, *current);
            // Example: recorded original 1000, factor 2, current 500: the same scaling is already
            // in place.
            const bool alreadyScaled = recorded && targetPointerResolution(original, factor) == *current;
            // On record before the service changes; what cannot be recorded is not changed.
            try {
                // The ledger entry carries the key and the property with its original value, plus
                // a step that reactivates the pointer settings after the value is put back.
                recordServiceChange(ledger, defaults,
                                    {LastingAct::pointerResolutionChanged,
                                     pointerResolutionOriginalsKey,
                                     service.registryID(),
                                     {{key, {platform::hidPointerResolutionProperty, original}}},
                                     [](const platform::HIDServiceClient& back) { activatePointerSettings(back); }},
                                    [] {});
            } catch (...) {
                // An original stored just above is taken out again, so nothing stays stored for a
                // change that was not recorded.
                if (!recorded) originals.erase(key);
                // The same change made again (a device list, a retry) changes nothing here: it is no new act to
                // refuse, and its record is stored again once the settings can take it.
                if (alreadyScaled) {
                    complete = false;
                    continue;
                }
                // Any other recording failure restores the services scaled earlier in this call
                // and passes the ledger's error on.
                undo();
                throw;
            }
            auto scaledTarget = targetPointerResolution(original, factor);
            // A recorded original was already checked against the factor; a fresh one can still
            // fail, e.g. current 1 with factor 2.5.
            if (!scaledTarget) {
                undo();
                throw makePointerResolutionError(mouseMessage::resolutionNotAccepted);
            }
            target = *scaledTarget;
        } else if (*current == original) {
            originals.erase(key);
            if (ledger) ledger->ended(LastingAct::pointerResolutionChanged, std::to_string(service.registryID()));
            continue;
        }
        bool wrote = false;
        // An already-reached target skips the write but is still activated and checked below.
        if (*current != target) {
            if (!writeResolution(service, target)) {
                if (apply) undo();
                throw makePointerResolutionError(mouseMessage::resolutionNotAccepted);
            }
            wrote = true;
        }
        // If activation fails or the value did not stick, this service is returned to its value
        // from before the call, and the others scaled in this call are undone.
        if (!activatePointerSettings(service) || resolutionOf(service) != target) {
            if (wrote) {
                service.setProperty(platform::hidPointerResolutionProperty, *current);
                activatePointerSettings(service);
            }
            if (apply) undo();
            throw makePointerResolutionError(mouseMessage::resolutionNotActivated);
        }
        // Only services actually written during an apply go on the undo list, each with its value
        // from before this call.
        if (apply && wrote) scaled.push_back({&service, *current});
        if (!apply) {
            // A successful restore forgets the original and ends the ledger entry named by the
            // registry id in decimal.
            originals.erase(key);
            if (ledger) ledger->ended(LastingAct::pointerResolutionChanged, std::to_string(service.registryID()));
        }
    }
    if (adjustable == 0) throw makePointerResolutionError(mouseMessage::noAdjustableResolution);
    // Reached only when no service threw, after every matching service was handled.
    originals.save(false);
    return complete;
}

bool activatePointerSettings(const platform::HIDServiceClient& service) {
    // The service's own acceleration type comes first when it is a string, then the two standard
    // properties, without repeats; the first numeric value that writes back succeeds.
    std::vector<std::string> candidates;
    if (auto type = service.copyProperty("HIDPointerAccelerationType"); type && type->is_string())
        candidates.push_back(type->get<std::string>());
    for (const char* name : {platform::hidMouseAccelerationProperty, platform::hidPointerAccelerationProperty})
        if (std::find(candidates.begin(), candidates.end(), name) == candidates.end()) candidates.emplace_back(name);
    for (const auto& name : candidates) {
        auto value = service.copyProperty(name);
        if (value && value->is_number() && service.setProperty(name, *value)) return true;
    }
    return false;
}

} // namespace kivo
