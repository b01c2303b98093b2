#pragma once

#include "common/Waiter.h"
#include "platform/services/DisplayServer.h"

#include <ostream>
#include <string>
#include <vector>

namespace kivo::displayhelper {

inline constexpr const char* usageLine =
    "Usage: kivo-display-helper list | on ID | off ID | restore ID | mode ID MODE | mirror ID SOURCE | origin ID X Y "
    "| layout ID X Y [ID X Y ...]\n";

struct Environment {
    platform::DisplayServer& server;
    std::ostream& out;
    std::ostream& err;
    // Waits between the attempts of on and restore.
    Waiter& waiter;
};

inline constexpr Seconds attemptPause{0.4};

// Runs one command (the arguments after the program name) and returns the exit status.
int run(const std::vector<std::string>& arguments, Environment& environment);

} // namespace kivo::displayhelper
