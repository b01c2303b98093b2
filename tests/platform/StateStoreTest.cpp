#include "platform/core/StateStore.h"
#include "platform/core/Machine.h"
#include "platform/core/Paths.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace kivo::platform {
namespace {

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(StateStore, ConcurrentUpdatesFromManyThreadsLoseNothing) {
    test::TempMachine machine;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 25; ++i)
                updateState("counter", [](nlohmann::json& state) { state["n"] = state.value("n", 0) + 1; });
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(readState("counter")["n"], 100);
}

TEST(StateStore, MalformedFileGivesOneLineErrorNamingItAndIsNotOverwritten) {
    test::TempMachine machine;
    auto file = stateFile(machine.root(), "damaged");
    for (const std::string damaged : {"{\"a\": 1", "[1, 2]", "not json at all"}) {
        std::ofstream(file) << damaged;
        try {
            updateState("damaged", [](nlohmann::json& state) { state["a"] = 2; });
            FAIL() << "no error for " << damaged;
        } catch (const MachineError& error) {
            std::string message = error.what();
            EXPECT_NE(message.find(file.string()), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
        EXPECT_EQ(fileText(file), damaged);
    }
}

TEST(Machine, DefaultMachineIsCreatedOnFirstUseAndResetRecreatesIt) {
    test::TempFolder folder;
    auto root = folder.path() / "nested" / "machine";
    setenv("KIVO_PLATFORM_ROOT", root.c_str(), 1);
    EXPECT_EQ(machineRoot(), root);
    EXPECT_TRUE(std::filesystem::exists(root / "machine.json"));
    EXPECT_TRUE(readState("permissions")["accessibility"].get<bool>());
    updateState("permissions", [](nlohmann::json& state) { state["accessibility"] = false; });
    resetMachine(root, true);
    EXPECT_FALSE(readState("permissions")["accessibility"].get<bool>());
    resetMachine(root, false);
    EXPECT_TRUE(readState("permissions")["accessibility"].get<bool>());
    unsetenv("KIVO_PLATFORM_ROOT");
}

TEST(Paths, PlatformPathsResolveInsideTheMachineAndNothingElseRuns) {
    test::TempMachine machine;
    EXPECT_EQ(resolvePlatformPath("/usr/bin/pmset"), machine.root() / "fs/usr/bin/pmset");
    EXPECT_EQ(resolvePlatformPath("/Volumes/Disk/kivo.app"), machine.root() / "fs/Volumes/Disk/kivo.app");
    EXPECT_EQ(resolvePlatformPath("/tmp/x"), std::filesystem::path("/tmp/x"));
    EXPECT_EQ(platformPathOf(machine.root() / "fs/Applications/kivo.app"), "/Applications/kivo.app");
    EXPECT_FALSE(platformPathOf("/tmp/elsewhere"));
    EXPECT_EQ(applicationSupportPlatformPath(), "/Users/alex/Library/Application Support");

    // A fake command of the machine resolves; a host command the machine lacks is not found.
    ASSERT_TRUE(resolveExecutable("/usr/bin/defaults"));
    EXPECT_EQ(*resolveExecutable("/usr/bin/defaults"), machine.root() / "fs/usr/bin/defaults");
    EXPECT_FALSE(resolveExecutable("/usr/bin/env"));
    EXPECT_FALSE(resolveExecutable("/bin/sh"));
}

} // namespace
} // namespace kivo::platform
