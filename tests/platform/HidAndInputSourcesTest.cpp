/*
 * Tests the HID device layer and the keyboard input source list against a temporary machine, using
 * control helpers to add, remove and edit devices and sources and to switch on simulated failures.
 * HIDManager reports devices matching its usage pairs, plus their input and removal, through
 * callbacks that run only after pollJournal and the scheduler run, as the fixture's deliver()
 * does. copyDevices and the registry reads return properties as they are at the call. Input source
 * selection refuses the added sources with either flag false and ids it does not know, and posts
 * an event only for a keyboard source that becomes current.
 */
#include "platform/control/HidControl.h"
#include "platform/control/InputSourcesControl.h"
#include "platform/core/Journal.h"
#include "platform/core/StateStore.h"
#include "platform/services/Hid.h"
#include "platform/services/InputSources.h"
#include "support/TestSupport.h"

#include "common/VirtualTime.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kivo::platform {
namespace {
using nlohmann::json;

// Matches the pair {1, 6} passed to setDeviceMatching; consumerControl's {12, 1} matches neither
// pair, so the manager ignores it.
const json externalKeyboard = {{"PrimaryUsagePage", 1}, {"PrimaryUsage", 6}, {"Transport", "USB"}, {"Product", "K"}};
const json consumerControl = {{"PrimaryUsagePage", 12}, {"PrimaryUsage", 1}, {"Transport", "USB"}};

// Registry ids of the default machine.
constexpr std::uint64_t builtInKeyboardID = 4294968101ull, externalKeyboardID = 4294968202ull, mouseID = 4294968303ull,
                        trackpadID = 4294968350ull;

class HIDManagerTest : public ::testing::Test {
  protected:
    // Every callback appends one text line to events, so a test compares a single ordered list of
    // matches, removals and inputs.
    void attach(HIDManager& manager) {
        manager.setDeviceMatching({{1, 6}, {1, 2}});
        manager.onDeviceMatched(
            [this](const HIDDevice& d) { events.push_back("matched " + std::to_string(d.registryID)); });
        manager.onDeviceRemoved(
            [this](const HIDDevice& d) { events.push_back("removed " + std::to_string(d.registryID)); });
        manager.onInputValue([this](const HIDValue& v) {
            events.push_back("input " + std::to_string(v.device) + " " + std::to_string(v.usage) + " " +
                             std::to_string(v.integerValue));
        });
    }
    // Both steps are needed: pollJournal brings in changes made through the control helpers, and
    // runUntilIdle runs the callbacks.
    void deliver() {
        pollJournal();
        scheduler.runUntilIdle();
    }
    // Returns the collected lines and empties the list, so each check sees only what came since
    // the last take.
    std::vector<std::string> take() { return std::exchange(events, {}); }

    test::TempMachine machine;
    VirtualScheduler scheduler;
    std::vector<std::string> events;
};

TEST_F(HIDManagerTest, AnnouncesPresentDevicesThenFollowsArrivalRemovalAndInput) {
    HIDManager manager(scheduler);
    attach(manager);
    ASSERT_TRUE(manager.open());
    // copyDevices gives the four default devices; their matched callbacks arrive only at the next
    // deliver.
    ASSERT_TRUE(manager.copyDevices());
    EXPECT_EQ(manager.copyDevices()->size(), 4u);
    deliver();
    EXPECT_EQ(take(), (std::vector<std::string>{"matched " + std::to_string(builtInKeyboardID),
                                                "matched " + std::to_string(externalKeyboardID),
                                                "matched " + std::to_string(mouseID),
                                                "matched " + std::to_string(trackpadID)}));

    auto added = addHIDDevice(machine.root(), externalKeyboard);
    auto ignored = addHIDDevice(machine.root(), consumerControl);
    postHIDValue(machine.root(), {added, 7, 4, false, 1});
    // Input from the device that does not match, and its arrival and removal, must produce no
    // lines.
    postHIDValue(machine.root(), {ignored, 7, 4, false, 1});
    removeHIDDevice(machine.root(), added);
    removeHIDDevice(machine.root(), ignored);
    deliver();
    // The added keyboard is matched, its value reported as usage 4 with integer value 1, then
    // removed, and the set is back to four.
    EXPECT_EQ(take(),
              (std::vector<std::string>{"matched " + std::to_string(added), "input " + std::to_string(added) + " 4 1",
                                        "removed " + std::to_string(added)}));
    EXPECT_EQ(manager.copyDevices()->size(), 4u);
}

TEST_F(HIDManagerTest, CopiedDevicesCarryTheirPropertiesAsTheyAreNow) {
    HIDManager manager(scheduler);
    attach(manager);
    ASSERT_TRUE(manager.open());
    deliver();
    // A connected keyboard whose serial number changes (as one that reports it late does).
    ASSERT_TRUE(setHIDDeviceProperty(machine.root(), externalKeyboardID, "SerialNumber", json("LATE-1")));
    auto devices = manager.copyDevices();
    ASSERT_TRUE(devices);
    auto keyboard = std::find_if(devices->begin(), devices->end(),
                                 [](const HIDDevice& d) { return d.registryID == externalKeyboardID; });
    ASSERT_NE(keyboard, devices->end());
    EXPECT_EQ(textProperty(keyboard->properties, "SerialNumber"), "LATE-1");
}

TEST_F(HIDManagerTest, GivesNoSetWithoutDevicesAndCanFailToOpen) {
    // With all four default devices removed, copyDevices returns nothing rather than an empty set.
    for (auto id : {builtInKeyboardID, externalKeyboardID, mouseID, trackpadID}) removeHIDDevice(machine.root(), id);
    {
        // Scoped so this manager is gone before the open failure is switched on for the next one.
        HIDManager manager(scheduler);
        attach(manager);
        ASSERT_TRUE(manager.open());
        EXPECT_FALSE(manager.copyDevices());
    }
    setHIDFault(machine.root(), hidManagerOpenFault, true);
    HIDManager failing(scheduler);
    EXPECT_FALSE(failing.open());
}

TEST_F(HIDManagerTest, RegistryReadsAndPermission) {
    ASSERT_TRUE(hidRegistryDevices());
    EXPECT_EQ(hidRegistryDevices()->size(), 4u);
    EXPECT_TRUE(hidRegistryDevice(mouseID));
    setHIDDeviceProperty(machine.root(), mouseID, "Built-In", json(1));
    EXPECT_EQ(integerProperty(hidRegistryDevice(mouseID)->properties, "Built-In"), 1);
    // Built-In stored as 1 reads as an integer but not as a bool: boolProperty does not convert
    // numbers.
    EXPECT_EQ(boolProperty(hidRegistryDevice(mouseID)->properties, "Built-In"), std::nullopt);
    removeHIDDevice(machine.root(), mouseID);
    EXPECT_FALSE(hidRegistryDevice(mouseID));
    setHIDFault(machine.root(), hidRegistryFault, true);
    EXPECT_FALSE(hidRegistryDevices());

    EXPECT_TRUE(inputMonitoringGranted());
    setInputMonitoringGranted(machine.root(), false);
    EXPECT_FALSE(inputMonitoringGranted());
    // A permission value that is not a boolean counts as not granted.
    updateState(machine.root(), "permissions", [](json& state) { state["inputMonitoring"] = "yes"; });
    EXPECT_FALSE(inputMonitoringGranted());
}

TEST(InputSources, SelectionChangesTheCurrentSourceOrIsRefused) {
    test::TempMachine machine;
    VirtualScheduler scheduler;
    std::vector<std::string> selected;
    // Selection events are collected on the scheduler and only appear after the pollJournal and
    // runUntilIdle below.
    auto subscription = subscribeJournal(inputSourceSelectedChangedEvent, scheduler, [&](const JournalEvent& event) {
        selected.push_back(event.data.value("id", ""));
    });
    addInputSource(machine.root(), {"x.disabled", "Disabled", keyboardInputSourceCategory, false, true});
    addInputSource(machine.root(), {"x.locked", "Locked", keyboardInputSourceCategory, true, false});
    addInputSource(machine.root(), {"x.palette", "Palette", "palette", true, true});

    ASSERT_TRUE(inputSourceList(false));
    EXPECT_EQ(inputSourceList(false)->size(), 4u);
    // With these additions, true lists exactly one more source than false.
    EXPECT_EQ(inputSourceList(true)->size(), 5u);
    EXPECT_EQ(currentKeyboardInputSource()->id, "kivo.keylayout.US");

    EXPECT_EQ(selectInputSource("x.disabled"), inputSourceSelectionRefused);
    EXPECT_EQ(selectInputSource("x.locked"), inputSourceSelectionRefused);
    EXPECT_EQ(selectInputSource("x.missing"), inputSourceSelectionRefused);
    EXPECT_EQ(selectInputSource("x.palette"), inputSourceSelected);
    EXPECT_EQ(currentKeyboardInputSource()->id, "kivo.keylayout.US"); // a palette is not a keyboard source
    EXPECT_EQ(selectInputSource("kivo.keylayout.German"), inputSourceSelected);
    EXPECT_EQ(currentKeyboardInputSource()->id, "kivo.keylayout.German");
    // With the selection failure on, selection is refused and German stays current.
    setInputSourceFault(machine.root(), inputSourceSelectFault, true);
    EXPECT_EQ(selectInputSource("kivo.keylayout.US"), inputSourceSelectionRefused);
    EXPECT_EQ(currentKeyboardInputSource()->id, "kivo.keylayout.German");

    pollJournal();
    scheduler.runUntilIdle();
    // Only the German selection posted an event: the refused ones and the palette posted none.
    EXPECT_EQ(selected, std::vector<std::string>{"kivo.keylayout.German"});

    removeInputSource(machine.root(), "kivo.keylayout.German");
    // Removing the current keyboard source leaves none current, so the call returns empty.
    EXPECT_FALSE(currentKeyboardInputSource());
    setInputSourceFault(machine.root(), inputSourceListFault, true);
    EXPECT_FALSE(inputSourceList(false));
}

} // namespace
} // namespace kivo::platform
