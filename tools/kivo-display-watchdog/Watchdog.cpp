/*
 * Turns a chosen display off while an external display is showing, and brings it back when no
 * external display is seen for two checks in a row or when the application is reported gone. start
 * registers for reconfiguration events, picks the target, turns it off and runs the first check.
 * Each check re-arms the timer until exit, which runs once. The event callback records externals
 * that were removed or disabled, guarded by lock_, and check consults that set.
 */
#include "Watchdog.h"

#include "common/Text.h"

#include <algorithm>

namespace kivo::watchdog {

using platform::ConfigureScope;
using platform::DisplayConfigurationRef;
using platform::DisplayID;

namespace {
constexpr std::uint32_t listCapacity = 64;
}

std::optional<Arguments> parseArguments(const std::vector<std::string>& arguments) {
    // Exactly two values, the process ID then the display ID; anything else is refused.
    if (arguments.size() != 2) return std::nullopt;
    auto pid = parseInt32(arguments[0]);
    if (!pid) return std::nullopt;
    auto id = parseUInt32(arguments[1]);
    if (!id) return std::nullopt;
    return Arguments{static_cast<pid_t>(*pid), *id};
}

Watchdog::Watchdog(platform::DisplayServer& server, Scheduler& scheduler, std::function<bool()> applicationGone,
                   DisplayID preferredID)
    : server_(server), scheduler_(scheduler), applicationGone_(std::move(applicationGone)), preferredID_(preferredID),
      nextCheck_(scheduler) {}

void Watchdog::exit(int status) {
    // Idempotent: the timer is stopped, the subscription dropped and onExit called at most once.
    if (ended_) return;
    ended_ = true;
    nextCheck_.stop();
    subscription_.reset();
    if (onExit_) onExit_(status);
}

void Watchdog::reconfigured(DisplayID id, std::uint32_t flags) {
    // Events for the preferred display are ignored. When one event carries both a removal and an
    // addition flag, the erase runs second and wins.
    if (id == preferredID_) return;
    std::lock_guard guard(lock_);
    if (flags & (platform::displayRemoveFlag | platform::displayDisabledFlag)) removedExternalIDs_.insert(id);
    if (flags & (platform::displayAddFlag | platform::displayEnabledFlag)) removedExternalIDs_.erase(id);
}

bool Watchdog::isRemoved(DisplayID id) const {
    std::lock_guard guard(lock_);
    return removedExternalIDs_.count(id) != 0;
}

void Watchdog::start(std::function<void(int status)> onExit) {
    onExit_ = std::move(onExit);
    // onExit is stored first, so even this early exit reaches the caller.
    if (!server_.skyLightAvailable()) return exit(badArguments);
    auto code = server_.registerReconfigurationCallback(
        scheduler_, [this](DisplayID id, std::uint32_t flags) { reconfigured(id, flags); }, subscription_);
    if (code != 0) return exit(callbackUnavailable);

    std::vector<DisplayID> ids;
    if (server_.privateDisplayList(listCapacity, ids) != 0) ids.clear();
    // The first listed ID that is either the preferred one or built-in becomes the target, so a
    // built-in display listed earlier wins over the preferred ID.
    for (auto id : ids)
        if (id == preferredID_ || server_.isBuiltin(id)) {
            target_ = id;
            break;
        }
    if (!target_) return exit(noTarget);
    // A target that is already offline is not touched; it is only watched and brought back later.
    if (server_.isOnline(*target_)) {
        bool turnedOff = false;
        try {
            turnedOff = turnOffTarget();
        } catch (const std::exception&) {
            // The machine could not be read or written midway; if the display went off all the same,
            // it must still be watched and brought back.
            try {
                server_.refresh();
                turnedOff = !server_.isOnline(*target_);
            } catch (const std::exception&) {
            }
        }
        if (!turnedOff) return exit(cannotTurnOff);
    }
    // The first check runs at once, not after an interval.
    misses_ = 0;
    check();
}

bool Watchdog::turnOffTarget() {
    std::vector<DisplayID> active;
    if (server_.activeDisplayList(listCapacity, active) != 0) return false;
    // Something else must keep showing an image.
    if (std::none_of(active.begin(), active.end(),
                     [&](DisplayID id) { return id != *target_ && !server_.isBuiltin(id); }))
        return false;
    DisplayConfigurationRef configuration;
    if (server_.beginConfiguration(configuration) != 0 || !configuration) return false;
    if (server_.configureEnabled(configuration, *target_, false) != 0) {
        server_.cancelConfiguration(configuration);
        return false;
    }
    return server_.completeConfiguration(configuration, ConfigureScope::permanent) == 0;
}

bool Watchdog::externalDisplayPresent(const std::vector<DisplayID>& skyLightList) {
    auto counts = [&](DisplayID id) {
        // Neither the target nor built-in displays count, nor one with the placeholder vendor and
        // model and serial 0, nor one the events marked removed.
        return id != *target_ && !server_.isBuiltin(id) &&
               !(server_.vendorNumber(id) == platform::placeholderVendor &&
                 server_.modelNumber(id) == platform::placeholderModel && server_.serialNumber(id) == 0) &&
               !isRemoved(id);
    };
    std::vector<DisplayID> active;
    if (server_.activeDisplayList(listCapacity, active) == 0) return std::any_of(active.begin(), active.end(), counts);
    // When the active list cannot be read, the private list filtered to online, active displays
    // stands in for it.
    return std::any_of(skyLightList.begin(), skyLightList.end(),
                       [&](DisplayID id) { return server_.isOnline(id) && server_.isActive(id) && counts(id); });
}

bool Watchdog::bringBack() {
    // The display this watchdog turned off is the one that has to come back.
    const DisplayID id = *target_;
    for (const auto& screen : server_.screens())
        if (screen.number == id) return true;
    DisplayConfigurationRef configuration;
    if (server_.beginConfiguration(configuration) == 0 && configuration)
        server_.completeConfiguration(configuration, ConfigureScope::session);
    configuration.reset();
    if (server_.beginConfiguration(configuration) != 0 || !configuration) return false;
    if (server_.configureEnabled(configuration, id, true) != 0) {
        server_.cancelConfiguration(configuration);
        return false;
    }
    if (server_.completeConfiguration(configuration, ConfigureScope::permanent) != 0) return false;
    // A commit that reports success does not always bring the display back; only an online display counts.
    server_.refresh();
    return server_.isOnline(id);
}

void Watchdog::check() {
    if (ended_) return;
    try {
        std::vector<DisplayID> ids;
        if (server_.privateDisplayList(listCapacity, ids) != 0) ids.clear();
        const bool gone = applicationGone_();
        if (externalDisplayPresent(ids))
            misses_ = 0;
        else
            ++misses_;
        // The application's state is read before the displays. Two consecutive misses (misses_ 2)
        // or a gone application trigger bringBack; if it fails, checking goes on and it is tried
        // again on the next check.
        if ((misses_ > 1 || gone) && bringBack()) return exit(visibleAgain);
    } catch (const std::exception&) {
        // A machine that cannot be read right now is read again at the next check; the built-in display
        // must not be left off because one read failed.
    }
    // Reached after every check that did not exit, including one that threw, so the polling never
    // stops on its own.
    nextCheck_.start(checkInterval, [this] { check(); });
}

} // namespace kivo::watchdog
