/*
 * Checks the files in the bundle's resources folder. Each sound kind's wave file must be short
 * 16-bit mono PCM that is loud enough, not clipped, starts and ends near silence, opens in the
 * audio player and differs from every other kind's file. The light and dark app icons must be
 * square, transparent at the corner, and have a tile that is light in one and dark in the other.
 */
#include "common/AtomicFile.h"
#include "common/Wave.h"
#include "core/sounds/SoundKind.h"
#include "platform/services/Audio.h"

#include <QColor>
#include <QImage>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

namespace kivo {
namespace {

// The folder comes from the KIVO_BUNDLE_RESOURCES_DIR build definition.
std::filesystem::path resources() { return KIVO_BUNDLE_RESOURCES_DIR; }

TEST(BundleResources, EverySoundIsAShortAudibleWaveThatStartsAndEndsQuietly) {
    std::set<std::string> contents;
    for (auto kind : allSoundKinds) {
        auto file = resources() / soundsFolderName / (std::string(soundFileName(kind)) + "." + soundFileExtension);
        SCOPED_TRACE(file.string());
        auto bytes = readFileIfExists(file);
        ASSERT_TRUE(bytes);
        auto info = parseWave(*bytes);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->encoding, WaveInfo::Encoding::integerPCM);
        EXPECT_EQ(info->bitsPerSample, 16);
        EXPECT_EQ(info->channels, 1);
        // Each sound must last between 10 and 250 ms.
        EXPECT_GE(info->duration(), 0.01);
        EXPECT_LE(info->duration(), 0.25);

        auto samples = waveSamples16(*bytes, *info);
        ASSERT_EQ(samples.size(), info->frames);
        int peak = 0;
        for (auto sample : samples) peak = std::max(peak, std::abs(static_cast<int>(sample)));
        // The peak must pass a tenth of full scale (3276) and stay under 32767, which would mean
        // clipping.
        EXPECT_GT(peak, 32767 / 10) << "too quiet";
        EXPECT_LT(peak, 32767) << "clipped";
        // A sound that starts or stops on a loud sample clicks.
        EXPECT_LT(std::abs(static_cast<int>(samples.front())), 328);
        // 328 is about 1% of full scale.
        EXPECT_LT(std::abs(static_cast<int>(samples.back())), 328);

        EXPECT_TRUE(platform::AudioPlayer::open(file, soundSlotName(soundSlot(kind))));
        // Identical files collapse into one entry of the set, which makes the count below come up
        // short.
        contents.insert(*bytes);
    }
    EXPECT_EQ(contents.size(), allSoundKinds.size()) << "each kind has a sound of its own";
}

TEST(BundleResources, TheLightAndDarkIconsAreSquareImagesOnATransparentGround) {
    double tileLightness[2] = {};
    int index = 0;
    for (const char* name : {"AppIcon", "AppIconDark"}) {
        SCOPED_TRACE(name);
        QImage image(QString::fromStdString((resources() / (std::string(name) + ".png")).string()));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), image.height());
        EXPECT_GE(image.width(), 256);
        EXPECT_TRUE(image.hasAlphaChannel());
        // The top-left corner pixel must be fully transparent.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        // The tile's ground just inside its top-left rounding.
        QColor tile = image.pixelColor(image.width() / 4, image.height() / 8 + 4);
        EXPECT_EQ(tile.alpha(), 255);
        // Index 0 is AppIcon and index 1 is AppIconDark, in the order of the list above.
        tileLightness[index++] = tile.lightnessF();
    }
    EXPECT_GT(tileLightness[0], 0.8);
    EXPECT_LT(tileLightness[1], 0.3);
}

} // namespace
} // namespace kivo
