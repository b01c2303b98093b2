#include "Sim.h"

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
                  }});

} // namespace
} // namespace kivo::sim
