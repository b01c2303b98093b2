/*
 * Tests how disabling system mouse acceleration works: it writes the disabled value into the HID
 * acceleration properties of the selected service and records each value it replaced in the user
 * defaults, under a key made of registry id, boot id and property name. Restoring writes those
 * values back and drops their entries. The tests run on the ControllerTest machine, whose default
 * mouse is the service mouseID. A journal of HID property-set events shows whether a run wrote
 * anything. Failure cases read the MouseError text through failure(), which returns an empty
 * string when the call succeeds.
 */
#include "mouse/SystemAcceleration.h"
#include "mouse/MouseDevices.h"
#include "mouse/MouseErrors.h"

#include "platform/control/HidControl.h"
#include "platform/core/HostBoot.h"
#include "support/JournalReader.h"
#include "support/app/ControllerTest.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {
using nlohmann::json;
using platform::DefaultValue;

constexpr std::uint64_t mouseID = 4294968303ull; // the default machine's mouse, acceleration 45056
const std::string mouseKey = "location:9176:8210:USB:338690048";
// Stored by registry id and boot.
const std::string originalKey = std::to_string(mouseID) + "@" + platform::hostBootID() + ":HIDMouseAcceleration";

// Fixture that reaches applyAccelerationSetting through the mouse's location key, so selection,
// writing and recording run together as one call.
class SystemAccelerationTest : public test::ControllerTest {
  protected:
    // Every test starts with the linear-scaling migration recorded as done; only the migration
    // test removes the flag to watch it run.
    SystemAccelerationTest() { defaults().set(accelerationDefaults::migrated, DefaultValue::boolean(true)); }

    static platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }
    // Reads the live registry value and returns a null json when the key is absent, so a removed
    // property never equals a number.
    json property(const char* key, std::uint64_t id = mouseID) const {
        return platform::hidRegistryDevice(id)->properties.value(key, json());
    }
    // Empty once the originals key is removed, which the tests use to see that the whole
    // dictionary went away after its last entry was restored.
    static std::optional<DefaultValue> originals() { return defaults().object(accelerationDefaults::originals); }
    void apply(bool disable) { applyAccelerationSetting(disable, mouseKey, defaults(), runner.helperToolRunner()); }
    // Returns the MouseError text, or "" when apply succeeds, so a test can compare the result
    // directly with a mouseMessage constant.
    std::string failure(bool disable) {
        try {
            apply(disable);
        } catch (const MouseError& error) {
            return error.what();
        }
        return "";
    }

    // Reads the platform journal; skipToEnd limits later event queries to what happens after that
    // point.
    test::JournalReader journal;
};

TEST_F(SystemAccelerationTest, DisablingRecordsTheOriginalAndRestoringPutsItBack) {
    // First disable: the property takes the disabled value and 45056 is stored under the id@boot
    // key.
    apply(true);
    EXPECT_EQ(property("HIDMouseAcceleration"), json(disabledAccelerationValue));
    ASSERT_TRUE(originals());
    EXPECT_EQ(originals()->asDictionary(), (DefaultValue::Dictionary{{originalKey, DefaultValue::integer(45056)}}));
    EXPECT_EQ(defaults().boolean(accelerationDefaults::disabled), true);
    EXPECT_FALSE(journal.events(platform::hidPropertySetEvent).empty());

    // Again: nothing to write, nothing recorded over the original.
    journal.skipToEnd();
    // The property already holds the disabled value, so nothing is written and the stored 45056 is
    // not replaced by the disabled value.
    apply(true);
    EXPECT_TRUE(journal.events(platform::hidPropertySetEvent).empty());
    EXPECT_EQ(originals()->asDictionary().at(originalKey), DefaultValue::integer(45056));

    // Restore writes the recorded 45056 back and clears the disabled flag.
    apply(false);
    EXPECT_EQ(property("HIDMouseAcceleration"), json(45056));
    EXPECT_FALSE(originals()); // removed once empty
    EXPECT_EQ(defaults().boolean(accelerationDefaults::disabled), false);

    // Restoring a mouse that was never disabled writes nothing.
    journal.skipToEnd();
    apply(false);
    EXPECT_TRUE(journal.events(platform::hidPropertySetEvent).empty());
}

// The mouse property starts out disabled, so only the pointer property's 20480 is recorded; the
// restore has nothing to put back for the mouse property and leaves it disabled.
TEST_F(SystemAccelerationTest, BothPropertiesAreHandledAndAnAlreadyDisabledOneRecordsNothing) {
    platform::setHIDDeviceProperty(machine.root(), mouseID, "HIDMouseAcceleration", json(disabledAccelerationValue));
    platform::setHIDDeviceProperty(machine.root(), mouseID, "HIDPointerAcceleration", json(20480));
    apply(true);
    EXPECT_EQ(property("HIDPointerAcceleration"), json(disabledAccelerationValue));
    EXPECT_EQ(
        originals()->asDictionary(),
        (DefaultValue::Dictionary{{std::to_string(mouseID) + "@" + platform::hostBootID() + ":HIDPointerAcceleration",
                                   DefaultValue::integer(20480)}}));
    apply(false);
    EXPECT_EQ(property("HIDMouseAcceleration"), json(disabledAccelerationValue));
    EXPECT_EQ(property("HIDPointerAcceleration"), json(20480));
    EXPECT_FALSE(originals());
}

// The refuse fault rejects the write, while ignore leaves the value unchanged. Both raise
// accelerationNotApplied, keep the property at 45056 and keep the original recorded before the
// write, including across the second pass of the loop.
TEST_F(SystemAccelerationTest, AWriteThatFailsOrDoesNotStickStopsTheRunAndKeepsTheOriginal) {
    for (auto fault : {platform::HIDWriteFault::refuse, platform::HIDWriteFault::ignore}) {
        platform::setHIDWriteFault(machine.root(), mouseID, "HIDMouseAcceleration", fault);
        EXPECT_EQ(failure(true), mouseMessage::accelerationNotApplied);
        EXPECT_EQ(originals()->asDictionary().at(originalKey), DefaultValue::integer(45056));
        EXPECT_EQ(property("HIDMouseAcceleration"), json(45056));
    }
    // With the fault cleared, the same disable succeeds.
    platform::setHIDWriteFault(machine.root(), mouseID, "HIDMouseAcceleration", platform::HIDWriteFault::none);
    EXPECT_EQ(failure(true), "");
    // A refused restore fails the same way, and the entry stays so a later restore can still use
    // it.
    platform::setHIDWriteFault(machine.root(), mouseID, "HIDMouseAcceleration", platform::HIDWriteFault::refuse);
    EXPECT_EQ(failure(false), mouseMessage::accelerationNotApplied);
    EXPECT_TRUE(originals()); // still there for the next restore
}

// applySystemAcceleration raises noAccelerationSetting for a service that lacks the property, and
// does nothing for an empty service list.
TEST_F(SystemAccelerationTest, DisablingAServiceWithoutAnAccelerationSettingFails) {
    // Selected without requiring acceleration, as only this call would see such a service.
    platform::setHIDDeviceProperty(machine.root(), mouseID, "HIDMouseAcceleration", std::nullopt);
    auto services = selectMouseServices(mouseKey, false).services;
    ASSERT_EQ(services.size(), 1u);
    std::string message;
    try {
        applySystemAcceleration(true, services, defaults());
    } catch (const MouseError& error) {
        message = error.what();
    }
    EXPECT_EQ(message, mouseMessage::noAccelerationSetting);
    EXPECT_NO_THROW(applySystemAcceleration(true, {}, defaults()));
    // The selection before any mouse is chosen selects nothing, so disabling does nothing.
    EXPECT_NO_THROW(applyAccelerationSetting(true, "__all_connected_mice__", defaults(), runner.helperToolRunner()));
    // Going through the key instead, the service is not selected once the property is gone, so
    // nothing is attempted and nothing fails.
    EXPECT_EQ(failure(true), ""); // the mouse itself is no longer selected for acceleration
}

// A second device with a different LocationID holds entries in the older id:property form. Both
// are rewritten to the id@boot form with their values kept as they are, the string included, and
// this mouse's restore removes only its own entry.
TEST_F(SystemAccelerationTest, ADamagedOriginalCostsOnlyItsOwnEntry) {
    // Another connected mouse's entries, one damaged, stored before entries carried their boot.
    auto properties = platform::hidRegistryDevice(mouseID)->properties;
    properties["LocationID"] = 338755584;
    // addHIDDevice returns the new service's registry id, which names the other mouse's entries.
    const auto otherID = std::to_string(platform::addHIDDevice(machine.root(), properties));
    defaults().set(accelerationDefaults::originals,
                   DefaultValue::dictionary({{otherID + ":HIDMouseAcceleration", DefaultValue::integer(12)},
                                             {otherID + ":HIDPointerAcceleration", DefaultValue::string("garbage")}}));
    apply(true);
    auto stored = originals()->asDictionary();
    const auto other = otherID + "@" + platform::hostBootID();
    EXPECT_EQ(stored.at(originalKey), DefaultValue::integer(45056));
    EXPECT_EQ(stored.at(other + ":HIDMouseAcceleration"), DefaultValue::integer(12));
    EXPECT_EQ(stored.at(other + ":HIDPointerAcceleration"), DefaultValue::string("garbage"));
    apply(false);
    EXPECT_EQ(property("HIDMouseAcceleration"), json(45056));
    EXPECT_EQ(originals()->asDictionary().size(), 2u); // the other mouse's entries stay
}

// Twenty-five cycles each add a second device, disable it and remove it. An entry from another
// boot is then stored under this mouse's id. After the next disable, only this boot's entry for
// the connected mouse is left.
TEST_F(SystemAccelerationTest, OriginalsAreKeptOnlyForTheServicesConnectedInThisBoot) {
    auto properties = platform::hidRegistryDevice(mouseID)->properties;
    properties["LocationID"] = 338755584;
    for (int cycle = 0; cycle < 25; ++cycle) {
        auto id = platform::addHIDDevice(machine.root(), properties);
        applyAccelerationSetting(true, "location:9176:8210:USB:338755584", defaults(), runner.helperToolRunner());
        platform::removeHIDDevice(machine.root(), id);
    }
    // Recorded in an earlier boot, the same id named another device.
    defaults().set(accelerationDefaults::originals,
                   DefaultValue::dictionary({{std::to_string(mouseID) + "@an earlier boot:HIDMouseAcceleration",
                                              DefaultValue::integer(7)}}));
    apply(true);
    EXPECT_EQ(originals()->asDictionary(), (DefaultValue::Dictionary{{originalKey, DefaultValue::integer(45056)}}));
    // The restore uses this boot's 45056, not the earlier boot's 7.
    apply(false);
    EXPECT_EQ(property("HIDMouseAcceleration"), json(45056));
}

TEST_F(SystemAccelerationTest, TheLinearScalingMigrationRunsOnceAndOnlyAfterAnEarlierSetting) {
    defaults().remove(accelerationDefaults::migrated);
    // No disabled flag has been stored yet, so the migration runs no command, only marks itself
    // done and leaves the linear-scaling parameter true.
    migrateLinearAcceleration(defaults(), runner.helperToolRunner());
    EXPECT_TRUE(runner.calls().empty()); // a fresh installation only notes it
    EXPECT_EQ(defaults().boolean(accelerationDefaults::migrated), true);
    EXPECT_EQ(platform::hidSystemParameter("HIDUseLinearScalingMouseAcceleration"), json(true));

    const std::vector<std::string> deletion = {"delete", "NSGlobalDomain", "com.apple.mouse.linear"};
    for (bool hidSystemAvailable : {true, false}) {
        test::TempMachine fresh;
        runner.clear();
        // The defaults deletion is made to fail with a not-found message, and the migration still
        // counts as done.
        runner.fail(defaultsCommandPath, deletion, "Domain (kCFPreferencesAnyApplication) not found.");
        platform::setHIDFault(fresh.root(), platform::hidSystemFault, !hidSystemAvailable);
        // An explicit disabled flag, even false, counts as an earlier setting, so the migration
        // deletes the defaults key.
        defaults().set(accelerationDefaults::disabled, DefaultValue::boolean(false));
        migrateLinearAcceleration(defaults(), runner.helperToolRunner());
        // The parameter becomes false when the HID system is reachable; when it is faulted, the
        // parameter stays true.
        EXPECT_EQ(platform::hidSystemParameter("HIDUseLinearScalingMouseAcceleration"), json(!hidSystemAvailable));
        // Exactly one command runs: the deletion, with a ten-second limit.
        EXPECT_EQ(runner.calls(), (std::vector<test::CommandCall>{{defaultsCommandPath, deletion, Seconds(10.0)}}));
        EXPECT_EQ(defaults().boolean(accelerationDefaults::migrated), true);
        runner.clear();
        // A second run finds the migrated flag set and runs nothing.
        migrateLinearAcceleration(defaults(), runner.helperToolRunner());
        EXPECT_TRUE(runner.calls().empty());
    }
}

} // namespace
} // namespace kivo
