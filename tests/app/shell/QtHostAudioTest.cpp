#include "support/UiTest.h"

#include "common/Wave.h"
#include "shell/QtHostAudio.h"
#include "support/TestSupport.h"

#include <QSoundEffect>
#include <gtest/gtest.h>

#include <thread>

namespace kivo {
namespace {

TEST(QtHostAudio, SoundsPlayedOnAnotherThreadReachTheirSlotsEffectOnTheMainThread) {
    test::testApplication();
    test::TempFolder folder;
    auto button = folder.write("kivo-button.wav", encodeWave16({0, 2000, -2000, 0}, 44100));
    auto open = folder.write("kivo-open.wav", encodeWave16({0, 1000, -1000, 0}, 44100));
    auto host = QtHostAudio::create();

    std::thread([&] {
        host->play(button, "effect", 0.32);
        host->play(open, "opening", 0.25);
        host->setVolume("effect", 0.16);
    }).join();
    // Nothing is touched off the main thread.
    EXPECT_FALSE(host->effect("effect"));
    QCoreApplication::processEvents();

    const auto* effect = host->effect("effect");
    const auto* opening = host->effect("opening");
    ASSERT_TRUE(effect);
    ASSERT_TRUE(opening);
    EXPECT_EQ(effect->source(), QUrl::fromLocalFile(QString::fromStdString(button.string())));
    EXPECT_EQ(opening->source(), QUrl::fromLocalFile(QString::fromStdString(open.string())));
    EXPECT_FLOAT_EQ(effect->volume(), 0.16f);
    EXPECT_FLOAT_EQ(opening->volume(), 0.25f);
    // Qt loads sources on a thread of its own. An effect destroyed mid-load keeps that thread busy into
    // the program's exit, where it crashes; a loaded effect lets it finish when the host goes.
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return effect->status() != QSoundEffect::Loading && opening->status() != QSoundEffect::Loading;
    }));
    EXPECT_EQ(effect->status(), QSoundEffect::Ready);
    EXPECT_EQ(opening->status(), QSoundEffect::Ready);
}

} // namespace
} // namespace kivo
