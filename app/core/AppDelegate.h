#pragma once

#include "common/Scheduler.h"
#include "platform/Journal.h"
#include "platform/Workspace.h"

#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kivo {

// A window of the application as the menu-bar agent rules see it.
struct AppWindow {
    std::uintptr_t id = 0;
    std::string identifier; // "main", "settings", …
    bool panel = false;
    bool titled = true;
    int level = 0;
    bool visible = false;
    bool miniaturized = false;
    // Not a panel, with a title bar, at the normal window level.
    bool isStandard() const { return !panel && titled && level == 0; }
};

// The application's own windows. The Qt implementation wraps the top-level widgets; tests use a list.
class AppWindowSystem {
  public:
    virtual ~AppWindowSystem() = default;
    virtual std::vector<AppWindow> windows() const = 0;
    virtual void close(std::uintptr_t id) = 0;
    // Ends and orders out every sheet (window-modal dialog) attached to a window of the application.
    virtual void endAttachedSheets() = 0;
    // Hides every window without closing it, and shows them again.
    virtual void hideApplication() = 0;
    virtual void unhideApplication() = 0;
    // Brings the visible windows forward when the application becomes active.
    virtual void raiseWindows() {}
};

// How the quit clean-up finds and runs the display tool.
struct HelperToolRunner {
    std::function<std::optional<std::filesystem::path>(const std::string& name)> locate;
    std::function<std::string(const std::string& path, const std::vector<std::string>& arguments, Seconds timeout)>
        runChecked;
};

// The locator and strict runner of the application.
HelperToolRunner defaultHelperToolRunner();

struct AppDelegateEnvironment {
    Scheduler& main;       // the main queue
    Scheduler& background; // where the quit fallback waits, so a blocked main thread cannot hold it up
    AppWindowSystem& windows;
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
};

// Platform modifier-flag bits of a key event.
namespace modifierFlags {
inline constexpr std::uint32_t capsLock = 0x10000;
inline constexpr std::uint32_t shift = 0x20000;
inline constexpr std::uint32_t control = 0x40000;
inline constexpr std::uint32_t option = 0x80000;
inline constexpr std::uint32_t command = 0x100000;
inline constexpr std::uint32_t numericPad = 0x200000;
inline constexpr std::uint32_t help = 0x400000;
inline constexpr std::uint32_t function = 0x800000;
} // namespace modifierFlags

// Command-Q exactly: the flags masked with 0xFFFF0000 are the Command flag alone and the characters
// ignoring modifiers, lower-cased, are "q".
bool isQuitKeyEvent(std::uint32_t flags, const std::string& charactersIgnoringModifiers);

// The first built-in display that is not online in a display list line, or nothing (also for a list
// that cannot be decoded).
std::optional<std::uint32_t> firstOfflineBuiltInDisplay(const std::string& listOutput);

// Makes kivo a menu-bar utility that turns into an ordinary application while its main window is open,
// and runs one quit procedure for every way of quitting. Lives on the main thread.
class AppDelegate : public QObject {
    Q_OBJECT
  public:
    explicit AppDelegate(AppDelegateEnvironment environment, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The delegate of the running application (set by the application at start-up).
    static AppDelegate* shared();
    static void setShared(AppDelegate* delegate);

    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    // The quit event, sent by the process sender.
    void handleQuitEvent(pid_t sender);
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
    // True: terminate now. False: cancelled (the application went to the menu bar instead).
    bool applicationShouldTerminate();
    void applicationWillTerminate();

    // A window of the application is about to close.
    void windowWillClose(const AppWindow& window);
    // The platform's activation changes of this application.
    void applicationDidBecomeActive();
    void applicationDidResignActive();

    void showMainWindow();
    void hideToMenuBar();
    void quitApplication();
    void endAttachedSheets();
    bool isRealQuitRequest() const;
    std::optional<platform::RunningApplication> frontmostOtherRegularApp() const;
    bool hasVisibleStandardWindow() const;

    bool appIsQuitting() const { return appIsQuitting_; }
    // Set just before an update is installed, as a quit does.
    void markQuitting() { appIsQuitting_ = true; }
    platform::ActivationPolicy activationPolicy() const { return policy_; }
    void setActivationPolicy(platform::ActivationPolicy policy);
    bool isActive() const;
    pid_t processIdentifier() const { return pid_; }
    // How many times the clean-up's process steps ran (at most once).
    int cleanupRuns() const;

  private:
    enum class CleanupState { notStarted, running, done };
    void finishLastWindowClose(const std::shared_ptr<bool>& done);
    void runProcessCleanup();
    void restoreBuiltInDisplay();
    void onJournalEvent(const platform::JournalEvent& event);

    AppDelegateEnvironment env_;
    pid_t pid_;
    bool appIsQuitting_ = false;
    platform::ActivationPolicy policy_ = platform::ActivationPolicy::Regular;
    std::optional<pid_t> currentQuitEventSender_;
    bool finishedLaunching_ = false;
    bool quitKeyMonitorInstalled_ = false;
    platform::JournalSubscription journal_;
    // One-shot finish steps waiting for this application to resign active.
    std::vector<std::function<void()>> resignActiveObservers_;

    mutable std::mutex cleanupMutex_;
    std::condition_variable cleanupFinished_;
    CleanupState cleanupState_ = CleanupState::notStarted;
    std::thread::id cleanupThread_;
    int cleanupRuns_ = 0;
};

// The free functions of the menu-bar panel, the menu and the relaunch; they act on the shared delegate.
void showMainWindow();
void hideToMenuBar();
void quitApplication();

} // namespace kivo
