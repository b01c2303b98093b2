#pragma once

#include "common/Scheduler.h"
#include "core/updates/Updater.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kivo {

// Receives the updater's callbacks, which arrive on its worker, and hands each to the main thread in the
// order they came.
class UpdaterDelegate final : public UpdaterCallbacks, public std::enable_shared_from_this<UpdaterDelegate> {
  public:
    // willInstall runs on the main thread once the new bundle is in place, just before kivo restarts from
    // it: it lets the restart's quit through at once (the application's quitting mark, and no sheet left
    // open to block it).
    UpdaterDelegate(Scheduler& main, std::function<void()> willInstall);

    // The display version of a release a check found, or nothing after a check that found none. Main thread.
    std::function<void(const std::optional<std::string>& version)> onUpdateInformation;

    void didFindValidUpdate(const UpdateItem& item) override;
    void didNotFindUpdate() override;
    void willInstallUpdate(const UpdateItem& item) override;

  private:
    void report(std::optional<std::string> version);

    Scheduler& main_;
    std::function<void()> willInstall_;
};

} // namespace kivo
