#include "platform/services/Workspace.h"
#include "common/AtomicFile.h"
#include "platform/core/Journal.h"
#include "platform/core/Paths.h"
#include "platform/core/StateStore.h"
#include "platform/services/Accessibility.h"
#include "support/StandInParent.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace kivo {
namespace {

namespace workspace = platform::workspace;
using platform::ActivationPolicy;

pid_t endedProcess() {
    test::StandInParent process;
    process.kill();
    return process.pid();
}

void addEntry(nlohmann::json entry) {
    platform::updateState("workspace", [&](nlohmann::json& state) { state["applications"].push_back(entry); });
}

TEST(Workspace, ARealProcessCountsAsTerminatedOnceItsPidIsGoneOrReused) {
    test::TempMachine machine;
    pid_t ended = endedProcess();
    addEntry({{"pid", ended}, {"bundleIdentifier", "com.kivokit.app"}, {"simulated", false}});
    // This process's pid, but recorded with another start time: a reused pid.
    addEntry({{"pid", getpid()}, {"bundleIdentifier", "com.kivokit.app"}, {"simulated", false}, {"startTime", 1u}});
    auto apps = workspace::runningApplications("com.kivokit.app");
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_TRUE(apps[0].terminated);
    EXPECT_TRUE(apps[1].terminated);
    EXPECT_FALSE(workspace::activate(ended));

    // Registering drops ended processes and replaces the stale entry of this pid.
    auto self = workspace::registerCurrentApplication("com.kivokit.app", "kivo", "/Applications/kivo.app",
                                                      ActivationPolicy::regular);
    EXPECT_FALSE(self.terminated);
    apps = workspace::runningApplications("com.kivokit.app");
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].pid, getpid());
    EXPECT_FALSE(apps[0].terminated);
    // Simulated applications are kept.
    EXPECT_EQ(workspace::runningApplications("com.apple.finder").size(), 1u);
}

TEST(Workspace, ActivationPolicyHidingAndActivationAreStateOfTheRunningApplication) {
    test::TempMachine machine;
    workspace::registerCurrentApplication("com.kivokit.app", "kivo", "", ActivationPolicy::regular);
    EXPECT_TRUE(workspace::activate(getpid()));
    EXPECT_EQ(workspace::frontmostApplication()->pid, getpid());
    workspace::setActivationPolicy(getpid(), ActivationPolicy::accessory);
    workspace::setHidden(getpid(), true);
    auto self = workspace::runningApplication(getpid());
    EXPECT_EQ(self->activationPolicy, ActivationPolicy::accessory);
    EXPECT_TRUE(self->hidden);
    EXPECT_FALSE(self->active);
    // Activating unhides, and exactly one application is active.
    EXPECT_TRUE(workspace::activate(getpid()));
    int active = 0;
    for (const auto& app : workspace::runningApplications()) active += app.active;
    EXPECT_EQ(active, 1);
    EXPECT_FALSE(workspace::runningApplication(getpid())->hidden);
}

std::vector<std::uint32_t> onScreenNumbers() {
    std::vector<std::uint32_t> numbers;
    for (const auto& window : workspace::onScreenWindows()) numbers.push_back(window.number);
    return numbers;
}

TEST(Workspace, TheApplicationsOwnWindowsAreListedOrderedAndReachedThroughAccessibility) {
    test::TempMachine machine;
    workspace::registerCurrentApplication("com.kivokit.app", "kivo", "", ActivationPolicy::regular);
    auto main = workspace::addOwnWindow({"kivo", 0, true, 150, 100, 600, 400});
    auto settings = workspace::addOwnWindow({"Settings", 0, true, 170, 120, 500, 300});
    EXPECT_GT(main, 206u);
    EXPECT_GT(settings, main);
    EXPECT_EQ(onScreenNumbers(), (std::vector<std::uint32_t>{settings, main, 201, 202, 203, 205, 204, 206}));
    auto front = workspace::onScreenWindows().front();
    EXPECT_EQ(front.ownerPid, getpid());
    EXPECT_EQ(front.ownerName, "kivo");
    EXPECT_EQ(front.layer, 0);

    EXPECT_TRUE(workspace::orderWindowBelow(main, 202));
    EXPECT_TRUE(workspace::orderWindowBelow(settings, 201));
    EXPECT_EQ(onScreenNumbers(), (std::vector<std::uint32_t>{201, settings, 202, main, 203, 205, 204, 206}));
    // Only a window of this process moves, and only below a window that is listed.
    EXPECT_FALSE(workspace::orderWindowBelow(201, main));
    EXPECT_FALSE(workspace::orderWindowBelow(main, 999));
    EXPECT_FALSE(workspace::orderWindowBelow(main, main));
    workspace::orderOwnWindowFront(201);
    workspace::removeOwnWindow(202);
    EXPECT_EQ(onScreenNumbers(), (std::vector<std::uint32_t>{201, settings, 202, main, 203, 205, 204, 206}));

    workspace::orderOwnWindowFront(main);
    workspace::updateOwnWindow(settings, {"Settings", 0, false, 170, 120, 500, 300});
    EXPECT_EQ(onScreenNumbers(), (std::vector<std::uint32_t>{main, 201, 202, 203, 205, 204, 206}));

    // Accessibility reaches what the application draws: the window server moves it at once, and the
    // requests only the application can carry out leave its entry alone; each reaches it by the journal.
    platform::AXValue windows;
    ASSERT_EQ(platform::ax::copyAttribute(platform::ax::application(getpid()), platform::axName::windows, windows),
              platform::AXError::success);
    EXPECT_EQ(std::get<std::vector<platform::AXElement>>(windows).size(), 2u);
    platform::AXElement hit;
    ASSERT_EQ(platform::ax::elementAtPosition(platform::ax::systemWide(), 160, 110, hit), platform::AXError::success);
    EXPECT_EQ(hit.pid, getpid());
    const platform::AXElement mainElement{platform::AXElement::Kind::window, getpid(), main, 0};
    auto from = platform::journalEnd();
    EXPECT_EQ(platform::ax::setAttribute(mainElement, platform::axName::position, platform::AXPoint{10, 30}),
              platform::AXError::success);
    EXPECT_EQ(platform::ax::setAttribute(mainElement, platform::axName::minimized, true), platform::AXError::success);
    EXPECT_EQ(platform::ax::performAction({platform::AXElement::Kind::closeButton, getpid(), main, 0},
                                          platform::axName::press),
              platform::AXError::success);
    EXPECT_EQ(workspace::onScreenWindows().front().number, main);
    EXPECT_EQ(workspace::onScreenWindows().front().x, 10);
    EXPECT_EQ(platform::readJournal(from, "ax.write").size(), 3u);

    // The windows leave with their process.
    workspace::unregisterApplication(getpid());
    EXPECT_EQ(onScreenNumbers(), (std::vector<std::uint32_t>{201, 202, 203, 205, 204, 206}));
    // The off-screen one too.
    EXPECT_EQ(platform::readState("workspace")["windows"].size(), 6u);
}

// An application that could not enter itself at launch (the list could not be read) shows its windows
// meanwhile: they stay when it enters, while those an earlier process of its pid left go.
TEST(Workspace, WindowsListedBeforeTheApplicationEntersItselfStayWhenItDoes) {
    test::TempMachine machine;
    auto early = workspace::addOwnWindow({"kivo", 0, true, 150, 100, 600, 400});
    workspace::registerCurrentApplicationUnlessRunning("com.kivokit.app", "kivo", "", ActivationPolicy::regular);
    EXPECT_EQ(onScreenNumbers().front(), early);
    workspace::registerCurrentApplication("com.kivokit.app", "kivo", "", ActivationPolicy::regular);
    EXPECT_EQ(onScreenNumbers().front(), early);

    // This pid, recorded with another start time: an earlier process, whose windows went with it.
    platform::updateState("workspace", [&](nlohmann::json& state) {
        state["applications"] = nlohmann::json::array();
        state["applications"].push_back(
            {{"pid", getpid()}, {"bundleIdentifier", "com.kivokit.app"}, {"simulated", false}, {"startTime", 1u}});
    });
    workspace::registerCurrentApplication("com.kivokit.app", "kivo", "", ActivationPolicy::regular);
    EXPECT_NE(onScreenNumbers().front(), early);
}

TEST(Workspace, TheTrashKeepsEveryItemUnderAFreeName) {
    test::TempMachine machine;
    test::TempFolder folder;
    auto first = folder.write("a/kivo.app/Contents/Info.json", "{}");
    auto moved = workspace::moveToTrash(folder.path() / "a" / "kivo.app");
    folder.write("b/kivo.app/Contents/Info.json", "{\"second\":true}");
    auto movedAgain = workspace::moveToTrash(folder.path() / "b" / "kivo.app");
    EXPECT_EQ(moved.filename(), "kivo.app");
    EXPECT_EQ(movedAgain.filename(), "kivo 2.app");
    EXPECT_EQ(readFileIfExists(movedAgain / "Contents" / "Info.json"), std::optional<std::string>("{\"second\":true}"));
    EXPECT_EQ(moved.parent_path(), platform::resolvePlatformPath(platform::trashPlatformPath()));
    EXPECT_FALSE(std::filesystem::exists(first));
}

TEST(Workspace, TheInstanceLockIsHeldByOneHolderAtATime) {
    test::TempMachine machine;
    auto held = platform::InstanceLock::tryAcquire("com.kivokit.app");
    ASSERT_TRUE(held);
    // flock is per open file: a second open in this process is refused as another process would be.
    EXPECT_FALSE(platform::InstanceLock::tryAcquire("com.kivokit.app"));
    EXPECT_TRUE(platform::InstanceLock::tryAcquire("com.kivokit.app.next"));
    held.reset();
    EXPECT_TRUE(platform::InstanceLock::tryAcquire("com.kivokit.app"));
}

// A lock that cannot be had at all is a machine error, never taken for a lock another instance holds.
TEST(Workspace, AnUnusableInstanceLockIsAMachineError) {
    for (const auto& [name, putInPlace] : test::instanceLockObstacles()) {
        SCOPED_TRACE(name);
        test::TempMachine machine;
        putInPlace(machine.root());
        EXPECT_THROW(platform::InstanceLock::tryAcquire("com.kivokit.app"), platform::MachineError);
    }
}

// Looked at and entered in one change of the workspace: only a live instance of the same identifier in
// another process keeps this one out.
TEST(Workspace, RegisteringUnlessRunningEntersOnlyWhenNoOtherLiveInstanceIsListed) {
    test::TempMachine machine;
    auto enter = [] {
        return workspace::registerCurrentApplicationUnlessRunning("com.kivokit.app", "kivo", "",
                                                                  ActivationPolicy::regular);
    };
    test::StandInParent other;
    addEntry({{"pid", endedProcess()}, {"bundleIdentifier", "com.kivokit.app"}, {"simulated", false}});
    addEntry({{"pid", 9001}, {"bundleIdentifier", "com.kivokit.app"}, {"terminated", true}});
    addEntry({{"pid", other.pid()}, {"bundleIdentifier", "com.kivokit.app.next"}, {"simulated", false}});
    EXPECT_FALSE(enter().has_value());
    EXPECT_TRUE(workspace::runningApplication(getpid()));
    // Entering again replaces this process's own entry.
    EXPECT_FALSE(enter().has_value());

    workspace::unregisterApplication(getpid());
    addEntry({{"pid", other.pid()}, {"bundleIdentifier", "com.kivokit.app"}, {"simulated", false}});
    auto running = enter();
    ASSERT_TRUE(running);
    EXPECT_EQ(running->pid, other.pid());
    EXPECT_FALSE(workspace::runningApplication(getpid()));
}

} // namespace
} // namespace kivo
