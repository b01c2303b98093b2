/*
 * Tests HIDDeviceMonitor on a temporary machine. Devices are added and removed with the platform's
 * HID control calls, the journal is polled to hand their events over, and each monitor's onChange
 * is counted as virtual time advances. The fixture holds a monitor made with usage 2 and one made
 * with usage 6. The tests check which devices each one reacts to, that a burst of events gives a
 * single call after a quarter-second quiet spell, and that a destroyed monitor makes no call.
 */
#include "core/input/HIDDeviceMonitor.h"

#include "common/VirtualTime.h"
#include "platform/control/HidControl.h"
#include "platform/core/Journal.h"
#include "platform/services/Hid.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace kivo {
namespace {

using nlohmann::json;

// PrimaryUsage 2 and 6 match the usages the fixture's two monitors are made with.
const json mouse = {{"PrimaryUsagePage", 1}, {"PrimaryUsage", 2}, {"Transport", "USB"}, {"Product", "Mouse"}};
const json keyboard = {{"PrimaryUsagePage", 1}, {"PrimaryUsage", 6}, {"Transport", "USB"}, {"Product", "Keys"}};

// A mouse monitor and a keyboard monitor on one machine and one virtual time, counting their calls.
class HIDDeviceMonitorTest : public ::testing::Test {
  protected:
    HIDDeviceMonitorTest() {
        mice.onChange = [this] { ++mouseCalls; };
        keyboards.onChange = [this] { ++keyboardCalls; };
    }
    // Hands the journal's new events to the monitors now.
    void deliver() {
        // Polling queues the journal's events on the scheduler and running it lets the monitors
        // see them. Their debounced calls stay pending until the test advances time.
        platform::pollJournal();
        time.runUntilIdle();
    }
    std::uint64_t plug(const json& properties) {
        // The returned id is what unplug needs to remove this device.
        auto id = platform::addHIDDevice(machine.root(), properties);
        deliver();
        return id;
    }
    void unplug(std::uint64_t id) {
        ASSERT_TRUE(platform::removeHIDDevice(machine.root(), id));
        deliver();
    }

    test::TempMachine machine;
    VirtualScheduler time;
    // Made with the fixture, before any device is added, so every plug in a test counts as a
    // change.
    HIDDeviceMonitor mice{2, time};
    HIDDeviceMonitor keyboards{6, time};
    int mouseCalls = 0;
    int keyboardCalls = 0;
};

TEST_F(HIDDeviceMonitorTest, DevicesConnectedAtCreationProduceNoCall) {
    // Plugged before the monitor exists and still unread in the journal when it is made.
    platform::addHIDDevice(machine.root(), mouse);
    HIDDeviceMonitor late(2, time);
    int lateCalls = 0;
    late.onChange = [&] { ++lateCalls; };
    // The delivered arrival predates the late monitor, so it makes no call, while mice, made
    // earlier, counts it.
    deliver();
    time.advance(Seconds(1));
    EXPECT_EQ(lateCalls, 0);
    EXPECT_EQ(mouseCalls, 1) << "a monitor made earlier sees the same arrival";
}

TEST_F(HIDDeviceMonitorTest, CountsServicesOfItsUsageAndServicesThatReportNone) {
    struct Case {
        std::string name;
        json properties;
        int mouseCalls;
        int keyboardCalls;
    };
    json unnumbered = mouse;
    // A string usage is not read as a number; both monitors take it like a device reporting no
    // usage.
    unnumbered["PrimaryUsage"] = "2";
    json fractional = mouse;
    // 2.5 is a number but neither 2 nor 6, so neither monitor reacts.
    fractional["PrimaryUsage"] = 2.5;
    for (const Case& c : std::vector<Case>{
             {"mouse", mouse, 1, 0},
             {"keyboard", keyboard, 0, 1},
             {"no primary usage", {{"Transport", "Bluetooth"}, {"Product", "Receiver"}}, 1, 1},
             {"usage that is not a number", unnumbered, 1, 1},
             {"usage of another number", fractional, 0, 0},
         }) {
        // Counts are reset per case. Each plug and unplug is followed by a second, well past the
        // quarter-second wait, so each yields at most one call per monitor.
        mouseCalls = keyboardCalls = 0;
        auto id = plug(c.properties);
        time.advance(Seconds(1));
        EXPECT_EQ(mouseCalls, c.mouseCalls) << c.name << " plugged";
        EXPECT_EQ(keyboardCalls, c.keyboardCalls) << c.name << " plugged";
        // Removal is reported just as arrival is.
        unplug(id);
        time.advance(Seconds(1));
        EXPECT_EQ(mouseCalls, 2 * c.mouseCalls) << c.name << " unplugged";
        EXPECT_EQ(keyboardCalls, 2 * c.keyboardCalls) << c.name << " unplugged";
    }
}

// Events come at 0, 0.1 and 0.2 s, and each restarts the quarter-second wait. The one call
// therefore comes at 0.45 s: none at 0.44, one at 0.45, none more after.
TEST_F(HIDDeviceMonitorTest, ABurstGivesOneCallAQuarterSecondAfterItsLastEvent) {
    auto first = plug(mouse);
    time.advance(Seconds(0.1));
    unplug(first);
    time.advance(Seconds(0.1));
    plug(mouse);
    time.advance(Seconds(0.24));
    EXPECT_EQ(mouseCalls, 0);
    time.advance(Seconds(0.01));
    EXPECT_EQ(mouseCalls, 1);
    time.advance(Seconds(5));
    EXPECT_EQ(mouseCalls, 1);
}

TEST_F(HIDDeviceMonitorTest, AMonitorGoneWithItsOwnerDoesNothing) {
    struct Owner {
        explicit Owner(Scheduler& time, int& calls) : monitor(2, time) {
            monitor.onChange = [&calls] { ++calls; };
        }
        HIDDeviceMonitor monitor;
    };
    int calls = 0;
    auto owner = std::make_unique<Owner>(time, calls);
    plug(mouse);
    // Each usage-2 monitor has one delayed call pending after the plug.
    EXPECT_EQ(time.pending(), 2u) << "the owner's monitor holds a call, as the fixture's does";
    // The owner goes while its call is still pending; neither that call nor the next plug may run
    // its onChange.
    owner.reset();
    plug(mouse);
    time.advance(Seconds(1));
    EXPECT_EQ(calls, 0);
    // Both plugs fall in one quiet spell with no time between them, so the fixture's monitor calls
    // once.
    EXPECT_EQ(mouseCalls, 1);
}

} // namespace
} // namespace kivo
