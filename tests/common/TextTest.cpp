/*
 * Checks the text helpers: ASCII and Unicode trimming, UTF-8 repair, whole-string integer parsing
 * with range checks, and hex spelling and reading. Each parser gives an empty optional for
 * anything but a complete valid text.
 */
#include "common/Text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kivo {
namespace {

TEST(Text, TrimsWhiteSpaceAndLineEndsFromBothEnds) {
    EXPECT_EQ(trimmed("  word\n"), "word");
    EXPECT_EQ(trimmed("\r\n\t a b \t\r\n"), "a b");
    EXPECT_EQ(trimmed(" \n "), "");
}

// Only white space and line ends are removed from the ends; inner ones, such as the space between
// a and b, stay, and incomplete byte sequences are left as they are rather than trimmed.
TEST(Text, UnicodeTrimmingRemovesEveryWhiteSpaceAndLineEndFromBothEnds) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  word\n", "word"},
        {"X1\u00A0", "X1"},
        {"\u2028Desk Mouse\u2029", "Desk Mouse"},
        {"\u3000\u2003\u202F\u205F\u1680 a\u00A0b \u0085\t", "a\u00A0b"},
        {"\u00A0\u2028 \n", ""},
        {"", ""},
        // Letters next to spaces, and broken sequences, stay.
        {"\u00E9 ", "\u00E9"},
        {"\u200B", "\u200B"},
        {"\xE2\x80", "\xE2\x80"},
        {"a\xA0", "a\xA0"},
        {"\xC2", "\xC2"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(trimmedUnicode(text), expected) << text;
}

TEST(Text, DecodeUTF8RepairsEachInvalidSequence) {
    struct Case {
        std::string bytes, expected;
    };
    const std::string bad = "\xEF\xBF\xBD";
    // The counts show how repair works: a truncated sequence becomes one replacement, while a
    // surrogate or overlong encoding gives one replacement per byte.
    for (const auto& [bytes, expected] : std::vector<Case>{
             {"plain", "plain"},
             {"caf\xC3\xA9", "caf\xC3\xA9"},
             {"a\xFFz", "a" + bad + "z"},
             {"\xC3", bad},                     // truncated two-byte sequence
             {"\xE2\x82", bad},                 // truncated three-byte sequence is one replacement
             {"\xED\xA0\x80", bad + bad + bad}, // surrogate halves are not UTF-8
             {"\xC0\xAF", bad + bad},           // overlong form
             {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
         })
        EXPECT_EQ(decodeUTF8(bytes), expected) << bytes;
}

// The last bad value exceeds the std::int64_t range, so overflow is reported as failure rather
// than clamped.
TEST(Text, IntegersAreParsedOnlyAsWholeTexts) {
    EXPECT_EQ(parseInt64("42"), 42);
    EXPECT_EQ(parseInt64("-7"), -7);
    EXPECT_EQ(parseInt64("+7"), 7);
    for (const char* bad : {"", " 1", "1 ", "1.0", "0x10", "+", "-", "12a", "99999999999999999999"})
        EXPECT_FALSE(parseInt64(bad)) << bad;
    EXPECT_EQ(parseUInt32("4294967295"), 4294967295u);
    EXPECT_FALSE(parseUInt32("4294967296"));
    EXPECT_FALSE(parseUInt32("-1"));
    // The lowest std::int32_t is accepted; one above the highest is not.
    EXPECT_EQ(parseInt32("-2147483648"), -2147483648LL);
    EXPECT_FALSE(parseInt32("2147483648"));
}

TEST(Text, HexSpellsEveryByteAndReadsBackOnlyWholeDigitPairs) {
    const std::string bytes("\x00\x0f\xa5\xff{", 5);
    EXPECT_EQ(hexOf(bytes), "000fa5ff7b");
    // Reading accepts upper- and lower-case digits, while hexOf writes lower case; an empty input
    // gives an empty string, not failure.
    EXPECT_EQ(bytesOfHex("000FA5ff7b"), bytes);
    EXPECT_EQ(bytesOfHex(""), "");
    // An odd length, a non-hex digit or a space between pairs each rejects the whole text.
    for (const char* bad : {"0", "0g", "zz", "0 1f"}) EXPECT_FALSE(bytesOfHex(bad)) << bad;
}

} // namespace
} // namespace kivo
