// A file followed by change notification: what another process does to it is told on the scheduler given.
#include "platform/core/FileWatch.h"

#include "common/AtomicFile.h"
#include "common/VirtualTime.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kivo::platform {
namespace {

class FileWatchTest : public ::testing::Test {
  protected:
    // Lets the calls on their way run until one came; false when none came within the bound.
    bool told() {
        const int before = calls;
        return test::waitUntil([&] {
            main.runUntilIdle();
            return calls > before;
        });
    }

    test::TempFolder scratch;
    std::filesystem::path folder = scratch.path() / "kivo";
    std::filesystem::path file = folder / "display-profiles.json";
    VirtualScheduler main;
    int calls = 0;
};

TEST_F(FileWatchTest, AWriteInPlaceARenameOverAndARemovalAreEachTold) {
    std::filesystem::create_directories(folder);
    FileWatch watch(file, main, [this] { ++calls; });
    ASSERT_TRUE(watch.rearm());

    std::ofstream(file) << "{}";
    EXPECT_TRUE(told()) << "written in place";
    writeFileAtomically(file, "{\"version\": 1}");
    EXPECT_TRUE(told()) << "replaced by a rename";
    writeFileAtomically(file, "{\"version\": 2}");
    EXPECT_TRUE(told()) << "the file a rename put there is followed too";
    std::filesystem::remove(file);
    EXPECT_TRUE(told()) << "removed";
}

TEST_F(FileWatchTest, AFolderMadeAfterTheWatchOrMadeAgainIsWatchedFromTheNextRearm) {
    FileWatch watch(file, main, [this] { ++calls; });
    EXPECT_FALSE(watch.rearm()) << "no folder yet";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(watch.rearm());
    std::ofstream(file) << "{}";
    EXPECT_TRUE(told());

    std::filesystem::remove_all(folder);
    EXPECT_TRUE(told()) << "the file went with its folder";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(watch.rearm());
    std::ofstream(file) << "{}";
    EXPECT_TRUE(told());
}

TEST_F(FileWatchTest, NothingIsCalledOnceTheWatchIsGone) {
    std::filesystem::create_directories(folder);
    auto watch = std::make_unique<FileWatch>(file, main, [this] { ++calls; });
    std::ofstream(file) << "{}";
    // The call is on its way (or about to be) when the watch goes.
    watch.reset();
    main.runUntilIdle();
    EXPECT_EQ(calls, 0);
}

} // namespace
} // namespace kivo::platform
