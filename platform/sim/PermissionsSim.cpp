/*
 * Lets kivo-sim grant or revoke the simulated Accessibility and Input Monitoring permissions and
 * make the tccutil reset command fail or hang. It also prints these settings in the Permissions
 * show section. Both the verb and the section work on the machine root from machineRoot, and the
 * section reads the stored "permissions" state, the input-monitoring grant time and the reset
 * fault.
 */
#include "Sim.h"

#include "platform/control/PrivacyControl.h"
#include "platform/core/Machine.h"
#include "platform/core/StateStore.h"

#include <iostream>

namespace kivo::sim {
namespace {
using platform::PrivacyService;
using platform::ResetCommandFault;

PrivacyService serviceNamed(const std::string& name) {
    if (name == "accessibility") return PrivacyService::accessibility;
    // The command-line name input-monitoring maps to the listenEvent service.
    if (name == "input-monitoring") return PrivacyService::listenEvent;
    throw UsageError("the permission is accessibility or input-monitoring, not \"" + name + "\"");
}

const char* label(PrivacyService service) {
    return service == PrivacyService::accessibility ? "Accessibility" : "Input Monitoring";
}

int permissions(const std::vector<std::string>& arguments) {
    auto root = platform::machineRoot();
    if (arguments.size() == 2 && (arguments[0] == "grant" || arguments[0] == "revoke")) {
        auto service = serviceNamed(arguments[1]);
        bool grant = arguments[0] == "grant";
        platform::setPrivacyPermission(root, service, grant);
        std::cout << label(service) << (grant ? " granted" : " revoked") << "\n";
        return 0;
    }
    // "off" clears the fault by setting it to none.
    if (arguments.size() == 3 && arguments[0] == "fault" && arguments[1] == "tccutil") {
        const auto& fault = arguments[2];
        if (fault == "fail")
            platform::setResetCommandFault(root, ResetCommandFault::fail);
        else if (fault == "hang")
            platform::setResetCommandFault(root, ResetCommandFault::hang);
        else if (fault == "off")
            platform::setResetCommandFault(root, ResetCommandFault::none);
        else
            throw UsageError("the tccutil fault is fail, hang or off");
        std::cout << "tccutil fault: " << fault << "\n";
        return 0;
    }
    throw UsageError("expected grant|revoke accessibility|input-monitoring, or fault tccutil fail|hang|off");
}

void showPermissions(std::ostream& out) {
    auto root = platform::machineRoot();
    auto state = platform::readState("permissions");
    // Missing fields count as false, so a fresh state shows both permissions as not granted.
    out << "  Accessibility: " << (platform::booleanField(state, "accessibility", false) ? "granted" : "not granted")
        << "\n";
    out << "  Input Monitoring: "
        << (platform::booleanField(state, "inputMonitoring", false) ? "granted" : "not granted");
    // The grant time is shown only when one is recorded.
    if (auto at = platform::inputMonitoringGrantTime(root))
        out << " (at " << *at << " s since boot; processes started before then need a restart)";
    out << "\n";
    switch (platform::resetCommandFault(root)) {
    case ResetCommandFault::fail: out << "  tccutil: fails\n"; break;
    case ResetCommandFault::hang: out << "  tccutil: hangs\n"; break;
    // No fault prints no tccutil line at all.
    case ResetCommandFault::none: break;
    }
}

const bool registered = [] {
    registerVerb({"permissions",
                  "  permissions grant|revoke accessibility|input-monitoring\n"
                  "  permissions fault tccutil fail|hang|off   make the permission reset command fail or hang",
                  permissions});
    // Order 10 puts permissions before the other sections registered here, which use 60 to 90.
    registerShowSection({10, "Permissions", showPermissions});
    return true;
}();
} // namespace
} // namespace kivo::sim
