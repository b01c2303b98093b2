/*
 * Unit tests for the overlay level helpers and for two helper classes run against in-memory fakes.
 * The parsing, clamping, neutrality, table scaling and matching functions and the XDR
 * effective-level rule are checked with case tables, each case compared exactly. ColorTableHelper
 * and XDRHelper then run against fakes whose public flags make a screen vanish, tables unreadable
 * or refused, or the graphics device absent. Each test builds its own fake, so flags set in one
 * test never reach another.
 */
#include "OverlayLevels.h"
#include "ColorTableHelper.h"
#include "XDRHelper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kivo::overlay {
namespace {

// Builds the same linear table for all three channels: entry i is top * i / (count - 1), so with
// the defaults entry 0 is 0 and entry 255 is exactly top. The loop expects count to be at least 2.
platform::GammaTables ramp(float top = 1.0f, std::size_t count = 256) {
    platform::GammaTables tables;
    for (std::size_t i = 0; i < count; ++i) {
        float value = top * static_cast<float>(i) / static_cast<float>(count - 1);
        tables.red.push_back(value);
        tables.green.push_back(value);
        tables.blue.push_back(value);
    }
    return tables;
}

// Accepted forms are whole-string decimals with an optional sign and exponent, including ".5" and
// "5.". Rejected are surrounding spaces, nan and inf spellings, hex floats, values that overflow
// to infinity (1e999), the empty string, trailing text and a comma as the decimal mark.
TEST(OverlayLevels, ParsesOnlyWholeFiniteDecimalLevels) {
    const std::vector<std::pair<std::string, std::optional<double>>> cases = {
        {"0.5", 0.5},
        {"1e-1", 0.1},
        {"+1", 1.0},
        {"-0.5", -0.5},
        {".5", 0.5},
        {"5.", 5.0},
        {" 0.5", std::nullopt},
        {"0.5 ", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"-infinity", std::nullopt},
        {"0x1p-1", std::nullopt},
        {"1e999", std::nullopt},
        {"", std::nullopt},
        {"0.5x", std::nullopt},
        {"1,5", std::nullopt},
    };
    // The streamed text names the failing input in the test output.
    for (const auto& [text, expected] : cases) EXPECT_EQ(parseLevel(text), expected) << '"' << text << '"';
}

// The accepted range is the whole unsigned 32-bit range with an optional plus sign. 4294967296 is
// one past the largest value and is rejected instead of wrapping, and a bare "+" is rejected.
TEST(OverlayLevels, ParsesDisplayIdentifiers) {
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
        {"1", 1u},
        {"+1", 1u},
        {"4294967295", 4294967295u},
        {"4294967296", std::nullopt},
        {"-1", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {" 1", std::nullopt},
        {"1x", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parseDisplayArgument(text), expected) << '"' << text << '"';
}

// Levels are held to [0.05, 1.59], and NaN maps to the lower bound. The neutral band is wider than
// 0.0005 on each side of 1 but narrower than 0.002.
TEST(OverlayLevels, ColorLevelsClampAndCountNearOneAsNeutral) {
    EXPECT_EQ(clampColorLevel(std::numeric_limits<double>::quiet_NaN()), 0.05);
    EXPECT_EQ(clampColorLevel(0), 0.05);
    EXPECT_EQ(clampColorLevel(5), 1.59);
    EXPECT_EQ(clampColorLevel(0.7), 0.7);
    EXPECT_TRUE(isNeutral(1.0005));
    EXPECT_TRUE(isNeutral(0.9995));
    EXPECT_FALSE(isNeutral(1.002));
    EXPECT_FALSE(isNeutral(0.998));
}

// The expected values convert 0.3 to float before multiplying. Exact equality therefore requires
// the scale to be applied as a float, not in double with a later rounding.
TEST(OverlayLevels, ScalingUsesTheLevelAsAFloat) {
    auto scaled = scaledTables(ramp(), 0.3);
    EXPECT_EQ(scaled.red.back(), 1.0f * static_cast<float>(0.3));
    EXPECT_EQ(scaled.blue[128], ramp().blue[128] * static_cast<float>(0.3));
}

// The allowed difference per entry lies between 0.005 (passes) and 0.0061 (fails). A red table of
// a different length fails, but a green table cut to 100 entries still matches.
TEST(OverlayLevels, TablesMatchWithinTheTolerance) {
    auto base = ramp();
    auto near = base;
    near.green[10] += 0.005f;
    auto far = base;
    far.blue[10] += 0.0061f;
    auto shorterRed = ramp(1.0f, 255);
    auto shorterGreen = base;
    shorterGreen.green.resize(100);
    EXPECT_TRUE(tablesMatch(base, base));
    EXPECT_TRUE(tablesMatch(near, base));
    EXPECT_FALSE(tablesMatch(far, base));
    EXPECT_FALSE(tablesMatch(shorterRed, base));
    EXPECT_TRUE(tablesMatch(shorterGreen, base)); // green is compared over the common length
}

// The cases fit effective = clamp(requested, 0.01, max(1, maxEDR)). For example 1.5 on a maxEDR of
// 0.8 gives 1, 3 on 2 gives 2, and -3 on 16 gives 0.01.
TEST(OverlayLevels, XdrEffectiveLevel) {
    struct Case {
        double requested, maxEDR, effective;
    };
    for (auto c : std::vector<Case>{{0.5, 1, 0.5},
                                    {0, 1, 0.01},
                                    {0.01, 1, 0.01},
                                    {-3, 16, 0.01},
                                    {1.5, 1, 1},
                                    {3, 2, 2},
                                    {1.5, 16, 1.5},
                                    {1.5, 0.8, 1}})
        EXPECT_EQ(xdrEffectiveLevel(c.requested, c.maxEDR), c.effective) << c.requested << " on " << c.maxEDR;
}

// A display with tables and an optional screen, for the colour tool's logic.
class FakeColorSystem final : public ColorTableSystem {
  public:
    // When false, screenOf returns nothing, as if the display had no screen.
    bool screen = true;
    bool readable = true;
    // When true, writeTables reports failure and leaves shown untouched.
    bool refuse = false;
    bool device = true;
    // The tables the fake display currently holds; writes replace them and reads return a copy.
    platform::GammaTables shown = ramp();
    std::vector<platform::OverlayWindow> published;

    std::optional<ScreenPlace> screenOf(std::uint32_t) override {
        if (!screen) return std::nullopt;
        // The boost window test depends on these numbers: x 100, and y 50 + 600 - 1 = 649.
        return ScreenPlace{100, 50, 800, 600};
    }
    std::optional<platform::GammaTables> readTables(std::uint32_t) override {
        if (!readable) return std::nullopt;
        return shown;
    }
    bool writeTables(std::uint32_t, const platform::GammaTables& tables) override {
        if (refuse) return false;
        shown = tables;
        return true;
    }
    bool graphicsDeviceAvailable() override { return device; }
    void publishWindow(const platform::OverlayWindow& window) override { published.push_back(window); }
};

// The refused restore to neutral 1.0 still returns true but leaves the 0.5 tables in place. The
// next level, 0.8, is then applied to the original ramp rather than to the 0.5 tables still
// showing.
TEST(ColorTableHelper, RefusedRestoreDoesNotCompoundTheNextLevel) {
    FakeColorSystem system;
    ColorTableHelper helper(1, 0.5, system);
    ASSERT_TRUE(helper.setLevel(0.5));
    system.refuse = true;
    EXPECT_TRUE(helper.setLevel(1.0));
    EXPECT_EQ(system.shown, scaledTables(ramp(), 0.5));
    system.refuse = false;
    ASSERT_TRUE(helper.setLevel(0.8));
    EXPECT_EQ(system.shown, scaledTables(ramp(), 0.8));
}

// Tables changed by someone else become the new base: refresh scales ramp(0.9) by 0.5. When the
// tables change again before finish, finish leaves ramp(0.7) as found.
TEST(ColorTableHelper, ForeignTablesAreNeitherCompoundedNorOverwrittenAtTheEnd) {
    FakeColorSystem system;
    ColorTableHelper helper(1, 0.5, system);
    ASSERT_TRUE(helper.setLevel(0.5));
    system.shown = ramp(0.9f); // someone else's tables
    helper.refresh();
    EXPECT_EQ(system.shown, scaledTables(ramp(0.9f), 0.5));
    system.shown = ramp(0.7f); // changed again, then the tool ends
    helper.finish();
    EXPECT_EQ(system.shown, ramp(0.7f));
}

// Without a screen, setLevel fails and the old level 0.5 stays requested. A refused write also
// fails, but 0.3 is kept, so a later refresh applies it.
TEST(ColorTableHelper, ALevelThatCannotBeAppliedIsKeptForALaterRefresh) {
    FakeColorSystem system;
    ColorTableHelper helper(1, 0.5, system);
    system.screen = false;
    EXPECT_FALSE(helper.setLevel(0.3));
    EXPECT_EQ(helper.requestedLevel(), 0.5); // not stored without a screen
    system.screen = true;
    system.refuse = true;
    EXPECT_FALSE(helper.setLevel(0.3));
    EXPECT_EQ(helper.requestedLevel(), 0.3);
    system.refuse = false;
    helper.refresh();
    EXPECT_EQ(system.shown, scaledTables(ramp(), 0.3));
}

// At 1.2 the window is visible at the screen's left edge on its bottom row, y = 50 + 600 - 1.
// Dropping to 0.9 hides the window. With no graphics device there is no window at all, yet
// setLevel succeeds because the tables carry the 1.5.
TEST(ColorTableHelper, BoostWindowFollowsTheLevelAndNeedsADevice) {
    FakeColorSystem system;
    ColorTableHelper helper(1, 1.2, system);
    ASSERT_TRUE(helper.setLevel(1.2));
    ASSERT_TRUE(helper.window());
    EXPECT_TRUE(helper.window()->visible);
    EXPECT_EQ(helper.window()->x, 100);
    EXPECT_EQ(helper.window()->y, 50 + 600 - 1);
    ASSERT_TRUE(helper.setLevel(0.9));
    EXPECT_FALSE(helper.window()->visible);

    FakeColorSystem noDevice;
    noDevice.device = false;
    ColorTableHelper boosted(1, 1.5, noDevice);
    EXPECT_TRUE(boosted.setLevel(1.5)); // the tables still carry the level
    EXPECT_FALSE(boosted.window());
    EXPECT_EQ(noDevice.shown, scaledTables(ramp(), 1.5));
}

class FakeXdrSystem final : public XDRSystem {
  public:
    bool screen = true;
    double maxEDR = 1.0;
    bool device = true;
    // Counts publishWindow calls; nothing about the window is kept.
    int publishes = 0;
    std::optional<ScreenPlace> screenOf(std::uint32_t) override {
        if (!screen) return std::nullopt;
        return ScreenPlace{0, 0, 1920, 1080};
    }
    double maximumPotentialEDR(std::uint32_t) override { return maxEDR; }
    bool graphicsDeviceAvailable() override { return device; }
    void publishWindow(const platform::OverlayWindow&) override { ++publishes; }
};

// With maxEDR 4 and no device, apply(2) fails but still leaves a hidden window. In the second
// part, once the screen is gone, apply(0.2) fails and neither dimAlpha nor requestedLevel moves
// from 0.5.
TEST(XDRHelper, BoostFailureLeavesTheWindowHiddenAndAVanishedDisplayUnchanged) {
    FakeXdrSystem system;
    system.maxEDR = 4;
    system.device = false;
    XDRHelper helper(1, 2, system);
    EXPECT_FALSE(helper.apply(2));
    ASSERT_TRUE(helper.window());
    EXPECT_FALSE(helper.window()->visible);

    FakeXdrSystem plain;
    XDRHelper dimmer(1, 0.5, plain);
    ASSERT_TRUE(dimmer.apply(0.5));
    plain.screen = false;
    EXPECT_FALSE(dimmer.apply(0.2));
    EXPECT_EQ(dimmer.window()->dimAlpha, 0.5);
    EXPECT_EQ(dimmer.requestedLevel(), 0.5);
}

} // namespace
} // namespace kivo::overlay
