#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// What the two software brightness tools (the colour-table and the XDR overlay tool) read alike: their
// arguments, their level lines and the place of the screen they cover.
namespace kivo::overlay {

// A display identifier argument: an optional "+" and decimal digits, within 32 bits.
std::optional<std::uint32_t> parseDisplayArgument(std::string_view text);

// A level as a whole decimal number (no leading white space, nothing after it). Not-a-number and
// infinities are refused: they are not levels. This is also the rule for a level line (without its line
// feed): one that starts with white space or NUL, or holds anything else, is not a level.
std::optional<double> parseLevel(std::string_view text);

// The frame of the screen that shows a display (y grows downward).
struct ScreenPlace {
    double x = 0, y = 0, width = 0, height = 0;
};

} // namespace kivo::overlay
