#pragma once

namespace kivo {

// One axis of a smooth-scroll glide: leaves the start position with the start velocity and arrives at
// the target with zero velocity after `duration`, braking with the exponent. Times in seconds on the
// uptime clock, positions in pixels.
struct GlideCurve {
    double startTime = 0;
    double startPosition = 0;
    double startVelocity = 0;
    double duration = 0;
    double exponent = 2.0;
    double target = 0;

    double position(double t) const;
    double velocity(double t) const;
    double endTime() const { return startTime + duration; }
    bool operator==(const GlideCurve&) const = default;
};

namespace glide {
inline constexpr double stepPixels = 40;
inline constexpr double streakInterval = 0.18;
inline constexpr double rampWidth = 0.12;
inline constexpr int highestStreak = 8;
inline constexpr double boostPerStreakStep = 0.6;
inline constexpr double shortestDuration = 0.25;
inline constexpr double longestDuration = 0.9;
inline constexpr double freshVelocityShare = 0.8;
inline constexpr double stallTime = 0.25;
inline constexpr double defaultFramePeriod = 1.0 / 60.0;
} // namespace glide

// How much a step of this interval after the previous one ramps up the streak's effect: 0 to 1.
double glideRamp(double interval);
// The distance factor and the duration of a step; `counted` is the streak minus one, at most 7.
double glideBoost(double acceleration, int counted, double ramp);
double glideDuration(double baseDuration, int counted, double ramp);
double glideExponent(double brake);

// The curve after one more wheel step on an axis at time t0: the target moves by `distance`, the
// curve continues from where the old one is at t0 (keeping its velocity when it still heads the same
// way, starting fresh when it had ended), and never overshoots.
GlideCurve planGlideStep(const GlideCurve& current, double t0, double distance, double exponent, double duration);

// The settings preview: three quick wheel steps at 0.08, 0.14 and 0.20 s, planned like real ones.
GlideCurve previewGlide(double t, double duration, double acceleration, double brake);
// Travel at 1.4 s and the highest speed over 361 samples from 0 to 1.4 s, fractions dropped.
int previewDistance(double duration, double acceleration, double brake);
int previewPeakSpeed(double duration, double acceleration, double brake);
// The mean boost of the three preview steps.
double previewBoostFactor(double acceleration);

} // namespace kivo
