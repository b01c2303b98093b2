#pragma once

#include "common/Timer.h"
#include "core/base/LastingActs.h"
#include "core/base/MainQueue.h"
#include "core/base/NotificationCenter.h"
#include "core/base/StartUpSettling.h"
#include "core/base/StartUpSteps.h"
#include "core/input/EventTapThread.h"
#include "core/input/ShortcutRecordingFlag.h"
#include "core/process/SystemChildProcessLauncher.h"
#include "core/widgets/Appearance.h"
#include "core/widgets/PageRegistry.h"
#include "displays/DisplaySystem.h"
#include "displays/SleepGuardianClient.h"
#include "platform/core/Journal.h"
#include "platform/services/HotKeys.h"
#include "platform/services/MenuBarItems.h"
#include "platform/services/Workspace.h"
#include "ui/Controllers.h"

#include <QObject>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

class QMainWindow;
class QSystemTrayIcon;
class QWidget;

namespace kivo {

class AppDelegate;
class BrightnessHUD;
class KIVOSounds;
class QtAppWindows;
class MenuBarPanel;
class SettingsView;
class SettingsKeyMonitor;
class ThrowOverlay;

// The application: one running instance per bundle identifier, the objects shared across it (the main
// queue, the appearance, the guardian client, the event-tap thread, the interface sounds, the
// notification centre, the shortcut-recording flag, the hot-key target), the seven controllers, the
// delegate and the three scenes, each created once, in order, and held for the whole run. Everything
// that uses a shared object is handed it here.
class MainApp : public QObject {
  public:
    // The single-instance test, run before anything else: true when this process is the instance that
    // runs. Otherwise the running instance has been activated and this process must end with status 0;
    // nothing has been created, written or started. Without a bundle identifier there is no test.
    static bool claimSingleInstance() { return claimInstance().run; }

    // The same, saying why a launch that does not run did not hand over: a lock held by a process that no
    // listed kivo is, past `handOverWait`, is said rather than taken for a kivo that never comes.
    struct InstanceClaim {
        bool run = false;
        std::optional<std::string> refusal;
    };
    static InstanceClaim claimInstance(std::chrono::milliseconds handOverWait = std::chrono::seconds(5));

    // Run next, before any feature reads its settings: a damaged defaults file is kept aside for the user
    // to look at (one line in the log says where), and every feature starts from its defaults.
    static void setDamagedDefaultsAside();

    // Needs the QApplication. Creates the controllers, the delegate and the scenes.
    MainApp();
    ~MainApp() override;

    // Runs the main loop and returns the exit status.
    int run();

    const Controllers& controllers() const { return controllers_; }
    QMainWindow* mainWindow() const { return mainWindow_; }
    QWidget* settingsWindow() const;
    MenuBarPanel* menuBarPanel() const { return panel_; }
    QSystemTrayIcon* trayIcon() const { return tray_; }
    AppDelegate* delegate() const { return delegate_; }
    // The application's own windows as the delegate and the window server see them.
    QtAppWindows* appWindows() const { return windows_; }
    AppearanceController& appearance() { return appearance_; }
    // The interface sounds of the whole run.
    KIVOSounds& sounds() const { return *sounds_; }
    NotificationCenter& notifications() { return notifications_; }
    ShortcutRecordingFlag& shortcutRecording() { return shortcutRecording_; }
    platform::HotKeyTarget& hotKeys() { return hotKeys_; }
    // Every piece of start-up work that reads a machine file, each done again once its file reads.
    const StartUpSteps& startUpSteps() const { return *startUpSteps_; }

    // Switches every feature on, once all controllers exist: window monitoring, the mouse's acceleration,
    // pointer speed and configuration, and the keyboard monitor when the automation is on. Start-up posts
    // it; a later call does nothing.
    void switchFeaturesOn();
    bool featuresOn() const { return featuresOn_; }

    // Opens (or brings forward) the window "main" and the Settings window.
    void openMainWindow();
    void openSettings();

  private:
    void createScenes();
    // Enters this process in the running applications when the launch could not (their list did not read).
    void enterWhenTheListReads();
    // The application's own start-up steps (its entry, its activation, the system's version).
    void addOwnStartUpSteps();
    // Every feature decides again what the permissions allow it.
    void recheckFeatures();
    // Presses the button or chooses in the pop-up button a window-control request names, and says whether
    // it could.
    platform::ControlAnswer actOnWindowControl(const platform::JournalEvent& event);

    // Declared first: created before and destroyed after everything they are handed to. The main queue
    // outlives the application object: background work may still post to it at quit.
    MainQueue& main_ = applicationMainQueue();
    AppearanceController appearance_{main_};
    // Outlives every controller and the guardian client, which keep their acts in it.
    LastingActs lastingActs_;
    SleepGuardianClient guardian_;
    // For the controllers that install event taps; its thread starts with the first of them.
    EventTapThread eventTaps_;
    std::unique_ptr<KIVOSounds> sounds_;
    NotificationCenter notifications_;
    // Set while any shortcut recorder records; global shortcuts are off meanwhile.
    ShortcutRecordingFlag shortcutRecording_{notifications_};
    // Receives the presses of the application's global hot keys on the main queue.
    platform::HotKeyTarget hotKeys_{main_};
    // Long-running helper processes, and the window system's answers about displays.
    SystemChildProcessLauncher childProcesses_;
    PlatformDisplaySystem displaySystem_;
    // The one brightness indicator of the process, shown by the display controller's key steps.
    std::unique_ptr<BrightnessHUD> brightnessHUD_;

    // The Window Throw overlay the window manager draws with.
    std::unique_ptr<ThrowOverlay> throwOverlay_;
    Controllers controllers_;
    // The main window's feature pages; each feature adds its own here before the scenes are made.
    PageRegistry pages_;
    QtAppWindows* windows_ = nullptr;
    AppDelegate* delegate_ = nullptr;
    QMainWindow* mainWindow_ = nullptr;
    SettingsView* settings_ = nullptr;
    MenuBarPanel* panel_ = nullptr;
    bool featuresOn_ = false;
    // The platform's settings key in every window; the quit key is the delegate's monitor's.
    std::unique_ptr<SettingsKeyMonitor> settingsKeys_;
    // Says on the journal ("app.settled") once the start-up work is done.
    std::unique_ptr<StartUpSettling> settling_;
    platform::JournalSubscription menuBarEvents_;
    // Accessibility presses and choices in the windows' controls (kivo-sim control), each answered.
    platform::JournalSubscription windowControlEvents_;
    QSystemTrayIcon* tray_ = nullptr;
    std::unique_ptr<StartUpSteps> startUpSteps_;
    // The system's major version, once it has been read; the launch's activation, while it is owed.
    std::optional<int> systemMajorVersion_;
    bool activationOwed_ = false;
};

} // namespace kivo
