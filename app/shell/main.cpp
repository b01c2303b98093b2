#include "core/widgets/AppStyle.h"
#include "platform/core/Machine.h"
#include "shell/App.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv) {
    // Without a machine there is nothing to run on: a folder that holds machine files but lost its marker
    // is one in use that must not be made anew, and a folder that cannot be made is none at all.
    try {
        kivo::platform::machineRoot();
    } catch (const kivo::platform::MachineError& error) {
        std::fprintf(stderr, "kivo: cannot start: %s\n", error.what());
        return EXIT_FAILURE;
    }
    // Before anything else, so a second launch creates, writes and starts nothing.
    if (auto claim = kivo::MainApp::claimInstance(); !claim.run) {
        if (!claim.refusal) return 0;
        std::fprintf(stderr, "kivo: %s\n", claim.refusal->c_str());
        return EXIT_FAILURE;
    }
    kivo::MainApp::setDamagedDefaultsAside();
    // Without any display server (a terminal or CI machine) the windows are drawn offscreen.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    kivo::useApplicationStyle();
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName("kivo");
    // Never destroyed: the quit fallback may still hold the delegate while the main loop ends.
    auto* app = new kivo::MainApp();
    int status = app->run();
    std::fflush(nullptr);
    _exit(status);
}
