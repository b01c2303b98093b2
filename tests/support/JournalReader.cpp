/*
 * Reads the machine's journal for tests from the reader's saved position: events of one exact
 * type, the display-server calls as short strings, and a poll that waits for a matching event.
 * displayCalls and waitFor both go through events, so both honour skipToEnd and the exact-type
 * filter.
 */
#include "support/JournalReader.h"

#include "support/TestSupport.h"

namespace kivo::test {

std::vector<JournalReader::Event> JournalReader::events(const std::string& type) const {
    auto events = platform::readJournal(from_, type);
    // The platform reads by prefix; "display.call" must not take in "display.callback".
    if (!type.empty()) std::erase_if(events, [&](const Event& event) { return event.type != type; });
    return events;
}

std::vector<std::string> JournalReader::displayCalls() const {
    std::vector<std::string> calls;
    for (const auto& event : events("display.call")) {
        std::string call = event.data.value("call", "");
        // Appended piece by piece: GCC 12 cannot bound the copy of `" " + number` in a Release build.
        if (auto id = event.data.value("display", 0u); id != 0) (call += ' ') += std::to_string(id);
        if (auto code = event.data.value("code", 0); code != 0) (call += " = ") += std::to_string(code);
        calls.push_back(call);
    }
    return calls;
}

std::optional<JournalReader::Event> JournalReader::waitFor(const std::string& type,
                                                           const std::function<bool(const Event&)>& matches,
                                                           std::chrono::milliseconds limit) const {
    std::optional<Event> found;
    waitUntil(
        [&] {
            // Each poll rereads from the saved position, so the first match in journal order is
            // returned, not the newest.
            for (auto& event : events(type))
                if (!matches || matches(event)) {
                    found = std::move(event);
                    return true;
                }
            return false;
        },
        limit);
    return found;
}

} // namespace kivo::test
