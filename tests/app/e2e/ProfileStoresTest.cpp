// The display and mouse profile documents under damage while kivo runs, with the real application: kivo
// watches each file as it watches its settings, so one damaged while it sits idle is set aside and replaced
// by what kivo holds before a crash could cost it.
#include "RunningKivo.h"

#include "platform/core/Paths.h"
#include "platform/core/StateStore.h"
#include "platform/services/Hid.h"
#include "platform/services/UserDefaults.h"
#include "platform/services/UserFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <poll.h>
#include <set>
#include <sys/inotify.h>
#include <unistd.h>

namespace kivo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The default machine's external mouse, and a mouse that is not connected.
const std::string mouseKey = "location:9176:8210:USB:338690048";
const std::string otherMouseKey = "location:9176:8210:USB:1";
const std::string mouseSender = "4294968303";
// A display that is not connected: its record is the file's alone.
const std::string absentDisplayKey = "external-7789-23306-77";
const std::string builtInKey = "built-in-1552-41234";

json mouseProfile(double verticalScroll) {
    json tuning = {{"disableSystemAcceleration", false}, {"pointerSpeed", 1.0},
                   {"pointerAcceleration", 0.0},         {"verticalScrollSpeed", verticalScroll},
                   {"horizontalScrollSpeed", 1.0},       {"invertVerticalScroll", false},
                   {"invertHorizontalScroll", false}};
    return {{"applications", json::array()},
            {"defaultConfiguration", {{"tuning", tuning}, {"bindings", json::array()}}}};
}

class ProfileStores : public ::testing::Test {
  protected:
    static std::filesystem::path folder() {
        return platform::resolvePlatformPath(platform::applicationSupportPlatformPath()) / "kivo";
    }
    static std::optional<json> stored(const std::string& name) {
        try {
            auto text = platform::readUserFile(folder() / name);
            return text ? std::optional<json>(json::parse(*text)) : std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    // The files the store set aside, by the name it gives them.
    static std::set<std::filesystem::path> keptAside(const std::string& store) {
        std::set<std::filesystem::path> kept;
        for (const auto& entry : std::filesystem::directory_iterator(folder()))
            if (entry.path().filename().string().starts_with(store + "-unreadable-")) kept.insert(entry.path());
        return kept;
    }
    // Replaced whole, as another program saving over it would.
    static void damage(const std::string& name, const std::string& garbage) {
        const auto fresh = folder() / (name + ".fresh");
        std::ofstream(fresh, std::ios::binary) << garbage;
        std::filesystem::rename(fresh, folder() / name);
    }
    void launchAndSettle() {
        kivo.emplace();
        ASSERT_TRUE(kivo->waitUntilLaunched());
        // Start-up writes done: one still under way would replace the damaged file before kivo saw it.
        ASSERT_TRUE(kivo->waitUntilSettled());
    }

    // Another program's document put in place as editors do, a new file renamed over the old one; true when
    // a process (kivo: nothing else reads it here) then reads it, within the bound. The new file is watched
    // before it lands, as kivo may read it at once.
    static bool replacedAndReadByKivo(const std::filesystem::path& file, const std::string& text) {
        const auto fresh = file.string() + ".fresh";
        std::ofstream(fresh, std::ios::binary) << text;
        const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (watch < 0) return false;
        const bool watched = inotify_add_watch(watch, fresh.c_str(), IN_CLOSE_NOWRITE) >= 0;
        std::filesystem::rename(fresh, file);
        pollfd read{watch, POLLIN, 0};
        const bool seen = watched && poll(&read, 1, static_cast<int>(test::hangBound.count())) == 1;
        close(watch);
        return seen;
    }

    test::TempMachine machine;
    std::optional<RunningKivo> kivo;
};

TEST_F(ProfileStores, AProfileFileDamagedWhileKivoSitsIdleIsSetAsideByItselfSoACrashThenCostsNothing) {
    std::filesystem::create_directories(folder());
    const json preset = {{"id", "0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3"},
                         {"name", "Desk"},
                         {"displays", {{absentDisplayKey, {{"modeID", 7}}}}}};
    const json absentDisplay = {{"brightness", 0.25}, {"modeID", 7}};
    platform::writeUserFileAtomically(
        folder() / "display-profiles.json",
        json{{"version", 1}, {"presets", {preset}}, {"lastKnown", {{absentDisplayKey, absentDisplay}}}}.dump(2));
    const json mice = {{mouseKey, mouseProfile(2.0)}, {otherMouseKey, mouseProfile(1.5)}};
    platform::writeUserFileAtomically(folder() / "mouse-profiles.json",
                                      json{{"version", 1}, {"profiles", mice}}.dump(2));

    auto nothingLost = [&] {
        auto displays = stored("display-profiles.json");
        auto profiles = stored("mouse-profiles.json");
        ASSERT_TRUE(displays && profiles);
        EXPECT_EQ((*displays)["presets"], json::array({preset}));
        EXPECT_EQ((*displays)["lastKnown"][absentDisplayKey], absentDisplay);
        for (const auto& key : {mouseKey, otherMouseKey}) EXPECT_EQ((*profiles)["profiles"][key], mice[key]) << key;
    };

    launchAndSettle();
    nothingLost();
    // Each store meets each kind of garbage once: the displays' first gets what is no JSON, the mouse's a
    // JSON value that is no document.
    const std::vector<std::pair<std::string, std::string>> rounds = {{"garbage{", "[1,\"a\",null]"},
                                                                     {"[1,\"a\",null]", "garbage{"}};
    for (const auto& [displayGarbage, mouseGarbage] : rounds) {
        SCOPED_TRACE(displayGarbage + " / " + mouseGarbage);
        const auto displaysKept = keptAside("display-profiles");
        const auto miceKept = keptAside("mouse-profiles");
        damage("display-profiles.json", displayGarbage);
        damage("mouse-profiles.json", mouseGarbage);
        // Nothing touches kivo from here on.
        auto setAsideAndReplaced = [&](const std::string& store, const std::set<std::filesystem::path>& before,
                                       const std::string& garbage) {
            auto now = keptAside(store);
            if (now.size() != before.size() + 1 || !stored(store + ".json")) return false;
            for (const auto& file : now)
                if (!before.contains(file)) return readFileIfExists(file) == garbage;
            return false;
        };
        EXPECT_TRUE(test::waitUntil([&] {
            return setAsideAndReplaced("display-profiles", displaysKept, displayGarbage) &&
                   setAsideAndReplaced("mouse-profiles", miceKept, mouseGarbage);
        })) << "each damaged file is set aside and what kivo holds written in its place";
        kivo.reset(); // kill -9

        launchAndSettle();
        nothingLost();
    }
    EXPECT_TRUE(kivo->quit());
    nothingLost();
}

// Another program changes a document kivo holds (adds a record, changes a value, deletes a record); kivo
// writes its own change beside it, or nothing at all; then the file is damaged while kivo sits idle. What
// kivo writes in its place is what the file last held, with kivo's change: nothing the other program did is
// undone.
TEST_F(ProfileStores, WhatAnotherProgramWroteIsWhatKivoWritesOverTheFileOnceItIsDamaged) {
    std::filesystem::create_directories(folder());
    const json absentDisplay = {{"brightness", 0.25}, {"modeID", 7}};
    const std::string goneDisplayKey = "external-7789-23306-78";
    platform::writeUserFileAtomically(
        folder() / "display-profiles.json",
        json{{"version", 1},
             {"presets", json::array()},
             {"lastKnown", {{absentDisplayKey, absentDisplay}, {goneDisplayKey, absentDisplay}}}}
            .dump(2));
    const std::string goneMouseKey = "location:9176:8210:USB:2";
    const std::string addedMouseKey = "location:9176:8210:USB:3";
    const json mice = {
        {mouseKey, mouseProfile(2.0)}, {otherMouseKey, mouseProfile(1.5)}, {goneMouseKey, mouseProfile(3.0)}};
    platform::writeUserFileAtomically(folder() / "mouse-profiles.json",
                                      json{{"version", 1}, {"profiles", mice}}.dump(2));
    platform::UserDefaults("com.kivokit.app").set("selectedMouseDeviceID", platform::DefaultValue::string(mouseKey));
    launchAndSettle();

    // The other program's documents, each written whole and renamed into place.
    const json preset = {{"id", "0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3"},
                         {"name", "Desk"},
                         {"displays", {{absentDisplayKey, {{"modeID", 7}}}}}};
    const json changedDisplay = {{"brightness", 0.5}, {"modeID", 9}};
    auto displays = *stored("display-profiles.json");
    displays["presets"] = json::array({preset});
    displays["lastKnown"][absentDisplayKey] = changedDisplay;
    displays["lastKnown"].erase(goneDisplayKey);
    damage("display-profiles.json", displays.dump(2));
    auto theirMice = mice;
    theirMice[mouseKey]["defaultConfiguration"]["tuning"]["disableSystemAcceleration"] = true;
    theirMice[otherMouseKey]["defaultConfiguration"]["tuning"]["pointerSpeed"] = 2.5;
    theirMice[addedMouseKey] = mouseProfile(1.25);
    theirMice.erase(goneMouseKey);
    damage("mouse-profiles.json", json{{"version", 1}, {"profiles", theirMice}}.dump(2));

    // kivo writes a change of its own to the display profiles (the merge keeps the other program's on disk) ...
    ASSERT_EQ(test::runSim({"input", "brightness", "up"}).status, 0);
    ASSERT_TRUE(test::waitUntil([&] {
        auto now = stored("display-profiles.json");
        return now && (*now)["lastKnown"][builtInKey].value("brightness", 0.0) == 0.6875;
    }));
    // ... and nothing to the mouse profiles, whose change it has taken up: the mouse's acceleration is off.
    EXPECT_TRUE(test::waitUntil([] {
        auto device = platform::hidRegistryDevice(std::stoull(mouseSender));
        return device && device->properties.value("HIDMouseAcceleration", json()) == -65536;
    }));

    const auto displaysKept = keptAside("display-profiles");
    const auto miceKept = keptAside("mouse-profiles");
    damage("display-profiles.json", "garbage{");
    damage("mouse-profiles.json", "garbage{");
    ASSERT_TRUE(test::waitUntil([&] {
        return keptAside("display-profiles").size() == displaysKept.size() + 1 &&
               keptAside("mouse-profiles").size() == miceKept.size() + 1 && stored("display-profiles.json") &&
               stored("mouse-profiles.json");
    })) << "each damaged file is set aside and what kivo holds written in its place";

    auto nowDisplays = *stored("display-profiles.json");
    EXPECT_EQ(nowDisplays["presets"], json::array({preset}));
    EXPECT_EQ(nowDisplays["lastKnown"][absentDisplayKey], changedDisplay);
    EXPECT_FALSE(nowDisplays["lastKnown"].contains(goneDisplayKey));
    EXPECT_EQ(nowDisplays["lastKnown"][builtInKey].value("brightness", 0.0), 0.6875);
    auto nowMice = (*stored("mouse-profiles.json"))["profiles"];
    for (const auto& key : {mouseKey, otherMouseKey, addedMouseKey}) EXPECT_EQ(nowMice[key], theirMice[key]) << key;
    EXPECT_FALSE(nowMice.contains(goneMouseKey));
    EXPECT_TRUE(kivo->quit());
}

// Another program adds a preset to the display profiles, and a setting to kivo's settings file, and the file
// is damaged as soon as kivo has read what it wrote: kivo follows each file as it changes, so it holds what
// the other program wrote, and what it puts in place of the damaged file keeps it.
TEST_F(ProfileStores, WhatAnotherProgramWritesIsTakenUpWhenItLandsSoADamageRightAfterCostsNothing) {
    launchAndSettle();
    const json preset = {{"id", "0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3"},
                         {"name", "Desk"},
                         {"displays", {{absentDisplayKey, {{"modeID", 7}}}}}};
    auto displays = stored("display-profiles.json");
    ASSERT_TRUE(displays);
    (*displays)["presets"] = json::array({preset});
    ASSERT_TRUE(replacedAndReadByKivo(folder() / "display-profiles.json", displays->dump(2)));
    const auto displaysKept = keptAside("display-profiles");
    damage("display-profiles.json", "garbage{");
    EXPECT_TRUE(test::waitUntil([&] {
        return keptAside("display-profiles").size() == displaysKept.size() + 1 && stored("display-profiles.json");
    }));
    EXPECT_EQ((*stored("display-profiles.json"))["presets"], json::array({preset}));

    const auto settings = platform::stateFile(machine.root(), "defaults/com.kivokit.app");
    auto values = platform::readState("defaults/com.kivokit.app");
    values["appearance"] = platform::DefaultValue::string("dark").toJSON();
    ASSERT_TRUE(replacedAndReadByKivo(settings, values.dump()));
    std::ofstream(settings, std::ios::trunc) << "garbage{";
    EXPECT_TRUE(test::waitUntil([] {
        try {
            return platform::readState("defaults/com.kivokit.app").contains("appearance");
        } catch (const std::exception&) {
            return false;
        }
    })) << "what kivo writes in place of the damaged settings keeps the other program's setting";
    EXPECT_TRUE(kivo->quit());
    EXPECT_EQ(platform::UserDefaults("com.kivokit.app").string("appearance"), "dark");
}

} // namespace
} // namespace kivo
