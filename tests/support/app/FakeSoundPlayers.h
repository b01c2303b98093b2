#pragma once

#include "common/VirtualTimeEnvironment.h"
#include "core/sounds/KIVOSounds.h"
#include "core/sounds/SoundPlayer.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kivo::test {

// Sound players that only keep a record: which files were opened, and what each player was told, by the
// file's name without folder and extension ("kivo-button").
class FakeSoundPlayers : public SoundPlayers {
  public:
    struct Player {
        SoundSlot slot = SoundSlot::effect;
        double volume = 1.0;
        bool playing = false;
        int plays = 0;
    };

    // Names whose files are missing: opening them gives nothing.
    std::set<std::string> missing;
    // Every open attempt, found or not.
    std::vector<std::string> openAttempts;
    // "play NAME" and "stop NAME", in order.
    std::vector<std::string> calls;
    std::map<std::string, Player> players;

    std::unique_ptr<SoundPlayer> open(const std::filesystem::path& file, SoundSlot slot) override {
        auto name = file.stem().string();
        openAttempts.push_back(name);
        if (missing.count(name)) return nullptr;
        players[name].slot = slot;
        return std::make_unique<Recording>(*this, name);
    }

    // The names played, in order.
    std::vector<std::string> played() const {
        std::vector<std::string> names;
        for (const auto& call : calls)
            if (call.rfind("play ", 0) == 0) names.push_back(call.substr(5));
        return names;
    }

  private:
    class Recording : public SoundPlayer {
      public:
        Recording(FakeSoundPlayers& owner, std::string name) : owner_(owner), name_(std::move(name)) {}
        void setVolume(double volume) override { owner_.players[name_].volume = volume; }
        void playFromStart() override {
            auto& player = owner_.players[name_];
            player.playing = true;
            ++player.plays;
            owner_.calls.push_back("play " + name_);
        }
        void stop() override {
            owner_.players[name_].playing = false;
            owner_.calls.push_back("stop " + name_);
        }

      private:
        FakeSoundPlayers& owner_;
        std::string name_;
    };
};

// The sounds' environment on a test's virtual time: decisions on its clock, the bank on its serial queue
// "com.kivokit.app.interface-sounds", the files in a folder that need not exist for fake players.
inline KIVOSoundsEnvironment soundsEnvironment(VirtualTimeEnvironment& time, std::shared_ptr<SoundPlayers> players,
                                               DefaultsReader readDefault,
                                               std::filesystem::path folder = "/bundle/KIVOSounds") {
    return KIVOSoundsEnvironment{
        .clock = time.clock(),
        .queue = time.serial(interfaceSoundsQueueLabel),
        .players = std::move(players),
        .folder = std::move(folder),
        .readDefault = std::move(readDefault),
    };
}

} // namespace kivo::test
