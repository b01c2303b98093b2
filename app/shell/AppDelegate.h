#pragma once

#include "common/Scheduler.h"
#include "core/base/StartUpSteps.h"
#include "core/process/HelperToolRunner.h"
#include "platform/core/Journal.h"
#include "platform/services/EventTaps.h"
#include "platform/services/Workspace.h"
#include "shell/AppWindows.h"
#include "shell/WindowOrder.h"

#include <QObject>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sys/types.h>
#include <thread>
#include <tuple>
#include <vector>

namespace kivo {

class AppearanceController;
class NotificationCenter;
class SleepGuardianClient;

struct AppDelegateEnvironment {
    Scheduler& main;       // the main queue
    Scheduler& background; // where the quit fallback waits, so a blocked main thread cannot hold it up
    AppWindowSystem& windows;
    AppearanceController& appearance; // started when launching has finished
    SleepGuardianClient& guardian;    // closed to new sessions by the quit clean-up
    HelperToolRunner tools;
    // Ends the main loop after the clean-up (the normal termination).
    std::function<void()> terminateApplication;
    // Ends the process at once with the status (the fallback).
    std::function<void(int status)> exitProcess;
    // Launch step that may offer to move the bundle; runs once, on the main thread.
    std::function<void()> offerMoveToApplications;
    // The window-open sound of showMainWindow.
    std::function<void()> playWindowOpenSound;
    // The installed key monitor and the Dock icon follow-up (Qt only; empty in tests).
    std::function<void()> installQuitKeyMonitor;
    std::function<void()> removeQuitKeyMonitor;
    std::function<void()> startDockIcon;
    std::function<void()> stopDockIcon;
    // Where the became-active notification goes; none in tests that do not watch it.
    NotificationCenter* notifications = nullptr;
    // Writes the settings that controllers hold back for a delay, so a change made just before quitting
    // is kept, then undoes what kivo did that could not be put on record; run by the clean-up on the main
    // thread.
    std::function<void()> writePendingSettings;
    // Where the journal ended just before kivo entered the running applications, when its launch began: a
    // quit sent to it from then on, before it listens, is handled once it does, and an activation of
    // another application from then on keeps the launch from taking the front. Nothing: only what comes
    // once it listens.
    std::optional<platform::JournalPosition> launchedFrom;
};

// Makes kivo a menu-bar utility that turns into an ordinary application while its main window is open,
// and runs one quit procedure for every way of quitting. Lives on the main thread.
class AppDelegate : public QObject {
    Q_OBJECT
  public:
    explicit AppDelegate(AppDelegateEnvironment environment, QObject* parent = nullptr);
    ~AppDelegate() override;

    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    // Makes kivo the active application, as a launched application comes to the front, unless another
    // application was activated since the launch began. Throws the machine's error when the workspace or
    // the journal cannot be read or written.
    void activateAtLaunch();
    // The quit event, sent by the process sender.
    void handleQuitEvent(pid_t sender);
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
    // True: terminate now. False: cancelled (the application went to the menu bar instead).
    bool applicationShouldTerminate();
    void applicationWillTerminate();

    // A window of the application is about to close.
    void windowWillClose(const AppWindow& window);
    // The platform's activation changes of this application. currentEvent: the input event that made it
    // active, when one did (a click on the menu-bar item).
    void applicationDidBecomeActive(const std::optional<platform::InputEvent>& currentEvent = std::nullopt);
    void applicationDidResignActive();

    void showMainWindow();
    void hideToMenuBar();
    void quitApplication();
    void endAttachedSheets();
    bool isRealQuitRequest() const;
    std::optional<platform::RunningApplication> frontmostOtherRegularApp() const;
    bool hasVisibleStandardWindow() const;
    bool isMouseEventInMenuBar(const std::optional<platform::InputEvent>& currentEvent) const;
    std::vector<WindowOrderPair> windowOrderSnapshot() const;
    void restoreWindowOrder(const std::vector<WindowOrderPair>& snapshot);

    bool appIsQuitting() const { return appIsQuitting_; }
    // Set just before an update is installed, as a quit does.
    void markQuitting() { appIsQuitting_ = true; }
    platform::ActivationPolicy activationPolicy() const { return policy_; }
    // Kivo's policy, put on its entry in the running applications; one the machine could not take is owed.
    void setActivationPolicy(platform::ActivationPolicy policy);
    // Puts the policy on the entry at launch, and again once the running applications read after a put
    // failed (kivo not listed yet, or the list unreadable).
    std::vector<StartUpStep> startUpSteps();
    bool isActive() const;
    pid_t processIdentifier() const { return pid_; }
    // How many times the clean-up's process steps ran (at most once).
    int cleanupRuns() const;

  private:
    enum class CleanupState { notStarted, running, done };
    // Main-queue tasks of this delegate check it: a task may outlive the delegate (tests make many).
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    void finishLastWindowClose(const std::shared_ptr<bool>& done);
    void runProcessCleanup();
    void restoreBuiltInDisplay();
    void onJournalEvent(const platform::JournalEvent& event);
    void putPolicyOnRecord();

    AppDelegateEnvironment env_;
    pid_t pid_;
    bool appIsQuitting_ = false;
    // The launch's is regular, as kivo enters the running applications; the rules switch it later.
    platform::ActivationPolicy policy_ = platform::ActivationPolicy::regular;
    bool policyOwed_ = false;
    std::optional<pid_t> currentQuitEventSender_;
    bool finishedLaunching_ = false;
    bool quitKeyMonitorInstalled_ = false;
    platform::JournalSubscription journal_;
    // The quit events handled: one sent before kivo listened may come by the early read and the subscription.
    std::set<std::tuple<double, int, std::string>> handledQuitEvents_;
    // One-shot finish steps waiting for this application to resign active.
    std::vector<std::function<void()>> resignActiveObservers_;

    mutable std::mutex cleanupMutex_;
    std::condition_variable cleanupFinished_;
    CleanupState cleanupState_ = CleanupState::notStarted;
    std::thread::id cleanupThread_;
    int cleanupRuns_ = 0;
};

} // namespace kivo
