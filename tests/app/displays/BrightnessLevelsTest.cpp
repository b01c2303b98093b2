/*
 * Table-driven checks of the brightness helpers. They cover coarse and fine step arithmetic,
 * splitting an extended-range level between hardware and overlay and reading it back, and
 * locale-independent number text. They also cover overlay animation, and the guarding, rounding
 * and coalescing of DDC writes. Finally they check parsing of the probe tools' JSON and the
 * brightness key decision, where pressed keys are remembered so their releases match.
 */
#include "displays/BrightnessLevels.h"

#include "displays/BrightnessKeyTap.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

namespace kivo {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(BrightnessStep, MovesToTheNextStepLevelBeyondTheMarginOrTheNextSixtyFourthWhenFine) {
    struct Case {
        bool up, fine;
        double current, expected;
    };
    // Coarse steps land on fixed levels, for example 0 to 0.03125 to 0.0625, and 0.5 to 0.5625. A
    // level within the margin of the next one skips past it: 0.0613 up goes to 0.125, and 0.0662
    // down goes to 0.03125. Fine steps move by 1/64, and every result is clamped to 0 and 1.
    const Case cases[] = {
        {true, false, 0.5, 0.5625},     {false, false, 0.5, 0.4375},     {true, false, 0.0, 0.03125},
        {true, false, 0.03125, 0.0625}, {false, false, 0.0625, 0.03125}, {false, false, 0.03125, 0.0},
        {true, false, 0.998, 1.0},      {true, false, 1.0, 1.0},         {false, false, 0.002, 0.0},
        {false, false, 0.0, 0.0},       {true, false, 0.0613, 0.125},    {false, false, 0.0662, 0.03125},
        {true, true, 0.5, 0.515625},    {false, true, 0.005, 0.0},       {true, true, 0.99, 1.0},
        {false, true, 0.5, 0.484375},
    };
    for (const auto& c : cases)
        EXPECT_EQ(brightnessStep(c.up, c.fine, c.current), c.expected)
            << (c.up ? "up" : "down") << (c.fine ? " fine" : "") << " at " << c.current;
}

TEST(CombinedXDRLevels, SplitsTheSliderBetweenHardwareAndOverlayAndReadsTheHardwareBack) {
    struct Case {
        double level, hardware, overlay;
    };
    // From the rows: levels 0 to 0.15 keep hardware at 0.04 and scale the overlay as level/0.15.
    // From 0.15 to 0.85 the hardware runs 0.04 to 1 (0.5 gives 0.04 + 0.96 × 0.5 = 0.52). Above
    // 0.85 the overlay climbs to 1.59, so 0.9 gives 1 + 0.59 × (0.05/0.15). Negative and NaN
    // levels act as 0.
    const Case cases[] = {
        {0, 0.04, 0.05},   {0.1, 0.04, 0.1 / 0.15}, {0.15, 0.04, 1.0},
        {0.5, 0.52, 1.0},  {0.85, 1.0, 1.0},        {0.9, 1.0, 1.19666666666666666},
        {1, 1.0, 1.59},    {1.4, 1.0, 1.59},        {-0.3, 0.04, 0.05},
        {nan, 0.04, 0.05},
    };
    for (const auto& c : cases) {
        auto levels = combinedXDRLevels(c.level);
        EXPECT_NEAR(levels.hardware, c.hardware, 1e-12) << c.level;
        EXPECT_NEAR(levels.overlay, c.overlay, 1e-12) << c.level;
    }
    // 0.001/0.15 would be about 0.0067, but the overlay never drops below 0.05.
    EXPECT_GE(combinedXDRLevels(0.001).overlay, 0.05);
    EXPECT_NEAR(extendedLevelFromHardware(0.52), 0.5, 1e-12);
    // Hardware readings outside 0.04 to 1 clamp to the ends of the hardware band, 0.15 and 0.85.
    EXPECT_EQ(extendedLevelFromHardware(0.02), 0.15);
    EXPECT_NEAR(extendedLevelFromHardware(1.3), 0.85, 1e-12);
    // Hardware and overlay together read back as the level they were split from, across the whole range.
    for (double level : {0.0075, 0.1, 0.15, 0.5, 0.85, 0.9, 1.0})
        EXPECT_NEAR(extendedLevelFromCombined(combinedXDRLevels(level)), level, 1e-12) << level;
}

TEST(OverlayLevels, AreWrittenAsTheShortestFixedTextWhateverTheLocale) {
    // A locale with a decimal comma, where printf would write "0,5".
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // setlocale returns storage that the next call may overwrite, so the name is copied before
    // switching.
    std::string saved = previous ? previous : "C";
    // If the locale is not installed, the same cases run in the current locale and comma only
    // records that for the log.
    bool comma = std::setlocale(LC_NUMERIC, "de_DE.utf8") != nullptr;
    struct Case {
        double level;
        const char* text;
    };
    // Expected text is the shortest form that reads back exactly, with a fractional part, no
    // exponent (1e-05 as "0.00001"), and negative zero as "0.0".
    const Case cases[] = {
        {1.0, "1.0"},  {0.5, "0.5"}, {0.95, "0.95"}, {2.0 / 3.0, "0.6666666666666666"},         {1e-05, "0.00001"},
        {-0.0, "0.0"}, {0.0, "0.0"}, {1.59, "1.59"}, {0.8999999999999999, "0.8999999999999999"}};
    for (const auto& c : cases) EXPECT_EQ(overlayLevelText(c.level), c.text) << c.level;
    // Hardware arguments use three decimals; -0.0001 rounds to "0.000" with no minus sign.
    EXPECT_EQ(hardwareLevelArgument(0.9), "0.900");
    EXPECT_EQ(hardwareLevelArgument(-0.0001), "0.000");
    EXPECT_EQ(hardwareLevelArgument(1.0), "1.000");
    // Restore the locale so later tests are not run with a decimal comma.
    std::setlocale(LC_NUMERIC, saved.c_str());
    if (!comma) GTEST_LOG_(INFO) << "no decimal-comma locale installed; checked in the C locale";
}

TEST(OverlayLevels, AnimateInStepsOfAFiftiethEndingExactlyOnTheTarget) {
    std::vector<std::string> levels;
    double level = 1.0;
    // Step until within overlaySameWithin of the target; the accumulated error shows in
    // 0.8999999999999999.
    while (std::abs(level - 0.4) >= overlaySameWithin) {
        level = nextOverlayLevel(level, 0.4);
        levels.push_back(overlayLevelText(level));
    }
    // 1.0 down to 0.4 is 0.6/0.05 = 12 steps, the last landing exactly on 0.4.
    ASSERT_EQ(levels.size(), 12u);
    EXPECT_EQ(levels[0], "0.95");
    EXPECT_EQ(levels[1], "0.8999999999999999");
    EXPECT_EQ(levels[2], "0.8499999999999999");
    EXPECT_EQ(levels.back(), "0.4");
    int sweep = 0;
    // From the 0.05 overlay floor to the 1.59 ceiling is 1.54/0.05 = 30.8, so 30 full steps and a
    // final short one that snaps onto 1.59.
    for (double x = 0.05; std::abs(x - 1.59) >= overlaySameWithin; x = nextOverlayLevel(x, 1.59)) ++sweep;
    EXPECT_EQ(sweep, 31);
}

TEST(DeviceControls, GuardTheWrittenValueAndRoundFractionsHalfAwayFromZero) {
    struct Case {
        std::int64_t code, value;
        bool guarded;
    };
    // Every input-code value tried is guarded, the power code only at 4 and 5, and other codes
    // never.
    const Case cases[] = {{ddcInputCode, 15, true}, {ddcInputCode, 1, true}, {ddcPowerCode, 1, false},
                          {ddcPowerCode, 4, true},  {ddcPowerCode, 5, true}, {0x62, 0, false},
                          {0x12, 100, false}};
    for (const auto& c : cases) EXPECT_EQ(isGuardedDDCWrite(c.code, c.value), c.guarded) << c.code << " " << c.value;
    // The fraction is scaled by the maximum, rounded half away from zero, and clamped, so 1.5 ×
    // 100 gives 100.
    EXPECT_EQ(ddcValueForFraction(0.505, 100), 51);
    EXPECT_EQ(ddcValueForFraction(0, 100), 0);
    EXPECT_EQ(ddcValueForFraction(1.5, 100), 100);
    EXPECT_EQ(ddcValueForFraction(0.125, 4), 1) << "0.5 rounds away from zero";
}

TEST(DeviceControls, ABurstWhileAWriteIsQueuedLeavesOnlyItsNewestValue) {
    PendingDDCWrites pending;
    auto key = PendingDDCWrites::key(5, 18);
    EXPECT_EQ(key, "5:18");
    // offer returns true only when no value is pending for the key, telling the caller to queue a
    // job. Later offers just replace the pending value.
    EXPECT_TRUE(pending.offer(key, 10)) << "idle: a job must be queued";
    for (int value = 11; value <= 90; ++value) EXPECT_FALSE(pending.offer(key, value));
    // take hands out the newest value and clears the slot, so a second take finds nothing.
    EXPECT_EQ(pending.take(key), 90);
    EXPECT_EQ(pending.take(key), std::nullopt);
    EXPECT_TRUE(pending.offer(key, 91)) << "taken: the next value queues a second job";
    EXPECT_TRUE(pending.offer(PendingDDCWrites::key(5, 0x62), 3)) << "another control has its own key";
}

TEST(BrightnessProbes, DecodeWhatTheToolsPrint) {
    struct Case {
        const char* output;
        HardwareProbe probe;
    };
    // A hardware probe reporting false, a wrong type, or output that is not an object all give the
    // default probe. Values are clamped to 0 and 1 (1.7 becomes 1.0, -1 becomes 0.0), a
    // non-integer max is dropped, and a missing hardware field still keeps the value.
    const Case cases[] = {
        {R"({"hardware":true,"value":null,"max":null})", {std::nullopt, true, std::nullopt}},
        {R"({"hardware":true,"value":0.5,"max":100})", {0.5, false, 100}},
        {R"({"hardware":false,"value":null,"max":null})", {}},
        {R"({"hardware":true,"value":1.7,"max":100.5})", {1.0, false, std::nullopt}},
        {R"({"value":-1})", {0.0, false, std::nullopt}},
        {R"({"hardware":"yes"})", {}},
        {"[1]", {}},
        {"not json", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseHardwareProbe(c.output), c.probe) << c.output;

    using Set = std::set<std::uint32_t>;
    // Only displays whose maxEDR clears the threshold are kept: 16 is in, while 1.0 and 1.05 are
    // out. Entries without displayId are skipped, but input that is not an array of objects yields
    // nullopt.
    EXPECT_EQ(parseExtendedDynamicRangeProbe(R"([{"displayId":1,"maxEDR":1.0},{"displayId":2,"maxEDR":16.0}])"),
              Set{2});
    EXPECT_EQ(parseExtendedDynamicRangeProbe(R"([{"displayId":3,"maxEDR":1.05},{"maxEDR":4}])"), Set{});
    EXPECT_EQ(parseExtendedDynamicRangeProbe(R"({"displayId":2})"), std::nullopt);
    EXPECT_EQ(parseExtendedDynamicRangeProbe(R"([2])"), std::nullopt);
}

// Like the other test's key builder, but with the subtype and modifier flags open, so
// non-brightness events can be built too.
platform::InputEvent systemEvent(std::int64_t subtype, std::int64_t key, std::int64_t state, std::uint64_t flags = 0) {
    platform::InputEvent event;
    event.type = platform::InputEventType::systemDefined;
    event.flags = flags;
    event.setIntegerField(brightnessKeyEvent::subtypeField, subtype);
    event.setIntegerField(brightnessKeyEvent::dataField, brightnessKeyEvent::data(key, state));
    return event;
}

TEST(BrightnessKeyDecision, SwallowsCapturedPressesAndTheirReleasesOnly) {
    using namespace brightnessKeyEvent;
    constexpr std::uint64_t option = optionFlag, shift = shiftFlag;
    // Shared across calls: it holds keys whose press was swallowed, so exactly one later release
    // is swallowed too.
    std::set<std::int64_t> captured;
    auto decide = [&](const platform::InputEvent& event, bool capture) {
        return decideBrightnessKey(event, capture, captured);
    };
    const BrightnessKeyDecision pass{}, swallow{.swallow = true, .reenableTap = false, .step = std::nullopt};
    auto step = [](bool up, bool fine) {
        return BrightnessKeyDecision{.swallow = true, .reenableTap = false, .step = std::make_pair(up, fine)};
    };

    EXPECT_EQ(decide(systemEvent(8, brightnessUpKey, keyDownState), true), step(true, false));
    // The release is swallowed even with capture now off, and the key is forgotten, so the repeat
    // below passes.
    EXPECT_EQ(decide(systemEvent(8, brightnessUpKey, 0x0B), false), swallow) << "its release, capture off meanwhile";
    EXPECT_EQ(decide(systemEvent(8, brightnessUpKey, 0x0B), true), pass) << "released once only";
    // Fine steps need both option and shift; either one alone still gives a coarse step.
    EXPECT_EQ(decide(systemEvent(8, brightnessDownKey, keyDownState, option | shift), true), step(false, true));
    EXPECT_EQ(decide(systemEvent(8, brightnessDownKey, keyDownState, option), true), step(false, false));
    EXPECT_EQ(decide(systemEvent(8, brightnessDownKey, keyDownState, shift), true), step(false, false));
    EXPECT_EQ(decide(systemEvent(8, brightnessDownKey, keyDownState), false), pass) << "capture off";
    EXPECT_EQ(decide(systemEvent(8, brightnessDownKey, 0x0B), true), pass) << "its press was passed on";
    EXPECT_EQ(decide(systemEvent(7, brightnessUpKey, keyDownState), true), pass) << "another subtype";
    // Other keys in the same subtype pass through.
    EXPECT_EQ(decide(systemEvent(8, 0, keyDownState), true), pass) << "volume up";
    EXPECT_EQ(decide(systemEvent(8, 16, keyDownState), true), pass) << "play";
    platform::InputEvent key;
    key.type = platform::InputEventType::keyDown;
    EXPECT_EQ(decide(key, true), pass);
    platform::InputEvent disabled;
    disabled.type = platform::InputEventType::tapDisabledByTimeout;
    // A timed-out tap is not swallowed; the decision asks for the tap to be re-enabled.
    EXPECT_EQ(decide(disabled, true),
              (BrightnessKeyDecision{.swallow = false, .reenableTap = true, .step = std::nullopt}));
}

} // namespace
} // namespace kivo
