#include "core/input/EventTapThread.h"

#include <pthread.h>
#include <semaphore>

namespace kivo {

EventTapThread::~EventTapThread() {
    if (!thread_.joinable()) return;
    runLoop_->stop();
    thread_.join();
}

platform::RunLoop& EventTapThread::runLoop() {
    std::call_once(started_, [this] {
        std::binary_semaphore ready(0);
        thread_ = std::thread([this, &ready] {
            pthread_setname_np(pthread_self(), "kivo.event-taps");
            runLoop_ = &platform::RunLoop::current();
            ready.release();
            // Our run loop returns only when stopped: its wake descriptor keeps it waiting even without
            // taps.
            runLoop_->run();
        });
        ready.acquire();
    });
    return *runLoop_;
}

} // namespace kivo
