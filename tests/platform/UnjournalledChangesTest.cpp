/*
 * Checks each service that saves a change and then journals it, when the journal cannot be
 * appended to. Every case runs on its own TempMachine so no state carries over. It first runs
 * `before` while the journal still works, then puts a folder where `events.jsonl` was. It then
 * runs `change`, which must neither throw nor fail, and `check`, which reads the change back
 * through the service's own reader. The two helpers read the built-in display's brightness and
 * find the mouse's HID service by registry ID.
 */
#include "platform/control/BrightnessServiceControl.h"
#include "platform/control/HidControl.h"
#include "platform/core/Journal.h"
#include "platform/core/Machine.h"
#include "platform/services/BackgroundActivity.h"
#include "platform/services/BrightnessService.h"
#include "platform/services/DisplayServer.h"
#include "platform/services/Gamma.h"
#include "platform/services/Hid.h"
#include "platform/services/InputSources.h"
#include "platform/services/LoginItems.h"
#include "platform/services/Workspace.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

namespace kivo::platform {
namespace {
using nlohmann::json;

// The registry ID that `mouseService` and `hidRegistryDevice` look up. The cases rely on the
// machine having a HID service with this ID.
constexpr std::uint64_t mouseID = 4294968303ull;
constexpr DisplayID builtIn = defaultBuiltInDisplayID;
constexpr DisplayID external = defaultExternalDisplayID;

// Starts at -1 so a failed `getBrightness` that writes nothing returns a level no check expects.
// The `EXPECT_EQ` records the failure but still returns.
float builtInBrightness() {
    float level = -1;
    EXPECT_EQ(loadBrightnessService(machineRoot()).getBrightness(builtIn, &level), brightnessSuccess);
    return level;
}

// Returns the first service whose registry ID matches. A null service list is treated like a list
// with no match, and both throw.
HIDServiceClient mouseService() {
    auto services = HIDEventSystemClient::create()->copyServices();
    if (services)
        for (const auto& service : *services)
            if (service.registryID() == mouseID) return service;
    throw std::runtime_error("The machine has no mouse.");
}

// Every service that saves a change and then journals it: a journal that cannot be appended to loses
// the event, while the call reports the change and the change stands.
TEST(UnjournalledChanges, StandAndReportSuccessWhenTheJournalCannotBeAppendedTo) {
    // `before` may post journal events, because it runs before the journal is broken. `change`
    // runs after, so it must survive the failed append itself.
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& root)> before; // while the journal still works
        std::function<void()> change;                                  // must not throw
        std::function<void()> check;
    };
    // Shared by reference between cases. The "beginning" case stores the token for its own check,
    // and the "ending" case sets it in `before` so that `change` has an activity to end.
    std::uint64_t token = 0;
    const std::vector<Case> cases{
        {"a HID property", [](const auto&) {},
         [] { EXPECT_TRUE(mouseService().setProperty(hidMouseAccelerationProperty, 1234)); },
         [] { EXPECT_EQ(hidRegistryDevice(mouseID)->properties[hidMouseAccelerationProperty], json(1234)); }},
        {"a HID property and the resolution it reverts",
         [](const auto& root) { ASSERT_TRUE(setHIDResolutionRevert(root, mouseID, 777)); },
         [] { EXPECT_TRUE(mouseService().setProperty(hidMouseAccelerationProperty, 1234)); },
         [] { EXPECT_EQ(hidRegistryDevice(mouseID)->properties[hidPointerResolutionProperty], json(777)); }},
        {"a HID system parameter", [](const auto&) {},
         [] { EXPECT_TRUE(setHIDSystemParameter("HIDMouseAcceleration", 4096)); },
         [] { EXPECT_EQ(hidSystemParameter("HIDMouseAcceleration"), json(4096)); }},
        {"beginning a background activity", [](const auto&) {}, [&] { token = beginBackgroundActivity(1, "Watching"); },
         [&] {
             // Exactly one activity: the token just returned, this process, kind 1 and the reason
             // given.
             EXPECT_EQ(backgroundActivities(), (std::vector<BackgroundActivity>{{token, getpid(), 1, "Watching"}}));
         }},
        {"ending a background activity", [&](const auto&) { token = beginBackgroundActivity(1, "Watching"); },
         [&] { endBackgroundActivity(token); }, [] { EXPECT_TRUE(backgroundActivities().empty()); }},
        {"registering the login item", [](const auto&) {}, [] { loginItems::registerMainApp(); },
         [] { EXPECT_EQ(loginItems::mainAppStatus(), LoginItemStatus::enabled); }},
        {"hiding an application",
         [](const auto&) {
             // Registers this process as an application first, so `setHidden` and
             // `runningApplication` have an entry for `getpid()`.
             workspace::registerCurrentApplication("com.example.test", "Test", "/Applications/Test.app",
                                                   ActivationPolicy::regular);
         },
         [] { workspace::setHidden(getpid(), true); },
         [] { EXPECT_TRUE(workspace::runningApplication(getpid())->hidden); }},
        {"selecting a keyboard input source", [](const auto&) {},
         [] { EXPECT_EQ(selectInputSource("kivo.keylayout.German"), inputSourceSelected); },
         [] { EXPECT_EQ(currentKeyboardInputSource()->id, "kivo.keylayout.German"); }},
        {"writing gamma tables", [](const auto&) {},
         [] {
             // Halves every sample of the three channels of the system tables. The check compares
             // the last red sample with half of the system value.
             auto tables = systemGammaTables(builtIn);
             for (auto* channel : {&tables.red, &tables.green, &tables.blue})
                 for (auto& value : *channel) value *= 0.5f;
             EXPECT_TRUE(writeGammaTables(builtIn, tables));
         },
         [] {
             // The write must also be recorded as made by this process, not only the table
             // contents.
             EXPECT_EQ(gammaTablesWriter(builtIn), getpid());
             EXPECT_FLOAT_EQ(readGammaTables(builtIn)->red.back(), 0.5f * systemGammaTables(builtIn).red.back());
         }},
        {"a brightness level and its change notice", [](const auto&) {},
         [] {
             auto service = loadBrightnessService(machineRoot());
             ASSERT_EQ(service.setBrightness(builtIn, 0.25f), brightnessSuccess);
             // The change notice goes out after the level is stored. Both steps run with the
             // journal broken.
             service.brightnessChanged(builtIn, 0.25);
         },
         [] { EXPECT_FLOAT_EQ(builtInBrightness(), 0.25f); }},
        {"a brightness level set from outside", [](const auto&) {},
         [] { setServiceBrightnessLevel(machineRoot(), builtIn, 0.375); },
         [] { EXPECT_FLOAT_EQ(builtInBrightness(), 0.375f); }},
        {"a completed display configuration", [](const auto&) {},
         [] {
             // A full begin, origin, complete sequence with permanent scope, so the new origin
             // must be stored and not only held in the configuration.
             DisplayServer server(machineRoot());
             DisplayConfigurationRef configuration;
             ASSERT_EQ(server.beginConfiguration(configuration), displaySuccess);
             ASSERT_EQ(server.configureOrigin(configuration, external, -640, 120), displaySuccess);
             EXPECT_EQ(server.completeConfiguration(configuration, ConfigureScope::permanent), displaySuccess);
         },
         [] {
             auto display = findDisplay(external);
             ASSERT_TRUE(display);
             EXPECT_EQ(display->originX, -640);
             EXPECT_EQ(display->originY, 120);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempMachine machine;
        // `before` gets the machine's root, for helpers such as `setHIDResolutionRevert` that take
        // it.
        c.before(machine.root());
        // A journal that cannot be appended to.
        std::filesystem::remove(machine.root() / "events.jsonl");
        // Removing the file first and creating a folder in its place makes every later append
        // fail.
        std::filesystem::create_directory(machine.root() / "events.jsonl");
        // Proves the journal really is broken before the change runs. Without this, a case whose
        // change never reached the journal would pass for the wrong reason.
        ASSERT_THROW(postJournalEvent("test.probe"), MachineError);

        // The check still runs when the change throws, so both failures show for the case named by
        // `SCOPED_TRACE`.
        EXPECT_NO_THROW(c.change());
        c.check();
    }
}

} // namespace
} // namespace kivo::platform
