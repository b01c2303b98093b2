/*
 * Runs the brightness helper's command logic in this process against a temporary machine, with
 * time made virtual so that DDC waits can be measured exactly. runCommand builds the tool's
 * Environment from string streams and a VirtualWaiter, then reports the exit status, both outputs
 * and the virtual seconds the run waited. The first test injects DDC faults through the simulator
 * and checks the total time spent on replies and retries. The second test overwrites one state
 * file at a time with a damaged form and checks the exact status, output and error text of each
 * command. Each row starts from a fresh or restored machine, so damage and faults do not carry
 * over from one row to the next.
 */
#include "BrightnessHelper.h"

#include "support/TestSupport.h"

#include "common/VirtualTime.h"
#include "platform/core/StateStore.h"
#include "platform/services/BrightnessService.h"
#include "platform/services/DdcMonitor.h"
#include "platform/services/DisplayServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace kivo::test {
namespace {

// Outcome of one in-process run, filled in by runCommand.
struct CommandRun {
    int status = -1;
    std::string out, err;
    double waited = 0; // virtual seconds the run spent in its waiter
};

// The tool's command logic in this process, on the machine of KIVO_PLATFORM_ROOT and virtual time.
CommandRun runCommand(std::vector<std::string> arguments) {
    // Puts the program name first, so the list has the shape of a process's argument vector.
    arguments.insert(arguments.begin(), "kivo-brightness-helper");
    std::ostringstream out, err;
    // A fresh scheduler for each run, so the waited time counts only this run's waits.
    VirtualScheduler scheduler;
    VirtualWaiter waiter(scheduler);
    const auto start = scheduler.clock().uptime();
    brightnesshelper::Environment environment{out, err, waiter};
    CommandRun run;
    run.status = brightnesshelper::runBrightnessCommand(arguments, environment);
    run.out = out.str();
    run.err = err.str();
    // The difference between the uptimes before and after the run is the total virtual wait; the
    // waiter is the only thing here that advances this clock.
    run.waited = (scheduler.clock().uptime() - start).count();
    return run;
}

// For "two lost replies" the expected total is 0.05 + 0.04 + 0.05 + 0.04 + 0.05 = 0.23 seconds:
// two waits for a reply that never came, each followed by a rest, then one answered attempt.
// Display 1 and the write-only command wait 0 seconds.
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
        // A new machine for each row, so a fault injected for one row is gone by the next.
        TempMachine machine;
        if (!row.fault.empty()) {
            // ASSERT ends the test if the simulator rejects the fault, because the timings below
            // would then mean nothing.
            ASSERT_EQ(runSim(row.fault).status, 0);
        }
        auto run = runCommand(row.arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        // An empty expected output leaves the output unchecked, as in the controls row.
        if (!row.out.empty()) {
            EXPECT_EQ(run.out, row.out);
        }
        // The tolerance absorbs rounding in sums such as 0.05 + 0.04.
        EXPECT_NEAR(run.waited, row.waited, 1e-9);
    }
}

// The ways a machine file is found damaged.
enum class Damage { garbage, notAnObject, wrongTypes, missing, unreadable };

// Labels a damage form for the trace messages.
std::string nameOf(Damage damage) {
    switch (damage) {
    case Damage::garbage: return "garbage";
    case Damage::notAnObject: return "not an object";
    case Damage::wrongTypes: return "wrong types";
    case Damage::missing: return "missing";
    case Damage::unreadable: return "unreadable";
    }
    // Reached only for a value that is none of the enumerators.
    return {};
}

// Replaces one service's state file with the chosen damaged form. wrongTypes.at throws for a
// service that has no entry in the map.
void damage(const std::filesystem::path& root, const std::string& service, Damage how) {
    const auto file = platform::stateFile(root, service);
    // Values of the wrong type where each service keeps its own.
    const std::map<std::string, std::string> wrongTypes = {
        {platform::displaysService, R"({"displays": [{"id": "one", "online": "yes", "builtin": 1}]})"},
        {platform::brightnessService, R"({"framework": "yes", "displays": {"1": {"level": "bright"}}})"},
        {platform::ddcService,
         R"({"entryPoints": [], "monitors": {"2": {"vcp": {"16": {"current": "x"}}, "faults": 7}}})"},
    };
    // remove_all rather than remove, because the unreadable form leaves a directory at the file's
    // path. After this call the missing form needs no further step.
    std::filesystem::remove_all(file);
    switch (how) {
    case Damage::garbage: std::ofstream(file) << "{\"displays\": [tru"; break;
    case Damage::notAnObject: std::ofstream(file) << "[1, 2]"; break;
    case Damage::wrongTypes: std::ofstream(file) << wrongTypes.at(service); break;
    case Damage::missing: break;
    // A directory where the file should be cannot be read as a file.
    case Damage::unreadable: std::filesystem::create_directory(file); break;
    }
}

// Each row names a damaged service, the forms of damage that share one outcome, and the commands
// run against it. Some commands are checked only for the forms where their result is shown to be
// the same.
TEST(BrightnessCommand, DamagedMachineFilesAreReportedInTheToolsOwnWords) {
    // The tool's own message plus the newline it prints after it.
    const std::string notOnline = std::string(brightnesshelper::notOnlineMessage) + "\n";
    const std::string serviceUnreadable = "{\"hardware\":true,\"value\":null,\"max\":null}\n";
    const std::string ddcHealthy = "{\"hardware\":true,\"value\":0.5,\"max\":100}\n";
    const std::string noDDC = "{\"hardware\":false,\"value\":null,\"max\":null}\n";
    struct Expectation {
        std::vector<std::string> arguments;
        int status;
        std::string out, err;
    };
    struct Row {
        std::string service;
        std::vector<Damage> forms;
        std::vector<Expectation> runs;
    };
    // The three forms that leave no readable object at all. wrongTypes and missing get their own
    // rows: a missing brightness file reads as level 1.0, and a missing DDC file leaves DDC
    // healthy.
    const std::vector<Damage> broken = {Damage::garbage, Damage::notAnObject, Damage::unreadable};
    const std::vector<Row> rows = {
        // Without a display list no display is online.
        {platform::displaysService,
         {Damage::garbage, Damage::notAnObject, Damage::wrongTypes, Damage::missing, Damage::unreadable},
         {{{"probe", "1"}, 1, "", notOnline},
          {{"set", "2", "0.5"}, 1, "", notOnline},
          {{"controls", "2"}, 1, "", notOnline},
          {{"set-vcp", "2", "18", "40"}, 1, "", notOnline}}},
        // A brightness service that cannot be read cannot be loaded; DDC/CI displays are not affected.
        {platform::brightnessService,
         broken,
         {{{"probe", "1"}, 0, serviceUnreadable, ""},
          {{"set", "1", "0.5"},
           1,
           "",
           "Unable to change hardware brightness: Failed to write brightness for display 1\n"},
          {{"probe", "2"}, 0, ddcHealthy, ""}}},
        {platform::brightnessService, {Damage::wrongTypes}, {{{"probe", "1"}, 0, serviceUnreadable, ""}}},
        {platform::brightnessService,
         {Damage::missing},
         {{{"probe", "1"}, 0, "{\"hardware\":true,\"value\":1.0,\"max\":null}\n", ""}}},
        // Neither the AV services nor their monitors can be found: no display has DDC/CI.
        {platform::ddcService,
         broken,
         {{{"probe", "2"}, 0, noDDC, ""},
          {{"set", "2", "0.5"},
           1,
           "",
           "Unable to change hardware brightness: Display 2 is not supported for brightness control\n"},
          {{"controls", "2"}, 0, "{\"available\":false,\"controls\":{}}\n", ""},
          {{"set-vcp", "2", "18", "40"}, 1, "", std::string(brightnesshelper::rejectedDDCMessage) + "\n"},
          {{"probe", "1"}, 0, "{\"hardware\":true,\"value\":0.75,\"max\":null}\n", ""}}},
        {platform::ddcService,
         {Damage::wrongTypes},
         {{{"probe", "2"}, 0, serviceUnreadable, ""},
          {{"controls", "2"}, 0, "{\"available\":true,\"controls\":{}}\n", ""}}},
        {platform::ddcService, {Damage::missing}, {{{"probe", "2"}, 0, ddcHealthy, ""}}},
    };
    // One machine for the whole test. Its untouched state files are captured once, before any
    // damage is done.
    TempMachine machine;
    std::map<std::string, std::string> pristine;
    for (const char* service : {platform::displaysService, platform::brightnessService, platform::ddcService}) {
        std::ifstream file(platform::stateFile(machine.root(), service));
        pristine[service] = std::string(std::istreambuf_iterator<char>(file), {});
    }
    // For each damage form the three files are restored first. remove_all is needed because the
    // previous form may have left a directory at a file's path.
    for (const auto& row : rows)
        for (auto form : row.forms) {
            // The default machine again, but for the damaged file; its runs change nothing of it.
            for (const auto& [service, content] : pristine) {
                const auto file = platform::stateFile(machine.root(), service);
                std::filesystem::remove_all(file);
                std::ofstream(file) << content;
            }
            damage(machine.root(), row.service, form);
            for (const auto& expected : row.runs) {
                // The service, the damage form and the arguments identify a failing run.
                SCOPED_TRACE(row.service + " " + nameOf(form) + ": " + ::testing::PrintToString(expected.arguments));
                auto run = runCommand(expected.arguments);
                EXPECT_EQ(run.status, expected.status);
                EXPECT_EQ(run.out, expected.out);
                EXPECT_EQ(run.err, expected.err);
            }
        }
}

} // namespace
} // namespace kivo::test
