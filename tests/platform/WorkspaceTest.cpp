#include "platform/services/Workspace.h"
#include "common/AtomicFile.h"
#include "platform/core/Paths.h"
#include "platform/core/StateStore.h"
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

} // namespace
} // namespace kivo
