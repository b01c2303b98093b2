#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// Windows that processes keep above other content (the brightness overlays), one record per window,
// grouped by the process that owns it. A process's records disappear with the process.
//
// State: the machine's "overlays.json" (service "overlays"):
//
//   {"processes": {"PID": {"tool": NAME, "start": TICKS, "windows": {"NAME": WINDOW, ...}}}}
//
// Frames are in the screens' global coordinates (origin of the main screen at 0, 0; y grows downward).

namespace kivo::platform {

// The extended-range drawing view inside an overlay window.
struct OverlayBoostView {
    bool hidden = false;
    bool paused = false;
    std::array<double, 4> clearColor{0, 0, 0, 1}; // red, green, blue, alpha
    std::string compositingFilter;                // "multiply", or empty for none
    int framesPerSecond = 0;
    bool extendedDynamicRange = true;
    bool operator==(const OverlayBoostView&) const = default;
};

struct OverlayWindow {
    std::uint32_t displayID = 0;
    double x = 0, y = 0, width = 0, height = 0;
    int level = 0;
    unsigned collectionBehavior = 0;
    bool visible = false;
    bool ignoresMouseEvents = true;
    bool sharedOnScreenCapture = false;
    std::optional<double> dimAlpha; // the black dimming view's opacity, when the window has one
    std::optional<OverlayBoostView> boost;
    // The window's own opacity, when it fades (the brightness indicator).
    std::optional<double> alpha;
    // The level an indicator window shows, 0 to 1.
    std::optional<double> value;
    bool operator==(const OverlayWindow&) const = default;
};

struct ProcessOverlays {
    pid_t pid = 0;
    std::string tool;
    std::map<std::string, OverlayWindow> windows;
};

// Records (or replaces) a window of the calling process under a name of its choosing.
void publishOverlayWindow(const std::string& name, const OverlayWindow& window);
void removeOverlayWindow(const std::string& name);

// Every live process's windows, by process ID.
std::vector<ProcessOverlays> readOverlayWindows();

// Journal event of a change of the active space (the overlays re-place their windows).
inline constexpr const char* activeSpaceChangedEvent = "workspace.activeSpaceChanged";

} // namespace kivo::platform
