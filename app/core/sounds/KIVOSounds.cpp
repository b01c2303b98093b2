/*
 * Gates every interface sound before it reaches the sound bank. play checks the stored on switch
 * and then, for effects only, a shared throttle on the uptime clock, before handing the file name,
 * slot and clamped master volume to the bank, which plays it on its own queue. playWindowOpenSound
 * puts a longer interval of its own in front of the open sound, which skips the effect throttle.
 */
#include "core/sounds/KIVOSounds.h"

#include "common/Queues.h"
#include "platform/services/Audio.h"
#include "platform/services/Bundle.h"

#include <cmath>

namespace kivo {

KIVOSounds::KIVOSounds(KIVOSoundsEnvironment environment)
    : clock_(environment.clock), readDefault_(std::move(environment.readDefault)),
      bank_(environment.queue, std::move(environment.players), std::move(environment.folder)) {}

// Whole nanoseconds, so intervals that are equal on the clock compare equal.
std::int64_t KIVOSounds::now() const { return std::llround(clock_.uptime().count() * 1e9); }

void KIVOSounds::play(SoundKind kind) {
    if (!interfaceSoundsEnabled(readDefault_(interfaceSoundsEnabledKey))) return;
    bool open = kind == SoundKind::open;
    if (!open) {
        auto at = now();
        // Measured from the last effect that passed, not the last request: effects asked for at 0,
        // 0.1 and 0.2 s play at 0 and 0.2 s, since 0.1 s is under 0.11 s.
        if (lastEffect_ && at - *lastEffect_ < effectThrottleNanoseconds) return;
        // Passed even when the file then turns out to be missing.
        lastEffect_ = at;
    }
    bank_.play(soundFileName(kind), open, masterSoundVolume(readDefault_(soundVolumeKey)));
}

bool KIVOSounds::playWindowOpenSound() {
    auto at = now();
    // The time is recorded even while sounds are off, so a silent opening still blocks another one
    // for the next 1.5 s.
    if (lastMainWindowOpen_ && at - *lastMainWindowOpen_ <= windowOpenIntervalNanoseconds) return false;
    lastMainWindowOpen_ = at;
    play(SoundKind::open);
    return true;
}

std::unique_ptr<KIVOSounds> makeApplicationSounds(std::shared_ptr<platform::HostAudioOutput> host) {
    return std::make_unique<KIVOSounds>(KIVOSoundsEnvironment{
        .clock = systemClock(),
        .queue = serialQueue(interfaceSoundsQueueLabel),
        .players = std::make_shared<MachineSoundPlayers>(std::move(host)),
        .folder = platform::Bundle::main().resourcesPath() / soundsFolderName,
        .readDefault = applicationDefaultsReader(),
    });
}

} // namespace kivo
