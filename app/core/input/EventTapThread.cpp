#include "core/input/EventTapThread.h"

#include <pthread.h>
#include <semaphore>
#include <thread>

namespace kivo {

EventTapThread::EventTapThread() {
    std::binary_semaphore ready(0);
    std::thread thread([this, &ready] {
        pthread_setname_np(pthread_self(), "kivo.event-taps");
        runLoop_ = &platform::RunLoop::current();
        ready.release();
        // Our run loop returns only when stopped, and nothing stops this one: it runs until the
        // process ends (its wake descriptor keeps it waiting even without taps).
        runLoop_->run();
    });
    thread.detach();
    ready.acquire();
}

EventTapThread& EventTapThread::shared() {
    // Never destroyed: the thread runs until the process ends.
    static EventTapThread* instance = new EventTapThread();
    return *instance;
}

} // namespace kivo
