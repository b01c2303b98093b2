#pragma once

// Machine control of the audio output, for kivo-sim and tests.

namespace kivo::platform {

// Also play through the host's speakers.
void setAudioHostPlayback(bool on);
// Fault: the machine has no output device.
void setAudioNoOutput(bool on);

} // namespace kivo::platform
