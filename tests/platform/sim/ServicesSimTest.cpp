/*
 * Exercises the simulator's service verbs: permissions, login items, power and session, app
 * activation, the menu bar, the event journal, reduce motion, appearance and HID devices. Each
 * test runs kivo-sim in a child process, then reads the result back through the platform's
 * in-process API, the show report or the journal. Journal checks record journalEnd() before acting
 * and read from that point, so earlier events are excluded. Each test also feeds malformed command
 * lines and expects exit status 2, and several confirm that a rejected command left the state as
 * it was.
 */
#include "platform/control/PrivacyControl.h"
#include "platform/core/Journal.h"
#include "platform/core/Process.h"
#include "platform/services/DisplayOptions.h"
#include "platform/services/EventTaps.h"
#include "platform/services/Hid.h"
#include "platform/services/InputState.h"
#include "platform/services/LoginItems.h"
#include "platform/services/MenuBarItems.h"
#include "platform/services/Session.h"
#include "platform/services/SystemAppearance.h"
#include "platform/services/Workspace.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kivo::platform {
namespace {

using test::runSim;

// The part of kivo-sim show under one title.
std::string section(const std::string& title) {
    // show runs afresh on each call, so the section reflects the machine as it is at that moment.
    auto shown = runSim({"show"}).out;
    // The title must fill a whole line, and the section ends at the first blank line after it, or
    // at the end of the output if there is none.
    auto at = shown.find("\n" + title + "\n");
    if (at == std::string::npos) return "";
    auto end = shown.find("\n\n", at + 1);
    // For "\nPower\n  Awake\n\n", at is 0 and the content starts at 0+5+2 = 7. The end is 14, so
    // the length is 14-0-5-1 = 8, which yields "  Awake\n": each content line keeps its newline.
    return shown.substr(at + title.size() + 2,
                        end == std::string::npos ? std::string::npos : end - at - title.size() - 1);
}

// Revokes and grants both permissions, checks what show reports, and switches the tccutil reset
// fault on and off.
TEST(PermissionsSim, GrantsAndRevokesEachPermissionAndSwitchesTheResetFault) {
    test::TempMachine machine;
    ASSERT_EQ(runSim({"permissions", "revoke", "accessibility"}).status, 0);
    EXPECT_FALSE(accessibilityTrusted());
    ASSERT_EQ(runSim({"permissions", "revoke", "input-monitoring"}).status, 0);
    EXPECT_FALSE(inputMonitoringGranted());
    EXPECT_EQ(section("Permissions"), "  Accessibility: not granted\n  Input Monitoring: not granted\n");

    ASSERT_EQ(runSim({"permissions", "grant", "input-monitoring"}).status, 0);
    // This process was running before the grant.
    EXPECT_TRUE(inputMonitoringGranted());
    // Event-tap preflight still fails for this already-running process, and show's Permissions
    // section says a restart is needed.
    EXPECT_FALSE(listenEventPreflight());
    EXPECT_NE(section("Permissions").find("need a restart"), std::string::npos);
    // The older verb still works.
    ASSERT_EQ(runSim({"input-monitoring", "revoke"}).status, 0);
    EXPECT_FALSE(inputMonitoringGranted());

    // The tccutil fault is read back in this process through resetCommandFault on the machine
    // root.
    ASSERT_EQ(runSim({"permissions", "fault", "tccutil", "hang"}).status, 0);
    EXPECT_EQ(resetCommandFault(machine.root()), ResetCommandFault::hang);
    EXPECT_NE(section("Permissions").find("tccutil: hangs"), std::string::npos);
    ASSERT_EQ(runSim({"permissions", "fault", "tccutil", "off"}).status, 0);
    EXPECT_EQ(resetCommandFault(machine.root()), ResetCommandFault::none);

    // The wrong cases are a missing sub-verb, a missing permission name, an unknown permission, an
    // unknown verb and an unknown fault mode. Each must exit 2 with a message.
    for (const std::vector<std::string>& wrong :
         std::vector<std::vector<std::string>>{{"permissions"},
                                               {"permissions", "grant"},
                                               {"permissions", "grant", "camera"},
                                               {"permissions", "allow", "accessibility"},
                                               {"permissions", "fault", "tccutil", "sometimes"}}) {
        auto result = runSim(wrong);
        EXPECT_EQ(result.status, 2) << wrong.size();
        EXPECT_FALSE(result.err.empty());
    }
}

TEST(LoginItemsSim, DrivesEveryStatusApprovalAndFailure) {
    test::TempMachine machine;
    auto status = [] { return runSim({"login-items", "status"}).out; };
    EXPECT_EQ(status(), "not-registered\n");
    // With require-approval on, registering leaves the item waiting for approval. approve then
    // enables it, and a second approve exits 1 because nothing is waiting.
    ASSERT_EQ(runSim({"login-items", "require-approval", "on"}).status, 0);
    loginItems::registerMainApp();
    EXPECT_EQ(status(), "requires-approval\n");
    EXPECT_NE(section("Login items").find("wait for approval"), std::string::npos);
    ASSERT_EQ(runSim({"login-items", "approve"}).status, 0);
    EXPECT_EQ(loginItems::mainAppStatus(), LoginItemStatus::enabled);
    EXPECT_EQ(runSim({"login-items", "approve"}).status, 1);
    // set forces a status directly, without going through registration.
    ASSERT_EQ(runSim({"login-items", "set", "not-found"}).status, 0);
    EXPECT_EQ(loginItems::mainAppStatus(), LoginItemStatus::notFound);

    // While the register failure is on, registerMainApp throws LoginItemError and show quotes the
    // given message. fail off restores normal registration.
    ASSERT_EQ(runSim({"login-items", "fail", "register", "The operation couldn't be completed."}).status, 0);
    EXPECT_NE(section("Login items").find("register fails: The operation couldn't be completed."), std::string::npos);
    EXPECT_THROW(loginItems::registerMainApp(), LoginItemError);
    ASSERT_EQ(runSim({"login-items", "fail", "off"}).status, 0);
    EXPECT_NO_THROW(loginItems::registerMainApp());

    for (const std::vector<std::string>& wrong :
         std::vector<std::vector<std::string>>{{"login-items"},
                                               {"login-items", "set", "on"},
                                               {"login-items", "fail", "approve", "x"},
                                               {"login-items", "require-approval", "maybe"}})
        EXPECT_EQ(runSim(wrong).status, 2) << wrong.size();
}

TEST(PowerSim, SleepWakeAndSessionVerbsPostTheirEvents) {
    test::TempMachine machine;
    // journalEnd marks the current end, and readJournal(start) returns only the events appended
    // after it, in order.
    auto start = journalEnd();
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{{"power", "sleep"},
                                                                                           {"power", "wake"},
                                                                                           {"power", "screens-wake"},
                                                                                           {"power", "session-active"},
                                                                                           {"session", "lock"},
                                                                                           {"session", "unlock"},
                                                                                           {"session", "resign"}})
        ASSERT_EQ(runSim(arguments).status, 0) << arguments[1];
    std::vector<std::string> types;
    for (const auto& event : readJournal(start)) types.push_back(event.type);
    // Each verb posts exactly one event of its own type, in the order the verbs ran.
    EXPECT_EQ(types, (std::vector<std::string>{systemWillSleepEvent, systemDidWakeEvent, screensDidWakeEvent,
                                               sessionDidBecomeActiveEvent, screenLockedEvent, screenUnlockedEvent,
                                               sessionDidResignActiveEvent}));
    // The loop ended with resign after unlock, so the screen is locked again before checking the
    // Power section.
    ASSERT_EQ(runSim({"session", "lock"}).status, 0);
    EXPECT_NE(section("Power").find("Awake, screen locked"), std::string::npos) << section("Power");
    // An unknown power verb and an extra argument to session lock are both usage errors.
    EXPECT_EQ(runSim({"power", "nap"}).status, 2);
    EXPECT_EQ(runSim({"session", "lock", "now"}).status, 2);
}

TEST(AppSim, AnApplicationActivatedByAClickHasThePressAsItsCurrentEvent) {
    test::TempMachine machine;
    auto start = journalEnd();
    ASSERT_EQ(runSim({"activate-app", "com.example.notes", "--click", "700,10.5"}).status, 0);
    ASSERT_EQ(runSim({"activate-app", "com.example.browser"}).status, 0);
    auto events = readJournal(start);
    ASSERT_EQ(events.size(), 2u);
    // On the default machine com.example.notes runs as pid 40101 and com.example.browser as 40102,
    // as these assertions expect.
    EXPECT_EQ(events[0].data.value("pid", 0), 40101);
    // --click takes "X,Y", where Y may be fractional. The activation event carries a left mouse
    // down at that point, and the shared input state's pointer moves there too.
    auto press = InputEvent::fromJSON(events[0].data.at("event"));
    EXPECT_EQ(press.type, InputEventType::leftMouseDown);
    EXPECT_EQ(press.x, 700);
    EXPECT_EQ(press.y, 10.5);
    // An activation without --click carries no "event" key.
    EXPECT_FALSE(events[1].data.contains("event"));
    EXPECT_EQ(workspace::frontmostApplication()->pid, 40102);
    auto pointer = readInputState();
    EXPECT_EQ(pointer.x, 700);
    EXPECT_EQ(pointer.y, 10.5);

    // The refused forms are a lone X, a non-numeric Y, a missing value and an unknown option. 349
    // confirms the browser is still frontmost after them.
    for (const std::vector<std::string>& wrong :
         std::vector<std::vector<std::string>>{{"activate-app", "com.example.notes", "--click", "700"},
                                               {"activate-app", "com.example.notes", "--click", "700,top"},
                                               {"activate-app", "com.example.notes", "--click"},
                                               {"activate-app", "com.example.notes", "--tap", "700,10"}})
        EXPECT_EQ(runSim(wrong).status, 2) << wrong.back();
    EXPECT_EQ(workspace::frontmostApplication()->pid, 40102);
}

TEST(MenuBarSim, ClicksAnApplicationsItemAndPressesItsControlsByLabel) {
    test::TempMachine machine;
    auto start = journalEnd();
    ASSERT_EQ(runSim({"menu-bar", "click", "com.example.notes"}).status, 0);
    ASSERT_EQ(runSim({"menu-bar", "press", "40101", "Keep Awake +"}).status, 0);
    // The "menu-bar." argument keeps only events whose type starts with that prefix.
    auto events = readJournal(start, "menu-bar.");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, menuBarItemClickedEvent);
    EXPECT_EQ(events[0].data, nlohmann::json({{"pid", 40101}}));
    EXPECT_EQ(events[1].type, menuBarControlPressedEvent);
    EXPECT_EQ(events[1].data["pid"], 40101);
    EXPECT_EQ(events[1].data["label"], "Keep Awake +");
    // The press event carries a string request for the application's answer to refer to.
    EXPECT_TRUE(events[1].data["request"].is_string()) << "named, for the application's answer";
    // Clicking an app that has no item exits 1, and a press without a label exits 2. 367 confirms
    // neither posted an event.
    EXPECT_EQ(runSim({"menu-bar", "click", "com.example.nothing"}).status, 1);
    EXPECT_EQ(runSim({"menu-bar", "press", "40101"}).status, 2);
    EXPECT_EQ(readJournal(start, "menu-bar.").size(), 2u) << "a refused call posts nothing";
}

TEST(EventsSim, PrintsTheJournalAsJSONLinesOfAPrefix) {
    // An empty machine. The test counts the events already present instead of assuming none.
    test::TempMachine machine(test::TempMachine::Kind::empty);
    auto before = readJournal().size();
    postJournalEvent("test.one", {{"n", 1}});
    postJournalEvent("other.two");
    postJournalEvent("test.three", {{"n", 3}});

    auto all = runSim({"events"});
    ASSERT_EQ(all.status, 0) << all.err;
    std::vector<nlohmann::json> lines;
    std::istringstream stream(all.out);
    // Each output line is parsed as its own JSON object; a line that is not JSON throws and fails
    // the test.
    for (std::string line; std::getline(stream, line);) lines.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(lines.size(), before + 3);
    EXPECT_EQ(lines.back()["type"], "test.three");
    EXPECT_EQ(lines.back()["data"]["n"], 3);
    // The pid is this test's own, because the events were posted in this process.
    EXPECT_EQ(lines.back()["pid"], static_cast<int>(getpid()));
    EXPECT_TRUE(lines.back()["time"].is_number());

    // --type filters by type prefix. A missing --type value or an unknown option exits 2.
    auto some = runSim({"events", "--type", "test."});
    EXPECT_EQ(some.out.find("other.two"), std::string::npos);
    EXPECT_NE(some.out.find("test.one"), std::string::npos);
    EXPECT_EQ(runSim({"events", "--type"}).status, 2);
    EXPECT_EQ(runSim({"events", "--later"}).status, 2);
}

TEST(EventsSim, FollowingPrintsEventsAsTheyArrive) {
    test::TempMachine machine(test::TempMachine::Kind::empty);
    postJournalEvent("test.before");
    int out[2];
    // The child's standard output is the pipe's write end; both ends are marked close-on-exec.
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    SpawnRequest request;
    request.executable = test::simPath();
    request.arguments = {"events", "--follow", "--type", "test."};
    request.stdoutFd = out[1];
    pid_t pid = spawnProcess(request);
    // The parent closes its copy of the write end once the child has started.
    close(out[1]);
    std::string text;
    // readUntil waits up to 50 ms for data, appends whatever arrived to text, and repeats inside
    // waitUntil until the wanted string appears in everything read so far.
    auto readUntil = [&](const std::string& wanted) {
        return test::waitUntil([&] {
            pollfd ready{out[0], POLLIN, 0};
            if (poll(&ready, 1, 50) > 0) {
                char buffer[512];
                auto got = read(out[0], buffer, sizeof buffer);
                if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
            }
            return text.find(wanted) != std::string::npos;
        });
    };
    // test.before was posted before the child started, yet it is printed, so --follow begins with
    // the matching events already in the journal.
    EXPECT_TRUE(readUntil("test.before"));
    postJournalEvent("other.skipped");
    postJournalEvent("test.after", {{"n", 2}});
    EXPECT_TRUE(readUntil("test.after"));
    // other.skipped arrived between the two but was filtered out by --type, so exactly two lines
    // were printed.
    EXPECT_EQ(text.find("other.skipped"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    // --follow has no end of its own; SIGTERM stops it, and waitpid reaps it before the read end
    // is closed.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(out[0]);
}

TEST(AccessibilitySim, ReduceMotionIsSetShownAndAnnounced) {
    test::TempMachine machine;
    EXPECT_FALSE(reduceMotion());
    EXPECT_EQ(section("Accessibility"), "  Reduce motion: off\n");
    auto from = journalEnd();
    auto on = runSim({"reduce-motion", "on"});
    ASSERT_EQ(on.status, 0) << on.err;
    EXPECT_EQ(on.out, "Reduce motion: on\n");
    EXPECT_TRUE(reduceMotion());
    EXPECT_EQ(section("Accessibility"), "  Reduce motion: on\n");
    // Turning the option on posts exactly one accessibility options event, carrying the new value.
    auto events = readJournal(from, accessibilityOptionsChangedEvent);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data, nlohmann::json({{"reduceMotion", true}}));

    // A bare reduce-motion prints the current value without changing it. 447 confirms the rejected
    // forms left the option on.
    EXPECT_EQ(runSim({"reduce-motion"}).out, "Reduce motion: on\n");
    for (const std::vector<std::string>& wrong :
         std::vector<std::vector<std::string>>{{"reduce-motion", "maybe"}, {"reduce-motion", "on", "off"}})
        EXPECT_EQ(runSim(wrong).status, 2) << wrong.back();
    EXPECT_TRUE(reduceMotion());
    ASSERT_EQ(runSim({"reduce-motion", "off"}).status, 0);
    EXPECT_FALSE(reduceMotion());
}

TEST(SystemSim, TheSystemAppearanceIsSetShownAndAnnounced) {
    test::TempMachine machine;
    // A fresh default machine starts in light appearance.
    EXPECT_FALSE(systemAppearanceIsDark());
    EXPECT_NE(section("System").find("  Appearance light\n"), std::string::npos) << section("System");
    auto from = journalEnd();
    auto dark = runSim({"appearance", "dark"});
    ASSERT_EQ(dark.status, 0) << dark.err;
    EXPECT_EQ(dark.out, "dark\n");
    EXPECT_TRUE(systemAppearanceIsDark());
    EXPECT_NE(section("System").find("  Appearance dark\n"), std::string::npos) << section("System");
    auto events = readJournal(from, systemAppearanceChangedEvent);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data, nlohmann::json({{"dark", true}}));

    // A bare appearance prints the current value; a rejected value or an extra argument changes
    // nothing, as 470 checks.
    EXPECT_EQ(runSim({"appearance"}).out, "dark\n");
    for (const std::vector<std::string>& wrong :
         std::vector<std::vector<std::string>>{{"appearance", "grey"}, {"appearance", "dark", "light"}})
        EXPECT_EQ(runSim(wrong).status, 2) << wrong.back();
    EXPECT_TRUE(systemAppearanceIsDark());
    ASSERT_EQ(runSim({"appearance", "light"}).status, 0);
    EXPECT_FALSE(systemAppearanceIsDark());
}

} // namespace
} // namespace kivo::platform

namespace kivo::platform {
namespace {

TEST(HIDSim, PlugsPointingDevicesWithTheirSettingsAndSwitchesEventSystemFaults) {
    test::TempMachine machine;
    // --property takes KEY=VALUE, and the key may contain a space. Numeric values are stored as
    // numbers and other values as strings.
    auto plugged = runSim({"hid", "plug", "trackpad", "--acceleration", "45056", "--resolution", "1000", "--property",
                           "HIDScrollAcceleration=20480", "--property", "Vendor Tag=blue"});
    ASSERT_EQ(plugged.status, 0) << plugged.err;
    auto id = std::stoull(plugged.out);
    auto trackpad = hidRegistryDevice(id);
    ASSERT_TRUE(trackpad);
    // The acceleration is stored under a key that depends on the device kind, and
    // HIDPointerAccelerationType names that key: HIDTrackpadAcceleration for a trackpad,
    // HIDMouseAcceleration for a mouse.
    EXPECT_EQ(trackpad->properties["HIDPointerAccelerationType"], "HIDTrackpadAcceleration");
    EXPECT_EQ(trackpad->properties["HIDTrackpadAcceleration"], 45056);
    EXPECT_EQ(trackpad->properties["HIDPointerResolution"], 1000);
    EXPECT_EQ(trackpad->properties["HIDScrollAcceleration"], 20480);
    EXPECT_EQ(trackpad->properties["Vendor Tag"], "blue");
    // A negative acceleration is accepted for a mouse.
    auto mouse = std::stoull(runSim({"hid", "plug", "mouse", "--acceleration", "-65536"}).out);
    EXPECT_EQ(hidRegistryDevice(mouse)->properties["HIDMouseAcceleration"], -65536);
    EXPECT_EQ(hidRegistryDevice(mouse)->properties["HIDPointerAccelerationType"], "HIDMouseAcceleration");

    const auto text = std::to_string(mouse);
    // Sets device faults on the mouse: refuse and ignore write modes for two properties, and a
    // resolution of 400 to fall back to.
    ASSERT_EQ(runSim({"hid", "write-fault", text, "HIDMouseAcceleration", "refuse"}).status, 0);
    ASSERT_EQ(runSim({"hid", "write-fault", text, "HIDPointerResolution", "ignore"}).status, 0);
    ASSERT_EQ(runSim({"hid", "revert-resolution", text, "400"}).status, 0);
    // Switches on all three service-wide faults.
    for (auto fault : {"event-system", "service-list", "hid-system"})
        ASSERT_EQ(runSim({"hid", "fault", fault, "on"}).status, 0);
    auto shown = section("HID devices");
    for (auto expected :
         {"trackpad \"Trackpad\"", "fault: refuses writes of \"HIDMouseAcceleration\"",
          "fault: ignores writes of \"HIDPointerResolution\"", "falls back to resolution 400", "fault: event-system",
          "fault: service-list", "fault: hid-system", "HID system: HIDUseLinearScalingMouseAcceleration = true"})
        EXPECT_NE(shown.find(expected), std::string::npos) << expected << " in\n" << shown;
    // With the event-system fault on, creating a client yields an empty result. With the
    // hid-system fault on, setting a system parameter fails.
    EXPECT_FALSE(HIDEventSystemClient::create());
    EXPECT_FALSE(setHIDSystemParameter("HIDUseLinearScalingMouseAcceleration", false));

    // Turns off only some faults. The event-system client works again and the refused-write line
    // leaves the report, while the other faults stay on.
    ASSERT_EQ(runSim({"hid", "write-fault", text, "HIDMouseAcceleration", "off"}).status, 0);
    ASSERT_EQ(runSim({"hid", "revert-resolution", text, "off"}).status, 0);
    ASSERT_EQ(runSim({"hid", "fault", "event-system", "off"}).status, 0);
    EXPECT_TRUE(HIDEventSystemClient::create());
    EXPECT_EQ(section("HID devices").find("refuses writes"), std::string::npos);

    // The refused forms are --resolution on a keyboard, a property with an empty key, an unknown
    // write mode, a missing resolution value and an unknown fault name.
    for (const std::vector<std::string>& wrong :
         std::vector<std::vector<std::string>>{{"hid", "plug", "keyboard", "--resolution", "5"},
                                               {"hid", "plug", "mouse", "--property", "=1"},
                                               {"hid", "write-fault", text, "HIDMouseAcceleration", "sometimes"},
                                               {"hid", "revert-resolution", text},
                                               {"hid", "fault", "pointer", "on"}})
        EXPECT_EQ(runSim(wrong).status, 2) << wrong[1] << " " << wrong[2];
    // An ID with no plugged device is refused; the test accepts any non-zero status.
    EXPECT_NE(runSim({"hid", "write-fault", "12", "HIDMouseAcceleration", "refuse"}).status, 0);
}

} // namespace
} // namespace kivo::platform
