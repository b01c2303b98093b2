/*
 * Tests reading and writing WAVE files. Encoded 16-bit samples must parse back with the same
 * channel count, rate and samples, and the parser must reject malformed or unplayable headers.
 * Test cases are made by patching bytes of a good file at fixed header offsets.
 */
#include "common/Wave.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(Wave, AnEncodedFileReadsBackWithItsShapeAndSamples) {
    // The samples include both 16-bit extremes; eight samples make 8 mono frames or 4 stereo
    // frames.
    std::vector<std::int16_t> samples = {0, 1, -1, 32767, -32768, 1234, -4321, 7};
    for (int channels : {1, 2}) {
        auto bytes = encodeWave16(samples, 22050, channels);
        auto info = parseWave(bytes);
        ASSERT_TRUE(info) << channels;
        EXPECT_EQ(info->encoding, WaveInfo::Encoding::integerPCM);
        EXPECT_EQ(info->channels, channels);
        EXPECT_EQ(info->sampleRate, 22050);
        EXPECT_EQ(info->bitsPerSample, 16);
        EXPECT_EQ(info->frames, samples.size() / static_cast<std::size_t>(channels));
        // 12 bytes of RIFF header, 24 bytes of format chunk and the 8-byte data chunk header put
        // the samples at offset 44.
        EXPECT_EQ(info->dataOffset, 44u);
        EXPECT_EQ(waveSamples16(bytes, *info), samples);
    }
}

// Patches little-endian bytes into a copy of a file.
std::string patched(std::string bytes, std::size_t at, std::initializer_list<unsigned char> values) {
    for (auto value : values) bytes[at++] = static_cast<char>(value);
    return bytes;
}

TEST(Wave, OnlyWellFormedPlayableFilesAreRead) {
    const auto good = encodeWave16({1, 2, 3, 4}, 44100);
    // A chunk the reader must skip (odd length, so padded) before the format.
    std::string withExtraChunk = good.substr(0, 12) + std::string("LIST\x03\0\0\0abc\0", 12) + good.substr(12);
    // The extra chunk is 12 bytes: its id, a size of 3, "abc" and one pad byte. The RIFF size is
    // 36 plus 8 data bytes (four mono samples), raised by 12 to 56.
    withExtraChunk = patched(withExtraChunk, 4, {static_cast<unsigned char>(36 + 8 + 12), 0, 0, 0});
    ASSERT_TRUE(parseWave(withExtraChunk));
    EXPECT_EQ(parseWave(withExtraChunk)->frames, 4u);
    // 32-bit float is playable too.
    auto floating = patched(good, 20, {3, 0});
    // Format code 3 marks IEEE float; block align and bits per sample must change with it to stay
    // consistent.
    floating = patched(floating, 32, {4, 0, 32, 0});         // block align 4, 32 bits
    // The byte rate is 44100 × 4 = 176400, which is 0x02B110 written little-endian.
    floating = patched(floating, 28, {0x10, 0xB1, 0x02, 0}); // byte rate
    ASSERT_TRUE(parseWave(floating));
    EXPECT_EQ(parseWave(floating)->encoding, WaveInfo::Encoding::floatPCM);

    struct Case {
        const char* name;
        std::string bytes;
    };
    // Format code 2 is compressed. For 16-bit mono the block align must be 2, so 3 is rejected.
    // The first 36 bytes end right after the format chunk. The last case puts the data chunk ahead
    // of the 24-byte format chunk.
    for (const auto& c : std::vector<Case>{
             {"empty", ""},
             {"not RIFF", patched(good, 0, {'R', 'I', 'F', 'X'})},
             {"not WAVE", patched(good, 8, {'A', 'V', 'I', ' '})},
             {"compressed", patched(good, 20, {2, 0})},
             {"no channels", patched(good, 22, {0, 0})},
             {"twelve bits", patched(good, 34, {12, 0})},
             {"block align that does not fit", patched(good, 32, {3, 0})},
             {"zero sample rate", patched(good, 24, {0, 0, 0, 0})},
             {"data runs past the end", good.substr(0, good.size() - 2)},
             {"no data chunk", good.substr(0, 36)},
             {"data before the format", good.substr(0, 12) + good.substr(36) + good.substr(12, 24)},
         })
        EXPECT_FALSE(parseWave(c.bytes)) << c.name;
}

} // namespace
} // namespace kivo
