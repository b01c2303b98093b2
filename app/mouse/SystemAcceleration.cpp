#include "mouse/SystemAcceleration.h"

#include "common/Json.h"
#include "mouse/MouseDevices.h"
#include "mouse/MouseErrors.h"
#include "mouse/StoredOriginals.h"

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

void applySystemAcceleration(bool disable, const std::vector<platform::HIDServiceClient>& services,
                             platform::UserDefaults& defaults,
                             const std::optional<std::set<std::uint64_t>>& connected) {
    StoredOriginals originals(defaults, accelerationDefaults::originals);
    if (connected) originals.keepOnly(*connected);
    int changed = 0;
    for (const auto& service : services) {
        const auto id = service.registryID();
        if (id == 0) continue;
        std::vector<std::pair<const char*, std::int64_t>> present;
        for (const char* property : accelerationProperties)
            if (auto value = integerValue(service.copyProperty(property))) present.emplace_back(property, *value);
        if (disable) {
            for (const auto& [property, value] : present)
                if (value != disabledAccelerationValue && !originals.find(originalKey(originals, id, property)))
                    originals.set(originalKey(originals, id, property), value);
            // Stored before anything changes, so a failure halfway leaves a way back.
            originals.save(false);
        }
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
    }
    if (disable) {
        if (changed > 0) return;
        for (const auto& service : services) {
            auto isDisabled = [&](const char* property) {
                return integerValue(service.copyProperty(property)) == disabledAccelerationValue;
            };
            if (!isDisabled(platform::hidMouseAccelerationProperty) &&
                !isDisabled(platform::hidPointerAccelerationProperty))
                throw makeMouseError(mouseMessage::noAccelerationSetting);
        }
        return;
    }
    for (const auto& service : services) {
        if (service.registryID() == 0) continue;
        for (const char* property : accelerationProperties)
            originals.erase(originalKey(originals, service.registryID(), property));
    }
    originals.save(true);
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

void applyAccelerationSetting(bool disable, const std::string& deviceKey, platform::UserDefaults& defaults,
                              const HelperToolRunner& runner) {
    migrateLinearAcceleration(defaults, runner);
    // Stored at every start: while the settings file cannot be read, storing the default kivo runs on
    // changes nothing once it reads.
    defaults.registerDefaults({{accelerationDefaults::disabled, platform::DefaultValue::boolean(false)}});
    defaults.set(accelerationDefaults::disabled, platform::DefaultValue::boolean(disable));
    auto selected = selectMouseServices(deviceKey, true);
    std::optional<std::set<std::uint64_t>> connected;
    if (auto all = selected.client.copyServices()) {
        connected.emplace();
        for (const auto& service : *all) connected->insert(service.registryID());
    }
    applySystemAcceleration(disable, selected.services, defaults, connected);
}

} // namespace kivo
