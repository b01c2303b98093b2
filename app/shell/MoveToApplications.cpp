/*
 * Offers, when the bundle runs from a mounted volume or a translocated copy, to copy it into the
 * Applications folder and restart from the copy. The core offer gets its question and error alerts
 * as callbacks; the overload without a path fills them with Qt alerts and relaunches through a
 * shell that waits for this process to end before opening the copy, while quit ends the
 * application.
 */
#include "shell/MoveToApplications.h"

#include "core/base/DocumentSaver.h"

#include "platform/core/Paths.h"
#include "platform/core/Process.h"
#include "platform/services/Bundle.h"
#include "platform/services/Workspace.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <unistd.h>

namespace kivo {

bool isRunningFromDiskImage(const std::string& path) {
    // Example: "/Volumes/kivo/kivo.app" counts, as does any path holding an AppTranslocation
    // directory; "/Applications/kivo.app" does not.
    return path.rfind("/Volumes/", 0) == 0 || path.find("/AppTranslocation/") != std::string::npos;
}

std::string mainBundlePlatformPath() {
    const auto& path = platform::Bundle::main().path();
    // A path the platform can map into the machine's form is preferred; otherwise the host path is
    // used as it stands.
    if (auto inMachine = platform::platformPathOf(path)) return *inMachine;
    return path.string();
}

void offerMoveToApplications(const std::string& bundlePlatformPath, const MoveToApplicationsPrompt& prompt,
                             const std::function<void(const std::string& bundlePath)>& relaunch) {
    if (!isRunningFromDiskImage(bundlePlatformPath)) return;
    // An unset askToMove counts as a refusal, so nothing is touched.
    if (!prompt.askToMove || !prompt.askToMove()) return;
    const std::string targetPath = platform::applicationsPlatformPath() + "/kivo.app";
    const auto target = platform::resolvePlatformPath(targetPath);
    const auto source = platform::resolvePlatformPath(bundlePlatformPath);
    // A failure is said in words: the paths involved would crowd out why it failed.
    try {
        // symlink_status makes a link at the target count even when it points nowhere, so it too
        // goes to the Trash before the copy.
        if (std::filesystem::exists(std::filesystem::symlink_status(target))) platform::workspace::moveToTrash(target);
    } catch (const std::exception& error) {
        if (prompt.showError)
            prompt.showError(DocumentSaver::failureText(
                "The older kivo in the Applications folder could not be moved to the Trash", error));
        return;
    }
    try {
        platform::workspace::copyBundle(source, target);
    } catch (const std::exception& error) {
        if (prompt.showError)
            prompt.showError(DocumentSaver::failureText("kivo could not be copied to the Applications folder", error));
        return;
    }
    // Reached only when both steps succeeded; relaunch gets the platform path, not the resolved
    // one.
    relaunch(targetPath);
}

void offerMoveToApplications(const std::function<void()>& quit) {
    MoveToApplicationsPrompt prompt;
    prompt.askToMove = [] {
        QMessageBox alert;
        alert.setText("Move kivo to Applications?");
        alert.setInformativeText("kivo is running from the disk image. Move it to the Applications folder so it can "
                                 "update itself and open at login.");
        auto* move = alert.addButton("Move to Applications", QMessageBox::AcceptRole);
        alert.addButton("Not Now", QMessageBox::RejectRole);
        alert.setDefaultButton(move);
        try {
            // Bringing the application forward puts the alert in front; a failure here only costs
            // that.
            platform::workspace::activate(getpid());
        } catch (const std::exception&) {
        }
        alert.exec();
        return alert.clickedButton() == move;
    };
    prompt.showError = [](const std::string& description) {
        QMessageBox alert(QMessageBox::Warning, "kivo", QString::fromStdString(description));
        alert.exec();
    };
    offerMoveToApplications(mainBundlePlatformPath(), prompt,
                            [&quit](const std::string& path) { relaunchApplication(path, quit); });
}

bool startRelaunchShell(const std::string& bundlePath, pid_t waitFor) {
    // The machine's open command is handed over as an argument, never spliced into the script, so no
    // path (with spaces or quotes) can change what the shell runs.
    auto open = platform::resolveExecutable("/usr/bin/open");
    if (!open) return false;
    std::string script =
        "while /bin/kill -0 " + std::to_string(waitFor) + " 2>/dev/null; do /bin/sleep 0.2; done; \"$1\" \"$0\"";
    platform::SpawnRequest request;
    request.executable = "/bin/sh";
    request.arguments = {"-c", script, bundlePath, open->string()};
    try {
        platform::spawnProcess(request);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void relaunchApplication(const std::string& bundlePath, const std::function<void()>& quit) {
    // quit runs whatever startRelaunchShell returns; the shell's wait loop lets the quit finish
    // before the copy opens.
    startRelaunchShell(bundlePath, getpid());
    quit();
}

} // namespace kivo
