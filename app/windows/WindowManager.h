#pragma once

#include "common/Scheduler.h"
#include "common/Timer.h"
#include "core/base/NotificationCenter.h"
#include "core/base/SettingsFollower.h"
#include "core/base/StartUpSteps.h"
#include "core/input/Shortcut.h"
#include "core/input/ShortcutRecordingFlag.h"
#include "platform/core/Journal.h"
#include "platform/services/EventTaps.h"
#include "platform/services/HotKeys.h"
#include "platform/services/Log.h"
#include "platform/services/UserDefaults.h"
#include "windows/DockClickMonitor.h"
#include "windows/HotKeyRegistry.h"
#include "windows/ThrowOverlay.h"
#include "windows/WindowAccess.h"
#include "windows/WindowActions.h"

#include <QObject>

#include <array>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace kivo {

struct WindowManagerEnvironment {
    Scheduler& main;
    // The serial queue of the Dock-click monitor's Accessibility work.
    Scheduler& dockClicks;
    // The application's defaults (the window settings).
    platform::UserDefaults& defaults;
    NotificationCenter& notifications;
    const ShortcutRecordingFlag& recording;
    platform::HotKeyTarget& hotKeys;
    OwnWindows ownWindows;
    // The Throw overlay of the interface; none draws nothing.
    ThrowOverlay* overlay = nullptr;
    pid_t ownPid = getpid();
};

// A Window Throw in progress.
struct ThrowGesture {
    AccessibleWindow window;
    Point origin;
    Rect windowFrame;
    std::optional<std::string> actionID;
    std::optional<Rect> preview;
};

// Window actions, window shortcuts, Window Throw and Dock clicks. Lives on the main thread for the whole
// run; emits changed() after any published property changes.
class WindowManager : public QObject {
    Q_OBJECT
  public:
    // The serial queue that Dock clicks are handled on.
    static constexpr const char* dockClicksQueueLabel = "com.kivokit.app.dock-clicks";
    static constexpr const char* enabledKey = "windowManagementEnabled";
    static constexpr const char* modifierMaskKey = "windowThrowModifierMask";
    static constexpr const char* sectorsKey = "windowThrowSectors";
    static constexpr const char* shortcutsKey = "windowActionShortcuts";
    static constexpr const char* disabledShortcutsKey = "windowActionDisabledShortcuts";
    static constexpr const char* dockClickModeKey = "windowDockClickMode";
    static constexpr const char* conflictMessage = "Some shortcuts are already used by macOS or another app.";
    static constexpr const char* monitoringActivityReason =
        "Monitor window shortcuts and Window Throw across desktop Spaces";

    explicit WindowManager(WindowManagerEnvironment environment, QObject* parent = nullptr);
    ~WindowManager() override;

    // Published.
    bool enabled() const { return enabled_; }
    int modifierMask() const { return modifierMask_; }
    const std::map<std::string, Shortcut>& shortcuts() const { return shortcuts_; }
    const std::array<std::string, 8>& sectors() const { return sectors_; }
    const std::set<std::string>& shortcutFailures() const { return shortcutFailures_; }
    DockClickMode dockClickMode() const { return dockClickMode_; }
    const std::string& message() const { return message_; }

    void setEnabled(bool on);
    void setShortcut(const std::string& action, const std::optional<Shortcut>& shortcut);
    void setThrowSector(int index, const std::string& action);
    void setThrowModifier(int bit, bool on);
    void setDockClickMode(DockClickMode mode);
    void refreshMonitoring();
    // The work of the launch's refresh that reads machine files: the window shortcuts (the hot keys) and the
    // activity that keeps them working in the background (the activities), each done again once its file
    // reads after it could not be read.
    std::vector<StartUpStep> startUpSteps();

    // Running an action (Part of the shortcut and Throw paths, and callable on its own).
    void performAction(const std::string& action, std::optional<AccessibleWindow> window,
                       std::optional<Rect> preview = std::nullopt);
    void handleShortcut(const std::string& action, std::optional<pid_t> frontmost);
    void handleThrowEvent(std::uint64_t flags, Point point);
    void timerTick();

    // Observers.
    void applicationDidActivate(pid_t pid);
    void applicationDidDeactivate(pid_t pid);
    void activeSpaceDidChange();

    // Inspection.
    bool monitoringActive() const { return monitoringActive_; }
    bool tapActive() const { return tapActive_; }
    bool timerRunning() const { return timer_.isRunning(); }
    bool timerIsFast() const { return timerFast_; }
    const std::optional<ThrowGesture>& gesture() const { return gesture_; }
    const std::map<std::string, Rect>& originalFrames() const { return originalFrames_; }
    const std::map<std::string, Rect>& previousFrames() const { return previousFrames_; }
    const std::map<std::string, std::string>& lastActionByWindow() const { return lastActionByWindow_; }
    std::optional<pid_t> lastExternalPID() const { return lastExternalPID_; }
    const HotKeyRegistry& hotKeys() const { return hotKeys_; }
    const DockClickMonitor& dockClicks() const { return *dockClicks_; }
    const WindowAccess& access() const { return access_; }
    static std::string windowKey(const AccessibleWindow& window);

  signals:
    void changed();

  private:
    void readSettings();
    // A combination stored for several actions stays with one of them, as a recorded duplicate would.
    // Returns each refused action with what it keeps instead (nothing when it keeps none).
    std::map<std::string, std::optional<Shortcut>>
    refuseStoredDuplicates(const std::map<std::string, Shortcut>& before);
    // Stores the refusals into the stored shortcuts, so that the next read (a relaunch's) finds no duplicate
    // and gives no combination to another action than this run does.
    void storeRefusals(nlohmann::json stored, const std::map<std::string, std::optional<Shortcut>>& refused);
    void writeDisabledShortcuts();
    void endGesture();
    void writeShortcuts();
    void log(platform::LogLevel level, const std::string& text);
    void setMessage(const std::string& text);
    void endMonitoringActivity();
    // The refresh again, after one that met a machine file it could not read or a permission missing.
    void lookAgain();
    // The refresh again, keeping a message that answers the user's last action.
    void refreshKeepingMessage();
    // Begins the activity when monitoring runs without it.
    void beginMonitoringActivity();

    // Throw taps and timer.
    bool startThrowTaps();
    void stopThrowTaps();
    // Stops the taps for good (monitoring off, a permission gone) and ends the gesture they carried.
    void stopThrowMonitoring();
    // Both permissions a Throw needs: Accessibility and Input Monitoring.
    bool throwPermitted();
    void handleTapEvent(const platform::InputEvent& event);
    void startTimer(bool fast);
    std::optional<std::string> throwActionID(Point origin, Point point);
    void hideOverlay();
    const std::vector<Screen>& screens();
    bool inputMonitoringAllowed();
    // The main display's height from the kept screens: flips top-left points into the screen space.
    std::optional<double> mainScreenHeight();

    // Placement follow-ups.
    struct Placement {
        std::uint64_t generation;
        AccessibleWindow window;
        Rect target;
        Rect visible;
        std::string key;
        Rect before;
        std::string action;
        // What the window's history held before this run recorded it at the write.
        bool recordedAtWrite = false;
        std::optional<Rect> priorOriginal;
        std::optional<Rect> priorPrevious;
        std::optional<std::string> priorAction;
    };
    void verifyPlacement(const Placement& placement);
    void finishPlacement(const Placement& placement, const std::string& text);
    void recordHistory(const Placement& placement);
    void reportMoveFailure(const std::string& userText, const std::string& detail, std::uint64_t generation);
    void pruneWindowHistory();

    WindowManagerEnvironment env_;
    WindowAccess access_;
    bool enabled_ = false;
    int modifierMask_ = 3;
    std::map<std::string, Shortcut> shortcuts_;
    std::array<std::string, 8> sectors_;
    std::set<std::string> shortcutFailures_;
    DockClickMode dockClickMode_ = DockClickMode::off;
    std::string message_;
    // The hot-key conflict text of the last refresh: a successful move or a failure's clear puts it back.
    std::string standingMessage_;
    // What the stored shortcuts gave two actions at once, said while window management is on until the user
    // changes a shortcut.
    std::string storedDuplicateMessage_;
    std::set<std::string> disabledShortcutIDs_;

    HotKeyRegistry hotKeys_;
    std::unique_ptr<DockClickMonitor> dockClicks_;
    RepeatingTimer timer_;
    OneShotTimer lookAgain_;
    // What the last refresh found: Accessibility, and hot keys it could not change on the machine.
    bool trustedAtRefresh_ = false;
    bool hotKeysUnreachable_ = false;
    bool timerFast_ = false;
    bool monitoringActive_ = false;
    std::shared_ptr<platform::EventTap> flagsTap_;
    std::shared_ptr<platform::EventTap> moveTap_;
    bool tracksPointer_ = false;
    std::optional<ThrowGesture> gesture_;
    bool wasHeld_ = false;
    std::optional<Point> holdOrigin_;
    double lastTapStartAttempt_ = 0;
    double lastTapRecoveryCheck_ = 0;
    bool tapActive_ = false;
    bool suppressThrowUntilRelease_ = false;
    std::optional<pid_t> lastExternalPID_;
    std::map<std::string, Rect> originalFrames_;
    std::map<std::string, Rect> previousFrames_;
    std::map<std::string, std::string> lastActionByWindow_;
    std::list<std::string> historyOrder_;
    std::uint64_t moveGeneration_ = 0;
    std::optional<std::vector<Screen>> screens_;
    std::optional<bool> listenAllowed_;
    std::optional<std::uint64_t> monitoringActivity_;

    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    NotificationCenter::Observation recordingObserver_;
    platform::JournalSubscription workspaceObserver_;
    platform::JournalSubscription displayObserver_;
    platform::JournalSubscription privacyObserver_;
    platform::JournalSubscription dockObserver_;
    platform::UserDefaults::Observation settingsObserver_;
};

} // namespace kivo
