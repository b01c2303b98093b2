/*
 * Plays a WAVE file on a named slot by recording each start and stop in the journal and, when the
 * machine's audio settings ask for host playback and a host output was given, also passing play,
 * stop and volume to that output. The audio settings are read at every start, so a change to them
 * takes effect at the next playFromStart. stop acts only on a started player and clears onHost_,
 * so setVolume reaches the host only between a host start and the following stop.
 */
#include "platform/services/Audio.h"

#include "common/AtomicFile.h"
#include "platform/core/Journal.h"
#include "platform/core/StateStore.h"

#include <algorithm>
#include <cmath>

namespace kivo::platform {

namespace {
// std::clamp returns NaN unchanged, so NaN is mapped to 0 first; for example 1.7 becomes 1.0 and
// -0.2 becomes 0.0.
double clampedVolume(double volume) { return std::isnan(volume) ? 0.0 : std::clamp(volume, 0.0, 1.0); }

// A journal that cannot be written loses the record, not the sound.
void record(const char* type, const nlohmann::json& data) {
    try {
        postJournalEvent(type, data);
    } catch (const std::exception&) {
    }
}
} // namespace

AudioSettings audioSettings() {
    auto state = readState(audioService);
    return {booleanField(state, "hostPlayback", false), booleanField(state, "noOutput", false)};
}

std::unique_ptr<AudioPlayer> AudioPlayer::open(const std::filesystem::path& file, std::string slot,
                                               std::shared_ptr<HostAudioOutput> host) {
    // A missing file and a read failure both end with no player, so the caller cannot tell them
    // apart.
    std::optional<std::string> bytes;
    try {
        bytes = readFileIfExists(file);
    } catch (const FileError&) {
        return nullptr;
    }
    if (!bytes) return nullptr;
    auto info = parseWave(*bytes);
    if (!info) return nullptr;
    // The constructor is private, so std::make_unique cannot call it here.
    return std::unique_ptr<AudioPlayer>(new AudioPlayer(file, std::move(slot), *info, std::move(host)));
}

AudioPlayer::AudioPlayer(std::filesystem::path file, std::string slot, WaveInfo info,
                         std::shared_ptr<HostAudioOutput> host)
    : file_(std::move(file)), slot_(std::move(slot)), info_(info), host_(std::move(host)) {}

void AudioPlayer::setVolume(double volume) {
    volume_ = clampedVolume(volume);
    if (started_ && onHost_) host_->setVolume(slot_, volume_);
}

bool AudioPlayer::playFromStart() {
    AudioSettings settings;
    try {
        settings = audioSettings();
    } catch (const std::exception&) {
        // A damaged machine file leaves the output as it is by default.
    }
    if (settings.noOutput) {
        // Clearing this makes isStarted report false after a start that had no output.
        started_ = false;
        return false;
    }
    started_ = true;
    record(audioPlayEvent, {{"file", file_.string()}, {"slot", slot_}, {"volume", volume_}});
    // Worked out again at every start, so a host started earlier is used only while the settings
    // still ask for host playback.
    onHost_ = settings.hostPlayback && host_;
    if (onHost_) host_->play(file_, slot_, volume_);
    return true;
}

void AudioPlayer::stop() {
    if (!started_) return;
    started_ = false;
    record(audioStopEvent, {{"file", file_.string()}, {"slot", slot_}});
    if (onHost_) host_->stop(slot_);
    onHost_ = false;
}

} // namespace kivo::platform
