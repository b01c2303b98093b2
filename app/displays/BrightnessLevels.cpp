/*
 * Pure brightness arithmetic and parsing for the displays code. It covers the key steps, the
 * mapping between one extended slider level and a hardware level plus an overlay level, gradual
 * moves toward a target, the text forms passed on as arguments, and coalescing of DDC writes per
 * display and code. It also parses the JSON output of the hardware and extended-range probes,
 * giving defaults or no result on malformed input instead of throwing.
 */
#include "displays/BrightnessLevels.h"

#include "common/Json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace kivo {
namespace {
// Keeps a level only just past the current one from counting as a step. From 0.498, a step up
// skips 0.5 and gives 0.5625.
constexpr double stepMargin = 0.004;

// 0 and 1/32, then k/16 for k = 1 to 16.
constexpr std::array<double, 18> stepLevels = [] {
    std::array<double, 18> levels{};
    levels[0] = 0.0;
    levels[1] = 1.0 / 32.0;
    for (int k = 1; k <= 16; ++k) levels[static_cast<std::size_t>(k + 1)] = k / 16.0;
    return levels;
}();

double clampUnit(double value) { return std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0); }
} // namespace

double brightnessStep(bool up, bool fine, double current) {
    if (fine) {
        // Snaps to the 1/64 grid: 0.5 up gives 33/64 = 0.515625.
        double result = std::round((current + (up ? 1.0 : -1.0) / 64.0) * 64.0) / 64.0;
        if (result < 0) return 0.0;
        if (result >= 1) return 1.0;
        return result;
    }
    if (up) {
        for (double level : stepLevels)
            if (level > current + stepMargin) return level;
        return 1.0;
    }
    for (auto it = stepLevels.rbegin(); it != stepLevels.rend(); ++it)
        if (*it < current - stepMargin) return *it;
    return 0.0;
}

// Splits the slider into three bands. x = 0.1 gives {0.04, 0.667}; x = 0.5 gives {0.52, 1.0}; x =
// 1 gives {1.0, 1.59}. NaN or negative input takes the lowest pair.
CombinedLevels combinedXDRLevels(double x) {
    if (std::isnan(x) || x < 0) return {0.04, 0.05};
    if (x < 0.15) return {0.04, std::max(x / 0.15, 0.05)};
    if (x <= 0.85) return {(x - 0.15) / (0.85 - 0.15) * (1 - 0.04) + 0.04, 1.0};
    x = std::min(x, 1.0);
    return {1.0, (x - 0.85) / (1 - 0.85) * (1.59 - 1) + 1};
}

// Inverts the middle band of combinedXDRLevels: 0.52 maps back to 0.5 and 1.0 to 0.85. NaN or a
// reading under 0.04 gives the band's floor.
double extendedLevelFromHardware(double reading) {
    if (!(reading >= 0.04)) return 0.15;
    return (std::min(reading, 1.0) - 0.04) / 0.96 * 0.7 + 0.15;
}

// The overlay level picks the band: below 1 inverts the low band, above 1 the high band, and near
// 1 the hardware level decides.
double extendedLevelFromCombined(const CombinedLevels& levels) {
    if (levels.overlay < 1.0 - overlaySameWithin) return std::max(levels.overlay, 0.0) * 0.15;
    if (levels.overlay > 1.0 + overlaySameWithin)
        return std::min((levels.overlay - 1) / (1.59 - 1) * (1 - 0.85) + 0.85, 1.0);
    return extendedLevelFromHardware(levels.hardware);
}

// Moves at most one step toward the target and lands on it exactly when within a step. Position
// 0.2, target 0.5, step 0.1 gives 0.3.
double nextHardwareLevel(double position, double target, double step) {
    return position + std::clamp(target - position, -step, step);
}

double nextOverlayLevel(double current, double target) {
    return current + std::clamp(target - current, -overlayStep, overlayStep);
}

std::string overlayLevelText(double level) {
    // The equality also catches -0.0.
    if (level == 0 || std::isnan(level)) return "0.0";
    std::array<char, 400> buffer{};
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), level, std::chars_format::fixed);
    std::string text(buffer.data(), result.ptr);
    // The shortest form of 1.0 is "1", so ".0" is added, giving "1.0".
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string hardwareLevelArgument(double level) {
    // Rounded to three places first, so a level just below zero prints as "0.000", never "-0.000".
    double rounded = std::round(clampUnit(level) * 1000.0) / 1000.0;
    std::array<char, 32> buffer{};
    auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), rounded + 0.0, std::chars_format::fixed, 3);
    return std::string(buffer.data(), result.ptr);
}

bool isGuardedDDCWrite(std::int64_t code, std::int64_t value) {
    // Every input write is guarded, and so is every power write except power-on.
    return code == ddcInputCode || (code == ddcPowerCode && value != ddcPowerOn);
}

// Fraction 0.5 with maximum 100 gives 50.
std::int64_t ddcValueForFraction(double fraction, std::int64_t maximum) {
    return static_cast<std::int64_t>(std::round(clampUnit(fraction) * static_cast<double>(maximum)));
}

std::string PendingDDCWrites::key(std::uint32_t displayID, std::int64_t code) {
    return std::to_string(displayID) + ":" + std::to_string(code);
}

// insert_or_assign reports true only for a new key. While a write is pending, a new value replaces
// the waiting one, so only the latest is sent.
bool PendingDDCWrites::offer(const std::string& key, std::int64_t value) {
    auto [it, idle] = values_.insert_or_assign(key, value);
    return idle;
}

// Taking the value frees the key, so the next offer starts a new write.
std::optional<std::int64_t> PendingDDCWrites::take(const std::string& key) {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    auto value = it->second;
    values_.erase(it);
    return value;
}

// Unparsable or non-object output gives the default probe.
HardwareProbe parseHardwareProbe(std::string_view output) {
    HardwareProbe probe;
    nlohmann::json json;
    try {
        json = parseJSON(output);
    } catch (const std::exception&) {
        return probe;
    }
    if (!json.is_object()) return probe;
    if (auto value = json.find("value"); value != json.end() && value->is_number()) {
        double number = value->get<double>();
        if (std::isfinite(number)) probe.value = std::clamp(number, 0.0, 1.0);
    }
    // Only integer maxima count; a fractional max is ignored.
    if (auto maximum = json.find("max");
        maximum != json.end() && (maximum->is_number_integer() || maximum->is_number_unsigned()))
        probe.maximum = maximum->get<std::int64_t>();
    // The hardware flag is read only when there is no usable value.
    if (!probe.value) {
        auto hardware = json.find("hardware");
        probe.hardware = hardware != json.end() && hardware->is_boolean() && hardware->get<bool>();
    }
    return probe;
}

std::optional<std::set<std::uint32_t>> parseExtendedDynamicRangeProbe(std::string_view output) {
    nlohmann::json json;
    try {
        json = parseJSON(output);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Non-array output or any non-object entry rejects the whole probe. Entries with missing
    // fields or ids outside the 32-bit range are skipped instead.
    if (!json.is_array()) return std::nullopt;
    std::set<std::uint32_t> capable;
    for (const auto& entry : json) {
        if (!entry.is_object()) return std::nullopt;
        auto id = entry.find("displayId");
        auto headroom = entry.find("maxEDR");
        if (id == entry.end() || !id->is_number() || headroom == entry.end() || !headroom->is_number()) continue;
        auto number = id->get<double>();
        if (!(number >= 0 && number <= 4294967295.0)) continue;
        // Headroom must be strictly above the threshold.
        if (headroom->get<double>() > extendedHeadroomThreshold) capable.insert(static_cast<std::uint32_t>(number));
    }
    return capable;
}

} // namespace kivo
