/*
 * Parses the helpers' command-line values and holds their level arithmetic: clamping and neutral
 * tests for the colour-table tool, scaling and comparing gamma tables, and the XDR tool's
 * effective level. Each function is pure, and a parse failure comes back as an empty optional.
 */
#include "OverlayLevels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace kivo::overlay {

std::optional<std::uint32_t> parseDisplayArgument(std::string_view text) {
    // Only one leading plus is stripped, so "+" alone leaves nothing and is refused; a minus sign
    // fails the digit test.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after every digit, so the 64-bit accumulator never overflows; "4294967296" is
        // refused at its last digit.
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<double> parseLevel(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // Only decimal notation: this also keeps out hexadecimal forms, "nan" and "inf".
    for (char c : text)
        if (std::string_view("0123456789+-.eE").find(c) == std::string_view::npos) return std::nullopt;
    std::string copy(text);
    char* end = nullptr;
    double value = std::strtod(copy.c_str(), &end);
    // strtod must consume the whole copy: "1e" stops before the "e" and "--1" consumes nothing, so
    // both are refused here even though they passed the character test.
    if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

double clampColorLevel(double level) {
    // std::clamp would pass NaN through, so it is mapped to the minimum first; 2.0 clamps to 1.59.
    if (std::isnan(level)) return colorMinimumLevel;
    return std::clamp(level, colorMinimumLevel, colorMaximumLevel);
}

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

double xdrEffectiveLevel(double requested, double maxEDR) {
    // A request of 0.005 becomes 0.01. The cap is the headroom but at least 1, so maxEDR 0.8 with
    // request 1.4 gives 1, and maxEDR 2 with request 3 gives 2.
    double floor = requested <= xdrLowestLevel ? xdrLowestLevel : requested;
    return std::min(std::max(maxEDR, 1.0), floor);
}

} // namespace kivo::overlay
