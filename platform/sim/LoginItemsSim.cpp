/*
 * Implements the login-items verb and the Login items show section for the simulated machine's
 * login item. spelled and statusSpelled translate between LoginItemStatus values and the
 * hyphenated words used on the command line. Each verb form calls one platform login-item function
 * under machineRoot(), and the registration runs during static initialization at the end.
 */
#include "Sim.h"

#include "platform/control/LoginItemsControl.h"
#include "platform/core/Machine.h"

#include <iostream>

namespace kivo::sim {
namespace {
using platform::LoginItemStatus;

// "not-registered" and the other statuses as kivo-sim spells them.
std::string spelled(LoginItemStatus status) {
    switch (status) {
    case LoginItemStatus::notRegistered: return "not-registered";
    case LoginItemStatus::enabled: return "enabled";
    case LoginItemStatus::requiresApproval: return "requires-approval";
    case LoginItemStatus::notFound: return "not-found";
    }
    // Reached only when the status matches none of the four cases, and then reports
    // not-registered.
    return "not-registered";
}

// Reverses spelled by trying each of the four statuses in turn, so the two functions always agree.
// Any other word, including one in a different case, gives nullopt.
std::optional<LoginItemStatus> statusSpelled(const std::string& text) {
    for (auto status : {LoginItemStatus::notRegistered, LoginItemStatus::enabled, LoginItemStatus::requiresApproval,
                        LoginItemStatus::notFound})
        if (spelled(status) == text) return status;
    return std::nullopt;
}

int loginItems(const std::vector<std::string>& arguments) {
    auto root = platform::machineRoot();
    // An empty argument list becomes the empty word, matches no form and ends in the usage error.
    // Every form also checks its exact argument count, so extra arguments fall through to that
    // error as well.
    const std::string what = arguments.empty() ? "" : arguments[0];
    if (what == "status" && arguments.size() == 1) {
        // The status is read through loginItems::mainAppStatus, not through root.
        std::cout << spelled(platform::loginItems::mainAppStatus()) << "\n";
        return 0;
    }
    if (what == "set" && arguments.size() == 2) {
        auto status = statusSpelled(arguments[1]);
        if (!status) throw UsageError("the status is not-registered, enabled, requires-approval or not-found");
        platform::setLoginItemStatus(root, *status);
        std::cout << "Login item: " << arguments[1] << "\n";
        return 0;
    }
    if (what == "approve" && arguments.size() == 1) {
        // When approveLoginItem reports nothing to approve, this prints a message and exits with
        // status 1 instead of raising a usage error.
        if (!platform::approveLoginItem(root)) {
            std::cerr << "kivo-sim login-items: no login item waits for approval\n";
            return 1;
        }
        std::cout << "Login item: enabled\n";
        return 0;
    }
    if (what == "require-approval" && arguments.size() == 2 && (arguments[1] == "on" || arguments[1] == "off")) {
        platform::setLoginItemApprovalRequired(root, arguments[1] == "on");
        std::cout << "Registrations " << (arguments[1] == "on" ? "wait for approval" : "take effect at once") << "\n";
        return 0;
    }
    if (what == "fail" && arguments.size() == 3 && (arguments[1] == "register" || arguments[1] == "unregister")) {
        platform::setLoginItemFailure(root, arguments[1], arguments[2]);
        std::cout << arguments[1] << " fails with \"" << arguments[2] << "\"\n";
        return 0;
    }
    // fail off clears both failures by passing nullopt for register and for unregister.
    if (what == "fail" && arguments.size() == 2 && arguments[1] == "off") {
        platform::setLoginItemFailure(root, "register", std::nullopt);
        platform::setLoginItemFailure(root, "unregister", std::nullopt);
        std::cout << "register and unregister succeed\n";
        return 0;
    }
    throw UsageError("expected status, set STATUS, approve, require-approval on|off, fail register|unregister TEXT "
                     "or fail off");
}

void showLoginItems(std::ostream& out) {
    auto root = platform::machineRoot();
    out << "  kivo: " << spelled(platform::loginItems::mainAppStatus()) << "\n";
    if (platform::loginItemApprovalRequired(root)) out << "  Registrations wait for approval\n";
    // Only operations with a failure text set get a line.
    for (const char* operation : {"register", "unregister"})
        if (auto failure = platform::loginItemFailure(root, operation))
            out << "  " << operation << " fails: " << *failure << "\n";
}

// Registers the verb and its show section during static initialization, and the constant exists
// only to trigger that run.
const bool registered = [] {
    registerVerb({"login-items",
                  "  login-items status | set not-registered|enabled|requires-approval|not-found | approve\n"
                  "  login-items require-approval on|off | fail register|unregister TEXT | fail off",
                  loginItems});
    registerShowSection({65, "Login items", showLoginItems});
    return true;
}();
} // namespace
} // namespace kivo::sim
