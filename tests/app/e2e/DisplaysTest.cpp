#include "RunningKivo.h"

#include "common/AtomicFile.h"
#include "common/DisplayRecord.h"
#include "common/Text.h"
#include "platform/control/FileFaults.h"
#include "platform/core/Machine.h"
#include "platform/core/Paths.h"
#include "platform/core/StateStore.h"
#include "platform/services/DdcMonitor.h"
#include "platform/services/DisplayServer.h"
#include "platform/services/UserDefaults.h"
#include "platform/services/UserFiles.h"
#include "support/JournalReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <sys/stat.h>

namespace kivo {
namespace {

using nlohmann::json;

const std::string builtInKey = "built-in-1552-41234";
const std::string externalKey = "external-7789-23305-16843009";
const char* presetsJSON = R"([{"displays":{},"id":"0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3","name":"Desk"}])";

// kivo-sim fails when a press or choice found nothing it could use (a refresh has the switches disabled):
// nothing happened, so it is made again until one lands. One that landed is never repeated by this.
bool landWhenUsable(const std::vector<std::string>& request) {
    return test::waitUntil([&] { return test::runSim(request).status == 0; });
}

// Pressed in the panel until the condition holds: a press that lands while a refresh has the switches
// disabled does nothing. A press is a switch, so the next one waits until the last has surely been ignored.
bool pressUntil(const std::string& label, const std::function<bool()>& done) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!landWhenUsable({"menu-bar", "press", "com.kivokit.app", label})) return false;
        if (test::waitUntil(done)) return true;
    }
    return false;
}

// kivo on the default machine (built-in display 1, external monitor 2), driven with kivo-sim; what it
// remembered is read from its profile file and its defaults.
class Displays : public ::testing::Test {
  protected:
    void sim(const std::vector<std::string>& arguments) {
        auto result = test::runSim(arguments);
        ASSERT_EQ(result.status, 0) << arguments[1] << ": " << result.err;
    }
    std::optional<json> profiles() const {
        try {
            auto text = platform::readUserFile(profilesFile());
            if (!text) return std::nullopt;
            return json::parse(*text);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    // Waits until the profile file holds what the condition asks of it.
    bool waitForProfiles(const std::function<bool(const json&)>& condition) const {
        return test::waitUntil([&] {
            auto document = profiles();
            return document && condition(*document);
        });
    }
    static bool remembersArrangement(const json& document) {
        for (const auto& key : {builtInKey, externalKey})
            if (!document["lastKnown"].contains(key) || !document["lastKnown"][key].contains("originX")) return false;
        return true;
    }
    std::vector<std::string> unreadableCopies() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(profilesFile().parent_path()))
            if (entry.path().filename().string().starts_with("display-profiles-unreadable-"))
                names.push_back(entry.path().filename().string());
        return names;
    }
    std::optional<std::string> cachedName(const std::string& key) const {
        auto names = platform::UserDefaults("com.kivokit.app").object("KIVODisplayNames");
        if (!names || names->type() != platform::DefaultValue::Type::dictionary) return std::nullopt;
        auto it = names->asDictionary().find(key);
        if (it == names->asDictionary().end()) return std::nullopt;
        return it->second.asString();
    }

    // The menu-bar panel as kivo publishes it: whether a record, within the limit, is what `shown` accepts.
    bool panelShows(test::JournalReader& panel, const std::function<bool(const json&)>& shown,
                    std::chrono::milliseconds limit = test::hangBound) {
        return panel
            .waitFor(
                "ui.menuBarPanel", [&](const auto& event) { return shown(event.data); }, limit)
            .has_value();
    }
    static json lastShown() {
        auto records = test::JournalReader().events("ui.menuBarPanel");
        return records.empty() ? json() : records.back().data;
    }
    static bool screensLeft() { return !platform::DisplayServer(platform::machineRoot()).screens().empty(); }
    // Opens the panel and waits until it lists `rows` displays, the one in `row` with a switch that is on and
    // can be used.
    void openPanelUntilUsable(test::JournalReader& panel, std::size_t row, std::size_t rows = 2) {
        sim({"menu-bar", "click", "com.kivokit.app"});
        ASSERT_TRUE(panelShows(panel, [&](const json& shown) {
            const json usable = {{"on", true}, {"enabled", true}};
            return shown["displays"].size() == rows && shown["displays"][row]["power"] == usable;
        })) << lastShown().dump();
    }
    // Once kivo has settled with both displays in the panel, its settings file cannot be written.
    void launchThenFailSettingsWrites(RunningKivo& kivo, test::JournalReader& panel) {
        ASSERT_TRUE(kivo.waitUntilLaunched());
        ASSERT_TRUE(kivo.waitUntilSettled());
        sim({"menu-bar", "click", "com.kivokit.app"});
        ASSERT_TRUE(panelShows(panel, [](const json& shown) { return shown["displays"].size() == 2; }))
            << lastShown().dump();
        sim({"file-fault", "set", "com.kivokit.app.json", "write", "EIO"});
        panel.skipToEnd();
    }
    // Plugs "Office Monitor", a monitor without a serial number.
    const std::vector<std::string> office{"display", "plug",     "--vendor", "7789",   "--model",
                                          "23305",   "--serial", "0",        "--name", "Office Monitor"};
    // Once kivo has recorded the arrangement: opens the panel and turns the built-in panel off from it.
    void turnBuiltInOffFromThePanel(test::JournalReader& panel) {
        ASSERT_TRUE(waitForProfiles(remembersArrangement));
        openPanelUntilUsable(panel, 0);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(pressUntil("Built-in Panel", [] { return !platform::findDisplay(1)->online; }))
            << lastShown().dump();
    }
    // Opens the panel and turns "Studio Monitor 27" off from it, with `rows` displays listed, once kivo has
    // recorded the arrangement (a twin makes three rows, and shares the monitor's record: not waited for).
    void turnMonitorOffFromThePanel(test::JournalReader& panel, std::size_t rows = 2) {
        if (rows == 2) {
            ASSERT_TRUE(waitForProfiles(remembersArrangement));
        }
        openPanelUntilUsable(panel, 1, rows);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(pressUntil("Studio Monitor 27", [] { return !platform::findDisplay(2)->online; }))
            << lastShown().dump();
    }

    test::TempMachine machine;
    // In the application-support folder of the machine the test runs on now.
    static std::filesystem::path profilesFile() {
        return platform::resolvePlatformPath(platform::applicationSupportPlatformPath()) / "kivo" /
               "display-profiles.json";
    }
};

TEST_F(Displays, AFreshMachineGetsAPrivateProfileFileWithEveryDisplaysModeAndOriginAndTheirNames) {
    RunningKivo kivo;
    ASSERT_TRUE(kivo.waitUntilLaunched());
    ASSERT_TRUE(waitForProfiles(remembersArrangement));
    auto document = *profiles();
    EXPECT_EQ(document["version"], 1);
    EXPECT_EQ(document["presets"], json::array());
    EXPECT_EQ(document["lastKnown"][builtInKey]["isMain"], true);
    EXPECT_EQ(document["lastKnown"][externalKey]["originX"], 1512);
    EXPECT_EQ(document["lastKnown"][externalKey]["originY"], -229);
    EXPECT_EQ(document["lastKnown"][externalKey]["modeID"], 11);
    auto text = *platform::readUserFile(profilesFile());
    EXPECT_LT(text.find("\"lastKnown\""), text.find("\"presets\""));
    EXPECT_LT(text.find("\"presets\""), text.find("\"version\""));
    struct stat info {};
    ASSERT_EQ(stat(profilesFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(cachedName("true-1552-41234-0"), platform::findDisplay(1)->name);
    EXPECT_EQ(cachedName("false-7789-23305-16843009"), "Studio Monitor 27");
}

TEST_F(Displays, AGarbageProfileFileIsKeptByteForByteAndReplacedByAValidOne) {
    const std::string garbage = "not json\x01\xff{";
    std::filesystem::create_directories(profilesFile().parent_path());
    writeFileAtomically(profilesFile(), garbage);
    RunningKivo kivo;
    ASSERT_TRUE(kivo.waitUntilLaunched());
    ASSERT_TRUE(waitForProfiles(remembersArrangement));
    auto copies = unreadableCopies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(copies[0].ends_with(".json"));
    EXPECT_EQ(readFileIfExists(profilesFile().parent_path() / copies[0]), garbage);
}

TEST_F(Displays, AnUnreadableProfileFileStaysUntouchedAndKeepsItsContentOnceItCanBeRead) {
    for (const char* error : {"EIO", "EACCES"}) {
        SCOPED_TRACE(error);
        test::TempMachine fresh;
        std::filesystem::create_directories(profilesFile().parent_path());
        const std::string original = std::string(R"({"lastKnown":{")") + builtInKey +
                                     R"(":{"brightness":0.25}},"presets":)" + presetsJSON + R"(,"version":1})";
        writeFileAtomically(profilesFile(), original);
        // Two reads fail: the one at launch and the retry before the first save.
        sim({"file-fault", "set", "display-profiles.json", "read", error, "2"});
        RunningKivo kivo;
        ASSERT_TRUE(kivo.waitUntilLaunched());
        ASSERT_TRUE(test::waitUntil([&] { return platform::fileFaults(fresh.root()).empty(); }));
        EXPECT_EQ(readFileIfExists(profilesFile()), original);
        EXPECT_TRUE(unreadableCopies().empty());

        sim({"session", "lock"});
        sim({"session", "unlock"});
        ASSERT_TRUE(waitForProfiles(remembersArrangement));
        auto document = *profiles();
        EXPECT_EQ(document["presets"], json::parse(presetsJSON));
        EXPECT_EQ(document["lastKnown"][builtInKey]["brightness"], 0.25);
        EXPECT_TRUE(unreadableCopies().empty());
        ASSERT_TRUE(kivo.quit());
    }
}

TEST_F(Displays, TheStoresWarningStaysOnScreenThroughForcedRefreshes) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<bool(const std::string&)> warning;
    };
    const std::vector<Case> cases = {
        {"a garbage file", [&] { writeFileAtomically(profilesFile(), "not json"); },
         [](const std::string& text) {
             return text.starts_with("Unreadable display settings were preserved as display-profiles-unreadable-");
         }},
        {"a file that cannot be read",
         [&] {
             writeFileAtomically(profilesFile(), R"({"lastKnown":{},"presets":[],"version":1})");
             sim({"file-fault", "set", "display-profiles.json", "read", "EIO"});
         },
         [](const std::string& text) {
             return text == "Display settings are read-only until the unreadable file is resolved.";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempMachine fresh;
        std::filesystem::create_directories(profilesFile().parent_path());
        c.arrange();
        RunningKivo kivo;
        ASSERT_TRUE(kivo.waitUntilLaunched());
        test::JournalReader panel;
        auto warned = [&](std::size_t displays) {
            return [&, displays](const json& shown) {
                return shown["displays"].size() == displays && c.warning(shown.value("displayWarning", ""));
            };
        };
        sim({"menu-bar", "click", "com.kivokit.app"});
        ASSERT_TRUE(panelShows(panel, warned(2))) << lastShown().dump();
        // Each opening of the panel forces a refresh, and so does every reconfiguration: the monitor
        // going away and coming back shows once each list was taken in.
        for (int again = 0; again < 2; ++again) {
            sim({"menu-bar", "click", "com.kivokit.app"});
            panel.skipToEnd();
            sim({"menu-bar", "click", "com.kivokit.app"});
            ASSERT_TRUE(panelShows(panel, warned(2))) << lastShown().dump();
        }
        sim({"display", "set", "2", "online", "false"});
        ASSERT_TRUE(panelShows(panel, warned(1))) << lastShown().dump();
        sim({"display", "set", "2", "online", "true"});
        ASSERT_TRUE(panelShows(panel, warned(2))) << lastShown().dump();
        sim({"file-fault", "clear"});
        ASSERT_TRUE(kivo.quit());
    }
}

TEST_F(Displays, ASavedTwoWayMirrorPutBackAtWakeLeavesAScreen) {
    std::filesystem::create_directories(profilesFile().parent_path());
    json document = {
        {"lastKnown",
         {{builtInKey, {{"mirrorSourceKey", externalKey}}}, {externalKey, {{"mirrorSourceKey", builtInKey}}}}},
        {"presets", json::array()},
        {"version", 1}};
    writeFileAtomically(profilesFile(), document.dump());
    RunningKivo kivo;
    ASSERT_TRUE(kivo.waitUntilLaunched());
    sim({"power", "wake"});
    // Two seconds after the wake the saved layout is put back: one display mirrors the other.
    ASSERT_TRUE(test::waitUntil([] {
        auto displays = platform::readDisplays();
        return std::any_of(displays.begin(), displays.end(), [](const auto& display) { return display.mirrorOf; });
    }));
    EXPECT_FALSE(test::waitUntil([] { return !screensLeft(); }, std::chrono::seconds(3)))
        << "the other side of the cycle is never applied";
    EXPECT_TRUE(screensLeft());
    ASSERT_TRUE(kivo.quit());
}

// The built-in panel's switch turns it off only while another display shows a picture, as the displays are
// when it is pressed: with the monitor in standby, or with no other display, the switch is disabled and says
// why (a press on it does nothing); a monitor put into standby with its own button since its last reading
// refuses the press that reads it, and one woken since lets the panel go off. The standby comes once the
// panel shows its switches, as opening the panel reads the monitor: a later reading (kivo reads its monitors
// now and then) may disable the switch before the press, which refuses it just the same.
TEST_F(Displays, TheBuiltInPanelGoesOffOnlyWhileAnotherDisplayShowsAPictureAsItIsWhenPressed) {
    const std::string why = "Keep another visible display enabled before turning this one off.";
    const json usable = {{"on", true}, {"enabled", true}};
    const json saysWhy = {{"on", true}, {"enabled", false}, {"reason", why}};
    enum class Outcome { disabled, refused, off };
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> beforeLaunch;
        const char* powerAfterLaunch; // set with the monitor's own button before the panel opens; nothing: left
        json switches;                // each display's switch once the panel has read the displays
        Outcome outcome;
        const char* powerBeforePress = nullptr; // set with the button once the panel shows those switches
    };
    for (const auto& c : {
             Case{"the monitor in standby",
                  {{"ddc", "vcp", "2", "214", "4"}},
                  nullptr,
                  {saysWhy, saysWhy},
                  Outcome::disabled},
             Case{"the built-in panel alone", {{"display", "unplug", "2"}}, nullptr, {saysWhy}, Outcome::disabled},
             Case{"put into standby after launch",
                  {{"ddc", "vcp", "2", "214", "1"}},
                  nullptr,
                  {usable, usable},
                  Outcome::refused,
                  "4"},
             Case{"woken after launch", {{"ddc", "vcp", "2", "214", "4"}}, "1", {usable, usable}, Outcome::off},
         }) {
        SCOPED_TRACE(c.name);
        test::TempMachine fresh;
        for (const auto& command : c.beforeLaunch) sim(command);
        RunningKivo kivo;
        ASSERT_TRUE(kivo.waitUntilLaunched());
        // By the time the arrangement is on file, the monitor's controls have been read.
        ASSERT_TRUE(waitForProfiles([&](const json& document) {
            return c.switches.size() == 1 ? document["lastKnown"].contains(builtInKey) : remembersArrangement(document);
        }));
        if (c.powerAfterLaunch) sim({"ddc", "vcp", "2", "214", c.powerAfterLaunch});
        test::JournalReader panel;
        sim({"menu-bar", "click", "com.kivokit.app"});
        ASSERT_TRUE(panelShows(panel, [&](const json& shown) {
            if (shown["displays"].size() != c.switches.size()) return false;
            for (std::size_t row = 0; row < c.switches.size(); ++row)
                if (shown["displays"][row]["power"] != c.switches[row]) return false;
            return true;
        })) << lastShown().dump();
        panel.skipToEnd();
        if (c.powerBeforePress) sim({"ddc", "vcp", "2", "214", c.powerBeforePress});
        if (c.outcome == Outcome::off)
            sim({"menu-bar", "press", "com.kivokit.app", "Built-in Panel"});
        else
            test::runSim({"menu-bar", "press", "com.kivokit.app", "Built-in Panel"});
        if (c.outcome == Outcome::off) {
            EXPECT_TRUE(test::waitUntil([] { return !platform::findDisplay(1)->online; })) << lastShown().dump();
            EXPECT_EQ(childrenOf(kivo.pid(), "kivo-display-watchdog").size(), 1u);
        } else {
            if (c.outcome == Outcome::refused) {
                EXPECT_TRUE(panelShows(panel, [&](const json& shown) {
                    return shown.value("displayMessage", "") == why ||
                           (shown["displays"].size() == 2 && shown["displays"][0]["power"] == saysWhy);
                })) << lastShown().dump();
            }
            EXPECT_TRUE(childrenOf(kivo.pid(), "kivo-display-watchdog").empty());
            EXPECT_TRUE(platform::findDisplay(1)->online);
        }
        EXPECT_TRUE(screensLeft());
        ASSERT_TRUE(kivo.quit());
    }
}

// The built-in panel held off, then the only monitor goes to standby with its own button: the next refresh
// finds no picture anywhere and brings the panel back, unless the displays sleep (a monitor then reports
// standby by itself).
TEST_F(Displays, TheBuiltInDisplayComesBackWhenTheLastOtherPictureGoesButNotWhileTheDisplaysSleep) {
    const std::string restoredMessage = "No other display shows a picture, so the built-in display is back on.";
    for (bool asleep : {false, true}) {
        SCOPED_TRACE(asleep ? "displays asleep" : "displays awake");
        test::TempMachine fresh;
        RunningKivo kivo;
        ASSERT_TRUE(kivo.waitUntilLaunched());
        test::JournalReader panel;
        turnBuiltInOffFromThePanel(panel);
        if (HasFatalFailure()) return;
        ASSERT_EQ(childrenOf(kivo.pid(), "kivo-display-watchdog").size(), 1u);

        if (asleep) sim({"power", "sleep"});
        sim({"ddc", "vcp", "2", "214", "4"});
        // Two forced refreshes (the panel closed and opened twice) each read the monitor's controls.
        auto requests = platform::ddcMonitor(platform::machineRoot(), 2).getRequests;
        for (int reopen = 0; reopen < 2; ++reopen) {
            sim({"menu-bar", "click", "com.kivokit.app"});
            sim({"menu-bar", "click", "com.kivokit.app"});
            ASSERT_TRUE(test::waitUntil([&] {
                return platform::ddcMonitor(platform::machineRoot(), 2).getRequests >= requests + 5 * (reopen + 1);
            }));
        }
        if (!asleep) {
            EXPECT_TRUE(test::waitUntil([] { return platform::findDisplay(1)->online; }));
            EXPECT_TRUE(panelShows(panel, [&](const json& shown) {
                return shown.value("displayMessage", "") == restoredMessage;
            })) << lastShown().dump();
            EXPECT_TRUE(panelShows(panel, [](const json& shown) {
                return shown["displays"][0]["power"]["on"] == true;
            })) << lastShown().dump();
            EXPECT_TRUE(test::waitUntil([&] { return childrenOf(kivo.pid(), "kivo-display-watchdog").empty(); }));
            // Once the monitor wakes again the panel stays on.
            sim({"ddc", "vcp", "2", "214", "1"});
            sim({"menu-bar", "click", "com.kivokit.app"});
            sim({"menu-bar", "click", "com.kivokit.app"});
        } else {
            EXPECT_FALSE(panelShows(
                panel, [&](const json& shown) { return shown.value("displayMessage", "") == restoredMessage; },
                std::chrono::seconds(1)));
            EXPECT_FALSE(platform::findDisplay(1)->online);
            EXPECT_EQ(childrenOf(kivo.pid(), "kivo-display-watchdog").size(), 1u);
            sim({"power", "wake"});
        }
        EXPECT_TRUE(screensLeft());
        ASSERT_TRUE(kivo.quit());
    }
}

// The built-in panel held off and the only monitor put into standby with its own button, while turning
// the panel on fails three times: kivo keeps trying, says so while it fails, and the panel comes back.
// The same when the monitor stops answering DDC as it goes into standby: no reading is no picture.
TEST_F(Displays, TheBuiltInDisplayComesBackAfterFailedRestoresAndWhenTheMonitorFallsSilent) {
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "the monitor stops answering DDC" : "turning the panel on fails three times");
        test::TempMachine fresh;
        RunningKivo kivo;
        ASSERT_TRUE(kivo.waitUntilLaunched());
        test::JournalReader panel;
        turnBuiltInOffFromThePanel(panel);
        if (HasFatalFailure()) return;
        panel.skipToEnd();

        if (silent)
            sim({"ddc", "fault", "2", "transfer-failure", "on"});
        else
            sim({"display", "fail", "enable", "1000", "--display", "1", "--times", "3"});
        sim({"ddc", "vcp", "2", "214", "4"});
        sim({"menu-bar", "click", "com.kivokit.app"});
        sim({"menu-bar", "click", "com.kivokit.app"});
        if (!silent) {
            EXPECT_TRUE(panelShows(panel, [](const json& shown) {
                return shown.value("displayWarning", "").find("The built-in display could not be turned back on") !=
                       std::string::npos;
            })) << lastShown().dump();
        }
        EXPECT_TRUE(test::waitUntil([] { return platform::findDisplay(1)->online; })) << lastShown().dump();
        EXPECT_TRUE(screensLeft());
        EXPECT_TRUE(test::waitUntil([&] { return childrenOf(kivo.pid(), "kivo-display-watchdog").empty(); }));
        // Once back, nothing more is said of it.
        sim({"menu-bar", "click", "com.kivokit.app"});
        sim({"menu-bar", "click", "com.kivokit.app"});
        EXPECT_TRUE(panelShows(panel, [](const json& shown) { return !shown.contains("displayWarning"); }))
            << lastShown().dump();
        ASSERT_TRUE(kivo.quit());
    }
}

// Turned off from the panel beside an identical twin (same vendor, model and non-zero serial): it is
// remembered, offered again once the twin is unplugged and after a restart, and turns on from there.
TEST_F(Displays, AMonitorTurnedOffBesideItsTwinIsOfferedAgainAndTurnsOn) {
    auto twin = test::runSim({"display", "twin", "2"});
    ASSERT_EQ(twin.status, 0) << twin.err;
    auto twinID = trimmed(twin.out);
    auto launched = std::make_unique<RunningKivo>();
    ASSERT_TRUE(launched->waitUntilLaunched());
    {
        test::JournalReader panel;
        turnMonitorOffFromThePanel(panel, 3);
        if (HasFatalFailure()) return;
    }
    EXPECT_TRUE(test::waitUntil([] {
        auto stored = platform::UserDefaults("com.kivokit.app").object("KIVODisabledExternalDisplays");
        return stored && stored->type() == platform::DefaultValue::Type::dictionary &&
               stored->asDictionary().size() == 1 && stored->asDictionary().begin()->first.ends_with("#2");
    })) << "recorded under a twin key";
    {
        // Offered while the twin is online, with the switch that turns it on.
        test::JournalReader panel;
        sim({"menu-bar", "click", "com.kivokit.app"});
        sim({"menu-bar", "click", "com.kivokit.app"});
        EXPECT_TRUE(panelShows(panel,
                               [](const json& shown) {
                                   const json offered = {{"enabled", true}, {"on", false}};
                                   return shown["displays"].size() == 3 && shown["displays"][1]["power"] == offered;
                               }))
            << "offered beside its twin: " << lastShown().dump();
    }

    sim({"display", "unplug", twinID});
    test::JournalReader panel;
    sim({"menu-bar", "click", "com.kivokit.app"});
    sim({"menu-bar", "click", "com.kivokit.app"});
    EXPECT_TRUE(panelShows(panel, [](const json& shown) { return shown["displays"].size() == 2; }))
        << "offered once the twin is gone: " << lastShown().dump();
    ASSERT_TRUE(launched->quit());
    launched.reset();

    RunningKivo kivo;
    ASSERT_TRUE(kivo.waitUntilLaunched());
    test::JournalReader again;
    sim({"menu-bar", "click", "com.kivokit.app"});
    ASSERT_TRUE(panelShows(again,
                           [](const json& shown) {
                               const json offered = {{"enabled", true}, {"on", false}};
                               return shown["displays"].size() == 2 && shown["displays"][1]["power"] == offered;
                           }))
        << "offered after a restart: " << lastShown().dump();
    EXPECT_TRUE(pressUntil("Studio Monitor 27", [] { return platform::findDisplay(2)->online; })) << lastShown().dump();
    ASSERT_TRUE(kivo.quit());
}

std::optional<std::int64_t> monitorVCP(std::uint32_t id, std::uint8_t wanted) {
    for (const auto& [code, reading] : platform::ddcMonitor(platform::machineRoot(), id).vcp)
        if (code == wanted) return reading.current;
    return std::nullopt;
}

std::optional<std::int64_t> monitorInput(std::uint32_t id) { return monitorVCP(id, 0x60); }

// A usable mode of the monitor other than its current one, and the label the Resolution picker gives it.
std::optional<std::pair<platform::SimDisplayMode, std::string>> otherModeOf(const platform::SimDisplay& monitor) {
    auto other = std::find_if(monitor.modes.begin(), monitor.modes.end(), [&](const platform::SimDisplayMode& mode) {
        return mode.usable && !mode.lowResolutionDuplicate && mode.id != monitor.currentMode->id;
    });
    if (other == monitor.modes.end()) return std::nullopt;
    return std::pair{*other, DisplayMode{other->id, other->width, other->height, other->pixelWidth, other->pixelHeight,
                                         other->refreshRate, true}
                                 .label()};
}

// A monitor without a serial number, switched to another computer's input with the Displays page's input
// picker, then unplugged and plugged again under a new ID while it still shows that input: it is the only
// monitor with its hardware key, so kivo still counts it as switched away and keeps the built-in panel on.
// The built-in panel's switch says so: disabled, with the reason, as when no other display is on.
TEST_F(Displays, AMonitorWithoutASerialSwitchedAwayFromTheDisplaysPageStaysSwitchedAwayUnderANewID) {
    sim({"display", "unplug", "2"});
    auto plugged = test::runSim(office);
    ASSERT_EQ(plugged.status, 0) << plugged.err;
    const auto first = static_cast<std::uint32_t>(std::stoul(trimmed(plugged.out)));
    RunningKivo kivo;
    ASSERT_TRUE(kivo.waitUntilLaunched());
    test::JournalReader panel;
    openPanelUntilUsable(panel, 1);
    if (HasFatalFailure()) return;

    // As the user does: open both cards' details on the Displays page and pick HDMI 1 for the monitor.
    const std::string details = "Resolution, mirroring and device controls";
    sim({"control", "press", "com.kivokit.app", details, "0"});
    sim({"control", "press", "com.kivokit.app", details, "1"});
    // Chosen again while it has not reached the monitor: choosing the same input twice changes nothing.
    const bool switched = test::waitUntil([&] {
        test::runSim({"control", "choose", "com.kivokit.app", "Input source", "HDMI 1"});
        return test::waitUntil([&] { return monitorInput(first) == 17; }, std::chrono::seconds(5));
    });
    ASSERT_TRUE(switched) << "the picker reached the monitor";
    ASSERT_TRUE(test::waitUntil([] {
        auto stored = platform::UserDefaults("com.kivokit.app").object("KIVOInputsBeforeKivo");
        return stored && stored->type() == platform::DefaultValue::Type::dictionary &&
               stored->asDictionary().size() == 1;
    })) << "kivo recorded the input it switched away from";
    // The monitor's own switch stays usable: turning it off takes no picture of this computer away.
    const json usable = {{"on", true}, {"enabled", true}};
    const json saysWhy = {{"on", true},
                          {"enabled", false},
                          {"reason", "Keep another visible display enabled before turning this one off."}};
    auto builtInSaysWhy = [&] {
        return test::waitUntil(
            [&] {
                auto shown = lastShown();
                return shown["displays"].size() == 2 && shown["displays"][0]["power"] == saysWhy &&
                       shown["displays"][1]["power"] == usable;
            },
            std::chrono::seconds(60));
    };
    EXPECT_TRUE(builtInSaysWhy()) << lastShown().dump();

    sim({"display", "unplug", std::to_string(first)});
    // What the panel shows from here on is of the monitor's return.
    ASSERT_TRUE(test::waitUntil([] { return lastShown()["displays"].size() == 1; })) << lastShown().dump();
    plugged = test::runSim(office);
    ASSERT_EQ(plugged.status, 0) << plugged.err;
    const auto second = trimmed(plugged.out);
    ASSERT_NE(second, std::to_string(first));
    sim({"ddc", "vcp", second, "96", "17"});
    // kivo has listed the new one once it reads the monitor's controls (nothing else asks it).
    const auto secondID = static_cast<std::uint32_t>(std::stoul(second));
    ASSERT_TRUE(
        test::waitUntil([&] { return platform::ddcMonitor(platform::machineRoot(), secondID).getRequests > 0; }));
    EXPECT_TRUE(builtInSaysWhy()) << lastShown().dump();
    // A press on the disabled switch does nothing.
    test::runSim({"menu-bar", "press", "com.kivokit.app", "Built-in Panel"});
    EXPECT_TRUE(platform::findDisplay(1)->online);
    EXPECT_TRUE(childrenOf(kivo.pid(), "kivo-display-watchdog").empty());
    ASSERT_TRUE(kivo.quit());
}

// Turned off from the panel first, then an identical twin (same vendor, model and serial) plugged and
// unplugged: the record is never taken for the monitor's return, so it is offered again, also after a
// restart, and turns on from there.
TEST_F(Displays, AMonitorTurnedOffBeforeItsTwinArrivedIsOfferedAgainOnceTheTwinHasGone) {
    auto launched = std::make_unique<RunningKivo>();
    ASSERT_TRUE(launched->waitUntilLaunched());
    test::JournalReader panel;
    turnMonitorOffFromThePanel(panel);
    if (HasFatalFailure()) return;

    auto twin = test::runSim({"display", "twin", "2"});
    ASSERT_EQ(twin.status, 0) << twin.err;
    auto twinID = trimmed(twin.out);
    EXPECT_TRUE(test::waitUntil([] {
        auto stored = platform::UserDefaults("com.kivokit.app").object("KIVODisabledExternalDisplays");
        return stored && stored->type() == platform::DefaultValue::Type::dictionary &&
               stored->asDictionary().size() == 1 && stored->asDictionary().begin()->first.ends_with("#2");
    })) << "kept under its twin key while the twin is online";

    sim({"display", "unplug", twinID});
    panel.skipToEnd();
    sim({"menu-bar", "click", "com.kivokit.app"});
    sim({"menu-bar", "click", "com.kivokit.app"});
    const json offered = {{"enabled", true}, {"on", false}};
    EXPECT_TRUE(panelShows(
        panel,
        [&](const json& shown) { return shown["displays"].size() == 2 && shown["displays"][1]["power"] == offered; }))
        << "offered once the twin is gone: " << lastShown().dump();
    ASSERT_TRUE(launched->quit());
    launched.reset();

    RunningKivo kivo;
    ASSERT_TRUE(kivo.waitUntilLaunched());
    test::JournalReader again;
    sim({"menu-bar", "click", "com.kivokit.app"});
    ASSERT_TRUE(panelShows(
        again,
        [&](const json& shown) { return shown["displays"].size() == 2 && shown["displays"][1]["power"] == offered; }))
        << "offered after a restart: " << lastShown().dump();
    EXPECT_TRUE(pressUntil("Studio Monitor 27", [] { return platform::findDisplay(2)->online; })) << lastShown().dump();
    ASSERT_TRUE(kivo.quit());
}

// Turned off from the panel, then kivo quits or is killed and an identical twin arrives before it starts
// again: the monitor is not taken for back because a twin is online, so once the twin is unplugged it is
// offered, also after a further restart.
TEST_F(Displays, AMonitorTurnedOffBeforeATwinArrivedWhileKivoWasNotRunningIsOfferedOnceTheTwinHasGone) {
    for (bool crash : {false, true}) {
        SCOPED_TRACE(crash ? "killed" : "quit");
        test::TempMachine own;
        auto first = std::make_unique<RunningKivo>();
        ASSERT_TRUE(first->waitUntilLaunched());
        test::JournalReader panel;
        turnMonitorOffFromThePanel(panel);
        if (HasFatalFailure()) return;
        if (crash)
            ASSERT_TRUE(test::waitUntil([] {
                auto stored = platform::UserDefaults("com.kivokit.app").object("KIVODisabledExternalDisplays");
                return stored && stored->type() == platform::DefaultValue::Type::dictionary &&
                       stored->asDictionary().size() == 1;
            }));
        else
            ASSERT_TRUE(first->quit());
        first.reset();

        auto twin = test::runSim({"display", "twin", "2"});
        ASSERT_EQ(twin.status, 0) << twin.err;
        auto twinID = trimmed(twin.out);
        const json offered = {{"enabled", true}, {"on", false}};
        {
            RunningKivo kivo;
            ASSERT_TRUE(kivo.waitUntilLaunched());
            ASSERT_TRUE(kivo.waitUntilSettled());
            sim({"display", "unplug", twinID});
            test::JournalReader again;
            sim({"menu-bar", "click", "com.kivokit.app"});
            EXPECT_TRUE(panelShows(again,
                                   [&](const json& shown) {
                                       return shown["displays"].size() == 2 && shown["displays"][1]["power"] == offered;
                                   }))
                << "offered once the twin is gone: " << lastShown().dump();
            ASSERT_TRUE(kivo.quit());
        }
        RunningKivo kivo;
        ASSERT_TRUE(kivo.waitUntilLaunched());
        test::JournalReader again;
        sim({"menu-bar", "click", "com.kivokit.app"});
        ASSERT_TRUE(panelShows(again,
                               [&](const json& shown) {
                                   return shown["displays"].size() == 2 && shown["displays"][1]["power"] == offered;
                               }))
            << "offered after another restart: " << lastShown().dump();
        EXPECT_TRUE(pressUntil("Studio Monitor 27", [] { return platform::findDisplay(2)->online; }))
            << lastShown().dump();
        ASSERT_TRUE(kivo.quit());
    }
}
// A monitor that reported its power over DDC, put into standby with its own button and, before kivo reads
// that, reached through a connection with no DDC service; kivo killed and launched again: the monitor may be
// dark whatever kivo read last, so the built-in panel's switch is disabled with a reason that names it.
TEST_F(Displays, AMonitorThatReportedItsPowerCountsAsDarkOnceItsChannelIsMissing) {
    const std::string why = "\"Studio Monitor 27\" cannot report whether it is on, so it may show no picture. Keep "
                            "another visible display enabled before turning this one off.";
    {
        RunningKivo first;
        ASSERT_TRUE(first.waitUntilLaunched());
        ASSERT_TRUE(test::waitUntil([] {
            auto stored = platform::UserDefaults("com.kivokit.app").object("KIVODDCPowerMonitors");
            return stored && stored->type() == platform::DefaultValue::Type::array && stored->asArray().size() == 1;
        })) << "the monitor reported its power";
        sim({"ddc", "vcp", "2", "214", "4"});
        sim({"ddc", "service", "2", "off"});
    } // killed
    RunningKivo kivo;
    ASSERT_TRUE(kivo.waitUntilLaunched());
    ASSERT_TRUE(kivo.waitUntilSettled());
    test::JournalReader panel;
    sim({"menu-bar", "click", "com.kivokit.app"});
    EXPECT_TRUE(panelShows(panel, [&](const json& shown) {
        const json disabled = {{"on", true}, {"enabled", false}, {"reason", why}};
        return shown["displays"].size() == 2 && shown["displays"][0]["power"] == disabled;
    })) << lastShown().dump();
    EXPECT_TRUE(platform::findDisplay(1)->online);
    ASSERT_TRUE(kivo.quit());
}

// The built-in panel held off beside "Studio Monitor 27", which has reported its power, when an identical
// twin arrives and shows the desktop too. Neither monitor's channel can be told apart from the other's now:
// it was not lost, so each counts by its screen. The built-in stays off, nothing says no other display shows
// a picture, and its switch turns it on and off again while the twins are there.
TEST_F(Displays, TwinsWhoseChannelsCannotBeToldApartCountByTheirScreens) {
    const std::string restoredMessage = "No other display shows a picture, so the built-in display is back on.";
    RunningKivo kivo;
    ASSERT_TRUE(kivo.waitUntilLaunched());
    test::JournalReader panel;
    turnBuiltInOffFromThePanel(panel);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(test::waitUntil([] {
        auto stored = platform::UserDefaults("com.kivokit.app").object("KIVODDCPowerMonitors");
        return stored && stored->type() == platform::DefaultValue::Type::array && stored->asArray().size() == 1;
    })) << "the monitor reported its power";
    test::JournalReader sinceTwin;
    sinceTwin.skipToEnd();
    panel.skipToEnd();
    sim({"display", "twin", "2"});
    const json offered = {{"on", false}, {"enabled", true}};
    const json usable = {{"on", true}, {"enabled", true}};
    auto builtInSwitchIs = [&](const json& wanted) {
        return panelShows(panel, [&](const json& shown) {
            return shown["displays"].size() == 3 && shown["displays"][0]["power"] == wanted;
        });
    };
    ASSERT_TRUE(builtInSwitchIs(offered)) << lastShown().dump();
    // Each press decides on fresh readings of both twins.
    panel.skipToEnd();
    ASSERT_TRUE(pressUntil("Built-in Panel", [] { return platform::findDisplay(1)->online; })) << lastShown().dump();
    EXPECT_TRUE(builtInSwitchIs(usable)) << lastShown().dump();
    panel.skipToEnd();
    ASSERT_TRUE(pressUntil("Built-in Panel", [] { return !platform::findDisplay(1)->online; })) << lastShown().dump();
    EXPECT_TRUE(builtInSwitchIs(offered)) << lastShown().dump();
    EXPECT_TRUE(test::waitUntil([&] { return childrenOf(kivo.pid(), "kivo-display-watchdog").size() == 1; }));
    for (const auto& event : sinceTwin.events("ui.menuBarPanel"))
        EXPECT_NE(event.data.value("displayMessage", ""), restoredMessage);
    EXPECT_FALSE(platform::findDisplay(1)->online);
    ASSERT_TRUE(kivo.quit());
}

// A monitor put into standby with its own button, then reached through a connection without a DDC
// channel, and kivo killed: what it last said of its power is on record, so the next run does not take
// its screen for a picture and keeps the built-in panel on.
TEST_F(Displays, AMonitorLastSeenInStandbyStaysDarkToKivoAfterItLosesItsChannelAndKivoIsKilled) {
    // Refused either way the panel can: a press that says why, or a switch disabled with the reason.
    auto builtInRefused = [](const json& shown) {
        const std::string why = "Keep another visible display enabled before turning this one off.";
        // Without the channel, the reason names the monitor first.
        return shown.value("displayMessage", "") == why ||
               (shown["displays"].size() == 2 && shown["displays"][0]["power"].value("reason", "").ends_with(why));
    };
    {
        auto first = std::make_unique<RunningKivo>();
        ASSERT_TRUE(first->waitUntilLaunched());
        ASSERT_TRUE(waitForProfiles(remembersArrangement));
        test::JournalReader panel;
        openPanelUntilUsable(panel, 0);
        if (HasFatalFailure()) return;
        panel.skipToEnd();
        sim({"ddc", "vcp", "2", "214", "4"});
        // The press reads the monitor's power: in standby, so the built-in stays on. Once the panel has that
        // reading too, the switch is disabled and says why, and the press does nothing.
        test::runSim({"menu-bar", "press", "com.kivokit.app", "Built-in Panel"});
        ASSERT_TRUE(panelShows(panel, builtInRefused)) << lastShown().dump();
        EXPECT_TRUE(platform::findDisplay(1)->online);
        sim({"ddc", "service", "2", "off"});
    } // killed
    RunningKivo kivo;
    ASSERT_TRUE(kivo.waitUntilLaunched());
    ASSERT_TRUE(kivo.waitUntilSettled());
    test::JournalReader panel;
    sim({"menu-bar", "click", "com.kivokit.app"});
    ASSERT_TRUE(panelShows(panel, [](const json& shown) { return shown["displays"].size() == 2; }))
        << lastShown().dump();
    panel.skipToEnd();
    test::runSim({"menu-bar", "press", "com.kivokit.app", "Built-in Panel"});
    EXPECT_TRUE(panelShows(panel, builtInRefused)) << lastShown().dump();
    EXPECT_TRUE(platform::findDisplay(1)->online);
    EXPECT_TRUE(screensLeft());
    ASSERT_TRUE(kivo.quit());
}

// "Studio Monitor 27" reached without its DDC service starts on the overlay's neutral level, which the user
// never chose. Its resolution changed on the Displays page: kivo remembers the mode, not that level, so once
// the monitor is back with its service its own hardware brightness stays where it was.
TEST_F(Displays, AResolutionChangeNeverRemembersALevelTheUserNeverChose) {
    sim({"ddc", "service", "2", "off"});
    auto monitor = *platform::findDisplay(2);
    const auto other = otherModeOf(monitor);
    ASSERT_TRUE(other);
    const auto& label = other->second;
    RunningKivo kivo;
    ASSERT_TRUE(kivo.waitUntilLaunched());
    ASSERT_TRUE(waitForProfiles(remembersArrangement));
    ASSERT_TRUE(kivo.waitUntilSettled());
    sim({"menu-bar", "click", "com.kivokit.app"});
    sim({"control", "press", "com.kivokit.app", "Resolution, mirroring and device controls", "1"});
    ASSERT_TRUE(landWhenUsable({"control", "choose", "com.kivokit.app", "Resolution", label}));
    ASSERT_TRUE(waitForProfiles([&](const json& document) {
        return document["lastKnown"][externalKey].value("modeID", 0) == other->first.id;
    })) << profiles()->dump();
    EXPECT_FALSE(profiles()->at("lastKnown").at(externalKey).contains("brightness")) << profiles()->dump();

    sim({"ddc", "service", "2", "on"});
    // Away and back with its service: kivo puts back what it remembered of it.
    sim({"display", "set", "2", "online", "false"});
    sim({"display", "set", "2", "online", "true"});
    ASSERT_TRUE(kivo.quit());
    EXPECT_EQ(monitorVCP(2, 0x10), 50);
}

// "Studio Monitor 27" reached without its DDC service: the level the user sets on its slider is the overlay's,
// and is remembered as the overlay's. Its resolution changed, its service back, away and back (with another
// mode meanwhile, so kivo surely puts back what it remembered): its own hardware brightness stays where it was.
TEST_F(Displays, ALevelSetOnTheOverlayNeverReachesTheMonitorsHardware) {
    sim({"ddc", "service", "2", "off"});
    auto monitor = *platform::findDisplay(2);
    const auto other = otherModeOf(monitor);
    ASSERT_TRUE(other);
    const auto& label = other->second;
    auto hardwareLevel = [] { return monitorVCP(2, 0x10); };
    const auto before = hardwareLevel();
    ASSERT_TRUE(before);
    RunningKivo kivo;
    ASSERT_TRUE(kivo.waitUntilLaunched());
    ASSERT_TRUE(waitForProfiles(remembersArrangement));
    ASSERT_TRUE(kivo.waitUntilSettled());
    sim({"menu-bar", "click", "com.kivokit.app"});
    ASSERT_TRUE(landWhenUsable({"control", "set", "com.kivokit.app", "Brightness for Studio Monitor 27", "0.3"}));
    sim({"control", "press", "com.kivokit.app", "Resolution, mirroring and device controls", "1"});
    ASSERT_TRUE(landWhenUsable({"control", "choose", "com.kivokit.app", "Resolution", label}));
    ASSERT_TRUE(waitForProfiles([&](const json& document) {
        const auto& entry = document["lastKnown"][externalKey];
        return entry.value("modeID", 0) == other->first.id && entry.value("brightness", 1.0) < 0.5;
    })) << profiles()->dump();
    EXPECT_EQ(profiles()->at("lastKnown").at(externalKey).value("brightnessBackEnd", ""), "software")
        << profiles()->dump();

    sim({"ddc", "service", "2", "on"});
    sim({"display", "set", "2", "online", "false"});
    sim({"display", "set", "2", "mode", std::to_string(monitor.currentMode->id)});
    sim({"display", "set", "2", "online", "true"});
    ASSERT_TRUE(test::waitUntil([&] {
        auto back = platform::findDisplay(2);
        return back && back->online && back->currentMode && back->currentMode->id == other->first.id;
    }));
    // Two contrast changes, one after the other has landed: the monitor's DDC work runs in order, so once the
    // second lands, a brightness change kivo began when the monitor came back would have reached it too.
    auto vcp = [](std::uint8_t wanted) { return monitorVCP(2, wanted); };
    for (const auto* contrast : {"0.2", "0.6"}) {
        // The card's details close when the monitor goes away: opened again until the slider can be reached.
        ASSERT_TRUE(test::waitUntil([&] {
            if (test::runSim({"control", "set", "com.kivokit.app", "Contrast", contrast}).status == 0) return true;
            test::runSim({"control", "press", "com.kivokit.app", "Resolution, mirroring and device controls", "1"});
            return false;
        }));
        const auto wanted = std::lround(std::stod(contrast) * 100);
        ASSERT_TRUE(test::waitUntil([&] { return vcp(0x12) == wanted; })) << vcp(0x12).value_or(-1);
    }
    EXPECT_EQ(hardwareLevel(), before);
    ASSERT_TRUE(kivo.quit());
}

TEST_F(Displays, AnExternalDisplayChangedWhileItWasAwayGetsItsRememberedModeAndOriginBack) {
    RunningKivo kivo;
    ASSERT_TRUE(kivo.waitUntilLaunched());
    ASSERT_TRUE(waitForProfiles(remembersArrangement));

    // The monitor goes away; the new name of the built-in screen shows when kivo has taken the list in.
    sim({"display", "set", "1", "name", "Panel While Alone"});
    sim({"display", "set", "2", "online", "false"});
    ASSERT_TRUE(test::waitUntil([&] { return cachedName("true-1552-41234-0") == "Panel While Alone"; }));
    // Changed elsewhere while away, then back.
    sim({"display", "set", "2", "mode", "12"});
    sim({"display", "set", "2", "origin", "-1920", "0"});
    sim({"display", "set", "2", "online", "true"});
    ASSERT_TRUE(test::waitUntil([&] {
        auto monitor = platform::findDisplay(2);
        return monitor && monitor->currentMode && monitor->currentMode->id == 11 && monitor->originX == 1512 &&
               monitor->originY == -229;
    }));
    auto builtIn = platform::findDisplay(1);
    EXPECT_EQ(builtIn->originX, 0);
    EXPECT_EQ(builtIn->originY, 0);
}

// Threads of a process, as /proc lists them.
std::size_t threadCount(pid_t pid) {
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end;
         !error && it != end; it.increment(error))
        ++count;
    return count;
}

// Each display kivo has seen gets its own serial queue; the queues cost no thread of their own, and a gone
// display's queue goes too.
TEST_F(Displays, AHundredDisplaysPluggedAndUnpluggedLeaveTheThreadCountWhereItWas) {
    RunningKivo kivo;
    ASSERT_TRUE(kivo.waitUntilLaunched());
    ASSERT_TRUE(waitForProfiles(remembersArrangement));
    const auto before = threadCount(kivo.pid());
    for (int cycle = 0; cycle < 100; ++cycle) {
        auto plugged = test::runSim({"display", "plug"});
        ASSERT_EQ(plugged.status, 0) << plugged.err;
        auto id = parseUInt32(trimmed(plugged.out));
        ASSERT_TRUE(id) << plugged.out;
        // Taken in: kivo has probed the new monitor's brightness on that display's queue.
        ASSERT_TRUE(test::waitUntil([&] { return platform::ddcMonitor(machine.root(), *id).getRequests > 0; }))
            << "cycle " << cycle;
        sim({"display", "unplug", std::to_string(*id)});
    }
    EXPECT_TRUE(test::waitUntil([&] { return threadCount(kivo.pid()) <= before + 3; }))
        << before << " threads before, " << threadCount(kivo.pid()) << " after";
    EXPECT_TRUE(kivo.quit());
}

// A monitor without a serial number turned off from the panel; in a later run kivo's settings cannot be
// written and another process puts back an older copy of them without that record. kivo keeps the record but cannot
// store it again, so it counts as without record: kivo turns the monitor on at once (a crash would leave no quit
// to do it), and the next launch, with the file sound again, finds it on.
TEST_F(Displays, AMonitorTurnedOffWhoseRecordAnOlderSettingsFileLacksIsTurnedOnAtTheQuit) {
    sim({"display", "unplug", "2"});
    auto plugged = test::runSim(
        {"display", "plug", "--vendor", "7789", "--model", "23305", "--serial", "0", "--name", "Plain Monitor"});
    ASSERT_EQ(plugged.status, 0) << plugged.err;
    const auto plain = static_cast<std::uint32_t>(std::stoul(trimmed(plugged.out)));
    json older;
    {
        RunningKivo kivo;
        ASSERT_TRUE(kivo.waitUntilLaunched());
        ASSERT_TRUE(kivo.waitUntilSettled());
        older = platform::readState("defaults/com.kivokit.app");
        test::JournalReader panel;
        openPanelUntilUsable(panel, 1);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(pressUntil("Plain Monitor", [&] { return !platform::findDisplay(plain)->online; }))
            << lastShown().dump();
        ASSERT_TRUE(kivo.quit());
    }
    ASSERT_FALSE(platform::findDisplay(plain)->online) << "on record, so left off";
    {
        // A later run reads the record from the file.
        RunningKivo kivo;
        test::JournalReader panel;
        launchThenFailSettingsWrites(kivo, panel);
        if (HasFatalFailure()) return;
        platform::writeState("defaults/com.kivokit.app", older);
        // kivo takes the file up and cannot store its record again.
        ASSERT_TRUE(panelShows(panel, [](const json& shown) {
            return shown.value("settingsMessage", "").find("could not be saved") != std::string::npos;
        })) << lastShown().dump();
        EXPECT_TRUE(test::waitUntil([&] { return platform::findDisplay(plain)->online; })) << "turned on at once";
        ASSERT_TRUE(kivo.quit());
    }
    EXPECT_TRUE(platform::findDisplay(plain)->online);
    sim({"file-fault", "clear"});
    RunningKivo kivo;
    ASSERT_TRUE(kivo.waitUntilLaunched());
    ASSERT_TRUE(kivo.waitUntilSettled());
    EXPECT_TRUE(platform::findDisplay(plain)->online);
    ASSERT_TRUE(kivo.quit());
}

// "Display power" off from the Displays page puts the monitor into standby over DDC, on record. The settings
// cannot be written and another process puts back an older copy without that record: kivo cannot store it again,
// so it wakes the monitor at once, and a power loss and a relaunch find it showing a picture.
TEST_F(Displays, AMonitorPutInStandbyWhoseRecordAnOlderSettingsFileLacksIsWokenAtOnce) {
    auto older = platform::readState("defaults/com.kivokit.app");
    if (!older.is_object()) older = json::object();
    std::optional<RunningKivo> kivo(std::in_place);
    ASSERT_TRUE(kivo->waitUntilLaunched());
    ASSERT_TRUE(kivo->waitUntilSettled());
    test::JournalReader panel;
    openPanelUntilUsable(panel, 1);
    if (HasFatalFailure()) return;
    sim({"control", "press", "com.kivokit.app", "Resolution, mirroring and device controls", "1"});
    ASSERT_TRUE(test::waitUntil([&] {
        test::runSim({"control", "press", "com.kivokit.app", "Display power"});
        return test::waitUntil([] { return monitorVCP(2, 0xD6) != 1; }, std::chrono::seconds(5));
    })) << "the switch reached the monitor";
    ASSERT_TRUE(test::waitUntil([] {
        auto stored = platform::UserDefaults("com.kivokit.app").object("KIVODDCPowerReadings");
        return stored && stored->type() == platform::DefaultValue::Type::dictionary && !stored->asDictionary().empty();
    })) << "kivo recorded the standby";
    sim({"file-fault", "set", "com.kivokit.app.json", "write", "28"});
    platform::writeState("defaults/com.kivokit.app", older);
    EXPECT_TRUE(test::waitUntil([] { return monitorVCP(2, 0xD6) == 1; })) << "woken at once";
    for (auto pid : childrenOf(kivo->pid(), "kivo-display-watchdog")) kill(pid, SIGKILL);
    kill(kivo->pid(), SIGKILL);
    ASSERT_TRUE(kivo->waitForExit());
    sim({"file-fault", "clear"});
    kivo.emplace();
    ASSERT_TRUE(kivo->waitUntilLaunched());
    ASSERT_TRUE(kivo->waitUntilSettled());
    EXPECT_EQ(monitorVCP(2, 0xD6), 1);
}

// The input variant: a monitor without a serial number switched to another computer's input from the Displays
// page; in a later run kivo's settings cannot be written, another process deletes that record, and the monitor
// is replugged under a new ID. kivo keeps the record but cannot store it again, so it switches the monitor back
// at once (a crash would leave no quit to do it) and at the quit: the next launch, which finds no record, never
// takes a monitor showing another computer's picture for one that shows this one's.
TEST_F(Displays, AMonitorSwitchedAwayWhoseRecordAnotherProcessDeletedIsSwitchedBack) {
    sim({"display", "unplug", "2"});
    auto plugged = test::runSim(office);
    ASSERT_EQ(plugged.status, 0) << plugged.err;
    const auto first = static_cast<std::uint32_t>(std::stoul(trimmed(plugged.out)));
    const auto ownInput = monitorInput(first);
    ASSERT_TRUE(ownInput);
    const std::string details = "Resolution, mirroring and device controls";
    {
        RunningKivo kivo;
        ASSERT_TRUE(kivo.waitUntilLaunched());
        ASSERT_TRUE(kivo.waitUntilSettled());
        test::JournalReader panel;
        openPanelUntilUsable(panel, 1);
        if (HasFatalFailure()) return;
        sim({"control", "press", "com.kivokit.app", details, "1"});
        ASSERT_TRUE(test::waitUntil([&] {
            test::runSim({"control", "choose", "com.kivokit.app", "Input source", "HDMI 1"});
            return test::waitUntil([&] { return monitorInput(first) == 17; }, std::chrono::seconds(5));
        })) << "the picker reached the monitor";
        ASSERT_TRUE(test::waitUntil([] {
            auto stored = platform::UserDefaults("com.kivokit.app").object("KIVOInputsBeforeKivo");
            return stored && stored->type() == platform::DefaultValue::Type::dictionary &&
                   stored->asDictionary().size() == 1;
        })) << "kivo recorded the input it switched away from";
        ASSERT_TRUE(kivo.quit());
    }
    ASSERT_EQ(monitorInput(first), 17) << "on record, so left";
    std::uint32_t second = 0;
    {
        // A later run reads the record from the file.
        RunningKivo kivo;
        test::JournalReader panel;
        launchThenFailSettingsWrites(kivo, panel);
        if (HasFatalFailure()) return;
        auto settings = platform::readState("defaults/com.kivokit.app");
        ASSERT_TRUE(settings.contains("KIVOInputsBeforeKivo")) << settings.dump();
        settings.erase("KIVOInputsBeforeKivo");
        platform::writeState("defaults/com.kivokit.app", settings);
        // kivo takes the file up and cannot store its record again.
        ASSERT_TRUE(panelShows(panel, [](const json& shown) {
            return shown.value("settingsMessage", "").find("could not be saved") != std::string::npos;
        })) << lastShown().dump();
        EXPECT_TRUE(test::waitUntil([&] { return monitorInput(first) == ownInput; })) << "switched back at once";
        // Replugged, the monitor shows the input it showed before.
        const auto shown = monitorInput(first);
        ASSERT_TRUE(shown);
        sim({"display", "unplug", std::to_string(first)});
        ASSERT_TRUE(panelShows(panel, [](const json& shown) { return shown["displays"].size() == 1; }))
            << lastShown().dump();
        plugged = test::runSim(office);
        ASSERT_EQ(plugged.status, 0) << plugged.err;
        second = static_cast<std::uint32_t>(std::stoul(trimmed(plugged.out)));
        ASSERT_NE(second, first);
        sim({"ddc", "vcp", std::to_string(second), "96", std::to_string(*shown)});
        ASSERT_TRUE(panelShows(panel, [](const json& shown) { return shown["displays"].size() == 2; }))
            << lastShown().dump();
        ASSERT_TRUE(kivo.quit());
    }
    EXPECT_EQ(monitorInput(second), ownInput);
    sim({"file-fault", "clear"});
    RunningKivo kivo;
    ASSERT_TRUE(kivo.waitUntilLaunched());
    ASSERT_TRUE(kivo.waitUntilSettled());
    EXPECT_EQ(monitorInput(second), ownInput);
    ASSERT_TRUE(kivo.quit());
}

TEST_F(Displays, ABuiltInDisplayLeftOffByAnEarlierRunIsSwitchedBackOnAtLaunch) {
    sim({"display", "unplug", "2"});
    sim({"display", "set", "1", "online", "false"});
    platform::UserDefaults("com.kivokit.app")
        .set("KIVODisabledDisplayIDs", platform::DefaultValue::array({platform::DefaultValue::integer(1)}));
    RunningKivo kivo;
    ASSERT_TRUE(kivo.waitUntilLaunched());
    ASSERT_TRUE(test::waitUntil([&] { return platform::findDisplay(1)->online; }));
    EXPECT_TRUE(test::waitUntil([&] {
        auto stored = platform::UserDefaults("com.kivokit.app").object("KIVODisabledDisplayIDs");
        return stored && stored->asArray().empty();
    }));
}

// While the settings file cannot be read or written, switching the monitor's input away on the Displays
// page and turning it off from the panel are refused, with the reason: neither could be put on record, and
// a crash has no quit to undo them. Killed then, kivo leaves the monitor on and on its own input.
TEST_F(Displays, WhileTheSettingsFileFailsAMonitorIsNeitherSwitchedAwayNorTurnedOffAndKivoSaysWhy) {
    const std::string cannotRecord =
        "kivo's settings could not be saved, so this change cannot be recorded now and was not made.";
    auto says = [&](const json& shown) { return shown.value("displayMessage", "") == cannotRecord; };
    for (const auto& fault : {std::vector<std::string>{"read", "EIO"}, {"write", "ENOSPC"}}) {
        SCOPED_TRACE(fault[0]);
        test::TempMachine own;
        const auto inputBefore = monitorInput(2);
        ASSERT_TRUE(inputBefore.has_value());
        {
            RunningKivo kivo;
            ASSERT_TRUE(kivo.waitUntilLaunched());
            ASSERT_TRUE(waitForProfiles(remembersArrangement));
            ASSERT_TRUE(kivo.waitUntilSettled());
            sim({"file-fault", "set", "com.kivokit.app.json", fault[0], fault[1]});
            test::JournalReader panel;
            sim({"menu-bar", "click", "com.kivokit.app"});
            const std::string details = "Resolution, mirroring and device controls";
            sim({"control", "press", "com.kivokit.app", details, "0"});
            sim({"control", "press", "com.kivokit.app", details, "1"});
            bool refused = false;
            for (int attempt = 0; attempt < 3 && !refused; ++attempt) {
                if (!landWhenUsable({"control", "choose", "com.kivokit.app", "Input source", "HDMI 1"})) continue;
                refused = panelShows(panel, says);
            }
            EXPECT_TRUE(refused) << lastShown().dump();
            EXPECT_EQ(monitorInput(2), inputBefore);
        } // killed
        EXPECT_EQ(monitorInput(2), inputBefore);
        {
            RunningKivo kivo;
            ASSERT_TRUE(kivo.waitUntilLaunched());
            ASSERT_TRUE(kivo.waitUntilSettled());
            test::JournalReader panel;
            sim({"menu-bar", "click", "com.kivokit.app"});
            // A press that lands while a refresh has the switches disabled does nothing: pressed again once
            // the monitor's switch can be used.
            bool refused = false;
            for (int attempt = 0; attempt < 3 && !refused; ++attempt) {
                ASSERT_TRUE(test::waitUntil([] {
                    const json usable = {{"on", true}, {"enabled", true}};
                    auto shown = lastShown();
                    return shown["displays"].size() == 2 && shown["displays"][1]["power"] == usable;
                })) << lastShown().dump();
                panel.skipToEnd();
                if (!landWhenUsable({"menu-bar", "press", "com.kivokit.app", "Studio Monitor 27"})) continue;
                refused = panelShows(panel, says);
            }
            EXPECT_TRUE(refused) << lastShown().dump();
            EXPECT_TRUE(platform::findDisplay(2)->online);
        } // killed
        EXPECT_TRUE(platform::findDisplay(2)->online);
        EXPECT_EQ(monitorInput(2), inputBefore);
        sim({"file-fault", "clear"});
    }
}

} // namespace
} // namespace kivo
