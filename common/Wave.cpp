/*
 * Reads and writes little-endian RIFF/WAVE data held in memory. The parser walks the chunks after
 * the 12-byte header, checks the format chunk, and stops at the first data chunk that follows it.
 * The encoder writes a fixed 44-byte header for 16-bit PCM. The sample reader uses a parsed
 * WaveInfo to pull 16-bit values back out.
 */
#include "common/Wave.h"

namespace kivo {

namespace {
std::uint32_t readU32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    // Builds the value from the last byte down, so bytes 10 00 00 00 give 16.
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

std::uint16_t readU16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

void appendU32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void appendU16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

constexpr std::uint16_t formatPCM = 1;
constexpr std::uint16_t formatFloat = 3;
constexpr std::uint16_t formatExtensible = 0xFFFE;
} // namespace

std::optional<WaveInfo> parseWave(std::string_view bytes) {
    if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") return std::nullopt;
    WaveInfo info;
    bool haveFormat = false;
    std::size_t at = 12;
    // Each chunk needs an 8-byte header of id and size, so fewer bytes left end the walk.
    while (at + 8 <= bytes.size()) {
        auto id = bytes.substr(at, 4);
        std::size_t size = readU32(bytes, at + 4);
        std::size_t body = at + 8;
        // Comparing against the bytes left after body, rather than adding size to body, keeps the
        // bound check from overflowing.
        if (size > bytes.size() - body) return std::nullopt;
        if (id == "fmt ") {
            if (size < 16) return std::nullopt;
            auto format = readU16(bytes, body);
            if (format == formatExtensible) {
                // The sub-format's first two bytes name the encoding as the plain tag does.
                if (size < 40) return std::nullopt;
                // Extensible format keeps the real tag at offset 24 of the chunk body, which needs
                // the 40-byte form.
                format = readU16(bytes, body + 24);
            }
            if (format != formatPCM && format != formatFloat) return std::nullopt;
            info.encoding = format == formatFloat ? WaveInfo::Encoding::floatPCM : WaveInfo::Encoding::integerPCM;
            info.channels = readU16(bytes, body + 2);
            info.sampleRate = static_cast<int>(readU32(bytes, body + 4));
            auto blockAlign = readU16(bytes, body + 12);
            info.bitsPerSample = readU16(bytes, body + 14);
            bool bitsValid = format == formatFloat ? info.bitsPerSample == 32
                                                   : (info.bitsPerSample == 8 || info.bitsPerSample == 16 ||
                                                      info.bitsPerSample == 24 || info.bitsPerSample == 32);
            // Block align must be whole frames: 2 channels of 16 bits give 4 bytes.
            if (info.channels < 1 || info.channels > 8 || info.sampleRate <= 0 || !bitsValid ||
                blockAlign != info.channels * info.bitsPerSample / 8)
                return std::nullopt;
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat) return std::nullopt;
            // The divisor is at least 1, because channels is at least 1 and bits at least 8.
            std::size_t blockAlign = static_cast<std::size_t>(info.channels * info.bitsPerSample / 8);
            if (size % blockAlign) return std::nullopt;
            info.dataOffset = body;
            info.dataSize = size;
            info.frames = size / blockAlign;
            // Chunks after the first data chunk are never read.
            return info;
        }
        // Chunks are padded to an even length.
        at = body + size + (size & 1);
    }
    // Reached when no data chunk follows a format chunk before the bytes run out.
    return std::nullopt;
}

std::string encodeWave16(const std::vector<std::int16_t>& samples, int sampleRate, int channels) {
    const auto dataSize = static_cast<std::uint32_t>(samples.size() * 2);
    std::string out;
    out.reserve(44 + dataSize);
    out += "RIFF";
    // The RIFF size counts everything after its own 8 bytes: 100 mono samples give 200 data bytes
    // and 236 here, with a byte rate of 16000 at 8000 Hz.
    appendU32(out, 36 + dataSize);
    out += "WAVEfmt ";
    appendU32(out, 16);
    appendU16(out, formatPCM);
    appendU16(out, static_cast<std::uint16_t>(channels));
    appendU32(out, static_cast<std::uint32_t>(sampleRate));
    appendU32(out, static_cast<std::uint32_t>(sampleRate * channels * 2));
    appendU16(out, static_cast<std::uint16_t>(channels * 2));
    appendU16(out, 16);
    out += "data";
    appendU32(out, dataSize);
    // The cast keeps the two's-complement bits, which are written low byte first.
    for (auto sample : samples) appendU16(out, static_cast<std::uint16_t>(sample));
    return out;
}

std::vector<std::int16_t> waveSamples16(std::string_view bytes, const WaveInfo& info) {
    std::vector<std::int16_t> samples;
    if (info.encoding != WaveInfo::Encoding::integerPCM || info.bitsPerSample != 16) return samples;
    // Data running past the buffer yields no samples rather than a partial read.
    if (info.dataOffset + info.dataSize > bytes.size()) return samples;
    samples.reserve(info.dataSize / 2);
    // An odd trailing byte is left out.
    for (std::size_t at = info.dataOffset; at + 1 < info.dataOffset + info.dataSize; at += 2)
        samples.push_back(static_cast<std::int16_t>(readU16(bytes, at)));
    return samples;
}

} // namespace kivo
