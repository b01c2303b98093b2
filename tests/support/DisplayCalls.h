/*
 * Helpers for tests of display-server calls: counting the journal's call strings by prefix, and
 * editing one display's stored entry in the machine's files.
 */
#pragma once

#include "platform/control/DisplayServerControl.h"
#include "platform/core/Machine.h"
#include "platform/services/DisplayServer.h"
#include "support/JournalReader.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kivo::test::display {

using platform::DisplayID;

// How many of the calls (JournalReader::displayCalls) start with the prefix: "enable 2" counts
// "enable 2 = 1000" too.
inline std::size_t countCalls(const std::vector<std::string>& calls, const std::string& prefix) {
    std::size_t count = 0;
    for (const auto& call : calls)
        if (call.rfind(prefix, 0) == 0) ++count;
    return count;
}

// Applies the change to the display's entry under the machine root; a false result from
// updateDisplayEntry ends the step with an exception naming the id.
inline void editDisplay(DisplayID id, const std::function<void(nlohmann::json&)>& change) {
    if (!platform::updateDisplayEntry(platform::machineRoot(), id, change))
        throw std::runtime_error("no display " + std::to_string(id));
}

} // namespace kivo::test::display
