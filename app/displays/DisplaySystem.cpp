/*
 * Answers the controller's questions about screens and connected displays from one read of the
 * display server, kept until invalidate() clears `cached_`. Every query calls load() first, so
 * between invalidations the server is read once, unless that read throws. Whether the displays are
 * asleep is asked fresh on each call.
 */
#include "displays/DisplaySystem.h"

#include "platform/core/Machine.h"
#include "platform/services/DisplayServer.h"
#include "platform/services/Session.h"

#include <cmath>

namespace kivo {

void PlatformDisplaySystem::load() {
    if (cached_) return;
    // Every cache is emptied before the read, so a read that throws leaves them empty instead of
    // holding the old configuration; `cached_` stays false, so the next query reads again.
    screens_.clear();
    names_.clear();
    main_.reset();
    displays_.clear();
    try {
        auto displays = platform::readDisplays();
        auto screens = platform::screensOf(displays);
        for (const auto& screen : screens) {
            screens_.insert(screen.number);
            names_.push_back({screen.number, screen.localizedName});
        }
        // The main screen comes first.
        if (!screens.empty()) main_ = screens.front().number;
        for (const auto& display : displays) {
            LiveDisplay live;
            live.online = display.online;
            live.active = display.active;
            live.vendor = display.vendor;
            live.model = display.model;
            live.serial = display.serial;
            live.mirrorOf = display.mirrorOf;
            // Truncation goes towards zero: an origin of -0.5 and one of 0.5 both become 0.
            live.originX = static_cast<std::int64_t>(std::trunc(display.originX));
            live.originY = static_cast<std::int64_t>(std::trunc(display.originY));
            // An offline display, or one with no current mode, keeps an empty mode ID.
            if (display.online && display.currentMode) live.currentModeID = display.currentMode->id;
            displays_[display.id] = live;
        }
        cached_ = true;
    } catch (const platform::MachineError&) {
        // Nothing known: the next question reads again.
    }
}

std::set<std::uint32_t> PlatformDisplaySystem::screenIDs() {
    load();
    return screens_;
}

std::vector<ScreenName> PlatformDisplaySystem::screenNames() {
    load();
    return names_;
}

std::optional<std::uint32_t> PlatformDisplaySystem::mainDisplayID() {
    load();
    return main_;
}

std::optional<LiveDisplay> PlatformDisplaySystem::liveDisplay(std::uint32_t id) {
    load();
    auto it = displays_.find(id);
    if (it == displays_.end()) return std::nullopt;
    return it->second;
}

bool PlatformDisplaySystem::displaysAsleep() { return platform::machineAsleep(); }

} // namespace kivo
