#pragma once

#include "mouse/MouseController.h"
#include "mouse/MouseDevices.h"
#include "platform/core/Paths.h"
#include "platform/services/Privacy.h"
#include "platform/services/UserFiles.h"
#include "support/TestSupport.h"
#include "support/app/ControllerTest.h"
#include "support/app/FakeMouseInput.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace kivo::test {

// A mouse controller made as the application makes it, on a temporary machine and virtual time: what the
// controller's tests and the mouse pages' tests start from. The mice are the machine's own unless a test
// lists its own in `mice`.
class MouseControllerFixture : public ControllerTest {
  protected:
    // The application-support folder exists once the application has started.
    MouseControllerFixture() { std::filesystem::create_directories(profilesFile().parent_path()); }

    MouseControllerEnvironment environment() {
        return MouseControllerEnvironment{
            .main = time.main(),
            .background = time.background(),
            .serialQueue = [this](const std::string& label) -> Scheduler& { return time.serial(label); },
            .tapThread = time.serial("taps"),
            .linkThread = time.serial("link"),
            .clock = time.clock(),
            .tools = runner.helperToolRunner(),
            .defaults = defaults,
            .notifications = notifications,
            .recording = recording,
            .hotKeys = hotKeys,
            .input = input,
            .profilesPath = profilesFile(),
            .processID = 4242,
            .playToggleSound = [this] { ++toggleSounds; },
            .chooseExportFile = [this] { return exportTo; },
            .chooseImportFile = [this] { return importFrom; },
            .accessibilityTrusted = [this] { return accessibility; },
            .listenEventPreflight = [] { return platform::listenEventPreflight(); },
            .hidListenAccess = [] { return true; },
            .enumerate =
                [this] {
                    ++scans;
                    return mice ? *mice : enumerateMice();
                },
        };
    }
    // Created, started as the application starts it, and settled.
    MouseController& start() {
        controller = std::make_unique<MouseController>(environment());
        time.main().post([this] { controller->startUp(); });
        time.runUntilIdle();
        return *controller;
    }
    static std::filesystem::path profilesFile() {
        return platform::resolvePlatformPath(platform::applicationSupportPlatformPath()) / "kivo" /
               "mouse-profiles.json";
    }

    platform::UserDefaults defaults{"com.kivokit.app"};
    NotificationCenter notifications;
    ShortcutRecordingFlag recording{notifications};
    platform::HotKeyTarget hotKeys{time.main()};
    FakeMouseInput input;
    TempFolder folder;
    // The controller's own toggle sounds (pausing turbo clicking by its hot key).
    int toggleSounds = 0;
    bool accessibility = true;
    std::optional<std::vector<MouseDevice>> mice;
    std::atomic<int> scans = 0;
    std::optional<std::filesystem::path> exportTo;
    std::optional<std::filesystem::path> importFrom;
    std::unique_ptr<MouseController> controller;
};

} // namespace kivo::test
