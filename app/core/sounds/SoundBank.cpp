/*
 * Every piece of player work runs as a task on the serial queue. The public calls only post a task
 * that holds its own reference to the shared state, so that state outlives the bank while tasks
 * are pending. playNow opens and caches one player per name on first use, sets its volume and
 * moves it into its slot. Exceptions inside a task are swallowed there.
 */
#include "core/sounds/SoundBank.h"

#include "core/sounds/SoundKind.h"

#include <exception>

namespace kivo {

SoundBank::SoundBank(Scheduler& queue, std::shared_ptr<SoundPlayers> players, std::filesystem::path folder)
    : queue_(queue), state_(std::make_shared<State>()) {
    state_->players = std::move(players);
    state_->folder = std::move(folder);
}

void SoundBank::play(std::string name, bool open, double masterVolume) {
    queue_.post([state = state_, name = std::move(name), open, masterVolume] {
        try {
            playNow(*state, name, open, masterVolume);
        } catch (const std::exception&) {
            // A sound that fails plays nothing and reports nothing.
        }
    });
}

void SoundBank::playNow(State& state, const std::string& name, bool open, double masterVolume) {
    auto cached = state.cache.find(name);
    if (cached == state.cache.end()) {
        auto file = state.folder / (name + "." + soundFileExtension);
        auto player = state.players->open(file, open ? SoundSlot::opening : SoundSlot::effect);
        if (!player) return;
        cached = state.cache.emplace(name, std::move(player)).first;
    }
    SoundPlayer* player = cached->second.get();
    // At a master volume of 0.5, an effect plays at 0.16 and the open sound at 0.125.
    player->setVolume(masterVolume * (open ? openingVolumeFactor : effectVolumeFactor));
    SoundPlayer*& slot = open ? state.opening : state.effect;
    // When the same player is replayed, stop is skipped, because playFromStart already starts it
    // over.
    if (slot && slot != player) slot->stop();
    slot = player;
    player->playFromStart();
}

void SoundBank::setVolume(double masterVolume) {
    queue_.post([state = state_, masterVolume] {
        try {
            if (state->opening) state->opening->setVolume(masterVolume * openingVolumeFactor);
            if (state->effect) state->effect->setVolume(masterVolume * effectVolumeFactor);
        } catch (const std::exception&) {
        }
    });
}

void SoundBank::stopAll() {
    queue_.post([state = state_] {
        try {
            if (state->opening) state->opening->stop();
            if (state->effect) state->effect->stop();
        } catch (const std::exception&) {
        }
        // The slots are cleared outside the try, so they empty even when a stop throws.
        state->opening = nullptr;
        state->effect = nullptr;
    });
}

} // namespace kivo
