#include "platform/core/Process.h"
#include "platform/services/Bundle.h"
#include "support/Property.h"
#include "support/TestSupport.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kivo::test {
namespace {

bool running(pid_t pid) {
    for (const auto& process : childProcesses(getpid()))
        if (process.pid == pid) return process.state != 'Z';
    return false;
}

TEST(TempMachine, EndsAProcessLeftOnItAndFailsTheTestBeforeTheFolderGoes) {
    ::testing::TestPartResultArray failures;
    pid_t left = -1;
    std::filesystem::path root;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        TempMachine machine;
        root = machine.root();
        // Follows the machine's journal until it is stopped.
        int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
        platform::SpawnRequest request;
        request.executable = simPath();
        request.arguments = {"events", "--follow"};
        request.stdoutFd = devNull;
        left = platform::spawnProcess(request);
        close(devNull);
        ASSERT_TRUE(waitUntil([&] { return !processesOnMachine(root).empty(); }));
    }
    // Killed: a process in its last moments no longer shows its environment but is not yet a zombie.
    EXPECT_TRUE(waitUntil([&] { return !running(left); }));
    ASSERT_EQ(failures.size(), 1);
    EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("left running on the test's machine"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(root));
    waitpid(left, nullptr, 0);
}

// A test that makes its own bundle leaves the main bundle as it found it, so the next test in the same
// process does not run with the build's bundle (and its tools) by chance.
TEST(TempBundle, IsTheMainBundleWhileItLastsThenTheOneBeforeIt) {
    const auto before = platform::Bundle::main().path();
    const std::filesystem::path other = "/Applications/Other.app";
    platform::Bundle::setMainBundlePath(other);
    {
        TempBundle bundle("{}");
        EXPECT_EQ(platform::Bundle::main().path(), bundle.path());
    }
    EXPECT_EQ(platform::Bundle::main().path(), other);
    platform::Bundle::setMainBundlePath(before);
}

// A run without a seed draws the same sequences every time, so a test run never fails on a sequence no change
// touched; a seed given (scripts/property's fresh one, or one a failure printed) draws its own.
TEST(PropertySeed, APlainRunDrawsTheSameSequencesEveryTimeAndAGivenSeedItsOwn) {
    auto draw = [] {
        std::vector<int> drawn;
        checkProperty([&] { drawn.push_back(*rc::gen::arbitrary<int>()); }, 20);
        return drawn;
    };
    std::optional<std::string> given;
    if (const char* seed = std::getenv("KIVO_PROPERTY_SEED")) given = seed;
    unsetenv("KIVO_PROPERTY_SEED");
    const auto plain = draw();
    EXPECT_EQ(draw(), plain);
    setenv("KIVO_PROPERTY_SEED", "12345", 1);
    const auto seeded = draw();
    EXPECT_NE(seeded, plain);
    EXPECT_EQ(draw(), seeded);
    if (given)
        setenv("KIVO_PROPERTY_SEED", given->c_str(), 1);
    else
        unsetenv("KIVO_PROPERTY_SEED");
}

} // namespace
} // namespace kivo::test
