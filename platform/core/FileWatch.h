#pragma once

#include "common/Scheduler.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

namespace kivo::platform {

// Follows one file by change notification, so a store takes up what another process wrote when it lands.
// The file's folder is watched (inotify), so a file replaced by a rename is followed as well as one written
// in place: `changed` is posted to `deliverOn` after the file was written and closed, renamed into place,
// moved away or removed, by any process. Notifications that come while one waits to run make one call.
// A write still under way (a file created or being written) is not told: it is seen once it is closed.
// Nothing is posted once the watch is gone, so `changed` may hold its owner. A folder that cannot be
// watched (not made yet, or removed since) is watched from the next rearm(): the owner's periodic look at
// the file, which stays as the fallback, calls it.
class FileWatch {
  public:
    FileWatch(std::filesystem::path file, Scheduler& deliverOn, std::function<void()> changed);
    ~FileWatch();
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    // Watches the folder when it is not watched; true when it is.
    bool rearm();

  private:
    struct State;
    void run();

    std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace kivo::platform
