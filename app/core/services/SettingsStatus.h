#pragma once

#include "common/Scheduler.h"
#include "common/Timer.h"
#include "core/base/StoreWatch.h"
#include "platform/services/UserDefaults.h"

#include <QObject>

#include <memory>
#include <string>

namespace kivo {

struct SettingsStatusEnvironment {
    Scheduler& main;
    // The application's own settings.
    platform::UserDefaults& defaults;
};

// How kivo's own settings file fares, for the main window, the panel and Settings to show: a warning
// for as long as the file cannot be read or changes wait in memory, and a notice once a damaged file
// was set aside. While anything waits, or a file was found damaged while in use, or the file of any other
// domain kivo reads could not be read, it tries again every retryDelay; the quit clean-up calls saveNow().
// The file is looked at as a read would as soon as it changes, so what another process wrote is what kivo
// holds when the file is damaged next, and every watchInterval as the fallback: one damaged while kivo sits
// idle is set aside and the settings in use saved at once.
// Lives on the main thread; emits changed() when either text changes.
class SettingsStatus : public QObject {
    Q_OBJECT
  public:
    static constexpr Seconds retryDelay{5.0};
    // How often the file is looked at beside its change notification, so that damage is found without a read.
    static constexpr Seconds watchInterval = storeWatchInterval;

    explicit SettingsStatus(SettingsStatusEnvironment environment, QObject* parent = nullptr);
    ~SettingsStatus() override;

    // "" when the settings file is fine.
    const std::string& warning() const { return warning_; }
    // Where a damaged settings file went; "" when none was set aside.
    const std::string& notice() const { return notice_; }

    // Reads the file's state again (after a write of any setting, and on each retry).
    void refresh();
    // Stores what waits; at quit. What it cannot store is noted for the next launch, which says so.
    void saveNow();

    static std::string warningText(const platform::UserDefaults::Health& health);
    static std::string noticeText(const platform::UserDefaults::Health& health);

  signals:
    void changed();

  private:
    void retry();
    void watch();

    SettingsStatusEnvironment env_;
    std::string warning_;
    std::string notice_;
    OneShotTimer retryTimer_;
    StoreWatch watch_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    platform::UserDefaults::Observation observation_;
    platform::UserDefaults::Observation faultObservation_;
    // The file of some domain (another one's, or this one's) failed at the last read or try.
    bool domainsFailing_ = false;
};

} // namespace kivo
