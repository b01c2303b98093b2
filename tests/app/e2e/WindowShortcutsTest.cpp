#include "RunningKivo.h"

#include "platform/control/WindowControl.h"
#include "platform/core/Paths.h"
#include "platform/services/BackgroundActivity.h"
#include "platform/services/Bundle.h"
#include "platform/services/CodeSigning.h"
#include "platform/services/Dock.h"
#include "platform/services/HotKeys.h"
#include "platform/services/Overlays.h"
#include "platform/services/ScreenLayout.h"
#include "platform/services/UserDefaults.h"
#include "support/JournalReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>

namespace kivo {
namespace {

using test::runSim;

// kivo with window management on, driven by kivo-sim alone.
class WindowShortcuts : public ::testing::Test {
  protected:
    void sim(const std::vector<std::string>& arguments) {
        auto result = runSim(arguments);
        ASSERT_EQ(result.status, 0) << arguments[0] << ": " << result.err;
    }
    std::vector<platform::HotKeyHolder> heldBy(pid_t pid) {
        std::vector<platform::HotKeyHolder> held;
        for (const auto& holder : platform::hotKeyHolders())
            if (holder.pid == pid) held.push_back(holder);
        return held;
    }
    static nlohmann::json frameOf(std::uint32_t number) {
        auto entry = *platform::windowEntry(number);
        return {entry["x"], entry["y"], entry["width"], entry["height"]};
    }
    static bool minimized(std::uint32_t number) { return platform::windowEntry(number)->value("minimized", false); }
    // kivo's Throw overlay record, when it has published one.
    static std::optional<platform::OverlayWindow> throwOverlay(pid_t pid) {
        for (const auto& process : platform::readOverlayWindows())
            if (process.pid == pid)
                if (auto it = process.windows.find("window-throw"); it != process.windows.end()) return it->second;
        return std::nullopt;
    }
    // kivo's main window in the window server's list.
    static std::optional<platform::WindowEntry> ownWindow(pid_t pid) {
        for (const auto& window : platform::workspace::onScreenWindows())
            if (window.ownerPid == pid && window.width > 300) return window;
        return std::nullopt;
    }
    // kivo with window management on and the given Dock-click mode, launched and holding its hot keys.
    std::unique_ptr<RunningKivo> launch(const std::string& dockClickMode = "off", const std::string& log = {}) {
        sim({"defaults", "write", "com.kivokit.app", "windowManagementEnabled", "-bool", "true"});
        sim({"defaults", "write", "com.kivokit.app", "windowDockClickMode", "-string", dockClickMode});
        auto kivo = std::make_unique<RunningKivo>(kivoPath(), log);
        EXPECT_TRUE(kivo->waitUntilLaunched());
        EXPECT_TRUE(test::waitUntil([&] { return monitoring(kivo->pid()) && heldBy(kivo->pid()).size() == 18; }));
        // Its main window shown and its launch activation handled (which brings that window forward), so a
        // window focused from here on lies in front of it.
        EXPECT_TRUE(test::waitUntil([&] { return ownWindow(kivo->pid()).has_value(); }));
        EXPECT_TRUE(kivo->waitUntilSettled());
        return kivo;
    }
    // A text as the hexadecimal digits of its bytes, as `defaults write -data` takes it.
    static std::string hexOf(const std::string& text) {
        std::string hex;
        for (unsigned char byte : text) {
            constexpr const char* digits = "0123456789abcdef";
            hex += digits[byte >> 4];
            hex += digits[byte & 0xF];
        }
        return hex;
    }
    std::vector<std::string> logLines(platform::JournalPosition from) {
        std::vector<std::string> lines;
        for (const auto& event : platform::readJournal(from, "log"))
            lines.push_back(event.data.value("level", "") + " " + event.data.value("message", ""));
        return lines;
    }

    test::TempMachine machine;
};

TEST_F(WindowShortcuts, ControlOptionLeftHalvesTheFocusedWindowAndControlOptionDeleteRestoresIt) {
    sim({"defaults", "write", "com.kivokit.app", "windowManagementEnabled", "-bool", "true"});
    sim({"hotkey", "reserve", "36", "--flags", "0xC0000"});
    RunningKivo kivo;
    ASSERT_TRUE(kivo.waitUntilLaunched());
    ASSERT_TRUE(test::waitUntil([&] { return heldBy(kivo.pid()).size() == 17; }));
    for (const auto& holder : heldBy(kivo.pid())) EXPECT_EQ(platform::fourCharText(holder.id.signature), "somW");

    sim({"window", "focus", "201"});
    const auto before = frameOf(201);
    sim({"input", "key", "123", "--flags", "0xC0000"});
    // The left half of the main screen's visible frame (top-left 0, 24, 1512 × 894).
    const nlohmann::json leftHalf = {0.0, 24.0, 756.0, 894.0};
    ASSERT_TRUE(test::waitUntil([&] { return frameOf(201) == leftHalf; })) << frameOf(201).dump();
    sim({"input", "key", "51", "--flags", "0xC0000"});
    ASSERT_TRUE(test::waitUntil([&] { return frameOf(201) == before; })) << frameOf(201).dump();

    // Without Accessibility every window hot key goes and monitoring (the taps with their activity) stops;
    // with it again both come back once kivo is active.
    ASSERT_TRUE(test::waitUntil([&] { return monitoring(kivo.pid()); }));
    sim({"permissions", "revoke", "accessibility"});
    sim({"activate-app", "com.example.notes"});
    sim({"activate-app", "com.kivokit.app"});
    EXPECT_TRUE(test::waitUntil([&] { return heldBy(kivo.pid()).empty() && !monitoring(kivo.pid()); }));
    sim({"permissions", "grant", "accessibility"});
    sim({"activate-app", "com.example.notes"});
    sim({"activate-app", "com.kivokit.app"});
    EXPECT_TRUE(test::waitUntil([&] { return heldBy(kivo.pid()).size() == 17 && monitoring(kivo.pid()); }));
    EXPECT_TRUE(kivo.quit());
}

// The lid closed (the built-in display offline) with one monitor and with two: "Studio Monitor 27" is the main
// display now, at the origin, and a second monitor keeps its place beside it. ⌃⌥Return maximizes a window on
// either within that screen's visible frame, the Dock's reserve on the main one alone.
TEST_F(WindowShortcuts, WithTheBuiltInDisplayOffWindowsAreManagedOnTheMonitorsThatShowTheDesktop) {
    struct Case {
        const char* name;
        bool secondMonitor;
        const char* windowFrame; // placed there before the shortcut; nothing: where it is (on the monitor)
        nlohmann::json maximized;
    };
    // The main monitor is 2560 × 1440 with the menu bar and the Dock (48 + 16); the second, 1920 × 1080, was
    // plugged right of it and 229 lower than the monitor's top, as it is placed beside the built-in display.
    const nlohmann::json onMain = {0.0, 24.0, 2560.0, 1352.0};
    for (const auto& c : {Case{"one monitor", false, nullptr, onMain}, Case{"two monitors", true, nullptr, onMain},
                          Case{"two monitors, the window on the second", true, "2700,300,900,600",
                               nlohmann::json{2560.0, 253.0, 1920.0, 1056.0}}}) {
        SCOPED_TRACE(c.name);
        test::TempMachine fresh;
        if (c.secondMonitor) sim({"display", "plug", "--name", "Side Monitor"});
        auto kivo = launch();
        sim({"display", "set", "1", "online", "false"});
        ASSERT_TRUE(test::waitUntil([] {
            auto screens = platform::readScreens();
            return !screens.empty() && screens.front().number == 2;
        }));
        if (c.windowFrame) sim({"window", "set", "204", "frame", c.windowFrame});
        sim({"window", "focus", "204"});
        const auto frame = frameOf(204);
        sim({"input", "key", "36", "--flags", "0xC0000"});
        EXPECT_TRUE(test::waitUntil([&] { return frameOf(204) == c.maximized; }))
            << frameOf(204).dump() << " from " << frame.dump();
        EXPECT_TRUE(kivo->quit());
    }
}

// Another process stores Left Half's combination for Center too: Left Half keeps it, as it would against
// a recorded duplicate, Center keeps its own, and every window hot key is kivo's.
TEST_F(WindowShortcuts, AStoredDuplicateLeavesTheCombinationWithTheActionThatHeldIt) {
    const std::string stored = R"({"center": {"keyCode": 123, "modifiers": 786432, "label": "←"}})";
    sim({"defaults", "write", "com.kivokit.app", "windowActionShortcuts", "-data", hexOf(stored)});
    sim({"defaults", "write", "com.kivokit.app", "windowManagementEnabled", "-bool", "true"});
    RunningKivo kivo;
    ASSERT_TRUE(kivo.waitUntilLaunched());
    EXPECT_TRUE(test::waitUntil([&] { return heldBy(kivo.pid()).size() == 18; })) << heldBy(kivo.pid()).size();

    sim({"window", "focus", "201"});
    sim({"input", "key", "123", "--flags", "0xC0000"});
    const nlohmann::json leftHalf = {0.0, 24.0, 756.0, 894.0};
    EXPECT_TRUE(test::waitUntil([&] { return frameOf(201) == leftHalf; })) << frameOf(201).dump();
    EXPECT_TRUE(kivo.quit());
}

// The user gave Maximize ⌃⌥M; another process then stores ⌃⌥M for Left Half as well. Maximize keeps it
// while kivo runs, and after a relaunch too: the refusal is stored, so the next launch finds no duplicate
// to hand to the first action in the catalogue.
TEST_F(WindowShortcuts, AStoredDuplicateStaysWithItsHolderAcrossARelaunch) {
    const std::string maximizeM = R"("maximize": {"keyCode": 46, "modifiers": 786432, "label": "M"})";
    const std::string leftHalfM = R"("left-half": {"keyCode": 46, "modifiers": 786432, "label": "M"})";
    sim({"defaults", "write", "com.kivokit.app", "windowActionShortcuts", "-data", hexOf("{" + maximizeM + "}")});
    auto kivo = launch();
    sim({"defaults", "write", "com.kivokit.app", "windowActionShortcuts", "-data",
         hexOf("{" + leftHalfM + ", " + maximizeM + "}")});
    auto holdersOfM = [] {
        std::vector<std::string> holders;
        auto data = platform::UserDefaults("com.kivokit.app").data("windowActionShortcuts");
        auto stored = data ? nlohmann::json::parse(data->begin(), data->end(), nullptr, false) : nlohmann::json();
        if (stored.is_object())
            for (const auto& [action, shortcut] : stored.items())
                if (shortcut.value("keyCode", 0) == 46) holders.push_back(action);
        return holders;
    };
    EXPECT_TRUE(test::waitUntil([&] { return holdersOfM() == std::vector<std::string>{"maximize"}; }))
        << "the file still gives ⌃⌥M to " << holdersOfM().size() << " actions";

    const nlohmann::json maximized = {0.0, 24.0, 1512.0, 894.0};
    auto pressControlOptionM = [&] {
        sim({"window", "focus", "201"});
        sim({"window", "set", "201", "frame", "100,100,600,400"});
        sim({"input", "key", "46", "--flags", "0xC0000"});
        return test::waitUntil([&] { return frameOf(201) == maximized; });
    };
    EXPECT_TRUE(pressControlOptionM()) << frameOf(201).dump();
    EXPECT_TRUE(kivo->quit());

    auto again = launch();
    EXPECT_TRUE(pressControlOptionM()) << frameOf(201).dump() << ": ⌃⌥M changed hands at the relaunch";
    EXPECT_EQ(holdersOfM(), std::vector<std::string>{"maximize"});
    EXPECT_TRUE(again->quit());
}

TEST_F(WindowShortcuts, TheDocksPreferencesUnreadableAtLaunchAreFollowedOnceTheyRead) {
    sim({"file-fault", "set", "com.apple.dock.json", "read", "EIO"});
    auto kivo = launch();
    sim({"window", "focus", "201"});
    sim({"input", "key", "123", "--flags", "0xC0000"});
    // Meanwhile kivo places windows around the Dock it knows of: the default one, at the bottom.
    const nlohmann::json defaultDockLeftHalf = {0.0, 24.0, 756.0, 894.0};
    ASSERT_TRUE(test::waitUntil([&] { return frameOf(201) == defaultDockLeftHalf; })) << frameOf(201).dump();

    sim({"file-fault", "clear"});
    sim({"defaults", "write", "com.apple.dock", "orientation", "-string", "left"});
    sim({"defaults", "write", "com.apple.dock", "tilesize", "-int", "64"});
    // The Dock restarted to take them, with the machine's own command.
    ASSERT_EQ(test::runProcess(platform::resolvePlatformPath("/usr/bin/killall"), {"Dock"}).status, 0);
    auto visible = platform::readVisibleScreens().front().visibleFrame;
    ASSERT_GT(visible.x, 0.0) << "the Dock on the left keeps a strip of the screen";
    const nlohmann::json rightHalf = {visible.x + visible.width / 2, visible.y, visible.width / 2, visible.height};
    sim({"input", "key", "124", "--flags", "0xC0000"});
    EXPECT_TRUE(test::waitUntil([&] { return frameOf(201) == rightHalf; })) << frameOf(201).dump();
    sim({"input", "key", "123", "--flags", "0xC0000"});
    const nlohmann::json leftHalf = {visible.x, visible.y, visible.width / 2, visible.height};
    EXPECT_TRUE(test::waitUntil([&] { return frameOf(201) == leftHalf; })) << frameOf(201).dump() << " under the Dock";
    EXPECT_TRUE(kivo->quit());
}

// "Hide the Dock automatically" switched off while the Dock's preferences cannot be written: the Dock is
// not restarted for a change it never got, and once the write lands, it is restarted once.
TEST_F(WindowShortcuts, ADockPreferenceThatCouldNotBeWrittenRestartsTheDockOnlyOnceItLands) {
    sim({"defaults", "write", "com.apple.dock", "autohide", "-bool", "true"});
    auto kivo = launch();
    sim({"control", "choose", "com.kivokit.app", "Sidebar", "Windows"});
    sim({"file-fault", "set", "com.apple.dock.json", "write", "28"});
    const auto pressed = platform::journalEnd();
    sim({"control", "press", "com.kivokit.app", "Hide the Dock automatically"});
    auto restarts = [&] { return platform::readJournal(pressed, platform::dockRestartedEvent).size(); };
    auto autohide = [] { return platform::UserDefaults("com.apple.dock").boolean("autohide"); };
    // A later request answered: kivo has long been done with the press.
    sim({"control", "choose", "com.kivokit.app", "Sidebar", "Windows"});
    EXPECT_EQ(restarts(), 0u) << "the Dock was restarted for a change it never got";
    EXPECT_EQ(autohide(), true);

    sim({"file-fault", "clear"});
    EXPECT_TRUE(test::waitUntil([&] { return autohide() == false; })) << "the change never reached the file";
    EXPECT_TRUE(test::waitUntil([&] { return restarts() == 1; })) << restarts() << " restarts";
    EXPECT_TRUE(kivo->quit());
    EXPECT_EQ(restarts(), 1u);
}

TEST_F(WindowShortcuts, AThrowPreviewsTheSectorWhileHeldAndDropsTheWindowThereOnRelease) {
    auto kivo = launch();
    sim({"window", "focus", "201"});
    // Over Notes' window (top-left 120, 90 900 × 600) left of kivo's main window (centred, from x 374),
    // which its launch may still bring in front: hold ⌃⌥, flick 60 points right.
    sim({"input", "move", "250,400"});
    sim({"input", "flags", "0xC0000"});
    // A move may reach the taps before kivo has seen the modifiers go down (then its move tap still
    // sleeps), as a real pointer's first move may; the pointer keeps moving until the overlay shows.
    auto overlayShown = [&] {
        auto overlay = throwOverlay(kivo->pid());
        return overlay && overlay->visible;
    };
    int step = 0;
    const bool previewed = test::waitUntil([&] {
        sim({"input", "move", step++ % 2 ? "312,400" : "310,400"});
        return test::waitUntil(overlayShown, std::chrono::milliseconds(500));
    });
    ASSERT_TRUE(previewed);
    auto shown = *throwOverlay(kivo->pid());
    EXPECT_EQ(std::vector<double>({shown.x, shown.y, shown.width, shown.height}),
              std::vector<double>({0, 0, 1512, 982}));
    // Nothing moves before the release.
    EXPECT_EQ(frameOf(201), nlohmann::json({120.0, 90.0, 900.0, 600.0}));
    sim({"input", "flags", "0"});
    // The right half of the main screen's visible frame (top-left 0, 24, 1512 × 894).
    const nlohmann::json rightHalf = {756.0, 24.0, 756.0, 894.0};
    EXPECT_TRUE(test::waitUntil([&] { return frameOf(201) == rightHalf; })) << frameOf(201).dump();
    EXPECT_TRUE(test::waitUntil([&] {
        auto overlay = throwOverlay(kivo->pid());
        return overlay && !overlay->visible;
    }));
    EXPECT_TRUE(kivo->quit());
}

TEST_F(WindowShortcuts, AThrowOverKivosOwnWindowMovesKivosWindowNotTheOneBehindIt) {
    auto kivo = launch();
    // kivo's main window, in front once launched, and the other windows as they are.
    auto own = ownWindow(kivo->pid());
    ASSERT_TRUE(own);
    ASSERT_EQ(platform::workspace::onScreenWindows().front().number, own->number);
    std::map<std::uint32_t, nlohmann::json> others;
    for (const auto& window : platform::workspace::onScreenWindows())
        if (window.ownerPid != kivo->pid()) others[window.number] = frameOf(window.number);

    // Hold ⌃⌥ over the middle of kivo's window and flick left: the left half.
    const double x = own->x + own->width / 2, y = own->y + own->height / 2;
    auto at = [](double px, double py) { return std::to_string(px) + "," + std::to_string(py); };
    sim({"input", "move", at(x, y)});
    sim({"input", "flags", "0xC0000"});
    auto overlayShown = [&] {
        auto overlay = throwOverlay(kivo->pid());
        return overlay && overlay->visible;
    };
    int step = 0;
    const bool previewed = test::waitUntil([&] {
        sim({"input", "move", at(x - (step++ % 2 ? 62 : 60), y)});
        return test::waitUntil(overlayShown, std::chrono::milliseconds(500));
    });
    ASSERT_TRUE(previewed);
    sim({"input", "flags", "0"});
    // The left half of the main screen's visible frame (top-left 0, 24, 1512 × 894).
    const nlohmann::json leftHalf = {0.0, 24.0, 756.0, 894.0};
    EXPECT_TRUE(test::waitUntil([&] { return frameOf(own->number) == leftHalf; })) << frameOf(own->number).dump();
    for (const auto& [number, frame] : others) EXPECT_EQ(frameOf(number), frame) << number;
    EXPECT_TRUE(kivo->quit());
}

// The panel drops down over kivo's own window, which stays active behind it; the panel is not an
// ordinary window, so a shortcut goes to the last other application, as with no window of kivo in front.
TEST_F(WindowShortcuts, WithThePanelOpenOverKivosWindowAShortcutMovesTheLastOtherApplicationsWindow) {
    auto kivo = launch();
    sim({"window", "focus", "201"});
    sim({"activate-app", "com.kivokit.app"});
    auto own = ownWindow(kivo->pid());
    ASSERT_TRUE(own);
    test::JournalReader journal;
    journal.skipToEnd();
    sim({"menu-bar", "click", "com.kivokit.app"});
    ASSERT_TRUE(journal.waitFor("ui.menuBarPanel"));

    sim({"input", "key", "123", "--flags", "0xC0000"});
    // The left half of the main screen's visible frame (top-left 0, 24, 1512 × 894).
    const nlohmann::json leftHalf = {0.0, 24.0, 756.0, 894.0};
    EXPECT_TRUE(test::waitUntil([&] { return frameOf(201) == leftHalf; })) << frameOf(201).dump();
    EXPECT_NE(frameOf(own->number), leftHalf) << "kivo's own window stays where it was";
    EXPECT_TRUE(kivo->quit());
}

// Closed from the machine, kivo's window closes in kivo, as its close button closes it, and keeps its
// place in the window list: opened again from the panel, it is back on screen under the same number.
TEST_F(WindowShortcuts, KivosWindowClosedFromTheMachineClosesAndComesBackUnderItsNumber) {
    auto kivo = launch();
    auto own = ownWindow(kivo->pid());
    ASSERT_TRUE(own);
    sim({"window", "close", std::to_string(own->number)});
    auto onScreen = [&] {
        auto entry = platform::windowEntry(own->number);
        return entry && entry->value("onScreen", false);
    };
    EXPECT_TRUE(test::waitUntil([&] { return platform::windowEntry(own->number) && !onScreen(); }));
    sim({"menu-bar", "click", "com.kivokit.app"});
    sim({"menu-bar", "press", "com.kivokit.app", "Open kivo"});
    EXPECT_TRUE(test::waitUntil(onScreen));
    EXPECT_TRUE(kivo->quit());
}

// Holds ⌃⌥ at the point and flicks dx points sideways until kivo shows the Throw overlay or the limit passes
// (a move may reach the taps before kivo has seen the modifiers go down), then releases. Whether the
// overlay showed, that is whether a gesture started.
bool flick(pid_t kivo, double x, double y, double dx, std::chrono::milliseconds limit = test::hangBound) {
    auto at = [](double px, double py) { return std::to_string(px) + "," + std::to_string(py); };
    auto overlayShown = [&] {
        for (const auto& process : platform::readOverlayWindows())
            if (process.pid == kivo)
                if (auto it = process.windows.find("window-throw"); it != process.windows.end())
                    return it->second.visible;
        return false;
    };
    test::runSim({"input", "move", at(x, y)});
    test::runSim({"input", "flags", "0xC0000"});
    int step = 0;
    const bool previewed = test::waitUntil(
        [&] {
            test::runSim({"input", "move", at(x + dx + (step++ % 2 ? 2 : 0), y)});
            return test::waitUntil(overlayShown, std::chrono::milliseconds(400));
        },
        limit);
    test::runSim({"input", "flags", "0"});
    return previewed;
}

// A Throw acts on the window the user points at or on nothing: over a window that cannot be moved (the
// fixed-size "Export" in front of "Shopping list") or that cannot be reached (Browser's window while
// Browser does not answer, in front of kivo's own), no gesture starts and nothing moves. A Throw right
// after, over a window that can move, shows kivo had the first one's events and still throws.
TEST_F(WindowShortcuts, AThrowOverAWindowThatCannotBeMovedMovesNothingBehindIt) {
    auto kivo = launch();
    auto own = ownWindow(kivo->pid());
    ASSERT_TRUE(own);
    // ⌃⌥C centres kivo's window (top-left 374, 209 764 × 524), the key window once kivo has brought it
    // forward at launch: from then on, a window focused lies in front of it.
    sim({"input", "key", "8", "--flags", "0xC0000"});
    ASSERT_TRUE(test::waitUntil([&] { return frameOf(own->number)[0] == 374.0; })) << frameOf(own->number).dump();
    // A shortcut holds off any Throw until the modifiers are released.
    sim({"input", "flags", "0"});
    own = ownWindow(kivo->pid());
    auto frames = [] {
        std::map<std::uint32_t, nlohmann::json> all;
        for (const auto& window : platform::workspace::onScreenWindows()) all[window.number] = frameOf(window.number);
        return all;
    };
    // The right half of the main screen's visible frame (top-left 0, 24, 1512 × 894).
    const nlohmann::json rightHalf = {756.0, 24.0, 756.0, 894.0};

    // Browser's "Start Page" (top-left 200, 140 900 × 600) comes in front of kivo's window and stops
    // answering.
    sim({"window", "fault", "202", "unresponsive", "on"});
    sim({"window", "focus", "202"});
    auto before = frames();
    EXPECT_FALSE(flick(kivo->pid(), 500, 400, 60, std::chrono::milliseconds(2400)));
    // Over "Shopping list" left of kivo's window, clear of the Browser's.
    ASSERT_GT(own->x, 150 + 62);
    EXPECT_TRUE(flick(kivo->pid(), 150, 600, 60));
    EXPECT_TRUE(test::waitUntil([&] { return frameOf(201) == rightHalf; })) << frameOf(201).dump();
    before[201] = rightHalf;
    EXPECT_EQ(frames(), before) << "kivo's window behind the Browser's stays where it was";
    sim({"window", "fault", "202", "unresponsive", "off"});

    // "Export" in front of "Shopping list" (now the right half, top-left 756, 24 756 × 894); a flick to
    // the left would take "Shopping list" to the left half.
    sim({"window", "set", "205", "frame", "900,300,420,180"});
    sim({"window", "focus", "201"});
    sim({"window", "focus", "205"});
    before = frames();
    EXPECT_FALSE(flick(kivo->pid(), 1000, 380, -60, std::chrono::milliseconds(2400)));
    // Over the Browser's window, clear of the others.
    EXPECT_TRUE(flick(kivo->pid(), 300, 700, 60));
    EXPECT_TRUE(test::waitUntil([&] { return frameOf(202) == rightHalf; })) << frameOf(202).dump();
    before[202] = rightHalf;
    EXPECT_EQ(frames(), before) << "\"Shopping list\" behind \"Export\" stays where it was";
    EXPECT_TRUE(kivo->quit());
}

// The order kivo's windows come forward in at launch is the order it raises them in, so a few launches
// are looked at: each time the sheet it offers lies in front of the main window and takes the keys, so a
// window shortcut goes to the application used before kivo, not to the window the sheet blocks.
TEST_F(WindowShortcuts, AtEveryLaunchThePermissionSheetIsInFrontOfKivosWindowAndKey) {
    auto requirement = platform::designatedRequirement(platform::Bundle(KIVO_BUNDLE_DIR));
    ASSERT_TRUE(requirement);
    sim({"defaults", "write", "com.kivokit.app", "permissionsSigningRequirement", *requirement});
    sim({"defaults", "write", "com.kivokit.app", "windowManagementEnabled", "-bool", "true"});
    sim({"permissions", "revoke", "input-monitoring"});
    const auto notesFrame = frameOf(201);
    // The right half of the main screen's visible frame (top-left 0, 24, 1512 × 894).
    const nlohmann::json rightHalf = {756.0, 24.0, 756.0, 894.0};
    for (int launch = 1; launch <= 6; ++launch) {
        SCOPED_TRACE("launch " + std::to_string(launch));
        sim({"window", "set", "201", "frame", "120,90,900,600"});
        sim({"activate-app", "com.example.notes"});
        test::JournalReader journal;
        journal.skipToEnd();
        RunningKivo kivo;
        ASSERT_TRUE(kivo.waitUntilLaunched());
        ASSERT_TRUE(journal.waitFor("ui.sheet", [](const auto& event) { return event.data["visible"] == true; }));
        ASSERT_TRUE(test::waitUntil([&] { return heldBy(kivo.pid()).size() == 18; }));
        auto own = ownWindow(kivo.pid());
        ASSERT_TRUE(own);

        sim({"input", "key", "124", "--flags", "0xC0000"});
        ASSERT_TRUE(test::waitUntil([&] { return frameOf(201) == rightHalf || frameOf(own->number) == rightHalf; }));
        EXPECT_EQ(frameOf(201), rightHalf);
        EXPECT_NE(frameOf(own->number), rightHalf) << "kivo's window, blocked by its sheet, stays where it was";
        // kivo's windows front to back: the sheet, then the window it belongs to.
        std::vector<std::string> kivos;
        for (const auto& window : platform::workspace::onScreenWindows())
            if (window.ownerPid == kivo.pid()) kivos.push_back(window.title);
        EXPECT_EQ(kivos, (std::vector<std::string>{"Permissions", "kivo"}));
        EXPECT_TRUE(kivo.quit());
    }
    sim({"window", "set", "201", "frame", "120,90,900,600"});
    EXPECT_EQ(frameOf(201), notesFrame);
}

TEST_F(WindowShortcuts, DockClicksMinimizeAndRestoreTheFrontApplicationsWindowsOrHideIt) {
    {
        auto kivo = launch("minimize");
        sim({"activate-app", "com.example.notes"});
        sim({"dock", "click", "Notes"});
        ASSERT_TRUE(test::waitUntil([&] { return minimized(201); }));
        EXPECT_FALSE(minimized(205)) << "a dialog is no standard window";
        sim({"dock", "click", "Notes"});
        EXPECT_TRUE(test::waitUntil([&] { return !minimized(201); }));
        EXPECT_TRUE(kivo->quit());
    }
    auto kivo = launch("hide");
    sim({"activate-app", "com.example.notes"});
    sim({"dock", "click", "Notes"});
    EXPECT_TRUE(test::waitUntil([&] { return platform::workspace::runningApplication(40101)->hidden; }));
    EXPECT_FALSE(minimized(201));
    EXPECT_TRUE(kivo->quit());
}

TEST_F(WindowShortcuts, AWindowThatRefusesItsSizeIsLoggedAndKeepsItsFrameAndHistory) {
    auto kivo = launch();
    sim({"window", "focus", "205"}); // the fixed-size dialog "Export", top-left 400, 300 420 × 180
    const auto before = frameOf(205);
    sim({"input", "key", "8", "--flags", "0xC0000"}); // ⌃⌥C centres it: a move, no new size
    const nlohmann::json centred = {546.0, 381.0, 420.0, 180.0};
    ASSERT_TRUE(test::waitUntil([&] { return frameOf(205) == centred; })) << frameOf(205).dump();

    auto from = platform::journalEnd();
    sim({"input", "key", "123", "--flags", "0xC0000"}); // ⌃⌥← asks for the left half's size
    auto failure = [&]() -> std::optional<std::string> {
        for (const auto& line : logLines(from))
            if (line.starts_with("error ")) return line;
        return std::nullopt;
    };
    ASSERT_TRUE(test::waitUntil([&] { return failure().has_value(); }));
    EXPECT_TRUE(failure()->starts_with("error Window move failed: Export: target (0.0, 64.0, 756.0, 894.0)"))
        << *failure();
    // It took the position but kept its size.
    EXPECT_EQ(frameOf(205), nlohmann::json({0.0, 24.0, 420.0, 180.0}));
    // The history from before the refusal stands: restore goes back to the frame before centring.
    sim({"input", "key", "51", "--flags", "0xC0000"});
    EXPECT_TRUE(test::waitUntil([&] { return frameOf(205) == before; })) << frameOf(205).dump();
    EXPECT_TRUE(kivo->quit());
}

} // namespace
} // namespace kivo
