#include "shell/AppDelegate.h"
#include "shell/QuitRules.h"

#include "common/DisplayRecord.h"
#include "core/base/NotificationCenter.h"
#include "core/widgets/Appearance.h"
#include "displays/SleepGuardianClient.h"
#include "platform/core/Machine.h"
#include "platform/services/InputState.h"
#include "platform/services/ScreenLayout.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <unistd.h>

namespace kivo {

namespace {
constexpr Seconds lastWindowResignDelay{0.6};
// The second restore of the window order, for windows that activation brings forward a moment late.
constexpr Seconds windowOrderRestoreDelay{0.12};
constexpr Seconds quitFallbackDelay{2.0};
constexpr Seconds displayListTimeout{5.0};
constexpr Seconds displayOnTimeout{10.0};
} // namespace

AppDelegate::AppDelegate(AppDelegateEnvironment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)), pid_(getpid()) {}

AppDelegate::~AppDelegate() {
    *alive_ = false;
    journal_.reset();
}

void AppDelegate::applicationWillFinishLaunching() {
    // The quit event and activation changes come from other processes through the machine's journal.
    journal_ = platform::subscribeJournal("workspace.", env_.main,
                                          [this](const platform::JournalEvent& event) { onJournalEvent(event); });
    if (!env_.launchedFrom) return;
    // A quit sent while kivo was starting, before it listened, is as good as one sent now.
    std::vector<platform::JournalEvent> early;
    try {
        early = platform::readJournal(*env_.launchedFrom, "workspace.quitEvent");
    } catch (const platform::MachineError&) {
        return;
    }
    for (const auto& event : early) {
        if (event.data.value("pid", 0) != pid_) continue;
        env_.main.post([this, alive = alive_, event] {
            if (*alive) onJournalEvent(event);
        });
    }
}

void AppDelegate::onJournalEvent(const platform::JournalEvent& event) {
    const auto target = event.data.value("pid", 0);
    if (event.type == "workspace.quitEvent") {
        if (target != pid_) return;
        // Handled once: the early read and the subscription may both bring the same event.
        if (!handledQuitEvents_.insert({event.time, event.pid, event.data.dump()}).second) return;
        handleQuitEvent(static_cast<pid_t>(event.data.value("sender", 0)));
    } else if (event.type == "workspace.activated") {
        if (target == pid_) {
            std::optional<platform::InputEvent> cause;
            if (auto it = event.data.find("event"); it != event.data.end()) {
                try {
                    cause = platform::InputEvent::fromJSON(*it);
                } catch (const std::invalid_argument&) {
                    // A malformed event made nothing: the activation stands without one.
                }
            }
            applicationDidBecomeActive(cause);
        } else
            applicationDidResignActive();
    }
}

void AppDelegate::applicationDidFinishLaunching() {
    if (finishedLaunching_) return;
    finishedLaunching_ = true;
    env_.appearance.start();
    if (env_.offerMoveToApplications) env_.offerMoveToApplications();
    if (env_.installQuitKeyMonitor) {
        env_.installQuitKeyMonitor();
        quitKeyMonitorInstalled_ = true;
    }
    if (env_.startDockIcon) env_.startDockIcon();
}

void AppDelegate::activateAtLaunch() {
    // On the platform a launch's activation yields to the user's: an application brought forward since the
    // launch began keeps the front, and kivo's window stays where it was shown, behind it.
    if (env_.launchedFrom)
        for (const auto& event : platform::readJournal(*env_.launchedFrom, "workspace.activated"))
            if (event.data.value("pid", 0) != pid_) return;
    platform::workspace::activate(pid_);
}

void AppDelegate::handleQuitEvent(pid_t sender) {
    currentQuitEventSender_ = sender;
    if (isRealQuitRequest())
        quitApplication();
    else
        hideToMenuBar();
    currentQuitEventSender_.reset();
}

bool AppDelegate::isRealQuitRequest() const {
    if (!currentQuitEventSender_) return true;
    if (*currentQuitEventSender_ == pid_) return true;
    try {
        auto sender = platform::workspace::runningApplication(*currentQuitEventSender_);
        if (sender && sender->bundleIdentifier == "com.apple.dock") return false;
    } catch (const platform::MachineError&) {
    }
    return true;
}

bool AppDelegate::applicationShouldTerminate() {
    if (appIsQuitting_) return true;
    if (isRealQuitRequest()) return true;
    hideToMenuBar();
    return false;
}

void AppDelegate::windowWillClose(const AppWindow& closing) {
    if (!closing.isStandard()) return;
    const auto closingId = closing.id;
    // On the next turn the closing window is gone.
    env_.main.post([this, alive = alive_, closingId] {
        if (!*alive) return;
        for (const auto& window : env_.windows.windows()) {
            if (window.id == closingId || !window.isStandard()) continue;
            if (window.visible || window.miniaturized) return;
        }
        if (policy_ != platform::ActivationPolicy::regular) return;
        std::optional<platform::RunningApplication> other;
        if (isActive()) other = frontmostOtherRegularApp();
        if (!other) {
            setActivationPolicy(platform::ActivationPolicy::accessory);
            return;
        }
        // The other application takes the focus first; whichever comes first, losing the active state
        // or the delay, completes the switch.
        auto done = std::make_shared<bool>(false);
        auto finish = [this, done] { finishLastWindowClose(done); };
        resignActiveObservers_.push_back(finish);
        try {
            platform::workspace::activate(other->pid);
        } catch (const platform::MachineError&) {
        }
        env_.main.postAfter(lastWindowResignDelay, [alive = alive_, finish] {
            if (*alive) finish();
        });
    });
}

void AppDelegate::finishLastWindowClose(const std::shared_ptr<bool>& done) {
    if (*done) return;
    *done = true;
    resignActiveObservers_.clear();
    if (hasVisibleStandardWindow() || policy_ != platform::ActivationPolicy::regular) return;
    setActivationPolicy(platform::ActivationPolicy::accessory);
}

void AppDelegate::applicationDidBecomeActive(const std::optional<platform::InputEvent>& currentEvent) {
    // A click on the menu-bar item only opens the panel: the windows go back to where they were in the
    // stacking order, so the order is taken before activation raises them.
    std::vector<WindowOrderPair> snapshot;
    std::optional<ScreenPoint> click;
    if (isMouseEventInMenuBar(currentEvent))
        snapshot = windowOrderSnapshot();
    else if (currentEvent && isMouseDown(currentEvent->type))
        click = ScreenPoint{currentEvent->x, currentEvent->y};
    // A click elsewhere closes the popups it missed, and the window it landed on takes the keys.
    if (click) env_.windows.closePopups(click);
    // Activation also unhides an application that was hidden to the menu bar.
    env_.windows.unhideApplication();
    // On the platform the raise is part of the activation: one that another application's has followed
    // before kivo heard of it raises nothing over the window the user brought forward since.
    bool stillActive = true;
    try {
        auto own = platform::workspace::runningApplication(pid_);
        stillActive = !own || own->active;
    } catch (const platform::MachineError&) {
    }
    if (stillActive) {
        env_.windows.raiseWindows();
        if (click) env_.windows.keyWindowAt(*click);
    }
    if (!snapshot.empty()) {
        env_.main.post([this, alive = alive_, snapshot] {
            if (*alive) restoreWindowOrder(snapshot);
        });
        env_.main.postAfter(windowOrderRestoreDelay, [this, alive = alive_, snapshot] {
            if (*alive) restoreWindowOrder(snapshot);
        });
    }
    if (env_.notifications) env_.notifications->post(applicationDidBecomeActiveNotification);
}

bool AppDelegate::isMouseEventInMenuBar(const std::optional<platform::InputEvent>& currentEvent) const {
    if (!currentEvent) return false;
    try {
        auto pointer = platform::readInputState();
        return kivo::isMouseEventInMenuBar(currentEvent->type, pointer.x, pointer.y, platform::readVisibleScreens());
    } catch (const platform::MachineError&) {
        return false;
    }
}

std::vector<WindowOrderPair> AppDelegate::windowOrderSnapshot() const {
    std::vector<AppWindow> collected;
    for (const auto& window : env_.windows.windows())
        if (window.isStandard() && window.visible) collected.push_back(window);
    if (collected.empty()) return {};
    std::vector<WindowListEntry> list;
    try {
        for (const auto& window : platform::workspace::onScreenWindows()) {
            // The machine writes 0 for a number or owner that an entry lacks; no window or process has it.
            WindowListEntry entry{window.layer, std::nullopt, std::nullopt};
            if (window.number != 0) entry.number = window.number;
            if (window.ownerPid != 0) entry.ownerPid = window.ownerPid;
            list.push_back(entry);
        }
    } catch (const platform::MachineError&) {
        return {};
    }
    return kivo::windowOrderSnapshot(collected, list, pid_);
}

void AppDelegate::restoreWindowOrder(const std::vector<WindowOrderPair>& snapshot) {
    auto windows = env_.windows.windows();
    // Last pair first: windows that sat under the same window then end up in their old order below it.
    for (auto pair = snapshot.rbegin(); pair != snapshot.rend(); ++pair) {
        auto window = std::find_if(windows.begin(), windows.end(),
                                   [&](const AppWindow& candidate) { return candidate.id == pair->window; });
        if (window != windows.end() && window->visible) env_.windows.orderBelow(pair->window, pair->below);
    }
}

void AppDelegate::applicationDidResignActive() {
    // The user went to another application: what kivo had open over its windows for the moment goes.
    env_.windows.closePopups(std::nullopt);
    auto observers = resignActiveObservers_;
    for (auto& observer : observers) observer();
}

std::optional<platform::RunningApplication> AppDelegate::frontmostOtherRegularApp() const {
    try {
        auto apps = platform::workspace::runningApplications();
        for (const auto& window : platform::workspace::onScreenWindows()) {
            if (window.layer != 0 || window.ownerPid == pid_) continue;
            if (window.alpha && !(*window.alpha > 0)) continue;
            for (const auto& app : apps)
                if (app.pid == window.ownerPid && !app.terminated &&
                    app.activationPolicy == platform::ActivationPolicy::regular)
                    return app;
        }
        for (const auto& app : apps)
            if (app.bundleIdentifier == "com.apple.finder" && !app.terminated) return app;
    } catch (const platform::MachineError&) {
    }
    return std::nullopt;
}

bool AppDelegate::hasVisibleStandardWindow() const {
    for (const auto& window : env_.windows.windows())
        if (window.isStandard() && (window.visible || window.miniaturized)) return true;
    return false;
}

bool AppDelegate::isActive() const {
    try {
        auto app = platform::workspace::runningApplication(pid_);
        return app && app->active;
    } catch (const platform::MachineError&) {
        return false;
    }
}

void AppDelegate::setActivationPolicy(platform::ActivationPolicy policy) {
    policy_ = policy;
    putPolicyOnRecord();
}

void AppDelegate::putPolicyOnRecord() {
    try {
        const auto own = platform::workspace::runningApplication(pid_);
        policyOwed_ = !own;
        if (own && own->activationPolicy != policy_) platform::workspace::setActivationPolicy(pid_, policy_);
    } catch (const platform::MachineError&) {
        policyOwed_ = true;
    }
}

std::vector<StartUpStep> AppDelegate::startUpSteps() {
    return {{.name = "activation policy",
             .file = platform::workspaceService,
             .does = "puts kivo's activation policy (regular while its main window is open, otherwise accessory) "
                     "on its entry in the running applications",
             .run = [this] { putPolicyOnRecord(); },
             .owed = [this] { return policyOwed_; }}};
}

void AppDelegate::showMainWindow() {
    setActivationPolicy(platform::ActivationPolicy::regular);
    env_.windows.unhideApplication();
    try {
        platform::workspace::setHidden(pid_, false);
        platform::workspace::activate(pid_);
    } catch (const platform::MachineError&) {
    }
    // The sound's owner goes with this delegate: a request still waiting then is dropped.
    if (env_.playWindowOpenSound)
        env_.main.post([alive = alive_, play = env_.playWindowOpenSound] {
            if (*alive) play();
        });
}

void AppDelegate::hideToMenuBar() {
    for (const auto& window : env_.windows.windows())
        if (window.miniaturized && window.identifier.rfind("main", 0) == 0) env_.windows.close(window.id);
    env_.windows.hideApplication();
    try {
        platform::workspace::setHidden(pid_, true);
    } catch (const platform::MachineError&) {
    }
    setActivationPolicy(platform::ActivationPolicy::accessory);
}

void AppDelegate::endAttachedSheets() { env_.windows.endAttachedSheets(); }

void AppDelegate::quitApplication() {
    appIsQuitting_ = true;
    endAttachedSheets();
    env_.main.post([this, alive = alive_] {
        if (!*alive || !applicationShouldTerminate()) return;
        applicationWillTerminate();
        if (env_.terminateApplication) env_.terminateApplication();
    });
    // The fallback waits off the main thread: a clean-up that blocks the main thread (a sleep restore
    // waiting for its commands) must not hold it up. It finishes (or waits for) the clean-up and ends the
    // process.
    env_.background.postAfter(quitFallbackDelay, [this] {
        runProcessCleanup();
        if (env_.exitProcess) env_.exitProcess(0);
    });
}

void AppDelegate::applicationWillTerminate() {
    if (env_.writePendingSettings) {
        try {
            env_.writePendingSettings();
        } catch (...) {
            // Nothing in the clean-up may stop the quit.
        }
    }
    if (env_.stopDockIcon) env_.stopDockIcon();
    if (quitKeyMonitorInstalled_ && env_.removeQuitKeyMonitor) {
        env_.removeQuitKeyMonitor();
        quitKeyMonitorInstalled_ = false;
    }
    runProcessCleanup();
}

int AppDelegate::cleanupRuns() const {
    std::lock_guard lock(cleanupMutex_);
    return cleanupRuns_;
}

void AppDelegate::runProcessCleanup() {
    {
        std::unique_lock lock(cleanupMutex_);
        if (cleanupState_ == CleanupState::done) return;
        if (cleanupState_ == CleanupState::running) {
            // A second caller on another thread waits for the running clean-up instead of repeating it.
            if (cleanupThread_ == std::this_thread::get_id()) return;
            cleanupFinished_.wait(lock, [this] { return cleanupState_ == CleanupState::done; });
            return;
        }
        cleanupState_ = CleanupState::running;
        cleanupThread_ = std::this_thread::get_id();
    }
    // Under the session lock, so no session starts or ends half way through the restore; never waiting
    // on an administrator prompt.
    env_.guardian.closeForQuit();
    try {
        restoreBuiltInDisplay();
    } catch (...) {
        // Nothing in the clean-up may stop the quit.
    }
    {
        std::lock_guard lock(cleanupMutex_);
        cleanupState_ = CleanupState::done;
        ++cleanupRuns_;
    }
    cleanupFinished_.notify_all();
}

void AppDelegate::restoreBuiltInDisplay() {
    if (!env_.tools.locate || !env_.tools.runChecked) return;
    auto tool = env_.tools.locate("kivo-display-helper");
    if (!tool) return;
    std::string output;
    try {
        output = env_.tools.runChecked(tool->string(), {"list"}, displayListTimeout);
    } catch (const std::exception&) {
        return;
    }
    auto display = firstOfflineBuiltInDisplay(output);
    if (!display) return;
    try {
        env_.tools.runChecked(tool->string(), {"on", std::to_string(*display)}, displayOnTimeout);
    } catch (const std::exception&) {
    }
}

} // namespace kivo
