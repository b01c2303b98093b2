#include "BrightnessHelper.h"

#include "support/TestSupport.h"

#include "common/VirtualTime.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kivo::test {
namespace {

struct CommandRun {
    int status = -1;
    std::string out, err;
    double waited = 0; // virtual seconds the run spent in its waiter
};

// The tool's command logic in this process, on the machine of KIVO_PLATFORM_ROOT and virtual time.
CommandRun runCommand(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "kivo-brightness-helper");
    std::ostringstream out, err;
    VirtualScheduler scheduler;
    VirtualWaiter waiter(scheduler);
    const auto start = scheduler.clock().uptime();
    brightnesshelper::Environment environment{out, err, waiter};
    CommandRun run;
    run.status = brightnesshelper::runBrightnessCommand(arguments, environment);
    run.out = out.str();
    run.err = err.str();
    run.waited = (scheduler.clock().uptime() - start).count();
    return run;
}

TEST(BrightnessCommand, DdcPausesRunOnTheInjectedClock) {
    const std::string healthy = "{\"hardware\":true,\"value\":0.5,\"max\":100}\n";
    const std::string unreadable = "{\"hardware\":true,\"value\":null,\"max\":null}\n";
    struct Row {
        const char* name;
        std::vector<std::string> fault; // a kivo-sim command, or none
        std::vector<std::string> arguments;
        std::string out;
        double waited;
    };
    const std::vector<Row> rows = {
        {"service display", {}, {"probe", "1"}, "{\"hardware\":true,\"value\":0.75,\"max\":null}\n", 0},
        {"one reply", {}, {"probe", "2"}, healthy, 0.05},
        // Each failed attempt waited for its reply, then rested before the next.
        {"two lost replies",
         {"ddc", "fail-first", "2", "2"},
         {"probe", "2"},
         healthy,
         0.05 + 0.04 + 0.05 + 0.04 + 0.05},
        // A write that fails waits for no reply.
        {"transfers fail", {"ddc", "fault", "2", "transfer-failure", "on"}, {"probe", "2"}, unreadable, 0.08},
        {"five controls", {}, {"controls", "2"}, "", 5 * 0.05},
        {"write only", {}, {"set-vcp", "2", "18", "40"}, "ok\n", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempMachine machine;
        if (!row.fault.empty()) {
            ASSERT_EQ(runSim(row.fault).status, 0);
        }
        auto run = runCommand(row.arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        if (!row.out.empty()) {
            EXPECT_EQ(run.out, row.out);
        }
        EXPECT_NEAR(run.waited, row.waited, 1e-9);
    }
}

} // namespace
} // namespace kivo::test
