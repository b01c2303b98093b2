#include "RunningKivo.h"

#include "platform/control/WindowControl.h"
#include "platform/services/BackgroundActivity.h"
#include "platform/services/Bundle.h"
#include "platform/services/CodeSigning.h"
#include "platform/services/Dock.h"
#include "platform/services/Overlays.h"
#include "platform/services/ScreenLayout.h"
#include "platform/services/UserDefaults.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>

namespace kivo {
namespace {

using test::runSim;

// kivo with window management on, driven by kivo-sim alone: a Throw cut off by a lost permission, and
// kivo's Permissions sheet under the window actions that reach its window.
class KivosWindowGestures : public ::testing::Test {
  protected:
    void sim(const std::vector<std::string>& arguments) {
        auto result = runSim(arguments);
        ASSERT_EQ(result.status, 0) << arguments[0] << ": " << result.err;
    }
    // The user goes to another application and comes back to kivo, which looks at its permissions again.
    void activateKivo() {
        sim({"activate-app", "com.example.notes"});
        sim({"activate-app", "com.kivokit.app"});
    }
    static nlohmann::json frameOf(std::uint32_t number) {
        auto entry = *platform::windowEntry(number);
        return {entry["x"], entry["y"], entry["width"], entry["height"]};
    }
    static bool overlayShown(pid_t pid) {
        for (const auto& process : platform::readOverlayWindows())
            if (process.pid == pid)
                if (auto it = process.windows.find("window-throw"); it != process.windows.end())
                    return it->second.visible;
        return false;
    }
    static std::string at(double x, double y) { return std::to_string(x) + "," + std::to_string(y); }
    // Holds ⌃⌥ at the point and moves by dx until the overlay shows: a move may reach the taps before kivo
    // has seen the modifiers go down, as a real pointer's first move may.
    bool holdAndFlick(pid_t pid, double x, double y, double dx) {
        runSim({"input", "move", at(x, y)});
        runSim({"input", "flags", "0xC0000"});
        int step = 0;
        return test::waitUntil([&] {
            runSim({"input", "move", at(x + dx + (step++ % 2 ? 2 : 0), y)});
            return test::waitUntil([&] { return overlayShown(pid); }, std::chrono::milliseconds(500));
        });
    }
    static std::vector<std::string> releases(platform::JournalPosition from) {
        std::vector<std::string> lines;
        for (const auto& event : platform::readJournal(from, "log"))
            if (auto message = event.data.value("message", ""); message.rfind("Window Throw release", 0) == 0)
                lines.push_back(message);
        return lines;
    }

    test::TempMachine machine;
};

// Hold ⌃⌥ over Notes and flick (the preview shows), lose a permission, let go: the preview goes at once,
// and once the permission is back a lone Shift press runs nothing; the next Throw is the only one.
TEST_F(KivosWindowGestures, AThrowCutOffByALostPermissionEndsAtOnceAndNeverRunsLater) {
    sim({"defaults", "write", "com.kivokit.app", "windowManagementEnabled", "-bool", "true"});
    // Over Notes' window (top-left 120, 90 900 × 600) where kivo's main window (top left) does not reach.
    const nlohmann::json notes = {120.0, 90.0, 900.0, 600.0};
    // A launch each: Input Monitoring given back counts from kivo's next launch only.
    for (const std::string permission : {"accessibility", "input-monitoring"}) {
        SCOPED_TRACE(permission);
        sim({"window", "set", "201", "frame", "120,90,900,600"});
        RunningKivo kivo;
        ASSERT_TRUE(kivo.waitUntilLaunched());
        ASSERT_TRUE(test::waitUntil([&] { return monitoring(kivo.pid()) && !ownWindows(kivo.pid()).empty(); }));
        sim({"window", "focus", "201"});
        const auto from = platform::journalEnd();
        ASSERT_TRUE(holdAndFlick(kivo.pid(), 850, 400, 60));
        sim({"permissions", "revoke", permission});
        EXPECT_TRUE(test::waitUntil([&] { return !overlayShown(kivo.pid()); })) << "the preview stays";
        sim({"input", "flags", "0"});
        EXPECT_EQ(frameOf(201), notes);
        if (permission == "input-monitoring") {
            // The Throw it cut off stays ended.
            EXPECT_TRUE(releases(from).empty());
            EXPECT_TRUE(kivo.quit());
            continue;
        }
        // kivo looks again (an activation): monitoring goes, and comes back with the permission, the taps
        // running before its activity shows.
        activateKivo();
        ASSERT_TRUE(test::waitUntil([&] { return !monitoring(kivo.pid()); }));
        sim({"permissions", "grant", permission});
        activateKivo();
        ASSERT_TRUE(test::waitUntil([&] { return monitoring(kivo.pid()); }));
        sim({"window", "focus", "201"});
        sim({"input", "flags", "0x20000"});
        sim({"input", "flags", "0"});
        // The next Throw, a flick left, is the one that runs.
        ASSERT_TRUE(holdAndFlick(kivo.pid(), 850, 400, -60));
        sim({"input", "flags", "0"});
        const nlohmann::json leftHalf = {0.0, 24.0, 756.0, 894.0};
        EXPECT_TRUE(test::waitUntil([&] { return frameOf(201) == leftHalf; })) << frameOf(201).dump();
        auto lines = releases(from);
        ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? "" : lines.front());
        EXPECT_NE(lines.front().find("release=left-half"), std::string::npos) << lines.front();
        EXPECT_TRUE(kivo.quit());
    }
}

// With the Permissions sheet up (Accessibility missing at launch, given since), Throws over kivo's own
// window: a close is refused while the sheet is up, a minimize takes the sheet off screen with the window,
// and the Dock tile brings both back, the sheet in front at its place.
TEST_F(KivosWindowGestures, KivosSheetGoesWhereItsWindowGoesAndHoldsItAgainstAClose) {
    sim({"defaults", "write", "com.kivokit.app", "windowManagementEnabled", "-bool", "true"});
    // A flick right minimizes, a flick left closes.
    platform::DefaultValue::Array sectors;
    for (const auto* action :
         {"minimize", "top-right", "maximize", "top-left", "close", "bottom-left", "almost-maximize", "bottom-right"})
        sectors.push_back(platform::DefaultValue::string(action));
    platform::UserDefaults("com.kivokit.app").set("windowThrowSectors", platform::DefaultValue::array(sectors));
    // This build ran before, so no reset of its grants comes into play.
    auto requirement = platform::designatedRequirement(platform::Bundle(KIVO_BUNDLE_DIR));
    ASSERT_TRUE(requirement);
    sim({"defaults", "write", "com.kivokit.app", "permissionsSigningRequirement", *requirement});
    sim({"permissions", "revoke", "accessibility"});
    RunningKivo kivo;
    ASSERT_TRUE(kivo.waitUntilLaunched());
    // The main window and its sheet in front of it.
    ASSERT_TRUE(test::waitUntil([&] { return ownWindows(kivo.pid()).size() == 2; }));
    sim({"permissions", "grant", "accessibility"});
    activateKivo();
    ASSERT_TRUE(test::waitUntil([&] {
        auto shown = ownWindows(kivo.pid());
        return monitoring(kivo.pid()) && shown.size() == 2 && shown[0].title == "Permissions";
    })) <<
        [&] {
            std::string text = monitoring(kivo.pid()) ? "monitoring" : "not monitoring";
            for (const auto& window : ownWindows(kivo.pid())) text += ", " + window.title;
            return text;
        }();
    auto windows = ownWindows(kivo.pid());
    const auto sheet = windows[0], main = windows[1];
    auto place = [](const nlohmann::json& window, const nlohmann::json& dialog) {
        return std::vector<double>{dialog[0].get<double>() + dialog[2].get<double>() / 2 - window[0].get<double>() -
                                       window[2].get<double>() / 2,
                                   dialog[1].get<double>() - window[1].get<double>()};
    };
    // kivo hangs the sheet from the top of its window, centred on it, once the window is on screen with its
    // frame: that is its place.
    ASSERT_TRUE(test::waitUntil([&] {
        auto at = place(frameOf(main.number), frameOf(sheet.number));
        return std::abs(at[0]) <= 1.0 && at[1] >= 0.0 && at[1] <= platform::menuBarHeight;
    })) << frameOf(main.number).dump()
        << " " << frameOf(sheet.number).dump();
    const auto attached = place(frameOf(main.number), frameOf(sheet.number));
    // Over the middle of the window's bottom edge, clear of the sheet at its top.
    const double x = main.x + main.width / 2, y = main.y + main.height - 8;
    ASSERT_GT(y, sheet.y + sheet.height);
    auto mainEntry = [&] { return *platform::windowEntry(main.number); };

    const auto from = platform::journalEnd();
    ASSERT_TRUE(holdAndFlick(kivo.pid(), x, y, -60));
    sim({"input", "flags", "0"});
    ASSERT_TRUE(test::waitUntil([&] { return releases(from).size() == 1; }));
    ASSERT_TRUE(holdAndFlick(kivo.pid(), x, y, 60));
    sim({"input", "flags", "0"});
    ASSERT_TRUE(test::waitUntil([&] { return mainEntry().value("minimized", false); }));
    // The close came first and was refused: the window is still kivo's, only minimized, and the sheet
    // went off screen with it.
    EXPECT_TRUE(mainEntry().value("onScreen", false));
    EXPECT_TRUE(test::waitUntil([&] { return ownWindows(kivo.pid()).empty(); }));
    auto tiles = platform::dockItems();
    std::optional<std::size_t> tile;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        if (tiles[i].kind != platform::DockItem::Kind::minimizedWindow) continue;
        EXPECT_NE(tiles[i].window, sheet.number) << "the sheet has no tile of its own";
        if (tiles[i].window == main.number) tile = i;
    }
    ASSERT_TRUE(tile);

    sim({"dock", "click", std::to_string(*tile)});
    ASSERT_TRUE(test::waitUntil([&] {
        auto shown = ownWindows(kivo.pid());
        return shown.size() == 2 && shown[0].number == sheet.number && shown[1].number == main.number;
    }));
    EXPECT_EQ(place(frameOf(main.number), frameOf(sheet.number)), attached);
    EXPECT_TRUE(kivo.quit());
}

} // namespace
} // namespace kivo
