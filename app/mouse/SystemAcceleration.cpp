#include "mouse/SystemAcceleration.h"

#include "common/Json.h"
#include "mouse/MouseDevices.h"
#include "mouse/MouseErrors.h"
#include "mouse/StoredOriginals.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace kivo {
namespace {

constexpr const char* accelerationProperties[] = {platform::hidMouseAccelerationProperty,
                                                  platform::hidPointerAccelerationProperty};

std::optional<std::int64_t> integerValue(const std::optional<nlohmann::json>& value) {
    return value ? jsonInt64(*value) : std::nullopt;
}

std::string originalKey(const StoredOriginals& originals, std::uint64_t registryID, const char* property) {
    return originals.entryKey(registryID, std::string(":") + property);
}

} // namespace

bool applySystemAcceleration(bool disable, const std::vector<platform::HIDServiceClient>& services,
                             platform::UserDefaults& defaults, const std::optional<std::set<std::uint64_t>>& connected,
                             LastingActs* ledger) {
    StoredOriginals originals(defaults, accelerationDefaults::originals);
    if (connected) originals.keepOnly(*connected);
    // A settings file that cannot be read may hold the original of a service turned off before, and an
    // original recorded now could give way to it: a service whose original is not known waits until it reads.
    const bool unread = defaults.health().unreadable.has_value();
    std::set<std::uint64_t> waiting;
    int changed = 0;
    for (const auto& service : services) {
        const auto id = service.registryID();
        if (id == 0) continue;
        std::vector<std::pair<const char*, std::int64_t>> present;
        for (const char* property : accelerationProperties)
            if (auto value = integerValue(service.copyProperty(property))) present.emplace_back(property, *value);
        const bool unknown = std::any_of(present.begin(), present.end(), [&](const auto& entry) {
            return !originals.find(originalKey(originals, id, entry.first)) &&
                   (entry.second == disabledAccelerationValue) != disable;
        });
        if (unread && unknown) {
            waiting.insert(id);
            continue;
        }
        auto write = [&] {
            for (const auto& entry : present) {
                const char* property = entry.first;
                auto current = integerValue(service.copyProperty(property));
                if (!current) continue;
                auto target = disable ? disabledAccelerationValue
                                      : originals.find(originalKey(originals, id, property)).value_or(*current);
                if (*current == target) continue;
                if (!service.setProperty(property, target) || integerValue(service.copyProperty(property)) != target)
                    throw makeMouseError(mouseMessage::accelerationNotApplied);
                ++changed;
            }
        };
        if (!disable) {
            write();
            if (ledger) ledger->ended(LastingAct::mouseAccelerationChanged, std::to_string(id));
            continue;
        }
        ChangedService change{LastingAct::mouseAccelerationChanged, accelerationDefaults::originals, id, {}};
        for (const auto& [property, value] : present) {
            const auto key = originalKey(originals, id, property);
            if (value != disabledAccelerationValue && !originals.find(key)) originals.set(key, value);
            if (auto original = originals.find(key)) change.originals[key] = {property, *original};
        }
        // On record before anything changes, so a failure halfway leaves a way back; what cannot be recorded
        // is not changed.
        if (change.originals.empty())
            write();
        else
            recordServiceChange(ledger, defaults, std::move(change), write);
    }
    if (disable) {
        if (changed > 0) return waiting.empty();
        for (const auto& service : services) {
            if (waiting.contains(service.registryID())) continue;
            auto isDisabled = [&](const char* property) {
                return integerValue(service.copyProperty(property)) == disabledAccelerationValue;
            };
            if (!isDisabled(platform::hidMouseAccelerationProperty) &&
                !isDisabled(platform::hidPointerAccelerationProperty))
                throw makeMouseError(mouseMessage::noAccelerationSetting);
        }
        return waiting.empty();
    }
    for (const auto& service : services) {
        if (service.registryID() == 0 || waiting.contains(service.registryID())) continue;
        for (const char* property : accelerationProperties)
            originals.erase(originalKey(originals, service.registryID(), property));
    }
    originals.save(true);
    return waiting.empty();
}

void migrateLinearAcceleration(platform::UserDefaults& defaults, const HelperToolRunner& runner) {
    if (defaults.boolean(accelerationDefaults::migrated).value_or(false)) return;
    if (defaults.object(accelerationDefaults::disabled)) {
        platform::setHIDSystemParameter("HIDUseLinearScalingMouseAcceleration", false);
        try {
            runner.runChecked(defaultsCommandPath, {"delete", "NSGlobalDomain", "com.apple.mouse.linear"},
                              defaultsCommandTimeout);
        } catch (const std::exception&) {
            // Most often the key is simply not there; nothing depends on the deletion.
        }
    }
    platform::UserDefaults::OwnChoice own;
    defaults.set(accelerationDefaults::migrated, platform::DefaultValue::boolean(true));
}

bool applyAccelerationToKey(bool disable, const std::string& deviceKey, platform::UserDefaults& defaults,
                            LastingActs* ledger) {
    auto selected = selectMouseServices(deviceKey, true);
    std::optional<std::set<std::uint64_t>> connected;
    if (auto all = selected.client.copyServices()) {
        connected.emplace();
        for (const auto& service : *all) connected->insert(service.registryID());
    }
    return applySystemAcceleration(disable, selected.services, defaults, connected, ledger);
}

bool applyAccelerationSetting(bool disable, const std::string& deviceKey, platform::UserDefaults& defaults,
                              const HelperToolRunner& runner, LastingActs* ledger) {
    migrateLinearAcceleration(defaults, runner);
    // Stored at every start: while the settings file cannot be read, storing the default kivo runs on
    // changes nothing once it reads.
    defaults.registerDefaults({{accelerationDefaults::disabled, platform::DefaultValue::boolean(false)}});
    defaults.set(accelerationDefaults::disabled, platform::DefaultValue::boolean(disable));
    return applyAccelerationToKey(disable, deviceKey, defaults, ledger);
}

} // namespace kivo
