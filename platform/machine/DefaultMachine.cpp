#include "platform/machine/DefaultMachine.h"

#include "platform/core/Machine.h"
#include "platform/core/StateStore.h"

#include <filesystem>
#include <fstream>

namespace kivo::platform {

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

void createMachine(const std::filesystem::path& root, bool empty) {
    std::filesystem::create_directories(root);
    // Until the marker below is written, the folder is a machine being made and may be made again.
    std::ofstream(root / creatingMarker).close();
    writeDefaultMachine(root, empty);
    refreshCommandLinks(root);
    // Written last: a folder without it is incomplete and is created again.
    updateState(root, "machine", [&](nlohmann::json& machine) {
        machine["version"] = 1;
        machine["user"] = defaultUserAccountName;
        machine["empty"] = empty;
    });
    std::error_code error;
    std::filesystem::remove(root / creatingMarker, error);
}

} // namespace kivo::platform
