#include "Sim.h"

#include "common/Text.h"
#include "platform/services/MenuBarItems.h"

#include <iostream>

namespace kivo::sim {
namespace {

const bool registered =
    registerVerb({"menu-bar",
                  "  menu-bar click APP | press APP LABEL\n"
                  "                            click an application's menu-bar item (pid or bundle id), or press\n"
                  "                            the control with that accessibility label in its menu-bar window",
                  [](const std::vector<std::string>& arguments) {
                      if (arguments.size() == 2 && arguments[0] == "click") {
                          auto target = findApplication(arguments[1]);
                          platform::postMenuBarItemClick(target.pid);
                          std::cout << "Clicked the menu-bar item of " << target.pid << "\n";
                          return 0;
                      }
                      if (arguments.size() == 3 && arguments[0] == "press") {
                          auto target = findApplication(arguments[1]);
                          platform::postMenuBarControlPress(target.pid, arguments[2]);
                          std::cout << "Pressed \"" << arguments[2] << "\" in the menu-bar window of " << target.pid
                                    << "\n";
                          return 0;
                      }
                      throw UsageError("menu-bar takes click APP or press APP LABEL");
                  }}) &&
    registerVerb({"control",
                  "  control press APP LABEL [N] | choose APP LABEL OPTION [N]\n"
                  "                            press the button, or choose the option with that title of the\n"
                  "                            pop-up button, with that accessibility label in the application's\n"
                  "                            windows (the Nth of those the user can reach, from 0)",
                  [](const std::vector<std::string>& arguments) {
                      auto place = [&](std::size_t at) {
                          if (arguments.size() <= at) return 0;
                          auto index = parseUInt32(arguments[at]);
                          if (!index || *index > 1000) throw UsageError("N must be a whole number from 0 to 1000");
                          return static_cast<int>(*index);
                      };
                      if ((arguments.size() == 3 || arguments.size() == 4) && arguments[0] == "press") {
                          auto target = findApplication(arguments[1]);
                          platform::postWindowControlPress(target.pid, arguments[2], place(3));
                          std::cout << "Pressed \"" << arguments[2] << "\" in the windows of " << target.pid << "\n";
                          return 0;
                      }
                      if ((arguments.size() == 4 || arguments.size() == 5) && arguments[0] == "choose") {
                          auto target = findApplication(arguments[1]);
                          platform::postWindowControlChoice(target.pid, arguments[2], place(4), arguments[3]);
                          std::cout << "Chose \"" << arguments[3] << "\" in \"" << arguments[2] << "\" of "
                                    << target.pid << "\n";
                          return 0;
                      }
                      throw UsageError("control takes press APP LABEL [N] or choose APP LABEL OPTION [N]");
                  }});

} // namespace
} // namespace kivo::sim
