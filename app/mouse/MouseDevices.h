#pragma once

#include "platform/services/Hid.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace kivo {

// One connected external mouse, as the device list shows it.
struct MouseDevice {
    std::string id; // the device key, after the duplicate-model rule
    std::string name;
    std::string detail; // one line for the picker
    std::uint64_t registryID = 0;
    std::uint32_t vendorID = 0;
    std::uint32_t productID = 0;
    std::uint32_t locationID = 0;
    std::string transport;    // as read, "" when missing
    std::string manufacturer; // as read, "" when missing
    bool accelerationAvailable = false;

    bool operator==(const MouseDevice&) const = default;
};

namespace MouseHID {
// How one HID event service describes itself; the device list and the service look-ups use the same
// rules, so a listed mouse and its services carry the same key.
struct Descriptor {
    std::string key; // before the duplicate-model rule
    std::uint64_t registryID = 0;
    std::string name;
    std::string detail;

    bool operator==(const Descriptor&) const = default;
};
} // namespace MouseHID

// The registry properties a mouse is described by.
inline constexpr const char* mouseDescriptionProperties[] = {"VendorID",     "ProductID", "LocationID",  "Product",
                                                             "Manufacturer", "Transport", "SerialNumber"};

// A description from registry properties (a missing value, or one of another type, counts as 0 or "").
MouseHID::Descriptor describeMouseEntry(const nlohmann::json& properties, std::uint64_t registryID);
// The same from a service client's properties as they are now.
MouseHID::Descriptor describeMouseService(const platform::HIDServiceClient& service, std::uint64_t registryID);

// A registry entry of a mouse that is not built in and not a trackpad.
bool isExternalMouseEntry(const nlohmann::json& properties);

// The connected external mice, one per key, sorted by name ignoring case. Throws MachineError when the
// registry cannot be read: that is no list, not a list of no mice.
std::vector<MouseDevice> enumerateMice();

// The services of the connected external mice, and the client they belong to (kept while they are used).
struct MouseServices {
    platform::HIDEventSystemClient client;
    std::vector<platform::HIDServiceClient> services;
};

// Throws a mouse error: the Input Monitoring message without listen access, "Mouse services are
// unavailable." when there is no client or service list, or no permissions record that reads.
MouseServices copyMouseServiceClients();

// The services whose key (after the duplicate-model rule) is exactly `key`, in service-list order; with
// requireAcceleration, only those that report an acceleration property as a number. Throws what
// copyMouseServiceClients throws.
MouseServices selectMouseServices(const std::string& key, bool requireAcceleration);

// The non-zero registry ids of the services.
std::set<std::uint64_t> serviceRegistryIDs(const std::vector<platform::HIDServiceClient>& services);

// Whether a property value is a number that is true: a Bool true or a non-zero number.
bool isTrueNumber(const nlohmann::json* value);

} // namespace kivo
