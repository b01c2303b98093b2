#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::nowplaying {

// Standard Base64 (RFC 4648) with padding and without line breaks.
std::string base64Encode(std::string_view bytes);

// Writes one compact JSON object, members in the order they are added. Strings are escaped the way the
// stream's readers expect: '"', '\\' and '/' with a backslash, control characters as short escapes or
// \u00XX, everything else as UTF-8. Text that is not valid UTF-8 cannot be encoded and fails the whole
// object.
class JsonObjectWriter {
  public:
    JsonObjectWriter& add(std::string_view key, std::string_view text);
    JsonObjectWriter& add(std::string_view key, std::int64_t number);
    // The object, or nothing when some text could not be encoded.
    std::optional<std::string> finish() const;

  private:
    void addKey(std::string_view key);
    std::string out_ = "{";
    bool failed_ = false;
};

// Appends the quoted, escaped text; false (with nothing appended) when it is not valid UTF-8.
bool appendJsonString(std::string& out, std::string_view text);

bool isValidUTF8(std::string_view text);

} // namespace kivo::nowplaying
