/*
 * Drives MouseController on a virtual-time test machine and checks what it leaves behind: the
 * profile file, the stored settings, the HID registry's acceleration and pointer-resolution
 * properties, the event tap, the turbo hot key and the messages it publishes. Each test first
 * seeds disk and defaults, then calls start() to build the controller, then moves virtual time
 * with advance or runUntilIdle so that main, background and serial-queue work runs. Only after
 * that does it inspect results; checking earlier would see work still queued. Many tests inject
 * file, HID or input faults on the machine root and clear them later, to show retries, deferred
 * applies and messages. A subclass adds helpers for settings from before profiles existed and for
 * relaunches as a fresh process.
 */
#include "mouse/MouseController.h"

#include "MouseFixtures.h"
#include "common/AtomicFile.h"
#include "core/base/AsideNotice.h"
#include "core/base/StartUpSteps.h"
#include "mouse/MouseProfileStore.h"
#include "mouse/PointerResolution.h"
#include "mouse/SystemAcceleration.h"
#include "platform/control/FileFaults.h"
#include "platform/control/HidControl.h"
#include "platform/control/InputControl.h"
#include "platform/core/HostBoot.h"
#include "platform/core/Machine.h"
#include "platform/core/Paths.h"
#include "platform/core/StateStore.h"
#include "platform/services/InputState.h"
#include "platform/services/UserFiles.h"
#include "support/SaidInWords.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <set>
#include <thread>

namespace kivo {
namespace {

// The default machine's external mouse.
const std::string mouseKey = "location:9176:8210:USB:338690048";

// Helpers on top of the fixture for seeding and reading the profile file, faulting its reads,
// building listed devices and marker profiles, and reading the HID properties of registry ID
// 4294968303. That ID is the device behind mouseKey: the tap's and rate monitor's ID lists hold it
// once that mouse is chosen.
class MouseControllerTest : public test::MouseControllerFixture {
  protected:
    // Goes through the same saveMouseProfiles format the controller reads, but bypasses the
    // controller. A running controller learns of the new content only when it next reads or
    // watches the file.
    void writeProfiles(const MouseProfileFile& document) {
        saveMouseProfiles(document.version, document.profiles, profilesFile());
    }
    // Reads the file on disk each time rather than the controller's copy, so tests use it to tell
    // a pending save from one already written.
    MouseProfileFile storedProfiles() { return readMouseProfileFile(profilesFile()); }
    // Installs an EIO fault on reads of the profile file under the machine root. With std::nullopt
    // the fault lasts until clearFileFaults removes it, which is how the tests use it.
    void failReads(std::optional<int> times) {
        platform::setFileFault(platform::machineRoot(), {"mouse-profiles.json", FileOperation::read, EIO, times});
    }
    // The mouse's acceleration as the HID system holds it (45056 on the default machine).
    static nlohmann::json mouseResolution() {
        // value() with a null default returns null JSON when the device lacks the property, so a
        // comparison fails visibly instead of throwing.
        return platform::hidRegistryDevice(4294968303ull)->properties.value("HIDPointerResolution", nlohmann::json());
    }
    // Tests compare this with 45056 for an untouched mouse and with disabledAccelerationValue once
    // the controller has turned acceleration off.
    static nlohmann::json mouseAcceleration() {
        return platform::hidRegistryDevice(4294968303ull)->properties.value("HIDMouseAcceleration", nlohmann::json());
    }
    // Builds an entry for the fake mouse list with only a key, a display name and a registry ID.
    // The ID stays 0 unless a test needs several mice with distinct IDs.
    static MouseDevice listed(const std::string& key, const std::string& name = "Desk Mouse",
                              std::uint64_t registryID = 0) {
        MouseDevice device;
        device.id = key;
        device.name = name;
        device.registryID = registryID;
        return device;
    }
    // Tests use distinct speeds as markers, such as 2.5, 1.25, 3.0 and 2.0. Comparing a profile
    // with scrollProfile(x) then shows which stored record it came from and whether it was carried
    // over whole.
    static MouseProfile scrollProfile(double vertical, bool invert = false) {
        MouseProfile profile;
        profile.defaultConfiguration.tuning.verticalScrollSpeed = vertical;
        profile.defaultConfiguration.tuning.invertVerticalScroll = invert;
        return profile;
    }
    // Starts from an empty MouseDeviceNames, so what is saved holds just this one entry under the
    // given key and name.
    void remember(const std::string& key, const std::string& name = "Desk Mouse") {
        MouseDeviceNames names;
        names.remember(key, name);
        saveMouseDeviceNames(defaults, names);
    }
    // A one-entry map keyed by mouseKey, fit for writeProfiles or mouseProfilesText. Only
    // disableSystemAcceleration differs from a default profile.
    static std::map<std::string, MouseProfile> accelerationProfile(bool disable) {
        MouseProfile profile;
        profile.defaultConfiguration.tuning.disableSystemAcceleration = disable;
        return {{mouseKey, profile}};
    }
};

// A launch with no stored choice but with the two flags of older settings. The controller starts
// on the all-mice entry and picks the single listed mouse only after queued work runs.
TEST_F(MouseControllerTest, AFreshLaunchChoosesTheOnlyMouseWithoutRememberingItAndStoresItsProfile) {
    defaults.set("mouseAccelerationDisabled", platform::DefaultValue::boolean(true));
    defaults.set("invertMouseScroll", platform::DefaultValue::boolean(true));
    // With a setting stored before, the first acceleration run migrates the linear scaling once.
    runner.answer("/usr/bin/defaults", {"delete", "NSGlobalDomain", "com.apple.mouse.linear"}, "");
    // Built directly rather than through start(), so the state before the first runUntilIdle can
    // be seen. In other tests start() returns with the mouse already chosen.
    controller = std::make_unique<MouseController>(environment());
    EXPECT_EQ(controller->selectedMouseID(), allConnectedMiceID);
    // Before any mouse is chosen, the all-mice profile already carries both older flags,
    // acceleration off and inverted scrolling.
    auto tuning = controller->currentProfile().defaultConfiguration.tuning;
    EXPECT_TRUE(tuning.disableSystemAcceleration);
    EXPECT_TRUE(tuning.invertVerticalScroll);
    time.runUntilIdle();

    auto& mouse = *controller;
    EXPECT_EQ(mouse.selectedMouseID(), mouseKey);
    ASSERT_EQ(mouse.devices().size(), 1u);
    // Chosen while no mouse is remembered, it is the one remembered: a move follows it in this run as
    // in any later one.
    EXPECT_EQ(mouse.memory().entries, (std::vector<MouseDeviceNames::Entry>{{mouseKey, "Travel Mouse", {mouseKey}}}));
    EXPECT_EQ(loadMouseDeviceNames(defaults), mouse.memory());
    // The switch to the chosen mouse has finished once the queues drain, so the controller is no
    // longer working.
    EXPECT_FALSE(mouse.isWorking());
    EXPECT_EQ(defaults.string("selectedMouseDeviceID"), mouseKey);
    EXPECT_EQ(defaults.string("selectedMouseDeviceName"), "Travel Mouse");
    // What was set before any mouse was chosen passed to it, and reached the file.
    EXPECT_EQ(storedProfiles().profiles.at(mouseKey).defaultConfiguration.tuning, tuning);
    EXPECT_TRUE(mouse.pointerResolutionAvailable());
    // Exactly one external command ran: the defaults delete answered above. It runs once as part
    // of the migration whose flag is checked next.
    EXPECT_EQ(runner.calls().size(), 1u);
    EXPECT_EQ(defaults.boolean("migratedMouseAccelerationV2"), true);
}

// Installs the tap exactly while some setting needs to see events, and removes it as soon as none
// does.
TEST_F(MouseControllerTest, TheTapRunsExactlyWhileASettingNeedsIt) {
    auto& mouse = start();
    EXPECT_FALSE(mouse.tap().isInstalled()) << "the defaults need no tap";
    struct Case {
        const char* what;
        std::function<void()> change;
        bool needed;
    };
    // Made up front and used only at the end, where the binding is written into the file for a
    // restart.
    auto binding = ButtonBinding::make();
    // The cases run in order and build on each other. The turbo case starts with smooth scrolling
    // on and turns it off, and the toggle-button case starts from turbo paused. Speed 1.0005
    // counts as no change from 1 while 1.002 does, so the tap's need depends on how far the speed
    // is from 1. A paused turbo with no toggle button needs no tap; adding a toggle button does.
    std::vector<Case> cases{
        {"speed 1.0005", [&] { mouse.setVerticalScrollSpeed(1.0005); }, false},
        {"speed 1.002", [&] { mouse.setVerticalScrollSpeed(1.002); }, true},
        {"speed back to 1", [&] { mouse.setVerticalScrollSpeed(1.0); }, false},
        {"horizontal inversion", [&] { mouse.setInvertHorizontalScroll(true); }, true},
        {"no inversion", [&] { mouse.setInvertHorizontalScroll(false); }, false},
        {"smooth scrolling", [&] { mouse.changeEnhancements([](auto& r) { r.smoothScrollEnabled = true; }); }, true},
        {"turbo on, paused, no toggle button",
         [&] {
             mouse.changeEnhancements([](auto& r) {
                 r.smoothScrollEnabled = false;
                 r.turboLeftClick = true;
                 r.turboPaused = true;
             });
         },
         false},
        {"a toggle button", [&] { mouse.setTurboToggleButton(4); }, true},
        {"turbo off", [&] { mouse.changeEnhancements([](auto& r) { r.turboLeftClick = false; }); }, false},
    };
    // The queues are drained after each change so any deferred apply has finished before the tap's
    // state is compared with the case.
    for (const auto& c : cases) {
        c.change();
        time.runUntilIdle();
        EXPECT_EQ(mouse.tap().isInstalled(), c.needed) << c.what;
    }
    // A binding in the profile file needs it too.
    auto document = mouse.document();
    document.profiles[mouseKey].defaultConfiguration.bindings = {binding};
    writeProfiles(document);
    // Destroying the controller lets start() build a new one that reads the file just written.
    controller.reset();
    EXPECT_TRUE(start().tap().isInstalled());
}

TEST_F(MouseControllerTest, AMissingPermissionIsPublishedAndClearedWhenTheTapIsNoLongerNeeded) {
    // The fixture answers the accessibility check with this flag; false makes creating the tap
    // impossible.
    accessibility = false;
    auto& mouse = start();
    mouse.setVerticalScrollSpeed(2);
    // The missing permission is published only once a setting needs the tap, and the tap stays
    // uninstalled.
    EXPECT_EQ(mouse.permission(), MouseController::Permission::accessibility);
    EXPECT_FALSE(mouse.tap().isInstalled());
    mouse.setVerticalScrollSpeed(1);
    // Back at speed 1 nothing needs the tap, so the stale permission is withdrawn rather than left
    // on screen.
    EXPECT_EQ(mouse.permission(), std::nullopt);

    accessibility = true;
    mouse.setVerticalScrollSpeed(2);
    // With the permission granted, the next change that needs the tap installs it and publishes no
    // permission.
    EXPECT_EQ(mouse.permission(), std::nullopt);
    EXPECT_TRUE(mouse.tap().isInstalled());
    mouse.setVerticalScrollSpeed(3);
    // Tap creation is faulted and the running tap stopped, so applyConfiguration must create a new
    // one. That fails and yields the reopen message.
    platform::setInputFault(platform::machineRoot(), platform::inputTapCreateFault, true);
    mouse.tap().stop();
    mouse.applyConfiguration();
    EXPECT_EQ(mouse.message(), "Could not start mouse control. Try again after reopening kivo.");
}

// Registers the turbo hot key only while turbo is on, paused or not, and only while no shortcut
// recording holds it off.
TEST_F(MouseControllerTest, TheTurboHotKeyIsRegisteredWhileTurboIsOnAndNoShortcutIsBeingRecorded) {
    auto& mouse = start();
    Shortcut shortcut{17, 0x180000, "T"};
    mouse.setTurboToggleShortcut(shortcut);
    // A shortcut alone registers nothing while turbo is off.
    EXPECT_FALSE(mouse.turboHotKey().isRegistered()) << "turbo is off";
    // Right-click turbo paused still counts as turbo on for the hot key.
    mouse.changeEnhancements([](auto& r) {
        r.turboRightClick = true;
        r.turboPaused = true;
    });
    EXPECT_TRUE(mouse.turboHotKey().isRegistered()) << "also while paused";
    {
        // While a recording hold exists the hot key is unregistered. Leaving the block drops the
        // hold, and after the queue drains the key is registered again.
        auto hold = recording.hold();
        time.runUntilIdle();
        EXPECT_FALSE(mouse.turboHotKey().isRegistered());
    }
    time.runUntilIdle();
    EXPECT_TRUE(mouse.turboHotKey().isRegistered());

    // The pause flips from true to false, and the toggle sound plays once.
    mouse.toggleTurboPause();
    EXPECT_FALSE(mouse.enhancements().turboPaused);
    EXPECT_EQ(toggleSounds, 1);
    // A toggle button and a toggle shortcut exclude each other: setting one clears the other. With
    // no shortcut left, the hot key is unregistered.
    mouse.setTurboToggleButton(5);
    EXPECT_EQ(mouse.enhancements().turboToggleShortcut, std::nullopt);
    EXPECT_FALSE(mouse.turboHotKey().isRegistered());
    mouse.setTurboToggleShortcut(shortcut);
    EXPECT_EQ(mouse.enhancements().turboToggleButton, std::nullopt);
}

TEST_F(MouseControllerTest, TurboIntervalsAndTheGlideDurationKeepTheirBounds) {
    auto& mouse = start();
    // With the max at 20, an interval of 30.4 rounds to 30 and raises the max to 30. Lowering the
    // max to 10 then pulls the interval down to 10.
    mouse.setTurboIntervalMax(20);
    mouse.setTurboInterval(30.4);
    EXPECT_EQ(mouse.enhancements().turboInterval, 30);
    EXPECT_EQ(mouse.enhancements().turboIntervalMax, 30);
    mouse.setTurboIntervalMax(10);
    EXPECT_EQ(mouse.enhancements().turboInterval, 10);
    EXPECT_EQ(mouse.enhancements().turboIntervalMax, 10);
    mouse.setTurboIntervalMax(12.5);
    EXPECT_EQ(mouse.enhancements().turboIntervalMax, 13) << "halves away from zero";
    // The glide duration is clamped, here pinned at 0.25 and 0.9: 1.5 becomes 0.9 and 0.1 becomes
    // 0.25.
    mouse.updateSmoothScrolling(1.5);
    EXPECT_EQ(mouse.enhancements().scrollDuration, 0.9);
    mouse.updateSmoothScrolling(0.1);
    EXPECT_EQ(mouse.enhancements().scrollDuration, 0.25);
}

// The save waits 0.4 s after the last change. The second change at 0.3 s restarts the wait, so at
// 0.69 s the file is unchanged. At 0.70 s, 0.4 s after that change, the file holds 2.0.
TEST_F(MouseControllerTest, ChangesCloseTogetherAreSavedOnceAfterTheLast) {
    auto& mouse = start();
    auto before = storedProfiles();
    mouse.setVerticalScrollSpeed(1.5);
    time.advance(Seconds(0.3));
    mouse.setVerticalScrollSpeed(2.0);
    time.advance(Seconds(0.39));
    EXPECT_EQ(storedProfiles(), before);
    EXPECT_TRUE(mouse.hasPendingSave());
    time.advance(Seconds(0.01));
    EXPECT_EQ(storedProfiles().profiles.at(mouseKey).defaultConfiguration.tuning.verticalScrollSpeed, 2.0);
    EXPECT_FALSE(mouse.hasPendingSave());

    // Quitting writes a save that is still waiting.
    mouse.changeEnhancements([](auto& r) { r.scrollBrake = 0.9; });
    mouse.flushPendingSave();
    EXPECT_EQ(loadMouseEnhancements(defaults, mouseKey).scrollBrake, 0.9);
}

// A record under the mouse's own key wins over the all-mice record. The brakes 0.2 and 0.8 show
// which one was taken.
TEST_F(MouseControllerTest, TheFirstMouseGetsTheAllMiceEnhancementsOnlyWhenItHasNoneOfItsOwn) {
    MouseEnhancements before;
    before.scrollBrake = 0.8;
    saveMouseEnhancements(defaults, before, allConnectedMiceID);
    MouseEnhancements own;
    own.scrollBrake = 0.2;
    saveMouseEnhancements(defaults, own, mouseKey);
    auto& mouse = start();
    ASSERT_EQ(mouse.selectedMouseID(), mouseKey);
    EXPECT_EQ(mouse.enhancements().scrollBrake, 0.2);

    // Wipes the choice, every per-key enhancement record and the profile file, then stores only
    // the all-mice record again. The mouse chosen at the next start is then a first choice and
    // inherits its 0.8.
    controller.reset();
    defaults.remove("selectedMouseDeviceID");
    defaults.remove(mouseEnhancementsDefaultsKey);
    std::filesystem::remove(profilesFile());
    saveMouseEnhancements(defaults, before, allConnectedMiceID);
    EXPECT_EQ(start().enhancements().scrollBrake, 0.8);
}

TEST_F(MouseControllerTest, ChoosingTheSameMouseOrWhileWorkingChangesNothing) {
    auto& mouse = start();
    // The revision counter moves on every published change, so an unchanged value shows that
    // choosing the current mouse did nothing.
    auto revision = mouse.revision();
    mouse.selectMouse(mouseKey, true);
    EXPECT_EQ(mouse.revision(), revision);
    // Choosing a key that is not listed still starts a switch and leaves the controller working.
    // The choice is not recorded in the memory of mice.
    mouse.selectMouse("serial:1:2:X", true);
    EXPECT_TRUE(mouse.isWorking());
    EXPECT_EQ(mouse.memory().lookup("serial:1:2:X"), "");
    // A choice made while the switch runs is ignored: the selection is still the first one.
    mouse.selectMouse(mouseKey, true);
    EXPECT_EQ(mouse.selectedMouseID(), "serial:1:2:X");
    time.runUntilIdle();
    EXPECT_FALSE(mouse.isWorking());
}

TEST_F(MouseControllerTest, AnUnreadableProfileFileKeepsItsWarningUntilItLoads) {
    auto document = MouseProfileFile();
    document.profiles[mouseKey].defaultConfiguration.tuning.verticalScrollSpeed = 2.5;
    writeProfiles(document);
    // Reads fail until cleared, so the controller starts without the file's profiles.
    failReads(std::nullopt);
    auto& mouse = start();
    // A read failure gives the not-read-yet warning and leaves the file retryable, unlike a file
    // whose content is bad.
    EXPECT_EQ(mouse.profileWarning(), mouseProfileMessage::notReadYet);
    EXPECT_TRUE(mouse.profilesRetryable());
    // Switching to an unlisted mouse and back to a change does not clear the warning. A change
    // while the file cannot be read still takes effect and reports read-only.
    mouse.selectMouse("serial:1:2:X", false);
    time.runUntilIdle();
    mouse.setVerticalScrollSpeed(2);
    mouse.setVerticalScrollSpeed(2.5);
    EXPECT_EQ(mouse.message(), mouseProfileMessage::readOnly);
    EXPECT_EQ(mouse.profileWarning(), mouseProfileMessage::notReadYet) << "selection does not clear it";

    // Export would leave out the unread profiles: it is refused while the file still cannot be read.
    exportTo = folder.path() / "out.json";
    mouse.exportProfiles();
    EXPECT_EQ(mouse.message(), "Resolve the unreadable mouse profiles file before exporting.");
    EXPECT_FALSE(std::filesystem::exists(*exportTo));
    importFrom = folder.write("in.json", "{}");
    mouse.importProfiles();
    EXPECT_EQ(mouse.message(), "Resolve the unreadable mouse profiles file before importing.");

    // With reads working, the export first loads the file, which clears the warning, and writes
    // the file's profiles, including its 2.5.
    platform::clearFileFaults(platform::machineRoot());
    mouse.exportProfiles();
    EXPECT_EQ(mouse.message(), "Mouse profiles exported.");
    EXPECT_EQ(mouse.profileWarning(), "");
    EXPECT_EQ(readMouseProfileFile(*exportTo).profiles.at(mouseKey).defaultConfiguration.tuning.verticalScrollSpeed,
              2.5)
        << "the file's profiles, loaded before the export";
}

// The first change after the profile file reads again is made to what the file holds, not to what kivo ran
// on while it could not read it, and neither is lost.
TEST_F(MouseControllerTest, TheFirstProfileChangeAfterTheFileReadsAgainLandsOnWhatTheFileHolds) {
    // Each case pairs a controller call with the same edit on an expected tuning. The expected
    // profile is the file's profile plus that one edit.
    struct Change {
        std::string name;
        std::function<void(MouseController&)> make;
        std::function<void(MouseTuning&)> expected;
    };
    const std::vector<Change> changes = {
        {"a scroll setting", [](MouseController& mouse) { mouse.setInvertVerticalScroll(true); },
         [](MouseTuning& tuning) { tuning.invertVerticalScroll = true; }},
        {"acceleration", [](MouseController& mouse) { mouse.setDisableSystemAcceleration(true); },
         [](MouseTuning& tuning) { tuning.disableSystemAcceleration = true; }},
    };
    // Each pass rewrites the file with speed 2.5 and faults reads before start(), so the
    // controller runs without the file's content.
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        writeProfiles({1, {{mouseKey, scrollProfile(2.5)}}});
        failReads(std::nullopt);
        auto& mouse = start();
        ASSERT_TRUE(mouse.profilesRetryable());
        // The fault is cleared without any retry being triggered, so it is the change itself that
        // must read the file first and apply its edit on top.
        platform::clearFileFaults(platform::machineRoot());
        change.make(mouse);
        time.runUntilIdle();
        auto expected = scrollProfile(2.5);
        change.expected(expected.defaultConfiguration.tuning);
        EXPECT_EQ(mouse.currentProfile(), expected);
        // Five seconds is well past the save delay, so the file now holds the merged profile.
        time.advance(Seconds(5));
        EXPECT_EQ(storedProfiles().profiles.at(mouseKey), expected);
    }
}

TEST_F(MouseControllerTest, TheReadOnlyMessageStaysOnScreenWhenTheChangeThatShowsItStartsTheTap) {
    // The profile file cannot be read at start, so every change reports read-only.
    failReads(std::nullopt);
    auto& mouse = start();
    // The defaults need no tap, so the change that follows is what starts it.
    ASSERT_FALSE(mouse.tap().isInstalled());
    mouse.setInvertVerticalScroll(true);
    // Starting the tap in the same change that reports read-only does not wipe that message.
    ASSERT_TRUE(mouse.tap().isInstalled());
    EXPECT_EQ(mouse.message(), mouseProfileMessage::readOnly);

    // The tap's own failure text is what a later start clears.
    mouse.setInvertVerticalScroll(false);
    platform::setInputFault(platform::machineRoot(), platform::inputTapCreateFault, true);
    mouse.setVerticalScrollSpeed(2);
    EXPECT_EQ(mouse.message(), "Could not start mouse control. Try again after reopening kivo.");
    platform::setInputFault(platform::machineRoot(), platform::inputTapCreateFault, false);
    // With the fault gone, the reapply creates the tap, and its success clears the failure text.
    mouse.applyConfiguration();
    EXPECT_TRUE(mouse.tap().isInstalled());
    EXPECT_EQ(mouse.message(), "");
}

TEST_F(MouseControllerTest, ImportMergesAValidFileAndReportsEveryFailure) {
    auto& mouse = start();
    struct Case {
        const char* what;
        std::string content;
        std::string message;
    };
    // The imported document has one new key and one for the current mouse, to show both a new
    // profile and an update.
    MouseProfileFile imported;
    imported.profiles["serial:9:9:A"].defaultConfiguration.tuning.horizontalScrollSpeed = 2;
    imported.profiles[mouseKey].defaultConfiguration.tuning.verticalScrollSpeed = 1.75;
    auto good = mouseProfilesText(1, imported.profiles);
    auto before = mouse.document();
    // Both files are refused whole: version 2 is unsupported, and a vertical speed of 9 makes the
    // profile invalid. Each leaves the document unchanged and shows its own message.
    for (const auto& c : std::vector<Case>{
             {"version 2", mouseProfilesText(2, imported.profiles), unsupportedMouseProfileVersionMessage},
             {"invalid speed",
              mouseProfilesText(1, {{"k",
                                     [] {
                                         MouseProfile profile;
                                         profile.defaultConfiguration.tuning.verticalScrollSpeed = 9;
                                         return profile;
                                     }()}}),
              invalidMouseProfileMessage},
         }) {
        importFrom = folder.write("in.json", c.content);
        mouse.importProfiles();
        time.runUntilIdle();
        EXPECT_EQ(mouse.message(), c.message) << c.what;
        EXPECT_EQ(mouse.document(), before) << c.what;
    }
    // Truncated JSON fails to decode. The message is the parser's own text, checked only by its
    // start.
    importFrom = folder.write("in.json", "{\"version\": 1, \"profiles\": [");
    mouse.importProfiles();
    time.runUntilIdle();
    EXPECT_TRUE(mouse.message().starts_with("parse error")) << "undecodable: " << mouse.message();
    EXPECT_EQ(mouse.document(), before);
    // A file inside the machine, where its faults reach.
    importFrom = profilesFile().parent_path() / "import.json";
    std::ofstream(*importFrom) << good;
    // One failing read on the import file under the machine root, where faults apply.
    platform::setFileFault(platform::machineRoot(), {"import.json", FileOperation::read, EIO, 1});
    mouse.importProfiles();
    time.runUntilIdle();
    EXPECT_EQ(mouse.message(), "The file could not be read.") << "unreadable";
    // A path that does not exist gives the same unreadable message and merges nothing.
    importFrom = folder.path() / "gone.json";
    mouse.importProfiles();
    time.runUntilIdle();
    EXPECT_EQ(mouse.message(), "The file could not be read.") << "a file that vanished is not an import";
    EXPECT_EQ(mouse.document(), before);

    // The chosen file is read on the background queue; the main thread only merges the result.
    importFrom = folder.write("in.json", good);
    mouse.importProfiles();
    // Draining only the main queue shows that the read was posted to the background queue: one
    // task waits there and the document is unchanged.
    time.main().runUntilIdle();
    EXPECT_EQ(mouse.document(), before) << "nothing read on the main thread";
    EXPECT_EQ(time.background().pending(), 1u);
    // A full drain runs the background read and then the merge on the main thread.
    time.runUntilIdle();
    EXPECT_EQ(mouse.message(), "Mouse profiles imported.");
    EXPECT_EQ(mouse.document().profiles.at("serial:9:9:A"), imported.profiles.at("serial:9:9:A"));
    EXPECT_EQ(mouse.currentProfile().defaultConfiguration.tuning.verticalScrollSpeed, 1.75);
    EXPECT_TRUE(mouse.document().profiles.contains(allConnectedMiceID)) << "other keys stay";
    // The merged document was saved to the profile file, not only kept in memory.
    EXPECT_EQ(storedProfiles(), mouse.document());
    // The current mouse's merged profile has a non-default vertical speed, which needs the tap.
    EXPECT_TRUE(mouse.tap().isInstalled());
}

// A profile file the disk did not take is said in words, as the settings' own failures are: no path, no
// system text.
TEST_F(MouseControllerTest, AnExportOrImportTheDiskDidNotTakeIsSaidInWords) {
    auto& mouse = start();
    const auto machineFolder = profilesFile().parent_path();
    struct Case {
        const char* what;
        platform::FileFault fault;
        std::function<void()> act;
        std::string message;
    };
    // Export is faulted on the target file's own name with ENOSPC. Import is faulted on the
    // profile file with EACCES, because an import ends by saving the merged document there.
    const std::vector<Case> cases = {
        {"export",
         {"export.json", FileOperation::write, ENOSPC, {}},
         [&] {
             exportTo = machineFolder / "export.json";
             mouse.exportProfiles();
         },
         "Mouse profiles could not be exported: the disk is full."},
        {"import",
         {"mouse-profiles.json", FileOperation::write, EACCES, {}},
         [&] {
             importFrom = folder.write("in.json", mouseProfilesText(1, {{"serial:9:9:A", MouseProfile()}}));
             mouse.importProfiles();
             time.runUntilIdle();
         },
         "Mouse profiles could not be imported: kivo is not allowed to write its file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The fault is set just before and cleared just after the act, so the message checked
        // afterwards comes from the failed attempt alone.
        platform::setFileFault(platform::machineRoot(), c.fault);
        c.act();
        platform::clearFileFaults(platform::machineRoot());
        EXPECT_EQ(mouse.message(), c.message);
        EXPECT_TRUE(test::saidInWords(mouse.message(), c.fault.error));
    }
}

TEST_F(MouseControllerTest, AnImportedProfileTurnsTheMousesAccelerationOffAndBackOn) {
    // The migration flag is set up front, so start-up skips the one-time migration and its
    // external command seen in the first test.
    defaults.set(accelerationDefaults::migrated, platform::DefaultValue::boolean(true));
    auto& mouse = start();
    ASSERT_EQ(mouseAcceleration(), nlohmann::json(45056));
    // Two imports in turn, first turning acceleration off and then on again, so both directions of
    // the HID write are checked.
    for (bool disable : {true, false}) {
        importFrom = folder.write("in.json", mouseProfilesText(1, accelerationProfile(disable)));
        mouse.importProfiles();
        time.runUntilIdle();
        time.runUntilIdle();
        EXPECT_EQ(mouse.message(), "Mouse profiles imported.");
        // The HID value follows the imported profile, and the stored disabled flag mirrors it.
        EXPECT_EQ(mouseAcceleration(), nlohmann::json(disable ? disabledAccelerationValue : 45056)) << disable;
        EXPECT_EQ(defaults.boolean(accelerationDefaults::disabled), disable);
    }
}

TEST_F(MouseControllerTest, AProfileFileReadLateAppliesItsAccelerationSetting) {
    defaults.set(accelerationDefaults::migrated, platform::DefaultValue::boolean(true));
    // The file turns acceleration off, but reads fail from the start, so the controller runs on
    // the default until it can read it.
    writeProfiles({.version = 1, .profiles = accelerationProfile(true)});
    failReads(std::nullopt);
    auto& mouse = start();
    ASSERT_TRUE(mouse.profilesRetryable());
    EXPECT_EQ(mouseAcceleration(), nlohmann::json(45056)) << "the default runs until the file is read";
    // 4242 is the ID this environment treats as the application's own; activating it retries the
    // unreadable file. Here the fault is still set, so the retry fails.
    mouse.handleAppActivation(4242);
    time.runUntilIdle();
    EXPECT_EQ(mouseAcceleration(), nlohmann::json(45056)) << "still unreadable";

    platform::clearFileFaults(platform::machineRoot());
    // With the fault cleared, the same activation reads the file, applies its acceleration setting
    // and stops offering a retry.
    mouse.handleAppActivation(4242);
    time.runUntilIdle();
    EXPECT_FALSE(mouse.profilesRetryable());
    EXPECT_TRUE(mouse.currentProfile().defaultConfiguration.tuning.disableSystemAcceleration);
    EXPECT_EQ(mouseAcceleration(), nlohmann::json(disabledAccelerationValue));
    EXPECT_EQ(defaults.boolean(accelerationDefaults::disabled), true);
}

TEST_F(MouseControllerTest, AMouseBackAtAnotherPortTakesItsProfileEnhancementsAndMemory) {
    // Two keys of the same form that differ only in the last field. The controller treats the
    // second as the remembered mouse at a new port.
    const std::string before = "location:12:345:USB:7", after = "location:12:345:USB:9";
    writeProfiles({1, {{before, scrollProfile(2.5, true)}}});
    MouseEnhancements record;
    record.scrollBrake = 0.8;
    saveMouseEnhancements(defaults, record, before);
    // The mouse is remembered and chosen under the old key, so a move can be recognised.
    remember(before);
    defaults.set("selectedMouseDeviceID", platform::DefaultValue::string(before));
    mice = std::vector{listed(before)};
    auto& mouse = start();
    ASSERT_EQ(mouse.selectedMouseID(), before);

    // The mouse now lists only under the new key. Refreshing the list lets the controller follow
    // it.
    mice = std::vector{listed(after)};
    mouse.refreshDevices();
    time.runUntilIdle();
    EXPECT_EQ(mouse.selectedMouseID(), after);
    EXPECT_EQ(mouse.currentProfile(), scrollProfile(2.5, true));
    EXPECT_EQ(storedProfiles().profiles.at(before), scrollProfile(2.5, true)) << "the old key's entry stays";
    // The enhancement record moved with the mouse, brake 0.8 included.
    EXPECT_EQ(mouse.enhancements().scrollBrake, 0.8);
    // The memory entry is re-keyed: its id becomes the new key, and its key list keeps the old key
    // after it.
    EXPECT_EQ(mouse.memory().entries, (std::vector<MouseDeviceNames::Entry>{{after, "Desk Mouse", {after, before}}}));
}

TEST_F(MouseControllerTest, AMouseBackAtAnotherPortWhileTheFileIsUnreadableGetsItsProfileOnceItLoads) {
    const std::string before = "location:12:345:USB:7", after = "location:12:345:USB:9";
    writeProfiles({1, {{before, scrollProfile(2.5, true)}}});
    remember(before);
    defaults.set("selectedMouseDeviceID", platform::DefaultValue::string(before));
    failReads(std::nullopt);
    mice = std::vector{listed(before)};
    auto& mouse = start();
    mice = std::vector{listed(after)};
    // The move is followed while the file still cannot be read, so there is nothing to copy yet.
    mouse.handleDeviceChange();
    time.runUntilIdle();
    ASSERT_EQ(mouse.selectedMouseID(), after);

    platform::clearFileFaults(platform::machineRoot());
    // Activation reads the file. The profile under the old key is then copied to the new one, and
    // the old entry is kept.
    mouse.handleAppActivation(4242);
    time.runUntilIdle();
    EXPECT_EQ(mouse.currentProfile(), scrollProfile(2.5, true));
    EXPECT_EQ(storedProfiles().profiles.at(after), scrollProfile(2.5, true));
    EXPECT_EQ(storedProfiles().profiles.at(before), scrollProfile(2.5, true));
    EXPECT_TRUE(mouse.tap().isInstalled()) << "the inversion is in force";
}

TEST_F(MouseControllerTest, AMigrationNeverReplacesWhatTheConnectedMouseAlreadyHas) {
    // Mouse A, chosen as the only one connected and so never remembered, has its own settings; the
    // remembered mouse B of the same model is away.
    const std::string a = "location:12:345:USB:9", b = "location:12:345:USB:7";
    writeProfiles({1, {{a, scrollProfile(2.0)}, {b, scrollProfile(3.0)}}});
    MouseEnhancements own, away;
    own.scrollBrake = 0.2;
    away.scrollBrake = 0.8;
    saveMouseEnhancements(defaults, own, a);
    saveMouseEnhancements(defaults, away, b);
    remember(b);
    defaults.set("selectedMouseDeviceID", platform::DefaultValue::string(a));
    mice = std::vector{listed(a)};
    auto& mouse = start();
    // A's own records win: its 2.0 profile and 0.2 brake stay, and none of B's 3.0 or 0.8 is
    // copied to A's key.
    EXPECT_EQ(mouse.selectedMouseID(), a);
    EXPECT_EQ(mouse.currentProfile(), scrollProfile(2.0));
    EXPECT_EQ(storedProfiles().profiles.at(a), scrollProfile(2.0));
    EXPECT_EQ(mouse.enhancements().scrollBrake, 0.2);
    EXPECT_EQ(loadMouseEnhancements(defaults, a).scrollBrake, 0.2);
    // Nothing of B went to A's key, so B's memory stays where its records are.
    EXPECT_EQ(mouse.memory().entries, (std::vector<MouseDeviceNames::Entry>{{b, "Desk Mouse", {b}}}));
}

TEST_F(MouseControllerTest, AMouseBackAtAPortItUsedBeforeGetsWhatWasSetSinceNotTheCopyLeftThere) {
    const std::string a = "location:12:345:USB:7", b = "location:12:345:USB:9";
    writeProfiles({1, {{a, scrollProfile(1.5)}}});
    MouseEnhancements record;
    record.turboLeftClick = true;
    record.turboToggleButton = 3;
    saveMouseEnhancements(defaults, record, a);
    remember(a);
    defaults.set("selectedMouseDeviceID", platform::DefaultValue::string(a));
    mice = std::vector{listed(a)};
    auto& mouse = start();
    // Lists the single key and waits for the switch. An ASSERT inside a lambda only returns from
    // the lambda, so a failure there is reported but the test body goes on.
    auto moveTo = [&](const std::string& key) {
        mice = std::vector{listed(key)};
        mouse.handleDeviceChange();
        time.runUntilIdle();
        ASSERT_EQ(mouse.selectedMouseID(), key);
    };
    moveTo(b);
    // Both halves change at b: the turbo pause is stored in the enhancements and the speed in the
    // profile.
    mouse.toggleTurboPause();
    mouse.setVerticalScrollSpeed(2.5);
    // Back at a, the stale copy left at a is replaced with what was set at b rather than kept.
    moveTo(a);
    EXPECT_TRUE(mouse.enhancements().turboPaused);
    EXPECT_TRUE(loadMouseEnhancements(defaults, a).turboPaused);
    EXPECT_EQ(mouse.currentProfile(), scrollProfile(2.5));
    EXPECT_EQ(storedProfiles().profiles.at(a), scrollProfile(2.5));
    // The memory keeps the mouse under a as its current key, with both a and b among its keys.
    EXPECT_EQ(mouse.memory().entries, (std::vector<MouseDeviceNames::Entry>{{a, "Desk Mouse", {a, b}}}));

    // And the other way again, after a restart.
    controller.reset();
    // Only b is listed after the restart, so the mouse moves again and carries the same state.
    mice = std::vector{listed(b)};
    auto& again = start();
    EXPECT_EQ(again.selectedMouseID(), b);
    EXPECT_TRUE(again.enhancements().turboPaused);
    EXPECT_EQ(again.currentProfile(), scrollProfile(2.5));
}

TEST_F(MouseControllerTest, AMoveReplacesOnlyTheMousesOwnEarlierCopyAndNeverGoesWhereAnotherMousesRecordsAre) {
    // The remembered mouse M moves from `from` to `to`; the row sets up what `to` holds.
    const std::string from = "location:12:345:USB:7", to = "location:12:345:USB:9";
    MouseEnhancements carried, there;
    carried.scrollBrake = 0.8;
    there.scrollBrake = 0.3;
    // Each row seeds what `to` holds and which keys the memory says the mouse owns. It then
    // expects whether the profile and enhancements at `to` are replaced by the mouse's, and
    // whether `to` is owned afterwards.
    struct Row {
        const char* what;
        bool profileThere, enhancementsThere;
        std::vector<std::string> ownKeys; // M's, as stored
        bool chosenThere;                 // the mouse at `to` is the current choice
        bool profileReplaced, enhancementsCopied, ownsAfter;
        bool memoryMoves = true; // M's entry is re-keyed to `to`
    };
    // memoryMoves defaults to true. Only the two "another mouse" rows, which spell out all nine
    // fields, expect the entry to keep `from` as its id.
    const std::vector<Row> rows{
        {"nothing there: filled in", false, false, {from}, false, true, true, true},
        {"this mouse's own earlier copy: replaced", true, true, {from, to}, false, true, true, true},
        {"another mouse's own: not a move", true, true, {from}, false, false, false, false, false},
        {"another mouse's profile without enhancements: not a move",
         true,
         false,
         {from},
         false,
         false,
         false,
         false,
         false},
        {"the current choice's own: left alone", true, true, {from, to}, true, false, false, true},
        {"its own earlier copy, from a key it does not own: left alone", true, true, {to}, false, false, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Every row starts from a fresh controller and no enhancement records, so nothing leaks
        // from the row before.
        controller.reset();
        defaults.remove(mouseEnhancementsDefaultsKey);
        std::map<std::string, MouseProfile> profiles{{from, scrollProfile(2.5)}};
        if (row.profileThere) profiles[to] = scrollProfile(1.25);
        writeProfiles({1, profiles});
        saveMouseEnhancements(defaults, carried, from);
        if (row.enhancementsThere) saveMouseEnhancements(defaults, there, to);
        // The memory is written as raw JSON so its key list can be set freely, including the last
        // row's list that lacks `from`.
        auto memory =
            nlohmann::json{
                {"entries", nlohmann::json::array({{{"id", from}, {"name", "Desk Mouse"}, {"keys", row.ownKeys}}})}}
                .dump();
        defaults.set(mouseMemoryDefaultsKey,
                     platform::DefaultValue::data(platform::DefaultValue::Bytes(memory.begin(), memory.end())));
        // In the "current choice" row the stored selection already names `to`, so `to`'s records
        // belong to the mouse in use.
        defaults.set("selectedMouseDeviceID", platform::DefaultValue::string(row.chosenThere ? to : from));
        mice = std::vector{listed(to)};
        auto& mouse = start();
        ASSERT_EQ(mouse.selectedMouseID(), to);
        // Expected speed: 2.5 when the mouse's profile was carried or `to` had none, otherwise
        // `to`'s own 1.25.
        const double profileThen = row.profileReplaced || !row.profileThere ? 2.5 : 1.25;
        EXPECT_EQ(storedProfiles().profiles.at(to), scrollProfile(profileThen));
        EXPECT_EQ(mouse.currentProfile(), scrollProfile(profileThen));
        // Expected brake: 0.8 when the mouse's record was copied, 0.3 when `to`'s own stayed, and
        // 0.5, the default, when `to` had none and nothing was copied.
        const double brakeThen = row.enhancementsCopied ? 0.8 : row.enhancementsThere ? 0.3 : 0.5;
        EXPECT_EQ(loadMouseEnhancements(defaults, to).scrollBrake, brakeThen);
        EXPECT_EQ(mouse.enhancements().scrollBrake, brakeThen);
        EXPECT_EQ(storedProfiles().profiles.at(from), scrollProfile(2.5)) << "the key it left keeps its record";
        // The new key is the mouse's own from now on only when it was, or its settings went there whole.
        auto stored = defaults.data(mouseMemoryDefaultsKey);
        ASSERT_TRUE(stored);
        // Only the first entry matters, since the memory was seeded with a single one.
        auto entry = nlohmann::json::parse(std::string(stored->begin(), stored->end()))["entries"][0];
        EXPECT_EQ(entry["id"], row.memoryMoves ? to : from);
        // An entry stored without a keys list counts as owning only its id, so the check falls
        // back to that.
        auto keys = entry.value("keys", nlohmann::json::array({entry["id"]}));
        EXPECT_EQ(std::find(keys.begin(), keys.end(), to) != keys.end(), row.ownsAfter) << entry.dump();
    }
}

TEST_F(MouseControllerTest, MovesWhileProfileWritesFailKeepOneRecordPerKey) {
    const std::string a = "location:12:345:USB:7", b = "location:12:345:USB:9";
    writeProfiles({1, {{a, scrollProfile(2.5)}}});
    remember(a);
    defaults.set("selectedMouseDeviceID", platform::DefaultValue::string(a));
    mice = std::vector{listed(a)};
    auto& mouse = start();
    // Writes fail from here on, after start-up's own saves have gone through.
    platform::setFileFault(platform::machineRoot(), {"mouse-profiles.json", FileOperation::write, ENOSPC, {}});
    // Eight moves alternate b, a, b, and so on, ending at a. Each move under the failing writes
    // wants a file copy, yet the stored list ends with a single a-to-b record.
    for (int move = 0; move < 8; ++move) {
        mice = std::vector{listed(move % 2 == 0 ? b : a)};
        mouse.handleDeviceChange();
        time.runUntilIdle();
    }
    ASSERT_EQ(mouse.selectedMouseID(), a);
    EXPECT_EQ(mouse.pendingProfileMigrations().size(), 1u);
    // Pending migrations are also persisted in the defaults, as a JSON array of from/to pairs.
    auto stored = defaults.data(mouseProfileMigrationsDefaultsKey);
    ASSERT_TRUE(stored);
    auto record = nlohmann::json::parse(std::string(stored->begin(), stored->end()));
    ASSERT_EQ(record.size(), 1u) << record.dump();
    EXPECT_EQ(record[0]["from"], a);
    EXPECT_EQ(record[0]["to"], b);

    // What the list holds still brings the file where the moves left it.
    controller.reset();
    platform::clearFileFaults(platform::machineRoot());
    start();
    // The next start with writes working replays the record, so b's key holds the carried 2.5
    // profile, and the list empties.
    EXPECT_EQ(storedProfiles().profiles.at(b), scrollProfile(2.5));
    EXPECT_TRUE(controller->pendingProfileMigrations().empty());
}

TEST_F(MouseControllerTest, AMoveWhileTheFileIsUnreadableOutlivesAQuitAndReachesTheFileAtTheNextLaunch) {
    const std::string before = "location:12:345:USB:7", after = "location:12:345:USB:9";
    // The new port's key holds a copy from an earlier visit, older than what the mouse has now.
    writeProfiles({1, {{before, scrollProfile(2.5, true)}, {after, scrollProfile(1.25)}}});
    // The memory owns both keys, so the 1.25 copy at `after` is the mouse's own older copy and may
    // be replaced.
    saveMouseDeviceNames(defaults, MouseDeviceNames{{{before, "Desk Mouse", {before, after}}}});
    defaults.set("selectedMouseDeviceID", platform::DefaultValue::string(before));
    failReads(std::nullopt);
    mice = std::vector{listed(before)};
    auto& mouse = start();
    mice = std::vector{listed(after)};
    mouse.handleDeviceChange();
    time.runUntilIdle();
    ASSERT_EQ(mouse.selectedMouseID(), after);
    // The pending migration is saved before the quit. Nothing written so far reaches the file,
    // since it cannot be read.
    mouse.flushPendingSave();
    controller.reset();

    platform::clearFileFaults(platform::machineRoot());
    // With reads working, the relaunch applies the recorded move, replacing 1.25 with the inverted
    // 2.5.
    auto& relaunched = start();
    EXPECT_EQ(relaunched.selectedMouseID(), after);
    EXPECT_EQ(relaunched.currentProfile(), scrollProfile(2.5, true));
    EXPECT_EQ(storedProfiles().profiles.at(after), scrollProfile(2.5, true));
    EXPECT_TRUE(relaunched.tap().isInstalled()) << "the inversion is in force";
    EXPECT_TRUE(relaunched.pendingProfileMigrations().empty());
    EXPECT_FALSE(defaults.data(mouseProfileMigrationsDefaultsKey)) << "done, and no longer recorded";
}

TEST_F(MouseControllerTest, AProfileWriteThatFailsAtAMoveIsShownAndWrittenLater) {
    const std::string before = "location:12:345:USB:7", after = "location:12:345:USB:9";
    struct Case {
        const char* when;
        std::function<void(MouseController&)> retry;
    };
    // Four ways the failed copy reaches the file: the retry timer, the ordinary save of a later
    // change, a flush at quit, and an import, which saves the whole document.
    std::vector<Case> cases{
        {"after the retry delay", [&](MouseController&) { time.advance(MouseController::saveRetryDelay); }},
        {"on the next change",
         [&](MouseController& mouse) {
             mouse.updateSmoothScrolling(0.5);
             time.advance(MouseController::saveDelay);
         }},
        {"at quit", [&](MouseController& mouse) { mouse.flushPendingSave(); }},
        {"by an import",
         [&](MouseController& mouse) {
             importFrom = folder.write("in.json", mouseProfilesText(1, {{"serial:9:9:A", MouseProfile()}}));
             mouse.importProfiles();
             time.runUntilIdle();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        controller.reset();
        platform::clearFileFaults(platform::machineRoot());
        // The new port holds nothing from the case before: a key with records of its own is another mouse.
        defaults.remove(mouseEnhancementsDefaultsKey);
        writeProfiles({1, {{before, scrollProfile(2.5, true)}}});
        remember(before);
        defaults.set("selectedMouseDeviceID", platform::DefaultValue::string(before));
        mice = std::vector{listed(before)};
        auto& mouse = start();
        // Writes fail only after start(), so start-up's saves succeed and only the move's copy
        // fails.
        platform::setFileFault(platform::machineRoot(), {"mouse-profiles.json", FileOperation::write, ENOSPC, {}});
        mice = std::vector{listed(after)};
        mouse.handleDeviceChange();
        time.runUntilIdle();
        ASSERT_EQ(mouse.selectedMouseID(), after);
        EXPECT_EQ(mouse.currentProfile(), scrollProfile(2.5, true));
        // The copy exists only in memory: the file lacks `after`, the document is dirty, and the
        // warning names the full disk.
        EXPECT_FALSE(storedProfiles().profiles.contains(after));
        EXPECT_TRUE(mouse.profilesDirty());
        EXPECT_EQ(
            mouse.profileWarning(),
            "Mouse settings could not be saved: the disk is full. Your changes are kept and saved when possible.");
        EXPECT_EQ(mouse.pendingProfileMigrations().size(), 1u) << "recorded until the copy is in the file";
        // One retry under the fault keeps the document dirty, so a failed retry does not drop the
        // change.
        time.advance(MouseController::saveRetryDelay);
        EXPECT_TRUE(mouse.profilesDirty()) << "tried again, and failed again";

        platform::clearFileFaults(platform::machineRoot());
        c.retry(mouse);
        // Whichever way the retry came, the file now holds the copy, and the warning and migration
        // record are gone.
        EXPECT_EQ(storedProfiles().profiles.at(after), scrollProfile(2.5, true));
        EXPECT_FALSE(mouse.profilesDirty());
        EXPECT_EQ(mouse.profileWarning(), "");
        EXPECT_TRUE(mouse.pendingProfileMigrations().empty()) << "the copy is in the file";
    }
}

TEST_F(MouseControllerTest, AKeyStoredWithUnicodeWhiteSpaceIsTakenOverByTheTrimmedKey) {
    // The stored key ends in a no-break space (U+00A0). Trimming it gives the listed key.
    const std::string stored = "serial:12:345:X1\u00A0", now = "serial:12:345:X1";
    writeProfiles({1, {{stored, scrollProfile(2.5)}}});
    defaults.set("selectedMouseDeviceID", platform::DefaultValue::string(stored));
    saveMouseDeviceNames(defaults, MouseDeviceNames()); // nothing remembered
    // Two mice are listed and none is remembered, which on its own gives no automatic choice. Only
    // the trimmed match with the stored selection can pick `now`.
    mice = std::vector{listed(now), listed("serial:1:1:Other")};
    auto& mouse = start();
    EXPECT_EQ(mouse.selectedMouseID(), now);
    EXPECT_EQ(mouse.currentProfile(), scrollProfile(2.5));
    EXPECT_EQ(storedProfiles().profiles.at(now), scrollProfile(2.5));
}

TEST_F(MouseControllerTest, TheNoticeOfASetAsideFileStaysOnShowAfterStartUp) {
    // A JSON array parses but is no profile document, so start-up sets the file aside.
    std::ofstream(profilesFile()) << "[]";
    auto& mouse = start();
    ASSERT_EQ(mouse.selectedMouseID(), mouseKey) << "start-up chose the mouse, which clears the message";
    mouse.setVerticalScrollSpeed(2); // the tap starts
    ASSERT_TRUE(mouse.tap().isInstalled());
    // The set-aside notice outlives both the start-up choice and the tap start that followed.
    EXPECT_TRUE(mouse.profileWarning().starts_with("Unreadable mouse profiles were preserved as mouse-profiles-"))
        << mouse.profileWarning();
    // The storage is still writable: the damaged file was moved aside, not left blocking saves.
    EXPECT_TRUE(mouse.profileStorageWritable());
}

TEST_F(MouseControllerTest, AProfileFileChangedOutsideKivoIsMergedAndOnlyOneThatIsNoProfileDocumentIsKeptAside) {
    auto& mouse = start();
    mouse.setVerticalScrollSpeed(2);
    time.advance(Seconds(5));
    ASSERT_EQ(storedProfiles().profiles.at(mouseKey), mouse.currentProfile());
    // A copy of its own file put back in its place, and then one with another mouse's profile in it.
    const auto copy = profilesFile().string() + ".copy";
    // Copying and renaming over the file gives it a new identity with identical content. The next
    // save takes it as its own document and sets nothing aside.
    std::filesystem::copy_file(profilesFile(), copy);
    std::filesystem::rename(copy, profilesFile());
    mouse.setVerticalScrollSpeed(3);
    time.advance(Seconds(5));
    EXPECT_EQ(storedProfiles().profiles.at(mouseKey), mouse.currentProfile());
    // Another program adds a profile for a second key. The next save merges it in rather than
    // overwriting it.
    auto theirs = storedProfiles();
    theirs.profiles["location:9176:8210:USB:1"] = scrollProfile(1.5);
    std::ofstream(profilesFile(), std::ios::trunc) << mouseProfilesText(theirs.version, theirs.profiles);
    mouse.setVerticalScrollSpeed(2);
    time.advance(Seconds(5));
    EXPECT_EQ(storedProfiles().profiles.at(mouseKey), mouse.currentProfile());
    EXPECT_EQ(storedProfiles().profiles.at("location:9176:8210:USB:1"), scrollProfile(1.5));
    EXPECT_EQ(mouse.profileWarning(), "");

    const std::string other = "notes of another program\n";
    // Text that is no profile document at all. The next save keeps it aside and writes the
    // controller's document in its place.
    std::ofstream(profilesFile(), std::ios::trunc) << other;

    mouse.setVerticalScrollSpeed(3);
    time.advance(Seconds(5));
    EXPECT_EQ(storedProfiles().profiles.at(mouseKey), mouse.currentProfile());
    // Lists files in the profile folder whose names start as set-aside files do.
    auto keptFiles = [&] {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(profilesFile().parent_path()))
            if (entry.path().filename().string().starts_with("mouse-profiles-unreadable-"))
                files.push_back(entry.path());
        return files;
    };
    auto kept = keptFiles();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(readFileIfExists(kept[0]), other);
    EXPECT_EQ(mouse.profileWarning(),
              "Mouse profiles changed outside kivo were preserved as " + kept[0].filename().string() + ".");

    // kivo's own file is written over as it stands.
    mouse.setVerticalScrollSpeed(2);
    time.advance(Seconds(5));
    EXPECT_EQ(storedProfiles().profiles.at(mouseKey), mouse.currentProfile());
    // The later save writes over the controller's own file and sets nothing more aside.
    EXPECT_EQ(keptFiles(), kept);
}

// Where another program's file went is said until the user has seen it, as every store's notice is: the user's
// act in one of kivo's windows takes it away, and the page is told.
TEST_F(MouseControllerTest, WhereADamagedProfileFileWentIsSaidUntilTheUserActs) {
    auto& mouse = start();
    time.advance(Seconds(5));
    std::ofstream(profilesFile(), std::ios::trunc) << "garbage{";
    // One watch interval after the damage, the watch has found it and set it aside.
    time.advance(storeWatchInterval);
    const std::string said = "Mouse profiles changed outside kivo were preserved as ";
    ASSERT_TRUE(mouse.profileWarning().starts_with(said)) << mouse.profileWarning();
    // Two more intervals leave the notice on show, because only a user act clears it.
    time.advance(storeWatchInterval * 2);
    EXPECT_TRUE(mouse.profileWarning().starts_with(said)) << "the file is still there and the user has not acted";

    int told = 0;
    // Connected only now, so `told` counts just the change signals caused by userActed clearing
    // the notice.
    QObject::connect(&mouse, &MouseController::changed, [&] { ++told; });
    AsideNotice::userActed();
    EXPECT_EQ(mouse.profileWarning(), "");
    EXPECT_GE(told, 1);
}

// Nothing to save, so no write would notice: the watch finds a file damaged while kivo sits idle, keeps it
// aside byte for byte and puts every profile kivo holds in its place, so a crash then costs nothing.
TEST_F(MouseControllerTest, AProfileFileDamagedWhileKivoSitsIdleIsSetAsideAndWhatKivoHoldsWrittenInItsPlace) {
    writeProfiles({1, {{mouseKey, scrollProfile(2.5)}, {"location:9176:8210:USB:1", scrollProfile(1.5, true)}}});
    auto& mouse = start();
    time.advance(Seconds(5));
    ASSERT_FALSE(mouse.profilesDirty());
    // A snapshot of everything the file held before the damage, used to check what is written
    // back.
    const auto held = storedProfiles();
    ASSERT_EQ(held.profiles.at(mouseKey), scrollProfile(2.5));

    std::set<std::filesystem::path> seen;
    // Two kinds of damage, text that does not parse and JSON that parses but is no document; both
    // are handled alike.
    for (const std::string garbage : {"garbage{", "[1,\"a\",null]"}) {
        SCOPED_TRACE(garbage);
        std::ofstream(profilesFile(), std::ios::trunc) << garbage;
        time.advance(storeWatchInterval);
        // Every profile the file held is back, beside any kivo made since (the one for all connected mice).
        const auto stored = storedProfiles().profiles;
        for (const auto& [key, profile] : held.profiles) {
            ASSERT_TRUE(stored.contains(key)) << key;
            EXPECT_EQ(stored.at(key), profile) << key;
        }
        // Only files not seen in an earlier pass count, so each pass shows exactly one new
        // set-aside file.
        std::vector<std::filesystem::path> aside;
        for (const auto& entry : std::filesystem::directory_iterator(profilesFile().parent_path()))
            if (entry.path().filename().string().starts_with("mouse-profiles-unreadable-") &&
                !seen.contains(entry.path()))
                aside.push_back(entry.path());
        ASSERT_EQ(aside.size(), 1u);
        seen.insert(aside[0]);
        EXPECT_EQ(readFileIfExists(aside[0]), garbage);
        EXPECT_EQ(mouse.profileWarning(),
                  "Mouse profiles changed outside kivo were preserved as " + aside[0].filename().string() + ".");
        // Writing back what it holds leaves the controller with nothing pending.
        EXPECT_FALSE(mouse.profilesDirty());
    }
    // Another program's document is not damage: it stays as it is until kivo has something to write, and it
    // is what kivo holds from then on, so a damage after it undoes nothing the other program did.
    auto theirProfiles = storedProfiles().profiles;
    theirProfiles[mouseKey] = scrollProfile(3);
    theirProfiles.erase("location:9176:8210:USB:1");
    theirProfiles["location:9176:8210:USB:2"] = scrollProfile(1.25);
    const auto theirs = mouseProfilesText(1, theirProfiles);
    std::ofstream(profilesFile(), std::ios::trunc) << theirs;
    // A valid document from another program is left as written across three watch intervals, and
    // the current mouse takes its speed 3.
    time.advance(storeWatchInterval * 3);
    EXPECT_EQ(readFileIfExists(profilesFile()), theirs);
    EXPECT_EQ(mouse.currentProfile(), scrollProfile(3));
    // Damage after that restores the other program's document, not the controller's older
    // snapshot.
    std::ofstream(profilesFile(), std::ios::trunc) << "garbage{";
    time.advance(storeWatchInterval);
    EXPECT_EQ(readFileIfExists(profilesFile()), theirs);

    // The same when kivo writes a change of its own over another program's document before it looks.
    theirProfiles["location:9176:8210:USB:2"].defaultConfiguration.tuning.pointerSpeed = 2.5;
    theirProfiles["location:9176:8210:USB:3"] = scrollProfile(1.75);
    std::ofstream(profilesFile(), std::ios::trunc) << mouseProfilesText(1, theirProfiles);
    mouse.setVerticalScrollSpeed(2);
    // Just past the save delay, the save reads the other program's document first and writes it
    // back with only mouseKey's profile changed, here to speed 2.
    time.advance(MouseController::saveDelay + Seconds(0.05));
    theirProfiles[mouseKey] = scrollProfile(2);
    const auto withKivos = mouseProfilesText(1, theirProfiles);
    EXPECT_EQ(readFileIfExists(profilesFile()), withKivos);
    std::ofstream(profilesFile(), std::ios::trunc) << "garbage{";
    time.advance(storeWatchInterval);
    EXPECT_EQ(readFileIfExists(profilesFile()), withKivos);
}

TEST_F(MouseControllerTest, AReplugReappliesAccelerationAndFollowsTheNewConnectionInTheTapAndTheRateMonitor) {
    defaults.set(accelerationDefaults::migrated, platform::DefaultValue::boolean(true));
    writeProfiles({1, accelerationProfile(true)});
    auto& mouse = start();
    ASSERT_EQ(mouseAcceleration(), nlohmann::json(disabledAccelerationValue));
    mouse.setVerticalScrollSpeed(2); // the tap runs
    // A copy of the device's properties with acceleration back at 45056, so the new connection
    // starts as a freshly plugged mouse.
    auto properties = platform::hidRegistryDevice(4294968303ull)->properties;
    properties["HIDMouseAcceleration"] = 45056;

    // The same mouse again, under a new registry id: same key, new services.
    platform::removeHIDDevice(platform::machineRoot(), 4294968303ull);
    // addHIDDevice returns the new registry ID, distinct from the one just removed.
    auto again = platform::addHIDDevice(platform::machineRoot(), properties);
    mouse.handleDeviceChange();
    time.runUntilIdle();
    EXPECT_EQ(mouse.selectedMouseID(), mouseKey);
    EXPECT_EQ(platform::hidRegistryDevice(again)->properties.value("HIDMouseAcceleration", nlohmann::json()),
              nlohmann::json(disabledAccelerationValue))
        << "acceleration applied to the new connection";
    // The rate monitor now watches only the new ID, and its count starts again from zero.
    EXPECT_EQ(mouse.motionMonitor().registryIDs, std::set<std::uint64_t>{again});
    EXPECT_EQ(mouse.motionMonitor().count, 0);
    // The tap's configuration names the new connection only.
    EXPECT_EQ(mouse.tap().configuration()->mouseIDs, std::vector<std::uint64_t>{again});

    // Unplugged for good: the selection stays, with nothing to manage.
    platform::removeHIDDevice(platform::machineRoot(), again);
    mouse.handleDeviceChange();
    time.runUntilIdle();
    EXPECT_EQ(mouse.selectedMouseID(), mouseKey);
    EXPECT_TRUE(mouse.motionMonitor().registryIDs.empty());
    EXPECT_TRUE(mouse.tap().configuration()->mouseIDs.empty());
}

// The mouse list could not be read as kivo started (the HID registry's file was damaged): kivo tells that
// from a machine without mice, reads the list again by itself until it reads, and then gives the mouse its
// settings as a launch that read it does. A list that reads, with or without mice, is not read again.
TEST_F(MouseControllerTest, AMouseListThatCouldNotBeReadAtLaunchIsReadAgainOnceItReadsAndTheMouseGetsItsSettings) {
    defaults.set(accelerationDefaults::migrated, platform::DefaultValue::boolean(true));
    defaults.set("selectedMouseDeviceID", platform::DefaultValue::string(mouseKey));
    auto profile = scrollProfile(2.0);
    profile.defaultConfiguration.tuning.disableSystemAcceleration = true;
    writeProfiles({1, {{mouseKey, profile}}});
    // The fake HID registry is backed by this file, so damaging it makes the mouse list
    // unreadable.
    const auto file = machine.root() / "hid.json";
    const auto original = *readFileIfExists(file);
    writeFileAtomically(file, "\x7f{{ not a document");

    auto& mouse = start();
    // As the application has them done: at launch, and again once their file reads.
    std::optional<StartUpSteps> steps(std::in_place, time.main(), machine.root());
    // The steps are moved into the StartUpSteps object, which runs them on the main queue.
    for (auto& step : mouse.startUpSteps()) steps->add(std::move(step));
    time.runUntilIdle();
    ASSERT_TRUE(mouse.devices().empty());
    // `scans` counts device scans; its value after launch is the baseline for counting rescans.
    const int scansAtLaunch = scans;
    // Thirty seconds pass with the list still unreadable and no further scan.
    time.advance(Seconds(30));
    EXPECT_TRUE(mouse.devices().empty());
    EXPECT_EQ(scans, scansAtLaunch) << "a list that does not read is not worth another scan";

    // Restoring the file atomically is enough: within ten seconds the list reads and the mouse
    // gets its acceleration, tap and monitor.
    writeFileAtomically(file, original);
    time.advance(Seconds(10));
    ASSERT_EQ(mouse.devices().size(), 1u);
    EXPECT_EQ(mouse.devices()[0].id, mouseKey);
    EXPECT_EQ(mouse.selectedMouseID(), mouseKey);
    EXPECT_EQ(mouseAcceleration(), nlohmann::json(disabledAccelerationValue));
    EXPECT_EQ(mouse.tap().configuration()->mouseIDs, std::vector<std::uint64_t>{4294968303ull});
    EXPECT_EQ(mouse.motionMonitor().registryIDs, std::set<std::uint64_t>{4294968303ull});
    EXPECT_EQ(mouse.servicesWarning(), "");
    // Once a list has read, a minute passes without another scan.
    const int scansOnceRead = scans;
    time.advance(Seconds(60));
    EXPECT_EQ(scans, scansOnceRead);

    // A machine without mice is no failure: its empty list is not read again.
    steps.reset();
    controller.reset();
    mice = std::vector<MouseDevice>{};
    start();
    const int scansOfNone = scans;
    time.advance(Seconds(60));
    EXPECT_EQ(scans, scansOfNone);
}

// A permissions file that cannot be read as kivo starts is the machine failing, not the user refusing Input
// Monitoring: the chosen mouse's acceleration is owed as when the services are missing, said in words that
// blame nobody, and applied once the file reads.
TEST_F(MouseControllerTest, AccelerationThatMetAnUnreadablePermissionsFileIsAppliedOnceItReads) {
    defaults.set(accelerationDefaults::migrated, platform::DefaultValue::boolean(true));
    defaults.set("selectedMouseDeviceID", platform::DefaultValue::string(mouseKey));
    writeProfiles({1, accelerationProfile(true)});
    const auto file = machine.root() / "permissions.json";
    const auto original = *readFileIfExists(file);
    writeFileAtomically(file, "\x7f{{ not a document");

    auto& mouse = start();
    // The services warning is shown, and acceleration is left untouched at 45056 while permissions
    // cannot be read.
    EXPECT_EQ(mouse.servicesWarning(), "Mouse services are unavailable.");
    EXPECT_EQ(mouseAcceleration(), nlohmann::json(45056));

    writeFileAtomically(file, original);
    // A single reenable interval after the file reads is enough for the owed acceleration to be
    // applied.
    time.advance(MouseController::reenableInterval);
    EXPECT_EQ(mouseAcceleration(), nlohmann::json(disabledAccelerationValue));
    EXPECT_EQ(mouse.servicesWarning(), "");
}

TEST_F(MouseControllerTest, AMouseWithRecordsOfItsOwnNeverContinuesTheRememberedOneInAnyRun) {
    // A, chosen, with its pointer speed doubled; B of its model beside it. A is unplugged, B (the only
    // mouse left) is chosen by kivo, the controller restarts with A still away, and A comes back.
    struct Keys {
        // Each field is the key a mouse lists under at one stage. With port keys B keeps one key.
        // With twins, B alone gets the bare model key, and the connection suffix changes as mice
        // come and go.
        std::string a, bBeside, bAlone, aBack, bBesideAgain;
    };
    const Keys ports{"location:12:345:USB:7", "location:12:345:USB:9", "location:12:345:USB:9", "location:12:345:USB:7",
                     "location:12:345:USB:9"};
    const std::string twin = "model:12:345:USB:Twin";
    const Keys twins{twin + ":connection:1", twin + ":connection:2", twin, twin + ":connection:3",
                     twin + ":connection:2"};
    struct Case {
        const char* what;
        Keys keys;
        bool remembered; // "mouseMemory" holds A; else nothing is stored there
        bool bHasItsOwn; // B has a profile and an enhancement record from before
    };
    const std::vector<Case> cases{
        {"two mice of one model at two ports", ports, true, false},
        {"nothing remembered yet", ports, false, false},
        {"B with settings of its own", ports, true, true},
        {"twins without serial or location", twins, true, false},
        {"twins, nothing remembered yet", twins, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        controller.reset();
        // Each case starts with no memory, enhancements, listed-beside record or stored name, so
        // nothing carries over between cases.
        for (const char* key : {mouseMemoryDefaultsKey, mouseEnhancementsDefaultsKey, mouseConnectedBesideDefaultsKey,
                                "selectedMouseDeviceName"})
            defaults.remove(key);
        const auto& k = c.keys;
        MouseEnhancements fast, own;
        fast.pointerEnabled = true;
        fast.pointerSpeed = 2.0;
        own.scrollBrake = 0.2;
        saveMouseEnhancements(defaults, fast, k.a);
        std::map<std::string, MouseProfile> profiles{{k.a, scrollProfile(2.0)}};
        if (c.bHasItsOwn) {
            profiles[k.bAlone] = scrollProfile(3.0);
            saveMouseEnhancements(defaults, own, k.bAlone);
        }
        writeProfiles({1, profiles});
        if (c.remembered) remember(k.a);
        defaults.set("selectedMouseDeviceID", platform::DefaultValue::string(k.a));
        // Replaces the mouse list and lets the controller follow it. It goes through `controller`,
        // so it still works after a restart.
        auto list = [&](std::vector<MouseDevice> devices) {
            mice = devices;
            controller->handleDeviceChange();
            time.runUntilIdle();
        };
        // A and B share a name and get registry IDs 1 and 2; B keeps 2 throughout.
        mice = std::vector{listed(k.a, "Twin", 1), listed(k.bBeside, "Twin", 2)};
        start();
        ASSERT_EQ(controller->selectedMouseID(), k.a);
        // A is unplugged, and the controller falls back to B as the only mouse.
        list({listed(k.bAlone, "Twin", 2)});
        ASSERT_EQ(controller->selectedMouseID(), k.bAlone);
        EXPECT_FALSE(controller->enhancements().pointerEnabled) << "B runs on its own";

        // A restart with A still away must not turn B into A's continuation.
        controller.reset();
        start();
        EXPECT_EQ(controller->selectedMouseID(), k.bAlone);
        EXPECT_FALSE(controller->enhancements().pointerEnabled) << "B is not A's continuation";
        EXPECT_FALSE(loadMouseEnhancements(defaults, k.bAlone).pointerEnabled);
        EXPECT_EQ(loadMouseEnhancements(defaults, k.bAlone).scrollBrake, c.bHasItsOwn ? 0.2 : 0.5);
        EXPECT_EQ(controller->currentProfile(), c.bHasItsOwn ? scrollProfile(3.0) : MouseProfile());
        ASSERT_FALSE(controller->memory().entries.empty());
        EXPECT_EQ(controller->memory().entries.front().id, k.a) << "the memory stays with A's records";

        // A returns under a new key with registry ID 3 and is recognised as itself, taking back
        // its doubled pointer speed and its profile.
        list({listed(k.aBack, "Twin", 3), listed(k.bBesideAgain, "Twin", 2)});
        EXPECT_EQ(controller->selectedMouseID(), k.aBack) << "A is itself again";
        EXPECT_TRUE(controller->enhancements().pointerEnabled);
        EXPECT_EQ(controller->enhancements().pointerSpeed, 2.0);
        EXPECT_EQ(controller->currentProfile(), scrollProfile(2.0));
        EXPECT_EQ(controller->memory().entries.front().id, k.aBack);
        EXPECT_EQ(controller->memory().lookup(k.bAlone), std::nullopt) << "kivo's own choice is not remembered";
    }
}

TEST_F(MouseControllerTest, ARememberedMouseWinsAndTwoUnrememberedMiceGiveNoAutomaticChoice) {
    // Two mice, neither remembered, and no stored choice, so the controller picks none.
    mice = std::vector{listed("serial:1:1:A", "Alpha"), listed("serial:2:2:B", "Beta")};
    auto& mouse = start();
    EXPECT_EQ(mouse.selectedMouseID(), allConnectedMiceID);

    controller.reset();
    remember("serial:2:2:B", "Beta");
    // The stored selection names a key that is no longer listed. The remembered mouse wins
    // instead.
    defaults.set("selectedMouseDeviceID", platform::DefaultValue::string("serial:9:9:GONE"));
    auto before = *loadMouseDeviceNames(defaults);
    EXPECT_EQ(start().selectedMouseID(), "serial:2:2:B");
    // Choosing the remembered mouse changes neither the memory in memory nor the stored one.
    EXPECT_EQ(controller->memory(), before);
    EXPECT_EQ(*loadMouseDeviceNames(defaults), before);
}

TEST_F(MouseControllerTest, AListArrivingWhileASwitchRunsIsFollowedOneSecondLater) {
    auto& mouse = start();
    // A switch to an unlisted key leaves the controller working.
    mouse.selectMouse("serial:1:2:X", false);
    ASSERT_TRUE(mouse.isWorking());
    mice = std::vector{listed("serial:5:5:Y")};
    mouse.refreshDevices();
    // The background scan finishes and the main queue handles its result, but the list is put off
    // while the switch runs.
    time.background().runUntilIdle();
    time.main().runUntilIdle();
    EXPECT_EQ(mouse.selectedMouseID(), "serial:1:2:X") << "postponed while working";
    const int scanned = scans;
    // No rescan at 0.99 s. At 1.0 s one more scan runs, and the new list is followed.
    time.advance(Seconds(0.99));
    EXPECT_EQ(scans, scanned);
    time.advance(Seconds(0.01));
    time.runUntilIdle();
    EXPECT_EQ(scans, scanned + 1);
    EXPECT_EQ(mouse.selectedMouseID(), "serial:5:5:Y");
}

TEST_F(MouseControllerTest, ASwitchSavesThePendingChangeForThePreviousMouseAndGivesItsAccelerationBack) {
    defaults.set(accelerationDefaults::migrated, platform::DefaultValue::boolean(true));
    writeProfiles({1, accelerationProfile(true)});
    auto& mouse = start();
    ASSERT_EQ(mouseAcceleration(), nlohmann::json(disabledAccelerationValue));
    mouse.setVerticalScrollSpeed(1.5);
    // Switching writes the waiting change at once, under the mouse it was made for, instead of
    // after the save delay.
    mouse.selectMouse("serial:1:2:X", true);
    EXPECT_EQ(storedProfiles().profiles.at(mouseKey).defaultConfiguration.tuning.verticalScrollSpeed, 1.5)
        << "saved at once, under the mouse it was made for";
    time.runUntilIdle();
    // The mouse left behind gets its acceleration value back.
    EXPECT_EQ(mouseAcceleration(), nlohmann::json(45056)) << "the mouse left behind has its acceleration back";
    // The unlisted new choice has a default profile, so acceleration stays on.
    EXPECT_FALSE(mouse.currentProfile().defaultConfiguration.tuning.disableSystemAcceleration);
}

TEST_F(MouseControllerTest, TheAccelerationSwitchWritesTheDisabledValueReportsAFailureAndAppliesWhileReadOnly) {
    defaults.set(accelerationDefaults::migrated, platform::DefaultValue::boolean(true));
    auto& mouse = start();
    mouse.setDisableSystemAcceleration(true);
    // The acceleration write runs as queued work, so the controller reports working until the
    // queue drains.
    EXPECT_TRUE(mouse.isWorking());
    time.runUntilIdle();
    EXPECT_FALSE(mouse.isWorking());
    EXPECT_EQ(mouseAcceleration(), nlohmann::json(disabledAccelerationValue));
    EXPECT_EQ(mouse.message(), "");

    // The HID system now refuses writes of this property on this device.
    platform::setHIDWriteFault(platform::machineRoot(), 4294968303ull, "HIDMouseAcceleration",
                               platform::HIDWriteFault::refuse);
    mouse.setDisableSystemAcceleration(false);
    time.runUntilIdle();
    EXPECT_EQ(mouse.message(), "Could not apply mouse acceleration to the connected mouse.");
    platform::setHIDWriteFault(platform::machineRoot(), 4294968303ull, "HIDMouseAcceleration",
                               platform::HIDWriteFault::none);

    controller.reset();
    // The stored disabled flag is false for the restart, so acceleration starts on.
    defaults.set(accelerationDefaults::disabled, platform::DefaultValue::boolean(false));
    failReads(std::nullopt);
    auto& readOnly = start();
    ASSERT_EQ(mouseAcceleration(), nlohmann::json(45056));
    readOnly.setDisableSystemAcceleration(true);
    time.runUntilIdle();
    // The profile cannot be saved, which is reported as read-only, yet the HID write still takes
    // place.
    EXPECT_EQ(readOnly.message(), mouseProfileMessage::readOnly);
    EXPECT_EQ(mouseAcceleration(), nlohmann::json(disabledAccelerationValue)) << "applied all the same";
}

TEST_F(MouseControllerTest, InputRateSamplesKeepTheLastFortyAndIdleZerosAreNotPublished) {
    auto& mouse = start();
    // A zero while the history is empty is not recorded.
    mouse.recordInputRate(0);
    EXPECT_TRUE(mouse.inputRateHistory().empty());
    // Samples 1 to 45 and then one zero make 46. The last 40 are 7 to 45 and the zero, so the
    // front is 7.
    for (int i = 1; i <= 45; ++i) mouse.recordInputRate(i);
    mouse.recordInputRate(0);
    EXPECT_EQ(mouse.inputRate(), 0);
    ASSERT_EQ(mouse.inputRateHistory().size(), 40u);
    EXPECT_EQ(mouse.inputRateHistory().front(), 7);
    EXPECT_EQ(mouse.inputRateHistory().back(), 0);
    mouse.recordInputRate(0);
    EXPECT_EQ(mouse.inputRateHistory().size(), 40u);
}

TEST_F(MouseControllerTest, ActivationOfAnotherApplicationDoesNothingAndOfThisOneReapplies) {
    accessibility = false;
    auto& mouse = start();
    mouse.setVerticalScrollSpeed(2);
    accessibility = true;
    // 999 is another application: activating it reapplies nothing, so the old permission stays
    // published.
    mouse.handleAppActivation(999);
    EXPECT_EQ(mouse.permission(), MouseController::Permission::accessibility);
    // Activation of the application itself reapplies, finds the permission granted and installs
    // the tap.
    mouse.handleAppActivation(4242);
    EXPECT_EQ(mouse.permission(), std::nullopt);
    EXPECT_TRUE(mouse.tap().isInstalled());
}

TEST_F(MouseControllerTest, TapsTheSystemDisabledAreEnabledAgainWithinTenSeconds) {
    auto& mouse = start();
    mouse.changeEnhancements([](auto& r) { r.turboLeftClick = true; });
    ASSERT_TRUE(mouse.tap().isInstalled());
    // The main tap's port and the turbo clicker's own port, both needed for left-click turbo.
    auto port = mouse.tap().port();
    auto turbo = mouse.tap().turbo().port();
    ASSERT_TRUE(turbo);
    // Disabled for user input: no notice reaches the callbacks, so only the timer brings them back.
    port->setEnabled(false);
    turbo->setEnabled(false);
    // Still disabled at 9.9 s. At 10 s the periodic check has enabled both ports again.
    time.advance(Seconds(9.9));
    EXPECT_FALSE(port->isEnabled());
    time.advance(Seconds(0.1));
    EXPECT_TRUE(port->isEnabled());
    EXPECT_TRUE(turbo->isEnabled());
}

TEST_F(MouseControllerTest, PointerSpeedChangesWaitOnTheMainThreadAndMakeOneApplyOnThePointerQueue) {
    auto& mouse = start();
    // The serial queue the controller uses for pointer applies, looked up by its label.
    auto& pointer = time.serial(MouseController::pointerQueueLabel);
    auto resolution = [] {
        return platform::hidRegistryDevice(4294968303ull)->properties.value("HIDPointerResolution", nlohmann::json());
    };
    // The starting resolution. The applied value is this divided by the speed, so 2.0 gives
    // 13107200 and 2.5 gives 10485760.
    ASSERT_EQ(resolution(), nlohmann::json(26214400));
    mouse.changeEnhancements([](auto& r) { r.pointerEnabled = true; });
    // Three changes 20 ms apart on the main thread only.
    for (double speed : {1.5, 1.8, 2.0}) {
        mouse.updatePointerSensitivity(speed);
        time.main().advance(Seconds(0.02));
    }
    // The timer is started and stopped on the main thread only, so the queue never holds a waiting task
    // whose handle the main thread would touch.
    EXPECT_EQ(pointer.pending(), 0u);
    // The three changes collapse into one queued apply, which carries the latest speed.
    time.main().advance(Seconds(0.06));
    EXPECT_EQ(pointer.pending(), 1u) << "one apply for three changes";
    time.runUntilIdle();
    EXPECT_EQ(resolution(), nlohmann::json(13107200)) << "with the latest speed";

    // A mouse that refuses: the message shows, the switch goes off and that is saved.
    platform::setHIDDeviceProperty(platform::machineRoot(), 4294968303ull, "HIDPointerResolution", std::nullopt);
    mouse.updatePointerSensitivity(1.5);
    time.runUntilIdle();
    // Advancing by the save delay lets the turned-off switch reach the stored enhancements.
    time.advance(MouseController::saveDelay);
    EXPECT_EQ(mouse.message(), "This mouse does not expose adjustable pointer resolution.");
    EXPECT_FALSE(mouse.enhancements().pointerEnabled);
    EXPECT_FALSE(loadMouseEnhancements(defaults, mouseKey).pointerEnabled);
}

TEST_F(MouseControllerTest, PointerSpeedChangesRaceNothingWithThePointerQueueThread) {
    // The pointer queue runs on a thread of its own while the main thread keeps changing the speed: the
    // thread sanitizer sees every handle the two share.
    auto& mouse = start();
    auto& pointer = time.serial(MouseController::pointerQueueLabel);
    mouse.changeEnhancements([](auto& r) { r.pointerEnabled = true; });
    std::atomic<bool> done = false;
    // The worker drains the pointer queue until told to stop, then once more to catch a task
    // posted just before.
    std::thread queueThread([&] {
        while (!done) pointer.runUntilIdle();
        pointer.runUntilIdle();
    });
    for (int i = 0; i < 40; ++i) {
        mouse.updatePointerSensitivity(i % 2 ? 2.0 : 1.5);
        // Gaps of 30 or 70 ms, so some changes land before the delayed apply fires and some after
        // it.
        time.main().advance(Seconds(i % 3 ? 0.03 : 0.07));
    }
    // The last change, at i = 39, set speed 2.0. After the delay its apply runs, giving 26214400 /
    // 2.
    time.main().advance(MouseController::pointerSpeedDelay);
    done = true;
    queueThread.join();
    time.runUntilIdle();
    EXPECT_EQ(platform::hidRegistryDevice(4294968303ull)->properties.value("HIDPointerResolution", nlohmann::json()),
              nlohmann::json(26214400 / 2));
}

TEST(InputRateMonitorTest, CountsTheChosenMouseAndReportsEventsPerSecond) {
    test::TempMachine machine;
    VirtualTimeEnvironment time;
    // The monitor asks this callback for listen access before it starts.
    bool preflight = false;
    InputRateMonitor monitor(time.main(), [&] { return preflight; });
    std::vector<int> samples;
    monitor.onSample = [&](int rate) { samples.push_back(rate); };
    monitor.start({77});
    EXPECT_FALSE(monitor.isRunning()) << "no listen access";

    preflight = true;
    monitor.start({77});
    ASSERT_TRUE(monitor.isRunning());
    auto port = monitor.port();
    // Restarting for mouse 78 while running keeps the same tap port.
    monitor.start({78});
    EXPECT_EQ(monitor.port(), port) << "a running monitor switches mice without a second tap";
    platform::InputEvent moved;
    moved.type = platform::InputEventType::mouseMoved;
    // 60 events each from 78, from 77 and from sender 0. Only the 60 from 78 count: sampled after
    // 0.5 s they give 120 events per second.
    for (std::uint64_t sender : {78u, 77u, 0u}) {
        moved.senderID = sender;
        for (int i = 0; i < 60; ++i) monitor.handleEvent(moved);
    }
    time.advance(Seconds(0.5));
    EXPECT_EQ(samples, (std::vector<int>{120}));
    // Stopping publishes a final 0, even though one more event arrived.
    monitor.handleEvent(moved);
    monitor.stop();
    EXPECT_EQ(samples, (std::vector<int>{120, 0}));
    EXPECT_FALSE(monitor.isRunning());
}

TEST_F(MouseControllerTest, ASettingsFileReadAgainAfterAFaultGivesTheChosenMouseItsStoredEnhancements) {
    // What an earlier run stored, in kivo's own encoding, written while this process could not read it.
    platform::UserDefaults scratch("com.kivokit.scratch");
    MouseEnhancements record;
    record.turboLeftClick = true;
    record.pointerEnabled = true;
    record.pointerSpeed = 2.0;
    saveMouseEnhancements(scratch, record, mouseKey);
    // The scratch domain's stored state, with the selection added, is written as the application's
    // domain while its reads fail.
    auto stored = platform::readState("defaults/com.kivokit.scratch");
    stored["selectedMouseDeviceID"] = platform::DefaultValue::string(mouseKey).toJSON();
    platform::setFileFault(platform::machineRoot(), {"com.kivokit.app.json", FileOperation::read, EIO, {}});
    platform::writeState("defaults/com.kivokit.app", stored);

    auto& mouse = start();
    EXPECT_EQ(mouse.selectedMouseID(), mouseKey) << "the only mouse";
    // The record cannot be read yet, so turbo is off.
    EXPECT_FALSE(mouse.enhancements().turboLeftClick);

    platform::clearFileFaults(platform::machineRoot());
    // reread reports success once the fault is gone, and the queued follow-up applies the stored
    // record.
    EXPECT_TRUE(defaults.reread());
    time.runUntilIdle();
    time.advance(MouseController::pointerSpeedDelay);
    EXPECT_EQ(mouse.selectedMouseID(), mouseKey);
    EXPECT_TRUE(mouse.enhancements().turboLeftClick);
    // Pointer speed 2.0 on a starting resolution of 26214400 gives 13107200.
    EXPECT_EQ(mouseResolution(), nlohmann::json(13107200)) << "its pointer speed too";
}

// A change still waiting for its save when the settings read (another process wrote them, or they read again
// after they could not be) is kept: what the file brought goes under it.
TEST_F(MouseControllerTest, AChangeWaitingForItsSaveOutlivesTheSettingsReadingMeanwhile) {
    for (bool readAgain : {false, true}) {
        SCOPED_TRACE(readAgain ? "read again after a fault" : "another process's write");
        // The in-memory domains are dropped, so each pass reads the settings fresh from disk.
        platform::UserDefaults::forgetMachineDomains();
        platform::writeState("defaults/com.kivokit.app",
                             {{"selectedMouseDeviceID", platform::DefaultValue::string(mouseKey).toJSON()}});
        auto& mouse = start();
        if (readAgain)
            platform::setFileFault(platform::machineRoot(), {"com.kivokit.app.json", FileOperation::read, EIO, {}});
        mouse.changeEnhancements([](auto& r) { r.smoothScrollEnabled = true; });
        mouse.updateSmoothScrolling(0.7);
        mouse.setVerticalScrollSpeed(2.0);
        // Half the save delay, so the change is still waiting when the file changes underneath.
        time.advance(MouseController::saveDelay / 2);
        // Another process adds a key to the stored state on disk.
        auto stored = platform::readState("defaults/com.kivokit.app");
        stored["interfaceSoundsEnabled"] = platform::DefaultValue::boolean(false).toJSON();
        platform::writeState("defaults/com.kivokit.app", stored);
        if (readAgain) {
            platform::clearFileFaults(platform::machineRoot());
            EXPECT_TRUE(defaults.reread());
        } else {
            // The first pass has the controller notice the file directly, without a fault.
            defaults.lookAtFile();
        }
        time.runUntilIdle();
        EXPECT_TRUE(mouse.enhancements().smoothScrollEnabled);
        EXPECT_EQ(mouse.enhancements().scrollDuration, 0.7);
        EXPECT_EQ(loadMouseEnhancements(defaults, mouseKey).scrollDuration, 0.7) << "stored";
        EXPECT_EQ(defaults.boolean("interfaceSoundsEnabled"), false) << "the other process's value stays";
        mouse.flushPendingSave();
        EXPECT_EQ(storedProfiles().profiles.at(mouseKey).defaultConfiguration.tuning.verticalScrollSpeed, 2.0)
            << "the profile half";
        controller.reset();
    }
}

// The bases kept by key in the settings: one entry that cannot be decoded costs no other when kivo stores them again.
TEST_F(MouseControllerTest, AKeptBaseThatCannotBeDecodedCostsNoOther) {
    MouseEnhancements brake;
    brake.scrollBrake = 0.2;
    // One decodable base and one undecodable string stored under the same key.
    storeJSONData(defaults, mouseEnhancementsBeforeMarksReadKey,
                  {{"serial:1:2:Other", encodeMouseEnhancements(brake)}, {"serial:1:2:Bad", "garbage"}});
    platform::UserDefaults::forgetMachineDomains();
    // Until the profile file reads, a change's base is kept.
    platform::setFileFault(platform::machineRoot(), {"mouse-profiles.json", FileOperation::read, EIO, {}});
    auto& mouse = start();
    // While the profile file cannot be read, this change keeps a base under mouseKey.
    mouse.changeEnhancements([](MouseEnhancements& record) { record.scrollBrake = 0.3; });
    mouse.flushPendingSave();
    const auto bases = loadJSONData(defaults, mouseEnhancementsBeforeMarksReadKey);
    ASSERT_TRUE(bases);
    // The decodable entry survived the store, next to the new one.
    EXPECT_TRUE(bases->contains("serial:1:2:Other"));
    EXPECT_TRUE(bases->contains(mouseKey));
}

// Settings from before the memory of mice name the chosen mouse only by the selection: it is remembered
// as at a launch that reads them, also when they read only after the launch.
TEST_F(MouseControllerTest, SettingsFromBeforeTheMemoryRememberTheChosenMouseAlsoWhenTheyReadOnlyAfterLaunch) {
    platform::setFileFault(platform::machineRoot(), {"com.kivokit.app.json", FileOperation::read, EIO, {}});
    platform::writeState("defaults/com.kivokit.app",
                         {{"selectedMouseDeviceID", platform::DefaultValue::string(mouseKey).toJSON()},
                          {"selectedMouseDeviceName", platform::DefaultValue::string("Desk Mouse").toJSON()}});
    auto& mouse = start();
    platform::clearFileFaults(platform::machineRoot());
    EXPECT_TRUE(defaults.reread());
    time.runUntilIdle();
    // find returns a pointer, null when the key is not remembered.
    const auto* remembered = mouse.memory().find(mouseKey);
    ASSERT_NE(remembered, nullptr);
    EXPECT_EQ(remembered->name, "Desk Mouse");
    auto stored = loadMouseDeviceNames(defaults);
    ASSERT_TRUE(stored);
    EXPECT_NE(stored->find(mouseKey), nullptr);
}

TEST_F(MouseControllerTest, MouseServicesUnavailableDuringAnApplyAreShownWhileTheyLast) {
    MouseEnhancements record;
    record.pointerEnabled = true;
    record.pointerSpeed = 2.0;
    saveMouseEnhancements(defaults, record, mouseKey);
    auto& mouse = start();
    // The stored speed 2.0 is applied first, to 13107200.
    time.advance(MouseController::pointerSpeedDelay);
    ASSERT_EQ(mouseResolution(), nlohmann::json(13107200));
    EXPECT_EQ(mouse.servicesWarning(), "");
    // Each of the two HID faults alone makes the services unavailable.
    for (const char* fault : {platform::hidServiceListFault, platform::hidEventSystemClientFault}) {
        SCOPED_TRACE(fault);
        platform::setHIDFault(platform::machineRoot(), fault, true);
        mouse.updatePointerSensitivity(2.5);
        time.advance(MouseController::pointerSpeedDelay);
        EXPECT_EQ(mouse.servicesWarning(), "Mouse services are unavailable.");
        // Unavailable services are not a refusal, so the switch stays on.
        EXPECT_TRUE(mouse.enhancements().pointerEnabled) << "the mouse did not refuse it";
        mouse.setVerticalScrollSpeed(1.5);
        EXPECT_EQ(mouse.servicesWarning(), "Mouse services are unavailable.") << "another change does not hide it";
        platform::setHIDFault(platform::machineRoot(), fault, false);
        // Tried again with the event taps' check.
        time.advance(MouseController::reenableInterval);
        time.runUntilIdle();
        EXPECT_EQ(mouse.servicesWarning(), "");
        // After the services return, the owed 2.5 is applied: 26214400 / 2.5 gives 10485760.
        EXPECT_EQ(mouseResolution(), nlohmann::json(10485760));
        // Set back to 2.0 so the next pass starts from the same resolution.
        mouse.updatePointerSensitivity(2.0);
        time.advance(MouseController::pointerSpeedDelay);
    }
}

TEST_F(MouseControllerTest, MouseServicesUnavailableForARestoreAndTheNewChoiceAreSaidOnce) {
    // The mouse left behind is owed its own pointer resolution; the new choice's acceleration fails too.
    MouseEnhancements fast;
    fast.pointerEnabled = true;
    fast.pointerSpeed = 2.0;
    saveMouseEnhancements(defaults, fast, mouseKey);
    auto& mouse = start();
    time.advance(MouseController::pointerSpeedDelay);
    ASSERT_EQ(mouseResolution(), nlohmann::json(13107200));
    platform::setHIDFault(platform::machineRoot(), platform::hidEventSystemClientFault, true);
    // Switching away owes the old mouse its own resolution back, and the new choice's acceleration
    // apply fails under the same fault.
    mouse.selectMouse("serial:1:2:X", true);
    time.advance(MouseController::pointerSpeedDelay);
    time.runUntilIdle();
    EXPECT_EQ(mouse.servicesWarning(), "Mouse services are unavailable.");
    // The failure is shown once, as the lasting services warning, with no separate message.
    EXPECT_EQ(mouse.message(), "") << "the lasting warning says it";
    platform::setHIDFault(platform::machineRoot(), platform::hidEventSystemClientFault, false);
}

TEST_F(MouseControllerTest, PointerSensitivityIsOfferedOnceTheServicesAreBack) {
    // One pass with a pointer speed owed and one without; availability returns in both.
    for (bool pointerEnabled : {true, false}) {
        SCOPED_TRACE(pointerEnabled ? "a pointer speed owed" : "nothing owed");
        controller.reset();
        MouseEnhancements record;
        record.pointerEnabled = pointerEnabled;
        record.pointerSpeed = 2.0;
        saveMouseEnhancements(defaults, record, mouseKey);
        defaults.set("selectedMouseDeviceID", platform::DefaultValue::string(mouseKey));
        platform::setHIDFault(platform::machineRoot(), platform::hidEventSystemClientFault, true);
        auto& mouse = start();
        time.advance(MouseController::pointerSpeedDelay);
        time.runUntilIdle();
        // The services are faulted from launch, so adjustable resolution is not offered.
        ASSERT_FALSE(mouse.pointerResolutionAvailable());
        platform::setHIDFault(platform::machineRoot(), platform::hidEventSystemClientFault, false);
        time.advance(MouseController::reenableInterval);
        time.runUntilIdle();
        EXPECT_EQ(mouse.servicesWarning(), "");
        EXPECT_TRUE(mouse.pointerResolutionAvailable());
    }
}

// kivo's own applies of a pointer speed on record (at a launch, to a mouse plugged in) whose original the
// settings cannot take: no change of the user's is refused, so the setting stays on and the mouse as it is
// until the settings can take the record, and then it is applied.
TEST_F(MouseControllerTest, APointerSpeedKivoAppliesWhileTheSettingsCannotTakeItsRecordWaitsForThem) {
    struct Case {
        const char* name;
        bool pluggedLater; // the mouse is away at the launch and plugged in while the settings cannot be written
    };
    for (const auto& row : {Case{"a launch", false}, Case{"the mouse plugged in", true}}) {
        SCOPED_TRACE(row.name);
        controller.reset();
        platform::clearFileFaults(platform::machineRoot());
        // No stored originals, so the apply must first record the mouse's own resolution.
        defaults.remove(pointerResolutionOriginalsKey);
        MouseEnhancements record;
        record.pointerEnabled = true;
        record.pointerSpeed = 2.0;
        saveMouseEnhancements(defaults, record, mouseKey);
        defaults.set("selectedMouseDeviceID", platform::DefaultValue::string(mouseKey));
        // synchronize puts the records on disk before any write fault is installed.
        ASSERT_TRUE(defaults.synchronize());
        std::uint64_t registryID = 4294968303ull;
        auto properties = platform::hidRegistryDevice(registryID)->properties;
        const auto before = properties.value("HIDPointerResolution", nlohmann::json());
        const auto resolution = [&] {
            return platform::hidRegistryDevice(registryID)->properties.value("HIDPointerResolution", nlohmann::json());
        };
        const auto failWrites = [] {
            platform::setFileFault(platform::machineRoot(), {"com.kivokit.app.json", FileOperation::write, ENOSPC, {}});
        };
        // The plugged-later case removes the device before start and faults writes only after
        // start. The launch case faults writes before start.
        if (row.pluggedLater) platform::removeHIDDevice(platform::machineRoot(), registryID);
        if (!row.pluggedLater) failWrites();
        auto& mouse = start();
        if (row.pluggedLater) {
            failWrites();
            // The same properties under a new registry ID, which resolution() now reads.
            registryID = platform::addHIDDevice(platform::machineRoot(), properties);
            mouse.handleDeviceChange();
        }
        time.advance(MouseController::pointerSpeedDelay);
        time.runUntilIdle();
        EXPECT_TRUE(mouse.enhancements().pointerEnabled) << "no change of the user's was refused";
        // The resolution is unchanged because its original could not be recorded.
        EXPECT_EQ(resolution(), before) << "nothing acted on without its record";

        platform::clearFileFaults(platform::machineRoot());
        ASSERT_TRUE(defaults.synchronize());
        // After the settings can be written, the periodic check and then the pointer delay apply
        // the speed.
        time.advance(MouseController::reenableInterval);
        time.advance(MouseController::pointerSpeedDelay);
        time.runUntilIdle();
        EXPECT_EQ(resolution(), nlohmann::json(13107200)) << "applied once its record could be stored";
        EXPECT_TRUE(mouse.enhancements().pointerEnabled);
        mouse.flushPendingSave();
        EXPECT_TRUE(loadMouseEnhancements(defaults, mouseKey).pointerEnabled) << "the user's setting stays on record";
        // Given back, so the next case starts from the mouse's own value.
        mouse.restorePointerResolution(mouseKey);
        time.runUntilIdle();
        ASSERT_EQ(resolution(), before);
    }
}

TEST_F(MouseControllerTest, AChosenMousesAccelerationKivoAppliesWhileTheSettingsCannotTakeItsRecordWaitsForThem) {
    // The mouse's profile turns its acceleration off; a second mouse is chosen at the launch, and the user picks this
    // one while the settings cannot be written: applying what its profile says is kivo's act, not a change of the
    // user's to refuse.
    auto second = platform::hidRegistryDevice(4294968303ull)->properties;
    second["LocationID"] = 338755584;
    const auto secondID = platform::addHIDDevice(platform::machineRoot(), second);
    defaults.set(accelerationDefaults::migrated, platform::DefaultValue::boolean(true));
    defaults.set("selectedMouseDeviceID", platform::DefaultValue::string("location:9176:8210:USB:338755584"));
    ASSERT_TRUE(defaults.synchronize());
    writeProfiles({1, accelerationProfile(true)});
    auto& mouse = start();
    time.runUntilIdle();
    // The second mouse was chosen, so the first keeps its acceleration.
    ASSERT_EQ(mouseAcceleration(), nlohmann::json(45056));
    platform::setFileFault(platform::machineRoot(), {"com.kivokit.app.json", FileOperation::write, ENOSPC, {}});
    // Choosing this mouse while writes fail: its profile's setting is kept but not acted on.
    mouse.selectMouse(mouseKey, true);
    time.runUntilIdle();
    EXPECT_TRUE(mouse.currentProfile().defaultConfiguration.tuning.disableSystemAcceleration)
        << "the mouse's own setting stays";
    EXPECT_EQ(mouseAcceleration(), nlohmann::json(45056)) << "nothing acted on without its record";

    platform::clearFileFaults(platform::machineRoot());
    ASSERT_TRUE(defaults.synchronize());
    // Once writes work again, the periodic check applies the acceleration.
    time.advance(MouseController::reenableInterval);
    time.runUntilIdle();
    EXPECT_EQ(mouseAcceleration(), nlohmann::json(disabledAccelerationValue)) << "applied once its record is stored";
    mouse.flushPendingSave();
    EXPECT_TRUE(storedProfiles().profiles.at(mouseKey).defaultConfiguration.tuning.disableSystemAcceleration);
    // The second device is removed at the end.
    platform::removeHIDDevice(platform::machineRoot(), secondID);
}

TEST_F(MouseControllerTest, TheFirstProfileTakesTheSettingsThatCameBeforeProfilesOnlyOnceTheyAreRead) {
    // No profile file yet; the settings an earlier version stored cannot be read at launch.
    platform::writeState("defaults/com.kivokit.app",
                         {{"mouseAccelerationDisabled", platform::DefaultValue::boolean(true).toJSON()},
                          {"invertMouseScroll", platform::DefaultValue::boolean(true).toJSON()},
                          {"migratedMouseAccelerationV2", platform::DefaultValue::boolean(true).toJSON()}});
    platform::setFileFault(platform::machineRoot(), {"com.kivokit.app.json", FileOperation::read, EIO, {}});
    auto& mouse = start();
    time.runUntilIdle();
    ASSERT_EQ(mouse.selectedMouseID(), mouseKey);
    // The file may not exist yet. If it does, no profile may carry the unread inversion.
    if (std::filesystem::exists(profilesFile())) {
        for (const auto& [key, profile] : storedProfiles().profiles)
            EXPECT_FALSE(profile.defaultConfiguration.tuning.invertVerticalScroll) << "nothing read, nothing copied";
    }

    platform::clearFileFaults(platform::machineRoot());
    // The settings read, so the first profile takes both older flags.
    EXPECT_TRUE(defaults.reread());
    time.runUntilIdle();
    auto tuning = mouse.currentProfile().defaultConfiguration.tuning;
    EXPECT_TRUE(tuning.disableSystemAcceleration);
    EXPECT_TRUE(tuning.invertVerticalScroll);
    mouse.flushPendingSave();
    EXPECT_EQ(storedProfiles().profiles.at(mouseKey).defaultConfiguration.tuning, tuning);
    EXPECT_EQ(defaults.boolean("mouseAccelerationDisabled"), true);
    EXPECT_EQ(mouseAcceleration(), disabledAccelerationValue) << "the stored choice reaches the mouse";
}

// Settings from before profiles existed, unreadable at launch, and the profile file as the tests give it.
class MouseOlderSettingsTest : public MouseControllerTest {
  protected:
    // Replaces the application's stored domain with these four keys, optionally faulting its reads
    // at once.
    void storeOlderSettings(bool unreadable) {
        platform::writeState("defaults/com.kivokit.app",
                             {{"mouseAccelerationDisabled", platform::DefaultValue::boolean(true).toJSON()},
                              {"invertMouseScroll", platform::DefaultValue::boolean(true).toJSON()},
                              {"migratedMouseAccelerationV2", platform::DefaultValue::boolean(true).toJSON()},
                              {"selectedMouseDeviceID", platform::DefaultValue::string(mouseKey).toJSON()}});
        if (unreadable) failSettings();
    }
    static void failSettings() {
        platform::setFileFault(platform::machineRoot(), {"com.kivokit.app.json", FileOperation::read, EIO, {}});
    }
    // Clears only the settings file's fault, so a profile-file fault stays in place.
    void readSettings() {
        platform::clearFileFaults(platform::machineRoot(), "com.kivokit.app.json");
        EXPECT_TRUE(defaults.reread());
        // A switch running when they read is followed by a re-scan.
        time.advance(MouseController::rescanDelay);
        time.runUntilIdle();
    }
    // Clears only the profile file's fault; activation of the application itself then retries the
    // read.
    void readProfiles() {
        platform::clearFileFaults(platform::machineRoot(), "mouse-profiles.json");
        controller->handleAppActivation(4242);
        time.runUntilIdle();
    }
    // The settings read in this run, or first at a launch after a quit while they could not be; then a relaunch.
    void readSettingsThenRelaunch(bool quitFirst) {
        // With a quit first, one launch still cannot read, the fault is cleared, and the next
        // launch is the one that reads. A final relaunch follows in either branch.
        if (quitFirst) {
            relaunch();
            platform::clearFileFaults(platform::machineRoot());
            relaunch();
        } else {
            readSettings();
        }
        relaunch();
    }
    // A quit, and a launch in a new process: nothing of what the old one held in memory is left.
    void relaunch() {
        controller->flushPendingSave();
        defaults.synchronize();
        controller.reset();
        platform::UserDefaults::forgetMachineDomains();
        start();
    }
};

TEST_F(MouseOlderSettingsTest, AProfileTheFileHeldNeverTakesTheOlderSettingsWhicheverFileReadsFirst) {
    for (bool profilesFirst : {true, false}) {
        SCOPED_TRACE(profilesFirst ? "the profile file reads first" : "the settings read first");
        controller.reset();
        platform::clearFileFaults(platform::machineRoot());
        platform::UserDefaults::forgetMachineDomains();
        storeOlderSettings(true);
        // The file holds default profiles for both keys. The older settings must not override
        // them, whichever file reads first.
        writeProfiles({1, {{mouseKey, MouseProfile()}, {allConnectedMiceID, MouseProfile()}}});
        failReads(std::nullopt);
        start();
        if (profilesFirst) {
            readProfiles();
            readSettings();
        } else {
            readSettings();
            readProfiles();
        }
        EXPECT_EQ(controller->selectedMouseID(), mouseKey);
        EXPECT_EQ(controller->currentProfile(), MouseProfile());
        controller->flushPendingSave();
        EXPECT_EQ(storedProfiles().profiles.at(mouseKey), MouseProfile());
        EXPECT_EQ(storedProfiles().profiles.at(allConnectedMiceID), MouseProfile());
        // The defaults leave acceleration on and need no tap.
        EXPECT_EQ(mouseAcceleration(), nlohmann::json(45056));
        EXPECT_FALSE(controller->tap().isInstalled()) << "no inversion";
    }
}

TEST_F(MouseOlderSettingsTest, TheFirstProfileBuiltWhileTheSettingsCannotBeReadWaitsForThemThroughAQuit) {
    storeOlderSettings(true);
    auto& mouse = start();
    ASSERT_EQ(mouse.selectedMouseID(), mouseKey);
    // The relaunch still cannot read the settings, so the first profile is still waiting for them.
    relaunch();
    auto& again = *controller;
    EXPECT_FALSE(again.currentProfile().defaultConfiguration.tuning.disableSystemAcceleration) << "still unread";

    readSettings();
    const auto older = again.currentProfile().defaultConfiguration.tuning;
    EXPECT_TRUE(older.disableSystemAcceleration);
    EXPECT_TRUE(older.invertVerticalScroll);
    again.flushPendingSave();
    EXPECT_EQ(storedProfiles().profiles.at(mouseKey).defaultConfiguration.tuning, older);
    EXPECT_EQ(mouseAcceleration(), nlohmann::json(disabledAccelerationValue));
    EXPECT_EQ(defaults.boolean("mouseAccelerationDisabled"), true);

    // Quit before the settings read: the next launch that reads them builds it from them.
    controller.reset();
    platform::UserDefaults::forgetMachineDomains();
    // With the file removed, the next start builds a first profile again.
    std::filesystem::remove(profilesFile());
    storeOlderSettings(true);
    start();
    relaunch();
    platform::clearFileFaults(platform::machineRoot());
    relaunch();
    EXPECT_EQ(controller->currentProfile().defaultConfiguration.tuning, older);
    EXPECT_EQ(defaults.boolean("mouseAccelerationDisabled"), true);
}

TEST_F(MouseOlderSettingsTest, AUsersChangeToTheFirstProfileBeforeTheSettingsReadMakesItTheUsers) {
    storeOlderSettings(true);
    auto& mouse = start();
    // A user's change before the settings read makes the profile the user's. The older inversion
    // and acceleration are then not applied.
    mouse.setVerticalScrollSpeed(2.0);
    time.runUntilIdle();
    readSettings();
    EXPECT_EQ(mouse.currentProfile(), scrollProfile(2.0));
    mouse.flushPendingSave();
    EXPECT_EQ(storedProfiles().profiles.at(mouseKey), scrollProfile(2.0));
}

TEST_F(MouseControllerTest, AMouseTakenForTheFirstBeforeTheSettingsReadInheritsOnlyWhenNoneWasChosenBefore) {
    // Before any mouse was chosen: inverted scrolling, acceleration off and smooth scrolling.
    auto beforeAnyChoice = scrollProfile(1.0, true);
    beforeAnyChoice.defaultConfiguration.tuning.disableSystemAcceleration = true;
    MouseEnhancements smooth;
    smooth.smoothScrollEnabled = true;
    for (bool chosenBefore : {true, false}) {
        SCOPED_TRACE(chosenBefore ? "another mouse chosen before" : "no mouse chosen before");
        controller.reset();
        platform::clearFileFaults(platform::machineRoot());
        platform::UserDefaults::forgetMachineDomains();
        // Empty settings, then only the migration flag and the all-mice smooth-scroll record.
        platform::writeState("defaults/com.kivokit.app", nlohmann::json::object());
        defaults.set("migratedMouseAccelerationV2", platform::DefaultValue::boolean(true));
        saveMouseEnhancements(defaults, smooth, allConnectedMiceID);
        std::map<std::string, MouseProfile> profiles{{allConnectedMiceID, beforeAnyChoice}};
        // In this pass another mouse was chosen before, is remembered, and has a profile and
        // smooth scrolling off.
        if (chosenBefore) {
            // Away now, with smooth scrolling off.
            const std::string away = "location:12:345:USB:7";
            profiles[away] = beforeAnyChoice;
            saveMouseEnhancements(defaults, MouseEnhancements(), away);
            remember(away);
            defaults.set("selectedMouseDeviceID", platform::DefaultValue::string(away));
        }
        writeProfiles({1, profiles});
        platform::UserDefaults::forgetMachineDomains();
        platform::setFileFault(platform::machineRoot(), {"com.kivokit.app.json", FileOperation::read, EIO, {}});
        auto& mouse = start();
        time.runUntilIdle();
        ASSERT_EQ(mouse.selectedMouseID(), mouseKey);

        platform::clearFileFaults(platform::machineRoot());
        EXPECT_TRUE(defaults.reread());
        time.advance(MouseController::rescanDelay);
        time.runUntilIdle();
        ASSERT_EQ(mouse.selectedMouseID(), mouseKey);
        // The new mouse inherits the all-mice profile and smooth scrolling only when no mouse was
        // chosen before. Otherwise it gets the defaults.
        const auto expected = chosenBefore ? MouseProfile() : beforeAnyChoice;
        EXPECT_EQ(mouse.currentProfile(), expected);
        EXPECT_EQ(mouse.enhancements().smoothScrollEnabled, !chosenBefore);
        mouse.flushPendingSave();
        EXPECT_EQ(storedProfiles().profiles.at(mouseKey), expected);
        EXPECT_EQ(loadMouseEnhancements(defaults, mouseKey).smoothScrollEnabled, !chosenBefore);
        EXPECT_EQ(storedProfiles().profiles.at(allConnectedMiceID), beforeAnyChoice);
        EXPECT_EQ(mouseAcceleration(),
                  chosenBefore ? nlohmann::json(45056) : nlohmann::json(disabledAccelerationValue));
    }
}

TEST_F(MouseOlderSettingsTest, AMouseMovedWhileKivoWasAwayContinuesItselfOnceTheSettingsRead) {
    const std::string before = "location:12:345:USB:7", after = "location:12:345:USB:9";
    writeProfiles({1, {{before, scrollProfile(2.5, true)}}});
    MouseEnhancements fast;
    fast.pointerEnabled = true;
    fast.pointerSpeed = 2.0;
    saveMouseEnhancements(defaults, fast, before);
    remember(before);
    defaults.set("selectedMouseDeviceID", platform::DefaultValue::string(before));
    platform::UserDefaults::forgetMachineDomains();
    failSettings();
    mice = std::vector{listed(after)};
    auto& mouse = start();
    ASSERT_EQ(mouse.selectedMouseID(), after) << "the only mouse, while nothing else is known";

    // Once the settings read, the memory shows the listed mouse is the remembered one moved. It
    // takes its profile, pointer speed and memory.
    readSettings();
    EXPECT_EQ(mouse.selectedMouseID(), after);
    EXPECT_EQ(mouse.currentProfile(), scrollProfile(2.5, true));
    EXPECT_TRUE(mouse.enhancements().pointerEnabled);
    EXPECT_EQ(mouse.enhancements().pointerSpeed, 2.0);
    ASSERT_FALSE(mouse.memory().entries.empty());
    EXPECT_EQ(mouse.memory().entries.front().id, after);
    mouse.flushPendingSave();
    EXPECT_EQ(storedProfiles().profiles.at(after), scrollProfile(2.5, true));

    relaunch();
    EXPECT_EQ(controller->selectedMouseID(), after);
    EXPECT_EQ(controller->currentProfile(), scrollProfile(2.5, true));
}

TEST_F(MouseOlderSettingsTest, AMovedMouseChangedBeforeTheSettingsReadContinuesItselfWithTheChangeOnTop) {
    // Moved while kivo was away; both files unreadable at launch, the profiles read first, and the user
    // changes the mouse kivo chose by itself before the settings read, in this run or before a quit.
    const std::string before = "location:12:345:USB:7", after = "location:12:345:USB:9";
    for (bool quitFirst : {false, true}) {
        SCOPED_TRACE(quitFirst ? "quit before the settings read" : "the settings read in the same run");
        controller.reset();
        platform::clearFileFaults(platform::machineRoot());
        platform::UserDefaults::forgetMachineDomains();
        platform::writeState("defaults/com.kivokit.app", nlohmann::json::object());
        defaults.set("migratedMouseAccelerationV2", platform::DefaultValue::boolean(true));
        writeProfiles({1, {{before, scrollProfile(1.0, true)}}});
        MouseEnhancements smooth;
        smooth.smoothScrollEnabled = true;
        saveMouseEnhancements(defaults, smooth, before);
        remember(before);
        defaults.set("selectedMouseDeviceID", platform::DefaultValue::string(before));
        platform::UserDefaults::forgetMachineDomains();
        failSettings();
        failReads(std::nullopt);
        mice = std::vector{listed(after)};
        auto& mouse = start();
        ASSERT_EQ(mouse.selectedMouseID(), after);
        // The profile file reads first; the user's change then lands on the moved mouse before the
        // settings read.
        readProfiles();
        mouse.setVerticalScrollSpeed(1.05);
        readSettingsThenRelaunch(quitFirst);
        auto& moved = *controller;
        EXPECT_EQ(moved.selectedMouseID(), after);
        EXPECT_EQ(moved.currentProfile(), scrollProfile(1.05, true));
        EXPECT_TRUE(moved.enhancements().smoothScrollEnabled);
        ASSERT_FALSE(moved.memory().entries.empty());
        EXPECT_EQ(moved.memory().entries.front().id, after);
        moved.flushPendingSave();
        EXPECT_EQ(storedProfiles().profiles.at(after), scrollProfile(1.05, true));
    }
}

TEST_F(MouseControllerTest, ARestoreThatMeetsNoServicesIsShownAndRetriedAsAnApplyIs) {
    defaults.set(accelerationDefaults::migrated, platform::DefaultValue::boolean(true));
    MouseEnhancements fast;
    fast.pointerEnabled = true;
    fast.pointerSpeed = 2.0;
    saveMouseEnhancements(defaults, fast, mouseKey);
    writeProfiles({1, accelerationProfile(true)});
    struct Case {
        const char* what;
        std::function<void(MouseController&)> restore;
        bool acceleration; // the acceleration is given back too
    };
    // One restore from switching the pointer speed off, which gives back only the resolution. One
    // from choosing another mouse, which gives back the acceleration too.
    const std::vector<Case> cases{
        {"the pointer speed switched off",
         [](MouseController& mouse) {
             mouse.changeEnhancements([](MouseEnhancements& record) { record.pointerEnabled = false; });
             mouse.schedulePointerSpeedApply();
         },
         false},
        {"another mouse chosen", [](MouseController& mouse) { mouse.selectMouse("serial:1:2:X", true); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        controller.reset();
        saveMouseEnhancements(defaults, fast, mouseKey);
        defaults.set("selectedMouseDeviceID", platform::DefaultValue::string(mouseKey));
        auto& mouse = start();
        time.advance(MouseController::pointerSpeedDelay);
        ASSERT_EQ(mouseResolution(), nlohmann::json(13107200));
        ASSERT_EQ(mouseAcceleration(), nlohmann::json(disabledAccelerationValue));

        // The services fail just before the restore, so it cannot run.
        platform::setHIDFault(platform::machineRoot(), platform::hidEventSystemClientFault, true);
        c.restore(mouse);
        time.advance(MouseController::pointerSpeedDelay);
        time.runUntilIdle();
        EXPECT_EQ(mouse.servicesWarning(), "Mouse services are unavailable.");
        // The resolution is still the applied 13107200, and the restore is owed.
        EXPECT_EQ(mouseResolution(), nlohmann::json(13107200));
        time.advance(MouseController::reenableInterval);
        EXPECT_EQ(mouse.servicesWarning(), "Mouse services are unavailable.") << "while they stay unavailable";

        platform::setHIDFault(platform::machineRoot(), platform::hidEventSystemClientFault, false);
        time.advance(MouseController::reenableInterval);
        time.runUntilIdle();
        // After the services return, the restore runs: the starting 26214400 is back.
        EXPECT_EQ(mouseResolution(), nlohmann::json(26214400));
        if (c.acceleration) {
            EXPECT_EQ(mouseAcceleration(), nlohmann::json(45056));
        }
        EXPECT_EQ(mouse.servicesWarning(), "");
        // Nothing is owed any more: the mouse keeps what it was given back.
        platform::setHIDDeviceProperty(platform::machineRoot(), 4294968303ull, "HIDPointerResolution", 1000);
        time.advance(MouseController::reenableInterval);
        time.runUntilIdle();
        EXPECT_EQ(mouseResolution(), nlohmann::json(1000));
        // Both properties are reset for the next case.
        platform::setHIDDeviceProperty(platform::machineRoot(), 4294968303ull, "HIDPointerResolution", 26214400);
        platform::setHIDDeviceProperty(platform::machineRoot(), 4294968303ull, "HIDMouseAcceleration", 45056);
    }
}

TEST_F(MouseOlderSettingsTest, AccelerationWhoseOriginalIsNotKnownWaitsForTheSettingsFile) {
    // Turned off in an earlier run, its original recorded beside another service's in the settings.
    const nlohmann::json originals =
        platform::DefaultValue::dictionary({{"4294968303:HIDMouseAcceleration", platform::DefaultValue::integer(45056)},
                                            {"17:HIDMouseAcceleration", platform::DefaultValue::integer(100)}})
            .toJSON();
    struct Case {
        const char* what;
        bool offBefore;     // the mouse runs without acceleration from the earlier run
        bool disableInFile; // the profile's setting
        bool turnBackOnWhileUnread;
    };
    const std::vector<Case> cases{
        {"turned back on while the settings cannot be read", true, true, true},
        {"turned off while the settings cannot be read", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        controller.reset();
        platform::clearFileFaults(platform::machineRoot());
        platform::UserDefaults::forgetMachineDomains();
        platform::writeState("defaults/com.kivokit.app",
                             {{"migratedMouseAccelerationV2", platform::DefaultValue::boolean(true).toJSON()},
                              {"selectedMouseDeviceID", platform::DefaultValue::string(mouseKey).toJSON()},
                              {"mouseAccelerationOriginals",
                               c.offBefore ? originals
                                           : platform::DefaultValue::dictionary(
                                                 {{"17:HIDMouseAcceleration", platform::DefaultValue::integer(100)}})
                                                 .toJSON()}});
        // The mouse's current value matches whether acceleration was off from the earlier run.
        platform::setHIDDeviceProperty(platform::machineRoot(), 4294968303ull, "HIDMouseAcceleration",
                                       c.offBefore ? disabledAccelerationValue : 45056);
        writeProfiles({1, accelerationProfile(c.disableInFile)});
        failSettings();
        auto& mouse = start();
        if (c.turnBackOnWhileUnread) mouse.setDisableSystemAcceleration(false);
        time.runUntilIdle();
        readSettings();
        time.advance(MouseController::reenableInterval);
        time.runUntilIdle();
        // Turned back on while unread, the original 45056 is restored once the settings read.
        // Turned off while unread, the disabled value is in force after they read.
        EXPECT_EQ(mouseAcceleration(), nlohmann::json(c.turnBackOnWhileUnread ? 45056 : disabledAccelerationValue));
        // Whatever was turned off can be turned back on.
        mouse.setDisableSystemAcceleration(false);
        time.runUntilIdle();
        EXPECT_EQ(mouseAcceleration(), nlohmann::json(45056));
    }
}

TEST_F(MouseOlderSettingsTest, AMouseChosenInThePickerIsNeverContinuedByTheMouseListedBesideItAtTheChoice) {
    // Two mice of one model, nothing remembered; the user chooses A in the picker and changes it, and kivo quits
    // with no device list between; A is unplugged and kivo starts again with B alone.
    const std::string twin = "model:12:345:Bluetooth:Twin";
    struct Case {
        const char* what;
        std::string a, bBeside, bAlone;
    };
    const std::vector<Case> cases{
        {"one model at two ports", "location:12:345:USB:7", "location:12:345:USB:9", "location:12:345:USB:9"},
        {"twins without serial or location", twin + ":connection:1", twin + ":connection:2", twin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        controller.reset();
        platform::UserDefaults::forgetMachineDomains();
        platform::writeState("defaults/com.kivokit.app",
                             {{"migratedMouseAccelerationV2", platform::DefaultValue::boolean(true).toJSON()}});
        std::filesystem::remove(profilesFile());
        // A and B share a name and get registry IDs 1 and 2.
        mice = std::vector{listed(c.a, "Twin", 1), listed(c.bBeside, "Twin", 2)};
        auto& mouse = start();
        ASSERT_EQ(mouse.selectedMouseID(), allConnectedMiceID) << "two mice: nothing chosen by itself";
        // The user's picker choice with B listed beside it, followed by changes to A.
        mouse.selectMouse(c.a, true);
        time.runUntilIdle();
        mouse.setVerticalScrollSpeed(2.0);
        mouse.changeEnhancements([](MouseEnhancements& record) { record.scrollBrake = 0.2; });
        // Only B, under its alone key, is listed at the relaunch.
        mice = std::vector{listed(c.bAlone, "Twin", 2)};
        relaunch();
        EXPECT_EQ(controller->selectedMouseID(), c.bAlone);
        EXPECT_EQ(controller->currentProfile(), MouseProfile()) << "B is not A's continuation";
        EXPECT_EQ(controller->enhancements().scrollBrake, 0.5);
        ASSERT_FALSE(controller->memory().entries.empty());
        EXPECT_EQ(controller->memory().entries.front().id, c.a) << "the memory stays with A's records";
        EXPECT_EQ(storedProfiles().profiles.at(c.a), scrollProfile(2.0));
    }
}

TEST_F(MouseOlderSettingsTest, ARememberedMouseMovedBesideTheOneChosenBeforeTheSettingsReadContinuesItself) {
    // A, remembered with its own settings, was listed with B, of its model, and moved to another port while kivo
    // was away. The settings cannot be read at launch and the user chooses B.
    const std::string a = "location:12:345:USB:7", aMoved = "location:12:345:USB:9", b = "location:12:345:USB:8";
    for (bool quitFirst : {false, true}) {
        SCOPED_TRACE(quitFirst ? "quit before the settings read" : "the settings read in the same run");
        controller.reset();
        platform::clearFileFaults(platform::machineRoot());
        platform::UserDefaults::forgetMachineDomains();
        platform::writeState("defaults/com.kivokit.app",
                             {{"migratedMouseAccelerationV2", platform::DefaultValue::boolean(true).toJSON()}});
        writeProfiles({1, {{a, scrollProfile(2.0)}}});
        MouseEnhancements brake;
        brake.scrollBrake = 0.2;
        saveMouseEnhancements(defaults, brake, a);
        remember(a);
        // Records A as listed beside registry ID 2 for the current boot.
        saveMiceBeside(defaults, {{a, {2}}}, *loadMouseDeviceNames(defaults), platform::hostBootID());
        defaults.set("selectedMouseDeviceID", platform::DefaultValue::string(a));
        platform::UserDefaults::forgetMachineDomains();
        failSettings();
        // A returns under a new key with ID 3, beside B with ID 2.
        mice = std::vector{listed(aMoved, "Twin", 3), listed(b, "Twin", 2)};
        auto& mouse = start();
        // The user chooses B while the settings cannot be read.
        mouse.selectMouse(b, true);
        time.runUntilIdle();
        readSettingsThenRelaunch(quitFirst);
        auto& after = *controller;
        // A choice made while the settings cannot be read does not outlive a quit before they read.
        if (!quitFirst) {
            EXPECT_EQ(after.selectedMouseID(), b) << "the user's choice";
        }
        after.flushPendingSave();
        const auto stored = storedProfiles();
        ASSERT_TRUE(stored.profiles.contains(aMoved)) << "A's profile at its new port";
        EXPECT_EQ(stored.profiles.at(aMoved), scrollProfile(2.0));
        EXPECT_EQ(loadMouseEnhancements(defaults, aMoved).scrollBrake, 0.2);
        EXPECT_NE(after.memory().find(aMoved), nullptr);
        EXPECT_EQ(after.memory().find(a), nullptr);
        EXPECT_EQ(loadMouseEnhancements(defaults, b).scrollBrake, 0.5);
    }
}

TEST_F(MouseOlderSettingsTest, AMouseWithARecordOfItsOwnInEitherHalfIsNeverTheRememberedOnesContinuation) {
    // A, remembered with its own settings, is away; B, of its model at another port and never remembered, has a
    // record of its own in one half or both. The settings cannot be read at launch, kivo takes B as the only mouse,
    // and the user changes B's enhancements before they read.
    const std::string a = "location:12:345:USB:7", b = "location:12:345:USB:9";
    struct Case {
        const char* what;
        bool bProfile;      // the profile file holds one of B's
        bool bEnhancements; // the settings hold an enhancement record of B's
    };
    const std::vector<Case> cases{
        {"an enhancement record, no profile", false, true},
        {"a profile, no enhancement record", true, false},
        {"both halves", true, true},
    };
    for (const auto& c : cases) {
        for (bool quitFirst : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (quitFirst ? ", quit before the settings read" : ""));
            controller.reset();
            platform::clearFileFaults(platform::machineRoot());
            platform::UserDefaults::forgetMachineDomains();
            platform::writeState("defaults/com.kivokit.app",
                                 {{"migratedMouseAccelerationV2", platform::DefaultValue::boolean(true).toJSON()}});
            std::map<std::string, MouseProfile> profiles{{a, scrollProfile(2.0)}};
            if (c.bProfile) profiles[b] = scrollProfile(3.0);
            writeProfiles({1, profiles});
            MouseEnhancements fast, own;
            fast.pointerEnabled = true;
            fast.pointerSpeed = 2.0;
            own.scrollBrake = 0.2;
            saveMouseEnhancements(defaults, fast, a);
            if (c.bEnhancements) saveMouseEnhancements(defaults, own, b);
            remember(a);
            defaults.set("selectedMouseDeviceID", platform::DefaultValue::string(a));
            platform::UserDefaults::forgetMachineDomains();
            failSettings();
            mice = std::vector{listed(b, "Twin", 2)};
            auto& mouse = start();
            ASSERT_EQ(mouse.selectedMouseID(), b);
            // A change to B before the settings read; it must stay B's own.
            mouse.changeEnhancements([](MouseEnhancements& record) { record.turboInterval = 70; });
            readSettingsThenRelaunch(quitFirst);
            auto& after = *controller;
            EXPECT_EQ(after.selectedMouseID(), b);
            EXPECT_FALSE(after.enhancements().pointerEnabled) << "B is not A's continuation";
            if (!quitFirst) {
                EXPECT_EQ(after.enhancements().turboInterval, 70) << "the user's change stays";
            }
            EXPECT_EQ(after.currentProfile(), c.bProfile ? scrollProfile(3.0) : MouseProfile());
            ASSERT_FALSE(after.memory().entries.empty());
            EXPECT_EQ(after.memory().entries.front().id, a) << "the memory stays with A's records";
            after.flushPendingSave();
            EXPECT_EQ(storedProfiles().profiles.at(a), scrollProfile(2.0));
            EXPECT_EQ(loadMouseEnhancements(defaults, a).pointerSpeed, 2.0);
        }
    }
}

TEST_F(MouseOlderSettingsTest, AMouseKivoFellBackToWhileTheSettingsWereUnreadGetsTheDefaultsNotTheOlderSettings) {
    // The settings of an older version turned acceleration off, and no mouse was chosen. The Travel Mouse, which
    // kivo takes for the first mouse chosen, is unplugged before the settings read, and kivo takes the Desk Mouse,
    // which the user never touched.
    const std::string travel = "location:12:345:USB:7", desk = "location:12:999:USB:9";
    struct Case {
        const char* what;
        bool travelHasProfile;
        bool profilesReadLate; // the profile file too cannot be read at launch, and reads once Desk is chosen
        bool travelChosen;     // the settings name the Travel Mouse as the chosen one
    };
    const std::vector<Case> cases{
        {"the Travel Mouse has a profile", true, false, false},
        {"no profile file yet", false, false, false},
        {"the profile file reads late", true, true, false},
        {"the settings chose the Travel Mouse, no profile file yet", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        controller.reset();
        platform::clearFileFaults(platform::machineRoot());
        platform::UserDefaults::forgetMachineDomains();
        std::filesystem::remove(profilesFile());
        // Only some cases have a profile for the travel mouse.
        if (c.travelHasProfile) writeProfiles({1, {{travel, MouseProfile()}}});
        storeOlderSettings(false);
        if (c.travelChosen)
            defaults.set("selectedMouseDeviceID", platform::DefaultValue::string(travel));
        else
            defaults.remove("selectedMouseDeviceID");
        platform::UserDefaults::forgetMachineDomains();
        failSettings();
        if (c.profilesReadLate) failReads(std::nullopt);
        // The travel mouse is the only one at launch, so it is taken.
        mice = std::vector{listed(travel, "Travel Mouse", 1)};
        auto& mouse = start();
        ASSERT_EQ(mouse.selectedMouseID(), travel);
        // The travel mouse is unplugged and the desk mouse listed before anything reads.
        mice = std::vector{listed(desk, "Desk Mouse", 2)};
        mouse.handleDeviceChange();
        time.runUntilIdle();
        ASSERT_EQ(mouse.selectedMouseID(), desk);
        if (c.profilesReadLate) readProfiles();
        readSettings();
        EXPECT_EQ(mouse.selectedMouseID(), desk);
        // The desk mouse gets defaults, not the older settings or the travel mouse's profile.
        EXPECT_EQ(mouse.currentProfile(), MouseProfile()) << "the defaults";
        mouse.flushPendingSave();
        EXPECT_EQ(storedProfiles().profiles.at(desk), MouseProfile());
    }
}

TEST_F(MouseOlderSettingsTest, AProfileFileThatReadsAgainIsTakenUpWithoutAUserAct) {
    // With the settings readable, and with both files unreadable at launch and a mouse moved while kivo was away.
    const std::string before = "location:12:345:USB:7", after = "location:12:345:USB:9";
    for (bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "a moved mouse, both files unreadable" : "the profile file alone");
        controller.reset();
        platform::clearFileFaults(platform::machineRoot());
        platform::UserDefaults::forgetMachineDomains();
        platform::writeState("defaults/com.kivokit.app",
                             {{"migratedMouseAccelerationV2", platform::DefaultValue::boolean(true).toJSON()}});
        writeProfiles({1, {{before, scrollProfile(2.0, true)}}});
        remember(before);
        defaults.set("selectedMouseDeviceID", platform::DefaultValue::string(before));
        platform::UserDefaults::forgetMachineDomains();
        if (moved) failSettings();
        failReads(std::nullopt);
        // The mouse is listed under the new key when moved, else under its old one.
        const std::string now = moved ? after : before;
        mice = std::vector{listed(now, "Twin", 1)};
        auto& mouse = start();
        ASSERT_EQ(mouse.selectedMouseID(), now);
        if (moved) readSettings();
        // Only the profile file's fault is cleared, and no activation follows.
        platform::clearFileFaults(platform::machineRoot(), "mouse-profiles.json");
        // One watch interval is enough for the watch to read the file and apply its profile.
        time.advance(storeWatchInterval);
        time.runUntilIdle();
        EXPECT_EQ(mouse.currentProfile(), scrollProfile(2.0, true));
        EXPECT_TRUE(mouse.tap().isInstalled());
        EXPECT_EQ(storedProfiles().profiles.at(now), scrollProfile(2.0, true)) << "in the file, without a relaunch";
    }
}

} // namespace
} // namespace kivo
