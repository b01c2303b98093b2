/*
 * Keeps the HID registry in the hidService state as a JSON object holding a "devices" array, a
 * "nextRegistryID" counter, a machine-wide "faults" object and "systemParameters". Each mutator
 * edits that JSON inside an updateState lambda and copies what it learns into a local result.
 * Adding and removing post their journal event only after updateState returns, so the event
 * carries the entry as it was stored. Per-device write faults live in a "faults" object on the
 * device entry, which changeDeviceFaults and setListed maintain.
 */
#include "platform/control/HidControl.h"
#include "platform/control/PrivacyControl.h"

#include "platform/core/Journal.h"
#include "platform/core/StateStore.h"
#include "platform/state/HidState.h"

#include <functional>

namespace kivo::platform {

namespace {
// Registry entry ids of a machine start high, as the system's do.
constexpr std::uint64_t firstRegistryID = 4294968000ull;

// A missing or non-array "devices" member is replaced by an empty array, so callers can iterate
// and push without checks. Because this writes to the state, it belongs inside updateState
// lambdas; readers use arrayField on readState instead.
nlohmann::json& devicesOf(nlohmann::json& state) {
    if (!state.contains("devices") || !state["devices"].is_array()) state["devices"] = nlohmann::json::array();
    return state["devices"];
}
} // namespace

std::uint64_t addHIDDevice(const std::filesystem::path& root, const nlohmann::json& properties) {
    HIDDevice device;
    // A non-object properties value becomes an empty object, so every stored entry has object
    // properties.
    device.properties = properties.is_object() ? properties : nlohmann::json::object();
    updateState(root, hidService, [&](nlohmann::json& state) {
        // A fresh state hands out firstRegistryID, and each call then advances the stored counter
        // by one. Example: counter 4294968000 gives the device 4294968000 and stores 4294968001.
        // The counter is kept apart from the devices array, so a removed device's id is not handed
        // out again.
        auto next = integerField<std::uint64_t>(state, "nextRegistryID", firstRegistryID);
        device.registryID = next;
        state["nextRegistryID"] = next + 1;
        devicesOf(state).push_back(hidDeviceToJSON(device));
    });
    // device is captured by reference, so by now it holds the registryID assigned inside the
    // update.
    postJournalEvent(root, hidDeviceAddedEvent, hidDeviceToJSON(device));
    return device.registryID;
}

bool removeHIDDevice(const std::filesystem::path& root, std::uint64_t registryID) {
    std::optional<HIDDevice> removed;
    updateState(root, hidService, [&](nlohmann::json& state) {
        auto& devices = devicesOf(state);
        for (auto it = devices.begin(); it != devices.end(); ++it) {
            // Entries that hidDeviceFromJSON cannot parse are skipped, not removed. The break is
            // needed because erase invalidates the iterator, and it means only the first matching
            // entry goes.
            if (auto device = hidDeviceFromJSON(*it); device && device->registryID == registryID) {
                removed = device;
                devices.erase(it);
                break;
            }
        }
    });
    // With no match, nothing is posted and the result is false.
    if (removed) postJournalEvent(root, hidDeviceRemovedEvent, hidDeviceToJSON(*removed));
    return removed.has_value();
}

bool setHIDDeviceProperty(const std::filesystem::path& root, std::uint64_t registryID, const std::string& key,
                          const std::optional<nlohmann::json>& value) {
    bool found = false;
    updateState(root, hidService, [&](nlohmann::json& state) {
        for (auto& entry : devicesOf(state)) {
            auto device = hidDeviceFromJSON(entry);
            if (!device || device->registryID != registryID) continue;
            found = true;
            // A missing or non-object properties member is repaired before it is edited.
            if (!entry.contains("properties") || !entry["properties"].is_object())
                entry["properties"] = nlohmann::json::object();
            // A nullopt value erases the key. Erasing a key that is not there changes nothing but
            // still returns true for an existing device.
            if (value)
                entry["properties"][key] = *value;
            else
                entry["properties"].erase(key);
            break;
        }
    });
    return found;
}

bool postHIDValue(const std::filesystem::path& root, const HIDValue& value) {
    // The value itself is never stored: the read snapshot only confirms that the device exists,
    // and the input goes to the journal alone.
    auto state = readState(root, hidService);
    bool found = false;
    for (const auto& entry : arrayField(state, "devices"))
        if (auto device = hidDeviceFromJSON(entry); device && device->registryID == value.device) found = true;
    if (!found) return false;
    postJournalEvent(root, hidInputEvent,
                     {{"registryID", value.device},
                      {"usagePage", value.usagePage},
                      {"usage", value.usage},
                      {"array", value.isArray},
                      {"value", value.integerValue}});
    return true;
}

// Stores an explicit true or false under the fault name; the name is not checked against any list.
void setHIDFault(const std::filesystem::path& root, const std::string& fault, bool on) {
    updateState(root, hidService, [&](nlohmann::json& state) {
        if (!state.contains("faults") || !state["faults"].is_object()) state["faults"] = nlohmann::json::object();
        state["faults"][fault] = on;
    });
}

namespace {
// Changes the fault object of a device entry; false when there is no such device.
bool changeDeviceFaults(const std::filesystem::path& root, std::uint64_t registryID,
                        const std::function<void(nlohmann::json& faults)>& change) {
    // Devices are matched by their raw "registryID" field rather than through hidDeviceFromJSON,
    // and only the first match is changed.
    bool found = false;
    updateState(root, hidService, [&](nlohmann::json& state) {
        for (auto& entry : devicesOf(state)) {
            if (integerField<std::uint64_t>(entry, "registryID") != registryID) continue;
            found = true;
            if (!entry.contains("faults") || !entry["faults"].is_object()) entry["faults"] = nlohmann::json::object();
            change(entry["faults"]);
            // An emptied faults object is dropped, so a device without faults has no "faults"
            // member and hidDeviceFaults returns {}.
            if (entry["faults"].empty()) entry.erase("faults");
            break;
        }
    });
    return found;
}

// Rebuilds the list without the property, then appends it when on, and removes the list once it is
// empty. Example: refuse ["a","b"] with "a" on gives ["b","a"]; with "a" off it gives ["b"].
void setListed(nlohmann::json& faults, const char* list, const std::string& property, bool on) {
    auto names = nlohmann::json::array();
    for (const auto& name : arrayField(faults, list))
        if (name != property) names.push_back(name);
    if (on) names.push_back(property);
    if (names.empty())
        faults.erase(list);
    else
        faults[list] = names;
}
} // namespace

bool setHIDWriteFault(const std::filesystem::path& root, std::uint64_t registryID, const std::string& property,
                      HIDWriteFault fault) {
    // Updating both lists keeps a property in at most one of them: refuse moves it out of
    // "ignore", and none takes it out of both.
    return changeDeviceFaults(root, registryID, [&](nlohmann::json& faults) {
        setListed(faults, "refuse", property, fault == HIDWriteFault::refuse);
        setListed(faults, "ignore", property, fault == HIDWriteFault::ignore);
    });
}

bool setHIDResolutionRevert(const std::filesystem::path& root, std::uint64_t registryID,
                            std::optional<std::int64_t> resolution) {
    return changeDeviceFaults(root, registryID, [&](nlohmann::json& faults) {
        if (resolution)
            faults["revertResolutionTo"] = *resolution;
        else
            faults.erase("revertResolutionTo");
    });
}

nlohmann::json hidDeviceFaults(const std::filesystem::path& root, std::uint64_t registryID) {
    const auto state = readState(root, hidService);
    for (const auto& entry : arrayField(state, "devices"))
        if (integerField<std::uint64_t>(entry, "registryID") == registryID) return objectField(entry, "faults");
    return nlohmann::json::object();
}

nlohmann::json hidSystemParameters(const std::filesystem::path& root) {
    return objectField(readState(root, hidService), "systemParameters");
}

void setInputMonitoringGranted(const std::filesystem::path& root, bool granted) {
    // The input-monitoring grant is stored as the listenEvent privacy permission, with
    // setPrivacyPermission's default grant time.
    setPrivacyPermission(root, PrivacyService::listenEvent, granted);
}

} // namespace kivo::platform
