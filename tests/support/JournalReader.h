#pragma once

#include "platform/core/Journal.h"
#include "support/TestSupport.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kivo::test {

// The machine's event journal as a test reads it, through the platform's own reading: from the start, or
// from where the test last skipped to, so the events of one step stand alone.
class JournalReader {
  public:
    using Event = platform::JournalEvent;

    // Later reads see only what is appended from now on.
    void skipToEnd() { from_ = platform::journalEnd(); }

    // The events of one type ("display.reconfigured"), or of every type, oldest first.
    std::vector<Event> events(const std::string& type = {}) const;

    // The display-server calls, as "begin", "enable 2", "enable 2 = 1000", "complete-permanent",
    // "cancel" ...
    std::vector<std::string> displayCalls() const;

    // The first event of the type that matches, waiting at most the limit for another process to post it.
    std::optional<Event> waitFor(const std::string& type, const std::function<bool(const Event&)>& matches = {},
                                 std::chrono::milliseconds limit = hangBound) const;

  private:
    platform::JournalPosition from_;
};

} // namespace kivo::test
