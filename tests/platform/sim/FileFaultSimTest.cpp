/*
 * Tests the kivo-sim file-fault verbs. These store injected errors by file-name pattern, operation
 * and errno, and the tests check that the application's own readUserFile obeys them in this
 * process. A fault either has a count of uses left or lasts until cleared. The set confirmation,
 * list and show all print it in words. clear with a pattern and an operation removes that one
 * fault, and clear alone removes all the rest.
 */
#include "platform/core/Paths.h"
#include "platform/services/UserFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace kivo::platform {
namespace {

// The profiles file is written before any fault is set, so the read at the end can return its "{}"
// content once the faults are cleared.
TEST(FileFaultSim, SetListShowAndClearAFaultThatTheAppsFileReadsObey) {
    test::TempMachine machine;
    auto profiles = resolvePlatformPath(applicationSupportPlatformPath()) / "kivo" / "display-profiles.json";
    std::filesystem::create_directories(profiles.parent_path());
    writeUserFileAtomically(profiles, "{}");

    auto set = test::runSim({"file-fault", "set", "display-profiles.json", "read", "EACCES", "2"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "File fault: display-profiles.json read EACCES 2 more times\n");
    // With no count the fault lasts until cleared. The errno may be given as a number, here 18,
    // which list prints by name as EXDEV.
    ASSERT_EQ(test::runSim({"file-fault", "set", "kivo/*", "rename", "18"}).status, 0);
    EXPECT_EQ(test::runSim({"file-fault", "list"}).out,
              "display-profiles.json read EACCES 2 more times\nkivo/* rename EXDEV until cleared\n");

    // The faulted read must throw FileError carrying EACCES; if readUserFile returns normally, the
    // test records a failure.
    try {
        readUserFile(profiles);
        ADD_FAILURE() << "read despite the fault";
    } catch (const FileError& error) {
        EXPECT_EQ(error.error(), EACCES);
    }
    // The one read used up one of the two counts, so show reports "1 more time" in the singular.
    auto show = test::runSim({"show"});
    EXPECT_NE(show.out.find("\nFile faults\n  display-profiles.json read EACCES 1 more time\n"), std::string::npos)
        << show.out;

    EXPECT_EQ(test::runSim({"file-fault", "clear", "kivo/*", "rename"}).out, "Cleared 1 file fault\n");
    // clear with no arguments removes whatever remains, here the read fault with one use left.
    EXPECT_EQ(test::runSim({"file-fault", "clear"}).out, "Cleared 1 file fault\n");
    EXPECT_EQ(readUserFile(profiles), std::optional<std::string>("{}"));
    show = test::runSim({"show"});
    EXPECT_NE(show.out.find("\nFile faults\n  (none)\n"), std::string::npos) << show.out;
}

TEST(FileFaultSim, MistakesAreUsageErrors) {
    test::TempMachine machine;
    // Each bad command must exit 2 with a message. The cases include a missing errno, the open
    // operation, an unknown errno name, a count of 0, an empty pattern and an extra argument to
    // list.
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"file-fault"},
             {"file-fault", "break"},
             {"file-fault", "set", "a.json", "read"},
             {"file-fault", "set", "a.json", "open", "EIO"},
             {"file-fault", "set", "a.json", "read", "EWHAT"},
             {"file-fault", "set", "a.json", "read", "EIO", "0"},
             {"file-fault", "set", "", "read", "EIO"},
             {"file-fault", "clear", "a.json", "open"},
             {"file-fault", "list", "extra"},
         }) {
        auto result = test::runSim(arguments);
        EXPECT_EQ(result.status, 2) << arguments.size() << " " << arguments.back();
        EXPECT_FALSE(result.err.empty());
    }
    // None of the rejected commands may leave a fault behind, so list prints nothing.
    EXPECT_EQ(test::runSim({"file-fault", "list"}).out, "");
}

} // namespace
} // namespace kivo::platform
