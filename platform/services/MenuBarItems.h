#pragma once

#include "platform/core/Journal.h"

#include <chrono>
#include <optional>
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
// a button ("pid", "label", "index"), the choice of a pop-up button's option or a list's row by its title
// (and "option"), and a slider moved to a value (and "value").
inline constexpr const char* windowControlPressedEvent = "window-control.pressed";
inline constexpr const char* windowControlChosenEvent = "window-control.chosen";
inline constexpr const char* windowControlSetEvent = "window-control.set";

// Each press or choice carries a "request" name of its own; the application answers it once, with
// whether it did what was asked and, when not, a sentence saying why ("request", "done", "reason"), as
// an Accessibility action returns an error to its caller.
inline constexpr const char* menuBarControlAnsweredEvent = "menu-bar.answered";
inline constexpr const char* windowControlAnsweredEvent = "window-control.answered";

struct ControlAnswer {
    bool done = false;
    std::string reason; // empty when done
};

void postMenuBarItemClick(pid_t application);
// Each returns the request's name, which its answer carries.
std::string postMenuBarControlPress(pid_t application, const std::string& label);
std::string postWindowControlPress(pid_t application, const std::string& label, int index);
std::string postWindowControlValue(pid_t application, const std::string& label, int index, double value);
std::string postWindowControlChoice(pid_t application, const std::string& label, int index, const std::string& option);

// Answers a press or choice (an event of one of the types above) on the journal; a request without a
// name is answered by nobody waiting, so nothing is posted.
void answerControlRequest(const JournalEvent& request, const ControlAnswer& answer);

// The answer to the named request from that process, posted after `from`, once it is there; none when
// it has not come within the bound or the process has ended without it.
std::optional<ControlAnswer> awaitControlAnswer(const std::string& answeredType, const std::string& request,
                                                pid_t answerer, JournalPosition from, std::chrono::milliseconds bound);

} // namespace kivo::platform
