#pragma once

#include "core/base/LastingActs.h"
#include "platform/services/Hid.h"
#include "platform/services/UserDefaults.h"

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace kivo {

// Resolution found before the first write, by registry id in decimal.
inline constexpr const char* pointerResolutionOriginalsKey = lastingActDefaults::pointerResolutionOriginals;

// The largest resolution a device holds: the property is a 32-bit fixed-point number.
inline constexpr std::int64_t maxPointerResolution = 2147483647;

// The factor clamped to 0.5 to 2.5 divides the original; the nearest integer, halves away from zero.
// Nothing when that is not a resolution a device can hold (1 to maxPointerResolution).
std::optional<std::int64_t> targetPointerResolution(std::int64_t original, double factor);

// Whether a service of the set reports a resolution above 0. Never throws.
bool isPointerResolutionAdjustable(const std::set<std::uint64_t>& registryIDs);

// Applies (apply true) the scaled resolution to the services of the set, or restores their originals.
// Throws a pointer-resolution error. A failed apply puts back the services this call already scaled,
// so a mouse is never left half changed, and so are originals the settings cannot store, with the ledger's
// sentence. Each service scaled is an entry of the ledger (one for the call when none is given). False when a service
// was left as it is because its original is not known yet: while the settings file cannot be read it may hold the
// original of a service scaled before, and scaling from the value found would scale it twice, or restoring leave it
// scaled.
bool applyPointerResolution(bool apply, const std::set<std::uint64_t>& registryIDs, double factor,
                            platform::UserDefaults& defaults, LastingActs* ledger = nullptr);

// The per-service work of applyPointerResolution on the given service list.
bool setPointerResolution(bool apply, const std::set<std::uint64_t>& registryIDs, double factor,
                          const std::vector<platform::HIDServiceClient>& services, platform::UserDefaults& defaults,
                          LastingActs* ledger = nullptr);

// Writes a service's acceleration property back unchanged, which makes the system recompute the pointer
// scaling and so pick up a new resolution. False when no write succeeded.
bool activatePointerSettings(const platform::HIDServiceClient& service);

} // namespace kivo
