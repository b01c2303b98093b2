/*
 * Level arithmetic for the colour-table tool: clamping a requested level into range, recognising a
 * neutral level, scaling gamma tables, and checking whether shown tables still match expected
 * ones.
 */
#include "ColorLevels.h"

#include <algorithm>
#include <cmath>

namespace kivo::overlay {

double clampColorLevel(double level) {
    // std::clamp would pass NaN through, so NaN is mapped to the minimum, 0.05.
    if (std::isnan(level)) return colorMinimumLevel;
    return std::clamp(level, colorMinimumLevel, colorMaximumLevel);
}

// For example, 1.0005 counts as neutral, while 1.002 does not.
bool isNeutral(double level) { return std::abs(level - 1.0) <= neutralTolerance; }

platform::GammaTables scaledTables(const platform::GammaTables& baseline, double level) {
    const float factor = static_cast<float>(level);
    auto scale = [factor](const std::vector<float>& channel) {
        std::vector<float> out(channel);
        for (auto& value : out) value *= factor;
        return out;
    };
    return {scale(baseline.red), scale(baseline.green), scale(baseline.blue)};
}

bool tablesMatch(const platform::GammaTables& shown, const platform::GammaTables& expected) {
    if (shown.red.size() != expected.red.size()) return false;
    auto close = [](const std::vector<float>& a, const std::vector<float>& b) {
        auto count = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < count; ++i)
            if (!(std::abs(a[i] - b[i]) < tableTolerance)) return false;
        return true;
    };
    return close(shown.red, expected.red) && close(shown.green, expected.green) && close(shown.blue, expected.blue);
}

} // namespace kivo::overlay
