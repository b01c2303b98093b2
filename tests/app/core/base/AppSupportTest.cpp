#include "core/base/AppSupport.h"

#include "platform/core/Paths.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <sys/stat.h>

namespace kivo {
namespace {

using test::TempBundle;

unsigned permissionsOf(const std::filesystem::path& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

TEST(AppSupport, FolderNameFollowsTheBundleIdentifier) {
    struct Case {
        std::string info;
        std::string name;
    };
    for (const Case& c : std::vector<Case>{
             {R"({"CFBundleIdentifier": "com.kivokit.app.next"})", "kivo-next"},
             {R"({"CFBundleIdentifier": "com.kivokit.app"})", "kivo"},
             {R"({"CFBundleIdentifier": "com.kivokit.app.next.beta"})", "kivo"},
             {R"({"CFBundleIdentifier": "COM.KIVOKIT.APP.NEXT"})", "kivo"},
             {R"({"CFBundleIdentifier": 7})", "kivo"},
             {R"({})", "kivo"},
             {"not json", "kivo"},
         }) {
        TempBundle bundle(c.info);
        EXPECT_EQ(appSupportFolderName(), c.name) << c.info;
    }
}

TEST(AppSupport, DirectoryIsInsideTheMachineAndAlwaysPrivate) {
    test::TempMachine machine;
    for (const std::string identifier : {"com.kivokit.app.next", "com.kivokit.app"}) {
        TempBundle bundle(R"({"CFBundleIdentifier": ")" + identifier + R"("})");
        auto expected =
            platform::resolvePlatformPath(platform::applicationSupportPlatformPath()) / appSupportFolderName();
        auto folder = appSupportDirectory();
        EXPECT_EQ(folder, expected);
        EXPECT_EQ(folder.filename(), identifier == "com.kivokit.app.next" ? "kivo-next" : "kivo");
        EXPECT_EQ(folder.string().rfind(machine.root().string(), 0), 0u) << folder;
        EXPECT_TRUE(std::filesystem::is_directory(folder));
        EXPECT_EQ(permissionsOf(folder), 0700u);

        // An existing folder with wider permissions is tightened; its content stays.
        std::filesystem::permissions(folder, std::filesystem::perms(0755));
        test::TempFolder scratch;
        std::filesystem::copy_file(scratch.write("doc.json", "{}"), folder / "display-profiles.json");
        EXPECT_EQ(appSupportDirectory(), folder);
        EXPECT_EQ(permissionsOf(folder), 0700u);
        EXPECT_TRUE(std::filesystem::exists(folder / "display-profiles.json"));
    }
}

// Something else in the folder's place is not the folder: neither it nor what a link points to changes mode.
TEST(AppSupport, AFileOrALinkInTheFoldersPlaceKeepsItsMode) {
    test::TempMachine machine;
    TempBundle bundle(R"({"CFBundleIdentifier": "com.kivokit.app"})");
    const auto place = platform::resolvePlatformPath(platform::applicationSupportPlatformPath()) / "kivo";
    std::filesystem::create_directories(place.parent_path());
    test::TempFolder scratch;
    const auto target = scratch.path() / "elsewhere";
    std::filesystem::create_directory(target);
    struct Case {
        const char* what;
        std::function<void()> make;
        std::filesystem::path modeOf;
    };
    for (const Case& c : std::vector<Case>{
             {"a plain file", [&] { std::ofstream(place) << "not a folder"; }, place},
             {"a link to a folder", [&] { std::filesystem::create_directory_symlink(target, place); }, target},
         }) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(place);
        c.make();
        std::filesystem::permissions(c.modeOf, std::filesystem::perms(0755));
        EXPECT_EQ(appSupportDirectory(), place);
        EXPECT_EQ(permissionsOf(c.modeOf), 0755u);
    }
}

} // namespace
} // namespace kivo
