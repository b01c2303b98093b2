/*
 * Trims white space, repairs UTF-8, parses whole-text integers and converts bytes to and from
 * hexadecimal. trimmedUnicode finds sequence boundaries with sequenceLength and isContinuation,
 * then tests each sequence's codePoint with isUnicodeWhiteSpace. The integer parsers share
 * parseWhole, which checks the form by hand before std::from_chars checks the range.
 */
#include "common/Text.h"

#include <charconv>
#include <limits>

namespace kivo {

std::string trimmed(std::string_view text) {
    // The six characters std::isspace accepts in the C locale, tested directly so the result does
    // not depend on the current locale.
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::size_t begin = 0, end = text.size();
    while (begin < end && isSpace(text[begin])) ++begin;
    while (end > begin && isSpace(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

namespace {
bool isUnicodeWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point of a well-formed sequence of `length` bytes; anything else counts as no white space.
char32_t codePoint(std::string_view sequence) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(sequence[k]); };
    switch (sequence.size()) {
    // A lone byte at or above 0x80, and any malformed or four-byte sequence, maps to U+FFFD, which
    // is not white space, so trimming stops there.
    case 1: return byte(0) < 0x80 ? byte(0) : 0xFFFD;
    case 2: return byte(0) >= 0xC2 && byte(0) <= 0xDF ? ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F) : 0xFFFD;
    case 3:
        return (byte(0) & 0xF0) == 0xE0 ? ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F)
                                        : 0xFFFD;
    default: return 0xFFFD;
    }
}

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Length of the sequence that starts at `at`: its lead byte and the continuation bytes after it.
std::size_t sequenceLength(std::string_view text, std::size_t at) {
    std::size_t end = at + 1;
    while (end < text.size() && end - at < 4 && isContinuation(text[end])) ++end;
    return end - at;
}
} // namespace

std::string trimmedUnicode(std::string_view text) {
    // Every white space is at most three bytes long in UTF-8.
    while (!text.empty()) {
        auto length = sequenceLength(text, 0);
        if (!isUnicodeWhiteSpace(codePoint(text.substr(0, length)))) break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        // Walks back over at most three continuation bytes; for text ending in E3 80 80 (U+3000),
        // start lands on E3.
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && isContinuation(text[start])) --start;
        // When the bytes from start are not exactly one sequence, the end is left as it is.
        if (sequenceLength(text, start) != text.size() - start) break;
        if (!isUnicodeWhiteSpace(codePoint(text.substr(start)))) break;
        text.remove_suffix(text.size() - start);
    }
    return std::string(text);
}

std::string decodeUTF8(std::string_view bytes) {
    static const char replacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
        unsigned char c = byte(i);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        std::size_t length = 0;
        // These bound only the second byte: E0 and F0 exclude overlong forms, ED excludes
        // surrogates, F4 excludes code points above U+10FFFF.
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        }
        // C0, C1, F5 to FF and a stray continuation byte each become one U+FFFD and consume one
        // byte.
        if (length == 0) {
            out += replacement;
            ++i;
            continue;
        }
        // A maximal valid prefix of a sequence counts as one invalid sequence, as the usual decoders do.
        std::size_t k = 1;
        // E2 82 at the end gives k = 2: one U+FFFD for both bytes. E0 80 gives k = 1, so 80 then
        // yields a second U+FFFD.
        for (; k < length && i + k < n; ++k) {
            unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
            if (byte(i + k) < lo || byte(i + k) > hi) break;
        }
        if (k == length) {
            out.append(bytes.substr(i, length));
        } else {
            out += replacement;
        }
        // Advancing by k, not length, lets the byte that broke the sequence start the next one.
        i += k;
    }
    return out;
}

namespace {
template <typename T> std::optional<T> parseWhole(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string_view digits = text;
    bool negative = false;
    // std::from_chars takes a minus sign but not a plus, so the sign is stripped here and a minus
    // is put back below.
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    // Also refuses "+-5", whose rebuilt text "-5" would otherwise parse.
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // Appended piece by piece: GCC 12 cannot bound the copy of `"-" + digits` and reports an overlap.
    std::string normalized;
    if (negative) normalized += '-';
    normalized += digits;
    T value{};
    auto [end, error] = std::from_chars(normalized.data(), normalized.data() + normalized.size(), value);
    // Out of range is an error, e.g. "2147483648" for int32.
    if (error != std::errc() || end != normalized.data() + normalized.size()) return std::nullopt;
    return value;
}
} // namespace

std::optional<std::int64_t> parseInt64(std::string_view text) { return parseWhole<std::int64_t>(text); }
std::optional<std::int32_t> parseInt32(std::string_view text) { return parseWhole<std::int32_t>(text); }
std::optional<std::uint32_t> parseUInt32(std::string_view text) {
    // "-0" is a whole number within range; any other negative is not.
    auto wide = parseWhole<std::int64_t>(text);
    // Parsed at 64 bits, so "-0" reads as 0 and "4294967295" fits before the range check.
    if (!wide || *wide < 0 || *wide > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*wide);
}

std::string hexOf(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        // High nibble first: byte 0xA5 becomes "a5".
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0xF]);
    }
    return hex;
}

std::optional<std::string> bytesOfHex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = digit(hex[i]), low = digit(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // "A5" gives 10 * 16 + 5 = 165, the byte 0xA5.
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

} // namespace kivo
