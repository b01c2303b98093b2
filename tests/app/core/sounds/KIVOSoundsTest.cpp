/*
 * Checks how KIVOSounds decides what plays. Effects share a throttle; the window-open sound has
 * its own rule; stored settings give the on/off switch and the master volume. The bank plays on
 * its own serial queue. Each Sounds object pairs one KIVOSounds with virtual time, players that
 * only record, and a defaults map that counts reads; a scenario is a list of Steps run in time
 * order, and a fresh object is made for each case.
 */
#include "core/sounds/KIVOSounds.h"
#include "support/app/FakeSoundPlayers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <variant>

namespace kivo {
namespace {

using platform::DefaultValue;

// One KIVOSounds on virtual time: its players only record, and its defaults are a map that counts reads.
struct Sounds {
    VirtualTimeEnvironment time;
    std::shared_ptr<test::FakeSoundPlayers> players = std::make_shared<test::FakeSoundPlayers>();
    std::map<std::string, DefaultValue> defaults;
    int reads = 0;
    // Every lookup is counted and reads the map at that moment, so a step that changes the map is
    // seen by the next decision; an absent key gives nullopt.
    KIVOSounds sounds{test::soundsEnvironment(time, players, [this](const std::string& key) {
        ++reads;
        auto it = defaults.find(key);
        return it == defaults.end() ? std::nullopt : std::optional(it->second);
    })};
    // at() advances by the difference from this, so step times are absolute and must be listed in
    // increasing order.
    double elapsed = 0;

    // Moves virtual time to the given number of seconds after the start.
    void at(double seconds) {
        time.advance(Seconds(seconds - elapsed));
        elapsed = seconds;
    }
    // Runs the queue first, because playback happens there and not in the call to play.
    std::vector<std::string> played() {
        time.runUntilIdle();
        return players->played();
    }
};

// A step of a scenario: at a time, play a kind, open the main window, or switch sounds on or off.
struct OpenWindow {};
struct SwitchSounds {
    bool on;
};
struct Step {
    double at;
    std::variant<SoundKind, OpenWindow, SwitchSounds> action;
};

TEST(InterfaceSounds, TheThrottleAndTheWindowOpenRuleDecideWhatPlays) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> played;
        std::set<std::string> missing = {};
    };
    const auto button = SoundKind::button;
    // Effects 0.05 s or 0.10 s after one that played are dropped, while 0.11 s later passes; the
    // window-open rule refuses 1.0 s and exactly 1.5 s, and plays at 1.6 s.
    const std::vector<Case> cases = {
        {"two presses 0.05 s apart play once", {{0, button}, {0.05, button}}, {"kivo-button"}},
        {"two presses 0.11 s apart play twice", {{0, button}, {0.11, button}}, {"kivo-button", "kivo-button"}},
        {"the throttle is shared by the effects",
         {{0, SoundKind::navigation}, {0.05, SoundKind::toggle}, {0.10, SoundKind::quickAction}},
         {"kivo-navigation"}},
        {"the open sound is not throttled by an effect",
         {{0, SoundKind::control}, {0.01, SoundKind::open}},
         {"kivo-control", "kivo-open"}},
        {"the open sound does not move the effect throttle",
         {{0, button}, {0.06, SoundKind::open}, {0.11, SoundKind::icon}},
         {"kivo-button", "kivo-open", "kivo-icon"}},
        {"an effect does not move the window-open rule",
         {{0, OpenWindow{}}, {1.0, button}, {1.6, OpenWindow{}}},
         {"kivo-open", "kivo-button", "kivo-open"}},
        {"opening the window twice within 1.5 s plays once", {{0, OpenWindow{}}, {1.0, OpenWindow{}}}, {"kivo-open"}},
        {"the window rule needs strictly more than 1.5 s", {{0, OpenWindow{}}, {1.5, OpenWindow{}}}, {"kivo-open"}},
        {"a refused opening does not restart the window rule",
         {{0, OpenWindow{}}, {1.0, OpenWindow{}}, {1.6, OpenWindow{}}},
         {"kivo-open", "kivo-open"}},
        {"while sounds are off the throttle stays where it was",
         {{0, SwitchSounds{false}}, {0, button}, {0.05, SwitchSounds{true}}, {0.05, button}},
         {"kivo-button"}},
        {"sounds off silence the open sound too", {{0, SwitchSounds{false}}, {0, OpenWindow{}}}, {}},
        {"a missing file still passes the throttle", {{0, button}, {0.05, SoundKind::icon}}, {}, {"kivo-button"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh object for each case: the throttle state starts in the distant past.
        Sounds fresh;
        // Set before the steps, so the first play already meets the missing file.
        fresh.players->missing = c.missing;
        for (const auto& step : c.steps) {
            fresh.at(step.at);
            std::visit(
                [&](const auto& action) {
                    using Action = std::decay_t<decltype(action)>;
                    if constexpr (std::is_same_v<Action, SoundKind>) fresh.sounds.play(action);
                    if constexpr (std::is_same_v<Action, OpenWindow>) fresh.sounds.playWindowOpenSound();
                    if constexpr (std::is_same_v<Action, SwitchSounds>)
                        fresh.defaults[interfaceSoundsEnabledKey] = DefaultValue::boolean(action.on);
                },
                step.action);
            // Running the queue after each step makes each decision play before time moves on.
            fresh.time.runUntilIdle();
        }
        EXPECT_EQ(fresh.played(), c.played);
    }
}

TEST(InterfaceSounds, TheStoredSettingsGiveTheSlotVolumesAndSwitchSoundsOff) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::optional<DefaultValue> enabled;
        std::optional<DefaultValue> volume;
        bool plays;
        double master; // the volume the players get before their slot's factor
    };
    // Valid numbers are clamped to 0..1; text, Booleans, NaN and infinities count as 1. For the
    // enabled flag, only a stored Boolean false switches sounds off, and any other type counts as
    // on.
    const std::vector<Case> cases = {
        {"nothing stored", {}, {}, true, 1.0},
        {"half volume", DefaultValue::boolean(true), DefaultValue::real(0.5), true, 0.5},
        {"a 32-bit float", {}, DefaultValue::float32(0.25f), true, 0.25},
        {"a whole number", {}, DefaultValue::integer(0), true, 0.0},
        {"text counts as 1", {}, DefaultValue::string("0.5"), true, 1.0},
        {"a Boolean volume counts as 1", {}, DefaultValue::boolean(false), true, 1.0},
        {"not a number counts as 1", {}, DefaultValue::real(nan), true, 1.0},
        {"infinity counts as 1", {}, DefaultValue::real(infinity), true, 1.0},
        {"minus infinity counts as 1", {}, DefaultValue::real(-infinity), true, 1.0},
        {"negative is silence", {}, DefaultValue::real(-0.3), true, 0.0},
        {"above 1 is 1", {}, DefaultValue::real(1.7), true, 1.0},
        {"switched off", DefaultValue::boolean(false), DefaultValue::real(0.5), false, 0},
        {"an enabled flag of another type counts as on", DefaultValue::string("false"), {}, true, 1.0},
        {"an enabled number counts as on", DefaultValue::integer(0), {}, true, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sounds fresh;
        if (c.enabled) fresh.defaults[interfaceSoundsEnabledKey] = *c.enabled;
        if (c.volume) fresh.defaults[soundVolumeKey] = *c.volume;
        // The icon and the open sound come in the same instant; the open sound is not throttled by
        // an effect, so both play.
        fresh.sounds.play(SoundKind::icon);
        fresh.sounds.playWindowOpenSound();
        auto played = fresh.played();
        if (!c.plays) {
            EXPECT_TRUE(played.empty());
            continue;
        }
        ASSERT_EQ(played, (std::vector<std::string>{"kivo-icon", "kivo-open"}));
        // Each slot scales the master volume: 0.32 for the icon and 0.25 for the open sound, so
        // half volume gives 0.16 and 0.125.
        EXPECT_DOUBLE_EQ(fresh.players->players["kivo-icon"].volume, c.master * 0.32);
        EXPECT_DOUBLE_EQ(fresh.players->players["kivo-open"].volume, c.master * 0.25);
    }
}

TEST(InterfaceSounds, APlayDecisionReadsTheDefaultsAtMostTwice) {
    Sounds s;
    // Played, throttled, the open sound and switched off: every path through the decision.
    auto readsOf = [&](auto&& decision) {
        s.reads = 0;
        decision();
        return s.reads;
    };
    // The first press plays, and the second press at the same instant is throttled.
    EXPECT_LE(readsOf([&] { s.sounds.play(SoundKind::button); }), 2);
    EXPECT_LE(readsOf([&] { s.sounds.play(SoundKind::button); }), 2);
    EXPECT_LE(readsOf([&] { s.sounds.playWindowOpenSound(); }), 2);
    s.defaults[interfaceSoundsEnabledKey] = DefaultValue::boolean(false);
    // One second on, the throttle would let the toggle pass, so sounds being off is what drops it;
    // only the first button and the open sound play.
    s.at(1);
    EXPECT_LE(readsOf([&] { s.sounds.play(SoundKind::toggle); }), 2);
    EXPECT_EQ(s.played(), (std::vector<std::string>{"kivo-button", "kivo-open"}));
}

TEST(InterfaceSounds, TheCallerOnlyDecidesAndTheBankPlaysOnItsQueue) {
    Sounds s;
    // play only queues one task on the serial queue named interfaceSoundsQueueLabel; the players
    // see nothing until that queue runs.
    s.sounds.play(SoundKind::button);
    EXPECT_TRUE(s.players->calls.empty());
    EXPECT_TRUE(s.players->openAttempts.empty());
    EXPECT_EQ(s.time.serial(interfaceSoundsQueueLabel).pending(), 1u);
    EXPECT_EQ(s.played(), std::vector<std::string>{"kivo-button"});
}

} // namespace
} // namespace kivo
