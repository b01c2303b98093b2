#pragma once

#include "common/Scheduler.h"

#include <cstddef>
#include <cstdint>

namespace kivo {

// The main thread's queue: tasks run on the Qt event loop of the application's main thread, in the
// order they were posted (delayed ones at their time). Safe to post from any thread. Stateless: the
// application makes one and hands it to everything that posts to the main thread (needs a
// QCoreApplication to run the tasks).
class MainQueue final : public Scheduler {
  public:
    void post(Task task) override;
    TaskHandle postAfter(Seconds delay, Task task) override;
    const Clock& clock() const override { return systemClock(); }
};

// The application's main queue for the whole process: work on other threads may post to it until the
// process ends, after the objects that handed it the work are gone.
MainQueue& applicationMainQueue();

// The main thread's work as another thread can see it: how many posted tasks wait to run (a delayed one
// only once its time has come), and how many were posted so far (delayed ones not counted).
struct MainQueueLoad {
    std::size_t waiting = 0;
    std::uint64_t posted = 0;
};
MainQueueLoad mainQueueLoad();

} // namespace kivo
