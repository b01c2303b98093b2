/*
 * Drives KeyboardMonitor and ConnectionPoller on a virtual scheduler, so debounce, heartbeat and
 * parent-check timings are checked by advancing time rather than waiting. Device events and key
 * values are fed in directly, and every line the monitor prints is collected and taken in batches.
 * The monitor prints a connection or use line only when that value changes, so rows of a table
 * depend on the rows before them.
 */
#include "KeyboardMonitor.h"

#include "common/VirtualTime.h"

#include <gtest/gtest.h>

namespace kivo::keyboardhelper {
namespace {
using nlohmann::json;
using platform::HIDDevice;
using platform::HIDValue;

// The key the monitor watches; it is the key of the chosen device below: vendor 1, product 2,
// serial CHOSEN.
const std::string chosenID = "serial:1:2:CHOSEN";

// In extra, a null value removes a property and any other value sets it.
HIDDevice keyboard(std::uint64_t registryID, json extra = json::object()) {
    json properties = {{"PrimaryUsagePage", 1},    {"PrimaryUsage", 6},  {"VendorID", 1},      {"ProductID", 2},
                       {"SerialNumber", "CHOSEN"}, {"Transport", "USB"}, {"Product", "Chosen"}};
    for (const auto& [key, value] : extra.items()) {
        if (value.is_null())
            properties.erase(key);
        else
            properties[key] = value;
    }
    return {registryID, properties};
}

const HIDDevice chosen = keyboard(10);
// Built-in flag and no serial: such an entry gets no identity, so its events do not change the
// device set.
const HIDDevice builtIn = keyboard(20, {{"SerialNumber", nullptr}, {"Transport", "SPI"}, {"Built-In", true}});
// Another external keyboard, of another product.
const HIDDevice other = keyboard(30, {{"SerialNumber", "OTHER"}, {"ProductID", 3}, {"Product", "Other"}});
// Mouse usage with its own serial.
const HIDDevice mouse = keyboard(40, {{"PrimaryUsage", 2}, {"SerialNumber", "M"}});

// A key on usage page 7, not an array element; value 1 is a press and 0 a release.
HIDValue key(const HIDDevice& device, std::uint32_t usage, std::int64_t value = 1) {
    return {device.registryID, 7, usage, false, value};
}

class MonitorTest : public ::testing::Test {
  protected:
    // The registry read of a key press: answers with the device and counts the reads.
    KeyboardMonitor::DeviceLookup lookup(std::optional<HIDDevice> service) {
        // Each call captures its own copy of the device; the check fails the test if the monitor
        // asks for a registry id other than that device's.
        return [this, service](std::uint64_t registryID) {
            ++registryReads;
            EXPECT_TRUE(!service || service->registryID == registryID);
            return service;
        };
    }
    int registryReads = 0;

    // The options give the watched key, the name hint and whether keyboard use is reported; every
    // printed line goes into lines.
    std::unique_ptr<KeyboardMonitor> makeMonitor(bool usage, std::string hint = "") {
        return std::make_unique<KeyboardMonitor>(scheduler, MonitorOptions{chosenID, hint, usage},
                                                 [this](const std::string& line) { lines.push_back(line); });
    }
    // Returns the lines printed since the last call and empties the list.
    std::vector<std::string> take() { return std::exchange(lines, {}); }

    // Timers fire only inside advance.
    VirtualScheduler scheduler;
    std::vector<std::string> lines;
};

const std::string connectedTrue = R"({"connected":true})";
const std::string connectedFalse = R"({"connected":false})";
const std::string usedTrue = R"({"usedExternal":true})";
const std::string usedFalse = R"({"usedExternal":false})";
const std::string heartbeat = R"({"heartbeat":true})";

TEST_F(MonitorTest, FirstReportComesOneDebounceAfterTheLastDeviceEventOfTheStart) {
    auto monitor = makeMonitor(false);
    monitor->startHeartbeat();
    // The heartbeat is printed as soon as it starts, before any device report.
    monitor->loadDevices(std::vector<HIDDevice>{builtIn});
    EXPECT_EQ(take(), std::vector<std::string>{heartbeat});
    scheduler.advance(Seconds(0.1));
    monitor->deviceMatched(builtIn); // no identity: not an event of the device set
    // At 0.1 s, before the first report, this event also restarts the wait, though the value is
    // unchanged.
    monitor->deviceMatched(other);
    scheduler.advance(Seconds(0.1));
    monitor->deviceMatched(chosen); // restarts the wait
    // At 0.31 s, 0.11 s after the last event, the wait is still running; at 0.33 s, 0.13 s after,
    // connected true appears.
    scheduler.advance(Seconds(0.11));
    EXPECT_EQ(take(), std::vector<std::string>{});
    scheduler.advance(Seconds(0.02));
    EXPECT_EQ(take(), std::vector<std::string>{connectedTrue});
}

TEST_F(MonitorTest, HeartbeatAtStartAndEveryTenSeconds) {
    auto monitor = makeMonitor(false);
    monitor->startHeartbeat();
    EXPECT_EQ(take().size(), 1u);
    scheduler.advance(Seconds(9.99));
    EXPECT_TRUE(take().empty());
    scheduler.advance(Seconds(0.01));
    EXPECT_EQ(take(), std::vector<std::string>{heartbeat});
    // 20 s more give the beats at 20 s and 30 s.
    scheduler.advance(Seconds(20));
    EXPECT_EQ(take().size(), 2u);
}

TEST_F(MonitorTest, NoDevicesAtAllPrintsNoConnectionUntilOneArrives) {
    auto monitor = makeMonitor(false);
    monitor->startHeartbeat();
    // With no device list, 25 s yield only the heartbeats at 0, 10 and 20 s.
    monitor->loadDevices(std::nullopt);
    scheduler.advance(Seconds(25));
    EXPECT_EQ(take(), (std::vector<std::string>{heartbeat, heartbeat, heartbeat}));
    // The first device of any kind starts the debounce; the chosen keyboard is absent, so false
    // follows.
    monitor->deviceMatched(mouse);
    scheduler.advance(Seconds(0.12));
    EXPECT_EQ(take(), std::vector<std::string>{connectedFalse});
}

TEST_F(MonitorTest, ConnectionChangesAreDebounced) {
    auto monitor = makeMonitor(false);
    // No heartbeat is started here, so only connection lines appear.
    monitor->loadDevices(std::vector<HIDDevice>{chosen, builtIn});
    scheduler.advance(Seconds(0.12));
    EXPECT_EQ(take(), std::vector<std::string>{connectedTrue});

    // Out and back within the debounce: nothing.
    monitor->deviceRemoved(chosen);
    // Back after 0.05 s, equal to the last report, so nothing is printed.
    scheduler.advance(Seconds(0.05));
    monitor->deviceMatched(chosen);
    scheduler.advance(Seconds(1));
    EXPECT_TRUE(take().empty());

    // Out for longer: once, after the debounce; further events of the same value do not restart it.
    monitor->deviceRemoved(chosen);
    scheduler.advance(Seconds(0.06));
    // This does not move the deadline: false comes between 0.11 and 0.13 s after the first
    // removal.
    monitor->deviceRemoved(other);
    scheduler.advance(Seconds(0.05));
    EXPECT_TRUE(take().empty());
    scheduler.advance(Seconds(0.02));
    EXPECT_EQ(take(), std::vector<std::string>{connectedFalse});
    // A reload still without the chosen keyboard keeps the value false, so nothing is printed.
    monitor->loadDevices(std::vector<HIDDevice>{builtIn});
    scheduler.advance(Seconds(1));
    EXPECT_TRUE(take().empty());

    // A full reload that brings it back reports it.
    monitor->loadDevices(std::vector<HIDDevice>{builtIn, chosen});
    scheduler.advance(Seconds(0.12));
    EXPECT_EQ(take(), std::vector<std::string>{connectedTrue});
}

TEST_F(MonitorTest, KeyboardInUseClassifiesKeyPresses) {
    auto monitor = makeMonitor(true);
    monitor->loadDevices(std::vector<HIDDevice>{chosen, builtIn, other});
    scheduler.advance(Seconds(0.12));
    // Drops the first connection report.
    take();
    struct Press {
        const char* what;
        HIDValue value;
        std::optional<HIDDevice> service;
        std::vector<std::string> expected;
        bool readsRegistry = true; // only a press that counts looks its device up
    };
    // Rows run in order against one monitor: a counted press sets usedExternal to false on the
    // built-in keyboard and true on the chosen one. Modifiers, caps lock, releases, other pages
    // and usages past the modifier range are dropped before any lookup. Third keyboards, mice and
    // devices already gone are looked up but change nothing. Array elements carry the key in
    // value, whatever the usage.
    const std::vector<Press> presses = {
        {"built-in key", key(builtIn, 4), builtIn, {usedFalse}},
        {"built-in again prints nothing", key(builtIn, 5), builtIn, {}},
        {"shift on the chosen keyboard", key(chosen, 225), chosen, {}, false},
        {"caps lock on the chosen keyboard", key(chosen, 57), chosen, {}, false},
        {"key up", key(chosen, 4, 0), chosen, {}, false},
        {"another usage page", {chosen.registryID, 12, 0xE9, false, 1}, chosen, {}, false},
        {"beyond the keyboard range", key(chosen, 224 + 8), chosen, {}, false},
        {"a third keyboard", key(other, 4), other, {}},
        {"the device is already gone", key(chosen, 4), std::nullopt, {}},
        {"a mouse", key(mouse, 4), mouse, {}},
        {"chosen keyboard", key(chosen, 4), chosen, {usedTrue}},
        {"chosen again prints nothing", key(chosen, 30), chosen, {}},
        {"array element reports the key as its value",
         {builtIn.registryID, 7, 0xFFFFFFFFu, true, 4},
         builtIn,
         {usedFalse}},
        {"array element with a modifier", {chosen.registryID, 7, 0xFFFFFFFFu, true, 225}, chosen, {}, false},
        {"array element with usage 0", {chosen.registryID, 7, 0, true, 223}, chosen, {usedTrue}},
    };
    for (const auto& press : presses) {
        // Reset per row so each row's read count stands alone.
        registryReads = 0;
        monitor->handleInputValue(press.value, lookup(press.service));
        EXPECT_EQ(take(), press.expected) << press.what;
        EXPECT_EQ(registryReads, press.readsRegistry ? 1 : 0) << press.what;
    }
}

TEST_F(MonitorTest, ChosenKeyboardUnderAnotherProductCountsByName) {
    auto renamed = keyboard(50, {{"SerialNumber", "NEW"}, {"ProductID", 9}, {"Product", "Chosen"}});
    // The hint lets a keyboard of the same vendor but another product, named exactly Chosen, count
    // as the chosen one, both for connection and for use.
    auto monitor = makeMonitor(true, "Chosen");
    monitor->loadDevices(std::vector<HIDDevice>{renamed});
    scheduler.advance(Seconds(0.12));
    EXPECT_EQ(take(), std::vector<std::string>{connectedTrue});
    monitor->handleInputValue(key(renamed, 4), lookup(renamed));
    EXPECT_EQ(take(), std::vector<std::string>{usedTrue});
}

TEST_F(MonitorTest, UnpluggingTheUsedKeyboardReportsBoth) {
    auto monitor = makeMonitor(true);
    monitor->loadDevices(std::vector<HIDDevice>{chosen, builtIn});
    scheduler.advance(Seconds(0.12));
    // Prints used true, which take() below drops.
    monitor->handleInputValue(key(chosen, 4), lookup(chosen));
    take();
    monitor->deviceRemoved(chosen);
    scheduler.advance(Seconds(0.12));
    // Both lines come at the debounce, connection first.
    EXPECT_EQ(take(), (std::vector<std::string>{connectedFalse, usedFalse}));
}

TEST_F(MonitorTest, ConnectionModeIgnoresKeys) {
    auto monitor = makeMonitor(false);
    monitor->loadDevices(std::vector<HIDDevice>{chosen});
    scheduler.advance(Seconds(0.12));
    take();
    // Connection mode prints no use line for this key, so only the removal is reported.
    monitor->handleInputValue(key(chosen, 4), lookup(chosen));
    monitor->deviceRemoved(chosen);
    scheduler.advance(Seconds(0.12));
    EXPECT_EQ(take(), std::vector<std::string>{connectedFalse});
}

TEST_F(MonitorTest, ParentCheckReloadsEverySecondAndFinishesOnceTheParentIsGone) {
    auto monitor = makeMonitor(false);
    bool parentAlive = true;
    int reloads = 0;
    std::optional<int> finished;
    monitor->startHeartbeat();
    // The callbacks are the parent query, a reload run on each check while the parent lives, and
    // the finish with an exit status.
    monitor->startParentCheck([&] { return parentAlive; }, [&] { ++reloads; }, [&](int status) { finished = status; });
    scheduler.advance(Seconds(3));
    // One check per second: 3 s give 3 reloads.
    EXPECT_EQ(reloads, 3);
    parentAlive = false;
    // The parent dies at 3 s; the check at 4 s finishes with status 0 and does no reload.
    scheduler.advance(Seconds(0.99));
    EXPECT_FALSE(finished);
    scheduler.advance(Seconds(0.01));
    EXPECT_EQ(finished, 0);
    take();
    scheduler.advance(Seconds(30));
    EXPECT_TRUE(take().empty()); // the heartbeat ended with it
    EXPECT_EQ(reloads, 3);
}

TEST(ConnectionPoller, ReportsAtOnceOnChangesAndBeatsFromTenSecondsAfterTheStart) {
    VirtualScheduler scheduler;
    std::vector<std::string> lines;
    bool connected = false, parentAlive = true;
    std::optional<int> finished;
    // Takes the connected query, the parent query, the line output and the finish.
    ConnectionPoller poller(
        scheduler, [&] { return connected; }, [&] { return parentAlive; },
        [&](const std::string& line) { lines.push_back(line); }, [&](int status) { finished = status; });
    poller.start();
    // Start reports the state at once, with no heartbeat.
    EXPECT_EQ(lines, std::vector<std::string>{connectedFalse});
    scheduler.advance(Seconds(1));
    connected = true;
    // The change at 1 s is printed within 0.15 s.
    scheduler.advance(Seconds(0.15));
    EXPECT_EQ(lines.back(), connectedTrue);
    lines.clear();
    scheduler.advance(Seconds(8.5)); // 9.65 s since the start
    EXPECT_TRUE(lines.empty());
    // At 10.15 s the first heartbeat has come: ten seconds after the start, not at it.
    scheduler.advance(Seconds(0.5));
    EXPECT_EQ(lines, std::vector<std::string>{heartbeat});
    lines.clear();
    parentAlive = false;
    // The dead parent is seen within 0.15 s; the poller finishes with 0 and prints nothing more.
    scheduler.advance(Seconds(0.15));
    EXPECT_EQ(finished, 0);
    scheduler.advance(Seconds(20));
    EXPECT_TRUE(lines.empty());
}

} // namespace
} // namespace kivo::keyboardhelper
