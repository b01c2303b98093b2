#pragma once

#include "common/Timer.h"
#include "core/base/SettingsFollower.h"
#include "core/process/ChildProcess.h"
#include "platform/services/UserDefaults.h"

#include <QObject>

#include <list>
#include <memory>
#include <optional>
#include <string>

namespace kivo {

struct DockSettingsEnvironment {
    Scheduler& main;
    // The Dock's own preferences domain, "com.apple.dock".
    platform::UserDefaults& dock;
    // Starts the command that restarts the Dock.
    ChildProcessLauncher& children;
};

// The Dock's automatic hiding and its two timings, read from and written to the Dock's own preferences.
// The Dock reads them when it starts, so every write restarts it; writes close together end in one
// restart. Each read and write synchronises the domain with its file, and values read again after the
// file failed are published at once. Main thread only; emits changed() after any published property changes. Keeps
// nothing in the application's own settings.
class DockSettingsModel : public QObject {
    Q_OBJECT
  public:
    static constexpr const char* autohideKey = "autohide";
    static constexpr const char* delayKey = "autohide-delay";
    static constexpr const char* animationKey = "autohide-time-modifier";
    static constexpr const char* restartCommand = "/usr/bin/killall";
    // How long a slider or reset write waits for the next one before the Dock restarts.
    static constexpr double valueRestartDelay = 0.25;
    // How often a change the Dock's preferences could not take is written again.
    static constexpr Seconds retryDelay{5.0};

    explicit DockSettingsModel(DockSettingsEnvironment environment, QObject* parent = nullptr);
    ~DockSettingsModel() override;

    // Published; an absent timing is the Dock's built-in default.
    bool autohide() const { return autohide_; }
    const std::optional<double>& delay() const { return delay_; }
    const std::optional<double>& animation() const { return animation_; }
    // Why a change is not in the Dock's preferences yet; "" when every change is.
    const std::string& message() const { return message_; }

    // Reads the three preferences again, from the file as it is now.
    void reload();
    // Writes "autohide" and restarts the Dock at once, replacing a pending restart.
    void setAutohide(bool on);
    // Writes a timing as a 32-bit float, or removes the key when absent, and restarts the Dock after
    // valueRestartDelay. Publishes nothing: the sliders publish while they drag (setDelay, setAnimation).
    void setValue(const std::string& key, std::optional<double> value);
    // Publish a timing without writing it.
    void setDelay(std::optional<double> value);
    void setAnimation(std::optional<double> value);

    // Restarts the Dock after the delay; a newer request replaces a pending one.
    void restartDock(double delaySeconds);
    bool restartPending() const { return restartTask_.isRunning(); }

  signals:
    void changed();

  private:
    void publish();
    void launchRestart();
    // What the page shows for a key: what the file holds, also while a change of it waits in memory.
    std::optional<platform::DefaultValue> shown(const std::string& key) const;
    // Writes a key (nothing removes it) and restarts the Dock after restartDelay once the file holds it.
    void write(const std::string& key, const std::optional<platform::DefaultValue>& value, double restartDelay);
    // After a synchronisation: `stored` when the file holds every change. A write that did not land is
    // said and tried again; one that waited restarts the Dock when it lands. `restartDelay` is the restart a
    // write of the user's asks for, when this follows one.
    void settle(bool stored, std::optional<double> restartDelay);

    DockSettingsEnvironment env_;
    bool autohide_ = false;
    std::optional<double> delay_;
    std::optional<double> animation_;
    std::string message_;
    OneShotTimer restartTask_;
    OneShotTimer retry_;
    // A change of the user's waits in memory: the Dock restarts once it lands. Which keys the file does not hold
    // as shown, and what it holds of them, the store says.
    bool changeWaits_ = false;
    // Restart commands still running; each is let go once it has ended.
    std::list<std::unique_ptr<ChildProcess>> restarts_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    platform::UserDefaults::Observation following_;
};

} // namespace kivo
