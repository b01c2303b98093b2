#pragma once

#include "common/Clock.h"
#include "common/Scheduler.h"
#include "core/sounds/SoundBank.h"
#include "core/sounds/SoundKind.h"
#include "core/sounds/SoundSettings.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace kivo::platform {
class HostAudioOutput;
}

namespace kivo {

struct KIVOSoundsEnvironment {
    const Clock& clock;                    // uptime: the throttle and the window-open rule
    Scheduler& queue;                      // the bank's serial queue
    std::shared_ptr<SoundPlayers> players; // makes the bank's players
    std::filesystem::path folder;          // where the sound files are (the bundle's "KIVOSounds")
    DefaultsReader readDefault;            // the application's user defaults
};

// The one player of the interface sounds. Any component asks it to play a kind; it decides from the
// user's settings and a short throttle whether the sound plays, and at which volume. Confined to the
// main thread; the players work on the bank's queue.
class KIVOSounds {
  public:
    // Effects (every kind but open) closer together than this play once.
    static constexpr std::int64_t effectThrottleNanoseconds = 110'000'000;
    // The window-open sound plays only when strictly more than this has passed since the last one.
    static constexpr std::int64_t windowOpenIntervalNanoseconds = 1'500'000'000;

    explicit KIVOSounds(KIVOSoundsEnvironment environment);
    KIVOSounds(const KIVOSounds&) = delete;
    KIVOSounds& operator=(const KIVOSounds&) = delete;

    // Reads the application's defaults at most twice: whether sounds are on, then the master volume.
    void play(SoundKind kind);
    // The window-open rule of the two places that open the main window: plays the open sound unless
    // one played in the last 1.5 s. True when the rule let it through (it still plays nothing while
    // sounds are off).
    bool playWindowOpenSound();

    SoundBank& bank() { return bank_; }

  private:
    std::int64_t now() const;

    const Clock& clock_;
    DefaultsReader readDefault_;
    SoundBank bank_;
    // Uptime in nanoseconds; nothing is the distant past.
    std::optional<std::int64_t> lastEffect_;
    std::optional<std::int64_t> lastMainWindowOpen_;
};

// The application's instance: real time, the serial queue "com.kivokit.app.interface-sounds", the
// sounds of the main bundle, the application's defaults and the machine's audio output (also heard
// through the host when given one and the machine says so). Its owner keeps it for the whole run.
std::unique_ptr<KIVOSounds> makeApplicationSounds(std::shared_ptr<platform::HostAudioOutput> host = {});

} // namespace kivo
