#include "common/Queues.h"

#include <future>
#include <pthread.h>

namespace kivo {

WorkQueue::WorkQueue(std::string label, int workers, const Clock& clock) : label_(std::move(label)), clock_(clock) {
    for (int i = 0; i < workers; ++i) {
        threads_.emplace_back([this] { workerMain(); });
        // Thread names are limited to 15 characters; keep the tail, which tells queues apart.
        std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
        pthread_setname_np(threads_.back().native_handle(), name.c_str());
    }
}

WorkQueue::~WorkQueue() {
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
        lock.unlock();
        task();
        lock.lock();
    }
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
