/*
 * Tests GlideCurve, a one-dimensional motion from a start position and velocity to a target over a
 * duration, shaped by an exponent. In the brace order used here, its fields are start time, start
 * position, start velocity, duration, exponent and target. The tests also cover the helpers that
 * plan successive steps and the settings preview. They check the curve's end conditions, step
 * planning that carries velocity over, and the boost, ramp, duration and exponent formulas through
 * worked numbers.
 */
#include "mouse/GlideCurve.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

// The curve starts at (10, 5) moving at 300 and reaches 45 at rest at 10.4. Outside that span the
// position is held at the start or the target. A zero duration, or a target equal to the start,
// gives the target at rest immediately.
TEST(GlideCurve, LeavesWithItsStartVelocityAndArrivesAtTheTargetAtRest) {
    GlideCurve curve{10, 5, 300, 0.4, 3.75, 45};
    EXPECT_DOUBLE_EQ(curve.position(10), 5);
    EXPECT_NEAR(curve.velocity(10), 300, 1e-9);
    EXPECT_DOUBLE_EQ(curve.position(10.4), 45);
    EXPECT_EQ(curve.velocity(10.4), 0);
    EXPECT_DOUBLE_EQ(curve.position(11), 45);
    // Before its start it stays at the start position.
    EXPECT_DOUBLE_EQ(curve.position(9), 5);
    // No duration, or nothing to cover: the target at once, at rest.
    EXPECT_EQ((GlideCurve{0, 5, 10, 0, 2, 45}).position(0), 45);
    EXPECT_EQ((GlideCurve{0, 5, 10, 0, 2, 45}).velocity(0), 0);
    EXPECT_EQ((GlideCurve{0, 5, 10, 1, 2, 5}).velocity(0.5), 0);
}

TEST(GlideCurve, OneDefaultStepPlansFortyPixelsOverTheBaseDurationWithAFreshVelocity) {
    double exponent = glideExponent(0.5);
    EXPECT_DOUBLE_EQ(exponent, 3.75);
    // A ramp for a huge interval counts as no streak, so the boost is 1 and the duration stays
    // 0.38. The start velocity is then 0.8 × 3.75 × 40 / 0.38 ≈ 315.8.
    auto curve = planGlideStep(GlideCurve{}, 100, 40 * glideBoost(0.4, 0, glideRamp(1e9)), exponent,
                               glideDuration(0.38, 0, glideRamp(1e9)));
    EXPECT_DOUBLE_EQ(curve.target, 40);
    EXPECT_DOUBLE_EQ(curve.duration, 0.38);
    EXPECT_NEAR(curve.startVelocity, 0.8 * 3.75 * 40 / 0.38, 1e-9);
    EXPECT_NEAR(curve.startVelocity, 315.8, 0.05);
}

TEST(GlideCurve, StreakBoostDurationAndBrakeFollowTheirRules) {
    struct Case {
        double acceleration, interval;
        int counted;
        double boost, durationFactor;
    };
    // Worked numbers. At acceleration 0.4, a 0.06 s interval and two counted steps give a boost of
    // 1.48 and a duration factor of 1 + 2/7. An interval of 0.18 gives factors of 1. Acceleration
    // 1 with seven steps gives 5.2 and 2. Negative acceleration never boosts.
    for (const auto& c : std::vector<Case>{{0.4, 0.06, 2, 1.48, 1 + 2.0 / 7},
                                           {0.4, 0.18, 2, 1.0, 1.0},
                                           {1.0, 0.06, 7, 5.2, 2.0},
                                           {2.0, 0.12, 1, 1.3, 1 + 0.5 / 7},
                                           {-1.0, 0.0, 3, 1.0, 1 + 3.0 / 7}}) {
        double ramp = glideRamp(c.interval);
        EXPECT_NEAR(glideBoost(c.acceleration, c.counted, ramp), c.boost, 1e-12) << c.acceleration << " " << c.interval;
        EXPECT_NEAR(glideDuration(0.38, c.counted, ramp), 0.38 * c.durationFactor, 1e-12);
    }
    // The duration is clamped to [0.25, 0.9], and the exponent to [2.5, 5].
    EXPECT_DOUBLE_EQ(glideDuration(0.1, 0, 0), 0.25);
    EXPECT_DOUBLE_EQ(glideDuration(2, 0, 0), 0.9);
    EXPECT_DOUBLE_EQ(glideExponent(0), 2.5);
    EXPECT_DOUBLE_EQ(glideExponent(-1), 2.5);
    EXPECT_DOUBLE_EQ(glideExponent(1), 5.0);
    EXPECT_DOUBLE_EQ(glideExponent(3), 5.0);
}

TEST(GlideCurve, AStepDuringAGlideCarriesItsVelocityAndNeverOvershoots) {
    auto first = planGlideStep(GlideCurve{}, 0, 40, 3.75, 0.38);
    // The second step adds 59.2 to the first target of 40, giving 99.2. It inherits the first
    // curve's position and velocity at 0.06 s. Sampling every 5 ms for a second shows it is
    // monotonic and never past the target.
    auto second = planGlideStep(first, 0.06, 59.2, 3.75, 0.38 * (1 + 2.0 / 7));
    EXPECT_DOUBLE_EQ(second.target, 99.2);
    EXPECT_DOUBLE_EQ(second.startPosition, first.position(0.06));
    EXPECT_DOUBLE_EQ(second.startVelocity, first.velocity(0.06));
    double previous = second.startPosition;
    for (int i = 0; i <= 200; ++i) {
        double position = second.position(0.06 + i * 0.005);
        EXPECT_GE(position, previous - 1e-9);
        EXPECT_LE(position, 99.2 + 1e-9);
        previous = position;
    }
    // A step the other way drops a carried velocity that points away from the new remainder.
    auto reversed = planGlideStep(first, 0.06, -200, 3.75, 0.38);
    EXPECT_EQ(reversed.startVelocity, 0);
    // A fast carried velocity shortens the glide instead of overshooting.
    GlideCurve fast{0, 0, 2000, 1, 2.5, 100};
    auto shortened = planGlideStep(fast, 0.01, 1, 2.5, 0.38);
    EXPECT_LT(shortened.duration, 0.38);
    EXPECT_NEAR(shortened.duration, 2.5 * (101 - fast.position(0.01)) / fast.velocity(0.01), 1e-12);
}

TEST(GlideCurve, ThePreviewOfTheDefaultsTravels148PixelsWithAPeakOf463PixelsPerSecond) {
    // In 1.4 s the preview makes three steps of 40, boosted by 1, 1.24 and 1.48. In 0.05 s it
    // makes none. The boost factor averages those three at 0.4, is 1 at zero acceleration, and
    // reaches 1.6 at 5.
    EXPECT_EQ(previewDistance(0.38, 0.4, 0.5), 148);
    EXPECT_EQ(previewPeakSpeed(0.38, 0.4, 0.5), 463);
    EXPECT_NEAR(previewGlide(1.4, 0.38, 0.4, 0.5).target, 40 * (1 + 1.24 + 1.48), 1e-9);
    EXPECT_EQ(previewGlide(0.05, 0.38, 0.4, 0.5).target, 0);
    EXPECT_NEAR(previewBoostFactor(0.4), (1 + 1.24 + 1.48) / 3, 1e-12);
    EXPECT_EQ(previewBoostFactor(0), 1);
    EXPECT_NEAR(previewBoostFactor(5), 1.6, 1e-12);
}

} // namespace
} // namespace kivo
