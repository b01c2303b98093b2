#pragma once

#include <string>
#include <sys/types.h>

namespace kivo::platform {

// What the system delivers to an application about its menu-bar item, through the journal: a click on
// the item ("pid"), and the Accessibility press of a control shown in the item's window, named by its
// accessibility label ("pid", "label").
inline constexpr const char* menuBarItemClickedEvent = "menu-bar.clicked";
inline constexpr const char* menuBarControlPressedEvent = "menu-bar.pressed";

// Accessibility actions on the controls of the application's windows, each named by its accessibility
// label (or its title) and, where several carry it, its place among them from 0 ("index"): the press of
// a button ("pid", "label", "index"), the choice of a pop-up button's option by its title (and "option").
inline constexpr const char* windowControlPressedEvent = "window-control.pressed";
inline constexpr const char* windowControlChosenEvent = "window-control.chosen";

void postMenuBarItemClick(pid_t application);
void postMenuBarControlPress(pid_t application, const std::string& label);
void postWindowControlPress(pid_t application, const std::string& label, int index);
void postWindowControlChoice(pid_t application, const std::string& label, int index, const std::string& option);

} // namespace kivo::platform
