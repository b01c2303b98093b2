#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

// The shape of a RIFF/WAVE sound file: what a player needs to know before it can play it.
struct WaveInfo {
    enum class Encoding { integerPCM, floatPCM };
    Encoding encoding = Encoding::integerPCM;
    int channels = 0;
    int sampleRate = 0;
    int bitsPerSample = 0;
    std::size_t frames = 0;
    std::size_t dataOffset = 0; // where the samples start in the file
    std::size_t dataSize = 0;   // bytes of samples

    double duration() const { return sampleRate > 0 ? static_cast<double>(frames) / sampleRate : 0; }
};

// Reads the header of a WAVE file held in memory: PCM of 8, 16, 24 or 32 bits, or 32-bit float, with 1
// to 8 channels. Nothing for anything else, including a file whose sample data runs past its end.
std::optional<WaveInfo> parseWave(std::string_view bytes);

// A WAVE file of 16-bit PCM samples (interleaved when there is more than one channel).
std::string encodeWave16(const std::vector<std::int16_t>& samples, int sampleRate, int channels = 1);

// The 16-bit samples of a parsed file; empty unless it is 16-bit integer PCM.
std::vector<std::int16_t> waveSamples16(std::string_view bytes, const WaveInfo& info);

} // namespace kivo
