#pragma once

#include "DisplayHelper.h"
#include "common/VirtualTime.h"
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

// Waits on a virtual clock, recording each wait and running `duringWait` (when given) in it.
class RecordingWaiter final : public Waiter {
  public:
    RecordingWaiter(std::vector<std::chrono::milliseconds>& waits, const std::function<void()>& duringWait)
        : waits_(waits), duringWait_(duringWait) {}
    const Clock& clock() const override { return clock_; }
    void wait(Seconds delay) override {
        waits_.push_back(std::chrono::round<std::chrono::milliseconds>(delay));
        if (duringWait_) duringWait_();
        clock_.advance(delay);
    }

  private:
    std::vector<std::chrono::milliseconds>& waits_;
    const std::function<void()>& duringWait_;
    VirtualClock clock_;
};

// Runs kivo-display-helper's command logic in this process; the waits between attempts are recorded
// and `duringWait` (when given) runs in their place.
inline HelperRun runHelper(const std::vector<std::string>& arguments,
                           const std::function<void()>& duringWait = nullptr) {
    HelperRun run;
    std::ostringstream out, err;
    platform::DisplayServer server(platform::machineRoot());
    RecordingWaiter waiter(run.waits, duringWait);
    displayhelper::Environment environment{server, out, err, waiter};
    run.status = displayhelper::run(arguments, environment);
    run.out = out.str();
    run.err = err.str();
    return run;
}

} // namespace kivo::test::display
