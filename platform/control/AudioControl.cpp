/*
 * Sets two audio switches in the audio service's stored state, each through updateState without a
 * machine root and without posting any event.
 */
#include "platform/control/AudioControl.h"

#include "platform/core/StateStore.h"
#include "platform/services/Audio.h"

namespace kivo::platform {

void setAudioHostPlayback(bool on) {
    updateState(audioService, [&](nlohmann::json& state) { state["hostPlayback"] = on; });
}

void setAudioNoOutput(bool on) {
    updateState(audioService, [&](nlohmann::json& state) { state["noOutput"] = on; });
}

} // namespace kivo::platform
