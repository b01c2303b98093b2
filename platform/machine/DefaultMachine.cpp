#include "platform/core/Machine.h"
#include "platform/core/StateStore.h"

#include <filesystem>

namespace kivo::platform {
void writeDefaultKeyboardsAndInputSources(const std::filesystem::path& root, bool empty);
void writeDefaultDisplays(const std::filesystem::path& root, bool empty);
void writeDefaultApplications(const std::filesystem::path& root, bool empty);
void writeDefaultPower(const std::filesystem::path& root, bool empty);
void writeDefaultHardwareBrightness(const std::filesystem::path& root, bool empty);
void writeDefaultGraphics(const std::filesystem::path& root, bool empty);
void writeDefaultNowPlaying(const std::filesystem::path& root, bool empty);

namespace {
void makeFolders(const std::filesystem::path& root) {
    const auto fs = root / "fs";
    const std::string home = std::string("Users/") + defaultUserAccountName;
    for (const auto& folder :
         {home + "/Library/Application Support", home + "/.Trash", std::string("Applications"), std::string("Volumes"),
          std::string("private/etc/sudoers.d"), std::string("usr/bin"), std::string("usr/sbin")})
        std::filesystem::create_directories(fs / folder);
    std::filesystem::create_directories(root / "defaults");
}

void writePermissions(const std::filesystem::path& root, bool empty) {
    updateState(root, "permissions", [&](nlohmann::json& state) {
        state["accessibility"] = !empty;
        state["inputMonitoring"] = !empty;
    });
}
} // namespace

// Each service that has a default state adds its writer here.
void writeDefaultMachine(const std::filesystem::path& root, bool empty) {
    makeFolders(root);
    writePermissions(root, empty);
    writeDefaultKeyboardsAndInputSources(root, empty);
    writeDefaultDisplays(root, empty);
    writeDefaultApplications(root, empty);
    writeDefaultPower(root, empty);
    writeDefaultHardwareBrightness(root, empty);
    writeDefaultGraphics(root, empty);
    writeDefaultNowPlaying(root, empty);
}

} // namespace kivo::platform
