/*
 * Checks that level text and display identifiers are read only when the whole string is a number
 * in range, with no surrounding space, stray characters or special values. Each case pairs an
 * input with its expected optional result.
 */
#include "common/OverlayLevels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo::overlay {
namespace {

TEST(OverlayLevels, ParsesOnlyWholeFiniteDecimalLevels) {
    // The NUL case is built with an explicit length of 4 because a plain literal would stop at the
    // NUL. The literal is split so "\0" cannot take the following digit into an octal escape.
    const std::vector<std::pair<std::string, std::optional<double>>> cases = {
        {"0.5", 0.5},
        {"1e-1", 0.1},
        {"+1", 1.0},
        {"-0.5", -0.5},
        {".5", 0.5},
        {"5.", 5.0},
        {" 0.5", std::nullopt},
        {"0.5 ", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"-infinity", std::nullopt},
        {"0x1p-1", std::nullopt},
        {"1e999", std::nullopt},
        {"", std::nullopt},
        {"0.5x", std::nullopt},
        {"1,5", std::nullopt},
        // Level lines follow the same rule: a leading NUL or a carriage return makes no level.
        {std::string("\0"
                     "0.5",
                     4),
         std::nullopt},
        {"0.5\r", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parseLevel(text), expected) << '"' << text << '"';
}

TEST(OverlayLevels, ParsesDisplayIdentifiers) {
    // 4294967295 is the largest std::uint32_t, so the next value must fail rather than wrap; a
    // plus sign is accepted but a minus sign is not.
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
        {"1", 1u},
        {"+1", 1u},
        {"4294967295", 4294967295u},
        {"4294967296", std::nullopt},
        {"-1", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {" 1", std::nullopt},
        {"1x", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parseDisplayArgument(text), expected) << '"' << text << '"';
}

} // namespace
} // namespace kivo::overlay
