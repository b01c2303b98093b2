#include "Sim.h"

#include "common/Text.h"
#include "platform/services/Workspace.h"

#include <iostream>
#include <unistd.h>

namespace kivo::sim {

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
                      if (arguments.size() != 1 && !(arguments.size() == 3 && arguments[1] == "--sender"))
                          throw UsageError("quit-app takes APP [--sender APP]");
                      auto target = findApplication(arguments[0]);
                      pid_t sender = arguments.size() == 3 ? findApplication(arguments[2]).pid : getpid();
                      platform::workspace::postQuitEvent(target.pid, sender);
                      std::cout << "Quit event sent to " << target.pid << " from " << sender << "\n";
                      return 0;
                  }});
    registerVerb({"activate-app", "  activate-app APP          make an application active (pid or bundle id)",
                  [](const std::vector<std::string>& arguments) {
                      if (arguments.size() != 1) throw UsageError("activate-app takes APP");
                      auto target = findApplication(arguments[0]);
                      platform::workspace::activate(target.pid);
                      std::cout << "Activated " << target.pid << "\n";
                      return 0;
                  }});
    registerShowSection({60, "Running applications", showApplications});
    return true;
}();
} // namespace
} // namespace kivo::sim
