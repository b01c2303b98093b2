#include "core/base/AppSupport.h"

#include "platform/core/Paths.h"
#include "platform/services/DomainErrors.h"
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

// Each build keeps its documents apart as it keeps its settings: two bundles share a folder exactly when they
// share the application's settings domain. The main build's and the ".next" build's folders keep their names.
TEST(AppSupport, FolderNameFollowsTheBundleIdentifier) {
    struct Case {
        std::string info;
        std::string name;
    };
    const std::vector<Case> cases{
        {R"({"CFBundleIdentifier": "com.kivokit.app.next"})", "kivo-next"},
        {R"({"CFBundleIdentifier": "com.kivokit.app"})", "kivo"},
        {R"({"CFBundleIdentifier": "com.kivokit.app.next.beta"})", "kivo.com.kivokit.app.next.beta"},
        {R"({"CFBundleIdentifier": "COM.KIVOKIT.APP.NEXT"})", "kivo.COM.KIVOKIT.APP.NEXT"},
        // Identifiers spelled as the other builds' folders still get folders of their own.
        {R"({"CFBundleIdentifier": "kivo"})", "kivo.kivo"},
        {R"({"CFBundleIdentifier": "kivo-next"})", "kivo.kivo-next"},
        // An identifier that cannot name a file is the main build's, as its settings are.
        {R"({"CFBundleIdentifier": "../elsewhere"})", "kivo"},
        {R"({"CFBundleIdentifier": 7})", "kivo"},
        {R"({})", "kivo"},
        {"not json", "kivo"},
    };
    std::vector<std::pair<std::string, std::string>> domainAndFolder;
    for (const Case& c : cases) {
        TempBundle bundle(c.info);
        EXPECT_EQ(appSupportFolderName(), c.name) << c.info;
        domainAndFolder.emplace_back(platform::applicationDomainName(), appSupportFolderName());
    }
    for (std::size_t i = 0; i < cases.size(); ++i)
        for (std::size_t j = 0; j < cases.size(); ++j)
            EXPECT_EQ(domainAndFolder[i].first == domainAndFolder[j].first,
                      domainAndFolder[i].second == domainAndFolder[j].second)
                << cases[i].info << " and " << cases[j].info;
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
