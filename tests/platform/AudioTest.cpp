/*
 * Tests AudioPlayer: which files open, how the volume is clamped, and what play, stop and
 * setVolume leave behind. Each test builds a TempMachine, so the journal and the noOutput and
 * hostPlayback settings start fresh. Sounds are written into a TempFolder. Results are checked
 * through readJournal filtered by the "audio." prefix. A RecordingHost passed to open captures
 * what the host's speakers are asked to do.
 */
#include "platform/services/Audio.h"

#include "platform/control/AudioControl.h"
#include "platform/core/Journal.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace kivo::platform {
namespace {

// Six 16-bit samples at 44100 Hz, so a good file opens with info().frames equal to 6.
std::string shortSound() { return encodeWave16({0, 8000, -8000, 4000, -4000, 0}, 44100); }

// The host's speakers as a list of what they were asked.
class RecordingHost : public HostAudioOutput {
  public:
    // One string per call. std::to_string prints the volume with six decimals, so 0.32 appears as
    // "0.320000".
    std::vector<std::string> calls;
    void play(const std::filesystem::path& file, const std::string& slot, double volume) override {
        calls.push_back("play " + file.filename().string() + " " + slot + " " + std::to_string(volume));
    }
    void stop(const std::string& slot) override { calls.push_back("stop " + slot); }
    void setVolume(const std::string& slot, double volume) override {
        calls.push_back("volume " + slot + " " + std::to_string(volume));
    }
};

TEST(Audio, OnlyAReadableWaveFileOpens) {
    test::TempMachine machine;
    test::TempFolder folder;
    auto good = folder.write("good.wav", shortSound());
    auto text = folder.write("text.wav", "not a sound");
    // A prefix of a valid sound, so a cut-short file is refused.
    auto truncated = folder.write("truncated.wav", shortSound().substr(0, 46));
    // A directory with a .wav name must fail to open as well.
    std::filesystem::create_directories(folder.path() / "folder.wav");

    auto player = AudioPlayer::open(good, "effect");
    ASSERT_TRUE(player);
    EXPECT_EQ(player->info().frames, 6u);
    // Missing, non-sound, cut-short and directory paths each give an empty result instead of
    // throwing.
    for (const auto& file : {folder.path() / "missing.wav", text, truncated, folder.path() / "folder.wav"})
        EXPECT_FALSE(AudioPlayer::open(file, "effect")) << file;
}

TEST(Audio, APlayIsOneJournalEventAndAStopEndsIt) {
    test::TempMachine machine;
    test::TempFolder folder;
    auto file = folder.write("kivo-open.wav", shortSound());
    auto player = AudioPlayer::open(file, "opening");
    ASSERT_TRUE(player);
    player->setVolume(0.125);
    EXPECT_TRUE(player->playFromStart());

    // One play writes exactly one event. It carries the file path, the slot and the volume set
    // before playing.
    auto plays = readJournal({}, "audio.");
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(plays[0].type, audioPlayEvent);
    EXPECT_EQ(plays[0].data["file"], file.string());
    EXPECT_EQ(plays[0].data["slot"], "opening");
    EXPECT_DOUBLE_EQ(plays[0].data["volume"].get<double>(), 0.125);

    player->stop();
    player->stop(); // stopped already: nothing more
    // The repeated stop added nothing, so there is only the play and one stop.
    auto events = readJournal({}, "audio.");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].type, audioStopEvent);
    EXPECT_EQ(events[1].data["slot"], "opening");
}

TEST(Audio, VolumesStayWithinZeroAndOne) {
    test::TempMachine machine;
    test::TempFolder folder;
    auto player = AudioPlayer::open(folder.write("a.wav", shortSound()), "effect");
    ASSERT_TRUE(player);
    // -0.5 becomes 0 and 3 becomes 1, while 0.4 is kept as given.
    for (auto [given, kept] : std::vector<std::pair<double, double>>{{-0.5, 0}, {0.4, 0.4}, {3, 1}}) {
        player->setVolume(given);
        EXPECT_DOUBLE_EQ(player->volume(), kept) << given;
    }
}

TEST(Audio, WithoutOutputNothingPlaysAndNothingIsRecorded) {
    test::TempMachine machine;
    test::TempFolder folder;
    auto player = AudioPlayer::open(folder.write("a.wav", shortSound()), "effect");
    ASSERT_TRUE(player);
    // With noOutput set, playFromStart returns false and neither it nor stop journals anything.
    // Clearing the setting lets the next play record one event.
    setAudioNoOutput(true);
    EXPECT_FALSE(player->playFromStart());
    player->stop();
    EXPECT_TRUE(readJournal({}, "audio.").empty());

    setAudioNoOutput(false);
    EXPECT_TRUE(player->playFromStart());
    EXPECT_EQ(readJournal({}, "audio.play").size(), 1u);
}

TEST(Audio, TheHostHearsTheSoundsOnlyWhenTheMachineSaysSo) {
    test::TempMachine machine;
    test::TempFolder folder;
    // Shared, so the test can still read its calls after handing it to open.
    auto host = std::make_shared<RecordingHost>();
    auto player = AudioPlayer::open(folder.write("kivo-icon.wav", shortSound()), "effect", host);
    ASSERT_TRUE(player);
    player->setVolume(0.32);
    player->playFromStart();
    player->stop();
    // hostPlayback is off, so this play and stop reach only the journal.
    EXPECT_TRUE(host->calls.empty());

    setAudioHostPlayback(true);
    player->playFromStart();
    player->setVolume(0.16);
    player->stop();
    // The play carries the volume set before it (0.32). The change while playing is passed on as a
    // volume call for the same slot.
    EXPECT_EQ(host->calls, (std::vector<std::string>{"play kivo-icon.wav effect 0.320000", "volume effect 0.160000",
                                                     "stop effect"}));
    // Journalled either way.
    EXPECT_EQ(readJournal({}, "audio.play").size(), 2u);
}

// Both settings default to false, which is why the host test sees no calls until
// setAudioHostPlayback.
TEST(Audio, AFreshMachinePlaysOnlyInTheJournal) {
    test::TempMachine machine;
    auto settings = audioSettings();
    EXPECT_FALSE(settings.hostPlayback);
    EXPECT_FALSE(settings.noOutput);
}

} // namespace
} // namespace kivo::platform
