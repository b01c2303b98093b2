#pragma once

#include "common/Scheduler.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace kivo::platform {

// The small poll-based run loop that tools and the event-tap thread run: file-descriptor sources,
// timers and posted tasks. Posting is thread-safe; everything else runs on the loop's thread.
class RunLoop final : public Scheduler {
  public:
    explicit RunLoop(const Clock& clock = systemClock());
    ~RunLoop() override;
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    using FdCallback = std::function<void(short revents)>;
    // Watches a descriptor for poll events; returns an identifier for removeFd. Thread-safe.
    int addFd(int fd, short events, FdCallback callback);
    void removeFd(int id);

    void post(Task task) override;
    TaskHandle postAfter(Seconds delay, Task task) override;
    // A timer that fires every interval until cancelled.
    TaskHandle addRepeatingTimer(Seconds interval, Task task);
    const Clock& clock() const override { return clock_; }

    // Runs until stop() is called.
    void run();
    // Runs what is ready, waiting at most maxWait for something to become ready. Returns false once
    // stopped.
    bool runOnce(Seconds maxWait);
    void stop();
    bool isStopped() const { return stopped_.load(); }

    // The run loop of the calling thread, created on first use.
    static RunLoop& current();

  private:
    void wake();
    void scheduleRepeating(const TaskHandle& handle, Seconds interval, std::shared_ptr<Task> task);

    struct Source {
        int fd;
        short events;
        std::shared_ptr<FdCallback> callback;
    };
    const Clock& clock_;
    int wakeFd_ = -1;
    std::mutex mutex_;
    std::vector<Task> posted_;
    std::multimap<std::pair<double, std::uint64_t>, Task> timers_;
    std::uint64_t nextOrder_ = 0;
    std::map<int, Source> sources_;
    int nextSourceId_ = 1;
    std::atomic<bool> stopped_{false};
    // Held by stop() while it wakes the loop: a loop that ends on another thread sees the stop before the
    // wake is written, and its descriptor must not be closed under that write.
    std::mutex stopping_;
};

} // namespace kivo::platform
