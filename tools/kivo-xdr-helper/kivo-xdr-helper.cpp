// Dims or boosts one display with a full-screen overlay window driven by levels on standard input, or
// reports every screen's extended-dynamic-range headroom.

#include "XDRHelper.h"

#include "common/LevelInbox.h"
#include "common/OverlayLevels.h"
#include "platform/core/Journal.h"
#include "platform/core/Machine.h"
#include "platform/core/RunLoop.h"
#include "platform/services/DisplayServer.h"
#include "platform/services/Graphics.h"
#include "platform/services/Overlays.h"

#include <iostream>
#include <string>
#include <unistd.h>

namespace {
using namespace kivo;
using namespace kivo::overlay;

class MachineOverlay final : public XDRSystem {
  public:
    std::optional<ScreenPlace> screenOf(std::uint32_t displayID) override {
        auto screen = platform::findScreen(displayID);
        if (!screen) return std::nullopt;
        return ScreenPlace{screen->x, screen->y, screen->width, screen->height};
    }
    double maximumPotentialEDR(std::uint32_t displayID) override { return platform::maximumPotentialEDR(displayID); }
    bool graphicsDeviceAvailable() override { return platform::graphicsDeviceAvailable(); }
    void publishWindow(const platform::OverlayWindow& window) override {
        platform::publishOverlayWindow("overlay", window);
    }
};

int probe() {
    std::string line;
    try {
        std::vector<EDRScreen> screens;
        for (const auto& screen : platform::readScreens())
            screens.push_back({screen.number, platform::maximumPotentialEDR(screen.number)});
        line = probeLine(screens);
    } catch (const std::exception&) {
        return 0; // nothing to report
    }
    std::cout << line << "\n";
    return 0;
}

void usage() { std::cerr << "Usage: kivo-xdr-helper --probe | DISPLAY_ID LEVEL\n"; }
} // namespace

int main(int argc, char** argv) {
    kivo::platform::endWhenTheMachineGoes();
    if (argc == 2 && std::string(argv[1]) == "--probe") return probe();
    std::optional<std::uint32_t> displayID;
    std::optional<double> level;
    if (argc == 3) {
        displayID = parseDisplayArgument(argv[1]);
        level = parseLevel(argv[2]);
    }
    if (!displayID || !level) {
        usage();
        return 1;
    }

    MachineOverlay system;
    XDRHelper helper(*displayID, *level, system);
    platform::RunLoop loop;
    auto guarded = [&](double value) {
        try {
            helper.apply(value);
        } catch (const std::exception&) {
            // A machine file that cannot be read right now: the next level or change tries again.
        }
    };
    // Subscribed before the first placement, so a change that lands between it and "ready" is followed.
    std::vector<platform::JournalSubscription> observers;
    for (const char* event : {"display.reconfigured", platform::activeSpaceChangedEvent})
        observers.push_back(platform::subscribeJournal(
            event, loop, [&](const platform::JournalEvent&) { guarded(helper.requestedLevel()); }));

    bool applied = false;
    try {
        applied = helper.apply(*level);
    } catch (const std::exception&) {
    }
    if (!applied) {
        std::cerr << "XDR display unavailable\n";
        return 2;
    }
    std::cout << "ready\n" << std::flush;

    LevelInbox levels(loop, guarded, [&loop] { loop.stop(); });
    startLevelReader(STDIN_FILENO, levels);
    loop.run();
    // The overlay goes away with the process.
    std::cout.flush();
    _exit(0);
}
