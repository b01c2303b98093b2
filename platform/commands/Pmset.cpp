/*
 * Implements the two pmset forms the machine supports: "-g" prints the sleep-disabled level with
 * otherwise fixed settings, and "-a disablesleep 0|1" changes that level. A change is allowed only
 * when KIVO_SIM_EUID is "0", and it is then recorded in the journal on a best-effort basis.
 */
#include "Commands.h"

#include "platform/control/PowerControl.h"
#include "platform/core/Journal.h"
#include "platform/services/Power.h"

#include <cstdlib>
#include <iostream>

namespace kivo::fakecommands {
namespace {
// Only the privileged runner marks the command as running with account 0.
bool runsAsRoot() {
    const char* euid = std::getenv("KIVO_SIM_EUID");
    // Only the exact text "0" counts; an unset variable or any other value means not root.
    return euid && std::string(euid) == "0";
}

int pmset(const std::vector<std::string>& arguments) {
    if (arguments.size() == 1 && arguments[0] == "-g") {
        std::cout << "System-wide power settings:\n"
                  << " SleepDisabled\t\t" << platform::sleepDisabledLevel() << "\n"
                  << "Currently in use:\n"
                  << " standby              1\n"
                  << " sleep                1\n"
                  << " displaysleep         10\n"
                  << " disksleep            10\n"
                  << " womp                 1\n";
        return 0;
    }
    if (arguments.size() == 3 && arguments[0] == "-a" && arguments[1] == "disablesleep") {
        // The value is checked before the privilege test, so a bad value is reported even to a
        // caller that is not root.
        if (arguments[2] != "0" && arguments[2] != "1") {
            std::cerr << "pmset: disablesleep takes 0 or 1\n";
            return 1;
        }
        if (!runsAsRoot()) {
            std::cerr << "pmset: changing settings needs root privileges\n";
            return 1;
        }
        int level = arguments[2] == "1" ? 1 : 0;
        platform::setSleepDisabledLevel(level);
        // The setting has changed: a journal that cannot take the record does not make that untrue.
        platform::tryPostJournalEvent("power.sleepDisabled", {{"level", level}});
        return 0;
    }
    std::cerr << "Usage: pmset -g | pmset -a disablesleep 0|1\n";
    return 1;
}

const bool registered = registerCommand("pmset", pmset);
} // namespace
} // namespace kivo::fakecommands
