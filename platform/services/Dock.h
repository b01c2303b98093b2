#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// The Dock's items as the machine shows them: one tile per running regular application with a Dock icon
// ("dockIcon" in its workspace entry; the icon stands for "dockPath" when that field is given, else for
// "bundlePath"), the Downloads folder, one tile per minimized window and the Trash,
// left to right along the bottom of the main screen. Frames are in the top-left space of the main
// display. The Dock's preferences are the "com.apple.dock" defaults domain (see ScreenLayout.h).

namespace kivo::platform {

inline constexpr const char* dockBundleIdentifier = "com.apple.dock";
// The Dock quit and the system started it again, reading its preferences afresh: {pid}.
inline constexpr const char* dockRestartedEvent = "dock.restarted";

struct DockItem {
    enum class Kind { application, folder, minimizedWindow, trash };
    Kind kind = Kind::application;
    std::string title;
    std::string url;          // the bundle's or folder's file URL, percent-escaped; empty for the Trash and a tile
    pid_t pid = 0;            // an application's, or a minimized window's owner
    std::uint32_t window = 0; // a minimized window's number
    double x = 0, y = 0, width = 0, height = 0;
    bool contains(double px, double py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

std::vector<DockItem> dockItems();
// The Dock's subrole names of the kinds ("AXApplicationDockItem", …).
std::string dockItemSubrole(DockItem::Kind kind);

} // namespace kivo::platform
