/*
 * Parses the overlay tools' display arguments and level lines, refusing any text that is not
 * wholly a number of the expected form.
 */
#include "common/OverlayLevels.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace kivo::overlay {

std::optional<std::uint32_t> parseDisplayArgument(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after every digit, so the 64-bit sum never overflows: "4294967296" is refused at
        // its last digit.
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<double> parseLevel(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // Only decimal notation: this also keeps out hexadecimal forms, "nan" and "inf".
    for (char c : text)
        if (std::string_view("0123456789+-.eE").find(c) == std::string_view::npos) return std::nullopt;
    // strtod needs a NUL-terminated string; the end check refuses "1.2.3", and isfinite refuses
    // "1e999".
    std::string copy(text);
    char* end = nullptr;
    double value = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

} // namespace kivo::overlay
