#pragma once

#include "common/Wave.h"

#include <filesystem>
#include <memory>
#include <string>

// The machine's audio output. A sound that plays is recorded in the journal, so tests and kivo-sim see
// what a person would have heard; on a machine switched to host playback it is also handed to the host's
// speakers through an output the application provides (the platform library itself makes no sound).
//
// State: the machine's "audio.json" (service "audio"):
//
//   {"hostPlayback": false, "noOutput": false}
//
// Journal: "audio.play" {"file": PATH, "slot": NAME, "volume": 0...1} when a sound starts from the
// beginning, "audio.stop" {"file": PATH, "slot": NAME} when a playing sound is stopped.

namespace kivo::platform {

inline constexpr const char* audioService = "audio";
inline constexpr const char* audioPlayEvent = "audio.play";
inline constexpr const char* audioStopEvent = "audio.stop";

struct AudioSettings {
    // Also play through the host, for a person trying the application.
    bool hostPlayback = false;
    // Fault: the machine has no output device, so nothing plays and nothing says so.
    bool noOutput = false;
};

// The settings; kivo-sim and tests switch them with AudioControl.h.
AudioSettings audioSettings();

// Where sounds go on the host. Provided by the application; called on whatever thread plays the sound,
// so an implementation hands the work to its own thread and returns at once.
class HostAudioOutput {
  public:
    virtual ~HostAudioOutput() = default;
    virtual void play(const std::filesystem::path& file, const std::string& slot, double volume) = 0;
    virtual void stop(const std::string& slot) = 0;
    virtual void setVolume(const std::string& slot, double volume) = 0;
};

// A player of one sound file on a named output slot ("effect", "opening" …). Not thread-safe: one thread
// uses it at a time.
class AudioPlayer {
  public:
    // Reads and checks the file, ready to play. Nothing when it is missing, cannot be read or is not a
    // WAVE file the machine can play.
    static std::unique_ptr<AudioPlayer> open(const std::filesystem::path& file, std::string slot,
                                             std::shared_ptr<HostAudioOutput> host = {});

    const std::filesystem::path& file() const { return file_; }
    const std::string& slot() const { return slot_; }
    const WaveInfo& info() const { return info_; }

    // 0...1; a sound that plays follows the change.
    void setVolume(double volume);
    double volume() const { return volume_; }

    // Starts the sound from its beginning (restarting it when it plays). False, silently, when the
    // machine has no output.
    bool playFromStart();
    // Stops the sound when it plays.
    void stop();
    // Whether the sound was started and not stopped since (the player does not follow its end).
    bool isStarted() const { return started_; }

  private:
    AudioPlayer(std::filesystem::path file, std::string slot, WaveInfo info, std::shared_ptr<HostAudioOutput> host);

    std::filesystem::path file_;
    std::string slot_;
    WaveInfo info_;
    std::shared_ptr<HostAudioOutput> host_;
    double volume_ = 1.0;
    bool started_ = false;
    bool onHost_ = false;
};

} // namespace kivo::platform
