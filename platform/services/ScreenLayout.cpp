/*
 * Computes each screen's usable area from the screen list and the Dock's preferences.
 * readDockReserve turns the preferences into an edge and a thickness. visibleFrameOf removes the
 * menu bar from a frame, and on the main screen also the Dock. readVisibleScreens applies both to
 * every screen and treats the first as main.
 */
#include "platform/services/ScreenLayout.h"

#include "platform/services/UserDefaults.h"

#include <algorithm>

namespace kivo::platform {

DockReserve readDockReserve() {
    UserDefaults dock("com.apple.dock");
    // The Dock as it is now: a file that could not be read before is read again.
    dock.reread();
    DockReserve reserve;
    // Any orientation other than left or right, including none, leaves the Dock at the bottom.
    auto orientation = dock.string("orientation").value_or("bottom");
    if (orientation == "left") reserve.edge = DockReserve::Edge::left;
    if (orientation == "right") reserve.edge = DockReserve::Edge::right;
    if (dock.boolean("autohide").value_or(false)) {
        reserve.thickness = hiddenDockThickness;
    } else {
        auto tile = dock.number("tilesize").value_or(defaultDockTileSize);
        // The tile size is clamped to 16 to 128 before the margin is added: 48 gives 64, and 200
        // gives 144.
        reserve.thickness = std::clamp(tile, 16.0, 128.0) + dockMargin;
    }
    return reserve;
}

ScreenRect visibleFrameOf(const SimScreen& screen, bool main, const DockReserve& dock) {
    ScreenRect frame{screen.x, screen.y + menuBarHeight, screen.width, std::max(0.0, screen.height - menuBarHeight)};
    if (!main) return frame;
    // The Dock never takes more than the menu bar left. For example, a bottom Dock of 64 on a 1440
    // by 900 main screen leaves y 24 and height 812.
    double thickness = std::min(dock.thickness, dock.edge == DockReserve::Edge::bottom ? frame.height : frame.width);
    switch (dock.edge) {
    case DockReserve::Edge::bottom: frame.height -= thickness; break;
    case DockReserve::Edge::left:
        frame.x += thickness;
        frame.width -= thickness;
        break;
    case DockReserve::Edge::right: frame.width -= thickness; break;
    }
    return frame;
}

std::vector<VisibleScreen> readVisibleScreens() {
    auto screens = readScreens();
    auto dock = readDockReserve();
    std::vector<VisibleScreen> result;
    for (std::size_t i = 0; i < screens.size(); ++i) {
        VisibleScreen entry;
        entry.screen = screens[i];
        entry.main = i == 0;
        entry.frame = {screens[i].x, screens[i].y, screens[i].width, screens[i].height};
        entry.visibleFrame = visibleFrameOf(screens[i], entry.main, dock);
        result.push_back(std::move(entry));
    }
    return result;
}

std::optional<DisplayID> mainDisplayID() {
    auto screens = readScreens();
    if (screens.empty()) return std::nullopt;
    return screens.front().number;
}

} // namespace kivo::platform
