#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace kivo {

// Far deeper than any document kivo writes or reads. Deeper input counts as damaged: copying, printing
// or destroying a parsed document recurses once per level, so an unbounded depth would exhaust the
// stack instead of giving an error.
inline constexpr std::size_t maxJSONDepth = 512;

// Text that is not one JSON document. what() is a one-line reason without the library's prefix, such as
// "parse error at line 1, column 2: syntax error while parsing value - invalid literal; last read: 'no'".
class JSONError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The deepest nesting of arrays and objects in the text, counting no further than `limit + 1`; brackets
// inside strings do not count. Meant as a cheap check before parsing, so it does not validate the text.
std::size_t jsonNestingDepth(std::string_view text, std::size_t limit = maxJSONDepth);

// Every parse of outside or machine JSON goes through here. Throws JSONError for damaged text,
// including text nested deeper than `maxDepth`.
nlohmann::json parseJSON(std::string_view text, std::size_t maxDepth = maxJSONDepth);

// A JSON number as a 64-bit integer: an integer as it is, a floating-point value truncated toward zero.
// Nothing for a value that is not a number or does not fit (NaN, infinity, out of range), so a damaged
// value reads as absent instead of overflowing.
std::optional<std::int64_t> jsonInt64(const nlohmann::json& value);

} // namespace kivo
