#pragma once

#include <array>
#include <optional>

// The brick logo's geometry and timing as plain functions, shared by every logo and sheen.

namespace kivo {

struct LogoPoint {
    double x = 0;
    double y = 0;
    bool operator==(const LogoPoint&) const = default;
};

struct LogoRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// The square of the design space that is mapped onto the drawing rectangle.
struct ReferenceSquare {
    double left = 0;
    double top = 0;
    double side = 1;
};

inline constexpr int logoBrickCount = 18;

// One brick of the cube: four corners in the design space (x to the right, y downwards).
struct Brick {
    std::array<LogoPoint, 4> points;
    ReferenceSquare referenceSquare;

    // The corners mapped onto the rectangle, the reference square filling it.
    std::array<LogoPoint, 4> corners(const LogoRect& rect) const;
};

// The table, in ten-thousandths of the design space: every derived value below is computed on these
// whole numbers, so bricks whose centres coincide tie exactly and keep table order.
using BrickCorners = std::array<std::array<int, 2>, 4>;
const std::array<BrickCorners, logoBrickCount>& brickTable();
// Built once per process from the table.
const std::array<Brick, logoBrickCount>& logoBricks();
const ReferenceSquare& logoReferenceSquare();
// Bricks in build order (lowest centre first) and in wave order (leftmost centre first), and each
// brick's position in them.
const std::array<int, logoBrickCount>& buildOrder();
const std::array<int, logoBrickCount>& waveOrder();
const std::array<int, logoBrickCount>& buildRanks();
const std::array<int, logoBrickCount>& waveRanks();

// The logo's movements.
inline constexpr double brickDropFraction = 0.22; // an unbuilt brick waits this much of the height above
inline constexpr double buildStaggerSeconds = 0.032;
inline constexpr double clickFallSeconds = 0.14;
inline constexpr double rebuildDelaySeconds = 0.2;
inline constexpr double waveStaggerSeconds = 0.03;
inline constexpr double waveRiseSeconds = 0.16;
inline constexpr double waveFallSeconds = 0.42;
inline constexpr double waveHeightFraction = 0.045;
inline constexpr double sheenPeriodSeconds = 2.8;
inline constexpr double sheenHalfWidth = 0.28;

double buildDelay(int buildRank);

// A damped spring towards its target; response is the period of the undamped motion. Below a damping
// fraction of 1 it overshoots; at 1 (or more, taken as 1) it is critically damped and, from rest, never
// does. A spring given by duration and bounce has that response and damping fraction 1 − bounce.
struct Spring {
    double response = 0.5;
    double dampingFraction = 0.8;
    static Spring withDuration(double duration, double bounce) { return {duration, 1 - bounce}; }
};
inline constexpr Spring buildSpring{0.42, 0.68};

struct Motion {
    double value = 0;
    double velocity = 0;
};

// Where a spring that left `from` with the given velocity towards `to` is after t seconds.
Motion springMotion(const Spring& spring, double from, double fromVelocity, double to, double t);
// The time after which it stays within 0.001 of its target.
double springSettleTime(const Spring& spring, double from, double fromVelocity, double to);
// The ease-in curve (a cubic Bézier through (0.42, 0) and (1, 1)) at a fraction of its duration.
double easeIn(double fraction);

// One value moving to a new target, from the time it was set.
struct Transition {
    enum class Curve { spring, easeIn };
    double start = 0; // seconds on the animation clock
    double delay = 0;
    double from = 0;
    double fromVelocity = 0;
    double to = 0;
    Curve curve = Curve::spring;
    Spring spring = buildSpring;
    double duration = 0; // of the ease-in

    Motion at(double now) const;
    // From then on the value stands at `to`.
    double endTime() const;
};

// The ripple's lift of a brick, as a fraction of the height (upwards), t seconds after the ripple
// started: still for its wave rank × 0.03 s, a spring up towards 0.045 for 0.16 s, then a spring back
// to 0 for 0.42 s, each carrying on the movement it was given; 0 after that.
double waveLift(int waveRank, double t);
double waveEndTime(int waveRank);

// The sheen band's position across the text (0 leading, 1 trailing; it starts and ends outside) at t
// seconds since the reference date (2001-01-01 UTC).
double sheenPhase(double t, double delay);
// The band's opacity at a position across the text: clear 0.28 either side of the phase, opaque at it.
double sheenAlpha(double position, double phase);
// Seconds since the reference date for a Unix time.
double secondsSinceReferenceDate(double unixSeconds);

} // namespace kivo
