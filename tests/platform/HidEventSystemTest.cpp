/*
 * Tests the simulated HID event system on a temporary machine. A client lists services, and each
 * service reads and writes the properties of the registry device with the same registry ID. Fault
 * switches set through the machine root can make client creation, the service list, system
 * parameters or single property writes fail. Before the step a test measures, it calls
 * journal.skipToEnd() so that only events posted after that point are counted.
 */
#include "platform/control/HidControl.h"
#include "platform/services/Hid.h"
#include "support/JournalReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kivo::platform {
namespace {
using nlohmann::json;

constexpr std::uint64_t mouseID = 4294968303ull, trackpadID = 4294968350ull;

class HIDEventSystemTest : public ::testing::Test {
  protected:
    // The service of a device as a fresh client lists it.
    static HIDServiceClient service(std::uint64_t registryID) {
        // Creates a new client on every call rather than keeping one, so each lookup reflects the
        // service list as it is at that moment.
        auto client = HIDEventSystemClient::create();
        EXPECT_TRUE(client);
        auto services = client->copyServices();
        EXPECT_TRUE(services);
        auto found = std::find_if(services->begin(), services->end(),
                                  [&](const HIDServiceClient& s) { return s.registryID() == registryID; });
        EXPECT_NE(found, services->end());
        return *found;
    }

    // Each test gets its own temporary machine, so the devices, faults and parameters start out
    // the same in every test.
    test::TempMachine machine;
    test::JournalReader journal;
};

TEST_F(HIDEventSystemTest, ServicesReadAndWriteTheirDevicesPropertiesAndTheJournalRecordsWrites) {
    auto mouse = service(mouseID);
    EXPECT_TRUE(mouse.conformsTo(1, 2));
    EXPECT_FALSE(mouse.conformsTo(1, 6));
    EXPECT_EQ(mouse.copyProperty("HIDMouseAcceleration"), json(45056));
    EXPECT_EQ(mouse.copyProperty("HIDPointerResolution"), json(26214400));
    EXPECT_EQ(service(trackpadID).copyProperty("HIDPointerAccelerationType"), json("HIDTrackpadAcceleration"));

    // Skipping to the end first makes the single write below the only hidPropertySetEvent that
    // events() can return.
    journal.skipToEnd();
    ASSERT_TRUE(mouse.setProperty("HIDMouseAcceleration", -65536));
    EXPECT_EQ(hidRegistryDevice(mouseID)->properties["HIDMouseAcceleration"], json(-65536));
    auto writes = journal.events(hidPropertySetEvent);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].data, (json{{"registryID", mouseID}, {"key", "HIDMouseAcceleration"}, {"value", -65536}}));

    // Another process's change is seen at once; a device that is gone reads nothing and takes nothing.
    setHIDDeviceProperty(machine.root(), mouseID, "HIDPointerResolution", json(1000));
    EXPECT_EQ(mouse.copyProperty("HIDPointerResolution"), json(1000));
    // The service obtained earlier outlives the device: after removal, reads give an empty result
    // and writes return false.
    removeHIDDevice(machine.root(), mouseID);
    EXPECT_FALSE(mouse.copyProperty("HIDPointerResolution"));
    EXPECT_FALSE(mouse.setProperty("HIDPointerResolution", 500));
}

TEST_F(HIDEventSystemTest, ClientAndServiceListCanBeUnavailable) {
    // A service-list fault still lets a client be created; only copyServices then comes back
    // empty.
    setHIDFault(machine.root(), hidServiceListFault, true);
    auto client = HIDEventSystemClient::create();
    ASSERT_TRUE(client);
    EXPECT_FALSE(client->copyServices());
    // With the client fault on as well, creation itself fails, and both faults must be cleared
    // before the last line can list services again.
    setHIDFault(machine.root(), hidEventSystemClientFault, true);
    EXPECT_FALSE(HIDEventSystemClient::create());
    setHIDFault(machine.root(), hidEventSystemClientFault, false);
    setHIDFault(machine.root(), hidServiceListFault, false);
    EXPECT_TRUE(HIDEventSystemClient::create()->copyServices());
}

TEST_F(HIDEventSystemTest, AWriteFaultHitsOneDeviceAndOneProperty) {
    auto mouse = service(mouseID);
    auto trackpad = service(trackpadID);
    // refuse makes the write return false; ignore makes it return true while the stored value
    // stays as it was, as the two reads below show.
    ASSERT_TRUE(setHIDWriteFault(machine.root(), mouseID, "HIDMouseAcceleration", HIDWriteFault::refuse));
    ASSERT_TRUE(setHIDWriteFault(machine.root(), mouseID, "HIDPointerResolution", HIDWriteFault::ignore));
    journal.skipToEnd();

    EXPECT_FALSE(mouse.setProperty("HIDMouseAcceleration", 0));
    EXPECT_TRUE(mouse.setProperty("HIDPointerResolution", 500)); // accepted, but it does not stick
    EXPECT_EQ(mouse.copyProperty("HIDMouseAcceleration"), json(45056));
    EXPECT_EQ(mouse.copyProperty("HIDPointerResolution"), json(26214400));
    // A fault is tied to one device and one key. Another key on the mouse and the same key on the
    // trackpad still write, which gives the two journal events counted below.
    EXPECT_TRUE(mouse.setProperty("HIDPointerAcceleration", 7));
    EXPECT_TRUE(trackpad.setProperty("HIDPointerResolution", 500));
    EXPECT_EQ(trackpad.copyProperty("HIDPointerResolution"), json(500));
    EXPECT_EQ(journal.events(hidPropertySetEvent).size(), 2u); // only writes that took effect

    // Switching from one fault to another or off replaces it.
    setHIDWriteFault(machine.root(), mouseID, "HIDMouseAcceleration", HIDWriteFault::ignore);
    // Setting a new fault for a key moves it from its old list to the new one, after the keys
    // already there. Turning every fault off leaves an empty object.
    EXPECT_EQ(hidDeviceFaults(machine.root(), mouseID),
              (json{{"ignore", {"HIDPointerResolution", "HIDMouseAcceleration"}}}));
    setHIDWriteFault(machine.root(), mouseID, "HIDMouseAcceleration", HIDWriteFault::none);
    setHIDWriteFault(machine.root(), mouseID, "HIDPointerResolution", HIDWriteFault::none);
    EXPECT_EQ(hidDeviceFaults(machine.root(), mouseID), json::object());
    EXPECT_TRUE(mouse.setProperty("HIDMouseAcceleration", 0));
    EXPECT_EQ(mouse.copyProperty("HIDMouseAcceleration"), json(0));
    EXPECT_FALSE(setHIDWriteFault(machine.root(), 1, "HIDMouseAcceleration", HIDWriteFault::refuse));
}

TEST_F(HIDEventSystemTest, AResolutionThatRevertsFallsBackWhenAnAccelerationPropertyIsWritten) {
    auto mouse = service(mouseID);
    // Once the revert is set, a resolution write holds only until the next acceleration write,
    // which puts the resolution back to 26214400.
    ASSERT_TRUE(setHIDResolutionRevert(machine.root(), mouseID, 26214400));
    ASSERT_TRUE(mouse.setProperty("HIDPointerResolution", 13107200));
    EXPECT_EQ(mouse.copyProperty("HIDPointerResolution"), json(13107200));
    ASSERT_TRUE(mouse.setProperty("HIDMouseAcceleration", 45056));
    EXPECT_EQ(mouse.copyProperty("HIDPointerResolution"), json(26214400));

    // With the revert cleared by nullopt, the same two writes leave the resolution at the value
    // that was written.
    setHIDResolutionRevert(machine.root(), mouseID, std::nullopt);
    mouse.setProperty("HIDPointerResolution", 13107200);
    mouse.setProperty("HIDMouseAcceleration", 45056);
    EXPECT_EQ(mouse.copyProperty("HIDPointerResolution"), json(13107200));
}

TEST_F(HIDEventSystemTest, HIDSystemParametersAreRecordedUnlessTheHIDSystemIsUnavailable) {
    EXPECT_EQ(hidSystemParameter("HIDUseLinearScalingMouseAcceleration"), json(true));
    journal.skipToEnd();
    ASSERT_TRUE(setHIDSystemParameter("HIDUseLinearScalingMouseAcceleration", false));
    EXPECT_EQ(hidSystemParameters(machine.root()), (json{{"HIDUseLinearScalingMouseAcceleration", false}}));
    ASSERT_EQ(journal.events(hidSystemParameterSetEvent).size(), 1u);

    // Under the HID system fault the write fails, and the earlier value false can still be read.
    setHIDFault(machine.root(), hidSystemFault, true);
    EXPECT_FALSE(setHIDSystemParameter("HIDUseLinearScalingMouseAcceleration", true));
    EXPECT_EQ(hidSystemParameter("HIDUseLinearScalingMouseAcceleration"), json(false));
}

} // namespace
} // namespace kivo::platform
