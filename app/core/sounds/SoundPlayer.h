#pragma once

#include "core/sounds/SoundKind.h"

#include <filesystem>
#include <memory>

namespace kivo::platform {
class HostAudioOutput;
}

namespace kivo {

// One prepared sound file. Used on the sound bank's queue only.
class SoundPlayer {
  public:
    virtual ~SoundPlayer() = default;
    virtual void setVolume(double volume) = 0;
    // Rewinds to the start and plays; a sound that still plays starts over.
    virtual void playFromStart() = 0;
    virtual void stop() = 0;
};

// Makes the bank's players.
class SoundPlayers {
  public:
    virtual ~SoundPlayers() = default;
    // A player prepared to play the file in the slot; nothing when the file is missing or cannot be
    // opened.
    virtual std::unique_ptr<SoundPlayer> open(const std::filesystem::path& file, SoundSlot slot) = 0;
};

// Players on the machine's audio output, optionally also heard through the host.
class MachineSoundPlayers final : public SoundPlayers {
  public:
    explicit MachineSoundPlayers(std::shared_ptr<platform::HostAudioOutput> host = {}) : host_(std::move(host)) {}
    std::unique_ptr<SoundPlayer> open(const std::filesystem::path& file, SoundSlot slot) override;

  private:
    std::shared_ptr<platform::HostAudioOutput> host_;
};

} // namespace kivo
