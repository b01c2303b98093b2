#pragma once

#include "common/Scheduler.h"
#include "common/Timer.h"
#include "core/base/NotificationCenter.h"
#include "core/base/SettingsFollower.h"
#include "core/base/StartUpSteps.h"
#include "core/input/HIDDeviceMonitor.h"
#include "core/process/ChildProcess.h"
#include "core/process/HelperToolRunner.h"
#include "keyboard/KeyboardModel.h"
#include "platform/core/Journal.h"
#include "platform/services/UserDefaults.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kivo {

struct KeyboardAutomationEnvironment {
    Scheduler& main;
    // Where the layout and keyboard listings run; they may overlap.
    Scheduler& background;
    // The serial queue of layout selections ("com.kivokit.app.keyboard-selection").
    Scheduler& selection;
    // Finds and runs the keyboard tool (the runner's strict form).
    HelperToolRunner tools;
    // Starts the long-running keyboard monitor.
    ChildProcessLauncher& children;
    // Where the delegate posts that the application became active.
    NotificationCenter& notifications;
    // The application's defaults (the six "keyboardAutomation…" keys).
    platform::UserDefaults& defaults;
};

// Switches the keyboard layout between two chosen layouts by whether a chosen external keyboard is in
// force: connected (mode connection) or typed on last (mode keyboardInUse). Everything goes through the
// keyboard tool: one-shot runs list the layouts and keyboards and select a layout, and one long-running
// monitor reports the keyboard. Lives on the main thread for the whole run; emits changed() after any
// published property changes.
class KeyboardAutomationController : public QObject {
    Q_OBJECT
  public:
    static constexpr const char* toolName = "kivo-keyboard-helper";
    static constexpr const char* enabledKey = "keyboardAutomationEnabled";
    static constexpr const char* disconnectedSourceKey = "keyboardAutomationDisconnectedSource";
    static constexpr const char* connectedSourceKey = "keyboardAutomationConnectedSource";
    static constexpr const char* switchModeKey = "keyboardAutomationSwitchMode";
    static constexpr const char* selectedDeviceKey = "keyboardAutomationSelectedDevice";
    static constexpr const char* selectedDeviceNameKey = "keyboardAutomationSelectedDeviceName";
    static constexpr const char* selectionQueueLabel = "com.kivokit.app.keyboard-selection";

    static constexpr Seconds toolTimeout{10.0};
    static constexpr Seconds watchdogInterval{15.0};
    static constexpr Seconds silenceLimit{35.0};
    static constexpr Seconds exitRetryDelay{5.0};
    static constexpr Seconds wakeRestartDelay{1.0};
    static constexpr Seconds secondDeviceRefreshDelay{1.5};
    static constexpr int noRetryStatus = 77;
    // A monitor line longer than this is dropped whole.
    static constexpr std::size_t maxMonitorLineLength = 64 * 1024;
    static constexpr const char* activityReason = "Keep physical keyboard monitoring responsive in the background";

    explicit KeyboardAutomationController(KeyboardAutomationEnvironment environment, QObject* parent = nullptr);
    ~KeyboardAutomationController() override;

    // Published state.
    bool enabled() const { return enabled_; }
    const std::string& disconnectedSourceID() const { return disconnectedSourceID_; }
    const std::string& connectedSourceID() const { return connectedSourceID_; }
    KeyboardSwitchMode switchMode() const { return switchMode_; }
    const std::vector<KeyboardInputSource>& sources() const { return sources_; }
    const std::vector<KeyboardDevice>& devices() const { return devices_; }
    const std::string& deviceMessage() const { return deviceMessage_; }
    const std::string& selectedDeviceID() const { return selectedDeviceID_; }
    std::optional<bool> monitoredKeyboardConnected() const { return monitoredKeyboardConnected_; }
    // The effective state: the external keyboard is in force (true), is not (false), or undetermined.
    std::optional<bool> activeExternalKeyboard() const { return activeExternalKeyboard_; }
    bool available() const { return available_; }
    const std::string& message() const { return message_; }

    // The picker entry of a chosen keyboard that is not listed: the saved name, or "Selected keyboard",
    // followed by " (disconnected)".
    std::string disconnectedDeviceLabel() const;
    // The running monitor's process id; nothing while there is none.
    std::optional<pid_t> monitorPid() const;

    void setEnabled(bool on);
    void setSourceID(const std::string& id, bool connected);
    void setSwitchMode(KeyboardSwitchMode mode);
    void refreshSources();
    void selectDevice(const std::string& id);
    void refreshDevices();
    // (Re)starts the monitor when the automation is enabled; stops it otherwise.
    void startMonitor();
    void stopMonitor();
    // The work of the launch that reads machine files, each done again once its file reads after it could
    // not be read: the keyboard layouts (the input sources), the keyboards (the HID devices), and the
    // activity that keeps the monitoring responsive (the activities).
    std::vector<StartUpStep> startUpSteps();

  signals:
    void changed();

  private:
    struct SourcesOutcome;
    struct DevicesOutcome;

    void applySources(std::uint64_t generation, const SourcesOutcome& outcome);
    void applyDevices(std::uint64_t generation, const DevicesOutcome& outcome);
    void applyLayout();
    void deviceMonitorChanged();

    void handleMonitorLine(std::uint64_t monitor, const std::string& line);
    void monitorDidTerminate(std::uint64_t monitor, int status);
    void checkMonitorHealth();
    bool monitorNeedsRestart() const;
    void scheduleMonitorRestart(Seconds delay);
    void restartMonitorIfIdle();
    void refreshAfterActivation();
    void refreshAfterWake();
    void installObservers();
    void readSettings();
    void settingsFileChanged();

    void setActiveExternalKeyboard(std::optional<bool> value);
    void invalidateSelections();
    void beginActivity();
    void endActivity();
    std::string savedDeviceName() const;
    void setText(const char* key, const std::string& value);
    // The layout list is there and both chosen layouts are in it.
    bool layoutsChosen() const;

    KeyboardAutomationEnvironment env_;

    bool enabled_ = false;
    std::string disconnectedSourceID_;
    std::string connectedSourceID_;
    KeyboardSwitchMode switchMode_ = KeyboardSwitchMode::connection;
    std::vector<KeyboardInputSource> sources_;
    std::vector<KeyboardDevice> devices_;
    std::string deviceMessage_;
    std::string selectedDeviceID_;
    std::optional<bool> monitoredKeyboardConnected_;
    std::optional<bool> activeExternalKeyboard_;
    bool available_ = false;
    std::string message_;
    // The last listing's failure, while no listing has worked since.
    std::string listingError_;
    // What the last failed selection of a layout said.
    std::string layoutFailure_;

    // The monitor client.
    std::unique_ptr<ChildProcess> monitor_;
    // Counts monitor starts: output and exits of an earlier monitor are dropped.
    std::uint64_t monitorGeneration_ = 0;
    Seconds monitorLastHeartbeat_{0};
    RepeatingTimer monitorWatchdog_;
    // The one pending delayed restart; every restart path goes through it.
    OneShotTimer monitorRestartTask_;
    std::optional<std::uint64_t> monitoringActivity_;
    NotificationCenter::Observation appActivationObserver_;
    std::vector<platform::JournalSubscription> wakeObservers_;
    platform::JournalSubscription sourcesObserver_;
    // Counts layout listings started: only the newest one's outcome is applied.
    std::uint64_t sourcesRefreshGeneration_ = 0;
    // One layout selection after a batch of reports.
    bool layoutPending_ = false;
    // The last layout listing failed: owed to the start-up steps.
    bool sourcesListingFailed_ = false;

    // The newest layout request; read by the selection queue, so a superseded request ends unrun.
    std::shared_ptr<std::atomic<std::uint64_t>> selectionGeneration_ = std::make_shared<std::atomic<std::uint64_t>>(0);

    // The device list.
    std::uint64_t deviceRefreshGeneration_ = 0;
    OneShotTimer secondDeviceRefresh_;
    // The last keyboard listing failed: owed to the start-up steps.
    bool devicesListingFailed_ = false;
    std::unique_ptr<HIDDeviceMonitor> deviceMonitor_;

    // Tasks that come back to the main queue find out here whether the controller is still there.
    std::shared_ptr<bool> lifetime_ = std::make_shared<bool>(true);
    platform::UserDefaults::Observation settingsObserver_;
};

} // namespace kivo
