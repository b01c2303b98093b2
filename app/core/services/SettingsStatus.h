#pragma once

#include "common/Scheduler.h"
#include "common/Timer.h"
#include "core/base/AsideNotice.h"
#include "core/base/StoreWatch.h"
#include "platform/services/UserDefaults.h"

#include <QObject>

#include <memory>
#include <string>
#include <vector>

namespace kivo {

// A domain of kivo's own beside its settings that holds a record (the sleep record), followed and said as
// the settings are.
struct SettingsRecordDomain {
    std::string domain;
    // What the user knows it as, in the middle of a sentence: "kivo's Keep Awake + record".
    std::string name;
};

struct SettingsStatusEnvironment {
    Scheduler& main;
    // The application's own settings.
    platform::UserDefaults& defaults;
    std::vector<SettingsRecordDomain> records = {};
};

// How kivo's own settings file fares, and the file of each record domain beside it, for the main window, the
// panel and Settings to show: a warning for as long as a file cannot be read or changes wait in memory, and a
// notice once a damaged file was set aside, said until that file is gone or the user has seen it
// (AsideNotice::userActed). While anything waits, or a file was found damaged while in use, or the file of any other
// domain kivo reads could not be read, it tries again every retryDelay; the quit clean-up calls saveNow(). Each file is
// looked at as a read would as soon as it changes, so what another process wrote is what kivo holds when the file is
// damaged next, and every watchInterval as the fallback: one damaged while kivo sits idle is set aside and the
// values in use saved at once. What failed is said in words, never with a path or the system's own text.
// Lives on the main thread; emits changed() when either text changes.
class SettingsStatus : public QObject {
    Q_OBJECT
  public:
    static constexpr Seconds retryDelay{5.0};
    // How often the file is looked at beside its change notification, so that damage is found without a read.
    static constexpr Seconds watchInterval = storeWatchInterval;

    explicit SettingsStatus(SettingsStatusEnvironment environment, QObject* parent = nullptr);
    ~SettingsStatus() override;

    // "" when every file is fine.
    const std::string& warning() const { return warning_; }
    // Where a damaged file went, and what the last quit could not save; "" when there is nothing to say.
    const std::string& notice() const { return notice_; }

    // Reads the files' state again (after a write of any setting, and on each retry).
    void refresh();
    // Stores what waits; at quit. What it cannot store is noted for the next launch, which says so.
    void saveNow();
    // `name` is what the user knows the domain as ("kivo's settings"); `unsavedError` the system's error
    // number behind health.unsaved (see platform::domainErrors).
    static std::string warningText(const std::string& name, const platform::UserDefaults::Health& health,
                                   int unsavedError);
    static std::string noticeText(const std::string& name, const platform::UserDefaults::Health& health);

  signals:
    void changed();

  private:
    struct Followed {
        Followed(platform::UserDefaults domain, std::string name, Scheduler& main, std::function<void()> seen)
            : defaults(std::move(domain)), name(std::move(name)), watch(main), notice(std::move(seen)) {}
        platform::UserDefaults defaults;
        std::string name;
        StoreWatch watch;
        AsideNotice notice;
        // The place of the last damaged file the notice was about.
        std::optional<std::filesystem::path> noticed;
        platform::UserDefaults::Observation observation;
    };

    void retry();
    void watch(Followed& followed);

    SettingsStatusEnvironment env_;
    // The settings first, then each record domain.
    std::vector<std::unique_ptr<Followed>> followed_;
    std::string warning_;
    std::string notice_;
    // What the last quit could not save; said until the user acts.
    AsideNotice unsavedAtQuit_{[this] { refresh(); }};
    OneShotTimer retryTimer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    platform::UserDefaults::Observation faultObservation_;
    // The file of some domain (another one's, or this one's) failed at the last read or try.
    bool domainsFailing_ = false;
};

} // namespace kivo
