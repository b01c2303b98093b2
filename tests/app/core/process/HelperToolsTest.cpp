/*
 * Checks locateHelperTool against a temporary bundle's resources folder, and that the build's
 * bundle path leads to the build's resources directory.
 */
#include "core/process/HelperTools.h"
#include "core/process/CommandRunner.h"

#include "platform/services/Bundle.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

using test::TempBundle;

TEST(HelperTools, FindsExactlyTheNamedResource) {
    TempBundle bundle(R"({"CFBundleIdentifier": "com.kivokit.app"})");
    std::filesystem::create_directories(bundle.resources());
    test::TempFolder scratch;
    std::filesystem::copy_file(scratch.write("tool", "#!/bin/sh\necho tool\n", 0755),
                               bundle.resources() / "kivo-display-helper");
    // A file whose name only begins with the requested name is not a match: the .sh suffix keeps
    // "kivo-color-helper" unlocated.
    std::filesystem::copy_file(scratch.write("other", "x", 0644), bundle.resources() / "kivo-color-helper.sh");

    EXPECT_EQ(locateHelperTool("kivo-display-helper"), bundle.resources() / "kivo-display-helper");
    EXPECT_EQ(locateHelperTool("kivo-color-helper"), std::nullopt);
    EXPECT_EQ(locateHelperTool("kivo-sleep-guardian"), std::nullopt);
    EXPECT_EQ(locateHelperTool(""), std::nullopt);

    // Located, it runs; once it has lost its executable permission it is still located but not run.
    auto tool = locateHelperTool("kivo-display-helper");
    EXPECT_EQ(runCommandChecked(tool->string(), {}), "tool");
    // Mode 0644 removes execute permission. Locating still finds the file by name, while running
    // rejects it as not found.
    std::filesystem::permissions(*tool, std::filesystem::perms(0644));
    EXPECT_EQ(locateHelperTool("kivo-display-helper"), tool);
    try {
        runCommandChecked(tool->string(), {});
        ADD_FAILURE() << "ran a file without executable permission";
    } catch (const CommandError& error) {
        EXPECT_EQ(std::string(error.what()), "Executable not found: " + tool->string());
    }
}

TEST(HelperTools, TheBuildsBundleHoldsTheTools) {
    // KIVO_BUNDLE_DIR and KIVO_BUNDLE_RESOURCES_DIR come from the build; the main bundle set here
    // must report the latter as its resources path.
    platform::Bundle::setMainBundlePath(KIVO_BUNDLE_DIR);
    EXPECT_EQ(platform::Bundle::main().resourcesPath(), std::filesystem::path(KIVO_BUNDLE_RESOURCES_DIR));
}

} // namespace
} // namespace kivo
