/*
 * Adapts the platform audio player to the bank's player interface. open asks the platform for a
 * player of the file, labelled with the slot's name and given the optional host output, then wraps
 * it. The wrapper forwards every call unchanged.
 */
#include "core/sounds/SoundPlayer.h"

#include "platform/services/Audio.h"

namespace kivo {

namespace {
class MachineSoundPlayer final : public SoundPlayer {
  public:
    explicit MachineSoundPlayer(std::unique_ptr<platform::AudioPlayer> player) : player_(std::move(player)) {}
    void setVolume(double volume) override { player_->setVolume(volume); }
    // A machine without output plays nothing and says nothing, like a missing file.
    void playFromStart() override { player_->playFromStart(); }
    void stop() override { player_->stop(); }

  private:
    std::unique_ptr<platform::AudioPlayer> player_;
};
} // namespace

std::unique_ptr<SoundPlayer> MachineSoundPlayers::open(const std::filesystem::path& file, SoundSlot slot) {
    auto player = platform::AudioPlayer::open(file, soundSlotName(slot), host_);
    // Null goes back to the bank, which then caches nothing for the name.
    if (!player) return nullptr;
    return std::make_unique<MachineSoundPlayer>(std::move(player));
}

} // namespace kivo
