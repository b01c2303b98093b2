#pragma once

#include "platform/services/Gamma.h"

#include <cstdint>
#include <optional>
#include <string_view>

// Level arithmetic shared by the two software brightness tools.
namespace kivo::overlay {

// A display identifier argument: an optional "+" and decimal digits, within 32 bits.
std::optional<std::uint32_t> parseDisplayArgument(std::string_view text);

// A level as a whole decimal number (no leading white space, nothing after it). Not-a-number and
// infinities are refused: they are not levels.
std::optional<double> parseLevel(std::string_view text);

// The colour-table tool's range.
inline constexpr double colorMinimumLevel = 0.05;
inline constexpr double colorMaximumLevel = 1.59;
inline constexpr double neutralTolerance = 0.001;
inline constexpr double tableTolerance = 0.006;

double clampColorLevel(double level);
bool isNeutral(double level);

// Every entry of the baseline multiplied by the level taken as a 32-bit float.
platform::GammaTables scaledTables(const platform::GammaTables& baseline, double level);

// Whether the display still shows the given tables: red of the same length and every entry closer than
// the tolerance; green and blue compared over their common length.
bool tablesMatch(const platform::GammaTables& shown, const platform::GammaTables& expected);

// The XDR tool's effective level: at least 0.01, at most the screen's headroom (and never below 1 as a
// cap).
inline constexpr double xdrLowestLevel = 0.01;
double xdrEffectiveLevel(double requested, double maxEDR);

} // namespace kivo::overlay
