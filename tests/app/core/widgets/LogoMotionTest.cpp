/*
 * Checks the logo animation's pure functions: how brick corners map into a drawing rectangle, the
 * two brick orders with their rank tables, and the timing curves for build delays, transitions,
 * springs, the ripple and the sheen band. Each test calls free functions with fixed inputs and
 * compares the result with worked numbers or bounds, so no widget or clock is involved. The rank
 * tables invert the orders, and the build delay and the ripple are looked up by those ranks.
 */
#include "core/widgets/LogoMotion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kivo {
namespace {

// The square spans 0.2329 to 0.7671 across and 0.2319 to 0.7661 down in reference units. Its side
// of 0.5342 is the length that a drawing rectangle's width and height stand for.
TEST(LogoMotion, TheReferenceSquareIsCentredOnTheCornersBoundingBox) {
    const auto& square = logoReferenceSquare();
    EXPECT_DOUBLE_EQ(square.left, 0.2329);
    EXPECT_DOUBLE_EQ(square.top, 0.2319);
    EXPECT_DOUBLE_EQ(square.side, 0.5342);
}

TEST(LogoMotion, BrickOrdersFollowTheCentresWithTiesInTableOrder) {
    // Bricks 6 and 7, 16 and 17, and the side columns share centres exactly.
    EXPECT_EQ(buildOrder(), (std::array<int, 18>{16, 17, 14, 15, 12, 13, 10, 11, 8, 9, 5, 6, 7, 4, 3, 2, 1, 0}));
    EXPECT_EQ(waveOrder(), (std::array<int, 18>{6, 10, 14, 3, 8, 12, 16, 1, 5, 0, 9, 13, 17, 4, 2, 7, 11, 15}));
    // Each rank table inverts its order. For example, buildOrder()[10] is brick 5, so
    // buildRanks()[5] must be 10.
    for (int position = 0; position < logoBrickCount; ++position) {
        EXPECT_EQ(buildRanks()[buildOrder()[position]], position);
        EXPECT_EQ(waveRanks()[waveOrder()[position]], position);
    }
}

// The cases imply x = rect.x + (reference x − 0.2329) / 0.5342 × rect.width, and the same for y
// with 0.2319 and the height. A rectangle at the origin the size of the reference square turns the
// mapping into a plain shift.
TEST(LogoMotion, ABricksCornersMapOntoTheDrawingRectangle) {
    struct Case {
        int brick;
        int corner;
        LogoRect rect;
        LogoPoint expected;
    };
    for (const Case& c : std::vector<Case>{
             {0, 0, {0, 0, 92, 92}, {(0.4868 - 0.2329) / 0.5342 * 92, (0.2935 - 0.2319) / 0.5342 * 92}},
             // The reference square's corner lands on the rectangle's, also when it is moved and stretched.
             {6, 0, {10, 20, 100, 50}, {10, 20 + (0.3677 - 0.2319) / 0.5342 * 50}},
             {11, 1, {0, 0, 0.5342, 0.5342}, {0.7671 - 0.2329, 0.4614 - 0.2319}},
         }) {
        // Brick 0's first corner at (0.4868, 0.2935) lands near (43.73, 10.61) in a 92-point
        // square: 0.2539 / 0.5342 × 92 across and 0.0616 / 0.5342 × 92 down.
        auto mapped = logoBricks()[c.brick].corners(c.rect)[c.corner];
        EXPECT_NEAR(mapped.x, c.expected.x, 1e-9) << c.brick;
        EXPECT_NEAR(mapped.y, c.expected.y, 1e-9) << c.brick;
    }
}

TEST(LogoMotion, BuildDelaysStaggerByBuildRank) {
    struct Case {
        int brick;
        double delay;
    };
    // The delay is the build rank × 0.032. Brick 16 is first (0), brick 17 second (0.032), brick 5
    // has rank 10 (0.32) and brick 0 is last at rank 17 (0.544).
    for (const Case& c : std::vector<Case>{{16, 0}, {17, 0.032}, {5, 0.32}, {0, 0.544}})
        EXPECT_NEAR(buildDelay(buildRanks()[c.brick]), c.delay, 1e-12) << c.brick;
}

TEST(LogoMotion, TransitionsStartWhereTheyWereAndEndAtTheirTarget) {
    // Before start + delay the value rests at its from value, as the cases at 9 and 10.1 show. The
    // default curve overshoots to about 1.054 roughly 0.2865 s after the delay ends.
    Transition drop{.start = 10, .delay = 0.1, .from = 0, .to = 1};
    // With no delay, this transition ends exactly clickFallSeconds after its start. Halfway
    // through, its ease-in has covered only about 0.3153 of the way down.
    Transition fall{.start = 10, .from = 1, .to = 0, .curve = Transition::Curve::easeIn, .duration = clickFallSeconds};
    struct Case {
        const Transition* transition;
        double now;
        double value;
        double tolerance;
    };
    for (const Case& c : std::vector<Case>{
             {&drop, 9, 0, 0},
             {&drop, 10.1, 0, 0},
             // The spring overshoots its place by about 5% at its first turn, then settles.
             {&drop, 10.1 + 0.2865, 1.054, 0.002},
             {&drop, drop.endTime(), 1, 0},
             {&fall, 10, 1, 0},
             {&fall, 10 + clickFallSeconds / 2, 1 - 0.3153, 0.001},
             {&fall, 10 + clickFallSeconds, 0, 0},
         })
        EXPECT_NEAR(c.transition->at(c.now).value, c.value, c.tolerance) << c.now;
    // A springy transition's end time is where it settles, here less than a second after its delay
    // ends.
    EXPECT_LT(drop.endTime(), 10.1 + 1);
    // Just before the end it is already within the spring's tolerance of its place.
    EXPECT_NEAR(drop.at(drop.endTime() - 1e-6).value, 1, 0.001);
    // An ease-in transition ends exactly at start + duration.
    EXPECT_DOUBLE_EQ(fall.endTime(), 10 + clickFallSeconds);
}

TEST(LogoMotion, ASpringCarriesTheMovementItWasGiven) {
    EXPECT_DOUBLE_EQ(Spring::withDuration(0.5, 0.3).dampingFraction, 0.7);
    for (const Spring& spring : {Spring::withDuration(0.5, 0.3), Spring{0.45, 1.0}}) {
        // The arguments are the spring, the starting value, the starting velocity, the target and
        // the elapsed time. At time zero the call returns exactly the given value and velocity.
        auto start = springMotion(spring, 0.2, 3, 0, 0);
        EXPECT_NEAR(start.value, 0.2, 1e-12) << spring.dampingFraction;
        EXPECT_NEAR(start.velocity, 3, 1e-12) << spring.dampingFraction;
        // Its velocity is the rate of change of its value.
        for (double t : {0.05, 0.1, 0.3}) {
            auto a = springMotion(spring, 0.2, 3, 0, t);
            auto b = springMotion(spring, 0.2, 3, 0, t + 1e-6);
            // A forward difference over 1e-6 seconds must match the reported velocity to within
            // 1e-4.
            EXPECT_NEAR((b.value - a.value) / 1e-6, a.velocity, 1e-4) << spring.dampingFraction << " at " << t;
        }
        double settle = springSettleTime(spring, 0.2, 3, 0);
        EXPECT_GT(settle, 0.1) << spring.dampingFraction;
        // From the settle time on, the value stays within 0.001 of the target 0 for a full second,
        // sampled every 0.01 s.
        for (double t = settle; t < settle + 1; t += 0.01)
            EXPECT_LE(std::abs(springMotion(spring, 0.2, 3, 0, t).value), 0.001) << spring.dampingFraction;
    }
}

TEST(LogoMotion, ACriticallyDampedSpringFromRestReachesItsTargetWithoutOvershoot) {
    Spring critical{0.45, 1.0};
    // Starting at rest at 0 and heading for 1, this spring settles in about 0.66 s.
    double settle = springSettleTime(critical, 0, 0, 1);
    EXPECT_NEAR(settle, 0.66, 0.02);
    double last = 0;
    for (double t = 0.01; t < settle + 0.5; t += 0.01) {
        double value = springMotion(critical, 0, 0, 1, t).value;
        // The value never falls back and never passes the target, so there is no overshoot.
        EXPECT_GE(value, last) << t;
        EXPECT_LE(value, 1) << t;
        last = value;
    }
    EXPECT_NEAR(last, 1, 0.001);
    // A spring that is already at its target with no velocity has a settle time of zero.
    EXPECT_EQ(springSettleTime(critical, 1, 0, 1), 0);
}

TEST(LogoMotion, TheRippleLiftsEachBrickInWaveOrder) {
    struct Case {
        int waveRank;
        double t;
        double low;
        double high;
    };
    // A brick of wave rank r starts rising at r × 0.03 s. Rank 5 starts at 0.15 s. It is still
    // rising 0.16 s and 0.2 s after that, and it is back to zero 0.58 s after its start.
    for (const Case& c : std::vector<Case>{
             {0, 0, 0, 0},
             {5, 5 * 0.03 - 0.001, 0, 0},
             {5, 5 * 0.03 + 0.08, 0.01, 0.025},
             // The rise is cut short on its way up and carries on a little before it falls back.
             {5, 5 * 0.03 + 0.16, 0.025, 0.035},
             {5, 5 * 0.03 + 0.2, 0.03, 0.045},
             {5, 5 * 0.03 + 0.16 + 0.42 - 0.001, -0.003, 0.003},
             {5, 5 * 0.03 + 0.581, 0, 0},
             {17, 17 * 0.03 + 0.16, 0.025, 0.035},
         }) {
        double lift = waveLift(c.waveRank, c.t);
        EXPECT_GE(lift, c.low) << c.waveRank << " at " << c.t;
        EXPECT_LE(lift, c.high) << c.waveRank << " at " << c.t;
    }
    // The end time is start + 0.58, so for rank 17 it is 0.51 + 0.58 = 1.09.
    EXPECT_DOUBLE_EQ(waveEndTime(17), 17 * 0.03 + 0.58);
}

TEST(LogoMotion, TheSheenBandSweepsEveryPeriodAfterItsDelay) {
    struct Case {
        double t;
        double delay;
        double phase;
    };
    // The cases fit a phase of −0.4 + 1.8 × (fraction of the 2.8 s period elapsed since the
    // delay): 0.5 at half and 0.95 at three quarters. A time before the delay gives the same phase
    // as one period later.
    for (const Case& c : std::vector<Case>{
             {0, 0, -0.4},
             {1.4, 0, 0.5},
             {2.8, 0, -0.4},
             {0.18, 0.18, -0.4},
             {0.18 + 2.8 * 0.75, 0.18, 0.95},
             {1, 2, sheenPhase(1 + 2.8, 2)},
         })
        EXPECT_NEAR(sheenPhase(c.t, c.delay), c.phase, 1e-9) << c.t << " " << c.delay;

    struct Alpha {
        double position;
        double phase;
        double alpha;
    };
    // The alpha is 1 at the band's centre, 0.5 at 0.14 either side, and 0 at 0.28 away and beyond.
    for (const Alpha& a :
         std::vector<Alpha>{{0.5, 0.5, 1}, {0.64, 0.5, 0.5}, {0.36, 0.5, 0.5}, {0.78, 0.5, 0}, {0, 0.5, 0}})
        EXPECT_NEAR(sheenAlpha(a.position, a.phase), a.alpha, 1e-9) << a.position;
    // An input 5 seconds past the fixed offset gives 5.
    EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(978307200.0 + 5), 5);
}

} // namespace
} // namespace kivo
