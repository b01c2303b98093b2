#pragma once

#include "common/Scheduler.h"
#include "platform/services/UserDefaults.h"

#include <functional>
#include <set>
#include <string>

namespace kivo {

// Calls `reload` after values of `keys` (no keys: any key, or none: the file reads again) changed under
// kivo without a write of its own: another process wrote the settings file (or put back one set aside as
// damaged), or the file read again after it could not be read, as if another process had written it.
// Keys that change together make one call. On the thread that made the follower (the main one) the call
// is made at once, so nothing there acts on the values from before; from another thread it is posted to
// `main`. Nothing is called once the observation is gone, so a controller that holds the observation may
// give `reload` its `this`.
[[nodiscard]] platform::UserDefaults::Observation followSettingsFile(platform::UserDefaults& defaults, Scheduler& main,
                                                                     std::set<std::string> keys,
                                                                     std::function<void()> reload);

} // namespace kivo
