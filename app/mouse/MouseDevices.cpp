/*
 * Sorts HID registry entries and event-system services into external mice and describes each one
 * by the same rules, so a mouse in the list and its services end up with one key. enumerateMice
 * reads the registry, keeps the mouse entries, describes them, passes the descriptors through
 * finalKeys, builds one MouseDevice per key and sorts the list by name. selectMouseServices takes
 * the services from copyMouseServiceClients, describes them from their live properties and keeps
 * those whose final key matches. Both paths hand the whole filtered set to finalKeys at once, so
 * the duplicate-model rule is worked out over all descriptors together.
 */
#include "mouse/MouseDevices.h"

#include "common/DeviceKeys.h"
#include "common/Json.h"
#include "common/Text.h"
#include "mouse/MouseErrors.h"
#include "platform/core/Machine.h"
#include "platform/services/Privacy.h"

#include <QCollator>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <map>

namespace kivo {
namespace {

// Null when properties is not an object or lacks the key; otherwise a pointer into properties,
// valid only while that object lives unchanged.
const nlohmann::json* find(const nlohmann::json& properties, const char* key) {
    if (!properties.is_object()) return nullptr;
    auto it = properties.find(key);
    return it == properties.end() ? nullptr : &*it;
}

// Missing or non-numeric values give 0. Unsigned values keep their low 32 bits, so 0x100000005
// becomes 5, and a signed -1 wraps to 0xFFFFFFFF.
std::uint32_t unsigned32(const nlohmann::json& properties, const char* key) {
    auto* value = find(properties, key);
    if (!value || !value->is_number()) return 0;
    if (value->is_number_unsigned()) return static_cast<std::uint32_t>(value->get<std::uint64_t>());
    // A floating-point value that fits no integer (NaN, infinity, out of range) counts as missing.
    return static_cast<std::uint32_t>(jsonInt64(*value).value_or(0));
}

// A missing key or a value of another type, a number included, gives an empty string.
std::string text(const nlohmann::json& properties, const char* key) {
    auto* value = find(properties, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// Compares as double, so a stored 1 and 1.0 both match 1; a JSON Bool is not a number here and
// never matches.
bool isNumber(const nlohmann::json* value, std::int64_t expected) {
    return value && value->is_number() && value->get<double>() == static_cast<double>(expected);
}

// The buffer holds the longest output of both formats used here: "%04X:%04X" with two full 32-bit
// values is 17 characters. A one-value format ignores the second argument.
std::string hex(const char* format, std::uint32_t a, std::uint32_t b = 0) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, format, a, b);
    return buffer;
}

// The properties a description needs, as a service reports them now.
nlohmann::json serviceProperties(const platform::HIDServiceClient& service) {
    // A property the service does not report is left out, and describeMouseEntry then reads it as
    // 0 or empty.
    nlohmann::json properties = nlohmann::json::object();
    for (const char* key : mouseDescriptionProperties)
        if (auto value = service.copyProperty(key)) properties[key] = *value;
    return properties;
}

// Final keys of descriptors by the duplicate-model rule; nothing for one that cannot be told apart.
std::vector<std::optional<std::string>> finalKeys(const std::vector<MouseHID::Descriptor>& descriptors) {
    // Keys and registry ids are passed as parallel vectors in descriptor order, and the callers
    // index the result by the same positions.
    std::vector<std::string> keys;
    std::vector<std::uint64_t> ids;
    for (const auto& descriptor : descriptors) {
        keys.push_back(descriptor.key);
        ids.push_back(descriptor.registryID);
    }
    return assignDeviceKeys(keys, ids);
}

// The service form of isExternalMouseEntry, with looser checks. A primary usage that is missing or
// not numeric passes as long as the service conforms to page 1, usage 2. A present, numeric one
// must be exactly 1 and 2. Any HIDTrackpadAcceleration property, whatever its value, marks a
// trackpad.
bool isExternalMouseService(const platform::HIDServiceClient& service) {
    if (!service.conformsTo(1, 2)) return false;
    auto page = service.copyProperty("PrimaryUsagePage");
    auto usage = service.copyProperty("PrimaryUsage");
    if (page && usage && page->is_number() && usage->is_number() && !(isNumber(&*page, 1) && isNumber(&*usage, 2)))
        return false;
    auto builtIn = service.copyProperty("Built-In");
    if (builtIn && isTrueNumber(&*builtIn)) return false;
    return !service.copyProperty("HIDTrackpadAcceleration");
}

} // namespace

// A string never counts, so "1" is false; 0.0 is false, and 2 or 0.5 are true.
bool isTrueNumber(const nlohmann::json* value) {
    if (!value) return false;
    if (value->is_boolean()) return value->get<bool>();
    return value->is_number() && value->get<double>() != 0;
}

// Builds the name, the pre-rule key and the one-line detail from the same fields. Take Transport
// "USB", VendorID 0x46D, ProductID 0xC077, no serial and LocationID 0x14100000: the detail is "USB
// · 046D:C077 · port 14100000". With no Product and Manufacturer "Maker", the name is "Maker
// mouse".
MouseHID::Descriptor describeMouseEntry(const nlohmann::json& properties, std::uint64_t registryID) {
    DeviceKeyFields fields;
    fields.vendorID = unsigned32(properties, "VendorID");
    fields.productID = unsigned32(properties, "ProductID");
    fields.locationID = unsigned32(properties, "LocationID");
    fields.productName = text(properties, "Product");
    fields.serialNumber = text(properties, "SerialNumber");
    fields.transport = text(properties, "Transport");
    // The name, the key and the detail all use the fields as withTrimmedTexts returns them, so
    // entries and services are described from the same strings.
    fields = fields.withTrimmedTexts();
    const auto manufacturer = trimmedUnicode(text(properties, "Manufacturer"));

    MouseHID::Descriptor descriptor;
    descriptor.registryID = registryID;
    descriptor.name = !fields.productName.empty() ? fields.productName
                      : !manufacturer.empty()     ? manufacturer + " mouse"
                                                  : "Mouse";
    descriptor.key = makeDeviceKey(fields);
    std::vector<std::string> parts;
    if (!fields.transport.empty()) parts.push_back(fields.transport);
    // Shown when either id is non-zero: vendor 0 with product 0x1234 gives "0000:1234".
    if (fields.vendorID != 0 || fields.productID != 0)
        parts.push_back(hex("%04X:%04X", static_cast<std::uint32_t>(fields.vendorID),
                            static_cast<std::uint32_t>(fields.productID)));
    // The port goes in only when there is no serial number.
    if (fields.serialNumber.empty() && fields.locationID != 0)
        parts.push_back(hex("port %08X", static_cast<std::uint32_t>(fields.locationID)));
    // Parts are joined by a middle dot, with none before the first; when there are no parts, the
    // detail stays empty.
    for (std::size_t i = 0; i < parts.size(); ++i) descriptor.detail += (i ? " \u00B7 " : "") + parts[i];
    return descriptor;
}

MouseHID::Descriptor describeMouseService(const platform::HIDServiceClient& service, std::uint64_t registryID) {
    return describeMouseEntry(serviceProperties(service), registryID);
}

// Stricter than the service check: a missing or non-numeric primary usage rejects the entry. A
// trackpad is recognised by the value of HIDPointerAccelerationType, not by whether a property is
// present.
bool isExternalMouseEntry(const nlohmann::json& properties) {
    if (!isNumber(find(properties, "PrimaryUsagePage"), 1) || !isNumber(find(properties, "PrimaryUsage"), 2))
        return false;
    if (isTrueNumber(find(properties, "Built-In"))) return false;
    auto* type = find(properties, "HIDPointerAccelerationType");
    return !(type && type->is_string() && type->get<std::string>() == "HIDTrackpadAcceleration");
}

std::vector<MouseDevice> enumerateMice() {
    auto entries = platform::hidRegistryDevices();
    if (!entries) throw platform::MachineError("The HID registry could not be read.");
    // kept and descriptors grow together, one slot per accepted entry. Index i names the same
    // device in both of them and in keys.
    std::vector<platform::HIDDevice> kept;
    std::vector<MouseHID::Descriptor> descriptors;
    for (auto& entry : *entries) {
        if (!isExternalMouseEntry(entry.properties)) continue;
        descriptors.push_back(describeMouseEntry(entry.properties, entry.registryID));
        kept.push_back(std::move(entry));
    }
    auto keys = finalKeys(descriptors);

    std::vector<MouseDevice> devices;
    std::map<std::string, std::size_t> byID;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        // Entries that the duplicate-model rule leaves without a key are dropped from the list.
        if (!keys[i]) continue;
        const auto& properties = kept[i].properties;
        MouseDevice device;
        device.id = *keys[i];
        device.name = descriptors[i].name;
        device.detail = descriptors[i].detail;
        // A final key that differs from the pre-rule key marks the device as valid for this
        // connection only.
        if (device.id != descriptors[i].key) device.detail += " \u00B7 this connection only";
        device.registryID = kept[i].registryID;
        device.vendorID = unsigned32(properties, "VendorID");
        device.productID = unsigned32(properties, "ProductID");
        device.locationID = unsigned32(properties, "LocationID");
        device.transport = text(properties, "Transport");
        device.manufacturer = text(properties, "Manufacturer");
        // Only the exact string "HIDMouseAcceleration" counts; a missing or different value leaves
        // this false.
        device.accelerationAvailable = text(properties, "HIDPointerAccelerationType") == "HIDMouseAcceleration";
        // A later entry with a key already listed replaces the earlier one in its place.
        if (auto found = byID.find(device.id); found != byID.end()) {
            devices[found->second] = std::move(device);
        } else {
            byID[device.id] = devices.size();
            devices.push_back(std::move(device));
        }
    }
    // The collator compares names case-insensitively by its locale rules. stable_sort keeps equal
    // names in the order their first entry appeared.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(devices.begin(), devices.end(), [&](const MouseDevice& a, const MouseDevice& b) {
        return collator.compare(QString::fromStdString(a.name), QString::fromStdString(b.name)) < 0;
    });
    return devices;
}

// The checks run in this order: a permissions record that reads, then Input Monitoring access,
// then a client, then its service list. The first failure throws, and the later steps do not run.
MouseServices copyMouseServiceClients() {
    // A permissions record that cannot be read grants nothing, but it is the machine failing, not the user
    // refusing: what needed the services is owed, as when they are missing.
    if (!platform::readPrivacyPermissions()) throw makeMouseError(mouseMessage::servicesUnavailable);
    if (!platform::inputMonitoringGranted()) throw makeMouseError(mouseMessage::inputMonitoring);
    auto client = platform::HIDEventSystemClient::create();
    if (!client) throw makeMouseError(mouseMessage::servicesUnavailable);
    auto services = client->copyServices();
    if (!services) throw makeMouseError(mouseMessage::servicesUnavailable);
    // The client is carried alongside the services it produced.
    MouseServices result{*client, {}};
    for (auto& service : *services)
        if (isExternalMouseService(service)) result.services.push_back(std::move(service));
    return result;
}

MouseServices selectMouseServices(const std::string& key, bool requireAcceleration) {
    // Keys are worked out over every external service, not only the matching ones, so the
    // duplicate-model rule runs over the full set. A service with no final key compares unequal to
    // any key and is skipped.
    auto all = copyMouseServiceClients();
    std::vector<MouseHID::Descriptor> descriptors;
    for (const auto& service : all.services) descriptors.push_back(describeMouseService(service, service.registryID()));
    auto keys = finalKeys(descriptors);
    MouseServices selected{all.client, {}};
    for (std::size_t i = 0; i < all.services.size(); ++i) {
        if (keys[i] != key) continue;
        const auto& service = all.services[i];
        if (requireAcceleration) {
            // The mouse acceleration property is tried first; the pointer one is read only when
            // the first is missing or not a number.
            auto acceleration = service.copyProperty(platform::hidMouseAccelerationProperty);
            if (!acceleration || !acceleration->is_number())
                acceleration = service.copyProperty(platform::hidPointerAccelerationProperty);
            if (!acceleration || !acceleration->is_number()) continue;
        }
        selected.services.push_back(service);
    }
    return selected;
}

std::set<std::uint64_t> serviceRegistryIDs(const std::vector<platform::HIDServiceClient>& services) {
    std::set<std::uint64_t> ids;
    for (const auto& service : services)
        if (auto id = describeMouseService(service, service.registryID()).registryID; id != 0) ids.insert(id);
    return ids;
}

} // namespace kivo
