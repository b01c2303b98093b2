/*
 * Simulates the HID registry held in the "hid" state service: a "devices" array of registryID plus
 * properties, a top-level "faults" object and "systemParameters". Service clients read and set
 * device properties, with per-device fault lists deciding whether a set is refused, ignored or
 * also changes resolution. HIDManager filters devices by usage pairs, reads the registry once on
 * open, then follows "hid." journal events on its scheduler to add, remove and deliver input for
 * matched devices. Every successful state change posts a journal event after updateState returns.
 * The client classes turn MachineError into nothing or false, while hidRegistryDevices,
 * hidRegistryDevice and hidSystemParameter let it propagate.
 */
#include "platform/services/Hid.h"

#include "platform/core/Machine.h"
#include "platform/core/MachineFailure.h"
#include "platform/core/StateStore.h"
#include "platform/state/HidState.h"

#include <cmath>
#include <memory>

namespace kivo::platform {
// An entry without an integer registryID yields nothing, and every caller below skips it.
std::optional<HIDDevice> hidDeviceFromJSON(const nlohmann::json& entry) {
    auto id = integerField<std::uint64_t>(entry, "registryID");
    if (!id) return std::nullopt;
    HIDDevice device;
    device.registryID = *id;
    device.properties = objectField(entry, "properties");
    return device;
}

nlohmann::json hidDeviceToJSON(const HIDDevice& device) {
    return {{"registryID", device.registryID}, {"properties", device.properties}};
}

namespace {
// Faults are booleans under the top-level "faults" object, keyed by fault name; a missing key
// means off.
bool faultOn(const nlohmann::json& state, const std::string& fault) {
    return booleanField(objectField(state, "faults"), fault, false);
}
} // namespace

// For example, 3.0 gives 3 while 3.5 gives nothing, so it can never match a usage.
std::optional<std::int64_t> integerProperty(const nlohmann::json& properties, const std::string& key) {
    // Unlike a state field, a property with a fraction is not an integer at all.
    if (auto number = numberField(properties, key); number && *number != std::trunc(*number)) return std::nullopt;
    return integerField<std::int64_t>(properties, key);
}

std::optional<std::string> textProperty(const nlohmann::json& properties, const std::string& key) {
    return stringField(properties, key);
}

std::optional<bool> boolProperty(const nlohmann::json& properties, const std::string& key) {
    return booleanField(properties, key);
}

// Checks the primary page and usage first, then each DeviceUsagePairs entry. A device with primary
// (1, 2) and a pair (1, 6) conforms to both, and a property that is not an integer never matches.
bool HIDDevice::conformsTo(std::int64_t usagePage, std::int64_t usage) const {
    if (integerProperty(properties, "PrimaryUsagePage") == usagePage &&
        integerProperty(properties, "PrimaryUsage") == usage)
        return true;
    for (const auto& pair : arrayField(properties, "DeviceUsagePairs"))
        if (integerProperty(pair, "DeviceUsagePage") == usagePage && integerProperty(pair, "DeviceUsage") == usage)
            return true;
    return false;
}

// A set fault gives nothing, while a registry with no devices gives an empty list, so callers can
// tell the two apart.
std::optional<std::vector<HIDDevice>> hidRegistryDevices() {
    auto state = readState(hidService);
    if (faultOn(state, hidRegistryFault)) return std::nullopt;
    std::vector<HIDDevice> devices;
    for (const auto& entry : arrayField(state, "devices"))
        if (auto device = hidDeviceFromJSON(entry)) devices.push_back(std::move(*device));
    return devices;
}

// Returns the first entry with the ID and, unlike hidRegistryDevices, ignores the registry fault.
std::optional<HIDDevice> hidRegistryDevice(std::uint64_t registryID) {
    auto state = readState(hidService);
    for (const auto& entry : arrayField(state, "devices"))
        if (auto device = hidDeviceFromJSON(entry); device && device->registryID == registryID) return device;
    return std::nullopt;
}

// A permissions record that cannot be read grants nothing, as the platform's access check answers "denied"
// when it fails.
bool inputMonitoringGranted() {
    // A missing "inputMonitoring" field also counts as not granted.
    return orWhenMachineFails(false, [] { return booleanField(readState("permissions"), "inputMonitoring", false); });
}

// Takes an explicit machine root so HIDManager::open can check its fault and read devices from the
// same root.
bool hidFault(const std::filesystem::path& root, const std::string& fault) {
    return faultOn(readState(root, hidService), fault);
}

namespace {
// Fault lists are arrays of property names; non-string elements are skipped.
bool listed(const nlohmann::json& faults, const char* list, const std::string& key) {
    for (const auto& name : arrayField(faults, list))
        if (name.is_string() && name.get<std::string>() == key) return true;
    return false;
}

// Returns a pointer into the state being updated so the caller edits in place; it is valid only
// inside that update.
nlohmann::json* deviceEntry(nlohmann::json& state, std::uint64_t registryID) {
    auto devices = state.find("devices");
    if (devices == state.end() || !devices->is_array()) return nullptr;
    for (auto& entry : *devices)
        if (integerField<std::uint64_t>(entry, "registryID") == registryID) return &entry;
    return nullptr;
}
} // namespace

// Uses the properties captured when copyServices made this client, not the registry as it is now.
bool HIDServiceClient::conformsTo(std::int64_t usagePage, std::int64_t usage) const {
    return HIDDevice{registryID_, properties_}.conformsTo(usagePage, usage);
}

// Rereads the registry on every call, so it sees properties added or changed after the client was
// made.
std::optional<nlohmann::json> HIDServiceClient::copyProperty(const std::string& key) const {
    std::optional<HIDDevice> device;
    try {
        device = hidRegistryDevice(registryID_);
    } catch (const MachineError&) {
        return std::nullopt; // a registry that cannot be read now reads like a service that is gone
    }
    if (!device || !device->properties.is_object()) return std::nullopt;
    auto found = device->properties.find(key);
    if (found == device->properties.end()) return std::nullopt;
    return *found;
}

// Faults are applied in order. A key in "refuse" returns false with nothing stored, and a key in
// "ignore" returns true but stores nothing and posts no event. Setting mouse or pointer
// acceleration while "revertResolutionTo" is set also overwrites the pointer resolution with that
// value.
bool HIDServiceClient::setProperty(const std::string& key, const nlohmann::json& value) const {
    bool accepted = false;
    bool applied = false;
    std::optional<nlohmann::json> reverted;
    try {
        updateState(hidService, [&](nlohmann::json& state) {
            auto* entry = deviceEntry(state, registryID_);
            if (!entry) return;
            const auto& faults = objectField(*entry, "faults");
            if (listed(faults, "refuse", key)) return;
            accepted = true;
            if (listed(faults, "ignore", key)) return;
            if (!entry->contains("properties") || !(*entry)["properties"].is_object())
                (*entry)["properties"] = nlohmann::json::object();
            auto& properties = (*entry)["properties"];
            properties[key] = value;
            applied = true;
            bool reapplies = key == hidMouseAccelerationProperty || key == hidPointerAccelerationProperty;
            if (auto to = integerField<std::int64_t>(faults, "revertResolutionTo"); reapplies && to) {
                properties[hidPointerResolutionProperty] = *to;
                reverted = *to;
            }
        });
    } catch (const MachineError&) {
        return false;
    }
    // Events go out only for a value that was stored, with a second event reporting a resolution
    // overwrite, after updateState has returned.
    if (applied) {
        tryPostJournalEvent(hidPropertySetEvent, {{"registryID", registryID_}, {"key", key}, {"value", value}});
        if (reverted)
            tryPostJournalEvent(
                hidPropertySetEvent,
                {{"registryID", registryID_}, {"key", hidPointerResolutionProperty}, {"value", *reverted}});
    }
    return accepted;
}

// A set fault or an unreadable store gives nothing.
std::optional<HIDEventSystemClient> HIDEventSystemClient::create() {
    try {
        if (faultOn(readState(hidService), hidEventSystemClientFault)) return std::nullopt;
    } catch (const MachineError&) {
        return std::nullopt;
    }
    return HIDEventSystemClient();
}

// Each service gets the device's properties as they are at this call; its conformsTo keeps using
// that snapshot.
std::optional<std::vector<HIDServiceClient>> HIDEventSystemClient::copyServices() const {
    nlohmann::json state;
    try {
        state = readState(hidService);
    } catch (const MachineError&) {
        return std::nullopt;
    }
    if (faultOn(state, hidServiceListFault)) return std::nullopt;
    std::vector<HIDServiceClient> services;
    for (const auto& entry : arrayField(state, "devices"))
        if (auto device = hidDeviceFromJSON(entry))
            services.emplace_back(device->registryID, std::move(device->properties));
    return services;
}

// A set system fault returns false before anything is written; a non-object "systemParameters" is
// replaced before the key is set.
bool setHIDSystemParameter(const std::string& key, const nlohmann::json& value) {
    bool set = false;
    try {
        updateState(hidService, [&](nlohmann::json& state) {
            if (faultOn(state, hidSystemFault)) return;
            if (!state.contains("systemParameters") || !state["systemParameters"].is_object())
                state["systemParameters"] = nlohmann::json::object();
            state["systemParameters"][key] = value;
            set = true;
        });
    } catch (const MachineError&) {
        return false;
    }
    if (set) tryPostJournalEvent(hidSystemParameterSetEvent, {{"key", key}, {"value", value}});
    return set;
}

// Checks no fault, and a MachineError from reading the store propagates.
std::optional<nlohmann::json> hidSystemParameter(const std::string& key) {
    const auto state = readState(hidService);
    const auto& parameters = objectField(state, "systemParameters");
    auto found = parameters.find(key);
    if (found == parameters.end()) return std::nullopt;
    return *found;
}

HIDManager::HIDManager(Scheduler& deliverOn) : scheduler_(deliverOn) {}

HIDManager::~HIDManager() { close(); }

// Matching is used only when open reads the registry and when events arrive, so changing it while
// open does not re-check devices already tracked.
void HIDManager::setDeviceMatching(std::vector<std::pair<std::int64_t, std::int64_t>> usagePairs) {
    usagePairs_ = std::move(usagePairs);
}
void HIDManager::onDeviceMatched(std::function<void(const HIDDevice&)> callback) { matched_ = std::move(callback); }
void HIDManager::onDeviceRemoved(std::function<void(const HIDDevice&)> callback) { removed_ = std::move(callback); }
void HIDManager::onInputValue(std::function<void(const HIDValue&)> callback) { input_ = std::move(callback); }

// An empty pair list matches no device.
bool HIDManager::matches(const HIDDevice& device) const {
    for (const auto& [page, usage] : usagePairs_)
        if (device.conformsTo(page, usage)) return true;
    return false;
}

// A second call while open returns true without reading again, and an open fault returns false
// before subscribing. Each task posted below looks the device up again when it runs, so one
// removed in between is not announced.
bool HIDManager::open() {
    if (open_) return true;
    auto root = machineRoot();
    if (hidFault(root, hidManagerOpenFault)) return false;
    // Subscribe before reading the registry so that no arrival in between is missed; one seen twice is
    // matched once.
    subscription_ = subscribeJournal("hid.", scheduler_, [this](const JournalEvent& event) { handle(event); });
    auto state = readState(root, hidService);
    devices_.clear();
    for (const auto& entry : arrayField(state, "devices")) {
        auto device = hidDeviceFromJSON(entry);
        if (!device || !matches(*device)) continue;
        devices_[device->registryID] = *device;
        // Devices present at opening are announced like new arrivals, on the delivery scheduler.
        scheduler_.post([this, alive = std::weak_ptr<bool>(alive_), id = device->registryID] {
            if (alive.expired()) return;
            auto found = devices_.find(id);
            if (found != devices_.end() && matched_) matched_(found->second);
        });
    }
    open_ = true;
    return true;
}

// Replacing alive_ expires the weak pointers held by announcement tasks still queued, so they do
// nothing when they run.
void HIDManager::close() {
    subscription_.reset();
    alive_ = std::make_shared<bool>(true);
    devices_.clear();
    open_ = false;
}

// Gives nothing, not an empty list, when no device is tracked, which includes a closed manager.
std::optional<std::vector<HIDDevice>> HIDManager::copyDevices() const {
    if (devices_.empty()) return std::nullopt;
    // A device's properties are its registry entry's as they are now: a connected device can gain or
    // change them (a serial number that arrives late), and callers reload to see that.
    std::map<std::uint64_t, nlohmann::json> current;
    try {
        auto state = readState(hidService);
        for (const auto& entry : arrayField(state, "devices"))
            if (auto device = hidDeviceFromJSON(entry)) current[device->registryID] = std::move(device->properties);
    } catch (const MachineError&) {
        // A registry that cannot be read now: the properties last seen.
    }
    std::vector<HIDDevice> devices;
    for (const auto& [id, device] : devices_) {
        devices.push_back(device);
        if (auto found = current.find(id); found != current.end()) devices.back().properties = found->second;
    }
    return devices;
}

// Events after close are ignored. A repeat arrival of a tracked device is dropped, and removal
// hands the callback the copy stored at match time. Input whose registryID, usagePage, usage or
// value is missing or of the wrong type is dropped, and input from an untracked device is never
// delivered.
void HIDManager::handle(const JournalEvent& event) {
    if (!open_) return;
    if (event.type == hidDeviceAddedEvent) {
        auto device = hidDeviceFromJSON(event.data);
        if (!device || !matches(*device) || devices_.count(device->registryID)) return;
        devices_[device->registryID] = *device;
        if (matched_) matched_(*device);
    } else if (event.type == hidDeviceRemovedEvent) {
        auto device = hidDeviceFromJSON(event.data);
        if (!device) return;
        auto found = devices_.find(device->registryID);
        if (found == devices_.end()) return;
        auto removed = found->second;
        devices_.erase(found);
        if (removed_) removed_(removed);
    } else if (event.type == hidInputEvent) {
        HIDValue value;
        try {
            value.device = event.data.at("registryID").get<std::uint64_t>();
            value.usagePage = event.data.at("usagePage").get<std::uint32_t>();
            value.usage = event.data.at("usage").get<std::uint32_t>();
            value.isArray = event.data.value("array", false);
            value.integerValue = event.data.at("value").get<std::int64_t>();
        } catch (const nlohmann::json::exception&) {
            return;
        }
        if (devices_.count(value.device) && input_) input_(value);
    }
}

} // namespace kivo::platform
