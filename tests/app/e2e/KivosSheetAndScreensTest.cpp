#include "RunningKivo.h"

#include "platform/control/WindowControl.h"
#include "platform/services/BackgroundActivity.h"
#include "platform/services/HotKeys.h"
#include "platform/services/Overlays.h"
#include "platform/services/ScreenLayout.h"
#include "support/JournalReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace kivo {
namespace {

using test::runSim;

constexpr auto aMinute = std::chrono::minutes(1);

// kivo with window management on, driven by kivo-sim alone: its Permissions sheet over its window, which of
// its windows has the keys as its dialogs and the menu-bar panel come and go, and window actions on a
// machine whose Dock changes while kivo runs.
class KivosSheetAndScreens : public ::testing::Test {
  protected:
    void sim(const std::vector<std::string>& arguments) {
        auto result = runSim(arguments);
        ASSERT_EQ(result.status, 0) << arguments[0] << ": " << result.err;
    }
    static nlohmann::json frameOf(std::uint32_t number) {
        auto entry = *platform::windowEntry(number);
        return {entry["x"], entry["y"], entry["width"], entry["height"]};
    }
    static nlohmann::json frameOf(const platform::ScreenRect& r) { return {r.x, r.y, r.width, r.height}; }
    static std::size_t hotKeysOf(pid_t pid) {
        std::size_t held = 0;
        for (const auto& holder : platform::hotKeyHolders()) held += holder.pid == pid;
        return held;
    }
    static std::optional<platform::WindowEntry> ownWindowTitled(pid_t pid, const std::string& title) {
        for (const auto& window : ownWindows(pid))
            if (window.title == title) return window;
        return std::nullopt;
    }
    static bool overlayShown(pid_t pid) {
        for (const auto& process : platform::readOverlayWindows())
            if (process.pid == pid)
                if (auto it = process.windows.find("window-throw"); it != process.windows.end())
                    return it->second.visible;
        return false;
    }
    static std::string at(double x, double y) { return std::to_string(x) + "," + std::to_string(y); }
    // Holds ⌃⌥ at the point, moves to the other point until the overlay shows (a move may reach the taps
    // before kivo has seen the modifiers go down), and releases there.
    bool throwFrom(pid_t pid, double x, double y, double toX, double toY) {
        runSim({"input", "move", at(x, y)});
        runSim({"input", "flags", "0xC0000"});
        bool previewed = false;
        for (int step = 0; step < 20 && !previewed; ++step) {
            runSim({"input", "move", at(toX + (step % 2 ? 2 : 0), toY)});
            previewed = test::waitUntil([&] { return overlayShown(pid); }, std::chrono::milliseconds(500));
        }
        runSim({"input", "flags", "0"});
        return previewed;
    }
    std::unique_ptr<RunningKivo> launch() {
        sim({"defaults", "write", "com.kivokit.app", "windowManagementEnabled", "-bool", "true"});
        auto kivo = std::make_unique<RunningKivo>();
        EXPECT_TRUE(kivo->waitUntilLaunched());
        EXPECT_TRUE(test::waitUntil(
            [&] {
                return monitoring(kivo->pid()) && hotKeysOf(kivo->pid()) == 18 && ownWindowTitled(kivo->pid(), "kivo");
            },
            aMinute));
        return kivo;
    }
    // Opens the Permissions sheet from the window's toolbar and waits until it is on screen.
    void openSheet(pid_t pid) {
        test::JournalReader journal;
        journal.skipToEnd();
        sim({"control", "press", "com.kivokit.app", "Permissions"});
        ASSERT_TRUE(journal.waitFor(
            "ui.sheet", [](const auto& event) { return event.data["visible"] == true; }, aMinute));
        ASSERT_TRUE(test::waitUntil([&] { return ownWindowTitled(pid, "Permissions").has_value(); }, aMinute));
    }
    // The sheet hangs from the top of its window, centred on it.
    static void expectAtTopCentre(const platform::WindowEntry& sheet, const platform::WindowEntry& window) {
        EXPECT_NEAR(sheet.x + sheet.width / 2, window.x + window.width / 2, 1.0)
            << "sheet at " << sheet.x << " on a window at " << window.x;
        EXPECT_GE(sheet.y, window.y);
        EXPECT_LE(sheet.y, window.y + platform::menuBarHeight);
    }
    static std::vector<platform::VisibleScreen> screens() { return platform::readVisibleScreens(); }
    // Whether the menu-bar panel is open, as kivo answers a press in it of a label nothing carries.
    static bool panelOpen() {
        auto answer = runSim({"menu-bar", "press", "com.kivokit.app", "Nothing has this label"});
        return answer.err.find("is not open") == std::string::npos;
    }
    void openPanel() {
        test::JournalReader journal;
        journal.skipToEnd();
        sim({"menu-bar", "click", "com.kivokit.app"});
        ASSERT_TRUE(journal.waitFor("ui.menuBarPanel", {}, aMinute));
        ASSERT_TRUE(panelOpen());
    }
    void openSettings(pid_t pid) {
        sim({"control", "press", "com.kivokit.app", "Settings"});
        ASSERT_TRUE(test::waitUntil(
            [&] {
                auto shown = ownWindows(pid);
                return !shown.empty() && shown.front().title == "Settings";
            },
            aMinute));
    }
    // Presses ⌃⌥ with an arrow key (the focused window of the application in front takes the half it points
    // to) and waits until the window has it.
    bool moveToHalf(const char* arrowKey, std::uint32_t window) {
        sim({"input", "key", arrowKey, "--flags", "0xC0000"});
        const bool moved =
            test::waitUntil([&] { return frameOf(window) == half(arrowKey == std::string("123")); }, aMinute);
        sim({"input", "flags", "0"});
        return moved;
    }
    static nlohmann::json half(bool left) {
        const auto visible = screens().front().visibleFrame;
        return {visible.x + (left ? 0 : visible.width / 2), visible.y, visible.width / 2, visible.height};
    }

    test::TempMachine machine;
};

// kivo in front, its window on the left half; a dialog of kivo's opened and ended: the Permissions sheet
// answered with Done, or the Settings window, which belongs to no window, closed with its close button.
// The main window takes the keys again, so the next shortcut moves kivo's window, not the one behind it.
// kivo's window at launch and Settings at its first opening lie on the main screen below the menu bar,
// where the window system puts a new window, not at the screen's corner under the menu bar.
TEST_F(KivosSheetAndScreens, KivosWindowAndSettingsOpenBelowTheMenuBar) {
    RunningKivo kivo;
    ASSERT_TRUE(kivo.waitUntilLaunched());
    const auto pid = kivo.pid();
    ASSERT_TRUE(test::waitUntil([&] { return ownWindowTitled(pid, "kivo").has_value(); }, aMinute));
    sim({"control", "press", "com.kivokit.app", "Settings"});
    ASSERT_TRUE(test::waitUntil([&] { return ownWindowTitled(pid, "Settings").has_value(); }, aMinute));
    const auto visible = screens().front().visibleFrame;
    ASSERT_GT(visible.y, 0.0) << "the main screen has a menu bar";
    for (const char* title : {"kivo", "Settings"}) {
        SCOPED_TRACE(title);
        const auto window = ownWindowTitled(pid, title).value();
        EXPECT_GE(window.y, visible.y);
        EXPECT_GE(window.x, visible.x);
        EXPECT_LE(window.x + window.width, visible.x + visible.width);
    }
    EXPECT_TRUE(kivo.quit());
}

TEST_F(KivosSheetAndScreens, WhenADialogEndsTheMainWindowIsKeyAgain) {
    struct Dialog {
        std::string title;
        std::function<void(pid_t)> open;
        std::function<void(pid_t)> end;
    };
    const std::vector<Dialog> dialogs = {
        {"Permissions", [&](pid_t pid) { openSheet(pid); },
         [&](pid_t) {
             test::JournalReader journal;
             journal.skipToEnd();
             sim({"control", "press", "com.kivokit.app", "Done"});
             ASSERT_TRUE(journal.waitFor(
                 "ui.sheet", [](const auto& event) { return event.data["visible"] == false; }, aMinute));
         }},
        {"Settings",
         [&](pid_t pid) {
             sim({"control", "press", "com.kivokit.app", "Settings"});
             ASSERT_TRUE(test::waitUntil([&] { return ownWindowTitled(pid, "Settings").has_value(); }, aMinute));
         },
         [&](pid_t pid) {
             sim({"window", "close", std::to_string(ownWindowTitled(pid, "Settings").value().number)});
         }},
    };
    for (const auto& dialog : dialogs) {
        SCOPED_TRACE(dialog.title);
        auto kivo = launch();
        const auto own = *ownWindowTitled(kivo->pid(), "kivo");
        sim({"activate-app", "com.kivokit.app"});
        const auto visible = screens().front().visibleFrame;
        const nlohmann::json leftHalf = {visible.x, visible.y, visible.width / 2, visible.height};
        const nlohmann::json rightHalf = {visible.x + visible.width / 2, visible.y, visible.width / 2, visible.height};
        sim({"input", "key", "123", "--flags", "0xC0000"});
        ASSERT_TRUE(test::waitUntil([&] { return frameOf(own.number) == leftHalf; }, aMinute))
            << frameOf(own.number).dump();
        sim({"input", "flags", "0"});
        std::map<std::uint32_t, nlohmann::json> others;
        for (const auto& window : platform::workspace::onScreenWindows())
            if (window.ownerPid != kivo->pid()) others[window.number] = frameOf(window.number);

        dialog.open(kivo->pid());
        dialog.end(kivo->pid());
        ASSERT_TRUE(test::waitUntil([&] { return !ownWindowTitled(kivo->pid(), dialog.title); }, aMinute));

        sim({"input", "key", "124", "--flags", "0xC0000"});
        EXPECT_TRUE(test::waitUntil([&] { return frameOf(own.number) == rightHalf; }, aMinute))
            << frameOf(own.number).dump();
        sim({"input", "flags", "0"});
        for (const auto& [number, frame] : others) EXPECT_EQ(frameOf(number), frame) << number;
        EXPECT_TRUE(kivo->quit());
    }
}

// The panel open, the user goes elsewhere: another application comes forward, a click lands on kivo's
// window, a click lands on the Dock. The panel closes each time, and the window clicked takes the keys:
// the next shortcut moves kivo's window, not the Browser's it came from.
TEST_F(KivosSheetAndScreens, ThePanelClosesWhenTheUserGoesElsewhere) {
    auto kivo = launch();
    const auto own = *ownWindowTitled(kivo->pid(), "kivo");
    openPanel();
    sim({"window", "focus", "202"});
    EXPECT_TRUE(test::waitUntil([] { return !panelOpen(); }, aMinute)) << "open after the Browser came forward";

    openPanel();
    const auto browser = frameOf(202);
    sim({"activate-app", "com.kivokit.app", "--click", at(own.x + own.width - 40, own.y + own.height / 2)});
    EXPECT_TRUE(test::waitUntil([] { return !panelOpen(); }, aMinute)) << "open after a click on kivo's window";
    EXPECT_TRUE(moveToHalf("123", own.number)) << frameOf(own.number).dump();
    EXPECT_EQ(frameOf(202), browser);

    openPanel();
    sim({"dock", "click", "Trash"});
    EXPECT_TRUE(test::waitUntil([] { return !panelOpen(); }, aMinute)) << "open after a click on the Dock";
    EXPECT_TRUE(kivo->quit());
}

// Settings open in front of the main window, the panel's "Open kivo" brings the main window in front of it
// with the keys: the next shortcut moves the main window, not Settings.
TEST_F(KivosSheetAndScreens, OpenKivoBringsTheMainWindowInFrontOfSettingsWithTheKeys) {
    auto kivo = launch();
    const auto own = *ownWindowTitled(kivo->pid(), "kivo");
    openSettings(kivo->pid());
    const auto settings = *ownWindowTitled(kivo->pid(), "Settings");
    openPanel();
    sim({"menu-bar", "press", "com.kivokit.app", "Open kivo"});
    EXPECT_TRUE(moveToHalf("123", own.number)) << frameOf(own.number).dump();
    EXPECT_NE(frameOf(settings.number), half(true));
    EXPECT_EQ(ownWindows(kivo->pid()).front().number, own.number);
    EXPECT_TRUE(kivo->quit());
}

// Settings opened, the user goes to the Browser and closes Settings there with its close button: kivo's main
// window stays behind the Browser's, and has the keys once kivo is active again.
TEST_F(KivosSheetAndScreens, ADialogThatEndsWhileAnotherApplicationIsActiveLeavesTheScreenOrderAlone) {
    auto kivo = launch();
    const auto own = *ownWindowTitled(kivo->pid(), "kivo");
    openSettings(kivo->pid());
    const auto settings = *ownWindowTitled(kivo->pid(), "Settings");
    sim({"window", "focus", "202"});
    sim({"window", "close", std::to_string(settings.number)});
    ASSERT_TRUE(test::waitUntil([&] { return !ownWindowTitled(kivo->pid(), "Settings"); }, aMinute));
    // The Browser's shortcut: once kivo has run it, it has handled the close before it.
    ASSERT_TRUE(moveToHalf("123", 202)) << frameOf(202).dump();
    EXPECT_EQ(platform::workspace::frontmostApplication().value().bundleIdentifier, "com.example.browser");
    EXPECT_EQ(platform::workspace::onScreenWindows().front().number, 202u);

    sim({"activate-app", "com.kivokit.app"});
    EXPECT_TRUE(moveToHalf("124", own.number)) << frameOf(own.number).dump();
    EXPECT_TRUE(kivo->quit());
}

// kivo's window thrown to the second screen, its sheet opened there: the sheet shows at the top centre of
// the window, on that screen, and a Throw of the window to the screen's left half takes it along to the
// same place on the window.
TEST_F(KivosSheetAndScreens, TheSheetOpensAtTheTopCentreOfItsWindowAndStaysThere) {
    auto kivo = launch();
    const auto all = screens();
    ASSERT_GE(all.size(), 2u);
    const auto second = all[1].visibleFrame;
    auto own = *ownWindowTitled(kivo->pid(), "kivo");
    // Over the middle of kivo's window, flicked onto the second screen: its right half there.
    ASSERT_TRUE(
        throwFrom(kivo->pid(), own.x + own.width / 2, own.y + own.height / 2, second.x + 100, own.y + own.height / 2));
    const nlohmann::json rightHalf = {second.x + second.width / 2, second.y, second.width / 2, second.height};
    ASSERT_TRUE(test::waitUntil([&] { return frameOf(own.number) == rightHalf; }, aMinute))
        << frameOf(own.number).dump();

    openSheet(kivo->pid());
    own = *ownWindowTitled(kivo->pid(), "kivo");
    expectAtTopCentre(*ownWindowTitled(kivo->pid(), "Permissions"), own);

    // Over the middle of the window's bottom edge, clear of the sheet at its top, flicked left.
    const double x = own.x + own.width / 2, y = own.y + own.height - 8;
    ASSERT_TRUE(throwFrom(kivo->pid(), x, y, x - 80, y));
    const nlohmann::json leftHalf = {second.x, second.y, second.width / 2, second.height};
    ASSERT_TRUE(test::waitUntil([&] { return frameOf(own.number) == leftHalf; }, aMinute))
        << frameOf(own.number).dump();
    own = *ownWindowTitled(kivo->pid(), "kivo");
    EXPECT_TRUE(test::waitUntil(
        [&] {
            auto sheet = ownWindowTitled(kivo->pid(), "Permissions");
            return sheet && std::abs(sheet->x + sheet->width / 2 - (own.x + own.width / 2)) <= 1.0;
        },
        aMinute));
    expectAtTopCentre(*ownWindowTitled(kivo->pid(), "Permissions"), own);
    EXPECT_TRUE(kivo->quit());
}

// The Dock moved to the left, then hidden, while kivo runs and without a restart of the Dock: maximize
// and the halves each use the visible frame as it is then.
TEST_F(KivosSheetAndScreens, WindowActionsUseTheVisibleFrameAsItIsNow) {
    auto kivo = launch();
    sim({"window", "focus", "201"});
    auto visible = [] { return screens().front().visibleFrame; };
    sim({"input", "key", "36", "--flags", "0xC0000"});
    ASSERT_TRUE(test::waitUntil([&] { return frameOf(201) == frameOf(visible()); }, aMinute)) << frameOf(201).dump();
    sim({"input", "flags", "0"});

    sim({"defaults", "write", "com.apple.dock", "orientation", "left"});
    ASSERT_GT(visible().x, 0.0);
    sim({"input", "key", "36", "--flags", "0xC0000"});
    EXPECT_TRUE(test::waitUntil([&] { return frameOf(201) == frameOf(visible()); }, aMinute)) << frameOf(201).dump();
    sim({"input", "flags", "0"});
    sim({"input", "key", "123", "--flags", "0xC0000"});
    auto leftHalf = [&] {
        auto v = visible();
        return nlohmann::json{v.x, v.y, v.width / 2, v.height};
    };
    EXPECT_TRUE(test::waitUntil([&] { return frameOf(201) == leftHalf(); }, aMinute)) << frameOf(201).dump();
    sim({"input", "flags", "0"});

    sim({"defaults", "write", "com.apple.dock", "autohide", "-bool", "true"});
    sim({"input", "key", "124", "--flags", "0xC0000"});
    auto rightHalf = [&] {
        auto v = visible();
        return nlohmann::json{v.x + v.width / 2, v.y, v.width / 2, v.height};
    };
    EXPECT_TRUE(test::waitUntil([&] { return frameOf(201) == rightHalf(); }, aMinute)) << frameOf(201).dump();
    sim({"input", "flags", "0"});
    EXPECT_TRUE(kivo->quit());
}

} // namespace
} // namespace kivo
