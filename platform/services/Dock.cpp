/*
 * Builds the Dock's tiles from the "workspace" state snapshot. Applications come first, then the
 * Downloads folder, then the minimized windows, then the Trash. The tiles are laid out as one
 * gapless row of equal squares, centred along the bottom of the first screen readScreens()
 * returns. Tile size comes from the Dock's "tilesize" default, read afresh on each call. With no
 * screen, the items come back with zero frames.
 */
#include "platform/services/Dock.h"

#include "platform/core/StateStore.h"
#include "platform/services/DisplayServer.h"
#include "platform/services/ScreenLayout.h"
#include "platform/services/UserDefaults.h"

#include <algorithm>
#include <cctype>

namespace kivo::platform {

namespace {
// A file URL as the Dock gives it: every byte outside the unreserved set and "/" percent-escaped.
std::string fileURL(const std::string& path) {
    // Each escaped byte becomes "%" and two uppercase hex digits, high nibble first: a space
    // (0x20) gives "%20". Every byte of a multi-byte UTF-8 character is escaped separately.
    static const char* hex = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 0xF];
        }
    }
    return url;
}
} // namespace

std::string dockItemSubrole(DockItem::Kind kind) {
    switch (kind) {
    case DockItem::Kind::application: return "AXApplicationDockItem";
    case DockItem::Kind::folder: return "AXFolderDockItem";
    case DockItem::Kind::minimizedWindow: return "AXMinimizedWindowDockItem";
    case DockItem::Kind::trash: return "AXTrashDockItem";
    }
    // Reached only for a value outside the four listed kinds.
    return "";
}

std::vector<DockItem> dockItems() {
    const auto shared = readStateSnapshot("workspace");
    const auto& state = *shared;
    std::vector<DockItem> items;
    for (const auto& app : arrayField(state, "applications")) {
        // Both flags default to false, so an entry without "dockIcon" is left out and one without
        // "terminated" counts as running.
        if (!booleanField(app, "dockIcon", false) || booleanField(app, "terminated", false)) continue;
        DockItem item;
        item.title = stringField(app, "name", "");
        item.pid = integerField<pid_t>(app, "pid", 0);
        // Kept in the Dock from "dockPath" when the running copy lives elsewhere (a copy run from a disk
        // image or a quarantine folder).
        item.url = fileURL(stringField(app, "dockPath", stringField(app, "bundlePath", "")));
        items.push_back(std::move(item));
    }
    items.push_back({DockItem::Kind::folder, "Downloads", fileURL("/Users/user/Downloads"), 0, 0});
    for (const auto& window : arrayField(state, "windows")) {
        if (!booleanField(window, "minimized", false)) continue;
        items.push_back({DockItem::Kind::minimizedWindow, stringField(window, "title", ""), "",
                         integerField<pid_t>(window, "ownerPid", 0), integerField<std::uint32_t>(window, "number", 0)});
    }
    items.push_back({DockItem::Kind::trash, "Trash", "", 0, 0});

    // Layout needs a screen; with none, every frame stays 0, 0, 0, 0, so contains() is false
    // everywhere.
    auto screens = readScreens();
    if (screens.empty()) return items;
    const auto& main = screens.front();
    UserDefaults preferences(dockBundleIdentifier);
    preferences.reread();
    // The preference is clamped before use: a stored 200 gives 128 and a stored 8 gives 16. A
    // missing value falls back to defaultDockTileSize.
    double tile = std::clamp(preferences.number("tilesize").value_or(defaultDockTileSize), 16.0, 128.0);
    // The row is centred on the main screen. For a screen at x 0 with width 1512, tile 64 and 5
    // items, left = 756 - 160 = 596.
    double left = main.x + main.width / 2 - tile * static_cast<double>(items.size()) / 2;
    double top = main.y + main.height - tile - dockMargin / 2;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Tiles touch edge to edge; since contains() is half-open, a point on a shared edge
        // belongs only to the right-hand tile.
        items[i].x = left + tile * static_cast<double>(i);
        items[i].y = top;
        items[i].width = tile;
        items[i].height = tile;
    }
    return items;
}

} // namespace kivo::platform
