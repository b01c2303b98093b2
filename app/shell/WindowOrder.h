#pragma once

#include "platform/services/EventTaps.h"
#include "platform/services/ScreenLayout.h"
#include "shell/AppWindows.h"

#include <cstdint>
#include <optional>
#include <sys/types.h>
#include <vector>

// Keeping the application's windows where they were in the stacking order when a click on the menu-bar
// item makes it active (activation would bring them in front of the windows that covered them).

namespace kivo {

// The least height of the menu-bar strip; a screen whose visible frame starts lower keeps more.
inline constexpr double leastMenuBarStripHeight = 24;

// Whether the event is a left or right press or release (types 1 to 4) and the pointer, in the top-left
// space of the main display, is in the menu-bar strip at the top of the first screen whose frame holds it.
bool isMouseEventInMenuBar(std::optional<platform::InputEventType> event, double pointerX, double pointerY,
                           const std::vector<platform::VisibleScreen>& screens);

// A press of any mouse button: what closes a popup it lands outside of.
bool isMouseDown(platform::InputEventType type);

// One entry of the window server's list as the walk needs it; a number or owner may be missing.
struct WindowListEntry {
    int layer = 0;
    std::optional<std::uint32_t> number;
    std::optional<pid_t> ownerPid;
};

// A window of the application and the number of the window of another application that was above it.
struct WindowOrderPair {
    std::uintptr_t window = 0;
    std::uint32_t below = 0;
    bool operator==(const WindowOrderPair&) const = default;
};

// Walks the list front to back over normal-level windows: each of the given windows (matched by number)
// that some window of another process covers is paired with the last such window seen. A window already
// in front of every other process's window is left out.
std::vector<WindowOrderPair> windowOrderSnapshot(const std::vector<AppWindow>& windows,
                                                 const std::vector<WindowListEntry>& list, pid_t self);

// The order in which activation brings the visible standard windows forward, back to front: they keep
// their stacking (the numbers of the window server's list, front to back; a window not yet listed counts as
// frontmost), each window's dialogs come directly after it, and the window group of the modal dialog (a
// sheet, an alert, a file chooser) comes last, so that dialog ends in front and takes the keys.
std::vector<std::uintptr_t> raiseOrder(const std::vector<AppWindow>& windows,
                                       const std::vector<std::uint32_t>& listFrontToBack, std::uintptr_t modal);

} // namespace kivo
