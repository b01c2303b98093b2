#pragma once

#include <string>
#include <sys/types.h>

namespace kivo::platform {

// What the system delivers to an application about its menu-bar item, through the journal: a click on
// the item ("pid"), and the Accessibility press of a control shown in the item's window, named by its
// accessibility label ("pid", "label").
inline constexpr const char* menuBarItemClickedEvent = "menu-bar.clicked";
inline constexpr const char* menuBarControlPressedEvent = "menu-bar.pressed";

void postMenuBarItemClick(pid_t application);
void postMenuBarControlPress(pid_t application, const std::string& label);

} // namespace kivo::platform
