/*
 * Holds the logo's brick geometry and the motion maths that animates it. The corner table is
 * scaled to unit coordinates and framed by a square around its bounding box. It is sorted into a
 * build order (vertical centre, largest first) and a wave order (horizontal centre, smallest
 * first), each with an inverse rank lookup. Spring formulas give the position and velocity of a
 * damped spring, and Transition applies one of them, or an ease-in curve, after a start time and
 * delay. waveLift and the sheen functions give each brick's lift and highlight strength at time t.
 */
#include "core/widgets/LogoMotion.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kivo {

namespace {
// Table coordinates are divided by this to give fractions of the design.
constexpr double unitsPerDesign = 10000;
// An offset from the target at or below this counts as settled, in the units of the animated
// value.
constexpr double settleTolerance = 0.001;

constexpr std::array<BrickCorners, logoBrickCount> table{{
    {{{4868, 2935}, {5649, 2485}, {6265, 2817}, {5474, 3276}}},
    {{{3970, 3452}, {4751, 3003}, {5356, 3345}, {4565, 3794}}},
    {{{6226, 3716}, {7017, 3257}, {7622, 3599}, {6821, 4058}}},
    {{{3062, 3970}, {3843, 3521}, {4448, 3862}, {3667, 4312}}},
    {{{5327, 4233}, {6118, 3774}, {6714, 4116}, {5923, 4575}}},
    {{{4419, 4751}, {5200, 4302}, {5806, 4644}, {5015, 5103}}},
    {{{2329, 3677}, {2925, 4019}, {2925, 4839}, {2329, 4497}}},
    {{{7075, 4019}, {7671, 3677}, {7671, 4497}, {7075, 4839}}},
    {{{3687, 4458}, {4282, 4800}, {4282, 5620}, {3687, 5278}}},
    {{{5718, 4800}, {6313, 4458}, {6313, 5278}, {5718, 5620}}},
    {{{2329, 4614}, {2925, 4956}, {2925, 5776}, {2329, 5435}}},
    {{{7075, 4956}, {7671, 4614}, {7671, 5435}, {7075, 5776}}},
    {{{3687, 5396}, {4282, 5737}, {4282, 6558}, {3687, 6216}}},
    {{{5718, 5737}, {6313, 5396}, {6313, 6216}, {5718, 6558}}},
    {{{2329, 5542}, {2925, 5894}, {2925, 6714}, {2329, 6372}}},
    {{{7075, 5894}, {7671, 5542}, {7671, 6372}, {7075, 6714}}},
    {{{3687, 6323}, {4282, 6675}, {4282, 7495}, {3687, 7153}}},
    {{{5718, 6675}, {6313, 6323}, {6313, 7153}, {5718, 7495}}},
}};

// Four times a brick's centre, in table units: whole numbers, so equal centres compare equal.
int centreSum(const BrickCorners& brick, int axis) {
    int sum = 0;
    for (const auto& corner : brick) sum += corner[axis];
    return sum;
}

// axis 0 is x, 1 is y. stable_sort keeps table order among bricks with equal centres, so ties
// resolve the same way on every run.
std::array<int, logoBrickCount> orderBy(int axis, bool largestFirst) {
    std::array<int, logoBrickCount> order;
    for (int i = 0; i < logoBrickCount; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        int ca = centreSum(table[a], axis);
        int cb = centreSum(table[b], axis);
        return largestFirst ? ca > cb : ca < cb;
    });
    return order;
}

// Inverts the permutation: ranks[i] is the position of brick i in order.
std::array<int, logoBrickCount> ranksOf(const std::array<int, logoBrickCount>& order) {
    std::array<int, logoBrickCount> ranks{};
    for (int position = 0; position < logoBrickCount; ++position) ranks[order[position]] = position;
    return ranks;
}

double angularFrequency(const Spring& spring) { return 2 * std::numbers::pi / spring.response; }

// A damping fraction of 1 or more takes the critically damped formula, so overdamped springs move
// as critical ones.
bool isCritical(const Spring& spring) { return spring.dampingFraction >= 1; }

struct SpringTerms {
    double decay;     // ζω
    double frequency; // the damped angular frequency
};

SpringTerms termsOf(const Spring& spring) {
    double omega = angularFrequency(spring);
    // Kept below 1 so the square root stays positive and the damped frequency is nonzero.
    double zeta = std::clamp(spring.dampingFraction, 0.0, 0.999);
    return {zeta * omega, omega * std::sqrt(1 - zeta * zeta)};
}

// Critically damped, the offset is (x0 + b·t)·e^(−ωt) with b = v0 + ω·x0; (|x0| + |b|·t)·e^(−ωt)
// bounds it and falls from its peak on, so the first time that bound reaches the tolerance is found by
// bisection.
double criticalSettleTime(double omega, double x0, double fromVelocity) {
    double a = std::abs(x0);
    double b = std::abs(fromVelocity + omega * x0);
    auto bound = [&](double t) { return (a + b * t) * std::exp(-omega * t); };
    // The bound's derivative is zero at t = 1/ω − a/b, so the search starts at that peak (or at
    // 0), where the bound only falls.
    double low = b > 0 ? std::max(0.0, 1 / omega - a / b) : 0;
    if (bound(low) <= settleTolerance) return low;
    double high = low + 1 / omega;
    while (bound(high) > settleTolerance) high += high - low;
    for (int step = 0; step < 60; ++step) {
        double middle = (low + high) / 2;
        (bound(middle) > settleTolerance ? low : high) = middle;
    }
    // high is always the side whose bound is within tolerance.
    return high;
}
} // namespace

// Normalises each point against the reference square and scales it into rect, so the square fills
// rect.
std::array<LogoPoint, 4> Brick::corners(const LogoRect& rect) const {
    std::array<LogoPoint, 4> mapped;
    for (std::size_t i = 0; i < points.size(); ++i)
        mapped[i] = {rect.x + (points[i].x - referenceSquare.left) / referenceSquare.side * rect.width,
                     rect.y + (points[i].y - referenceSquare.top) / referenceSquare.side * rect.height};
    return mapped;
}

const std::array<BrickCorners, logoBrickCount>& brickTable() { return table; }

const ReferenceSquare& logoReferenceSquare() {
    static const ReferenceSquare square = [] {
        int minX = table[0][0][0], maxX = minX, minY = table[0][0][1], maxY = minY;
        for (const auto& brick : table)
            for (const auto& corner : brick) {
                minX = std::min(minX, corner[0]);
                maxX = std::max(maxX, corner[0]);
                minY = std::min(minY, corner[1]);
                maxY = std::max(maxY, corner[1]);
            }
        // The larger extent is the side, so the logo keeps its proportions inside the square.
        int side = std::max(maxX - minX, maxY - minY);
        // (min + max − side) / 2 is the bounding box's centre minus half the side: the square's
        // left or top, with the shorter axis centred.
        return ReferenceSquare{(minX + maxX - side) / 2.0 / unitsPerDesign, (minY + maxY - side) / 2.0 / unitsPerDesign,
                               side / unitsPerDesign};
    }();
    return square;
}

const std::array<Brick, logoBrickCount>& logoBricks() {
    static const std::array<Brick, logoBrickCount> bricks = [] {
        std::array<Brick, logoBrickCount> made;
        for (int i = 0; i < logoBrickCount; ++i) {
            for (int corner = 0; corner < 4; ++corner)
                made[i].points[corner] = {table[i][corner][0] / unitsPerDesign, table[i][corner][1] / unitsPerDesign};
            // Each brick stores the shared reference square, so Brick::corners maps against it
            // alone.
            made[i].referenceSquare = logoReferenceSquare();
        }
        return made;
    }();
    return bricks;
}

const std::array<int, logoBrickCount>& buildOrder() {
    static const auto order = orderBy(1, true);
    return order;
}

const std::array<int, logoBrickCount>& waveOrder() {
    static const auto order = orderBy(0, false);
    return order;
}

const std::array<int, logoBrickCount>& buildRanks() {
    static const auto ranks = ranksOf(buildOrder());
    return ranks;
}

const std::array<int, logoBrickCount>& waveRanks() {
    static const auto ranks = ranksOf(waveOrder());
    return ranks;
}

// Example: rank 3 starts 3 × buildStaggerSeconds after rank 0.
double buildDelay(int buildRank) { return buildRank * buildStaggerSeconds; }

// Closed-form damped spring released at from with fromVelocity toward to, evaluated t seconds
// later as position and velocity. When underdamped, x(t) = e^(−ζωt)(x0·cos ωd·t + b·sin ωd·t),
// with b chosen so that x′(0) = fromVelocity.
Motion springMotion(const Spring& spring, double from, double fromVelocity, double to, double t) {
    if (isCritical(spring)) {
        double omega = angularFrequency(spring);
        double x0 = from - to;
        double b = fromVelocity + omega * x0;
        double envelope = std::exp(-omega * t);
        // Velocity is the derivative of (x0 + b·t)e^(−ωt), which simplifies to (v0 −
        // ω·b·t)e^(−ωt).
        return {to + (x0 + b * t) * envelope, (fromVelocity - omega * b * t) * envelope};
    }
    auto [decay, frequency] = termsOf(spring);
    double x0 = from - to;
    double b = (fromVelocity + decay * x0) / frequency;
    double envelope = std::exp(-decay * t);
    double c = std::cos(frequency * t);
    double s = std::sin(frequency * t);
    return {to + envelope * (x0 * c + b * s),
            envelope * ((-decay * x0 + b * frequency) * c + (-decay * b - x0 * frequency) * s)};
}

double springSettleTime(const Spring& spring, double from, double fromVelocity, double to) {
    if (isCritical(spring)) return criticalSettleTime(angularFrequency(spring), from - to, fromVelocity);
    auto [decay, frequency] = termsOf(spring);
    double x0 = from - to;
    double b = (fromVelocity + decay * x0) / frequency;
    double amplitude = std::hypot(x0, b);
    // Already within tolerance: settled at once, which also keeps the logarithm from going
    // negative.
    if (amplitude <= settleTolerance) return 0;
    return std::log(amplitude / settleTolerance) / decay;
}

// A cubic Bézier with control points (0.42, 0) and (1, 1). The result is 0 at or before the start
// and 1 at or after the end.
double easeIn(double fraction) {
    if (fraction <= 0) return 0;
    if (fraction >= 1) return 1;
    // x(s) = 3(1−s)²s·0.42 + 3(1−s)s² + s³ rises with s: find s by bisection, then y(s) = 3(1−s)s² + s³.
    double low = 0, high = 1, s = fraction;
    // 40 halvings pin s to within about 1e-12.
    for (int step = 0; step < 40; ++step) {
        s = (low + high) / 2;
        double x = 3 * (1 - s) * (1 - s) * s * 0.42 + 3 * (1 - s) * s * s + s * s * s;
        (x < fraction ? low : high) = s;
    }
    return 3 * (1 - s) * s * s + s * s * s;
}

// Holds at from with zero velocity until start + delay, and at to from endTime on. In between,
// ease-in velocity is a forward difference over 1e-4, and springs use the closed form at the
// elapsed time.
Motion Transition::at(double now) const {
    double elapsed = now - start - delay;
    if (elapsed <= 0) return {from, 0};
    if (now >= endTime()) return {to, 0};
    if (curve == Curve::easeIn) {
        constexpr double step = 1e-4;
        double value = from + (to - from) * easeIn(elapsed / duration);
        double later = from + (to - from) * easeIn((elapsed + step) / duration);
        return {value, (later - value) / step};
    }
    return springMotion(spring, from, fromVelocity, to, elapsed);
}

// A spring's length depends on its start offset and velocity, so a larger jump runs longer.
double Transition::endTime() const {
    return start + delay + (curve == Curve::easeIn ? duration : springSettleTime(spring, from, fromVelocity, to));
}

// Each brick starts waveRank × waveStaggerSeconds later and springs from 0 toward
// waveHeightFraction for waveRiseSeconds. A second spring then carries it back to 0 for
// waveFallSeconds. Outside that window the lift is 0.
double waveLift(int waveRank, double t) {
    static const Spring rise = Spring::withDuration(0.5, 0.15);
    static const Spring fall = Spring::withDuration(0.5, 0.3);
    double s = t - waveRank * waveStaggerSeconds;
    if (s < 0) return 0;
    if (s < waveRiseSeconds) return springMotion(rise, 0, 0, waveHeightFraction, s).value;
    s -= waveRiseSeconds;
    if (s >= waveFallSeconds) return 0;
    // The fall starts from the rise's position and velocity at its end, so the motion has no jump.
    auto top = springMotion(rise, 0, 0, waveHeightFraction, waveRiseSeconds);
    return springMotion(fall, top.value, top.velocity, 0, s).value;
}

double waveEndTime(int waveRank) { return waveRank * waveStaggerSeconds + waveRiseSeconds + waveFallSeconds; }

double sheenPhase(double t, double delay) {
    // fmod keeps the sign of its first argument, so a time before delay is shifted into 0…period
    // on the next line.
    double within = std::fmod(t - delay, sheenPeriodSeconds);
    if (within < 0) within += sheenPeriodSeconds;
    // Sweeps linearly from −0.4 to 1.4 each period; halfway through a period the phase is 0.5.
    return within / sheenPeriodSeconds * 1.8 - 0.4;
}

double sheenAlpha(double position, double phase) {
    // Triangular falloff: 1 at the phase, 0 at sheenHalfWidth away and beyond.
    return std::max(0.0, 1 - std::abs(position - phase) / sheenHalfWidth);
}

// Subtracts a fixed epoch offset from Unix seconds.
double secondsSinceReferenceDate(double unixSeconds) { return unixSeconds - 978307200.0; }

} // namespace kivo
