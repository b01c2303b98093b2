#include "Commands.h"

#include "platform/control/PrivacyControl.h"
#include "platform/core/Journal.h"
#include "platform/core/Machine.h"

#include <iostream>
#include <unistd.h>

namespace kivo::fakecommands {
namespace {
using platform::ResetCommandFault;

// "tccutil reset SERVICE [BUNDLE]": forgets the user's decision on a permission. The machine keeps one
// decision per permission (kivo's), so the bundle identifier is recorded but does not select anything.
// Every run is entered in the journal with its result.
int tccutil(const std::vector<std::string>& arguments) {
    if ((arguments.size() != 2 && arguments.size() != 3) || arguments[0] != "reset") {
        std::cerr << "Usage: tccutil reset SERVICE [BUNDLE_ID]\n";
        return 1;
    }
    const auto& name = arguments[1];
    auto service = platform::privacyServiceFromName(name);
    if (!service) {
        std::cerr << "tccutil: No such service \"" << name << "\"\n";
        return 1;
    }
    std::string bundle = arguments.size() == 3 ? arguments[2] : "";
    auto root = platform::machineRoot();
    auto event = [&](const char* result) {
        return nlohmann::json{{"service", name}, {"bundle", bundle}, {"result", result}};
    };
    auto record = [&](const char* result) {
        platform::postJournalEvent(root, platform::privacyResetEvent, event(result));
    };
    ResetCommandFault fault = ResetCommandFault::none;
    try {
        fault = platform::resetCommandFault(root);
    } catch (const platform::MachineError& error) {
        // A permissions record that cannot be read resets nothing; the run is entered all the same.
        platform::tryPostJournalEvent(root, platform::privacyResetEvent, event("failed"));
        std::cerr << "tccutil: Failed to reset " << name << ": " << error.what() << "\n";
        return 1;
    }
    switch (fault) {
    case ResetCommandFault::fail:
        record("failed");
        std::cerr << "tccutil: Failed to reset " << name << "\n";
        return 1;
    case ResetCommandFault::hang:
        record("hanging");
        for (;;) pause(); // until the caller gives up and ends it
    case ResetCommandFault::none: break;
    }
    platform::resetPrivacyPermission(root, *service);
    // The permission is reset: a record that cannot be written does not undo that.
    platform::tryPostJournalEvent(root, platform::privacyResetEvent, event("reset"));
    std::cout << "Reset " << name << (bundle.empty() ? std::string() : " for " + bundle) << "\n";
    return 0;
}

const bool registered = registerCommand("tccutil", tccutil);
} // namespace
} // namespace kivo::fakecommands
