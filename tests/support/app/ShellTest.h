#pragma once

#include "core/base/NotificationCenter.h"
#include "core/widgets/Appearance.h"
#include "displays/SleepGuardianClient.h"
#include "shell/AppDelegate.h"
#include "support/FakeWindows.h"
#include "support/app/ControllerTest.h"

#include <atomic>
#include <memory>
#include <vector>

namespace kivo::test {

// A controller test of the shell: fake windows, the delegate's own appearance controller and guardian
// client, and the delegate's environment filled from them and the base.
// For tests that link kivo_shell_test_support.
class ShellTest : public ControllerTest {
  protected:
    // The main and background queues of the virtual time, the appearance and the guardian client below,
    // the fake runner's tools, the notification centre below, and termination and process exit recorded
    // in terminations and exits, the write of held-back settings counted in pendingSettingsWrites.
    // Everything else is left empty.
    AppDelegateEnvironment appDelegateEnvironment(AppWindowSystem& appWindows) {
        return AppDelegateEnvironment{
            .main = time.main(),
            .background = time.background(),
            .windows = appWindows,
            .appearance = appearance,
            .guardian = *guardian,
            .tools = runner.helperToolRunner(),
            .terminateApplication = [this] { ++terminations; },
            .exitProcess = [this](int status) { exits.push_back(status); },
            .offerMoveToApplications = {},
            .playWindowOpenSound = {},
            .installQuitKeyMonitor = {},
            .removeQuitKeyMonitor = {},
            .startDockIcon = {},
            .stopDockIcon = {},
            .notifications = &notifications,
            .writePendingSettings = [this] { ++pendingSettingsWrites; },
            .launchedFrom = std::nullopt,
        };
    }
    AppDelegateEnvironment appDelegateEnvironment() { return appDelegateEnvironment(windows); }

    FakeWindows windows;
    int pendingSettingsWrites = 0;
    AppearanceController appearance{time.main()};
    NotificationCenter notifications;
    // Replace it for a fresh client before making a new delegate.
    std::unique_ptr<SleepGuardianClient> guardian = std::make_unique<SleepGuardianClient>();
    std::atomic<int> terminations{0};
    std::vector<int> exits; // written by the background queue: read it once that queue has stopped
};

} // namespace kivo::test
