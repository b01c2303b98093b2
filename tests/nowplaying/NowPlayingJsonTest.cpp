/*
 * Tests for the JSON helpers behind each now-playing line. base64Encode pads with '=' and adds no
 * line breaks. appendJsonString escapes text, or returns false and leaves the output untouched
 * when the text is not valid UTF-8. JsonObjectWriter writes compact objects in the order fields
 * were added, and its finish fails if any added text failed.
 */
#include "nowplaying/NowPlayingJson.h"

#include <gtest/gtest.h>

namespace kivo::nowplaying {
namespace {

TEST(NowPlayingJson, Base64MatchesTheStandardAlphabetWithPadding) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // Each 3 bytes become 4 characters; a leftover 1 or 2 bytes get "==" or "=".
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xfb\xff\xbf", 3), "+/+/"},
        {std::string("\x00\x00", 2), "AAA="},
    };
    for (const auto& c : cases) EXPECT_EQ(base64Encode(c.bytes), c.text) << c.text;
    // Long inputs get no line breaks.
    EXPECT_EQ(base64Encode(std::string(300, '\xff')).find('\n'), std::string::npos);
}

TEST(NowPlayingJson, StringsEscapeQuotesBackslashesSlashesAndControlCharacters) {
    struct Case {
        std::string text;
        std::string json;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"AC/DC", "\"AC\\/DC\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"a\nb\rc\td\be\ff", "\"a\\nb\\rc\\td\\be\\ff\""},
        {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", "\"Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5\""},
        {"\x7f", "\"\x7f\""},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_TRUE(appendJsonString(out, c.text)) << c.json;
        EXPECT_EQ(out, c.json);
    }
}

TEST(NowPlayingJson, TextThatIsNotUTF8CannotBeEncoded) {
    const std::string invalid[] = {
        "\xff",             // never valid
        "\xc3",             // cut short
        "\xe2\x82",         // cut short
        "\xc0\x80",         // overlong
        "\xe0\x80\xaf",     // overlong
        "\xed\xa0\x80",     // surrogate
        "\xf4\x90\x80\x80", // past U+10FFFF
        "ok\x80",           // stray continuation byte
    };
    for (const auto& text : invalid) {
        // The output starts as "x" so the test can show that a failed append writes nothing, not
        // even the opening quote.
        std::string out = "x";
        EXPECT_FALSE(appendJsonString(out, text));
        EXPECT_EQ(out, "x");
        // One bad field makes the whole object fail, so no partial object can be written.
        EXPECT_FALSE(JsonObjectWriter().add("pid", std::int64_t(1)).add("title", text).finish());
    }
}

TEST(NowPlayingJson, ObjectsAreCompactInTheOrderGiven) {
    EXPECT_EQ(JsonObjectWriter().finish(), "{}");
    // Keys keep the order they were added: "b" comes before "a".
    EXPECT_EQ(JsonObjectWriter().add("b", std::int64_t(-5)).add("a", "x/y").finish(), "{\"b\":-5,\"a\":\"x\\/y\"}");
}

} // namespace
} // namespace kivo::nowplaying
