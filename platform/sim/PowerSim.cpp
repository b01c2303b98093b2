/*
 * Registers three verbs: power, session and machine. They post sleep, wake and session events and
 * set the sleep-disable level, the sudoers rule, pending sudo failures, the administrator prompt
 * answer, the screen lock and the user account name. A Power show section reads these back. Under
 * power, one argument names an event, two name a setting, and any other count is a usage error.
 * The path printed after "rule install" comes from the user account name, so "machine user"
 * changes what that command reports.
 */
#include "Sim.h"

#include "common/Text.h"
#include "platform/control/PowerControl.h"
#include "platform/control/SessionControl.h"
#include "platform/core/Journal.h"
#include "platform/core/Machine.h"
#include "platform/core/Paths.h"
#include "platform/services/Power.h"

#include <iostream>

namespace kivo::sim {
namespace {
int power(const std::vector<std::string>& arguments) {
    auto root = platform::machineRoot();
    if (arguments.size() == 1) {
        const auto& what = arguments[0];
        if (what == "sleep") {
            platform::sleepMachine(root);
            std::cout << "The machine is going to sleep\n";
        } else if (what == "wake") {
            platform::wakeMachine(root);
            std::cout << "The machine woke\n";
        } else if (what == "screens-wake") {
            platform::wakeScreens(root);
            std::cout << "The screens woke\n";
        } else if (what == "session-active") {
            platform::activateSession(root);
            std::cout << "The session became active\n";
        } else {
            throw UsageError("unknown power event \"" + what + "\"");
        }
        return 0;
    }
    // Any count other than one or two arguments is rejected here, before either argument is read.
    if (arguments.size() != 2)
        throw UsageError("expected sleep, wake, screens-wake, session-active, sleep-disabled LEVEL, "
                         "rule install|remove, admin-prompt allow|cancel|hang or sudo-fail N");
    const auto& what = arguments[0];
    const auto& value = arguments[1];
    if (what == "sleep-disabled") {
        // LEVEL may be any 32-bit integer, negative ones included.
        auto level = parseInt32(value);
        if (!level) throw UsageError("LEVEL must be an integer");
        platform::setSleepDisabledLevel(*level);
        std::cout << "SleepDisabled " << *level << "\n";
        return 0;
    }
    if (what == "rule") {
        if (value == "install") {
            platform::installSudoersRule();
            // The printed path is built from the current user account name.
            std::cout << "Installed " << platform::sudoersRulePlatformPath(platform::userAccountName()) << "\n";
        } else if (value == "remove") {
            platform::removeSudoersRule();
            std::cout << "Removed the sleep rule\n";
        } else {
            throw UsageError("rule takes install or remove");
        }
        return 0;
    }
    if (what == "admin-prompt") {
        // Only allow, cancel and hang are passed on; the word itself is stored as the answer.
        if (value != "allow" && value != "cancel" && value != "hang")
            throw UsageError("admin-prompt takes allow, cancel or hang");
        platform::setAdminPromptAnswer(value);
        std::cout << "The administrator prompt will "
                  << (value == "hang"    ? "stay unanswered"
                      : value == "allow" ? "be allowed"
                                         : "be cancelled")
                  << "\n";
        return 0;
    }
    if (what == "sudo-fail") {
        auto count = parseInt32(value);
        // Negative counts are refused, and 0 is accepted.
        if (!count || *count < 0) throw UsageError("N must be a whole number, 0 or more");
        platform::setSudoFailures(*count);
        std::cout << "sudo fails the next " << *count << " command runs\n";
        return 0;
    }
    throw UsageError("unknown power setting \"" + what + "\"");
}

int session(const std::vector<std::string>& arguments) {
    // resign is handled separately because it posts a session event rather than setting the lock.
    if (arguments.size() == 1 && arguments[0] == "resign") {
        platform::resignSession(platform::machineRoot());
        std::cout << "The session resigned active\n";
        return 0;
    }
    if (arguments.size() != 1 || (arguments[0] != "lock" && arguments[0] != "unlock"))
        throw UsageError("session takes lock, unlock or resign");
    bool lock = arguments[0] == "lock";
    platform::setScreenLocked(platform::machineRoot(), lock);
    std::cout << (lock ? "The screen is locked\n" : "The screen is unlocked\n");
    return 0;
}

void showPower(std::ostream& out) {
    out << "  SleepDisabled: " << platform::sleepDisabledLevel() << "\n";
    auto rules = platform::installedSudoersRules();
    if (rules.empty()) out << "  Sleep rule: not installed\n";
    for (const auto& rule : rules) {
        auto host = platform::resolvePlatformPath(rule);
        std::error_code error;
        // Keeps the permission and special bits and prints them as four octal digits, so a 0440
        // file shows 0440. A failed status call sets error instead of throwing.
        auto mode = static_cast<unsigned>(std::filesystem::status(host, error).permissions()) & 07777;
        char modeText[8];
        std::snprintf(modeText, sizeof modeText, "%04o", mode);
        out << "  Sleep rule: " << rule << " (owner " << platform::fileOwner(host) << ", mode " << modeText << ")\n";
    }
    out << "  sudo failures pending: " << platform::sudoFailuresRemaining() << "\n";
    out << "  Administrator prompt: " << platform::adminPromptAnswer() << "\n";
    // Each recorded power assertion is shown as a caffeinate command line with its arguments and
    // pid.
    for (const auto& [pid, arguments] : platform::powerAssertions()) {
        out << "  Assertion: caffeinate";
        for (const auto& argument : arguments) out << " " << argument;
        out << " (pid " << pid << ")\n";
    }
    out << "  " << (platform::machineAsleep() ? "Asleep" : "Awake") << ", screen "
        << (platform::screenLocked() ? "locked" : "unlocked") << "\n";
}

const bool registered = [] {
    registerVerb({"power",
                  "  power sleep-disabled LEVEL | rule install|remove | sudo-fail N | admin-prompt allow|cancel|hang\n"
                  "                            set the sleep-disable setting, the sudoers rule, make sudo fail,\n"
                  "                            answer the administrator prompt\n"
                  "  power sleep|wake|screens-wake|session-active   post a sleep, wake or session event",
                  power});
    registerVerb(
        {"session", "  session lock|unlock|resign  lock or unlock the screen, or switch to another user", session});
    // machine user NAME sets the account name that the sudoers rule path is built from.
    registerVerb({"machine", "  machine user NAME         set the short name of the machine's user account",
                  [](const std::vector<std::string>& arguments) {
                      if (arguments.size() != 2 || arguments[0] != "user") throw UsageError("machine takes user NAME");
                      platform::setUserAccountName(arguments[1]);
                      std::cout << "The user account is " << arguments[1] << "\n";
                      return 0;
                  }});
    // Order 60 places Power before the graphics sections, which start at 70.
    registerShowSection({60, "Power", showPower});
    return true;
}();
} // namespace
} // namespace kivo::sim
