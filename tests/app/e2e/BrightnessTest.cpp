#include "RunningKivo.h"

#include "platform/core/Machine.h"
#include "platform/core/Paths.h"
#include "platform/services/BrightnessService.h"
#include "platform/services/DdcMonitor.h"
#include "platform/services/DisplayServer.h"
#include "platform/services/Gamma.h"
#include "platform/services/Overlays.h"
#include "platform/services/UserDefaults.h"
#include "platform/services/UserFiles.h"
#include "support/JournalReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace kivo {
namespace {

using nlohmann::json;

const std::string builtInKey = "built-in-1552-41234";
const std::string externalKey = "external-7789-23305-16843009";
constexpr std::uint8_t brightnessCode = 0x10;

// kivo on the default machine (built-in display 1 at level 0.75 on the brightness service, external
// monitor 2 on DDC/CI), driven with kivo-sim; levels are read back from the machine.
class Brightness : public ::testing::Test {
  protected:
    void sim(const std::vector<std::string>& arguments) {
        auto result = test::runSim(arguments);
        ASSERT_EQ(result.status, 0) << arguments[0] << ": " << result.err;
    }
    static std::filesystem::path profilesFile() {
        return platform::resolvePlatformPath(platform::applicationSupportPlatformPath()) / "kivo" /
               "display-profiles.json";
    }
    static std::optional<json> profiles() {
        try {
            auto text = platform::readUserFile(profilesFile());
            if (!text) return std::nullopt;
            return json::parse(*text);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    // The remembered settings of a display once kivo has recorded its arrangement: kivo is up, has read
    // the displays and probed their brightness.
    static bool arranged(const std::string& key) {
        auto document = profiles();
        return document && (*document)["lastKnown"].contains(key) && (*document)["lastKnown"][key].contains("originX");
    }
    // A level remembered as set on the back-end named ("hardware" or "software").
    static void rememberBrightness(const std::string& key, double level, const std::string& backEnd) {
        std::filesystem::create_directories(profilesFile().parent_path());
        json document = {{"lastKnown", {{key, {{"brightness", level}, {"brightnessBackEnd", backEnd}}}}},
                         {"presets", json::array()},
                         {"version", 1}};
        platform::writeUserFileAtomically(profilesFile(), document.dump());
    }
    static double builtInLevel() {
        return platform::brightnessServiceDisplay(platform::machineRoot(), 1).level.value_or(-1);
    }
    static std::uint16_t monitorBrightness() {
        for (const auto& [code, value] : platform::ddcMonitor(platform::machineRoot(), 2).vcp)
            if (code == brightnessCode) return value.current;
        return 0;
    }
    // The window a process keeps under the name, if any.
    static std::optional<platform::OverlayWindow> overlay(pid_t pid, const std::string& name) {
        for (const auto& process : platform::readOverlayWindows()) {
            if (process.pid != pid) continue;
            auto it = process.windows.find(name);
            if (it != process.windows.end()) return it->second;
        }
        return std::nullopt;
    }
    static std::optional<platform::OverlayWindow> toolOverlay(const std::string& tool) {
        for (const auto& process : platform::readOverlayWindows())
            if (process.tool == tool && !process.windows.empty()) return process.windows.begin()->second;
        return std::nullopt;
    }
    // The built-in panel's colour tables as a factor of its own: what its overlay shows (1.0: neutral).
    static double panelTablesScale() {
        auto shown = platform::readGammaTables(1);
        auto own = platform::systemGammaTables(1);
        if (!shown || shown->red.empty() || own.red.empty() || own.red.back() <= 0) return -1;
        return shown->red.back() / own.red.back();
    }
    static double rememberedBuiltInLevel() {
        auto document = profiles();
        return document ? (*document)["lastKnown"][builtInKey].value("brightness", -1.0) : -1.0;
    }
    // With settings on file, kivo records the arrangement only after a later display list: a moved
    // monitor brings one. By then its brightness probes are long back.
    void awaitArrangement() {
        sim({"display", "set", "2", "origin", "1512", "0"});
        ASSERT_TRUE(test::waitUntil([] { return arranged(externalKey); }));
    }
    static std::optional<std::string> cachedBuiltInName() {
        auto names = platform::UserDefaults("com.kivokit.app").object("KIVODisplayNames");
        if (!names || names->type() != platform::DefaultValue::Type::dictionary) return std::nullopt;
        auto it = names->asDictionary().find("true-1552-41234-0");
        if (it == names->asDictionary().end()) return std::nullopt;
        return it->second.asString();
    }
    // Takes the monitor away and brings it back: kivo puts its remembered settings back. The built-in
    // screen's new name shows when kivo has taken in the list without the monitor.
    void reconnectMonitor(const std::function<void()>& whileAway = {}) {
        sim({"display", "set", "1", "name", "Panel While Alone"});
        sim({"display", "set", "2", "online", "false"});
        ASSERT_TRUE(test::waitUntil([] { return cachedBuiltInName() == "Panel While Alone"; }));
        if (whileAway) whileAway();
        sim({"display", "set", "2", "online", "true"});
    }

    test::TempMachine machine;
};

TEST_F(Brightness, ABrightnessKeyStepsTheBuiltInDisplayShowsTheIndicatorAndRemembersTheLevel) {
    RunningKivo kivo;
    ASSERT_TRUE(kivo.waitUntilLaunched());
    ASSERT_TRUE(test::waitUntil([] { return arranged(builtInKey); }));
    ASSERT_EQ(builtInLevel(), 0.75);

    // The built-in panel shows extended dynamic range: its reading 0.75 stands for the slider level
    // (0.75 - 0.04) / 0.96 * 0.7 + 0.15 = 0.6677…, one step up is 11/16, and that slider level is the
    // hardware level (0.6875 - 0.15) / 0.7 * 0.96 + 0.04 = 0.7771… (reached within 0.003).
    sim({"input", "brightness", "up"});
    ASSERT_TRUE(test::waitUntil([] { return std::abs(builtInLevel() - 0.77714) < 0.003; })) << builtInLevel();
    std::optional<platform::OverlayWindow> shown;
    ASSERT_TRUE(test::waitUntil([&] {
        shown = overlay(kivo.pid(), "brightness-indicator");
        return shown && shown->visible;
    }));
    EXPECT_EQ(shown->value, 0.6875);
    EXPECT_EQ(shown->alpha, 1.0);
    EXPECT_EQ(shown->width, 306);
    EXPECT_EQ(shown->level, 25);
    EXPECT_TRUE(shown->ignoresMouseEvents);
    ASSERT_TRUE(test::waitUntil([&] {
        auto window = overlay(kivo.pid(), "brightness-indicator");
        return window && !window->visible;
    })) << "hidden again after the last press";
    ASSERT_TRUE(test::waitUntil([] {
        auto document = profiles();
        return document && (*document)["lastKnown"][builtInKey].value("brightness", 0.0) == 0.6875;
    }));

    sim({"input", "brightness", "down", "--fine", "--down", "--repeat", "2"});
    sim({"input", "brightness", "down", "--up"});
    // Two sixty-fourths down: 0.65625, the hardware level 0.73428….
    ASSERT_TRUE(test::waitUntil([] { return std::abs(builtInLevel() - 0.73429) < 0.003; })) << builtInLevel();
    ASSERT_TRUE(kivo.quit());
}

// The built-in panel turned off and on from the menu-bar panel comes back at the level a key gave it,
// cycle after cycle: in the combined split of its extended range, never a level lower.
TEST_F(Brightness, TheBuiltInPanelTurnedOffAndOnFromTheMenuBarPanelComesBackAtItsLevel) {
    RunningKivo kivo;
    ASSERT_TRUE(kivo.waitUntilLaunched());
    ASSERT_TRUE(test::waitUntil([] { return arranged(builtInKey); }));
    // One step up from the slider level 0.6677…: 0.6875, the hardware level 0.7771….
    sim({"input", "brightness", "up"});
    ASSERT_TRUE(test::waitUntil([] { return std::abs(builtInLevel() - 0.77714) < 0.003; })) << builtInLevel();
    const double level = builtInLevel();
    test::JournalReader panel;
    auto panelShows = [&](const std::function<bool(const json&)>& shown) {
        return panel.waitFor("ui.menuBarPanel", [&](const auto& event) { return shown(event.data); }).has_value();
    };
    auto builtInSwitch = [&](bool on) {
        return panelShows([on](const json& shown) {
            return shown["displays"].size() == 2 &&
                   shown["displays"][0]["power"] == json{{"on", on}, {"enabled", true}};
        });
    };
    // The switch is disabled while a refresh runs: kivo-sim then fails and nothing happened, so the press is
    // made again until one lands. One that landed is a switch and is never made twice.
    auto turnBuiltIn = [&](bool on) {
        if (!test::waitUntil([] {
                return test::runSim({"menu-bar", "press", "com.kivokit.app", "Built-in Panel"}).status == 0;
            }))
            return false;
        return test::waitUntil([on] { return platform::findDisplay(1)->online == on; }) && builtInSwitch(on);
    };
    sim({"menu-bar", "click", "com.kivokit.app"});
    ASSERT_TRUE(builtInSwitch(true));
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(turnBuiltIn(false));
        ASSERT_TRUE(turnBuiltIn(true));
        // The remembered level is put back and the panel read back; it stays where it was.
        EXPECT_FALSE(test::waitUntil([&] { return std::abs(builtInLevel() - level) > 0.001; }, std::chrono::seconds(3)))
            << builtInLevel();
    }
    auto document = profiles();
    ASSERT_TRUE(document);
    EXPECT_EQ((*document)["lastKnown"][builtInKey].value("brightness", 0.0), 0.6875);
    ASSERT_TRUE(kivo.quit());
}

// Five keys up from the slider level 0.6677… reach 0.9375: the hardware at its top and the overlay's boost
// (0.9375 - 0.85) / 0.15 * 0.59 + 1 = 1.3441…. A relaunch reads the hardware's top, which stands for 0.85
// as much as for any level above it: the remembered level stays and the boost comes back.
TEST_F(Brightness, TheBuiltInPanelsLevelAboveTheHardwaresTopIsItsLevelAfterARelaunch) {
    constexpr double boost = (0.9375 - 0.85) / 0.15 * 0.59 + 1;
    auto boosted = [&] { return std::abs(panelTablesScale() - boost) < 1e-4 && builtInLevel() == 1.0; };
    {
        RunningKivo kivo;
        ASSERT_TRUE(kivo.waitUntilLaunched());
        ASSERT_TRUE(test::waitUntil([] { return arranged(builtInKey); }, std::chrono::seconds(60)));
        for (int press = 0; press < 5; ++press) sim({"input", "brightness", "up"});
        ASSERT_TRUE(test::waitUntil(boosted, std::chrono::seconds(60))) << panelTablesScale() << " " << builtInLevel();
        ASSERT_TRUE(test::waitUntil([] { return rememberedBuiltInLevel() == 0.9375; }, std::chrono::seconds(60)));
        ASSERT_TRUE(kivo.quit());
    }
    ASSERT_TRUE(test::waitUntil([] { return panelTablesScale() == 1.0; }, std::chrono::seconds(60)))
        << "the boost ends with kivo";

    RunningKivo kivo;
    ASSERT_TRUE(kivo.waitUntilLaunched());
    ASSERT_TRUE(kivo.waitUntilSettled());
    EXPECT_TRUE(test::waitUntil(boosted, std::chrono::seconds(60))) << panelTablesScale() << " " << builtInLevel();
    EXPECT_EQ(rememberedBuiltInLevel(), 0.9375);
    ASSERT_TRUE(kivo.quit());
    EXPECT_EQ(rememberedBuiltInLevel(), 0.9375);
}

// While the built-in panel mirrors the monitor it has no screen of its own; levels set then reach its
// overlay once it is back on one. Four keys up from 0.6677… give 0.875, a boost of 1.0983…; three keys
// down while mirroring give 0.6875, which needs no overlay.
TEST_F(Brightness, ALevelSetWhileTheBuiltInPanelMirrorsReachesItsOverlayOnceItIsBackOnAScreen) {
    constexpr double boost = (0.875 - 0.85) / 0.15 * 0.59 + 1;
    RunningKivo kivo;
    ASSERT_TRUE(kivo.waitUntilLaunched());
    ASSERT_TRUE(test::waitUntil([] { return arranged(builtInKey); }, std::chrono::seconds(60)));
    for (int press = 0; press < 4; ++press) sim({"input", "brightness", "up"});
    ASSERT_TRUE(test::waitUntil([&] { return std::abs(panelTablesScale() - boost) < 1e-4; }, std::chrono::seconds(60)))
        << panelTablesScale();

    sim({"display", "set", "1", "mirror", "2"});
    for (int press = 0; press < 3; ++press) sim({"input", "brightness", "down"});
    // The hardware level (0.6875 - 0.15) / 0.7 * 0.96 + 0.04 = 0.7771…, and the level on record: kivo has
    // taken the keys.
    ASSERT_TRUE(
        test::waitUntil([] { return std::abs(builtInLevel() - 0.77714) < 0.003 && rememberedBuiltInLevel() == 0.6875; },
                        std::chrono::seconds(60)))
        << builtInLevel();

    sim({"display", "set", "1", "mirror", "0"});
    EXPECT_TRUE(test::waitUntil([] { return std::abs(panelTablesScale() - 1.0) < 1e-4; }, std::chrono::seconds(60)))
        << panelTablesScale();
    ASSERT_TRUE(kivo.quit());
}

TEST_F(Brightness, ALevelWhoseSaveFailedIsInTheFileOnceTheFaultClearsAndKivoQuits) {
    RunningKivo kivo;
    ASSERT_TRUE(kivo.waitUntilLaunched());
    ASSERT_TRUE(test::waitUntil([] { return arranged(builtInKey); }));
    // The failing writes are the level's, not a late start-up write's.
    ASSERT_TRUE(kivo.waitUntilSettled());
    sim({"file-fault", "set", "display-profiles.json", "write", "ENOSPC", "5"});
    // Three steps up from the slider level 0.6677…: 0.6875, 0.75, 0.8125; the last is the hardware level
    // (0.8125 - 0.15) / 0.7 * 0.96 + 0.04 = 0.9486.
    for (int press = 0; press < 3; ++press) sim({"input", "brightness", "up"});
    ASSERT_TRUE(test::waitUntil([] { return std::abs(builtInLevel() - 0.94857) < 0.003; })) << builtInLevel();
    ASSERT_TRUE(test::waitUntil([&] {
        auto faults = platform::fileFaults(machine.root());
        return !faults.empty() && faults[0].remaining < 5;
    })) << "the save was tried and failed";
    auto document = profiles();
    ASSERT_TRUE(document);
    EXPECT_NE((*document)["lastKnown"][builtInKey].value("brightness", 0.0), 0.8125);
    sim({"file-fault", "clear"});
    ASSERT_TRUE(kivo.quit());
    document = profiles();
    ASSERT_TRUE(document);
    EXPECT_EQ((*document)["lastKnown"][builtInKey].value("brightness", 0.0), 0.8125);
}

TEST_F(Brightness, AnOptedOutBuiltInDisplayLeavesTheKeysToTheSystem) {
    platform::UserDefaults("com.kivokit.app")
        .set("KIVOBrightnessDisabledDisplays",
             platform::DefaultValue::array({platform::DefaultValue::string(builtInKey)}));
    RunningKivo kivo;
    ASSERT_TRUE(kivo.waitUntilLaunched());
    ASSERT_TRUE(test::waitUntil([] { return arranged(builtInKey); }));
    sim({"input", "brightness", "up"});
    EXPECT_FALSE(test::waitUntil([&] { return builtInLevel() != 0.75 || overlay(kivo.pid(), "brightness-indicator"); },
                                 std::chrono::seconds(1)));
    ASSERT_TRUE(kivo.quit());
}

TEST_F(Brightness, AMonitorOnDDCIsSetThroughTheToolAndItsSoftwareFallbackDimsWithAnOverlay) {
    // The monitor reads as remembered, so kivo starts in step with it.
    rememberBrightness(externalKey, 0.3, "hardware");
    sim({"ddc", "vcp", "2", "16", "30"});
    {
        RunningKivo kivo;
        ASSERT_TRUE(kivo.waitUntilLaunched());
        awaitArrangement();
        auto requests = platform::ddcMonitor(platform::machineRoot(), 2).setRequests;
        reconnectMonitor([&] { sim({"ddc", "vcp", "2", "16", "80"}); });
        ASSERT_TRUE(test::waitUntil([] { return monitorBrightness() == 30; }))
            << "the remembered level is put back: " << monitorBrightness();
        EXPECT_GE(platform::ddcMonitor(platform::machineRoot(), 2).setRequests, requests + 3) << "0.7, 0.6 ... 0.3";
        ASSERT_TRUE(kivo.quit());
    }

    test::TempMachine fresh;
    rememberBrightness(externalKey, 0.4, "software");
    sim({"ddc", "service", "2", "off"});
    RunningKivo kivo;
    ASSERT_TRUE(kivo.waitUntilLaunched());
    awaitArrangement();
    EXPECT_FALSE(toolOverlay("kivo-xdr-helper")) << "nothing dims at full brightness";
    reconnectMonitor();
    ASSERT_TRUE(test::waitUntil([] {
        auto window = toolOverlay("kivo-xdr-helper");
        return window && window->displayID == 2 && window->dimAlpha && std::abs(*window->dimAlpha - 0.6) < 1e-9;
    })) << "the overlay shows the level 0.4";
    ASSERT_TRUE(kivo.quit());
    EXPECT_TRUE(test::waitUntil([] { return !toolOverlay("kivo-xdr-helper"); })) << "the helper ends with kivo";
}

} // namespace
} // namespace kivo
