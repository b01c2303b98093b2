#include "common/Json.h"

#include <cmath>
#include <limits>
#include <string>

namespace kivo {

std::size_t jsonNestingDepth(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i; // the escaped character cannot end the string
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            if (++depth > deepest) {
                deepest = depth;
                if (deepest > limit) return deepest;
            }
            break;
        case ']':
        case '}':
            // A stray closer makes the text invalid; the parser reports it.
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return deepest;
}

nlohmann::json parseJSON(std::string_view text, std::size_t maxDepth) {
    // The parser itself keeps its own stack on the heap; the depth matters to everything after it.
    if (jsonNestingDepth(text, maxDepth) > maxDepth)
        throw JSONError("nested deeper than " + std::to_string(maxDepth) + " levels");
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        std::string detail = error.what();
        // nlohmann's messages start with "[json.exception.parse_error.101] "; the rest is the useful part.
        if (auto space = detail.find("] "); space != std::string::npos) detail = detail.substr(space + 2);
        throw JSONError(detail);
    }
}

std::optional<std::int64_t> jsonInt64(const nlohmann::json& value) {
    using Limits = std::numeric_limits<std::int64_t>;
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(Limits::max())) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (!value.is_number_float()) return std::nullopt;
    const double truncated = std::trunc(value.get<double>());
    // -2^63 is exact as a double; 2^63 is the first value above the range. NaN fails both tests.
    if (!(truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0)) return std::nullopt;
    return static_cast<std::int64_t>(truncated);
}

} // namespace kivo
