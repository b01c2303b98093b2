#pragma once

#include "PeripheralMatching.h"

#include "common/Scheduler.h"
#include "common/Timer.h"
#include "platform/services/Hid.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kivo::keyboardhelper {

inline constexpr Seconds heartbeatInterval{10.0};
inline constexpr Seconds connectionDebounce{0.12};
inline constexpr Seconds parentCheckInterval{1.0};
inline constexpr Seconds pollInterval{0.15};

// Receives each output line without its line feed.
using LineSink = std::function<void(const std::string& line)>;

struct MonitorOptions {
    std::string selectedID;
    std::string nameHint;
    bool watchKeyboardUse = false;
};

// The monitor with device access: reports whether the chosen keyboard is connected (debounced) and, when
// watching keyboard use, which keyboard was typed on. All calls and timers run on one scheduler.
class KeyboardMonitor {
  public:
    KeyboardMonitor(Scheduler& scheduler, MonitorOptions options, LineSink out);
    KeyboardMonitor(const KeyboardMonitor&) = delete;
    KeyboardMonitor& operator=(const KeyboardMonitor&) = delete;

    // The manager's current device set; nothing changes when there is none.
    void loadDevices(const std::optional<std::vector<platform::HIDDevice>>& devices);
    void deviceMatched(const platform::HIDDevice& device);
    void deviceRemoved(const platform::HIDDevice& device);
    // A key value. `lookup` reads the registry entry of the value's device now (nothing when it is gone);
    // it is called only for a key press that counts, so typing costs no registry read otherwise.
    using DeviceLookup = std::function<std::optional<platform::HIDDevice>(std::uint64_t registryID)>;
    void handleInputValue(const platform::HIDValue& value, const DeviceLookup& lookup);

    // Prints a heartbeat now and then every heartbeatInterval.
    void startHeartbeat();
    // Every parentCheckInterval: finish(0) once the parent is gone, else reload the devices.
    void startParentCheck(std::function<bool()> parentIsAlive, std::function<void()> reload,
                          std::function<void(int status)> finish);

  private:
    bool connectedNow() const;
    void scheduleConnectionReport();
    void firstReport();
    void reportConnection();
    void print(const char* key, bool value);

    MonitorOptions options_;
    LineSink out_;
    std::map<std::uint64_t, HIDPeripheral> peripherals_;
    std::optional<bool> last_;
    std::optional<bool> lastUsedExternal_;
    std::optional<bool> pending_;
    // The connection debounce (and, before the first report, the start-up settle).
    OneShotTimer pendingTimer_;
    RepeatingTimer heartbeat_;
    RepeatingTimer parentCheck_;
};

// The monitor without device access (connection mode only): lists the keyboards every pollInterval and
// prints "connected" at once and on every change, a heartbeat every heartbeatInterval from the start, and
// finishes with 0 once the parent is gone.
class ConnectionPoller {
  public:
    ConnectionPoller(Scheduler& scheduler, std::function<bool()> isConnected, std::function<bool()> parentIsAlive,
                     LineSink out, std::function<void(int status)> finish);
    ConnectionPoller(const ConnectionPoller&) = delete;
    ConnectionPoller& operator=(const ConnectionPoller&) = delete;
    void start();

  private:
    void tick();

    Scheduler& scheduler_;
    std::function<bool()> isConnected_;
    std::function<bool()> parentIsAlive_;
    LineSink out_;
    std::function<void(int)> finish_;
    std::optional<bool> last_;
    Seconds lastHeartbeat_{0};
    OneShotTimer next_;
};

// {"key":true} or {"key":false}.
std::string boolLine(const char* key, bool value);

} // namespace kivo::keyboardhelper
