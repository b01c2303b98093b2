#pragma once

#include "platform/services/Gamma.h"

// The colour-table tool's level arithmetic.
namespace kivo::overlay {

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

} // namespace kivo::overlay
