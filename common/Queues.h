#pragma once

#include "common/Scheduler.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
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
    // A task is running, or due and waiting for a worker.
    bool busy();

  private:
    void workerMain();

    std::string label_;
    const Clock& clock_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<std::pair<double, std::uint64_t>, Task> tasks_;
    std::uint64_t nextOrder_ = 0;
    bool stopping_ = false;
    int running_ = 0;
    std::vector<std::thread> threads_;
};

// No work queue of the process (serial, global or a pool of one's own) has a task running or due.
bool workQueuesIdle();

// A serial queue without a thread of its own: its tasks run one at a time, in the order they became due,
// on the threads of a shared pool, so any number of them costs no more threads than the pool has. What it
// holds is shared with the tasks it has handed to the pool: its owner may let go of it at any time, and
// the tasks already posted still run, in order.
class PooledSerialQueue final : public Scheduler {
  public:
    PooledSerialQueue(std::string label, Scheduler& pool);
    PooledSerialQueue(const PooledSerialQueue&) = delete;
    PooledSerialQueue& operator=(const PooledSerialQueue&) = delete;

    void post(Task task) override;
    TaskHandle postAfter(Seconds delay, Task task) override;
    const Clock& clock() const override { return pool_.clock(); }
    const std::string& label() const { return label_; }
    // No task waiting, due later or running.
    bool idle() const;

  private:
    struct State;
    static void enqueue(const std::shared_ptr<State>& state, Task task);
    static void runNext(const std::shared_ptr<State>& state);

    std::string label_;
    Scheduler& pool_;
    std::shared_ptr<State> state_;
};

// A named serial queue, created on first use with one worker thread named after its label and kept for
// the whole process.
WorkQueue& serialQueue(const std::string& label);

// The shared pool for work that may take seconds (tool runs, device scans).
WorkQueue& globalQueue();

} // namespace kivo
