#pragma once

#include "common/Scheduler.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kivo {

// A pool of worker threads that run posted tasks in order of their due time. With one worker it is a
// serial queue: tasks never overlap and run in the order they became due.
class WorkQueue : public Scheduler {
  public:
    WorkQueue(std::string label, int workers, const Clock& clock = systemClock());
    ~WorkQueue() override;
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    void post(Task task) override;
    TaskHandle postAfter(Seconds delay, Task task) override;
    const Clock& clock() const override { return clock_; }
    const std::string& label() const { return label_; }
    // Runs the task on the queue and waits for it. Never call it from the queue itself.
    void runSync(const Task& task);

  private:
    void workerMain();

    std::string label_;
    const Clock& clock_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<std::pair<double, std::uint64_t>, Task> tasks_;
    std::uint64_t nextOrder_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// A named serial queue, created on first use with one worker thread named after its label and kept for
// the whole process.
WorkQueue& serialQueue(const std::string& label);

// The shared pool for work that may take seconds (tool runs, device scans).
WorkQueue& globalQueue();

} // namespace kivo
