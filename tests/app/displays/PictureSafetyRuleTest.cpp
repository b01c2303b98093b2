// The picture rule on plain facts: each row a situation a display can be in and what the rule decides.
#include "displays/BrightnessLevels.h"
#include "displays/PictureSafety.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo {
namespace {

using picture::BuiltInRestore;
using picture::PictureFacts;
using picture::PowerReading;

// The power value these rows use for a monitor in standby; the power-on value comes from the
// shared header as ddcPowerOn.
constexpr std::int64_t standby = 4;

// A monitor on screen that never reported its power.
PictureFacts monitor(std::uint32_t id) {
    // Starts from default facts, so the power reading stays at its default, which the first row
    // expects to count as showing a picture. Each helper below takes a copy and changes one fact,
    // so they chain, as in reporting(switchedAwayFrom(monitor(2), 15), standby).
    PictureFacts facts;
    facts.id = id;
    facts.online = facts.active = facts.onScreen = true;
    return facts;
}
PictureFacts reporting(PictureFacts facts, std::int64_t power) {
    // Both fields are set together, so the rows never give a power value without a reported
    // reading.
    facts.power = PowerReading::reported;
    facts.reportedPower = power;
    return facts;
}
PictureFacts silent(PictureFacts facts) {
    // An unknown reading stands for a monitor that answered before and is now silent. The rows
    // expect no picture from it, except when its own change is judged.
    facts.power = PowerReading::unknown;
    return facts;
}
PictureFacts switchedAwayFrom(PictureFacts facts, std::int64_t input) {
    // A recorded earlier input marks the monitor as moved away by kivo. In these rows, 15 is
    // always that earlier input.
    facts.inputBeforeKivo = input;
    return facts;
}
PictureFacts goingDark(PictureFacts facts) {
    // The rows expect going dark to leave showsPicture true, yet hasAnotherVisibleDisplay refuses
    // to count such a display as the other one.
    facts.goingDark = true;
    return facts;
}

TEST(PictureSafetyRule, WhatShowsAPicture) {
    // The three negative copies are all monitor 2, so each differs from a plain monitor only in
    // the one field flipped below. The held-off case uses id 1, as the built-in panel does in
    // every table here.
    auto offline = monitor(2), inactive = monitor(2), offScreen = monitor(2), heldOff = monitor(1);
    offline.online = false;
    inactive.active = false;
    offScreen.onScreen = false;
    heldOff.heldOffByKivo = true;
    struct Row {
        std::string what;
        PictureFacts display;
        bool picture;
        // This is the expected answer when the display's own change is judged. Silent,
        // switched-away and going-dark displays still count then, while standby, offline,
        // inactive, off-screen and held-off ones do not.
        bool ownChange;
    };
    const std::vector<Row> rows = {
        {"a monitor that never answered, on screen", monitor(2), true, true},
        {"offline", offline, false, false},
        {"inactive", inactive, false, false},
        {"off screen", offScreen, false, false},
        {"the built-in panel kivo holds off", heldOff, false, false},
        {"reporting power on", reporting(monitor(2), ddcPowerOn), true, true},
        {"in standby", reporting(monitor(2), standby), false, false},
        {"silent after answering before", silent(monitor(2)), false, true},
        {"switched away by kivo", switchedAwayFrom(monitor(2), 15), false, true},
        {"switched away and in standby", reporting(switchedAwayFrom(monitor(2), 15), standby), false, false},
        {"going dark (the guard's business, not the picture's)", goingDark(monitor(2)), true, true},
    };
    for (const auto& row : rows) {
        // The row's description is streamed into the failure message, so a failing row names its
        // situation.
        EXPECT_EQ(picture::showsPicture(row.display), row.picture) << row.what;
        EXPECT_EQ(picture::showsPicture(row.display, true), row.ownChange) << row.what << ", for its own change";
    }
}

// The table expects display 1 to be allowed to lose its picture only when two things hold. Display
// 1 itself must pass the own-change test, so standby or off screen refuses. At least one other
// display must show a picture and not be going dark.
TEST(PictureSafetyRule, AChangeThatTakesAPictureAwayNeedsAnotherOne) {
    auto builtIn = monitor(1), heldOff = monitor(1);
    heldOff.heldOffByKivo = true;
    struct Row {
        std::string what;
        std::vector<PictureFacts> displays;
        bool allowed;
    };
    const std::vector<Row> rows = {
        {"both show a picture", {builtIn, monitor(2)}, true},
        {"alone", {monitor(2)}, false},
        {"the other is held off", {heldOff, monitor(2)}, false},
        {"the other is in standby", {builtIn, reporting(monitor(2), standby)}, false},
        {"the other is silent after answering", {builtIn, silent(monitor(2))}, false},
        {"the other was switched away", {builtIn, switchedAwayFrom(monitor(2), 15)}, false},
        {"the other is going dark", {builtIn, goingDark(monitor(2))}, false},
        {"its own change: switched away", {switchedAwayFrom(builtIn, 15), monitor(2)}, true},
        {"its own change: silent", {silent(builtIn), monitor(2)}, true},
        {"its own change: already going dark", {goingDark(builtIn), monitor(2)}, true},
        {"itself in standby cannot go off", {reporting(builtIn, standby), monitor(2)}, false},
        {"itself off screen",
         {[&] {
              // An immediately invoked lambda builds the off-screen copy of builtIn inside the
              // initializer list.
              auto off = builtIn;
              off.onScreen = false;
              return off;
          }(),
          monitor(2)},
         false},
        {"three, one going dark", {builtIn, goingDark(monitor(2)), monitor(3)}, true},
    };
    // The second argument names the display being changed. In every row it is the built-in panel,
    // and the others are ids 2 and 3.
    for (const auto& row : rows) EXPECT_EQ(picture::hasAnotherVisibleDisplay(row.displays, 1), row.allowed) << row.what;
}

// takesPictureAway judges a DDC write of value to code, and fresh says whether the monitor's
// current reading is recent. Writing input 17 to a monitor freshly read on 17 is expected to take
// nothing away. With a stale reading, the same write is expected to take the picture away. Writing
// 15, the input kivo moved it from, is expected to take nothing away even when the reading is
// stale.
TEST(PictureSafetyRule, WhichDDCValuesTakeThePictureAway) {
    auto away = switchedAwayFrom(monitor(2), 15);
    auto showing17 = monitor(2);
    showing17.inputShown = 17;
    struct Row {
        std::string what;
        PictureFacts monitor;
        std::int64_t code, value;
        // fresh goes straight to takesPictureAway as its fourth argument; takes is the expected
        // result.
        bool fresh, takes;
    };
    const std::vector<Row> rows = {
        {"another input", monitor(2), ddcInputCode, 17, true, true},
        {"back to the input kivo moved it from", away, ddcInputCode, 15, false, false},
        {"switched away, to a third input", away, ddcInputCode, 18, true, true},
        {"the input it shows, freshly read", showing17, ddcInputCode, 17, true, false},
        {"the input it showed at an older reading", showing17, ddcInputCode, 17, false, true},
        {"power on", monitor(2), ddcPowerCode, ddcPowerOn, true, false},
        {"standby", monitor(2), ddcPowerCode, standby, true, true},
        {"brightness", monitor(2), 0x10, 0, true, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(picture::takesPictureAway(row.monitor, row.code, row.value, row.fresh), row.takes) << row.what;
}

// The rows pin the precedence of builtInRestore. A picture elsewhere ends the episode first. A
// restore already tried this spell waits, even after a failure. A failed refresh restore is
// reported even while asleep. Asleep, in-flight and on-screen states wait. Anything else restores
// now.
TEST(PictureSafetyRule, WhenTheHeldOffBuiltInPanelComesBack) {
    picture::BuiltInRestoreFacts held;
    held.id = 1;
    held.heldOffByKivo = true;
    // with copies held and applies one change to the copy. Each row therefore differs from held
    // only by the fields its lambda sets. The auto parameter lets it accept any callable.
    auto with = [&](auto change) {
        auto facts = held;
        change(facts);
        return facts;
    };
    // A monitor reporting standby, used as the only other display wherever a row is about the
    // panel's own flags.
    auto dark = reporting(monitor(2), standby);
    struct Row {
        std::string what;
        picture::BuiltInRestoreFacts builtIn;
        std::vector<PictureFacts> displays;
        BuiltInRestore decision;
    };
    const std::vector<Row> rows = {
        {"not held off", with([](auto& f) { f.heldOffByKivo = false; }), {dark}, BuiltInRestore::endEpisode},
        {"a monitor shows a picture", held, {monitor(2)}, BuiltInRestore::endEpisode},
        {"one of two monitors shows a picture", held, {dark, monitor(3)}, BuiltInRestore::endEpisode},
        {"a monitor going dark still shows it", held, {goingDark(monitor(2))}, BuiltInRestore::endEpisode},
        {"the monitor is in standby", held, {dark}, BuiltInRestore::restoreNow},
        {"no other display", held, {}, BuiltInRestore::restoreNow},
        {"silent after answering before", held, {silent(monitor(2))}, BuiltInRestore::restoreNow},
        {"switched away by kivo", held, {switchedAwayFrom(monitor(2), 15)}, BuiltInRestore::restoreNow},
        {"its own listing does not count",
         held,
         {[] {
             // The panel's own entry, listed under id 1 and not held off, would otherwise show a
             // picture. The row expects restoreNow, so only displays with other ids count.
             auto panel = monitor(1);
             panel.heldOffByKivo = false;
             return panel;
         }()},
         BuiltInRestore::restoreNow},
        {"asleep or settling after waking",
         with([](auto& f) { f.displaysAsleep = true; }),
         {dark},
         BuiltInRestore::wait},
        {"a restore in flight", with([](auto& f) { f.restoreInFlight = true; }), {dark}, BuiltInRestore::wait},
        {"back on screen already", with([](auto& f) { f.onScreen = true; }), {dark}, BuiltInRestore::wait},
        {"tried in this spell", with([](auto& f) { f.restoredForNoPicture = true; }), {dark}, BuiltInRestore::wait},
        {"the refresh's restore failed",
         with([](auto& f) { f.refreshRestoreFailed = true; }),
         {dark},
         BuiltInRestore::reportFailedRestore},
        {"the refresh's restore failed, while asleep too",
         with([](auto& f) { f.refreshRestoreFailed = f.displaysAsleep = true; }),
         {dark},
         BuiltInRestore::reportFailedRestore},
        {"the refresh's restore failed again in the same spell",
         with([](auto& f) { f.refreshRestoreFailed = f.restoredForNoPicture = true; }),
         {dark},
         BuiltInRestore::wait},
        {"the refresh's restore failed but a picture is back",
         with([](auto& f) { f.refreshRestoreFailed = true; }),
         {monitor(2)},
         BuiltInRestore::endEpisode},
    };
    // Each row calls builtInRestore with the built-in panel's facts and the list of displays, then
    // compares the result with the expected decision.
    for (const auto& row : rows)
        EXPECT_EQ(picture::builtInRestore(row.builtIn, row.displays), row.decision) << row.what;
}

// The delay doubles from 2 s per failure and stops at 30 s. One failure gives 2, four give 16, and
// five would give 32 but is expected as 30. Forty failures checks that the cap still holds far
// past that point.
TEST(SafetyRetryDelay, DoublesFromTwoSecondsUpToHalfAMinute) {
    const std::vector<std::pair<int, double>> table = {{1, 2}, {2, 4}, {3, 8}, {4, 16}, {5, 30}, {40, 30}};
    for (const auto& [failures, seconds] : table) EXPECT_EQ(safetyRetryDelay(failures), Seconds(seconds)) << failures;
}

} // namespace
} // namespace kivo
