#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivo {

// White space and line ends removed from both ends.
std::string trimmed(std::string_view text);

// UTF-8 text with every Unicode white space and line end removed from both ends: the separators (no-break
// space, the wide spaces, the line and paragraph separators) as well as tabs, line ends and U+0085.
std::string trimmedUnicode(std::string_view text);

// Bytes decoded as UTF-8, each invalid sequence replaced by U+FFFD. Never fails.
std::string decodeUTF8(std::string_view bytes);

// Whole-text integer parsing: an optional sign and decimal digits only, no spaces, within the type.
std::optional<std::int64_t> parseInt64(std::string_view text);
std::optional<std::uint32_t> parseUInt32(std::string_view text);
std::optional<std::int32_t> parseInt32(std::string_view text);

// Bytes as lower-case hexadecimal digits, two per byte.
std::string hexOf(std::string_view bytes);
// The bytes that hexadecimal digits (either case, two per byte) spell; nothing for any other text.
std::optional<std::string> bytesOfHex(std::string_view hex);

} // namespace kivo
