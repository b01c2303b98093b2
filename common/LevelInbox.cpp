/*
 * Splits the bytes a reading thread receives into lines, parses each line as a level and passes
 * only the newest level to the loop. received() keeps an unfinished line in partial_ across calls
 * and gives up on one longer than maxLineLength. deliver() and takeNewest() share waiting_ under
 * mutex_, so at most one application task waits on the loop at a time. startLevelReader drives
 * received() and then ended() from a detached thread.
 */
#include "common/LevelInbox.h"

#include "common/OverlayLevels.h"

#include <cerrno>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kivo::overlay {

namespace {
// A line that is not a level leaves the earlier newest level in place, so a garbled line never
// cancels a good one.
void keepNewest(std::string_view line, std::optional<double>& newest) {
    if (auto level = parseLevel(line)) newest = level;
}
} // namespace

LevelInbox::LevelInbox(Scheduler& loop, std::function<void(double)> apply, std::function<void()> end)
    : loop_(loop), apply_(std::move(apply)), end_(std::move(end)) {}

// At most one level per call reaches deliver(): for "0.5\n0.7\n0." both lines parse, 0.7 is
// delivered, and "0." waits in partial_.
void LevelInbox::received(std::string_view bytes) {
    std::optional<double> newest;
    for (;;) {
        auto feed = bytes.find('\n');
        if (feed == std::string_view::npos) break;
        // The overlong line's dropped bytes end at this line feed; the next line starts fresh.
        if (overlong_) {
            overlong_ = false;
            partial_.clear();
        } else if (partial_.empty()) {
            keepNewest(bytes.substr(0, feed), newest);
        } else {
            partial_.append(bytes.substr(0, feed));
            keepNewest(partial_, newest);
            partial_.clear();
        }
        bytes.remove_prefix(feed + 1);
    }
    if (!overlong_) {
        // A tail of exactly maxLineLength bytes is still kept.
        if (partial_.size() + bytes.size() > maxLineLength) {
            overlong_ = true;
            partial_.clear();
        } else {
            partial_.append(bytes);
        }
    }
    if (newest) deliver(*newest);
}

void LevelInbox::ended() {
    if (!overlong_ && !partial_.empty()) {
        std::optional<double> newest;
        keepNewest(partial_, newest);
        partial_.clear();
        if (newest) deliver(*newest);
    }
    // Posted after any waiting level's task, so the newest level is applied before the end.
    loop_.post([this] { end_(); });
}

void LevelInbox::deliver(double level) {
    bool alreadyWaiting;
    {
        std::lock_guard lock(mutex_);
        alreadyWaiting = waiting_.has_value();
        waiting_ = level;
    }
    // Only the first level of a burst posts a task; later ones just overwrite waiting_, which that
    // task reads.
    if (!alreadyWaiting) loop_.post([this] { takeNewest(); });
}

void LevelInbox::takeNewest() {
    std::optional<double> level;
    {
        std::lock_guard lock(mutex_);
        // Swapping empties waiting_, so a level arriving while apply_ runs (outside the lock)
        // posts a fresh task.
        level.swap(waiting_);
    }
    if (level) apply_(*level);
}

void startLevelReader(int fd, LevelInbox& inbox) {
    std::thread([fd, &inbox] {
        // Everything already waiting comes in one read, up to the size of a pipe's buffer.
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            // Zero (end of input) or any error other than EINTR ends the loop; ended() runs either
            // way.
            ssize_t count = read(fd, buffer.data(), buffer.size());
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) break;
            inbox.received(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
        }
        inbox.ended();
    }).detach();
}

} // namespace kivo::overlay
