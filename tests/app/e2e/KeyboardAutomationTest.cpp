/*
 * Drives a running kivo end to end through kivo-sim to check its keyboard automation, which picks
 * an input source according to whether, or whether last, the selected external keyboard is plugged
 * or typed on. Each test writes the automation defaults with configure before it constructs
 * RunningKivo, then steers simulated HID devices, session and permission events and reads back the
 * current input source, kivo's child processes and its journal. The helper monitor process is
 * central: it must be running before typing can change anything, and the tests kill it, revoke its
 * access and check that kivo restarts or holds it back as expected.
 */
#include "RunningKivo.h"

#include "common/Text.h"
#include "platform/core/Process.h"
#include "platform/services/BackgroundActivity.h"
#include "platform/services/InputSources.h"
#include "platform/services/UserDefaults.h"
#include "support/JournalReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <set>
#include <sstream>

namespace kivo {
namespace {

using namespace std::chrono_literals;
using test::runSim;

const std::string external = "4294968202"; // the default machine's external keyboard
const std::string builtIn = "4294968101";
const std::string externalKey = "serial:9176:4097:CK2041-7731";
const std::string german = "kivo.keylayout.German";
const std::string us = "kivo.keylayout.US";

// The running keyboard monitor of kivo, if any.
std::optional<pid_t> monitorOf(pid_t kivo) {
    // Zombie children are skipped, so a killed monitor that kivo has not yet reaped never counts
    // as running; the first live match is returned.
    for (const auto& child : test::childProcesses(kivo))
        if (child.state != 'Z' && child.commandLine.find("kivo-keyboard-helper monitor") != std::string::npos)
            return child.pid;
    return std::nullopt;
}

// Counts the entries of the Linux /proc fd directory; if the directory cannot be opened or an
// iteration step fails, the count so far is returned, which is 0 for a process that is gone.
std::size_t openDescriptors(pid_t pid) {
    std::size_t count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++count;
    return count;
}

// kivo with the automation on for the default machine's external keyboard: German while it is in force,
// U.S. while it is not.
class KeyboardAutomationE2E : public ::testing::Test {
  protected:
    // Writes into the temporary machine's defaults; every test calls it before constructing
    // RunningKivo.
    void configure(const std::string& mode) {
        platform::UserDefaults defaults("com.kivokit.app");
        auto text = [&](const char* key, const std::string& value) {
            defaults.set(key, platform::DefaultValue::string(value));
        };
        defaults.set("keyboardAutomationEnabled", platform::DefaultValue::boolean(true));
        text("keyboardAutomationConnectedSource", german);
        text("keyboardAutomationDisconnectedSource", us);
        text("keyboardAutomationSwitchMode", mode);
        text("keyboardAutomationSelectedDevice", externalKey);
        text("keyboardAutomationSelectedDeviceName", "Compact Keyboard");
    }
    void sim(const std::vector<std::string>& arguments) {
        auto result = runSim(arguments);
        ASSERT_EQ(result.status, 0) << arguments[0] << ": " << result.err;
    }
    // A missing source or a source without an id gives an empty string, which never equals a
    // layout id.
    static std::string current() {
        auto source = platform::currentKeyboardInputSource();
        return source && source->id ? *source->id : "";
    }
    static bool becomes(const std::string& layout) {
        return test::waitUntil([&] { return current() == layout; });
    }
    // The monitor reports key presses once its device manager is open; keep typing until it does.
    bool typingOnTheExternalKeyboardSelects(const std::string& layout) {
        // Each outer round types one more key and then gives the source 300 ms to change, so
        // keystrokes sent before the monitor listens are simply repeated.
        return test::waitUntil([&] {
            runSim({"hid", "type", external, "a"});
            return test::waitUntil([&] { return current() == layout; }, 300ms);
        });
    }
    // Vendor 9176, product 4097 and serial CK2041-7731 rebuild exactly the selected device key, so
    // the replugged keyboard is recognised as the chosen one. The trimmed output is the new
    // device's id.
    std::string plugExternal() {
        auto result = runSim({"hid", "plug", "keyboard", "--name", "Compact Keyboard", "--vendor", "9176", "--product",
                              "4097", "--serial", "CK2041-7731", "--transport", "Bluetooth"});
        EXPECT_EQ(result.status, 0) << result.err;
        return trimmed(result.out);
    }

    test::TempMachine machine;
};

// At launch the external keyboard is already plugged, so German must be chosen without any HID
// event.
TEST_F(KeyboardAutomationE2E, ConnectionModeFollowsPluggingTheKeyboard) {
    configure("connection");
    RunningKivo kivo;
    ASSERT_TRUE(kivo.waitUntilLaunched());
    EXPECT_TRUE(becomes(german));
    sim({"hid", "unplug", external});
    EXPECT_TRUE(becomes(us));
    plugExternal();
    EXPECT_TRUE(becomes(german));
}

TEST_F(KeyboardAutomationE2E, KeyboardInUseModeFollowsTheKeyboardTypedOn) {
    configure("keyboardInUse");
    RunningKivo kivo;
    ASSERT_TRUE(kivo.waitUntilLaunched());
    // Keyboard-in-use mode learns of typing only through the monitor, so the test waits for it
    // before typing.
    ASSERT_TRUE(test::waitUntil([&] { return monitorOf(kivo.pid()).has_value(); }));
    ASSERT_TRUE(typingOnTheExternalKeyboardSelects(german));
    sim({"hid", "type", builtIn, "a"});
    EXPECT_TRUE(becomes(us));

    auto third = runSim({"hid", "plug", "keyboard", "--name", "Third", "--vendor", "1", "--product", "2", "--serial",
                         "T3", "--transport", "USB"});
    ASSERT_EQ(third.status, 0);
    // The third keyboard's id comes from the plug command's output, since it is not one of the
    // fixed ids.
    sim({"hid", "type", trimmed(third.out), "a", "b"});
    sim({"hid", "type", external, "shift", "capslock"});
    // The wait succeeding would mean the source left U.S. within 1.5 s; it must time out instead.
    EXPECT_FALSE(test::waitUntil([&] { return current() != us; }, 1500ms))
        << "a third keyboard or a modifier alone changes nothing";
    sim({"hid", "type", external, "x"});
    EXPECT_TRUE(becomes(german));
}

TEST_F(KeyboardAutomationE2E, AKilledMonitorIsReplacedWithoutLeavingZombiesOrDescriptors) {
    configure("connection");
    RunningKivo kivo;
    ASSERT_TRUE(kivo.waitUntilLaunched());
    ASSERT_TRUE(becomes(german));
    std::optional<pid_t> monitor;
    std::size_t baseline = 0;
    for (int cycle = 0; cycle < 5; ++cycle) {
        ASSERT_TRUE(test::waitUntil([&] { return (monitor = monitorOf(kivo.pid())).has_value(); }));
        // The baseline is taken in cycle 1, after one replacement has already happened, not from
        // the monitor started at launch.
        if (cycle == 1) baseline = openDescriptors(kivo.pid());
        ASSERT_EQ(kill(*monitor, SIGKILL), 0);
        // The retry comes 5 s after the exit.
        const pid_t killed = *monitor;
        // Succeeds only once a live monitor with a pid other than the one just killed appears.
        ASSERT_TRUE(test::waitUntil([&] {
            monitor = monitorOf(kivo.pid());
            return monitor && *monitor != killed;
        })) << "cycle "
            << cycle;
    }
    EXPECT_TRUE(test::waitUntil([&] {
        auto children = test::childProcesses(kivo.pid());
        return std::none_of(children.begin(), children.end(),
                            [](const test::ProcessEntry& c) { return c.state == 'Z'; });
    })) << "no zombie child";
    EXPECT_TRUE(test::waitUntil([&] { return openDescriptors(kivo.pid()) == baseline; }))
        << openDescriptors(kivo.pid()) << " descriptors, " << baseline << " before";

    const pid_t last = *monitor;
    // SIGKILL gives kivo no chance to stop the monitor itself, so this checks that the monitor
    // ends on its own once kivo is gone.
    ASSERT_EQ(kill(kivo.pid(), SIGKILL), 0);
    ASSERT_TRUE(kivo.waitForExit());
    EXPECT_TRUE(test::waitUntil([&] { return !platform::processIsAlive(last); })) << "the monitor outlived kivo";
}

TEST_F(KeyboardAutomationE2E, WithoutInputMonitoringTheMonitorIsNotRetriedUntilItIsGrantedAndKivoIsActivated) {
    configure("keyboardInUse");
    RunningKivo kivo;
    ASSERT_TRUE(kivo.waitUntilLaunched());
    ASSERT_TRUE(typingOnTheExternalKeyboardSelects(german)) << "the monitor is past its Input Monitoring check";

    // The running monitor keeps the access it checked; the next one started cannot have it. A new session
    // restarts even a healthy monitor, and its event comes after kivo's own activation at launch in the
    // journal, so that activation is handled, with the monitor healthy, before the restart: from then on
    // nothing but a retry could start another monitor.
    sim({"input-monitoring", "revoke"});
    test::JournalReader journal;
    // Skipping to the end first means only events after the session change can satisfy the wait.
    journal.skipToEnd();
    sim({"power", "session-active"});
    auto byKivo = [&](const platform::JournalEvent& event) { return event.pid == kivo.pid(); };
    ASSERT_TRUE(journal.waitFor(platform::activityEndedEvent, byKivo))
        << "the restarted monitor ends with 77, and the activity with it";

    // No retry within twice the retry delay.
    journal.skipToEnd();
    // The predicate always returns false, so this polls for the full 10 s and records any monitor
    // pid seen along the way.
    std::set<pid_t> seen;
    test::waitUntil(
        [&] {
            if (auto monitor = monitorOf(kivo.pid())) seen.insert(*monitor);
            return false;
        },
        10s);
    EXPECT_TRUE(seen.empty()) << "a monitor without Input Monitoring is not restarted";
    // Only activity-began events written after the skip at the start of this phase are read.
    auto began = journal.events(platform::activityBeganEvent);
    EXPECT_TRUE(std::none_of(began.begin(), began.end(), byKivo)) << "no monitor began an activity";

    // Selecting U.S. first makes the later switch to German a visible change.
    sim({"input-source", "select", us});
    sim({"input-monitoring", "grant"});
    // Bringing another application forward and then kivo gives kivo a fresh activation, the point
    // at which it may start a monitor again.
    sim({"activate-app", "com.example.notes"});
    sim({"activate-app", "com.kivokit.app"});
    ASSERT_TRUE(test::waitUntil([&] { return monitorOf(kivo.pid()).has_value(); }));
    EXPECT_TRUE(typingOnTheExternalKeyboardSelects(german));
}

} // namespace
} // namespace kivo
