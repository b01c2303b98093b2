/*
 * Computes the smooth-scroll glide on one axis: a closed-form curve whose position and velocity
 * can be read at any time, the step distance factor, duration and exponent derived from the wheel
 * streak and settings, and planGlideStep, which chains a new wheel step onto the running curve.
 * The preview functions replay three fixed wheel steps through the same planning to produce the
 * numbers the settings page shows.
 */
#include "mouse/GlideCurve.h"

#include <algorithm>
#include <cmath>

namespace kivo {

double GlideCurve::position(double t) const {
    double distance = target - startPosition;
    // With no duration or no distance, the curve sits at its target.
    if (duration <= 0 || distance == 0) return target;
    // u is progress from 0 to 1; times before the start or after the end are clamped to those
    // ends.
    double u = std::clamp((t - startTime) / duration, 0.0, 1.0);
    // c makes the slope at u = 0 equal startVelocity, and at u = 1 the bracket is 1, so the
    // position reaches the target exactly.
    double c = exponent - duration * startVelocity / distance;
    return startPosition + distance * (1 - std::pow(1 - u, exponent) * (1 + c * u));
}

double GlideCurve::velocity(double t) const {
    double distance = target - startPosition;
    // Past the end the velocity is 0 outright, not read from the formula.
    if (duration <= 0 || distance == 0 || t >= startTime + duration) return 0;
    double u = std::clamp((t - startTime) / duration, 0.0, 1.0);
    double c = exponent - duration * startVelocity / distance;
    // The time derivative of position: the bracket is (n - c) plus (n + 1)·c·u, with n - c equal
    // to duration·startVelocity/distance.
    return distance / duration * std::pow(1 - u, exponent - 1) *
           (duration * startVelocity / distance + (exponent + 1) * c * u);
}

double glideRamp(double interval) {
    // Example: an interval of 0.06 s gives (0.18 - 0.06)/0.12 = 1, 0.12 s gives 0.5, and 0.18 s or
    // more gives 0.
    return std::clamp((glide::streakInterval - interval) / glide::rampWidth, 0.0, 1.0);
}

double glideBoost(double acceleration, int counted, double ramp) {
    // Example: acceleration 1, counted 2 and ramp 1 give 1 + 0.6·2 = 2.2.
    return 1 + glide::boostPerStreakStep * std::clamp(acceleration, 0.0, 1.0) * counted * ramp;
}

double glideDuration(double baseDuration, int counted, double ramp) {
    // The base is clamped to 0.25 to 0.9 s; counted 7 with ramp 1 doubles it.
    return std::clamp(baseDuration, glide::shortestDuration, glide::longestDuration) *
           (1 + counted / double(glide::highestStreak - 1) * ramp);
}

// Brake 0 or below gives 2.5, and brake 1 or above gives 5.
double glideExponent(double brake) { return brake <= 0 ? 2.5 : 2.5 + 2.5 * std::min(brake, 1.0); }

GlideCurve planGlideStep(const GlideCurve& current, double t0, double distance, double exponent, double duration) {
    double position = current.position(t0);
    double velocity = current.velocity(t0);
    double target = current.target + distance;
    double remaining = target - position;
    // After the old curve ended the step starts with a share of the pure power curve's initial
    // speed: exponent 2.5, 40 px left and 0.25 s give 0.8·2.5·40/0.25 = 320 px/s.
    if (t0 >= current.endTime())
        velocity = glide::freshVelocityShare * exponent * remaining / duration;
    else if (velocity * remaining <= 0)
        velocity = 0;
    double length = duration;
    // A carried velocity that would cover the rest sooner shortens the glide, so it never overshoots.
    if (velocity != 0 && exponent * std::abs(remaining) < duration * std::abs(velocity))
        length = exponent * remaining / velocity;
    return {t0, position, velocity, length, exponent, target};
}

namespace {
constexpr double previewStepTimes[] = {0.08, 0.14, 0.20};
constexpr double previewLength = 1.4;
} // namespace

GlideCurve previewGlide(double t, double duration, double acceleration, double brake) {
    GlideCurve curve;
    double exponent = glideExponent(brake);
    // Acceleration is clamped to 0 to 1, as glideBoost does.
    double a = acceleration > 0 ? std::min(acceleration, 1.0) : 0.0;
    for (int k = 0; k < 3; ++k) {
        double at = previewStepTimes[k];
        if (at > t) break;
        // The first step has no earlier one, so no ramp; later steps come 0.06 s apart, which
        // glideRamp turns into 1.
        double ramp = k == 0 ? 0.0 : glideRamp(0.06);
        double boost = 1 + glide::boostPerStreakStep * a * k * ramp;
        curve = planGlideStep(curve, at, glide::stepPixels * boost, exponent, glideDuration(duration, k, ramp));
    }
    return curve;
}

int previewDistance(double duration, double acceleration, double brake) {
    return static_cast<int>(previewGlide(previewLength, duration, acceleration, brake).position(previewLength));
}

int previewPeakSpeed(double duration, double acceleration, double brake) {
    double peak = 0;
    // 361 samples at 1.4/360 s apart, each planned from scratch up to that time.
    for (int i = 0; i <= 360; ++i) {
        double t = previewLength * i / 360;
        peak = std::max(peak, previewGlide(t, duration, acceleration, brake).velocity(t));
    }
    return static_cast<int>(peak);
}

double previewBoostFactor(double acceleration) {
    if (acceleration <= 0) return 1;
    double a = std::min(acceleration, 1.0);
    // The three terms are the boosts of steps 0, 1 and 2 in previewGlide; glideRamp(0.06) is 1, so
    // the third needs no ramp factor.
    return (1 + (1 + 0.6 * a * glideRamp(0.06)) + (1 + 1.2 * a)) / 3;
}

} // namespace kivo
