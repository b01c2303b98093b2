#pragma once

#include "DisplayHelper.h"
#include "platform/core/Machine.h"
#include "platform/services/DisplayServer.h"

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace kivo::test::display {

struct HelperRun {
    int status = -1;
    std::string out;
    std::string err;
    std::vector<std::chrono::milliseconds> waits;
};

// Runs kivo-display-helper's command logic in this process; the waits between attempts are recorded
// and `duringWait` (when given) runs in their place.
inline HelperRun runHelper(const std::vector<std::string>& arguments,
                           const std::function<void()>& duringWait = nullptr) {
    HelperRun run;
    std::ostringstream out, err;
    platform::DisplayServer server(platform::machineRoot());
    displayhelper::Environment environment{server, out, err, [&](std::chrono::milliseconds delay) {
                                               run.waits.push_back(delay);
                                               if (duringWait) duringWait();
                                           }};
    run.status = displayhelper::run(arguments, environment);
    run.out = out.str();
    run.err = err.str();
    return run;
}

} // namespace kivo::test::display
