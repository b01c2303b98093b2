/*
 * Provides helpers for display-helper tests that run against the simulated machine under
 * platform::machineRoot(). serverCalls reads the display-server calls back from the machine's
 * events.jsonl journal, and clearJournal empties that journal, so the calls read afterwards belong
 * to the next run alone. editDisplay changes one display's stored entry, and runHelper runs the
 * helper's command logic in this process with its output captured.
 */
#pragma once

#include "DisplayHelper.h"
#include "platform/DisplayServer.h"
#include "platform/Machine.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kivo::test::display {

using platform::DisplayID;

// The display-server calls recorded in the machine's journal, as "begin", "enable 2", "enable 2 = 1000",
// "complete-permanent", "cancel" ...
inline std::vector<std::string> serverCalls(const std::filesystem::path& root = platform::machineRoot()) {
    std::vector<std::string> calls;
    std::ifstream in(root / "events.jsonl");
    for (std::string line; std::getline(in, line);) {
        // Parsing without exceptions turns a malformed line into a discarded value, which the
        // is_object check rejects, so a damaged line is skipped rather than ending the read.
        auto event = nlohmann::json::parse(line, nullptr, false);
        if (!event.is_object() || event.value("type", "") != "display.call") continue;
        const auto& data = event["data"];
        std::string call = data.value("call", "");
        // A zero display or code counts as absent: {"call":"enable","display":2,"code":1000} gives
        // "enable 2 = 1000", while a call with neither gives just "enable".
        if (auto id = data.value("display", 0u); id != 0) call += " " + std::to_string(id);
        if (auto code = data.value("code", 0); code != 0) call += " = " + std::to_string(code);
        calls.push_back(call);
    }
    return calls;
}

inline std::size_t countCalls(const std::vector<std::string>& calls, const std::string& prefix) {
    std::size_t count = 0;
    for (const auto& call : calls)
        if (call.rfind(prefix, 0) == 0) ++count;
    return count;
}

// Empties the journal so the calls of the next run stand alone.
inline void clearJournal(const std::filesystem::path& root = platform::machineRoot()) {
    // Opening with trunc and dropping the stream at once leaves an empty file, and creates it if
    // it is missing.
    std::ofstream(root / "events.jsonl", std::ios::trunc);
}

inline void editDisplay(DisplayID id, const std::function<void(nlohmann::json&)>& change) {
    if (!platform::updateDisplayEntry(platform::machineRoot(), id, change))
        throw std::runtime_error("no display " + std::to_string(id));
}

struct HelperRun {
    // Stays -1 until displayhelper::run returns.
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
    // The wait callback captures run by reference, so the delays land in the returned record; the
    // callback itself never sleeps.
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
