/*
 * Checks KIVOSounds against the machine's audio service by playing sounds through
 * MachineSoundPlayers and reading back the "audio." events that the journal recorded. The fixture
 * writes the same tiny wave into a temporary bundle under the file names of the button and open
 * kinds, so every other kind has no file. Each test first changes a user default or the machine's
 * no-output switch, then plays sounds. It runs virtual time until idle before reading the journal,
 * so queued playback has already reached it.
 */
#include "common/Wave.h"
#include "core/sounds/KIVOSounds.h"
#include "platform/control/AudioControl.h"
#include "platform/core/Journal.h"
#include "platform/services/Audio.h"
#include "platform/services/UserDefaults.h"
#include "support/app/ControllerTest.h"
#include "support/app/FakeSoundPlayers.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

using platform::DefaultValue;

// The sounds on a real machine: the application's defaults and the machine's audio output, on virtual
// time, with the files of the button and the open sound.
class MachineSounds : public test::ControllerTest {
  protected:
    MachineSounds() {
        // Only these two kinds get a file, which is why SoundKind::icon finds nothing in the
        // second test.
        for (auto kind : {SoundKind::button, SoundKind::open})
            bundle.write(std::string(soundsFolderName) + "/" + soundFileName(kind) + ".wav",
                         encodeWave16({0, 3000, -3000, 0}, 44100));
    }
    // The audio events so far.
    static std::vector<platform::JournalEvent> audio(const std::string& type = "audio.") {
        // The type narrows what is read: the default takes every audio event, while passing
        // platform::audioPlayEvent counts plays alone.
        return platform::readJournal({}, type);
    }

    test::TempFolder bundle;
    // Declared after bundle, so the temporary folder already exists when its sounds path is handed
    // over; the base fixture's virtual time drives the queues.
    KIVOSounds sounds{test::soundsEnvironment(time, std::make_shared<MachineSoundPlayers>(),
                                              applicationDefaultsReader(), bundle.path() / soundsFolderName)};
};

// The stored volume 0.5 is scaled by each slot's share: 0.5 × 0.32 = 0.16 for the effect slot and
// 0.5 × 0.25 = 0.125 for the opening slot.
TEST_F(MachineSounds, APlayIsOneAudioEventAtTheSlotsShareOfTheStoredVolume) {
    platform::UserDefaults::standard().set(soundVolumeKey, DefaultValue::real(0.5));

    sounds.play(SoundKind::button);
    time.runUntilIdle();
    auto events = audio();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, platform::audioPlayEvent);
    // The event names the full path, so the folder and the file name built from the kind can both
    // be checked here.
    EXPECT_EQ(events[0].data["file"], (bundle.path() / "KIVOSounds" / "kivo-button.wav").string());
    EXPECT_EQ(events[0].data["slot"], "effect");
    EXPECT_DOUBLE_EQ(events[0].data["volume"].get<double>(), 0.16);

    // The opening slot plays beside the effect, which is not stopped.
    EXPECT_TRUE(sounds.playWindowOpenSound());
    time.runUntilIdle();
    events = audio();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].type, platform::audioPlayEvent);
    EXPECT_EQ(events[1].data["slot"], "opening");
    EXPECT_DOUBLE_EQ(events[1].data["volume"].get<double>(), 0.125);
}

TEST_F(MachineSounds, MissingFilesAndAMachineWithoutOutputPlayNothingAndSayNothing) {
    sounds.play(SoundKind::icon); // no file for it
    time.advance(Seconds(0.2));
    // The button's file exists, so an empty journal after this play comes from the missing output
    // alone.
    platform::setAudioNoOutput(true);
    sounds.play(SoundKind::button);
    time.runUntilIdle();
    EXPECT_TRUE(audio().empty());

    platform::setAudioNoOutput(false);
    time.advance(Seconds(0.2));
    sounds.play(SoundKind::button);
    time.runUntilIdle();
    // Once output is back the same button plays exactly once; none of the earlier attempts left an
    // event behind.
    EXPECT_EQ(audio(platform::audioPlayEvent).size(), 1u);
}

TEST_F(MachineSounds, SoundsSwitchedOffInTheDefaultsPlayNothing) {
    // The switch silences both paths, the window-open sound as well as the per-kind play.
    platform::UserDefaults::standard().set(interfaceSoundsEnabledKey, DefaultValue::boolean(false));
    sounds.playWindowOpenSound();
    sounds.play(SoundKind::button);
    time.runUntilIdle();
    EXPECT_TRUE(audio().empty());
}

} // namespace
} // namespace kivo
