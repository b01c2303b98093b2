#pragma once

#include "platform/services/DisplayServer.h"

#include <optional>
#include <vector>

// What the window system leaves of each screen for windows: the menu bar at the top of every screen and,
// on the main screen, the Dock's reserve at its edge. All frames are in global points with the origin at
// the main screen's top-left corner and y growing downwards, as the screens' frames are.

namespace kivo::platform {

inline constexpr double menuBarHeight = 24;

struct ScreenRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ScreenRect&) const = default;
};

// Where the Dock sits and how much of the main screen it keeps, from the Dock's preferences
// ("com.apple.dock": "orientation" bottom|left|right, "tilesize" in points, default 48, "autohide").
// A hidden Dock keeps a thin strip where it appears.
struct DockReserve {
    enum class Edge { bottom, left, right };
    Edge edge = Edge::bottom;
    double thickness = 0;
};
DockReserve readDockReserve();
inline constexpr double defaultDockTileSize = 48;
inline constexpr double dockMargin = 16;         // the Dock's frame around its tiles
inline constexpr double hiddenDockThickness = 4; // what an auto-hidden Dock keeps

struct VisibleScreen {
    SimScreen screen;
    ScreenRect frame;
    ScreenRect visibleFrame;
    bool main = false;
};

ScreenRect visibleFrameOf(const SimScreen& screen, bool main, const DockReserve& dock);

// The screens in their order (the main screen first) with their visible frames.
std::vector<VisibleScreen> readVisibleScreens();

// The display of the main screen; nothing when no display shows an image.
std::optional<DisplayID> mainDisplayID();

} // namespace kivo::platform
