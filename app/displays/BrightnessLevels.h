#pragma once

#include "common/Clock.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The arithmetic of brightness: key steps, the split of one slider level between the hardware and an
// overlay on displays with extended dynamic range, the hardware and overlay sweeps, and the texts the
// tools are sent. Pure functions, so the numbers are tested by table.
namespace kivo {

// The next level for one brightness-key press: the next of the step levels 0, 1/32, 1/16, 2/16 … 1
// beyond a margin of 0.004, or the next sixty-fourth when fine.
double brightnessStep(bool up, bool fine, double current);

// One slider level on a built-in display with extended dynamic range, as a hardware level (never below
// 0.04) and an overlay factor (0.05 darkest, 1.0 neutral, 1.59 brightest).
struct CombinedLevels {
    double hardware = 1.0;
    double overlay = 1.0;
    bool operator==(const CombinedLevels&) const = default;
};
CombinedLevels combinedXDRLevels(double level);
// The slider level a hardware reading of such a display stands for.
double extendedLevelFromHardware(double reading);
// The slider level a hardware level and an overlay factor of such a display stand for together: the
// overlay dims below the hardware minimum and boosts above white.
double extendedLevelFromCombined(const CombinedLevels& levels);

// The hardware sweep: a step of 0.06 (built-in) or 0.1, one every 1/60 s, until within 0.003.
inline constexpr double builtInHardwareStep = 0.06;
inline constexpr double externalHardwareStep = 0.1;
inline constexpr double hardwareArrivedWithin = 0.003;
inline constexpr Seconds hardwareStepInterval{1.0 / 60.0};
double nextHardwareLevel(double position, double target, double step);

// The overlay animation: steps of 0.05 every 1/60 s; levels within 0.001 are the same.
inline constexpr double overlayStep = 0.05;
inline constexpr double overlaySameWithin = 0.001;
inline constexpr Seconds overlayStepInterval{1.0 / 60.0};
inline constexpr Seconds neutralOverlayDelay{2.0};
double nextOverlayLevel(double current, double target);

// A level for the overlay tools: the shortest decimal text that reads back as the same double, in fixed
// notation with a decimal point, whatever the locale ("1.0", "0.6666666666666666", "0.00001", never
// "1e-05" or "-0").
std::string overlayLevelText(double level);
// A level for the brightness tool's "set": three decimals, whatever the locale ("0.900").
std::string hardwareLevelArgument(double level);

// MCCS codes of the controls whose change can take the picture away.
inline constexpr std::int64_t ddcInputCode = 0x60;
inline constexpr std::int64_t ddcPowerCode = 0xD6;
inline constexpr std::int64_t ddcPowerOn = 1;
// Whether writing this value must first find another visible display: any input source, or a power
// state other than on. Decided from the value actually written.
bool isGuardedDDCWrite(std::int64_t code, std::int64_t value);
// A control fraction as the integer value of a control with that maximum (halves away from zero).
std::int64_t ddcValueForFraction(double fraction, std::int64_t maximum);

// The newest value waiting per display control ("ID:CODE"): a value offered while one waits replaces it,
// so a burst of slider moves costs at most one running and one waiting write.
class PendingDDCWrites {
  public:
    static std::string key(std::uint32_t displayID, std::int64_t code);
    // Stores the value; true when the key was idle, so a write job has to be queued for it.
    bool offer(const std::string& key, std::int64_t value);
    // Removes and returns the waiting value; the key is idle afterwards.
    std::optional<std::int64_t> take(const std::string& key);
    const std::map<std::string, std::int64_t>& values() const { return values_; }

  private:
    std::map<std::string, std::int64_t> values_;
};

// What the brightness tool's "probe" reports.
struct HardwareProbe {
    std::optional<double> value;
    bool hardware = false;
    std::optional<std::int64_t> maximum;
    bool operator==(const HardwareProbe&) const = default;
};
// Decodes the probe's JSON object; anything else is a probe that found nothing.
HardwareProbe parseHardwareProbe(std::string_view output);

// The displays whose headroom is above 1.05 in the XDR tool's "--probe" array; none for output that is
// not an array of objects.
inline constexpr double extendedHeadroomThreshold = 1.05;
std::optional<std::set<std::uint32_t>> parseExtendedDynamicRangeProbe(std::string_view output);

} // namespace kivo
