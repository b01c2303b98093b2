#include "common/Queues.h"

#include <algorithm>
#include <future>
#include <pthread.h>
#include <set>

namespace kivo {

namespace {
// Every live work queue, so the process can tell when all of them have nothing to do.
std::mutex& liveQueuesMutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}
std::set<WorkQueue*>& liveQueues() {
    // Never destroyed: queues that outlive static destruction still leave it.
    static auto* queues = new std::set<WorkQueue*>();
    return *queues;
}
} // namespace

WorkQueue::WorkQueue(std::string label, int workers, const Clock& clock) : label_(std::move(label)), clock_(clock) {
    for (int i = 0; i < workers; ++i) {
        threads_.emplace_back([this] { workerMain(); });
        // Thread names are limited to 15 characters; keep the tail, which tells queues apart.
        std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
        pthread_setname_np(threads_.back().native_handle(), name.c_str());
    }
    std::lock_guard lock(liveQueuesMutex());
    liveQueues().insert(this);
}

WorkQueue::~WorkQueue() {
    {
        std::lock_guard lock(liveQueuesMutex());
        liveQueues().erase(this);
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void WorkQueue::post(Task task) { postAfter(Seconds(0), std::move(task)); }

TaskHandle WorkQueue::postAfter(Seconds delay, Task task) {
    auto handle = makeTaskHandle();
    {
        std::lock_guard lock(mutex_);
        double due = (clock_.uptime() + (delay.count() > 0 ? delay : Seconds(0))).count();
        tasks_.emplace(std::make_pair(due, nextOrder_++), cancellable(handle, std::move(task)));
    }
    wake_.notify_one();
    return handle;
}

void WorkQueue::runSync(const Task& task) {
    std::promise<void> done;
    post([&] {
        task();
        done.set_value();
    });
    done.get_future().wait();
}

void WorkQueue::workerMain() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (tasks_.empty()) {
            wake_.wait(lock);
            continue;
        }
        auto first = tasks_.begin();
        double now = clock_.uptime().count();
        if (first->first.first > now) {
            wake_.wait_for(lock, std::chrono::duration<double>(first->first.first - now));
            continue;
        }
        Task task = std::move(first->second);
        tasks_.erase(first);
        ++running_;
        lock.unlock();
        task();
        // Destroyed before the task counts as done: its captures may post or write.
        task = nullptr;
        lock.lock();
        --running_;
    }
}

bool WorkQueue::busy() {
    std::lock_guard lock(mutex_);
    return running_ > 0 || (!tasks_.empty() && tasks_.begin()->first.first <= clock_.uptime().count());
}

bool workQueuesIdle() {
    std::lock_guard lock(liveQueuesMutex());
    return std::none_of(liveQueues().begin(), liveQueues().end(), [](WorkQueue* queue) { return queue->busy(); });
}

struct PooledSerialQueue::State {
    explicit State(Scheduler& pool) : pool(pool) {}
    Scheduler& pool;
    mutable std::mutex mutex;
    std::deque<Task> tasks;
    // A turn is on the pool: the next task runs there, and nothing else of this queue does meanwhile.
    bool scheduled = false;
    int delayed = 0;
};

PooledSerialQueue::PooledSerialQueue(std::string label, Scheduler& pool)
    : label_(std::move(label)), pool_(pool), state_(std::make_shared<State>(pool)) {}

void PooledSerialQueue::post(Task task) { enqueue(state_, std::move(task)); }

TaskHandle PooledSerialQueue::postAfter(Seconds delay, Task task) {
    auto handle = makeTaskHandle();
    {
        std::lock_guard lock(state_->mutex);
        ++state_->delayed;
    }
    pool_.postAfter(delay, [state = state_, task = cancellable(handle, std::move(task))]() mutable {
        {
            std::lock_guard lock(state->mutex);
            --state->delayed;
        }
        enqueue(state, std::move(task));
    });
    return handle;
}

bool PooledSerialQueue::idle() const {
    std::lock_guard lock(state_->mutex);
    return state_->tasks.empty() && !state_->scheduled && state_->delayed == 0;
}

void PooledSerialQueue::enqueue(const std::shared_ptr<State>& state, Task task) {
    {
        std::lock_guard lock(state->mutex);
        state->tasks.push_back(std::move(task));
        if (state->scheduled) return;
        state->scheduled = true;
    }
    state->pool.post([state] { runNext(state); });
}

void PooledSerialQueue::runNext(const std::shared_ptr<State>& state) {
    Task task;
    {
        std::lock_guard lock(state->mutex);
        task = std::move(state->tasks.front());
        state->tasks.pop_front();
    }
    task();
    {
        std::lock_guard lock(state->mutex);
        if (state->tasks.empty()) {
            state->scheduled = false;
            return;
        }
    }
    // One task per turn, so the queues sharing the pool take turns in the order their work came.
    state->pool.post([state] { runNext(state); });
}

WorkQueue& serialQueue(const std::string& label) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<WorkQueue>>* queues =
        new std::map<std::string, std::unique_ptr<WorkQueue>>();
    std::lock_guard lock(mutex);
    auto& queue = (*queues)[label];
    if (!queue) queue = std::make_unique<WorkQueue>(label, 1);
    return *queue;
}

WorkQueue& globalQueue() {
    // Never destroyed: tasks may still be running when the process exits.
    static WorkQueue* queue = new WorkQueue("kivo.global", 4);
    return *queue;
}

} // namespace kivo
