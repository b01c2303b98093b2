#pragma once

#include "common/AtomicFile.h"
#include "platform/core/Machine.h"

#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

namespace kivo::test {

// The machine's journal as written so far: the events whose type starts with the prefix, oldest first.
inline std::vector<nlohmann::json> journalEvents(const std::string& typePrefix = "") {
    std::vector<nlohmann::json> events;
    std::istringstream lines(readFileIfExists(platform::machineRoot() / "events.jsonl").value_or(""));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        auto event = nlohmann::json::parse(line);
        if (event.value("type", "").rfind(typePrefix, 0) == 0) events.push_back(std::move(event));
    }
    return events;
}

} // namespace kivo::test
