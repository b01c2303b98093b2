#include "core/base/AppSupport.h"

#include "platform/core/Paths.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace kivo
