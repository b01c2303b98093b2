#include "platform/control/HidControl.h"
#include "platform/core/Journal.h"
#include "platform/core/Machine.h"
#include "platform/services/BackgroundActivity.h"
#include "platform/services/Hid.h"
#include "platform/services/LoginItems.h"
#include "platform/services/Workspace.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

namespace kivo::platform {
namespace {
using nlohmann::json;

constexpr std::uint64_t mouseID = 4294968303ull;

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
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& root)> before; // while the journal still works
        std::function<void()> change;                                  // must not throw
        std::function<void()> check;
    };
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
             EXPECT_EQ(backgroundActivities(), (std::vector<BackgroundActivity>{{token, getpid(), 1, "Watching"}}));
         }},
        {"ending a background activity", [&](const auto&) { token = beginBackgroundActivity(1, "Watching"); },
         [&] { endBackgroundActivity(token); }, [] { EXPECT_TRUE(backgroundActivities().empty()); }},
        {"registering the login item", [](const auto&) {}, [] { loginItems::registerMainApp(); },
         [] { EXPECT_EQ(loginItems::mainAppStatus(), LoginItemStatus::enabled); }},
        {"hiding an application",
         [](const auto&) {
             workspace::registerCurrentApplication("com.example.test", "Test", "/Applications/Test.app",
                                                   ActivationPolicy::regular);
         },
         [] { workspace::setHidden(getpid(), true); },
         [] { EXPECT_TRUE(workspace::runningApplication(getpid())->hidden); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempMachine machine;
        c.before(machine.root());
        // A journal that cannot be appended to.
        std::filesystem::remove(machine.root() / "events.jsonl");
        std::filesystem::create_directory(machine.root() / "events.jsonl");
        ASSERT_THROW(postJournalEvent("test.probe"), MachineError);

        EXPECT_NO_THROW(c.change());
        c.check();
    }
}

} // namespace
} // namespace kivo::platform
