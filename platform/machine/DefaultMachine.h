#pragma once

#include <filesystem>

// The default machine a fresh folder is created with. Only the platform library (which creates a
// machine on first use) and the simulator side see these.

namespace kivo::platform {

// Creates a complete machine in the folder: every service's default state (or an empty machine: no
// displays, devices, applications or permissions), the system command links, and "machine.json" last, so
// a folder without it is incomplete and is created again.
void createMachine(const std::filesystem::path& root, bool empty);
// Present in a machine folder while createMachine has not finished.
inline constexpr const char* creatingMarker = ".creating";

// Writes the default state of every service into a fresh machine folder (all but "machine.json").
void writeDefaultMachine(const std::filesystem::path& root, bool empty);

// Each service's writer, called from writeDefaultMachine; each works on the given root only.
// The built-in panel and one external monitor.
void writeDefaultDisplays(const std::filesystem::path& root, bool empty);
// The built-in display at level 0.75, every entry point present.
void writeDefaultBrightness(const std::filesystem::path& root, bool empty);
// The external monitor with the default VCP values, every entry point present.
void writeDefaultDDC(const std::filesystem::path& root, bool empty);
void writeDefaultHardwareBrightness(const std::filesystem::path& root, bool empty);
// The built-in keyboard, one external keyboard and one mouse; two enabled keyboard layouts.
void writeDefaultKeyboardsAndInputSources(const std::filesystem::path& root, bool empty);
// Three ordinary applications with windows and Dock icons, and the Dock.
void writeDefaultApplications(const std::filesystem::path& root, bool empty);
// Normal sleep, no fault.
void writeDefaultPower(const std::filesystem::path& root, bool empty);
// A GPU device; the built-in display shows extended dynamic range.
void writeDefaultGraphics(const std::filesystem::path& root, bool empty);
// Nothing playing, no info dictionary, the framework present.
void writeDefaultNowPlaying(const std::filesystem::path& root, bool empty);

} // namespace kivo::platform
