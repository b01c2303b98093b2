// Dims or boosts one display by scaling its colour transfer tables with levels read from standard input.

#include "ColorTableHelper.h"

#include "common/LevelInbox.h"
#include "common/OverlayLevels.h"
#include "common/Timer.h"

#include "platform/core/Journal.h"
#include "platform/core/Machine.h"
#include "platform/core/RunLoop.h"
#include "platform/services/DisplayServer.h"
#include "platform/services/Gamma.h"
#include "platform/services/Graphics.h"
#include "platform/services/Overlays.h"
#include "platform/services/Power.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {
using namespace kivo;
using namespace kivo::overlay;

class MachineColorTables final : public ColorTableSystem {
  public:
    std::optional<ScreenPlace> screenOf(std::uint32_t displayID) override {
        auto screen = platform::findScreen(displayID);
        if (!screen) return std::nullopt;
        return ScreenPlace{screen->x, screen->y, screen->width, screen->height};
    }
    std::optional<platform::GammaTables> readTables(std::uint32_t displayID) override {
        return platform::readGammaTables(displayID);
    }
    bool writeTables(std::uint32_t displayID, const platform::GammaTables& tables) override {
        return platform::writeGammaTables(displayID, tables);
    }
    bool graphicsDeviceAvailable() override { return platform::graphicsDeviceAvailable(); }
    void publishWindow(const platform::OverlayWindow& window) override {
        platform::publishOverlayWindow("edr", window);
    }
};
} // namespace

int main(int argc, char** argv) {
    kivo::platform::endWhenTheMachineGoes();
    std::optional<std::uint32_t> displayID;
    std::optional<double> level;
    if (argc == 3) {
        displayID = parseDisplayArgument(argv[1]);
        level = parseLevel(argv[2]);
    }
    if (!displayID || !level) {
        std::cerr << "Usage: kivo-color-helper DISPLAY_ID LEVEL\n";
        return 1;
    }

    // Termination arrives as a run-loop source, so the tables are restored on the loop's thread.
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    sigprocmask(SIG_BLOCK, &terminate, nullptr);
    int signalFd = signalfd(-1, &terminate, SFD_CLOEXEC | SFD_NONBLOCK);

    MachineColorTables system;
    ColorTableHelper helper(*displayID, *level, system);
    platform::RunLoop loop;
    bool finished = false;
    auto finish = [&] {
        if (finished) return;
        finished = true;
        try {
            helper.finish();
        } catch (const std::exception&) {
            // The machine cannot be read: the window server still drops this process's tables at exit.
        }
        loop.stop();
    };
    if (signalFd >= 0) loop.addFd(signalFd, POLLIN, [&](short) { finish(); });

    auto refresh = [&] {
        try {
            helper.refresh();
        } catch (const std::exception&) {
            // A machine file that cannot be read right now: the next refresh tries again.
        }
    };
    // Subscribed before the first tables are set, so a change that lands before "ready" is followed.
    std::vector<platform::JournalSubscription> observers;
    for (const char* event : {"display.reconfigured", platform::activeSpaceChangedEvent, platform::systemDidWakeEvent})
        observers.push_back(platform::subscribeJournal(event, loop, [&](const platform::JournalEvent&) { refresh(); }));

    try {
        if (!helper.setLevel(*level)) {
            std::cerr << "Display color table unavailable\n";
            return 2;
        }
    } catch (const std::exception&) {
        std::cerr << "Display color table unavailable\n";
        return 2;
    }
    std::cout << "ready\n" << std::flush;

    RepeatingTimer refreshTimer(loop);
    refreshTimer.start(Seconds(0.5), refresh);

    // The end of input ends the tool.
    LevelInbox levels(
        loop,
        [&](double value) {
            try {
                helper.setLevel(value);
            } catch (const std::exception&) {
            }
        },
        finish);
    startLevelReader(STDIN_FILENO, levels);
    loop.run();
    refreshTimer.stop();
    std::cout.flush();
    // The level reader may still be blocked on standard input.
    _exit(0);
}
