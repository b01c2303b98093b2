#include "core/base/MainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <deque>
#include <mutex>
#include <vector>

namespace kivo {

namespace {
// Posted tasks wait here rather than inside Qt's events: Qt lets the posting thread destroy an event's
// function after the main thread has run it, and its hand-over is invisible to the thread sanitizer.
// Here each task is taken, run and destroyed on the main thread, ordered by this lock. One event is
// posted per task and each runs the oldest, so tasks keep the order they were posted in.
struct WaitingTask {
    QCoreApplication* app;
    Task task;
};
std::mutex waitingMutex;
std::uint64_t postedTasks = 0; // under waitingMutex
std::deque<WaitingTask>& waitingTasks() {
    static auto* tasks = new std::deque<WaitingTask>();
    return *tasks;
}

void runOldestWaiting() {
    // Tasks of an application that is gone are dropped, as Qt drops that application's events; they are
    // destroyed outside the lock, since a task's captures may post.
    std::vector<WaitingTask> dropped;
    Task task;
    {
        std::lock_guard lock(waitingMutex);
        auto& tasks = waitingTasks();
        while (!tasks.empty() && tasks.front().app != QCoreApplication::instance()) {
            dropped.push_back(std::move(tasks.front()));
            tasks.pop_front();
        }
        if (tasks.empty()) return;
        task = std::move(tasks.front().task);
        tasks.pop_front();
    }
    task();
}
} // namespace

namespace {
void postWaiting(Task task, bool counted) {
    auto* app = QCoreApplication::instance();
    if (!app) return;
    {
        std::lock_guard lock(waitingMutex);
        waitingTasks().push_back({app, std::move(task)});
        if (counted) ++postedTasks;
    }
    QMetaObject::invokeMethod(app, &runOldestWaiting, Qt::QueuedConnection);
}
} // namespace

void MainQueue::post(Task task) { postWaiting(std::move(task), true); }

MainQueueLoad mainQueueLoad() {
    std::lock_guard lock(waitingMutex);
    return {waitingTasks().size(), postedTasks};
}

MainQueue& applicationMainQueue() {
    static auto* queue = new MainQueue();
    return *queue;
}

TaskHandle MainQueue::postAfter(Seconds delay, Task task) {
    auto handle = makeTaskHandle();
    auto milliseconds = static_cast<int>(std::ceil(std::max(0.0, delay.count()) * 1000.0));
    // The timer must be started on the main thread, so the start itself is posted; a repeating timer's next
    // turn is not work posted for now.
    postWaiting(
        [handle, milliseconds, task = std::move(task)] {
            if (handle.isCancelled()) return;
            QTimer::singleShot(milliseconds, Qt::PreciseTimer, QCoreApplication::instance(), cancellable(handle, task));
        },
        false);
    return handle;
}

} // namespace kivo
