/*
 * Runs the keyboard helper in monitor mode as a real child process on a temporary simulated
 * machine, and checks the JSON lines it prints as devices are plugged, unplugged and typed on.
 * Lines are read strictly in order, so an unexpected extra line shows up as a mismatch on the next
 * expected one. Each test ends by killing the parent and requires the monitor to end by itself
 * with status 0.
 */
#include "common/Text.h"
#include "support/TestSupport.h"
#include "support/ToolProcess.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kivo::test {
namespace {
using namespace std::chrono_literals;

// Device ids the simulator takes for typing on and unplugging the built-in and compact keyboards;
// they are passed through as they are.
const std::string builtIn = "4294968101", compact = "4294968202";
// Serial-form key of the compact keyboard, with the vendor 9176, product 4097 and serial that the
// re-plug below gives it.
const std::string compactID = "serial:9176:4097:CK2041-7731";
const std::string heartbeat = R"({"heartbeat":true})";
const std::string connectedTrue = R"({"connected":true})", connectedFalse = R"({"connected":false})";
const std::string usedTrue = R"({"usedExternal":true})", usedFalse = R"({"usedExternal":false})";

// The monitor as the application starts it: as the child of a process that can die under it.
class MonitorUnderStandInParent : public ToolProcess {
  public:
    explicit MonitorUnderStandInParent(const std::vector<std::string>& arguments)
        : ToolProcess("kivo-keyboard-helper", arguments, Parent::standIn) {}
    // Gives nullopt when no line arrives within the limit, which the last test relies on.
    std::optional<std::string> nextLine(std::chrono::milliseconds limit = hangBound) { return readLine(limit); }
    // Kills the parent and returns the monitor's exit status once it ends (-1 when it does not in time).
    int killParentAndWaitForMonitor(std::chrono::milliseconds limit = hangBound) {
        parent().kill();
        return exitWithin(limit).value_or(-1);
    }
};

// Fails the test at once, showing the simulator's error text, when the command exits non-zero.
void sim(const std::vector<std::string>& arguments) {
    auto result = runSim(arguments);
    ASSERT_EQ(result.status, 0) << result.err;
}

TEST(KeyboardMonitorProcess, ReportsConnectionAndKeyboardUseAndEndsWithItsParent) {
    TempMachine machine;
    auto third =
        runSim({"hid", "plug", "keyboard", "--name", "Third", "--vendor", "4", "--product", "5", "--serial", "T"});
    ASSERT_EQ(third.status, 0);
    auto thirdID = trimmed(third.out);

    MonitorUnderStandInParent monitor({"monitor", compactID, "usage", "--name", "Compact Keyboard"});
    // With input monitoring available the monitor heartbeats first, then reports the connection.
    EXPECT_EQ(monitor.nextLine(), heartbeat);
    EXPECT_EQ(monitor.nextLine(), connectedTrue);

    // If typing on the third keyboard printed a line, the next expected line would not match.
    sim({"hid", "type", thirdID, "a"}); // another external keyboard changes nothing
    sim({"hid", "type", builtIn, "shift", "b"});
    EXPECT_EQ(monitor.nextLine(), usedFalse);
    sim({"hid", "type", compact, "capslock"}); // not a counted key
    // With --array the key comes as an array element; it still counts, so use turns to the compact
    // keyboard.
    sim({"hid", "type", compact, "--array", "c"});
    EXPECT_EQ(monitor.nextLine(), usedTrue);

    // Unplugging the keyboard last used reports the connection first, then resets use to false.
    sim({"hid", "unplug", compact});
    EXPECT_EQ(monitor.nextLine(), connectedFalse);
    EXPECT_EQ(monitor.nextLine(), usedFalse);
    // Same vendor, product and serial over another transport: the serial-form key does not hold
    // the transport, so it is connected again.
    sim({"hid", "plug", "keyboard", "--name", "Compact Keyboard", "--vendor", "9176", "--product", "4097", "--serial",
         "CK2041-7731", "--transport", "Bluetooth"});
    EXPECT_EQ(monitor.nextLine(), connectedTrue);

    EXPECT_EQ(monitor.killParentAndWaitForMonitor(), 0);
}

TEST(KeyboardMonitorProcess, ConnectionModeWithoutInputMonitoringPolls) {
    TempMachine machine;
    // Without input monitoring the monitor polls instead, so the first line is the connection
    // state, with no heartbeat before it.
    sim({"input-monitoring", "revoke"});
    MonitorUnderStandInParent monitor({"monitor", compactID});
    EXPECT_EQ(monitor.nextLine(), connectedTrue);
    sim({"hid", "unplug", compact});
    EXPECT_EQ(monitor.nextLine(), connectedFalse);
    EXPECT_EQ(monitor.killParentAndWaitForMonitor(), 0);
}

TEST(KeyboardMonitorProcess, ConnectionModeWhenTheDeviceManagerCannotOpenPolls) {
    TempMachine machine;
    // A device manager that cannot open also leads to polling; a key no present device has gives
    // false at once.
    sim({"hid", "fault", "manager-open", "on"});
    MonitorUnderStandInParent monitor({"monitor", "serial:1:2:NOT-HERE"});
    EXPECT_EQ(monitor.nextLine(), connectedFalse);
    EXPECT_EQ(monitor.killParentAndWaitForMonitor(), 0);
}

TEST(KeyboardMonitorProcess, WithoutAnyDeviceOnlyHeartbeatsUntilOneArrives) {
    TempMachine machine(TempMachine::Kind::empty);
    sim({"input-monitoring", "grant"});
    MonitorUnderStandInParent monitor({"monitor", compactID});
    EXPECT_EQ(monitor.nextLine(), heartbeat);
    // No device at all, so nothing follows the first heartbeat within 500 ms.
    EXPECT_EQ(monitor.nextLine(500ms), std::nullopt);
    // Any device arriving, even a mouse, ends the wait; the chosen keyboard is still absent, so
    // the report is false.
    sim({"hid", "plug", "mouse"});
    EXPECT_EQ(monitor.nextLine(), connectedFalse);
    EXPECT_EQ(monitor.killParentAndWaitForMonitor(), 0);
}

} // namespace
} // namespace kivo::test
