/*
 * Runs one thread's event loop over poll. Other threads add descriptors, tasks and timers under
 * mutex_ and then write to an eventfd, which makes a poll in progress return. Each runOnce round
 * waits at most until a task is pending or the next timer is due, then calls ready descriptor
 * callbacks, then posted tasks, then due timers ordered by (due time, sequence). stop() ends the
 * loop between any two of these steps.
 */
#include "platform/core/RunLoop.h"

#include <cerrno>
#include <cmath>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kivo::platform {

// The eventfd is a counter: several wakes before a poll collapse into a single readable event.
RunLoop::RunLoop(const Clock& clock) : clock_(clock) { wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

RunLoop::~RunLoop() {
    // Holding stopping_ makes destruction wait for a stop() running on another thread before the
    // descriptor is closed.
    std::lock_guard lock(stopping_);
    if (wakeFd_ >= 0) close(wakeFd_);
}

void RunLoop::wake() {
    std::uint64_t one = 1;
    // With EFD_NONBLOCK a full counter fails instead of blocking, and the loop is already due to
    // wake then.
    [[maybe_unused]] auto ignored = write(wakeFd_, &one, sizeof one);
}

int RunLoop::addFd(int fd, short events, FdCallback callback) {
    int id;
    {
        std::lock_guard lock(mutex_);
        id = nextSourceId_++;
        // The callback is held by shared_ptr so that runOnce can keep it alive and call it without
        // holding the mutex.
        sources_.emplace(id, Source{fd, events, std::make_shared<FdCallback>(std::move(callback))});
    }
    // Waking makes a poll in progress return, so the next round polls the new set.
    wake();
    return id;
}

void RunLoop::removeFd(int id) {
    {
        std::lock_guard lock(mutex_);
        sources_.erase(id);
    }
    wake();
}

void RunLoop::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(task));
    }
    wake();
}

TaskHandle RunLoop::postAfter(Seconds delay, Task task) {
    auto handle = makeTaskHandle();
    {
        std::lock_guard lock(mutex_);
        // A negative delay counts as zero. The sequence number keeps timers that fall due at the
        // same moment in the order they were posted.
        double due = (clock_.uptime() + (delay.count() > 0 ? delay : Seconds(0))).count();
        timers_.emplace(std::make_pair(due, nextOrder_++), cancellable(handle, std::move(task)));
    }
    wake();
    return handle;
}

void RunLoop::scheduleRepeating(const TaskHandle& handle, Seconds interval, std::shared_ptr<Task> task) {
    std::lock_guard lock(mutex_);
    double due = (clock_.uptime() + interval).count();
    // The task is re-armed one interval after it has run, so a slow run pushes later runs back. It
    // runs outside the mutex, so re-arming from inside it does not deadlock.
    timers_.emplace(std::make_pair(due, nextOrder_++), [this, handle, interval, task] {
        if (handle.isCancelled()) return;
        (*task)();
        if (!handle.isCancelled()) scheduleRepeating(handle, interval, task);
    });
}

TaskHandle RunLoop::addRepeatingTimer(Seconds interval, Task task) {
    auto handle = makeTaskHandle();
    scheduleRepeating(handle, interval, std::make_shared<Task>(std::move(task)));
    wake();
    return handle;
}

bool RunLoop::runOnce(Seconds maxWait) {
    if (stopped_) return false;
    std::vector<pollfd> fds;
    std::vector<int> sourceIds;
    double timeout = std::max(0.0, maxWait.count());
    {
        std::lock_guard lock(mutex_);
        // Posted tasks are waiting, so poll must not block.
        if (!posted_.empty()) timeout = 0;
        if (!timers_.empty())
            timeout = std::min(timeout, std::max(0.0, timers_.begin()->first.first - clock_.uptime().count()));
        fds.push_back({wakeFd_, POLLIN, 0});
        for (const auto& [id, source] : sources_) {
            fds.push_back({source.fd, source.events, 0});
            sourceIds.push_back(id);
        }
    }
    // Rounding up means a wait of 0.0004 s becomes 1 ms instead of 0, which would spin until the
    // timer is due.
    int milliseconds = static_cast<int>(std::ceil(timeout * 1000.0));
    int ready = ::poll(fds.data(), fds.size(), milliseconds);
    // On a poll error other than EINTR, no tasks or timers run this round.
    if (ready < 0 && errno != EINTR) return !stopped_;
    // The counter is drained so the next poll does not return at once.
    if (fds[0].revents & POLLIN) {
        std::uint64_t count;
        [[maybe_unused]] auto ignored = read(wakeFd_, &count, sizeof count);
    }
    // Index 0 is the wake descriptor, so fds[i] belongs to sourceIds[i - 1].
    for (std::size_t i = 1; i < fds.size() && !stopped_; ++i) {
        if (!fds[i].revents) continue;
        // A source removed by an earlier callback of this round is not called: its owner may be gone.
        std::shared_ptr<FdCallback> callback;
        {
            std::lock_guard lock(mutex_);
            if (auto it = sources_.find(sourceIds[i - 1]); it != sources_.end()) callback = it->second.callback;
        }
        if (callback) (*callback)(fds[i].revents);
    }

    std::vector<Task> tasks;
    {
        std::lock_guard lock(mutex_);
        // The swap means tasks posted by these tasks wait for the next round, and the mutex is not
        // held while tasks run.
        tasks.swap(posted_);
    }
    for (auto& task : tasks) {
        // A stop drops the rest of this batch: they were taken from posted_, and the local vector
        // discards them.
        if (stopped_) return false;
        task();
    }
    for (;;) {
        if (stopped_) return false;
        Task task;
        {
            std::lock_guard lock(mutex_);
            // The due time is checked again on each pass, so a timer added by a task and already
            // due runs in the same round.
            if (timers_.empty() || timers_.begin()->first.first > clock_.uptime().count()) break;
            task = std::move(timers_.begin()->second);
            timers_.erase(timers_.begin());
        }
        task();
    }
    return !stopped_;
}

void RunLoop::run() {
    // The hour only caps a single wait; the loop goes on until stop().
    while (runOnce(Seconds(3600))) {
    }
}

void RunLoop::stop() {
    std::lock_guard lock(stopping_);
    stopped_ = true;
    wake();
}

RunLoop& RunLoop::current() {
    // One loop per thread, made on that thread's first call and destroyed when the thread ends.
    thread_local RunLoop loop;
    return loop;
}

} // namespace kivo::platform
