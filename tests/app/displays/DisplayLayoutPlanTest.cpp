/*
 * Tests the layout planning functions. planLayoutApplication turns display records, saved settings
 * by identity key and the current main display id into tool commands with time-outs, plus
 * brightness levels to restore. closesMirrorCycle and breakMirrorCycle keep mirror links from
 * forming loops. planLayoutSnapshot and rememberedSettings turn the current state back into
 * settings to save. Table tests run each case under SCOPED_TRACE so a failure names its case.
 */
#include "displays/DisplayLayoutPlan.h"

#include "DisplayFixtures.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

using test::display;
using Commands = std::vector<std::vector<std::string>>;

// The keys that display() defaults produce: the built-in key carries vendor and model, and the
// external key adds the serial. Records with serial 77 therefore match externalKey, and serial 78
// matches the third display's key.
const std::string builtInKey = "built-in-1552-41234";
const std::string externalKey = "external-7789-23306-77";

// isMain stays unset unless given; the cases use that to mean no main display was saved.
DisplaySettings at(std::int64_t x, std::int64_t y, std::optional<bool> main = std::nullopt) {
    DisplaySettings settings;
    settings.originX = x;
    settings.originY = y;
    settings.isMain = main;
    return settings;
}

// Drops each command's time-out so cases compare arguments only.
Commands argumentsOf(const LayoutPlan& plan) {
    Commands commands;
    for (const auto& command : plan.commands) commands.push_back(command.arguments);
    return commands;
}

TEST(LayoutApplication, ChoosesSingleOriginsAWholeLayoutOrNeither) {
    // The three displays sit side by side at x 0, 1920 and 3840 with the built-in at 0, 0.
    auto builtIn = display({.id = 1, .builtin = true});
    auto external = display({.id = 2, .serial = 77, .x = 1920});
    auto third = display({.id = 3, .serial = 78, .x = 3840});
    DisplaySettings mode22;
    mode22.modeID = 22;
    mode22.brightness = 0.4;
    struct Case {
        const char* name;
        std::vector<DisplayRecord> displays;
        std::map<std::string, DisplaySettings> saved;
        std::uint32_t main;
        Commands commands;
    };
    // First case: the saved origins 0,0 and -1920,0 differ from the live 0 and 1920 only for
    // display 2, and with no saved main it gets a lone origin command. Third case: the current
    // main is 2 but the built-in is saved as main, so the whole layout is sent in one command with
    // display 1 first.
    const std::vector<Case> cases = {
        {"no main saved: each moved display by itself",
         {builtIn, external},
         {{builtInKey, at(0, 0)}, {externalKey, at(-1920, 0)}},
         1,
         {{"origin", "2", "-1920", "0"}}},
        {"main saved, nothing differs",
         {builtIn, external},
         {{builtInKey, at(0, 0, true)}, {externalKey, at(1920, 0, false)}},
         1,
         {}},
        {"the saved main display is not the main display: one transaction, main first",
         {external, builtIn},
         {{builtInKey, at(0, 0, true)}, {externalKey, at(1920, 0, false)}},
         2,
         {{"layout", "1", "0", "0", "2", "1920", "0"}}},
        {"a display without a saved origin while a main is saved",
         {builtIn, external, third},
         {{builtInKey, at(0, 0, true)}, {externalKey, at(-1920, 0, false)}},
         1,
         {}},
        {"only one arrangeable display: modes still",
         {builtIn, display({.id = 2, .serial = 77, .online = false})},
         {{builtInKey, mode22}, {externalKey, at(-1920, 0)}},
         1,
         {{"mode", "1", "22"}}},
        {"a shared identity key is left alone",
         {builtIn, external, display({.id = 4, .serial = 77, .x = 3840})},
         {{externalKey, mode22}},
         1,
         {}},
        {"saved mirroring of an online display, and mirroring that was not saved",
         {builtIn, display({.id = 2, .serial = 77, .mirrorOf = 1}), third},
         {{externalKey, DisplaySettings{.mirrorSourceKey = builtInKey}},
          {"external-7789-23306-78", DisplaySettings{}},
          {builtInKey, DisplaySettings{}}},
         1,
         {{"mirror", "2", "1"}}},
        {"mirroring that was not saved ends",
         {builtIn, display({.id = 2, .serial = 77, .mirrorOf = 1})},
         {{externalKey, DisplaySettings{}}},
         1,
         {{"mirror", "2", "0"}}},
        {"a saved mirror source that is not online",
         {builtIn, external},
         {{externalKey, DisplaySettings{.mirrorSourceKey = "external-1-2-3"}}},
         1,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The third argument is the id of the display that is main now.
        EXPECT_EQ(argumentsOf(planLayoutApplication(c.displays, c.saved, c.main)), c.commands);
    }
}

TEST(LayoutApplication, RestoresBrightnessOfOnlineDisplaysAndGivesEachCommandItsTimeOut) {
    DisplaySettings saved = at(-1920, 0, false);
    saved.modeID = 22;
    // The level is remembered together with the back-end it was set on.
    saved.remember({0.3, BrightnessBackEnd::software});
    auto plan =
        planLayoutApplication({display({.id = 1, .builtin = true}), display({.id = 2, .serial = 77, .x = 1920})},
                              {{builtInKey, at(0, 0, true)}, {externalKey, saved}}, 1);
    // The mode command comes before the layout command.
    ASSERT_EQ(plan.commands.size(), 2u);
    // Mode changes get 20 seconds and a whole layout gets 30.
    EXPECT_EQ(plan.commands[0], (ToolCommand{{"mode", "2", "22"}, Seconds(20)}));
    EXPECT_EQ(plan.commands[1], (ToolCommand{{"layout", "1", "0", "0", "2", "-1920", "0"}, Seconds(30)}));
    using Levels = std::vector<std::pair<std::uint32_t, RememberedLevel>>;
    EXPECT_EQ(plan.brightness, (Levels{{2, {0.3, BrightnessBackEnd::software}}})) << "with the back-end it was set on";

    // A file from before levels named their back-end: a built-in panel's level is its own hardware's; a
    // monitor's may have been the overlay's, so it is put back on neither.
    plan = planLayoutApplication({display({.id = 1, .builtin = true}), display({.id = 2, .serial = 77, .x = 1920})},
                                 {{builtInKey, {.brightness = 0.6}}, {externalKey, {.brightness = 0.3}}}, 1);
    EXPECT_EQ(plan.brightness, (Levels{{1, {0.6, BrightnessBackEnd::hardware}}}));
}

TEST(LayoutApplication, LeavesOutASavedMirrorSourceThatWouldCloseACycle) {
    auto builtIn = display({.id = 1, .builtin = true});
    auto external = display({.id = 2, .serial = 77, .x = 1920});
    auto third = display({.id = 3, .serial = 78, .x = 3840});
    const std::string thirdKey = "external-7789-23306-78";
    auto mirrorOf = [](std::string key) { return DisplaySettings{.mirrorSourceKey = std::move(key)}; };
    struct Case {
        const char* name;
        std::vector<DisplayRecord> displays;
        std::map<std::string, DisplaySettings> saved;
        Commands commands;
    };
    // Keys are applied in map order: built-in, then the external ending in 77, then the one ending
    // in 78. In the three-display cycle, 1 mirrors 2 and 2 mirrors 3 go out, but 3 mirroring 1
    // would close the loop 1, 2, 3, so it is left out.
    const std::vector<Case> cases = {
        {"two displays saved as mirroring each other: only the first is applied",
         {builtIn, external},
         {{builtInKey, mirrorOf(externalKey)}, {externalKey, mirrorOf(builtInKey)}},
         {{"mirror", "1", "2"}}},
        {"a saved source that already mirrors the display now",
         {builtIn, display({.id = 2, .serial = 77, .mirrorOf = 1})},
         {{builtInKey, mirrorOf(externalKey)}},
         {}},
        {"a cycle through three displays",
         {builtIn, external, third},
         {{builtInKey, mirrorOf(externalKey)}, {externalKey, mirrorOf(thirdKey)}, {thirdKey, mirrorOf(builtInKey)}},
         {{"mirror", "1", "2"}, {"mirror", "2", "3"}}},
        {"a chain that does not come back",
         {builtIn, external, third},
         {{externalKey, mirrorOf(builtInKey)}, {thirdKey, mirrorOf(externalKey)}},
         {{"mirror", "2", "1"}, {"mirror", "3", "2"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(argumentsOf(planLayoutApplication(c.displays, c.saved, 1)), c.commands);
    }
}

TEST(MirrorCycles, AreFoundThroughChainsAndNeverSaved) {
    // Display 1 mirrors nothing (0), 2 mirrors 1, 3 mirrors 2, and 4 and 5 mirror each other.
    std::map<std::uint32_t, std::uint32_t> mirrorOf{{1, 0}, {2, 1}, {3, 2}, {4, 5}, {5, 4}};
    // Making 1 mirror 2 walks from 2 to 1, which is the display being set: a cycle. For 1 and 3
    // the walk goes 3, 2, 1.
    EXPECT_TRUE(closesMirrorCycle(mirrorOf, 1, 2));
    EXPECT_TRUE(closesMirrorCycle(mirrorOf, 1, 3)) << "through display 2";
    // Making 3 mirror 1 walks from 1 to 0 and stops there, so there is no cycle.
    EXPECT_FALSE(closesMirrorCycle(mirrorOf, 3, 1));
    EXPECT_FALSE(closesMirrorCycle(mirrorOf, 2, 0)) << "0 ends mirroring";
    // The walk 4, 5, 4 repeats without reaching 1 and ends without reporting a cycle.
    EXPECT_FALSE(closesMirrorCycle(mirrorOf, 1, 4)) << "a loop elsewhere ends the walk";

    std::map<std::string, DisplaySettings> saved{{"a", {.mirrorSourceKey = "b"}},
                                                 {"b", {.mirrorSourceKey = "c"}},
                                                 {"c", {.brightness = 0.5, .mirrorSourceKey = "a"}}};
    // The saved links a, b, c, a form a loop. Breaking it at "a" removes only the link that
    // returns to a, and keeps c's brightness.
    breakMirrorCycle(saved, "a");
    EXPECT_EQ(saved["a"].mirrorSourceKey, "b") << "what was just recorded stays";
    EXPECT_EQ(saved["b"].mirrorSourceKey, "c");
    EXPECT_EQ(saved["c"], (DisplaySettings{.brightness = 0.5}));
    auto unchanged = saved;
    // Once no loop is left, a further call changes nothing.
    breakMirrorCycle(saved, "b");
    EXPECT_EQ(saved, unchanged);
}

TEST(LayoutSnapshot, RecordsWhatTheArrangementAllows) {
    auto builtIn = display({.id = 1, .builtin = true});
    auto external = display({.id = 2, .serial = 77, .x = 1920, .mode = 22});
    DisplaySettings stored = at(5, 6, false);
    stored.brightness = 0.5;
    struct Case {
        const char* name;
        std::vector<DisplayRecord> displays;
        std::set<std::uint32_t> disabled;
        std::map<std::string, DisplaySettings> lastKnown;
        std::map<std::string, DisplaySettings> changes;
        std::function<void(test::FakeDisplaySystem&)> alter = {};
    };
    DisplaySettings externalNow = at(1920, 0, false);
    externalNow.modeID = 22;
    DisplaySettings builtInNow = at(0, 0, true);
    builtInNow.modeID = 21;
    DisplaySettings mirroring{.modeID = 21, .mirrorSourceKey = builtInKey};
    // With one display the stored origin and main flag stay, and only the mode comes from the live
    // record (22).
    DisplaySettings single = stored;
    single.modeID = 22;
    // An empty expected map means nothing is saved. That holds when a key is shared, when nothing
    // differs from lastKnown, and when the live state no longer matches the list. A disabled
    // built-in records only the external's mode, and a mirroring display records no origins.
    const std::vector<Case> cases = {
        {"a valid arrangement", {builtIn, external}, {}, {}, {{builtInKey, builtInNow}, {externalKey, externalNow}}},
        {"one display: its mode, the stored origin kept",
         {external},
         {},
         {{externalKey, stored}},
         {{externalKey, single}}},
        {"a mirroring display: no origins",
         {builtIn, display({.id = 2, .serial = 77, .mirrorOf = 1})},
         {},
         {},
         {{builtInKey, DisplaySettings{.modeID = 21}}, {externalKey, mirroring}}},
        {"two displays share an identity key", {external, display({.id = 3, .serial = 77, .x = 3840})}, {}, {}, {}},
        {"the built-in display the application turned off",
         {builtIn, external},
         {1},
         {},
         {{externalKey, DisplaySettings{.modeID = 22}}}},
        {"nothing changed", {builtIn, external}, {}, {{builtInKey, builtInNow}, {externalKey, externalNow}}, {}},
        {"the list is out of date: another display under the identifier",
         {builtIn, external},
         {},
         {},
         {},
         [](test::FakeDisplaySystem& system) { system.live[2].serial = 99; }},
        {"a display went offline since the list",
         {builtIn, external},
         {},
         {},
         {},
         [](test::FakeDisplaySystem& system) { system.live[2].online = false; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fake for each case; alter runs after show(), so it changes only the live state
        // the list is checked against.
        test::FakeDisplaySystem system;
        system.show(c.displays);
        if (c.alter) c.alter(system);
        auto changes = planLayoutSnapshot(
            c.displays, c.disabled, [&](std::uint32_t id) { return system.liveDisplay(id); }, system.main, c.lastKnown);
        EXPECT_EQ(changes, c.changes);
    }
}

TEST(RememberedSettings, TakesTheCurrentStateAndKeepsTheBrightnessItIsNotGiven) {
    auto builtIn = display({.id = 1, .builtin = true});
    auto mirroring = display({.id = 2, .serial = 77, .x = 1920, .mirrorOf = 1});
    DisplaySettings previous{.brightness = 0.2, .modeID = 5};
    // With no level or mode given and the current mirroring chosen, the previous brightness 0.2 is
    // kept. The mode comes from the record (21, not the previous 5), and the mirror source is the
    // built-in the record mirrors.
    auto settings = rememberedSettings(mirroring, {builtIn, mirroring}, previous, std::nullopt, std::nullopt,
                                       MirrorChoice::current(), 1);
    ASSERT_TRUE(settings);
    EXPECT_EQ(*settings, (DisplaySettings{.brightness = 0.2,
                                          .modeID = 21,
                                          .mirrorSourceKey = builtInKey,
                                          .originX = 1920,
                                          .originY = 0,
                                          .isMain = false}));
    // A given level with its back-end and mode 22 replace the previous ones, and
    // MirrorChoice::none() leaves no mirror source.
    auto chosen = rememberedSettings(mirroring, {builtIn, mirroring}, previous,
                                     RememberedLevel{0.5, BrightnessBackEnd::software}, 22, MirrorChoice::none(), 1);
    EXPECT_FALSE(chosen->mirrorSourceKey);
    EXPECT_EQ(rememberedLevel(*chosen, false), (RememberedLevel{0.5, BrightnessBackEnd::software}))
        << "a level is remembered with its back-end";
    // Display 3 also has serial 77, so two online displays produce externalKey.
    EXPECT_FALSE(rememberedSettings(mirroring, {builtIn, mirroring, display({.id = 3, .serial = 77})}, previous,
                                    std::nullopt, std::nullopt, MirrorChoice::current(), 1))
        << "a key two online displays share is not remembered";
}

} // namespace
} // namespace kivo
