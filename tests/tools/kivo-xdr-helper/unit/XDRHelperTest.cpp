/*
 * Tests xdrEffectiveLevel's clamping and XDRHelper against FakeXdrSystem, which reports a fixed
 * 1920x1080 screen that can be switched off, an adjustable maximum EDR and device flag, and a
 * count of published windows.
 */
#include "XDRHelper.h"

#include <gtest/gtest.h>

#include <vector>

namespace kivo::overlay {
namespace {

TEST(OverlayLevels, XdrEffectiveLevel) {
    struct Case {
        double requested, maxEDR, effective;
    };
    // The floor is 0.01; above 1 the level is capped at maxEDR but never below 1, so 3 on 2 gives
    // 2 and 1.5 on 0.8 gives 1.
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

class FakeXdrSystem final : public XDRSystem {
  public:
    bool screen = true;
    double maxEDR = 1.0;
    bool device = true;
    int publishes = 0;
    std::optional<ScreenPlace> screenOf(std::uint32_t) override {
        if (!screen) return std::nullopt;
        return ScreenPlace{0, 0, 1920, 1080};
    }
    double maximumPotentialEDR(std::uint32_t) override { return maxEDR; }
    bool graphicsDeviceAvailable() override { return device; }
    void publishWindow(const platform::OverlayWindow&) override { ++publishes; }
};

TEST(XDRHelper, BoostFailureLeavesTheWindowHiddenAndAVanishedDisplayUnchangedUntilItIsBack) {
    FakeXdrSystem system;
    system.maxEDR = 4;
    system.device = false;
    XDRHelper helper(1, 2, system);
    // Boosting to 2 with headroom 4 but no device fails, and the window exists but is not visible.
    EXPECT_FALSE(helper.apply(2));
    ASSERT_TRUE(helper.window());
    EXPECT_FALSE(helper.window()->visible);

    FakeXdrSystem plain;
    XDRHelper dimmer(1, 0.5, plain);
    ASSERT_TRUE(dimmer.apply(0.5));
    plain.screen = false;
    // With the screen gone the apply fails and the window keeps its earlier dimming of 0.5.
    EXPECT_FALSE(dimmer.apply(0.2));
    EXPECT_EQ(dimmer.window()->dimAlpha, 0.5);
    // The level waits for the display's screen, and its next placement shows it.
    EXPECT_EQ(dimmer.requestedLevel(), 0.2);
    plain.screen = true;
    // Once the screen is back, refresh applies the stored 0.2, giving dimming of 1 - 0.2 = 0.8.
    dimmer.refresh();
    EXPECT_DOUBLE_EQ(*dimmer.window()->dimAlpha, 0.8);
}

} // namespace
} // namespace kivo::overlay
