#pragma once

#include "common/Scheduler.h"
#include "platform/core/Journal.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kivo::platform {

// The HID registry of the machine ("hid.json"): every keyboard and mouse the system reports, each with
// its registry entry id and its registry properties as the system gives them ("VendorID", "ProductID",
// "SerialNumber", "LocationID", "Transport", "Product", "Manufacturer", "Built-In", "PrimaryUsagePage",
// "PrimaryUsage", "DeviceUsagePairs", ...). A property may be missing or of an unexpected type; readers
// check the type of every value they use.
struct HIDDevice {
    std::uint64_t registryID = 0;
    nlohmann::json properties = nlohmann::json::object();

    // Whether the device reports the usage pair, as its primary usage or among "DeviceUsagePairs".
    bool conformsTo(std::int64_t usagePage, std::int64_t usage) const;
};

// A number property as an integer: integers as they are, floats only when whole; anything else
// (missing, text, Bool) is nothing.
std::optional<std::int64_t> integerProperty(const nlohmann::json& properties, const std::string& key);
std::optional<std::string> textProperty(const nlohmann::json& properties, const std::string& key);
std::optional<bool> boolProperty(const nlohmann::json& properties, const std::string& key);

// One input value of a device element (a key going down or up).
struct HIDValue {
    std::uint64_t device = 0; // registry id of the element's device
    std::uint32_t usagePage = 0;
    std::uint32_t usage = 0;
    bool isArray = false; // an array element reports the pressed key's usage as its value
    std::int64_t integerValue = 0;
};

inline constexpr const char* hidService = "hid";

// Journal events of the registry. Their data: {"registryID", "properties"} for arrival and removal,
// {"registryID", "usagePage", "usage", "array", "value"} for input.
inline constexpr const char* hidDeviceAddedEvent = "hid.device.added";
inline constexpr const char* hidDeviceRemovedEvent = "hid.device.removed";
inline constexpr const char* hidInputEvent = "hid.input";

// Faults a machine can switch on: the registry cannot be enumerated, a device manager cannot be opened,
// no event-system client can be created, a client's service list cannot be copied, the HID system
// ("IOHIDSystem") cannot be opened.
inline constexpr const char* hidRegistryFault = "registry";
inline constexpr const char* hidManagerOpenFault = "managerOpen";
inline constexpr const char* hidEventSystemClientFault = "eventSystemClient";
inline constexpr const char* hidServiceListFault = "serviceList";
inline constexpr const char* hidSystemFault = "hidSystem";

// Journal events of the event system: a property written through a service client
// {"registryID", "key", "value"} and a parameter of the HID system {"key", "value"}.
inline constexpr const char* hidPropertySetEvent = "hid.property.set";
inline constexpr const char* hidSystemParameterSetEvent = "hid.system.parameter";

// The acceleration properties a service may report; writing one makes the system recompute the
// pointer scaling from the service's current settings.
inline constexpr const char* hidMouseAccelerationProperty = "HIDMouseAcceleration";
inline constexpr const char* hidPointerAccelerationProperty = "HIDPointerAcceleration";
inline constexpr const char* hidPointerResolutionProperty = "HIDPointerResolution";

// Every device in registry order; nothing when the registry cannot be enumerated.
std::optional<std::vector<HIDDevice>> hidRegistryDevices();
// The registry entry with that id, nothing when it is gone.
std::optional<HIDDevice> hidRegistryDevice(std::uint64_t registryID);

// Whether the HID manager lets the process listen to input ("inputMonitoring" of the machine's
// permissions, see Privacy.h). It sees a grant at once, also in processes started before it.
bool inputMonitoringGranted();

// Whether a fault is on; the machine's changes and fault switches are in HidControl.h.
bool hidFault(const std::filesystem::path& root, const std::string& fault);

// One service of the event system, as a service client sees it: a device entry of the registry whose
// properties are read and written at run time. Reads and writes go to the machine each time, so a
// client sees what another process wrote, and a service whose device has gone reads nothing.
//
// A device entry can make writes misbehave (HidControl.h switches this): a refused property fails its
// write; an ignored property accepts it and keeps its value, so a read-back differs; a device with a
// resolution to revert to falls back to it whenever an acceleration property is written, as a device
// that resets its own resolution does when the pointer settings are re-applied.
class HIDServiceClient {
  public:
    HIDServiceClient(std::uint64_t registryID, nlohmann::json properties)
        : registryID_(registryID), properties_(std::move(properties)) {}

    std::uint64_t registryID() const { return registryID_; }
    // By the usage pairs the service had when the list was copied.
    bool conformsTo(std::int64_t usagePage, std::int64_t usage) const;

    // The property now; nothing when it is missing or the service is gone.
    std::optional<nlohmann::json> copyProperty(const std::string& key) const;
    // False when the service is gone or refuses the property.
    bool setProperty(const std::string& key, const nlohmann::json& value) const;

  private:
    std::uint64_t registryID_;
    nlohmann::json properties_;
};

// A client of the event system. It has no state of its own here; it stands for the system's client,
// which the caller keeps while it uses the services.
class HIDEventSystemClient {
  public:
    // Nothing when the event system refuses a client (hidEventSystemClientFault).
    static std::optional<HIDEventSystemClient> create();
    // Every service in registry order; nothing when the list cannot be copied (hidServiceListFault or
    // an unreadable registry).
    std::optional<std::vector<HIDServiceClient>> copyServices() const;

  private:
    HIDEventSystemClient() = default;
};

// The HID system's parameters ("IOHIDSystem", opened with connection type 1). Setting one fails when
// the HID system cannot be opened (hidSystemFault).
bool setHIDSystemParameter(const std::string& key, const nlohmann::json& value);
std::optional<nlohmann::json> hidSystemParameter(const std::string& key);

// A device manager: the devices that match its usage pairs, their arrival and removal, and the input
// values of matched devices, all delivered on the scheduler it was created with. Devices already present
// when it opens are reported as matched too. Use it on the thread that runs that scheduler.
class HIDManager {
  public:
    explicit HIDManager(Scheduler& deliverOn);
    ~HIDManager();
    HIDManager(const HIDManager&) = delete;
    HIDManager& operator=(const HIDManager&) = delete;

    // Usage page and usage pairs; a device matches when it conforms to any of them.
    void setDeviceMatching(std::vector<std::pair<std::int64_t, std::int64_t>> usagePairs);
    void onDeviceMatched(std::function<void(const HIDDevice&)> callback);
    void onDeviceRemoved(std::function<void(const HIDDevice&)> callback);
    void onInputValue(std::function<void(const HIDValue&)> callback);

    // Starts following the machine; false when the manager cannot be opened.
    bool open();
    void close();

    // The matched devices now; nothing when there are none (the system gives no set then).
    std::optional<std::vector<HIDDevice>> copyDevices() const;

  private:
    bool matches(const HIDDevice& device) const;
    void handle(const JournalEvent& event);

    Scheduler& scheduler_;
    std::vector<std::pair<std::int64_t, std::int64_t>> usagePairs_;
    std::function<void(const HIDDevice&)> matched_;
    std::function<void(const HIDDevice&)> removed_;
    std::function<void(const HIDValue&)> input_;
    std::map<std::uint64_t, HIDDevice> devices_;
    JournalSubscription subscription_;
    // Replaced on close, so announcements posted while open are dropped.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool open_ = false;
};

} // namespace kivo::platform
