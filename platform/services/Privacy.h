#pragma once

#include <optional>
#include <string>

// The machine's privacy permissions ("permissions.json"):
//
//   {
//     "accessibility": true,            // the user trusts kivo with Accessibility
//     "inputMonitoring": true,          // the user allows Input Monitoring
//     "inputMonitoringGrant": {         // when Input Monitoring was last allowed; absent: before anything
//       "boot": "<boot id>",            //   that runs now was started (a fresh machine, or another boot)
//       "at": 1234.5                    //   seconds since boot, counting sleep
//     },
//     "tccutilFault": "fail"            // "fail" or "hang": how the reset command misbehaves; absent: none
//   }
//
// Accessibility trust reaches every process at once. An Input Monitoring grant reaches the event system
// only in processes started after it, while the HID manager sees it at once (see Hid.h,
// inputMonitoringGranted): a process that was running when the user allowed it needs a restart.
// An unreadable permissions file grants nothing.

namespace kivo::platform {

// The Accessibility trust test of this process.
bool accessibilityTrusted();

// Whether the event system lets this process listen to input events: Input Monitoring is allowed and
// was allowed before this process started.
bool listenEventPreflight();

// Both of the above from one reading of the permissions file; nothing when it cannot be read, which
// grants nothing but tells nothing of what the user decided either.
struct PrivacyPermissions {
    bool accessibilityTrusted = false;
    bool listenEventPreflight = false;
};
std::optional<PrivacyPermissions> readPrivacyPermissions();

// The two permissions, as the system's reset command names them ("Accessibility", "ListenEvent").
enum class PrivacyService { accessibility, listenEvent };
std::optional<PrivacyService> privacyServiceFromName(const std::string& name);
std::string privacyServiceName(PrivacyService service);

// Journal event of a change of either permission, so a process may keep what it read until then:
// {"service": "Accessibility"|"ListenEvent", "granted"}.
inline constexpr const char* privacyChangedEvent = "privacy.changed";

// Journal event of the reset command: {"service", "bundle", "result": "reset"|"failed"|"hanging"}.
inline constexpr const char* privacyResetEvent = "tcc.reset";

} // namespace kivo::platform
