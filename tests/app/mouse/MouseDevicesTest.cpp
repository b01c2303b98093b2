/*
 * Tests how HID registry entries become listed mice. describeMouseEntry derives a key, name and
 * detail from an entry's properties, isExternalMouseEntry filters out built-in devices, trackpads
 * and other usages, and enumerateMice lists and sorts what remains. selectMouseServices and
 * copyMouseServiceClients look up event services by key and report failures as MouseError
 * messages. Every machine test runs on a TempMachine whose root holds a simulated registry, which
 * the tests change through platform::addHIDDevice, device properties and fault switches.
 */
#include "mouse/MouseDevices.h"
#include "mouse/MouseErrors.h"

#include "common/AtomicFile.h"
#include "platform/control/HidControl.h"
#include "platform/core/Machine.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

namespace kivo {
namespace {
using nlohmann::json;

// The default machine's mouse.
constexpr std::uint64_t travelMouseID = 4294968303ull;
// The key has the form location:vendor:product:transport:location, and the detail checked below
// shows these in hex: 9176 is 23D8, 8210 is 2012 and 338690048 is 14300000.
const std::string travelMouseKey = "location:9176:8210:USB:338690048";

// Builds the properties of an external Bluetooth mouse. update merges the top-level members of
// extra over these defaults, so a case changes only what it names.
json mouse(json extra = json::object()) {
    json properties = {{"PrimaryUsagePage", 1},
                       {"PrimaryUsage", 2},
                       {"DeviceUsagePairs", {{{"DeviceUsagePage", 1}, {"DeviceUsage", 2}}}},
                       {"VendorID", 12},
                       {"ProductID", 345},
                       {"Transport", "Bluetooth"},
                       {"Product", "Mouse"},
                       {"HIDPointerAccelerationType", "HIDMouseAcceleration"},
                       {"HIDMouseAcceleration", 45056}};
    properties.update(extra);
    return properties;
}

// Name is the trimmed Product, else the trimmed Manufacturer followed by " mouse", else "Mouse".
// Key is serial when a trimmed serial number exists, else location when LocationID is given, else
// model with transport and product. Detail shows the transport, then four-digit hex ids when
// either id is nonzero (12 and 345 become 000C:0159), then the location as eight hex digits (700
// becomes 000002BC).
TEST(DescribeMouseEntry, NamesKeysAndDetails) {
    struct Case {
        json properties;
        std::string name, key, detail;
    };
    const std::vector<Case> cases = {
        {{{"Product", "  Desk Mouse \n"}, {"VendorID", 12}, {"ProductID", 345}, {"SerialNumber", " X1 "}},
         "Desk Mouse",
         "serial:12:345:X1",
         "000C:0159"},
        {{{"Product", "   "}, {"Manufacturer", " Northwind "}, {"Transport", "USB"}, {"LocationID", 700}},
         "Northwind mouse",
         "location:0:0:USB:700",
         "USB \u00B7 port 000002BC"},
        {{{"Transport", "Bluetooth"}, {"VendorID", "12"}, {"ProductID", 1.5}},
         "Mouse",
         "model:0:1:Bluetooth:",
         "Bluetooth \u00B7 0000:0001"},
        // A serial number hides the port; nothing known gives an empty detail.
        {{{"SerialNumber", "S"}, {"LocationID", 9}}, "Mouse", "serial:0:0:S", ""},
        {json::object(), "Mouse", "model:0:0::", ""},
        // Unicode white space counts as white space.
        {{{"Product", "\u00A0Desk Mouse\u2028"},
          {"Manufacturer", "\u3000"},
          {"SerialNumber", "X1\u00A0"},
          {"Transport", "USB\u2029"}},
         "Desk Mouse",
         "serial:0:0:X1",
         "USB"},
        {{{"Product", "\u2003"}, {"Manufacturer", "\u00A0Northwind\u202F"}}, "Northwind mouse", "model:0:0::", ""},
        // Numbers that fit no integer count as missing.
        {{{"VendorID", 1e300}, {"ProductID", -std::numeric_limits<double>::infinity()}, {"LocationID", std::nan("")}},
         "Mouse",
         "model:0:0::",
         ""},
    };
    for (const auto& c : cases) {
        // The registry ID 77 passes through unchanged into the descriptor.
        auto descriptor = describeMouseEntry(c.properties, 77);
        EXPECT_EQ(descriptor, (MouseHID::Descriptor{c.key, 77, c.name, c.detail})) << c.properties.dump();
    }
}

// A non-string acceleration type still counts as a mouse. Built-In false or 0 keeps an entry,
// while true or 1 drops it, and trackpad acceleration, usage 6, a string usage page or a missing
// usage also drop it.
TEST(IsExternalMouseEntry, KeepsOnlyExternalMiceThatAreNoTrackpads) {
    const std::vector<std::pair<json, bool>> cases = {
        {mouse(), true},
        {mouse({{"HIDPointerAccelerationType", 5}}), true},
        {mouse({{"Built-In", false}}), true},
        {mouse({{"Built-In", 0}}), true},
        {mouse({{"Built-In", true}}), false},
        {mouse({{"Built-In", 1}}), false},
        {mouse({{"HIDPointerAccelerationType", "HIDTrackpadAcceleration"}}), false},
        {mouse({{"PrimaryUsage", 6}}), false},
        {mouse({{"PrimaryUsagePage", "1"}}), false},
        {json{{"Product", "no primary usage"}}, false},
    };
    for (const auto& [properties, kept] : cases) EXPECT_EQ(isExternalMouseEntry(properties), kept) << properties.dump();
}

class MouseMachineTest : public ::testing::Test {
  protected:
    // Returns the registry ID the simulated registry gives the new device.
    std::uint64_t plug(const json& properties) { return platform::addHIDDevice(machine.root(), properties); }
    static std::vector<std::string> ids(const std::vector<MouseDevice>& devices) {
        std::vector<std::string> list;
        for (const auto& device : devices) list.push_back(device.id);
        return list;
    }
    // Returns the message of a MouseError thrown by call, after checking its domain, or "" if call
    // throws nothing.
    static std::string errorOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const MouseError& error) {
            EXPECT_EQ(error.domain(), mouseErrorDomain);
            return error.what();
        }
        return "";
    }

    test::TempMachine machine;
};

TEST_F(MouseMachineTest, TheDefaultMachineListsItsOneExternalMouse) {
    auto devices = enumerateMice();
    ASSERT_EQ(devices.size(), 1u); // the built-in trackpad and the keyboards are not listed
    EXPECT_EQ(devices[0], (MouseDevice{travelMouseKey, "Travel Mouse", "USB \u00B7 23D8:2012 \u00B7 port 14300000",
                                       travelMouseID, 9176, 8210, 338690048, "USB", "Northwind Input", true}));
}

// The two identical mice share the base key model:12:345:Bluetooth:Mouse, so each one gets
// ":connection:" and its registry ID appended. Sorting ignores case, giving apex, Mouse, Mouse,
// Zed, and the pad, the pen and the mouse without a usage are not listed.
TEST_F(MouseMachineTest, TheListSortsByNameAndKeepsIdenticalMiceApartByConnection) {
    platform::removeHIDDevice(machine.root(), travelMouseID);
    auto first = plug(mouse());
    auto second = plug(mouse());
    plug(mouse({{"Product", "apex"}, {"SerialNumber", "A1"}, {"HIDPointerAccelerationType", "Other"}}));
    plug(mouse({{"Product", "Zed"}, {"SerialNumber", "Z1"}}));
    plug(mouse({{"Product", "Zed"}, {"SerialNumber", "Z1"}, {"Transport", "USB"}})); // the same key: replaces it
    plug(mouse({{"Product", "Pad"}, {"HIDPointerAccelerationType", "HIDTrackpadAcceleration"}}));
    plug({{"Product", "Pen"}, {"PrimaryUsagePage", 13}, {"PrimaryUsage", 2}});
    plug({{"Product", "No usage"}});

    auto devices = enumerateMice();
    const std::string model = "model:12:345:Bluetooth:Mouse";
    EXPECT_EQ(ids(devices),
              (std::vector<std::string>{"serial:12:345:A1", model + ":connection:" + std::to_string(first),
                                        model + ":connection:" + std::to_string(second), "serial:12:345:Z1"}));
    EXPECT_EQ(devices[0].name, "apex"); // before "Mouse" although lower case
    // The acceleration type "Other" marks the mouse as having no acceleration setting.
    EXPECT_FALSE(devices[0].accelerationAvailable);
    EXPECT_EQ(devices[1].detail, "Bluetooth \u00B7 000C:0159 \u00B7 this connection only");
    EXPECT_EQ(devices[3].transport, "USB");

    // A registry that cannot be read is no machine without mice.
    platform::setHIDFault(machine.root(), platform::hidRegistryFault, true);
    EXPECT_THROW(enumerateMice(), platform::MachineError);
    platform::setHIDFault(machine.root(), platform::hidRegistryFault, false);
    // A registry file that is not JSON is also reported as a MachineError rather than an empty
    // list.
    writeFileAtomically(machine.root() / "hid.json", "\x7f{{ not a document");
    EXPECT_THROW(enumerateMice(), platform::MachineError);
}

TEST_F(MouseMachineTest, ServiceLookUpsFindTheSameKeysAsTheList) {
    plug(mouse());
    plug(mouse());
    auto third = plug(mouse({{"Product", "Quiet"}}));
    platform::setHIDDeviceProperty(machine.root(), third, "HIDMouseAcceleration", std::nullopt);
    plug(mouse({{"Product", "Hybrid"}, {"HIDTrackpadAcceleration", 1}})); // listed, but never selected

    for (const auto& device : enumerateMice()) {
        // Every listed key, including each connection key, finds exactly the service it was listed
        // with, with Hybrid as the only exception.
        auto selected = selectMouseServices(device.id, false);
        auto expected =
            device.name == "Hybrid" ? std::set<std::uint64_t>{} : std::set<std::uint64_t>{device.registryID};
        EXPECT_EQ(serviceRegistryIDs(selected.services), expected) << device.id;
    }
    EXPECT_EQ(serviceRegistryIDs(selectMouseServices(travelMouseKey, true).services),
              std::set<std::uint64_t>{travelMouseID});
    EXPECT_EQ(serviceRegistryIDs(selectMouseServices("model:12:345:Bluetooth:Quiet", false).services),
              std::set<std::uint64_t>{third});
    // Without an acceleration property it is left out; one under the other name counts.
    EXPECT_TRUE(selectMouseServices("model:12:345:Bluetooth:Quiet", true).services.empty());
    // Once HIDPointerAcceleration is set, the acceleration-only lookup finds the Quiet mouse
    // again.
    platform::setHIDDeviceProperty(machine.root(), third, "HIDPointerAcceleration", json(4096));
    EXPECT_EQ(selectMouseServices("model:12:345:Bluetooth:Quiet", true).services.size(), 1u);
    // Neither the selection before any mouse is chosen nor a base key that was split matches anything.
    EXPECT_TRUE(selectMouseServices("__all_connected_mice__", false).services.empty());
    EXPECT_TRUE(selectMouseServices("model:12:345:Bluetooth:Mouse", false).services.empty());
    EXPECT_EQ(copyMouseServiceClients().services.size(), 4u);
}

// Each fault is switched on in a fresh machine, so only that one fault is active. The two service
// look-ups must both report the matching message.
TEST_F(MouseMachineTest, ServiceLookUpsFailWithoutInputMonitoringOrEventSystem) {
    using Root = const std::filesystem::path&;
    const std::vector<std::pair<std::function<void(Root)>, std::string>> faults = {
        {[](Root root) { platform::setInputMonitoringGranted(root, false); }, mouseMessage::inputMonitoring},
        {[](Root root) { platform::setHIDFault(root, platform::hidEventSystemClientFault, true); },
         mouseMessage::servicesUnavailable},
        {[](Root root) { platform::setHIDFault(root, platform::hidServiceListFault, true); },
         mouseMessage::servicesUnavailable},
        // A permissions record that cannot be read grants nothing, and is no refusal of the user's.
        {[](Root root) { std::ofstream(root / "permissions.json") << "{\"inputMonitoring\": tr"; },
         mouseMessage::servicesUnavailable},
    };
    for (const auto& [switchOn, message] : faults) {
        test::TempMachine fresh;
        switchOn(fresh.root());
        EXPECT_EQ(errorOf([] { copyMouseServiceClients(); }), message);
        EXPECT_EQ(errorOf([] { selectMouseServices(travelMouseKey, false); }), message);
        EXPECT_EQ(enumerateMice().size(), 1u); // the list does not need the event system
    }
}

} // namespace
} // namespace kivo
