#pragma once

#include "common/Scheduler.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::overlay {

// Carries the overlay tools' level lines from the thread that reads them to the loop that applies them.
// The application only ever wants its latest level and lines can arrive far faster than a level is
// applied, so a level that is still waiting is replaced by a newer one: a burst costs one application,
// and the loop is never buried under a backlog (it stays free to answer termination).
//
// received() and ended() are called on the reading thread, in input order; `apply` and `end` run on the
// loop. The inbox must outlive the loop's run.
class LevelInbox {
  public:
    LevelInbox(Scheduler& loop, std::function<void(double level)> apply, std::function<void()> end);
    LevelInbox(const LevelInbox&) = delete;
    LevelInbox& operator=(const LevelInbox&) = delete;

    // The next bytes of input: every line they complete is read, the newest level among them kept.
    void received(std::string_view bytes);
    // The end of input. An unterminated last line still counts; `end` runs after the newest level.
    void ended();

  private:
    void deliver(double level);
    void takeNewest();

    Scheduler& loop_;
    std::function<void(double)> apply_;
    std::function<void()> end_;
    // No level line is anywhere near this long; a longer one is not a level, and its bytes are dropped
    // as they come, so input without line ends cannot grow the tool's memory.
    static constexpr std::size_t maxLineLength = 256;

    std::string partial_;   // the reading thread's unfinished line
    bool overlong_ = false; // the unfinished line passed maxLineLength: it ends as no level
    std::mutex mutex_;
    std::optional<double> waiting_;
};

// Reads the descriptor on a thread of its own into the inbox until the end of input or a read error.
// The thread is detached: a tool may exit while it is still blocked in a read.
void startLevelReader(int fd, LevelInbox& inbox);

} // namespace kivo::overlay
