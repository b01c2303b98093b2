#include "core/base/MainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <chrono>
#include <cmath>

namespace kivo {

void MainQueue::post(Task task) {
    auto* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app, [task = std::move(task)] { task(); }, Qt::QueuedConnection);
}

MainQueue& applicationMainQueue() {
    static auto* queue = new MainQueue();
    return *queue;
}

TaskHandle MainQueue::postAfter(Seconds delay, Task task) {
    auto handle = makeTaskHandle();
    auto milliseconds = static_cast<int>(std::ceil(std::max(0.0, delay.count()) * 1000.0));
    // The timer must be started on the main thread, so the start itself is posted.
    post([handle, milliseconds, task = std::move(task)] {
        if (handle.isCancelled()) return;
        QTimer::singleShot(milliseconds, Qt::PreciseTimer, QCoreApplication::instance(), cancellable(handle, task));
    });
    return handle;
}

} // namespace kivo
