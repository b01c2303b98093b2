/*
 * Tests the display helper's "list" command. Each test runs it in this process through runHelper
 * against a TempMachine whose display entries it edits first, then decodes the printed JSON into
 * DisplayRecord values. The checks cover which displays appear and in what order, and how their
 * modes, current mode, origins and missing numbers are written. Twins are made with monitor, which
 * keys a display by vendor, model and serial, so two displays plugged with the same serial share a
 * key. The settings test names an offline twin under that same key.
 */
#include "DisplayHelperRun.h"
#include "common/DisplayRecord.h"
#include "platform/control/DisplayServerControl.h"
#include "platform/core/StateStore.h"
#include "platform/services/UserDefaults.h"
#include "support/DisplayCalls.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kivo::test::display {
namespace {
using platform::SimDisplay;
using platform::SimDisplayMode;

// Every listing here must succeed and print no error text; the checks are non-fatal, so the
// decoded output is still returned and the test goes on to its own checks.
std::vector<DisplayRecord> list() {
    auto run = runHelper({"list"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    return decodeDisplayList(run.out);
}

// Keeps the listed order, so comparing the result checks both which displays are listed and the
// order they come in.
std::vector<std::uint32_t> idsOf(const std::vector<DisplayRecord>& records) {
    std::vector<std::uint32_t> ids;
    for (const auto& record : records) ids.push_back(record.id);
    return ids;
}

// Vendor 7 with model 9 for a built-in display and 8 otherwise, plus the serial, forms the key,
// for example "7:8:55" for an external monitor with serial 55. Each display gets one 800 by 600
// mode at 60 that is also its current mode, and online and active are set together.
SimDisplay monitor(std::uint32_t serial, bool online, bool builtin = false) {
    SimDisplay display;
    display.vendor = 7;
    display.model = builtin ? 9 : 8;
    display.serial = serial;
    display.builtin = builtin;
    display.online = display.active = online;
    display.modes = {SimDisplayMode{1, 800, 600, 800, 600, 60, true, false}};
    display.currentMode = display.modes[0];
    return display;
}

TEST(DisplayHelperList, DefaultMachineWithDuplicateLowResolutionModes) {
    TempMachine machine;
    auto records = list();
    ASSERT_EQ(records.size(), 2u);
    const auto& builtIn = records[0];
    EXPECT_TRUE(builtIn.online && builtIn.active && builtIn.builtin);
    EXPECT_EQ(builtIn.currentModeID, 1);
    // The mode count is compared with the stored entry rather than a fixed number, so the listing
    // must keep every stored mode, repeated ones too.
    auto stored = platform::findDisplay(platform::defaultBuiltInDisplayID);
    ASSERT_EQ(builtIn.modes.size(), stored->modes.size()); // duplicates included
    // The last mode of the built-in display has equal pixel and point widths.
    EXPECT_EQ(builtIn.modes.back().pixelWidth, builtIn.modes.back().width);
    EXPECT_EQ(records[1].originX, 1512);
    EXPECT_EQ(records[1].originY, -229);
    EXPECT_EQ(records[1].serial, platform::findDisplay(2)->serial);
}

TEST(DisplayHelperList, OfflineDisplayHasNoModesAndNoCurrentMode) {
    TempMachine machine;
    editDisplay(2, [](nlohmann::json& entry) {
        entry["online"] = entry["active"] = false;
        entry["originX"] = -10.7; // truncated toward zero
        entry["originY"] = 20.9;
    });
    auto run = runHelper({"list"});
    // The raw text is searched only after the second display's "id":2, so the key must be absent
    // from that record rather than merely decoding as empty.
    EXPECT_EQ(run.out.find("currentModeID", run.out.find("\"id\":2")), std::string::npos);
    auto offline = decodeDisplayList(run.out).at(1);
    EXPECT_FALSE(offline.online);
    EXPECT_TRUE(offline.modes.empty());
    EXPECT_FALSE(offline.currentModeID);
    // Origins are written as integers truncated toward zero: -10.7 becomes -10 and 20.9 becomes
    // 20, where rounding down would give -11 and rounding to nearest would give 21.
    EXPECT_EQ(offline.originX, -10);
    EXPECT_EQ(offline.originY, 20);
}

TEST(DisplayHelperList, ACurrentModeMissingFromTheListIsAppendedAsUsable) {
    TempMachine machine;
    editDisplay(2, [](nlohmann::json& entry) {
        entry["currentMode"] = SimDisplayMode{77, 1000, 500, 2000, 1000, 50, false, false}.toJSON();
    });
    // Mode 77 is not among the stored modes. The listing still reports it as current and appends
    // it as the last mode, marked true although the stored mode had that flag false, so the count
    // grows by one.
    auto record = list().at(1);
    EXPECT_EQ(record.currentModeID, 77);
    EXPECT_EQ(record.modes.back(), (DisplayMode{77, 1000, 500, 2000, 1000, 50, true}));
    EXPECT_EQ(record.modes.size(), platform::findDisplay(2)->modes.size() + 1);
}

TEST(DisplayHelperList, ValuesThatAreNotFiniteAreWrittenAsZero) {
    TempMachine machine;
    editDisplay(2, [](nlohmann::json& entry) {
        // Null in the stored JSON gives no finite number, and both the rotation and the refresh
        // rate come out as 0.
        entry["rotation"] = nullptr;
        entry["modes"][0]["refreshRate"] = nullptr;
    });
    auto record = list().at(1);
    EXPECT_EQ(record.rotation, 0.0);
    EXPECT_EQ(record.modes[0].refreshRate, 0.0);
}

TEST(DisplayHelperList, TwinsAndUnknownIdentifiers) {
    // Starts from an empty machine, so only the displays plugged here exist, and they are listed
    // in plug order. An offline twin of a built-in display is dropped even with serial 0, while
    // external twins with serial 0 are both kept. With serial 55 the offline twin is dropped.
    TempMachine machine(TempMachine::Kind::empty);
    auto root = machine.root();
    auto builtIn = platform::plugDisplay(root, monitor(0, false, true));
    auto builtInTwin = platform::plugDisplay(root, monitor(0, false, true)); // only the first is listed
    auto noSerial = platform::plugDisplay(root, monitor(0, true));
    auto noSerialTwin = platform::plugDisplay(root, monitor(0, false)); // kept: no serial to tell them apart
    auto withSerial = platform::plugDisplay(root, monitor(55, true));
    auto withSerialTwin = platform::plugDisplay(root, monitor(55, false)); // left out
    // A blank display that is offline is left out. The same blank display online is listed, as is
    // an offline display with the placeholder vendor and model.
    auto unknown = platform::plugDisplay(root, SimDisplay{});              // offline, no numbers: not known
    auto anonymousOnline = platform::plugDisplay(root, [] {
        SimDisplay display;
        display.online = display.active = true;
        return display;
    }());
    auto placeholder = platform::plugDisplay(root, [] {
        SimDisplay display;
        display.vendor = platform::placeholderVendor;
        display.model = platform::placeholderModel;
        return display;
    }());
    (void)builtInTwin, (void)withSerialTwin, (void)unknown;
    EXPECT_EQ(idsOf(list()),
              (std::vector<std::uint32_t>{builtIn, noSerial, noSerialTwin, withSerial, anonymousOnline, placeholder}));
}

TEST(DisplayHelperList, AnOfflineBuiltInDisplayWithTheKeyOfAnOnlineOneIsLeftOut) {
    TempMachine machine;
    // plugTwin adds an offline copy of the built-in display, and only the default displays 1 and 2
    // stay listed.
    platform::plugTwin(machine.root(), platform::defaultBuiltInDisplayID, false);
    EXPECT_EQ(idsOf(list()), (std::vector<std::uint32_t>{1, 2}));
}

// An offline twin of an online monitor is listed while kivo names it in its records, read from the settings of
// the application whose bundle holds the tool: its bundle identifier's domain.
TEST(DisplayHelperList, AnOfflineTwinIsListedWhileTheSettingsOfTheToolsOwnApplicationNameIt) {
    // bundle is the identifier of the application that holds the tool, with none meaning no
    // application bundle; recordedIn is the settings domain the test writes to.
    struct Case {
        std::string name;
        std::optional<std::string> bundle;
        std::string recordedIn;
        bool listed;
    };
    for (const auto& [name, bundle, recordedIn, listed] : std::vector<Case>{
             {"the main build", std::nullopt, "com.kivokit.app", true},
             {"another build", "com.kivokit.app.next", "com.kivokit.app.next", true},
             {"the main build's record only", "com.kivokit.app.next", "com.kivokit.app", false},
         }) {
        SCOPED_TRACE(name);
        TempMachine machine(TempMachine::Kind::empty);
        std::optional<TempBundle> application;
        // Without a bundle the tool reads the main build's domain; with one, it reads only its own
        // bundle identifier's domain.
        if (bundle) application.emplace(R"({"CFBundleIdentifier": ")" + *bundle + R"("})");
        auto online = platform::plugDisplay(machine.root(), monitor(55, true));
        auto twin = platform::plugDisplay(machine.root(), monitor(55, false));
        // Maps the key "7:8:55", which is vendor 7, model 8 and serial 55 from monitor, to the
        // twin's identifier. The offline twin is listed only when this is written to the domain
        // the tool reads.
        platform::UserDefaults(recordedIn)
            .set("KIVODisabledExternalDisplays",
                 platform::DefaultValue::dictionary({{"7:8:55", platform::DefaultValue::integer(twin)}}));
        const auto expected = listed ? std::vector<std::uint32_t>{online, twin} : std::vector<std::uint32_t>{online};
        EXPECT_EQ(idsOf(list()), expected);
    }
}

TEST(DisplayHelperList, OnlyTheFirstSixtyFourIdentifiersAreRead) {
    TempMachine machine(TempMachine::Kind::empty);
    // Seventy online displays with identifiers 1 to 70 are written straight into the display
    // service state. The listing reads only the first 64, so the last record is 64.
    platform::updateState(machine.root(), platform::displaysService, [](nlohmann::json& state) {
        for (std::uint32_t i = 1; i <= 70; ++i) {
            auto display = monitor(i, true);
            display.id = i;
            state["displays"].push_back(display.toJSON());
        }
    });
    auto records = list();
    ASSERT_EQ(records.size(), 64u);
    EXPECT_EQ(records.back().id, 64u);
}

} // namespace
} // namespace kivo::test::display
