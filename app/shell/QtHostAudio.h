#pragma once

#include "platform/services/Audio.h"

#include <QObject>

#include <map>
#include <memory>
#include <string>

class QSoundEffect;

namespace kivo {

// The host's speakers, for a machine switched to host playback: one sound effect per output slot,
// driven on the main thread whatever thread plays.
class QtHostAudio final : public QObject, public platform::HostAudioOutput {
  public:
    // Made on the main thread. The last owner may let go on any thread; the object is then deleted on
    // the main thread.
    static std::shared_ptr<QtHostAudio> create();

    void play(const std::filesystem::path& file, const std::string& slot, double volume) override;
    void stop(const std::string& slot) override;
    void setVolume(const std::string& slot, double volume) override;

    // The slot's effect once something played there (main thread).
    const QSoundEffect* effect(const std::string& slot) const;

  private:
    QtHostAudio() = default;
    QSoundEffect* effectFor(const std::string& slot);

    std::map<std::string, QSoundEffect*> effects_;
};

} // namespace kivo
