#pragma once

#include "platform/services/EventTaps.h"

#include <filesystem>
#include <string>
#include <sys/types.h>

// Machine control of the input devices' live state, for kivo-sim and tests.

namespace kivo::platform {

// Keeps the HID state current for an event a device is about to deliver: a button press holds the
// button and its release lets it go (the pointer and the modifier keys: WindowControl.h).
void recordDeviceInput(const std::filesystem::path& root, const InputEvent& event);
// One of the input faults of InputState.h.
void setInputFault(const std::filesystem::path& root, const std::string& fault, bool on);
// Disables every event tap of the process, as the system does with taps that are too slow.
void disableEventTaps(const std::filesystem::path& root, pid_t pid);

} // namespace kivo::platform
