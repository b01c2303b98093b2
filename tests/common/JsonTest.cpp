/*
 * Tests parseJSON's limit on nesting depth and its one-line messages for damaged text, the bracket
 * counting of jsonNestingDepth, and how jsonInt64 turns JSON values into an optional 64-bit
 * integer. Parse failures are expected as JSONError.
 */
#include "common/Json.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace kivo {
namespace {

std::string nestedArrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(ParseJSON, NestingUpToTheLimitParsesAndDeeperIsDamaged) {
    // Exactly maxJSONDepth levels still parse; the message checked below names 512 as the limit.
    EXPECT_EQ(parseJSON(nestedArrays(maxJSONDepth)).size(), 1u);
    EXPECT_EQ(parseJSON(test::nestedJSONObject(maxJSONDepth))["a"].size(), 1u);
    // Inputs as deep as 100000 levels must still fail with the depth message, not with some other
    // error.
    for (std::size_t levels : {maxJSONDepth + 1, std::size_t{600}, std::size_t{50'000}, std::size_t{100'000}}) {
        SCOPED_TRACE(levels);
        for (const auto& text : {nestedArrays(levels), test::nestedJSONObject(levels)}) {
            try {
                parseJSON(text);
                ADD_FAILURE() << "parsed";
            } catch (const JSONError& error) {
                EXPECT_STREQ(error.what(), "nested deeper than 512 levels");
            }
        }
    }
    // The second argument replaces the limit: three levels fail at 2 and parse at 3.
    EXPECT_THROW(parseJSON("[[[1]]]", 2), JSONError);
    EXPECT_EQ(parseJSON("[[[1]]]", 3)[0][0][0], 1);
}

TEST(ParseJSON, BracketsInsideStringsDoNotCount) {
    const std::string brackets(1000, '[');
    EXPECT_EQ(parseJSON("{\"a\": \"" + brackets + "\"}")["a"], brackets);
    // An escaped quote does not end the string, so the brackets after it are still text.
    EXPECT_EQ(parseJSON("[\"\\\"" + brackets + "\"]")[0], "\"" + brackets);
    // An escaped backslash does end it: the brackets after the string count again.
    EXPECT_EQ(jsonNestingDepth("[\"\\\\\", [[]]]"), 3u);
    EXPECT_EQ(jsonNestingDepth("]]]][[]"), 2u); // stray closers never hide the brackets after them
    // With a limit of 10, the depth reported for 100000 levels is 11, one past the limit, not the
    // full depth.
    EXPECT_EQ(jsonNestingDepth(nestedArrays(100'000), 10), 11u);
}

TEST(ParseJSON, DamagedTextGivesOneLineWithoutTheLibraryPrefix) {
    for (const std::string text : {"", "not json", "{\"a\": 1", "[1, 2,]", "\"\xff\"", "{} {}", "]"}) {
        SCOPED_TRACE(text);
        try {
            parseJSON(text);
            ADD_FAILURE() << "parsed";
        } catch (const JSONError& error) {
            std::string message = error.what();
            EXPECT_EQ(message.rfind("parse error", 0), 0u) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
}

TEST(JSONInt64, NumbersThatDoNotFitReadAsAbsent) {
    const double infinity = std::numeric_limits<double>::infinity();
    // Unsigned values above the int64 maximum are absent. Doubles are cut toward zero (45056.9
    // gives 45056, -2.5 gives -2), and -2^63 fits while 2^63 does not. Values that are not finite,
    // text, booleans and null are all absent.
    const std::vector<std::pair<nlohmann::json, std::optional<std::int64_t>>> cases = {
        {42, 42},
        {-7, -7},
        {nlohmann::json(9223372036854775807ull), 9223372036854775807ll},
        {nlohmann::json(9223372036854775808ull), std::nullopt},
        {nlohmann::json(18446744073709551615ull), std::nullopt},
        {45056.9, 45056},
        {-2.5, -2},
        {-9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
        {9223372036854775808.0, std::nullopt},
        {1e300, std::nullopt},
        {-1e300, std::nullopt},
        {infinity, std::nullopt},
        {-infinity, std::nullopt},
        {std::nan(""), std::nullopt},
        {"12", std::nullopt},
        {true, std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(jsonInt64(value), expected) << value.dump();
}

} // namespace
} // namespace kivo
