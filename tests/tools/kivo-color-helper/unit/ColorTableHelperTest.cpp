/*
 * Unit tests for the level arithmetic (clamping, the neutral band, scaling and table comparison)
 * and for ColorTableHelper, which runs against FakeColorSystem, an in-memory ColorTableSystem.
 * Flags on the fake remove the screen, make the tables unreadable, refuse writes, or take away the
 * graphics device. The helper is built with a display id, a level and the system. setLevel reports
 * whether the level was applied, refresh reads the tables and applies the requested level again,
 * and finish restores the baseline. The tests check that failed or refused steps never compound
 * dimming and that foreign tables are adopted rather than overwritten.
 */
#include "ColorTableHelper.h"
#include "ColorLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kivo::overlay {
namespace {

// A linear ramp from 0 to top over count entries; count must be at least 2, because count - 1 is
// the divisor. With the defaults, entry 128 is 128/255, about 0.502.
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

TEST(OverlayLevels, ColorLevelsClampAndCountNearOneAsNeutral) {
    // Levels are clamped to the range 0.05 to 1.59, and NaN clamps to the low end.
    EXPECT_EQ(clampColorLevel(std::numeric_limits<double>::quiet_NaN()), 0.05);
    EXPECT_EQ(clampColorLevel(0), 0.05);
    EXPECT_EQ(clampColorLevel(5), 1.59);
    EXPECT_EQ(clampColorLevel(0.7), 0.7);
    // Levels within 0.0005 of 1 count as neutral; 0.002 away does not.
    EXPECT_TRUE(isNeutral(1.0005));
    EXPECT_TRUE(isNeutral(0.9995));
    EXPECT_FALSE(isNeutral(1.002));
    EXPECT_FALSE(isNeutral(0.998));
}

TEST(OverlayLevels, ScalingUsesTheLevelAsAFloat) {
    auto scaled = scaledTables(ramp(), 0.3);
    // The level is narrowed to float before multiplying, so the results match exactly and need no
    // tolerance.
    EXPECT_EQ(scaled.red.back(), 1.0f * static_cast<float>(0.3));
    EXPECT_EQ(scaled.blue[128], ramp().blue[128] * static_cast<float>(0.3));
}

TEST(OverlayLevels, TablesMatchWithinTheTolerance) {
    // The tolerance lies between 0.005, which matches, and 0.0061, which does not.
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
    // A red table of a different length does not match, while a truncated green table does.
    EXPECT_FALSE(tablesMatch(shorterRed, base));
    EXPECT_TRUE(tablesMatch(shorterGreen, base)); // green is compared over the common length
}

// A display with tables and an optional screen, for the colour tool's logic.
class FakeColorSystem final : public ColorTableSystem {
  public:
    bool screen = true;
    bool readable = true;
    bool refuse = false;
    bool device = true;
    platform::GammaTables shown = ramp();
    std::vector<platform::OverlayWindow> published;

    std::optional<ScreenPlace> screenOf(std::uint32_t) override {
        if (!screen) return std::nullopt;
        // With this place the bottom row of the screen is y = 50 + 600 - 1 = 649, as the boost
        // window test expects.
        return ScreenPlace{100, 50, 800, 600};
    }
    std::optional<platform::GammaTables> readTables(std::uint32_t) override {
        if (!readable) return std::nullopt;
        return shown;
    }
    // A refused write leaves the shown tables as they were.
    bool writeTables(std::uint32_t, const platform::GammaTables& tables) override {
        if (refuse) return false;
        shown = tables;
        return true;
    }
    bool graphicsDeviceAvailable() override { return device; }
    void publishWindow(const platform::OverlayWindow& window) override { published.push_back(window); }
};

TEST(ColorTableHelper, RefusedRestoreDoesNotCompoundTheNextLevel) {
    FakeColorSystem system;
    ColorTableHelper helper(1, 0.5, system);
    ASSERT_TRUE(helper.setLevel(0.5));
    system.refuse = true;
    EXPECT_TRUE(helper.setLevel(1.0));
    // The refused restore to 1.0 leaves the half-bright tables on display.
    EXPECT_EQ(system.shown, scaledTables(ramp(), 0.5));
    system.refuse = false;
    ASSERT_TRUE(helper.setLevel(0.8));
    // 0.8 is scaled from the ramp itself; scaling from the shown tables would give 0.4.
    EXPECT_EQ(system.shown, scaledTables(ramp(), 0.8));
}

TEST(ColorTableHelper, ForeignTablesAreNeitherCompoundedNorOverwrittenAtTheEnd) {
    FakeColorSystem system;
    ColorTableHelper helper(1, 0.5, system);
    ASSERT_TRUE(helper.setLevel(0.5));
    system.shown = ramp(0.9f); // someone else's tables
    helper.refresh();
    // The foreign 0.9 ramp becomes the baseline and is scaled by the requested 0.5.
    EXPECT_EQ(system.shown, scaledTables(ramp(0.9f), 0.5));
    system.shown = ramp(0.7f); // changed again, then the tool ends
    helper.finish();
    // At finish the shown tables differ from what the helper wrote, so they are left alone.
    EXPECT_EQ(system.shown, ramp(0.7f));
}

TEST(ColorTableHelper, ALevelThatCannotBeAppliedIsKeptForALaterRefresh) {
    FakeColorSystem system;
    ColorTableHelper helper(1, 0.5, system);
    system.screen = false;
    EXPECT_FALSE(helper.setLevel(0.3));
    // Each failure, first with no screen and then with a refused write, still records 0.3 as the
    // requested level for a later refresh.
    EXPECT_EQ(helper.requestedLevel(), 0.3);
    system.screen = true;
    system.refuse = true;
    EXPECT_FALSE(helper.setLevel(0.3));
    EXPECT_EQ(helper.requestedLevel(), 0.3);
    system.refuse = false;
    helper.refresh();
    EXPECT_EQ(system.shown, scaledTables(ramp(), 0.3));
}

// Levels sent while no screen shows the display (it mirrors another) wait for its screen: the newest is
// what it shows once it is back, a neutral one included.
TEST(ColorTableHelper, LevelsSentWhileTheDisplayHasNoScreenAreShownOnceItIsBack) {
    FakeColorSystem system;
    ColorTableHelper helper(1, 1.2, system);
    ASSERT_TRUE(helper.setLevel(1.2));
    system.screen = false;
    EXPECT_FALSE(helper.setLevel(1.1));
    EXPECT_FALSE(helper.setLevel(1.0));
    helper.refresh();
    EXPECT_EQ(system.shown, scaledTables(ramp(), 1.2)) << "nothing changes without a screen";
    system.screen = true;
    helper.refresh();
    // The newest request, the neutral 1.0, wins over 1.1 and puts back the plain ramp with the
    // window hidden.
    EXPECT_EQ(system.shown, ramp());
    EXPECT_FALSE(helper.window()->visible);

    system.screen = false;
    EXPECT_FALSE(helper.setLevel(0.6));
    system.screen = true;
    helper.refresh();
    EXPECT_EQ(system.shown, scaledTables(ramp(), 0.6));
}

TEST(ColorTableHelper, BoostWindowFollowsTheLevelAndNeedsADevice) {
    FakeColorSystem system;
    ColorTableHelper helper(1, 1.2, system);
    ASSERT_TRUE(helper.setLevel(1.2));
    ASSERT_TRUE(helper.window());
    EXPECT_TRUE(helper.window()->visible);
    EXPECT_EQ(helper.window()->x, 100);
    // One point in the bottom-left corner of the fake screen.
    EXPECT_EQ(helper.window()->y, 50 + 600 - 1);
    ASSERT_TRUE(helper.setLevel(0.9));
    EXPECT_FALSE(helper.window()->visible);

    FakeColorSystem noDevice;
    noDevice.device = false;
    ColorTableHelper boosted(1, 1.5, noDevice);
    // Without a graphics device no boost window is created, yet setLevel still succeeds and the
    // tables are scaled by 1.5.
    EXPECT_TRUE(boosted.setLevel(1.5)); // the tables still carry the level
    EXPECT_FALSE(boosted.window());
    EXPECT_EQ(noDevice.shown, scaledTables(ramp(), 1.5));
}

} // namespace
} // namespace kivo::overlay
