/*
 * Builds the JSON text of the now-playing lines by hand. base64Encode handles the artwork bytes,
 * and isValidUTF8 is the gate every string passes. appendJsonString does the escaping, and
 * JsonObjectWriter accumulates members into one string while remembering any string that failed
 * until finish. A writer is used by chaining add calls and then calling finish; after a failure
 * the text keeps growing, but finish returns nothing.
 */
#include "nowplaying/NowPlayingJson.h"

namespace kivo::nowplaying {

std::string base64Encode(std::string_view bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // This is the exact output size, because every started group of three bytes becomes four
    // characters: 5 bytes give (5+2)/3*4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16 |
                              static_cast<unsigned char>(bytes[i + 1]) << 8 | static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(alphabet[group >> 18 & 63]);
        out.push_back(alphabet[group >> 12 & 63]);
        out.push_back(alphabet[group >> 6 & 63]);
        out.push_back(alphabet[group & 63]);
    }
    // One or two leftover bytes are zero-padded to a full group, and the missing characters become
    // '='. For example, "Ma" gives 0x4D6100, whose indices are 19, 22 and 4, so the output is
    // "TWE=".
    if (std::size_t rest = bytes.size() - i; rest > 0) {
        std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out.push_back(alphabet[group >> 18 & 63]);
        out.push_back(alphabet[group >> 12 & 63]);
        out.push_back(rest == 2 ? alphabet[group >> 6 & 63] : '=');
        out.push_back('=');
    }
    return out;
}

bool isValidUTF8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        std::uint32_t code;
        // The lead byte fixes the sequence length and supplies its top bits. A continuation byte
        // (10xxxxxx) or any byte from 0xF8 up cannot start a sequence.
        if ((byte & 0xE0) == 0xC0) {
            length = 2;
            code = byte & 0x1F;
        } else if ((byte & 0xF0) == 0xE0) {
            length = 3;
            code = byte & 0x0F;
        } else if ((byte & 0xF8) == 0xF0) {
            length = 4;
            code = byte & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = code << 6 | (next & 0x3F);
        }
        // Overlong forms, UTF-16 surrogates and code points past U+10FFFF are not text.
        static const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // As an example, C0 80 decodes to 0, below the 0x80 a two-byte form must reach, so it is
        // refused. E2 82 AC decodes to 0x20AC and passes.
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

bool appendJsonString(std::string& out, std::string_view text) {
    // The check comes before anything is written, so a refused string leaves out untouched.
    if (!isValidUTF8(text)) return false;
    out.push_back('"');
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                static const char digits[] = "0123456789abcdef";
                out += "\\u00";
                out.push_back(digits[static_cast<unsigned char>(c) >> 4]);
                out.push_back(digits[c & 0xF]);
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
    return true;
}

void JsonObjectWriter::addKey(std::string_view key) {
    // Anything beyond the opening brace means a member is already there, so a comma is needed.
    if (out_.size() > 1) out_.push_back(',');
    if (!appendJsonString(out_, key)) failed_ = true;
    out_.push_back(':');
}

JsonObjectWriter& JsonObjectWriter::add(std::string_view key, std::string_view text) {
    addKey(key);
    if (!appendJsonString(out_, text)) failed_ = true;
    return *this;
}

JsonObjectWriter& JsonObjectWriter::add(std::string_view key, std::int64_t number) {
    addKey(key);
    out_ += std::to_string(number);
    return *this;
}

std::optional<std::string> JsonObjectWriter::finish() const {
    if (failed_) return std::nullopt;
    return out_ + "}";
}

} // namespace kivo::nowplaying
