#pragma once

#include "common/Scheduler.h"
#include "core/sounds/SoundPlayer.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace kivo {

inline constexpr const char* interfaceSoundsQueueLabel = "com.kivokit.app.interface-sounds";

// Player volume relative to the master volume, per slot.
inline constexpr double openingVolumeFactor = 0.25;
inline constexpr double effectVolumeFactor = 0.32;

// The players of the interface sounds: one cached player per file, created on first use and kept, and
// two slots (opening, effect) that each hold the player that last played there. Every player access
// runs on the bank's serial queue, so callers never wait for audio and the players need no lock.
class SoundBank {
  public:
    // The folder holds the sound files ("<name>.wav").
    SoundBank(Scheduler& queue, std::shared_ptr<SoundPlayers> players, std::filesystem::path folder);
    SoundBank(const SoundBank&) = delete;
    SoundBank& operator=(const SoundBank&) = delete;

    // Plays the file in the opening slot (open) or the effect slot, at the master volume times the slot's
    // factor, from its start. A file that is missing or cannot be opened plays nothing, is not cached
    // and is tried again next time.
    void play(std::string name, bool open, double masterVolume);
    // Sets the volume of the players in both slots (the Settings slider and the panel call it).
    void setVolume(double masterVolume);
    // Stops the players of both slots and empties them; the cache stays.
    void stopAll();

  private:
    // Lives as long as the tasks that use it, so a bank may go while its queue still runs them.
    struct State {
        std::shared_ptr<SoundPlayers> players;
        std::filesystem::path folder;
        std::map<std::string, std::unique_ptr<SoundPlayer>, std::less<>> cache;
        SoundPlayer* opening = nullptr;
        SoundPlayer* effect = nullptr;
    };
    static void playNow(State& state, const std::string& name, bool open, double masterVolume);

    Scheduler& queue_;
    std::shared_ptr<State> state_;
};

} // namespace kivo
