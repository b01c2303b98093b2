#pragma once

#include "common/Scheduler.h"
#include "common/Timer.h"
#include "platform/core/FileWatch.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace kivo {

// How often the file of every store (the settings and each profile document) is looked at while kivo
// runs, beside the change notification, so one damaged where the notification does not reach is found
// before a crash could cost what kivo holds.
inline constexpr Seconds storeWatchInterval{2.0};

// How each store (the settings and each profile document) follows its file while kivo runs: `look` runs
// as soon as the file changes (written, replaced or removed by any process, told by change notification on
// the main scheduler), so a document another process writes is taken up when it lands, and every
// storeWatchInterval as the fallback, which also watches the folder again once it can. Main thread only.
class StoreWatch {
  public:
    explicit StoreWatch(Scheduler& main) : main_(main), timer_(main) {}

    void start(const std::filesystem::path& file, std::function<void()> look);
    void stop();

  private:
    Scheduler& main_;
    RepeatingTimer timer_;
    std::function<void()> look_;
    std::unique_ptr<platform::FileWatch> notification_;
};

} // namespace kivo
