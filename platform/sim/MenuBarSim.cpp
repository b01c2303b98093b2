/*
 * Registers two kivo-sim verbs, menu-bar and control, that ask an application to click its
 * menu-bar item or to act on a control with a given accessibility label in its menu-bar window or
 * its other windows. Each form finds the application with findApplication, reads the journal's
 * end, posts one request, and then, except for the plain click, waits for the application's answer
 * written after that journal position. Malformed arguments raise UsageError, while a missing or
 * failed answer raises runtime_error with the reason.
 */
#include "Sim.h"

#include "common/Text.h"
#include "platform/services/MenuBarItems.h"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

namespace kivo::sim {
namespace {

// A running process answers what it did with the request; a simulated application has no process to
// answer, so its request is only delivered.
void awaitAnswer(const platform::RunningApplication& target, const char* answeredType, const std::string& request,
                 platform::JournalPosition from) {
    if (target.simulated) return;
    // The wait starts at `from`, which was read before the request was posted, so an answer
    // written right after posting still falls inside the search.
    constexpr auto bound = std::chrono::minutes(1);
    auto answer = platform::awaitControlAnswer(answeredType, request, target.pid, from, bound);
    // An empty result means the minute passed with no matching answer, so the outcome of the
    // request is unknown rather than failed.
    if (!answer)
        throw std::runtime_error(std::to_string(target.pid) + " did not answer within a minute; nothing is known " +
                                 "to have happened");
    // If an answer arrives but reports that it was not done, its reason becomes the error, which
    // the help text below describes as exit status 1.
    if (!answer->done) throw std::runtime_error(answer->reason);
}

// Both registrations run during static initialization, and && makes the second one run only when
// the first returns true.
const bool registered =
    registerVerb({"menu-bar",
                  "  menu-bar click APP | press APP LABEL\n"
                  "                            click an application's menu-bar item (pid or bundle id), or press\n"
                  "                            the control with that accessibility label in its menu-bar window;\n"
                  "                            fails (status 1) when kivo finds no such control it can press",
                  [](const std::vector<std::string>& arguments) {
                      // The click form takes only APP; it posts the click and reports success at
                      // once, with no journal read and no wait for an answer.
                      if (arguments.size() == 2 && arguments[0] == "click") {
                          auto target = findApplication(arguments[1]);
                          platform::postMenuBarItemClick(target.pid);
                          std::cout << "Clicked the menu-bar item of " << target.pid << "\n";
                          return 0;
                      }
                      if (arguments.size() == 3 && arguments[0] == "press") {
                          auto target = findApplication(arguments[1]);
                          // The journal end must be read before the request is posted, or an
                          // answer written in between could sit before the search start and be
                          // missed.
                          auto from = platform::journalEnd();
                          auto request = platform::postMenuBarControlPress(target.pid, arguments[2]);
                          awaitAnswer(target, platform::menuBarControlAnsweredEvent, request, from);
                          std::cout << "Pressed \"" << arguments[2] << "\" in the menu-bar window of " << target.pid
                                    << "\n";
                          return 0;
                      }
                      // Any other shape ends here, for example "menu-bar press APP" with no label
                      // or "menu-bar click" with no application.
                      throw UsageError("menu-bar takes click APP or press APP LABEL");
                  }}) &&
    registerVerb({"control",
                  "  control press APP LABEL [N] | choose APP LABEL OPTION [N] | set APP LABEL VALUE [N]\n"
                  "                            press the button, choose the option (or the list's row) with that\n"
                  "                            title of the pop-up button (or list), or move the slider to VALUE,\n"
                  "                            with that accessibility label in the application's windows (the\n"
                  "                            Nth of those the user can reach, from 0); fails (status 1) when\n"
                  "                            kivo finds no such control the user can reach",
                  [](const std::vector<std::string>& arguments) {
                      // Reads the optional zero-based N at index `at` and returns 0 when it is
                      // absent; "2" gives 2, while "1001" or "x" throw a usage error.
                      auto place = [&](std::size_t at) {
                          if (arguments.size() <= at) return 0;
                          auto index = parseUInt32(arguments[at]);
                          if (!index || *index > 1000) throw UsageError("N must be a whole number from 0 to 1000");
                          return static_cast<int>(*index);
                      };
                      // press takes APP LABEL plus an optional N at index 3, so it accepts three
                      // or four arguments.
                      if ((arguments.size() == 3 || arguments.size() == 4) && arguments[0] == "press") {
                          auto target = findApplication(arguments[1]);
                          auto index = place(3);
                          auto from = platform::journalEnd();
                          auto request = platform::postWindowControlPress(target.pid, arguments[2], index);
                          awaitAnswer(target, platform::windowControlAnsweredEvent, request, from);
                          std::cout << "Pressed \"" << arguments[2] << "\" in the windows of " << target.pid << "\n";
                          return 0;
                      }
                      // choose puts the option title at index 3, which moves the optional N to
                      // index 4.
                      if ((arguments.size() == 4 || arguments.size() == 5) && arguments[0] == "choose") {
                          auto target = findApplication(arguments[1]);
                          auto index = place(4);
                          auto from = platform::journalEnd();
                          auto request =
                              platform::postWindowControlChoice(target.pid, arguments[2], index, arguments[3]);
                          awaitAnswer(target, platform::windowControlAnsweredEvent, request, from);
                          std::cout << "Chose \"" << arguments[3] << "\" in \"" << arguments[2] << "\" of "
                                    << target.pid << "\n";
                          return 0;
                      }
                      if ((arguments.size() == 4 || arguments.size() == 5) && arguments[0] == "set") {
                          // VALUE is checked before the application is looked up, and strtod must
                          // consume all of it and give a finite number: "0.5" passes, "0.5x" and
                          // "inf" fail. The empty check is needed because strtod on an empty
                          // string leaves end at the terminator.
                          char* end = nullptr;
                          const double value = std::strtod(arguments[3].c_str(), &end);
                          if (arguments[3].empty() || *end != '\0' || !std::isfinite(value))
                              throw UsageError("VALUE must be a number");
                          auto target = findApplication(arguments[1]);
                          auto index = place(4);
                          auto from = platform::journalEnd();
                          auto request = platform::postWindowControlValue(target.pid, arguments[2], index, value);
                          awaitAnswer(target, platform::windowControlAnsweredEvent, request, from);
                          std::cout << "Set \"" << arguments[2] << "\" of " << target.pid << " to " << arguments[3]
                                    << "\n";
                          return 0;
                      }
                      // Any other verb word or argument count ends here, for example "control set
                      // APP LABEL" with no value.
                      throw UsageError(
                          "control takes press APP LABEL [N], choose APP LABEL OPTION [N] or set APP LABEL VALUE [N]");
                  }});

} // namespace
} // namespace kivo::sim
