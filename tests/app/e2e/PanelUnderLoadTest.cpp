// The menu-bar panel and Window Throw under a load of windows, screens and devices: a burst of Throws is
// handled whole, and the click on the menu-bar item that follows it opens the panel. How quickly is measured by
// the benchmark panel_under_load.
#include "RunningKivo.h"

#include "platform/control/WindowControl.h"
#include "platform/services/BackgroundActivity.h"
#include "support/JournalReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <sstream>

namespace kivo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string app = "com.kivokit.app";

class PanelUnderLoad : public ::testing::Test {
  protected:
    void sim(const std::vector<std::string>& arguments) {
        auto result = test::runSim(arguments);
        ASSERT_EQ(result.status, 0) << arguments[0] << ": " << result.err;
    }
    // Many kivo-sim commands in one process, so they follow each other as fast as the machine takes them.
    void batch(const std::string& lines) {
        auto result = test::runProcess(test::simPath(), {"batch"},
                                       {.input = lines, .environment = {}, .timeout = std::chrono::seconds(60)});
        ASSERT_EQ(result.status, 0) << result.err;
    }
    static json frameOf(std::uint32_t number) {
        auto entry = *platform::windowEntry(number);
        return {entry["x"], entry["y"], entry["width"], entry["height"]};
    }
    static std::string at(double x, double y) { return std::to_string(x) + "," + std::to_string(y); }

    test::TempMachine machine;
};

TEST_F(PanelUnderLoad,
       EveryThrowOfABurstOfFortyWithFiveHundredWindowsOnScreenIsHandledAndThePanelAnswersTheClickAfterIt) {
    // A loaded desk: 18 displays, 10 mice and 10 keyboards, 500 more windows. The 40 to be thrown lie in
    // front, in a grid over the right half of the main screen (top-left 0, 0 1512 × 982); the others are strewn
    // behind.
    std::ostringstream devices;
    for (int i = 0; i < 16; ++i) devices << "display plug --serial " << 100 + i << "\n";
    for (int i = 0; i < 9; ++i) devices << "hid plug mouse --serial M" << i << " --location " << 0x1000 + i << "\n";
    for (int i = 0; i < 8; ++i) devices << "hid plug keyboard --serial K" << i << " --location " << 0x2000 + i << "\n";
    batch(devices.str());
    const pid_t owners[] = {40101, 40102, 40103}; // Notes, Browser, Finder
    constexpr int thrown = 40, strewn = 460;
    std::vector<platform::NewWindow> windows;
    for (int i = 0; i < strewn; ++i)
        windows.push_back({owners[i % 3], "Page " + std::to_string(i), double((i * 37) % 1300),
                           double(30 + (i * 53) % 700), 300, 200});
    std::vector<std::pair<double, double>> holds;
    for (int i = 0; i < thrown; ++i) {
        const double x = 800 + (i % 8) * 88, y = 440 + (i / 8) * 90;
        windows.push_back({owners[i % 3], "Thrown " + std::to_string(i), x, y, 80, 60});
        holds.emplace_back(x + 40, y + 30);
    }
    // In the order they are thrown.
    auto added = platform::addWindows(windows);
    const std::vector<std::uint32_t> targets(added.end() - thrown, added.end());

    RunningKivo kivo;
    ASSERT_TRUE(kivo.waitUntilLaunched());
    // kivo's window opens in the middle of the main screen, over the windows to be thrown: closed, as a
    // person who works in other windows does.
    std::optional<std::uint32_t> own;
    ASSERT_TRUE(test::waitUntil([&] {
        for (const auto& window : platform::workspace::onScreenWindows())
            if (window.ownerPid == kivo.pid() && window.title == "kivo") own = window.number;
        return own.has_value();
    }));
    sim({"window", "close", std::to_string(*own)});
    ASSERT_TRUE(test::waitUntil([&] {
        for (const auto& window : platform::workspace::onScreenWindows())
            if (window.number == *own) return false;
        return true;
    }));
    // Its last window closed, kivo hands the focus to another application and goes back to the menu bar;
    // a panel opened before that hand-over would close with it.
    ASSERT_TRUE(test::waitUntil([&] {
        auto running = platform::workspace::runningApplication(kivo.pid());
        return running && running->activationPolicy == platform::ActivationPolicy::accessory && !running->active;
    }));
    test::JournalReader panel;
    panel.skipToEnd();
    // Window management goes on from the panel, as a person turns it on; Throw is on with it.
    sim({"menu-bar", "click", app});
    ASSERT_TRUE(panel.waitFor("ui.menuBarPanel"));
    sim({"menu-bar", "press", app, "Windows"});
    ASSERT_TRUE(
        panel.waitFor("ui.menuBarPanel", [](const auto& event) { return event.data["windows"]["on"] == true; }));
    ASSERT_TRUE(test::waitUntil([&] { return monitoring(kivo.pid()); }));
    // kivo's own window covers none of the holds.
    for (const auto& window : platform::workspace::onScreenWindows()) {
        if (window.ownerPid != kivo.pid()) continue;
        for (auto [x, y] : holds)
            ASSERT_FALSE(x >= window.x && x < window.x + window.width && y >= window.y && y < window.y + window.height)
                << x << "," << y << " lies in kivo's window " << window.number;
    }
    sim({"menu-bar", "click", app}); // closed again
    // A person throws windows once kivo has settled: its start-up reading of the 18 displays, a tool run for each,
    // is done.
    ASSERT_TRUE(kivo.waitUntilSettled(120s));

    // Each Throw: hold ⌃⌥ over a window, flick 100 points left in five moves, let go. Then the click.
    std::ostringstream burst;
    for (auto [x, y] : holds) {
        burst << "input move " << at(x, y) << "\ninput flags 0xC0000\n";
        for (int step = 1; step <= 5; ++step) burst << "input move " << at(x - 20 * step, y) << "\n";
        burst << "input flags 0\n";
    }
    burst << "menu-bar click " << app << "\n";
    test::JournalReader since;
    since.skipToEnd();
    batch(burst.str());

    // The panel answers the click that follows the burst. How soon is the benchmark panel_under_load's to say
    // (against an idle panel); a bound on the clock here would measure the machine.
    EXPECT_TRUE(test::waitUntil(
        [&] {
            bool clicked = false;
            for (const auto& event : since.events()) {
                clicked |= event.type == "menu-bar.clicked";
                if (clicked && event.type == "ui.menuBarPanel") return true;
            }
            return false;
        },
        60s))
        << "the panel never opened";

    // Every Throw was handled: each window went to the left half of the main screen's visible frame
    // (top-left 0, 24 1512 × 894).
    const json leftHalf = {0.0, 24.0, 756.0, 894.0};
    EXPECT_TRUE(test::waitUntil([&] { return frameOf(targets.back()) == leftHalf; })) << frameOf(targets.back()).dump();
    for (auto number : targets) EXPECT_EQ(frameOf(number), leftHalf) << number;
    int releases = 0;
    for (const auto& event : since.events("log"))
        if (event.pid == kivo.pid() && event.data.value("message", "").starts_with("Window Throw release:")) ++releases;
    EXPECT_EQ(releases, thrown);
    EXPECT_TRUE(kivo.quit());
}

} // namespace
} // namespace kivo
