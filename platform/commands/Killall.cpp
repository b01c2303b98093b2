#include "Commands.h"

#include "platform/core/Journal.h"
#include "platform/services/Dock.h"
#include "platform/services/Workspace.h"

#include <iostream>

namespace kivo::fakecommands {
namespace {

// "killall NAME": ends the running applications of that process name. The system starts the Dock again
// at once, so killing it is how its preferences are applied; each restart is entered in the journal.
// Only the Dock can be ended this way on the simulated machine.
int killByName(const std::vector<std::string>& arguments) {
    if (arguments.size() != 1 || arguments.front().empty() || arguments.front().front() == '-') {
        std::cerr << "usage: killall procname\n";
        return 1;
    }
    bool matched = false;
    for (const auto& app : platform::workspace::runningApplications(platform::dockBundleIdentifier)) {
        if (app.terminated || app.name != arguments.front()) continue;
        matched = true;
        platform::postJournalEvent(platform::dockRestartedEvent, {{"pid", app.pid}});
    }
    if (!matched) {
        std::cerr << "No matching processes belonging to you were found\n";
        return 1;
    }
    return 0;
}

const bool registered = registerCommand("killall", killByName);

} // namespace
} // namespace kivo::fakecommands
