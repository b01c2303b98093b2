/*
 * Tests the application support helpers against a temporary bundle and machine root. It covers the
 * folder name chosen from the bundle identifier, creation of a private support directory, lookup
 * of helper tools in the bundle's resources, file type filters, and a file chooser answered
 * through a Qt dialog. TempBundle swaps the main bundle path, so it must outlive every lookup made
 * against it.
 */
#include "core/AppSupport.h"
#include "core/CommandRunner.h"
#include "core/HelperTools.h"

#include "platform/Bundle.h"
#include "platform/Paths.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTimer>

#include <sys/stat.h>

namespace kivo {
namespace {

// Points the main bundle at a temporary bundle folder for one test.
class TempBundle {
  public:
    // Writes Info.json and creates Resources, then points the main bundle at the new folder, so
    // lookups made through the bundle see it.
    explicit TempBundle(const std::string& infoJSON) {
        folder_.write("kivo.app/Contents/Info.json", infoJSON);
        std::filesystem::create_directories(resources());
        platform::Bundle::setMainBundlePath(path());
    }
    // Restores the build's bundle so later tests are unaffected. This runs before folder_ is
    // destroyed, so the path is switched away before the folder is removed.
    ~TempBundle() { platform::Bundle::setMainBundlePath(KIVO_BUNDLE_DIR); }
    std::filesystem::path path() const { return folder_.path() / "kivo.app"; }
    std::filesystem::path resources() const { return path() / "Contents" / "Resources"; }

  private:
    test::TempFolder folder_;
};

// The mask drops the file type bits, keeping the permission, set-id and sticky bits; a failed stat
// gives 0, which no expected mode equals.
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
    // Only the exact identifier with the .next suffix gives kivo-next; a further suffix, different
    // case, a non-string, a missing key or invalid JSON all fall back to kivo.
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
        // rfind from position 0 checks whether the path starts with the machine root.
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

TEST(HelperTools, FindsExactlyTheNamedResource) {
    TempBundle bundle(R"({"CFBundleIdentifier": "com.kivokit.app"})");
    std::filesystem::create_directories(bundle.resources());
    test::TempFolder scratch;
    std::filesystem::copy_file(scratch.write("tool", "#!/bin/sh\necho tool\n", 0755),
                               bundle.resources() / "kivo-display-helper");
    std::filesystem::copy_file(scratch.write("other", "x", 0644), bundle.resources() / "kivo-color-helper.sh");

    // The lookup is by exact file name: kivo-color-helper.sh does not match kivo-color-helper, and
    // an empty name finds nothing.
    EXPECT_EQ(locateHelperTool("kivo-display-helper"), bundle.resources() / "kivo-display-helper");
    EXPECT_EQ(locateHelperTool("kivo-color-helper"), std::nullopt);
    EXPECT_EQ(locateHelperTool("kivo-sleep-guardian"), std::nullopt);
    EXPECT_EQ(locateHelperTool(""), std::nullopt);

    // Located, it runs; once it has lost its executable permission it is still located but not run.
    auto tool = locateHelperTool("kivo-display-helper");
    // echo prints a trailing newline but the result is "tool", so the captured output comes
    // without it.
    EXPECT_EQ(runCommandChecked(tool->string(), {}), "tool");
    std::filesystem::permissions(*tool, std::filesystem::perms(0644));
    // Locating a tool does not look at its executable bit, but running it then fails with a
    // CommandError.
    EXPECT_EQ(locateHelperTool("kivo-display-helper"), tool);
    try {
        runCommandChecked(tool->string(), {});
        ADD_FAILURE() << "ran a file without executable permission";
    } catch (const CommandError& error) {
        EXPECT_EQ(std::string(error.what()), "Executable not found: " + tool->string());
    }
}

TEST(HelperTools, TheBuildsBundleHoldsTheTools) {
    // Sets the path itself so the check does not depend on what earlier tests left behind.
    platform::Bundle::setMainBundlePath(KIVO_BUNDLE_DIR);
    EXPECT_EQ(platform::Bundle::main().resourcesPath(), std::filesystem::path(KIVO_BUNDLE_RESOURCES_DIR));
}

TEST(ChooseFiles, FilterKeepsOnlyExtensionsOfAKnownType) {
    EXPECT_NE(fileTypeFilter({"json"}).find("*.json"), std::string::npos);
    // Unknown extensions are dropped; if none is known, or none is given, the filter is empty.
    auto mixed = fileTypeFilter({"kivo-no-such-type", "json"});
    EXPECT_NE(mixed.find("*.json"), std::string::npos);
    EXPECT_EQ(mixed.find("kivo-no-such-type"), std::string::npos);
    EXPECT_EQ(fileTypeFilter({"kivo-no-such-type"}), "");
    EXPECT_EQ(fileTypeFilter({}), "");
}

// Reuses a running QApplication. A non-widget application that is already running cannot be
// replaced, so nullptr tells the caller to skip. argc and argv are static because Qt needs them to
// stay valid for the application's lifetime, and the application made here is never deleted.
QApplication* application() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return existing;
    if (QCoreApplication::instance()) return nullptr;
    static int argc = 1;
    static char name[] = "kivo-core-tests";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
}

TEST(ChooseFiles, ConfirmingGivesTheChosenFileAndCancellingNothing) {
    if (!application()) GTEST_SKIP() << "another test made a non-widget application";
    test::TempFolder folder;
    auto file = folder.write("mouse-profiles.json", "{}");
    for (bool confirm : {true, false}) {
        // A zero-delay timer fires once chooseFiles has opened its modal dialog and entered its
        // event loop, so the lambda can find and answer the active dialog.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
            if (confirm) {
                dialog->setDirectory(QString::fromStdString(folder.path().string()));
                dialog->selectFile(QString::fromStdString(file.string()));
                static_cast<QDialog*>(dialog)->accept();
            } else {
                dialog->reject();
            }
        });
        auto chosen = chooseFiles({"json"}, false);
        if (confirm) {
            ASSERT_EQ(chosen.size(), 1u);
            // canonical removes differences in spelling and symlinks between the chosen path and
            // the written one.
            EXPECT_EQ(std::filesystem::canonical(chosen[0]), std::filesystem::canonical(file));
        } else {
            EXPECT_TRUE(chosen.empty());
        }
    }
}

} // namespace
} // namespace kivo
