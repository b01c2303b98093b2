#include "shell/MoveToApplications.h"

#include "common/AtomicFile.h"
#include "platform/core/Machine.h"
#include "platform/core/Paths.h"
#include "support/JournalReader.h"
#include "support/SaidInWords.h"
#include "support/StandInParent.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace kivo {
namespace {

// A bundle whose executable records that it was started.
void makeBundle(const std::string& platformPath, const std::string& marker) {
    auto bundle = platform::resolvePlatformPath(platformPath);
    std::filesystem::create_directories(bundle / "Contents" / "MacOS");
    std::ofstream(bundle / "Contents" / "Info.json")
        << R"({"CFBundleIdentifier":"com.kivokit.app","CFBundleExecutable":"kivo"})";
    auto executable = bundle / "Contents" / "MacOS" / "kivo";
    // Written aside and renamed, so a reader never sees the file before its line is in it.
    std::ofstream(executable) << "#!/bin/sh\necho " << marker << " > \"$KIVO_PLATFORM_ROOT/launched.part\" && mv "
                              << "\"$KIVO_PLATFORM_ROOT/launched.part\" \"$KIVO_PLATFORM_ROOT/launched\"\n";
    std::filesystem::permissions(executable, std::filesystem::perms(0755));
}

struct ProcessEntry {
    pid_t pid;
    pid_t parent;
    std::string command;
    char state;
};

// The live (not yet reaped) children of a process, from /proc.
std::vector<ProcessEntry> childrenOf(pid_t parent) {
    std::vector<ProcessEntry> children;
    std::error_code error;
    for (const auto& folder : std::filesystem::directory_iterator("/proc", error)) {
        const auto name = folder.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may end while it is read; it is then no child any more.
        std::ifstream file(folder.path() / "stat");
        std::string stat;
        if (!std::getline(file, stat)) continue;
        auto open = stat.find('(');
        auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
        ProcessEntry entry{};
        entry.command = stat.substr(open + 1, close - open - 1);
        entry.state = stat[close + 2];
        std::istringstream fields(stat.substr(close + 4));
        if (!(fields >> entry.parent) || entry.parent != parent) continue;
        entry.pid = static_cast<pid_t>(std::stol(name));
        children.push_back(entry);
    }
    return children;
}

std::optional<pid_t> childNamed(pid_t parent, const std::string& command) {
    for (const auto& child : childrenOf(parent))
        if (child.command == command && child.state != 'Z') return child.pid;
    return std::nullopt;
}

std::vector<std::string> openedPaths() {
    std::vector<std::string> paths;
    for (const auto& event : test::JournalReader().events("workspace.opened")) paths.push_back(event.data["path"]);
    return paths;
}

class MoveToApplications : public ::testing::Test {
  protected:
    MoveToApplicationsPrompt prompt(bool answer) {
        return {[this, answer] {
                    ++asked;
                    return answer;
                },
                [this](const std::string& description) { errors.push_back(description); }};
    }
    void offer(const std::string& bundlePath, bool answer) {
        offerMoveToApplications(bundlePath, prompt(answer),
                                [this](const std::string& path) { relaunched.push_back(path); });
    }
    std::filesystem::path installed() { return platform::resolvePlatformPath("/Applications/kivo.app"); }

    test::TempMachine machine;
    int asked = 0;
    std::vector<std::string> errors;
    std::vector<std::string> relaunched;
};

TEST_F(MoveToApplications, IsOfferedOnlyFromADiskImageOrAQuarantineCopy) {
    struct Case {
        const char* path;
        bool offered;
    };
    const std::vector<Case> cases = {
        {"/Volumes/kivo/kivo.app", true},
        {"/Volumes/My Disk/kivo.app", true},
        {"/private/var/folders/kv/T/AppTranslocation/1A2B/d/kivo.app", true},
        {"/Applications/kivo.app", false},
        {"/Users/alex/Downloads/kivo.app", false},
        {"/Volumes", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        asked = 0;
        offer(c.path, false);
        EXPECT_EQ(asked, c.offered ? 1 : 0);
        EXPECT_EQ(isRunningFromDiskImage(c.path), c.offered);
    }
    // "Not Now" stores nothing and moves nothing: the next launch asks again.
    EXPECT_FALSE(std::filesystem::exists(installed()));
    EXPECT_TRUE(relaunched.empty());
}

TEST_F(MoveToApplications, ConfirmingTrashesTheOlderCopyCopiesTheBundleAndRelaunchesFromApplications) {
    makeBundle("/Volumes/My Disk/kivo.app", "new");
    makeBundle("/Applications/kivo.app", "old");

    offer("/Volumes/My Disk/kivo.app", true);

    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(relaunched, std::vector<std::string>{"/Applications/kivo.app"});
    auto script = readFileIfExists(installed() / "Contents" / "MacOS" / "kivo");
    ASSERT_TRUE(script);
    EXPECT_NE(script->find("echo new"), std::string::npos);
    EXPECT_TRUE(access((installed() / "Contents" / "MacOS" / "kivo").c_str(), X_OK) == 0);
    auto trashed = platform::resolvePlatformPath(platform::trashPlatformPath()) / "kivo.app";
    EXPECT_NE(readFileIfExists(trashed / "Contents" / "MacOS" / "kivo").value_or("").find("echo old"),
              std::string::npos);
    // The copy on the disk image stays where it is.
    EXPECT_TRUE(std::filesystem::exists(platform::resolvePlatformPath("/Volumes/My Disk/kivo.app/Contents/Info.json")));
}

TEST_F(MoveToApplications, AFailureShowsOneErrorAndNeitherCopiesNorRelaunches) {
    makeBundle("/Volumes/kivo/kivo.app", "new");
    makeBundle("/Applications/kivo.app", "old");
    // The Trash cannot take the older copy.
    auto trash = platform::resolvePlatformPath(platform::trashPlatformPath());
    std::filesystem::remove_all(trash);
    std::ofstream(trash) << "not a folder";

    offer("/Volumes/kivo/kivo.app", true);

    EXPECT_EQ(errors.size(), 1u);
    EXPECT_TRUE(relaunched.empty());
    EXPECT_NE(readFileIfExists(installed() / "Contents" / "MacOS" / "kivo").value_or("").find("echo old"),
              std::string::npos);

    // A bundle that is not there cannot be copied either.
    errors.clear();
    std::filesystem::remove_all(installed());
    offer("/Volumes/Gone/kivo.app", true);
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_TRUE(relaunched.empty());
}

// What kept the move from happening is said in words: no path, no system text.
TEST_F(MoveToApplications, AFailureIsSaidInWords) {
    struct Case {
        const char* what;
        // Puts a file where a folder should be; the error that meets it.
        std::string inTheWay;
        int error;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"the Trash cannot take the older copy", platform::trashPlatformPath(), ENOTDIR,
         "The older kivo in the Applications folder could not be moved to the Trash: another file is in the way."},
        {"the Applications folder cannot take the copy", platform::applicationsPlatformPath(), ENOTDIR,
         "kivo could not be copied to the Applications folder: another file is in the way."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempMachine own;
        makeBundle("/Volumes/kivo/kivo.app", "new");
        if (c.inTheWay != platform::applicationsPlatformPath()) makeBundle("/Applications/kivo.app", "old");
        const auto inTheWay = platform::resolvePlatformPath(c.inTheWay);
        std::filesystem::remove_all(inTheWay);
        std::ofstream(inTheWay) << "not a folder";
        errors.clear();
        offer("/Volumes/kivo/kivo.app", true);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], c.message);
        EXPECT_TRUE(test::saidInWords(errors[0], c.error));
    }
}

// The relaunch waits until the old process has ended and then opens the bundle through the machine's
// open command, with a path that has spaces passed as one argument.
TEST_F(MoveToApplications, RelaunchOpensTheBundleOnlyAfterTheOldProcessEnded) {
    makeBundle("/Applications/My Apps/kivo.app", "relaunched");
    test::StandInParent old;

    ASSERT_TRUE(startRelaunchShell("/Applications/My Apps/kivo.app", old.pid()));
    std::optional<pid_t> shell;
    ASSERT_TRUE(test::waitUntil([&] { return (shell = childNamed(getpid(), "sh")).has_value(); }));
    // The shell has found the old process alive and is waiting in its loop: nothing is opened yet.
    ASSERT_TRUE(test::waitUntil([&] { return childNamed(*shell, "sleep").has_value(); }));
    EXPECT_TRUE(openedPaths().empty());
    EXPECT_FALSE(readFileIfExists(platform::machineRoot() / "launched").has_value());

    old.kill();
    ASSERT_TRUE(test::JournalReader().waitFor("workspace.opened"));
    EXPECT_EQ(openedPaths(), std::vector<std::string>{"/Applications/My Apps/kivo.app"});
    ASSERT_TRUE(test::waitUntil([] { return readFileIfExists(platform::machineRoot() / "launched").has_value(); }));
    EXPECT_EQ(*readFileIfExists(platform::machineRoot() / "launched"), "relaunched\n");
    // The shell ends after the open; reap it.
    int status = 0;
    EXPECT_TRUE(test::waitUntil([&] { return waitpid(*shell, &status, WNOHANG) == *shell; }));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(MoveToApplications, RelaunchDoesNotStartWithoutTheMachinesOpenCommand) {
    std::filesystem::remove(platform::resolvePlatformPath("/usr/bin/open"));
    EXPECT_FALSE(startRelaunchShell("/Applications/kivo.app", getpid()));
}

} // namespace
} // namespace kivo
