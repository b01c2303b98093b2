#include "common/VirtualTime.h"
#include "common/Wave.h"
#include "core/sounds/KIVOSounds.h"
#include "platform/services/Audio.h"
#include "platform/services/UserDefaults.h"
#include "support/JournalEvents.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

using platform::DefaultValue;

// The sounds on a real machine: the application's defaults and the machine's audio output, on virtual
// time.
struct MachineSounds {
    test::TempMachine machine;
    test::TempFolder bundle;
    VirtualScheduler time;
    KIVOSounds sounds{{
        .clock = time.clock(),
        .queue = time,
        .players = std::make_shared<MachineSoundPlayers>(),
        .folder = bundle.path() / soundsFolderName,
        .readDefault = applicationDefaultsReader(),
    }};

    MachineSounds() {
        for (auto kind : {SoundKind::button, SoundKind::open})
            bundle.write(std::string(soundsFolderName) + "/" + soundFileName(kind) + ".wav",
                         encodeWave16({0, 3000, -3000, 0}, 44100));
    }
};

TEST(MachineSounds, APlayIsOneAudioEventAtTheSlotsShareOfTheStoredVolume) {
    MachineSounds s;
    platform::UserDefaults::standard().set(soundVolumeKey, DefaultValue::real(0.5));

    s.sounds.play(SoundKind::button);
    s.time.runUntilIdle();
    auto events = test::journalEvents("audio.");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["type"], platform::audioPlayEvent);
    EXPECT_EQ(events[0]["data"]["file"], (s.bundle.path() / "KIVOSounds" / "kivo-button.wav").string());
    EXPECT_EQ(events[0]["data"]["slot"], "effect");
    EXPECT_DOUBLE_EQ(events[0]["data"]["volume"].get<double>(), 0.16);

    // The opening slot plays beside the effect, which is not stopped.
    EXPECT_TRUE(s.sounds.playWindowOpenSound());
    s.time.runUntilIdle();
    events = test::journalEvents("audio.");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["type"], platform::audioPlayEvent);
    EXPECT_EQ(events[1]["data"]["slot"], "opening");
    EXPECT_DOUBLE_EQ(events[1]["data"]["volume"].get<double>(), 0.125);
}

TEST(MachineSounds, MissingFilesAndAMachineWithoutOutputPlayNothingAndSayNothing) {
    MachineSounds s;
    s.sounds.play(SoundKind::icon); // no file for it
    s.time.advance(Seconds(0.2));
    platform::setAudioNoOutput(true);
    s.sounds.play(SoundKind::button);
    s.time.runUntilIdle();
    EXPECT_TRUE(test::journalEvents("audio.").empty());

    platform::setAudioNoOutput(false);
    s.time.advance(Seconds(0.2));
    s.sounds.play(SoundKind::button);
    s.time.runUntilIdle();
    EXPECT_EQ(test::journalEvents("audio.play").size(), 1u);
}

TEST(MachineSounds, SoundsSwitchedOffInTheDefaultsPlayNothing) {
    MachineSounds s;
    platform::UserDefaults::standard().set(interfaceSoundsEnabledKey, DefaultValue::boolean(false));
    s.sounds.playWindowOpenSound();
    s.sounds.play(SoundKind::button);
    s.time.runUntilIdle();
    EXPECT_TRUE(test::journalEvents("audio.").empty());
}

} // namespace
} // namespace kivo
