#pragma once

#include "platform/core/Machine.h"
#include "platform/services/DisplayServer.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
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
        auto event = nlohmann::json::parse(line, nullptr, false);
        if (!event.is_object() || event.value("type", "") != "display.call") continue;
        const auto& data = event["data"];
        std::string call = data.value("call", "");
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
    std::ofstream(root / "events.jsonl", std::ios::trunc);
}

inline void editDisplay(DisplayID id, const std::function<void(nlohmann::json&)>& change) {
    if (!platform::updateDisplayEntry(platform::machineRoot(), id, change))
        throw std::runtime_error("no display " + std::to_string(id));
}

} // namespace kivo::test::display
