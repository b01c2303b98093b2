/*
 * Turns HID device events and key values into JSON output lines. KeyboardMonitor keeps a map from
 * registry ID to identified peripheral and recomputes whether the chosen keyboard is present after
 * each change. It prints "connected" only after a new value has held for the debounce time, and
 * key presses set "usedExternal". ConnectionPoller instead asks a callback on each tick and prints
 * every change at once. Both print heartbeats and finish with 0 once the parent is gone.
 */
#include "KeyboardMonitor.h"

#include <nlohmann/json.hpp>

namespace kivo::keyboardhelper {

std::string boolLine(const char* key, bool value) { return nlohmann::json{{key, value}}.dump(); }

KeyboardMonitor::KeyboardMonitor(Scheduler& scheduler, MonitorOptions options, LineSink out)
    : options_(std::move(options)), out_(std::move(out)), pendingTimer_(scheduler), heartbeat_(scheduler),
      parentCheck_(scheduler) {}

void KeyboardMonitor::print(const char* key, bool value) { out_(boolLine(key, value)); }

// Replaces the whole map, so a device that vanished without a removal event drops out too. Devices
// without a peripheral identity are left out.
void KeyboardMonitor::loadDevices(const std::optional<std::vector<platform::HIDDevice>>& devices) {
    if (!devices) return;
    std::map<std::uint64_t, HIDPeripheral> fresh;
    for (const auto& device : *devices)
        if (auto identity = peripheralIdentity(device.properties)) fresh[device.registryID] = *identity;
    peripherals_ = std::move(fresh);
    scheduleConnectionReport();
}

void KeyboardMonitor::deviceMatched(const platform::HIDDevice& device) {
    auto identity = peripheralIdentity(device.properties);
    if (!identity) return;
    peripherals_[device.registryID] = *identity;
    scheduleConnectionReport();
}

void KeyboardMonitor::deviceRemoved(const platform::HIDDevice& device) {
    peripherals_.erase(device.registryID);
    scheduleConnectionReport();
}

// Builds a vector from the map's values because findPeripheral takes a list; registry IDs play no
// part in the match.
bool KeyboardMonitor::connectedNow() const {
    std::vector<HIDPeripheral> list;
    for (const auto& [id, peripheral] : peripherals_) list.push_back(peripheral);
    return findPeripheral(list, options_.selectedID, options_.nameHint).has_value();
}

// Example with last_ true: a removal gives false, sets pending_ and starts the 0.12 s wait. A
// reconnect within that time gives true again, equal to last_, so the wait is cancelled and no
// line is printed. Another event while false is pending leaves the running wait alone.
void KeyboardMonitor::scheduleConnectionReport() {
    bool connected = connectedNow();
    if (!last_) {
        // Until the first report, every device event restarts the wait, so the first line reflects the
        // settled start-up set.
        pendingTimer_.start(connectionDebounce, [this] { firstReport(); });
    } else if (connected == *last_) {
        pendingTimer_.stop();
        pending_.reset();
    } else if (pending_ == connected) {
        // The running debounce already confirms this value.
    } else {
        pending_ = connected;
        pendingTimer_.start(connectionDebounce, [this] { reportConnection(); });
    }
}

// The first value is printed unconditionally; later values go through the debounce path.
void KeyboardMonitor::firstReport() {
    if (last_) return;
    last_ = connectedNow();
    print("connected", *last_);
}

// Presence is read again when the wait ends, so a change that reverted during the wait prints
// nothing.
void KeyboardMonitor::reportConnection() {
    pending_.reset();
    bool connected = connectedNow();
    if (last_ && *last_ == connected) return;
    last_ = connected;
    print("connected", connected);
    // Losing the chosen keyboard also withdraws a "usedExternal" true, when keyboard use is
    // watched.
    if (options_.watchKeyboardUse && !connected && lastUsedExternal_ == true) {
        lastUsedExternal_ = false;
        print("usedExternal", false);
    }
}

// Only key-down values on the keyboard usage page (7, nonzero value) count. For an array element
// whose usage is 0 or all ones, the key code is taken from the value instead of the usage.
void KeyboardMonitor::handleInputValue(const platform::HIDValue& value, const DeviceLookup& lookup) {
    if (!options_.watchKeyboardUse) return;
    if (value.usagePage != 7 || value.integerValue == 0) return;
    std::int64_t keyCode = value.usage;
    if (value.isArray && (value.usage == 0 || value.usage == 0xFFFF || value.usage == 0xFFFFFFFFu))
        keyCode = value.integerValue;
    // Letters, digits, punctuation and function keys; not Caps Lock and not the modifiers.
    if (keyCode < 4 || keyCode > 223 || keyCode == 57) return;
    auto service = lookup(value.device);
    if (!service) return;

    bool usedExternal;
    // A built-in keyboard always counts as not external. Another keyboard counts only if it is the
    // chosen one, found by findPeripheral over the current map or by a name-hint match.
    if (platform::boolProperty(service->properties, "Built-In") == true) {
        usedExternal = false;
    } else {
        auto identity = peripheralIdentity(service->properties);
        if (!identity || identity->kind != keyboardUsage) return;
        std::vector<HIDPeripheral> list;
        for (const auto& [id, peripheral] : peripherals_) list.push_back(peripheral);
        auto chosen = findPeripheral(list, options_.selectedID, options_.nameHint);
        if ((chosen && chosen->id == identity->id) ||
            matchesByNameHint(*identity, options_.selectedID, options_.nameHint))
            usedExternal = true;
        else
            return; // another external keyboard changes nothing
    }
    // Only changes are printed, so typing on the same keyboard prints once.
    if (lastUsedExternal_ == usedExternal) return;
    lastUsedExternal_ = usedExternal;
    print("usedExternal", usedExternal);
}

void KeyboardMonitor::startHeartbeat() {
    out_(boolLine("heartbeat", true));
    heartbeat_.start(heartbeatInterval, [this] { out_(boolLine("heartbeat", true)); });
}

void KeyboardMonitor::startParentCheck(std::function<bool()> parentIsAlive, std::function<void()> reload,
                                       std::function<void(int)> finish) {
    // Stopping both timers means no more lines follow finish; while the parent lives, each tick
    // refreshes the device set instead.
    parentCheck_.start(parentCheckInterval, [this, parentIsAlive = std::move(parentIsAlive), reload = std::move(reload),
                                             finish = std::move(finish)] {
        if (!parentIsAlive()) {
            parentCheck_.stop();
            heartbeat_.stop();
            finish(0);
            return;
        }
        reload();
    });
}

ConnectionPoller::ConnectionPoller(Scheduler& scheduler, std::function<bool()> isConnected,
                                   std::function<bool()> parentIsAlive, LineSink out, std::function<void(int)> finish)
    : scheduler_(scheduler), isConnected_(std::move(isConnected)), parentIsAlive_(std::move(parentIsAlive)),
      out_(std::move(out)), finish_(std::move(finish)), next_(scheduler) {}

void ConnectionPoller::start() {
    lastHeartbeat_ = scheduler_.clock().uptime();
    tick();
}

// The first tick always prints "connected" because last_ starts empty. The heartbeat is checked
// only on ticks, so it appears on the first tick at least 10 s after the previous one. Once the
// parent is gone, no further tick is scheduled.
void ConnectionPoller::tick() {
    if (!parentIsAlive_()) {
        finish_(0);
        return;
    }
    bool connected = isConnected_();
    if (last_ != connected) {
        last_ = connected;
        out_(boolLine("connected", connected));
    }
    auto now = scheduler_.clock().uptime();
    if (now - lastHeartbeat_ >= heartbeatInterval) {
        out_(boolLine("heartbeat", true));
        lastHeartbeat_ = now;
    }
    next_.start(pollInterval, [this] { tick(); });
}

} // namespace kivo::keyboardhelper
