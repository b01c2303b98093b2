#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>

namespace kivo {

// The questions and messages of the offer, so tests can answer them.
struct MoveToApplicationsPrompt {
    // Shows "Move kivo to Applications?"; true for "Move to Applications".
    std::function<bool()> askToMove;
    // Shows an error alert with the platform's description of the failure.
    std::function<void(const std::string& description)> showError;
};

// Whether a bundle at this platform path runs from a disk image or a quarantine copy.
bool isRunningFromDiskImage(const std::string& bundlePlatformPath);

// The platform path of the main bundle (a host path when it lies outside the machine).
std::string mainBundlePlatformPath();

// Offers to copy the running bundle into "/Applications/kivo.app" and to restart from there. The
// relaunch step gets the platform path of the copy.
void offerMoveToApplications(const std::string& bundlePlatformPath, const MoveToApplicationsPrompt& prompt,
                             const std::function<void(const std::string& bundlePath)>& relaunch);

// The offer with the application's alerts, for the launch steps; quit runs the application's quit
// procedure once the relaunch shell waits.
void offerMoveToApplications(const std::function<void()>& quit);

// Starts "/bin/sh" with a loop that waits until the process waitFor has ended and then opens the bundle
// through the machine's "/usr/bin/open". Returns false when it could not be started.
bool startRelaunchShell(const std::string& bundlePath, pid_t waitFor);

// Starts the relaunch shell for this process and quits through quit.
void relaunchApplication(const std::string& bundlePath, const std::function<void()>& quit);

} // namespace kivo
