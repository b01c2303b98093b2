#include "platform/services/UserFiles.h"
#include "platform/control/FileFaults.h"
#include "platform/core/Paths.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace kivo::platform {
namespace {

// The application-support folder of a fresh machine with a document in it.
class UserFilesTest : public ::testing::Test {
  protected:
    UserFilesTest() {
        std::filesystem::create_directories(folder);
        writeUserFileAtomically(profiles, "old");
    }
    // The folder's entries, to see that a failed write leaves no temporary file.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The error number the call failed with, 0 when it did not fail.
    static int errorOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const FileError& error) {
            return error.error();
        }
        return 0;
    }

    test::TempMachine machine;
    std::filesystem::path folder = resolvePlatformPath(applicationSupportPlatformPath()) / "kivo";
    std::filesystem::path profiles = folder / "mouse-profiles.json";
    std::filesystem::path aside = folder / "mouse-profiles-unreadable-1.json";
};

TEST_F(UserFilesTest, WithoutFaultsTheyReadWriteAndRenameAsTheFileSystemDoes) {
    writeUserFileAtomically(profiles, "{\"version\":1}\n");
    EXPECT_EQ(readUserFile(profiles), std::optional<std::string>("{\"version\":1}\n"));
    struct stat info {};
    ASSERT_EQ(stat(profiles.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    renameUserFile(profiles, aside);
    EXPECT_EQ(readUserFile(profiles), std::nullopt);
    EXPECT_EQ(readUserFile(aside), std::optional<std::string>("{\"version\":1}\n"));
    EXPECT_EQ(errorOf([&] { renameUserFile(profiles, aside); }), ENOENT);
}

// The folder deleted while kivo runs (Application Support with it) is made again, private, by the store's next
// write.
TEST_F(UserFilesTest, AStoresFolderDeletedWhileKivoRunsIsMadeAgainPrivateAtTheNextWrite) {
    std::filesystem::remove_all(folder.parent_path());
    UserFileVersion known;
    writeUserDocument(profiles, "{\"version\":1}\n", 0600, PermissionFailure::failsTheWrite, &known,
                      [] { return std::string("aside"); }, {});
    EXPECT_EQ(readUserFile(profiles), std::optional<std::string>("{\"version\":1}\n"));
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// A store takes up what its file holds: a sound document found changed by a look, or by a write, is what the
// store holds from then on, with the store's own changes since on top.
TEST_F(UserFilesTest, ADocumentChangedOutsideTheStoreIsWhatItHoldsWithItsOwnChangesOnTop) {
    const UserDocumentForm form = [](const nlohmann::json& document) -> std::optional<std::string> {
        if (!document.is_object() || !document.contains("version")) return std::nullopt;
        return document.dump();
    };
    writeUserFileAtomically(profiles, R"({"version":1,"a":1,"b":1})");
    FileStamp stamp;
    ASSERT_TRUE(readUserFile(profiles, &stamp));
    UserFileVersion known = stamp;
    std::string held = R"({"version":1,"a":2,"b":1})"; // the store changed "a"
    auto adopt = [&](const std::string& document) { held = document; };

    // Another program changes "b" and adds "c": the look takes them up beside the store's "a".
    writeUserFileAtomically(profiles, R"({"version":1,"a":1,"b":3,"c":4})");
    EXPECT_FALSE(lookAtUserDocument(
        profiles, known, form, [&] { return held; }, adopt));
    EXPECT_EQ(nlohmann::json::parse(held), nlohmann::json::parse(R"({"version":1,"a":2,"b":3,"c":4})"));
    // Looked at once: the same file is not taken up again.
    held = R"({"version":1,"a":5,"b":3,"c":4})";
    EXPECT_FALSE(lookAtUserDocument(
        profiles, known, form, [&] { return held; }, adopt));
    EXPECT_EQ(nlohmann::json::parse(held)["a"], 5);

    // Another program deletes "c"; the store writes: the merge reaches the file and the store alike.
    writeUserFileAtomically(profiles, R"({"version":1,"a":1,"b":3})");
    writeUserDocument(
        profiles, held, 0600, PermissionFailure::failsTheWrite, &known, [] { return std::string("aside"); }, {}, form,
        adopt);
    const auto merged = nlohmann::json::parse(R"({"version":1,"a":5,"b":3})");
    EXPECT_EQ(nlohmann::json::parse(*readUserFile(profiles)), merged);
    EXPECT_EQ(nlohmann::json::parse(held), merged);

    // Damaged afterwards: the look says so, and what the store writes over it is the last good document.
    writeUserFileAtomically(profiles, "garbage{");
    EXPECT_TRUE(lookAtUserDocument(
        profiles, known, form, [&] { return held; }, adopt));
    writeUserDocument(
        profiles, held, 0600, PermissionFailure::failsTheWrite, &known, [] { return std::string("aside"); }, {}, form,
        adopt);
    EXPECT_EQ(nlohmann::json::parse(*readUserFile(profiles)), merged);
    EXPECT_EQ(readUserFile(folder / "aside"), std::optional<std::string>("garbage{"));
}

TEST_F(UserFilesTest, AFaultFailsItsOperationTheChosenNumberOfTimesAndChangesNothing) {
    struct Case {
        FileOperation operation;
        int error;
        std::function<void()> call;
    };
    for (const Case& c : std::vector<Case>{
             {FileOperation::read, EACCES, [&] { readUserFile(profiles); }},
             {FileOperation::write, ENOSPC, [&] { writeUserFileAtomically(profiles, "new"); }},
             {FileOperation::rename, EIO, [&] { writeUserFileAtomically(profiles, "new"); }},
             {FileOperation::rename, EXDEV, [&] { renameUserFile(profiles, aside); }},
             {FileOperation::permissions, EPERM, [&] { writeUserFileAtomically(profiles, "new"); }},
         }) {
        auto name = fileOperationName(c.operation) + " " + errorNumberName(c.error);
        writeUserFileAtomically(profiles, "old");
        setFileFault(machine.root(), {"mouse-profiles.json", c.operation, c.error, 2});
        auto before = entries();
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                c.call();
                ADD_FAILURE() << name << ": no failure";
            } catch (const FileError& error) {
                EXPECT_EQ(error.error(), c.error) << name;
                EXPECT_NE(std::string(error.what()).find(profiles.string()), std::string::npos) << error.what();
                EXPECT_NE(std::string(error.what()).find(std::strerror(c.error)), std::string::npos) << error.what();
            }
            EXPECT_EQ(entries(), before) << name << ": a failed operation leaves the folder as it was";
            EXPECT_EQ(readFileIfExists(profiles), std::optional<std::string>("old")) << name;
        }
        EXPECT_EQ(errorOf(c.call), 0) << name << ": the third time it works";
        EXPECT_TRUE(fileFaults(machine.root()).empty()) << name;
        std::filesystem::remove(aside);
    }
}

TEST_F(UserFilesTest, OnlyAMissingFileIsAbsentAndEveryOtherReadFailureIsAnError) {
    setFileFault(machine.root(), {"mouse-profiles.json", FileOperation::read, ENOENT, 1});
    EXPECT_EQ(readUserFile(profiles), std::nullopt);
    setFileFault(machine.root(), {"mouse-profiles.json", FileOperation::read, EIO, 1});
    EXPECT_EQ(errorOf([&] { readUserFile(profiles); }), EIO);
    // A real failure, not only an injected one: a folder where the document should be.
    std::filesystem::create_directory(folder / "display-profiles.json");
    EXPECT_EQ(errorOf([&] { readUserFile(folder / "display-profiles.json"); }), EISDIR);
    EXPECT_EQ(readUserFile(folder / "missing.json"), std::nullopt);
}

TEST_F(UserFilesTest, PatternsNameFilesByNameByPathInApplicationSupportOrByPlatformPath) {
    test::TempFolder outside;
    auto hostFile = outside.write("mouse-profiles.json", "host");
    auto display = folder / "display-profiles.json";
    writeUserFileAtomically(display, "display");
    for (const std::string& pattern :
         {std::string("mouse-profiles.json"), std::string("mouse-*.json"), std::string("kivo/mouse-profiles.json"),
          applicationSupportPlatformPath() + "/kivo/mouse-profiles.json",
          std::string("/Users/*/mouse-profiles.json")}) {
        // Until cleared when no count is given.
        setFileFault(machine.root(), {pattern, FileOperation::read, EACCES, std::nullopt});
        for (int attempt = 0; attempt < 3; ++attempt)
            EXPECT_EQ(errorOf([&] { readUserFile(profiles); }), EACCES) << pattern;
        EXPECT_EQ(readUserFile(display), std::optional<std::string>("display")) << pattern;
        // Files outside the machine are the host's and never faulted.
        EXPECT_EQ(readUserFile(hostFile), std::optional<std::string>("host")) << pattern;
        EXPECT_EQ(clearFileFaults(machine.root(), pattern), 1) << pattern;
        EXPECT_EQ(readUserFile(profiles), std::optional<std::string>("old")) << pattern;
    }
}

TEST_F(UserFilesTest, TheFaultTableIsTheMachinesFileFaultsFile) {
    setFileFault(machine.root(), {"*.json", FileOperation::write, EROFS, 3});
    setFileFault(machine.root(), {"*.json", FileOperation::read, 5, std::nullopt});
    EXPECT_TRUE(std::filesystem::exists(machine.root() / "file-faults.json"));
    auto faults = fileFaults(machine.root());
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_EQ(faults[0].operation, FileOperation::read);
    EXPECT_EQ(faults[0].error, EIO);
    EXPECT_EQ(faults[0].remaining, std::nullopt);
    EXPECT_EQ(faults[1].operation, FileOperation::write);
    EXPECT_EQ(faults[1].remaining, 3);
    EXPECT_EQ(clearFileFaults(machine.root(), "*.json", FileOperation::write), 1);
    EXPECT_EQ(fileFaults(machine.root()).size(), 1u);
    EXPECT_EQ(clearFileFaults(machine.root()), 1);
    EXPECT_TRUE(fileFaults(machine.root()).empty());
}

TEST(ErrorNumberNames, KnownNamesAndNumbersBothWays) {
    EXPECT_EQ(errorNumberNamed("EACCES"), EACCES);
    EXPECT_EQ(errorNumberNamed("28"), 28);
    EXPECT_EQ(errorNumberName(ENOSPC), "ENOSPC");
    EXPECT_EQ(errorNumberName(4000), "4000");
    for (const std::string bad : {"", "EWHAT", "0", "-1", "5x", "99999"})
        EXPECT_EQ(errorNumberNamed(bad), std::nullopt) << bad;
}

} // namespace
} // namespace kivo::platform
