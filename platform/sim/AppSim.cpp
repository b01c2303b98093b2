/*
 * Adds one verb that sends the quit event to a running application and another that makes one
 * active, optionally as a left click at a point would. It also adds a show section listing running
 * applications and on-screen windows. findApplication turns the APP word, a pid or a bundle
 * identifier, into a running application for both verbs. A lookup failure throws a runtime error,
 * while a malformed argument throws UsageError.
 */
#include "Sim.h"

#include "common/Text.h"
#include "platform/control/WindowControl.h"
#include "platform/services/EventTaps.h"
#include "platform/services/Workspace.h"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

namespace kivo::sim {

// Text that parses as a whole number is always taken as a pid and matched against every listed
// application, terminated ones included. Any other text is a bundle identifier, matched only among
// applications that are not terminated, and the first match wins.
platform::RunningApplication findApplication(const std::string& name) {
    auto apps = platform::workspace::runningApplications();
    if (auto pid = parseInt32(name)) {
        for (const auto& app : apps)
            if (app.pid == *pid) return app;
        throw std::runtime_error("no running application with pid " + name);
    }
    for (const auto& app : apps)
        if (app.bundleIdentifier == name && !app.terminated) return app;
    throw std::runtime_error("no running application \"" + name + "\"");
}

namespace {

// Splits "X,Y" at its first comma: "10.5,20" gives (10.5, 20), while "1,2,3" fails because "2,3"
// is not wholly a number.
std::pair<double, double> pointArgument(const std::string& text) {
    auto comma = text.find(',');
    auto number = [&](const std::string& part) {
        char* end = nullptr;
        double value = std::strtod(part.c_str(), &end);
        // Rejects an empty part, any characters strtod left unread, and infinite or NaN values.
        if (part.empty() || *end != '\0' || !std::isfinite(value))
            throw UsageError("X,Y must be two numbers joined by a comma: \"" + text + "\"");
        return value;
    };
    // Without a comma, parsing an empty part throws the usage error, so a lone number such as "10"
    // is refused.
    if (comma == std::string::npos) number("");
    return {number(text.substr(0, comma)), number(text.substr(comma + 1))};
}

void showApplications(std::ostream& out) {
    auto apps = platform::workspace::runningApplications();
    if (apps.empty()) out << "  (none)\n";
    for (const auto& app : apps) {
        out << "  " << app.pid << " " << app.bundleIdentifier << " \"" << app.name << "\" "
            << platform::activationPolicyName(app.activationPolicy);
        if (app.active) out << " active";
        if (app.hidden) out << " hidden";
        if (app.terminated) out << " terminated";
        out << "\n";
    }
    // Windows follow the applications, and their heading is printed only when some window is on
    // screen.
    auto windows = platform::workspace::onScreenWindows();
    if (!windows.empty()) out << "  Windows, front to back:\n";
    for (const auto& window : windows)
        out << "    #" << window.number << " " << window.ownerName << " (" << window.ownerPid << ") \"" << window.title
            << "\" layer " << window.layer << "\n";
}

const bool registered = [] {
    registerVerb({"quit-app",
                  "  quit-app APP [--sender APP]  send the quit event to an application (pid or bundle id);\n"
                  "                               --sender com.apple.dock sends it as the Dock does",
                  [](const std::vector<std::string>& arguments) {
                      // Accepts just APP, or APP --sender APP; any other shape, including a
                      // missing sender value, is a usage error.
                      if (arguments.size() != 1 && !(arguments.size() == 3 && arguments[1] == "--sender"))
                          throw UsageError("quit-app takes APP [--sender APP]");
                      auto target = findApplication(arguments[0]);
                      // Without --sender, the quit event is sent from this process's own pid.
                      pid_t sender = arguments.size() == 3 ? findApplication(arguments[2]).pid : getpid();
                      platform::workspace::postQuitEvent(target.pid, sender);
                      std::cout << "Quit event sent to " << target.pid << " from " << sender << "\n";
                      return 0;
                  }});
    registerVerb({"activate-app",
                  "  activate-app APP [--click X,Y]\n"
                  "                            make an application active (pid or bundle id); --click: as a left\n"
                  "                            click at X,Y does (its menu-bar item, say): the pointer moves there\n"
                  "                            and the press is the application's current event",
                  [](const std::vector<std::string>& arguments) {
                      if (arguments.size() != 1 && !(arguments.size() == 3 && arguments[1] == "--click"))
                          throw UsageError("activate-app takes APP [--click X,Y]");
                      auto target = findApplication(arguments[0]);
                      if (arguments.size() == 1) {
                          platform::workspace::activate(target.pid);
                      } else {
                          auto [x, y] = pointArgument(arguments[2]);
                          // The pointer moves before activation, so its location matches the press
                          // passed as the application's current event.
                          platform::setPointerLocation(x, y);
                          platform::InputEvent press;
                          press.type = platform::InputEventType::leftMouseDown;
                          press.x = x;
                          press.y = y;
                          // Button number 0 goes with the leftMouseDown type set above.
                          press.setIntegerField(platform::inputField::mouseButtonNumber, 0);
                          platform::workspace::activate(target.pid, press);
                      }
                      std::cout << "Activated " << target.pid << "\n";
                      return 0;
                  }});
    // The show section is placed at 60.
    registerShowSection({60, "Running applications", showApplications});
    return true;
}();
} // namespace
} // namespace kivo::sim
