/*
 * Adds the "system-version" and "appearance" verbs and the "System" and "Screens" sections of
 * "show" to the kivo-sim registry at program start. Each verb first checks its arguments. It may
 * then write a new value into the machine at its root, and it always prints the value read back,
 * so a set and a plain read print in the same form.
 */
#include "Sim.h"

#include "platform/control/SystemAppearanceControl.h"
#include "platform/control/SystemVersionControl.h"
#include "platform/core/Machine.h"
#include "platform/services/ScreenLayout.h"

#include <iostream>

namespace kivo::sim {
namespace {

// Prints a rectangle as "X,Y WxH"; a frame at 0,25 that is 1440 wide and 875 tall prints as "0,25
// 1440x875".
std::ostream& operator<<(std::ostream& out, const platform::ScreenRect& rect) {
    return out << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height;
}

void showScreens(std::ostream& out) {
    auto screens = platform::readVisibleScreens();
    // An empty list still gets a line, so the section never appears blank under its title.
    if (screens.empty()) out << "  (none)\n";
    for (const auto& screen : screens)
        out << "  #" << screen.screen.number << " \"" << screen.screen.localizedName << "\""
            << (screen.main ? " main" : "") << ": frame " << screen.frame << ", visible " << screen.visibleFrame
            << "\n";
}

const char* appearanceName() { return platform::systemAppearanceIsDark() ? "dark" : "light"; }

void showSystem(std::ostream& out) {
    out << "  Version " << platform::systemVersion() << "\n";
    out << "  Appearance " << appearanceName() << "\n";
}

// Runs once during static initialization; the registry lives in function-local statics, so
// registering works whatever order the program's files are initialized in.
const bool registered = [] {
    registerVerb({"system-version", "  system-version [VERSION]  print or set the operating system version (26.0)",
                  [](const std::vector<std::string>& arguments) {
                      if (arguments.size() > 1) throw UsageError("system-version takes at most a VERSION");
                      if (arguments.size() == 1) {
                          try {
                              platform::setSystemVersion(platform::machineRoot(), arguments[0]);
                          } catch (const std::invalid_argument& error) {
                              throw UsageError(error.what());
                          }
                      }
                      std::cout << platform::systemVersion() << "\n";
                      return 0;
                  }});
    registerVerb({"appearance", "  appearance [light|dark]  print or set the system's light or dark mode",
                  [](const std::vector<std::string>& arguments) {
                      if (arguments.size() > 1 ||
                          (arguments.size() == 1 && arguments[0] != "light" && arguments[0] != "dark"))
                          throw UsageError("appearance takes light or dark");
                      if (arguments.size() == 1)
                          platform::setSystemAppearanceDark(platform::machineRoot(), arguments[0] == "dark");
                      std::cout << appearanceName() << "\n";
                      return 0;
                  }});
    // The section orders sort the show summary: 5 puts System before Screens at 22.
    registerShowSection({5, "System", showSystem});
    registerShowSection({22, "Screens", showScreens});
    return true;
}();
} // namespace
} // namespace kivo::sim
