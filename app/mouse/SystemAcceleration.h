#pragma once

#include "common/Clock.h"
#include "core/base/LastingActs.h"
#include "core/process/HelperToolRunner.h"
#include "platform/services/Hid.h"
#include "platform/services/UserDefaults.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kivo {

// The value that turns a service's pointer acceleration off: -1.0 in the properties' 16.16 fixed point.
inline constexpr std::int64_t disabledAccelerationValue = -65536;

namespace accelerationDefaults {
// Property values found before the first disabling write: "<registry id>:<property>" -> integer.
inline constexpr const char* originals = lastingActDefaults::accelerationOriginals;
// The setting of the latest acceleration run.
inline constexpr const char* disabled = "mouseAccelerationDisabled";
// The one-time linear-scaling migration has run.
inline constexpr const char* migrated = "migratedMouseAccelerationV2";
} // namespace accelerationDefaults

inline constexpr const char* defaultsCommandPath = "/usr/bin/defaults";
// A command that hangs must not hold the pointer queue for ever.
inline constexpr Seconds defaultsCommandTimeout{10.0};

// Disables (true) or restores (false) the acceleration of the services, recording the overwritten
// values before the first write and writing them back on restore. Each service's change is an entry of the
// ledger (one for the call when none is given). Throws a mouse error: a write that fails or does not read back
// stops the run at once and leaves the recorded values stored; originals the settings cannot store leave the
// service as it is, with the ledger's sentence. With the
// registry ids of every connected service, the recorded values of services gone are dropped. False when
// a service was left as it is because its original is not known while the settings file cannot be read.
bool applySystemAcceleration(bool disable, const std::vector<platform::HIDServiceClient>& services,
                             platform::UserDefaults& defaults,
                             const std::optional<std::set<std::uint64_t>>& connected = std::nullopt,
                             LastingActs* ledger = nullptr);

// Once per installation, and only when an acceleration setting was already stored: turns the HID
// system's linear acceleration scaling off and deletes the global "com.apple.mouse.linear" through the
// defaults command. Failures are ignored; the migration counts as done all the same.
void migrateLinearAcceleration(platform::UserDefaults& defaults, const HelperToolRunner& runner);

// Disables or restores the acceleration of a device key's services (those with an acceleration property),
// as applySystemAcceleration does.
bool applyAccelerationToKey(bool disable, const std::string& deviceKey, platform::UserDefaults& defaults,
                            LastingActs* ledger = nullptr);

// One acceleration run for a device key: the migration, the setting stored, the key's services selected
// (those with an acceleration property) and the setting applied to them. Throws the look-up's or the
// apply's mouse error; false when a service waits for the settings file.
bool applyAccelerationSetting(bool disable, const std::string& deviceKey, platform::UserDefaults& defaults,
                              const HelperToolRunner& runner, LastingActs* ledger = nullptr);

} // namespace kivo
