#include "shell/App.h"
#include "shell/DockIcon.h"

#include "common/Queues.h"
#include "core/base/AsideNotice.h"
#include "core/services/LoginItemController.h"
#include "core/services/PermissionsModel.h"
#include "core/services/SettingsStatus.h"
#include "core/services/UpdateController.h"
#include "core/sounds/KIVOSounds.h"
#include "core/sounds/SoundKind.h"
#include "core/widgets/DisabledReason.h"
#include "core/widgets/FileChooser.h"
#include "core/widgets/PlatformKeys.h"
#include "core/widgets/ValueSlider.h"
#include "displays/DisplayController.h"
#include "displays/pages/BrightnessHUD.h"
#include "displays/pages/DisplaysPanelView.h"
#include "displays/pages/KeepAwakeSettingsView.h"
#include "keyboard/KeyboardAutomationController.h"
#include "keyboard/pages/KeyboardAutomationView.h"
#include "mouse/MouseController.h"
#include "mouse/MouseProfileStore.h"
#include "mouse/pages/MousePage.h"
#include "mouse/pages/SmoothScrollingPage.h"
#include "mouse/pages/TurboClickPage.h"
#include "platform/core/Journal.h"
#include "platform/core/Machine.h"
#include "platform/services/Accessibility.h"
#include "platform/services/Bundle.h"
#include "platform/services/DisplayOptions.h"
#include "platform/services/Dock.h"
#include "platform/services/Hid.h"
#include "platform/services/MenuBarItems.h"
#include "platform/services/Privacy.h"
#include "platform/services/SystemVersion.h"
#include "platform/services/UserDefaults.h"
#include "shell/AppDelegate.h"
#include "shell/CheckForUpdatesCommand.h"
#include "shell/MoveToApplications.h"
#include "shell/QtAppWindows.h"
#include "shell/QtHostAudio.h"
#include "shell/QtUpdateUserDriver.h"
#include "shell/SettingsKeyMonitor.h"
#include "ui/MainWindowRoot.h"
#include "ui/MenuBarIcon.h"
#include "ui/MenuBarPanel.h"
#include "ui/SettingsView.h"
#include "ui/ThrowOverlayPanel.h"
#include "windows/WindowManager.h"
#include "windows/pages/WindowSettingsView.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QEvent>
#include <QFileDialog>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QSystemTrayIcon>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>
#include <unistd.h>

namespace kivo {

namespace {
// The answer to a script's press of a control that is there but disabled, in the panel and in the windows
// alike: the reason the user is shown.
std::string disabledAnswer(const std::string& kind, const std::string& label, const std::string& where,
                           const std::string& why) {
    return "the " + kind + " labelled \"" + label + "\" in " + where + " is disabled" +
           (why.empty() ? "" : " (" + why + ")");
}

// The threads every display's serial queue shares. Never destroyed: a tool run may still be under way
// when the process exits.
WorkQueue& displayQueuePool() {
    static auto* pool = new WorkQueue("com.kivokit.app.display", 4);
    return *pool;
}

// The instance lock stays held until the process ends; a later claim (a test's) takes the place of one before.
std::optional<platform::InstanceLock>& heldInstanceLock() {
    static auto* held = new std::optional<platform::InstanceLock>();
    return *held;
}

// The bundle identifier under which this process enters the running applications once their list reads:
// set while the list could not be read at launch.
std::optional<std::string>& entryWaiting() {
    static std::optional<std::string> identifier;
    return identifier;
}

// Where the journal ended just before this process entered the running applications: a quit sent to it from
// then on is for it.
std::optional<platform::JournalPosition>& enteredAt() {
    static std::optional<platform::JournalPosition> position;
    return position;
}

void registerThisApplication(const std::string& identifier) {
    const auto& bundle = platform::Bundle::main();
    platform::workspace::registerCurrentApplication(identifier, bundle.infoString("CFBundleName").value_or("kivo"),
                                                    mainBundlePlatformPath(), platform::ActivationPolicy::regular);
}

// Nothing when this process was entered; otherwise the running instance that kept it out.
std::optional<platform::RunningApplication> enterThisApplicationUnlessRunning(const std::string& identifier) {
    const auto& bundle = platform::Bundle::main();
    return platform::workspace::registerCurrentApplicationUnlessRunning(
        identifier, bundle.infoString("CFBundleName").value_or("kivo"), mainBundlePlatformPath(),
        platform::ActivationPolicy::regular);
}

std::array<bool, 3> grantedPermissions(const PermissionsModel& model) {
    return {model.deviceControlGranted(), model.eventMonitoringGranted(), model.hidMonitoringGranted()};
}

void leaveWorkspace() {
    try {
        platform::workspace::unregisterApplication(getpid());
    } catch (const std::exception&) {
    }
}

// Calls back each time the watched widget is shown.
class ShowObserver : public QObject {
  public:
    ShowObserver(std::function<void()> onShow, QObject* parent) : QObject(parent), onShow_(std::move(onShow)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parent() && event->type() == QEvent::Show) onShow_();
        return false;
    }

  private:
    std::function<void()> onShow_;
};

// Tells of each press of a mouse button or a key in kivo's own windows: the user acting there.
class UserActs : public QObject {
  public:
    UserActs(std::function<void()> acted, QObject* parent) : QObject(parent), acted_(std::move(acted)) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A window's copy of an event goes on to the widget under it: the widget's copy is the one taken.
        if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress) &&
            watched->isWidgetType() && !static_cast<QWidget*>(watched)->isWindow())
            acted_();
        return false;
    }

  private:
    std::function<void()> acted_;
};

} // namespace

MainApp::InstanceClaim MainApp::claimInstance(std::chrono::milliseconds handOverWait) {
    auto identifier = platform::Bundle::main().identifier();
    try {
        enteredAt() = platform::journalEnd();
    } catch (const platform::MachineError&) {
        // Without the journal's end, only what comes once kivo listens reaches it.
    }
    // A list of running applications that cannot be read keeps the entry waiting, never the launch: the
    // application enters itself once the list reads (kept by the lock meanwhile, when it has one).
    auto enterOrWait = [&](const std::string& bundleIdentifier) -> std::optional<platform::RunningApplication> {
        try {
            if (!bundleIdentifier.empty()) return enterThisApplicationUnlessRunning(bundleIdentifier);
            registerThisApplication("");
            return std::nullopt;
        } catch (const platform::MachineError& error) {
            std::fprintf(stderr, "kivo: %s\n", error.what());
            entryWaiting() = bundleIdentifier;
            return std::nullopt;
        }
    };
    auto handOver = [](pid_t running) {
        try {
            platform::workspace::activate(running);
        } catch (const platform::MachineError&) {
        }
        return InstanceClaim{};
    };
    if (!identifier) {
        enterOrWait("");
        return {.run = true, .refusal = {}};
    }
    // The lock makes two launches at the same moment leave exactly one instance; the list of running
    // applications names the one to activate (it may take a moment to enter itself there). Without a
    // usable lock the list alone decides, looked at and entered in one change.
    const auto deadline = std::chrono::steady_clock::now() + handOverWait;
    for (;;) {
        std::optional<platform::InstanceLock> lock;
        bool lockUsable = true;
        try {
            if (auto acquired = platform::InstanceLock::tryAcquire(*identifier)) lock.emplace(std::move(*acquired));
        } catch (const platform::MachineError& error) {
            std::fprintf(stderr, "kivo: %s\n", error.what());
            lockUsable = false;
        }
        if (lock || !lockUsable) {
            if (lock) {
                heldInstanceLock().reset();
                heldInstanceLock().emplace(std::move(*lock));
            }
            if (auto running = enterOrWait(*identifier)) {
                heldInstanceLock().reset();
                return handOver(running->pid);
            }
            return {.run = true, .refusal = {}};
        }
        // Another process holds the lock: it is the instance, whether or not the list names it yet.
        try {
            for (const auto& app : platform::workspace::runningApplications(*identifier))
                if (app.pid != getpid() && !app.terminated) return handOver(app.pid);
        } catch (const platform::MachineError&) {
        }
        // No kivo came to the list: whatever holds the lock is not one this launch can hand over to.
        if (std::chrono::steady_clock::now() >= deadline)
            return {.run = false,
                    .refusal = "cannot start: another process holds kivo's instance lock (instances/" + *identifier +
                               ".lock in the machine's folder), and no running kivo is listed to hand over to"};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void MainApp::enterWhenTheListReads() {
    if (!entryWaiting()) return;
    const auto identifier = *entryWaiting();
    std::optional<platform::RunningApplication> running;
    try {
        if (identifier.empty())
            registerThisApplication("");
        else
            running = enterThisApplicationUnlessRunning(identifier);
    } catch (const platform::MachineError&) {
        return;
    }
    entryWaiting().reset();
    if (running) {
        // Another launch entered itself while this one could not: one instance stays, the one listed.
        try {
            platform::workspace::activate(running->pid);
        } catch (const platform::MachineError&) {
        }
        delegate_->quitApplication();
        return;
    }
    // The windows it showed while it was not listed; what it became meanwhile is the policy step's, which
    // runs after this one.
    windows_->listShownWindows();
}

namespace {
// The domains beside the settings that hold a record of kivo's, followed and said as the settings are.
std::vector<SettingsRecordDomain> recordDomains() {
    return {{platform::UserDefaults::standard().domain() + sleepOverrideRecordSuffix, "kivo's Keep Awake + record"}};
}
} // namespace

void MainApp::setDamagedDefaultsAside() {
    std::vector<std::string> domains{platform::UserDefaults::standard().domain()};
    for (const auto& record : recordDomains()) domains.push_back(record.domain);
    for (const auto& domain : domains) {
        try {
            platform::UserDefaults(domain).keepAsideIfDamaged();
        } catch (const platform::MachineError& error) {
            std::fprintf(stderr, "kivo: %s\n", error.what());
        }
    }
}

MainApp::MainApp()
    : sounds_(makeApplicationSounds(QtHostAudio::create())),
      brightnessHUD_(std::make_unique<BrightnessHUD>(main_, machineScreenOf)),
      startUpSteps_(std::make_unique<StartUpSteps>(main_, platform::machineRoot())) {
    guardian_.configure(SleepGuardianEnvironment{
        .tools = defaultHelperToolRunner(),
        .children = &childProcesses_,
        .events = &serialQueue("com.kivokit.app.sleep-guardian.events"),
        .background = &serialQueue("com.kivokit.app.sleep-guardian"),
        .waiter = &systemWaiter(),
        .defaults = &platform::UserDefaults::standard(),
        .notifications = &notifications_,
        .ledger = &lastingActs_,
        .accountName = {},
        .isSudoersFileValid = {},
        .processID = getpid(),
        .readyTimeout = Seconds(5.0),
        .runPrompt =
            [](const std::vector<std::string>& arguments, Seconds timeout, const CommandRunOptions& options) {
                return runCommandChecked("/usr/bin/osascript", arguments, timeout, options);
            },
        .endProcessGroup = {},
    });
    controllers_.display = new DisplayController(
        DisplayControllerEnvironment{
            .main = main_,
            .background = globalQueue(),
            .serialQueue = [](const std::string& label) -> Scheduler& { return serialQueue(label); },
            .clock = systemClock(),
            .tools = defaultHelperToolRunner(),
            .children = childProcesses_,
            .defaults = platform::UserDefaults::standard(),
            .notifications = notifications_,
            .system = displaySystem_,
            .profilesPath = {},
            .processID = getpid(),
            .eventTaps = [this]() -> Scheduler& { return eventTaps_.runLoop(); },
            .showBrightnessIndicator = [this](std::uint32_t id, double level) { brightnessHUD_->show(id, level); },
            .displayServices = {},
            .guardian = &guardian_,
            .displayQueuePool = &displayQueuePool(),
            .ledger = &lastingActs_,
        },
        this);
    controllers_.keyboard = new KeyboardAutomationController(
        KeyboardAutomationEnvironment{
            main_, globalQueue(), serialQueue(KeyboardAutomationController::selectionQueueLabel),
            defaultHelperToolRunner(), childProcesses_, notifications_, platform::UserDefaults::standard()},
        this);
    throwOverlay_ = std::make_unique<ThrowOverlayPanel>();
    // Under the numbers the window server gave them, so a window action or a Throw finds kivo's own
    // windows in its list as it finds any other.
    OwnWindows ownWindows{
        .ordinaryWindowNumbers =
            [this] { return windows_ ? windows_->ordinaryWindowNumbers() : std::set<std::uint32_t>{}; },
        // A popup or a dialog in front is no ordinary window, so a window action then goes to the last
        // other application rather than to the window under it.
        .keyWindowNumber = [this] { return windows_ ? windows_->keyWindowNumber() : std::nullopt; },
    };
    controllers_.windows =
        new WindowManager(WindowManagerEnvironment{.main = main_,
                                                   .dockClicks = serialQueue(WindowManager::dockClicksQueueLabel),
                                                   .defaults = platform::UserDefaults::standard(),
                                                   .notifications = notifications_,
                                                   .recording = shortcutRecording_,
                                                   .hotKeys = hotKeys_,
                                                   .ownWindows = std::move(ownWindows),
                                                   .overlay = throwOverlay_.get()},
                          this);
    controllers_.mouse = new MouseController(
        MouseControllerEnvironment{
            .main = main_,
            .background = globalQueue(),
            .serialQueue = [](const std::string& label) -> Scheduler& { return serialQueue(label); },
            .tapThread = eventTaps_.runLoop(),
            .linkThread = serialQueue("kivo.display-link"),
            .clock = systemClock(),
            .tools = defaultHelperToolRunner(),
            .defaults = platform::UserDefaults::standard(),
            .notifications = notifications_,
            .recording = shortcutRecording_,
            .hotKeys = hotKeys_,
            .input = platformMouseInput(),
            .profilesPath = {},
            .processID = getpid(),
            .playToggleSound = [this] { sounds_->play(SoundKind::toggle); },
            .chooseExportFile = []() -> std::optional<std::filesystem::path> {
                auto chosen = QFileDialog::getSaveFileName(nullptr, {}, mouseProfilesExportName,
                                                           QString::fromStdString(fileTypeFilter({"json"})));
                if (chosen.isEmpty()) return std::nullopt;
                return std::filesystem::path(chosen.toStdString());
            },
            .chooseImportFile = []() -> std::optional<std::filesystem::path> {
                auto files = chooseFiles({"json"}, false);
                if (files.empty()) return std::nullopt;
                return files.front();
            },
            .accessibilityTrusted = platform::accessibilityTrusted,
            .listenEventPreflight = platform::listenEventPreflight,
            .hidListenAccess = platform::inputMonitoringGranted,
            .ledger = &lastingActs_,
        },
        this);
    controllers_.permissions = new PermissionsModel(PermissionsEnvironment{main_, defaultHelperToolRunner(),
                                                                           platform::UserDefaults::standard(),
                                                                           platform::Bundle::main(), notifications_},
                                                    this);
    // A permission the model finds granted by itself (a permissions file that could not be read at launch
    // reads now) reaches every feature as the sheet's "Check again" does.
    connect(controllers_.permissions, &PermissionsModel::changed, this,
            [this, seen = grantedPermissions(*controllers_.permissions)]() mutable {
                const auto now = grantedPermissions(*controllers_.permissions);
                bool granted = false;
                for (std::size_t i = 0; i < now.size(); ++i) granted = granted || (now[i] && !seen[i]);
                seen = now;
                // A revocation waits for the user's "Check again" or the next activation, as before.
                if (granted && featuresOn_) recheckFeatures();
            });
    controllers_.loginItem = new LoginItemController(LoginItemEnvironment{main_, notifications_}, this);
    auto* updateWindows = new QtUpdateUserDriver(this);
    controllers_.updates = new UpdateController(
        UpdateEnvironment{
            .main = main_,
            .background = globalQueue(),
            .defaults = platform::UserDefaults::standard(),
            .bundle = platform::Bundle::main(),
            .userDriver = updateWindows,
            // The restart's quit goes through at once, with no sheet in its way.
            .willInstallUpdate =
                [this] {
                    delegate_->markQuitting();
                    delegate_->endAttachedSheets();
                },
            .relaunch =
                [this] { relaunchApplication(mainBundlePlatformPath(), [this] { delegate_->quitApplication(); }); },
            .fetch = fetchWithQtNetwork,
        },
        this);

    // After every controller has read its settings, so a file that could not be read is known.
    controllers_.settingsStatus =
        new SettingsStatus(SettingsStatusEnvironment{main_, platform::UserDefaults::standard(), recordDomains()}, this);
    // What every store's notice says has been seen once the user acts in one of kivo's windows.
    new UserActs([] { AsideNotice::userActed(); }, controllers_.settingsStatus);

    windows_ = new QtAppWindows();
    windows_->setParent(this);
    windows_->followAccessibility(main_);
    auto* dockIcon = new DockIcon(appearance_, platform::Bundle::main(), this);
    auto* windows = windows_;
    AppDelegateEnvironment environment{
        .main = main_,
        .background = globalQueue(),
        .windows = *windows_,
        .appearance = appearance_,
        .guardian = guardian_,
        .tools = defaultHelperToolRunner(),
        .terminateApplication =
            [this] {
                // The loop ends here, and the tasks still posted to it with it: a keyboard monitor whose end
                // is among them has its watcher joined now rather than left unjoined at the process's end.
                controllers_.keyboard->stopMonitor();
                leaveWorkspace();
                QCoreApplication::exit(0);
            },
        .exitProcess =
            [](int status) {
                leaveWorkspace();
                std::fflush(nullptr);
                _exit(status);
            },
        .offerMoveToApplications = [this] { offerMoveToApplications([this] { delegate_->quitApplication(); }); },
        .playWindowOpenSound = [this] { sounds_->playWindowOpenSound(); },
        .installQuitKeyMonitor = [windows] { windows->setQuitKeyMonitorEnabled(true); },
        .removeQuitKeyMonitor = [windows] { windows->setQuitKeyMonitorEnabled(false); },
        .startDockIcon = [dockIcon] { dockIcon->start(); },
        .stopDockIcon = [dockIcon] { dockIcon->stop(); },
        .notifications = &notifications_,
        .writePendingSettings =
            [this] {
                controllers_.display->writePendingProfiles();
                controllers_.mouse->flushPendingSave();
                controllers_.settingsStatus->saveNow();
                // Once the settings are written: what kivo did that is not on record is undone.
                controllers_.display->undoWhatIsNotOnRecord();
                lastingActs_.undoAtQuit();
            },
        .launchedFrom = enteredAt(),
    };
    delegate_ = new AppDelegate(std::move(environment), this);
    windows_->setDelegate(delegate_);
    delegate_->applicationWillFinishLaunching();
    addOwnStartUpSteps();
    // After the entry's, so the policy goes on an entry made in the same look.
    for (auto& step : delegate_->startUpSteps()) startUpSteps_->add(std::move(step));
    for (auto& step : controllers_.permissions->startUpSteps()) startUpSteps_->add(std::move(step));
    for (auto& step : controllers_.loginItem->startUpSteps()) startUpSteps_->add(std::move(step));
    for (auto& step : controllers_.display->startUpSteps()) startUpSteps_->add(std::move(step));
    createScenes();
    // The main loop's first turn may come after this application has gone (a test makes another): what
    // waits for it goes with the application.
    QPointer<AppDelegate> delegate = delegate_;
    main_.post([delegate] {
        if (delegate) delegate->applicationDidFinishLaunching();
    });
    main_.post([self = QPointer<MainApp>(this)] {
        if (self) self->switchFeaturesOn();
    });
}

void MainApp::addOwnStartUpSteps() {
    // The launch's own try was claimSingleInstance's; this one finds nothing to do unless it is owed.
    startUpSteps_->add({.name = "running applications entry",
                        .file = platform::workspaceService,
                        .does = "enters kivo in the running applications (and its windows in the window list), "
                                "or hands over to another kivo listed meanwhile",
                        .run = [this] { enterWhenTheListReads(); },
                        .owed = [] { return entryWaiting().has_value(); }});
    startUpSteps_->add({.name = "system version",
                        .file = platform::systemVersionService,
                        .does = "reads the system's version, which names the Accessibility permission",
                        .run =
                            [this] {
                                const auto read = platform::readSystemMajorVersion();
                                const bool later = read && !systemMajorVersion_ && featuresOn_;
                                systemMajorVersion_ = read;
                                // What shows the permissions' names draws them again.
                                if (later) controllers_.permissions->refresh();
                            },
                        .owed = [this] { return !systemMajorVersion_; }});
}

void MainApp::recheckFeatures() {
    controllers_.display->updateBrightnessKeyCapture();
    controllers_.windows->refreshMonitoring();
    auto* mouse = controllers_.mouse;
    mouse->retryProfileLoad();
    mouse->applyConfiguration();
    if (!mouse->permission()) mouse->refreshDevices();
}

void MainApp::switchFeaturesOn() {
    // Every controller exists by now. Once is enough: a second call would restart the keyboard monitor.
    if (featuresOn_) return;
    featuresOn_ = true;
    // Started by the delegate as launching finished.
    for (auto& step : appearance_.startUpSteps()) startUpSteps_->add(std::move(step));
    // The window steps' first refreshes the monitoring.
    for (auto& step : controllers_.windows->startUpSteps()) startUpSteps_->add(std::move(step));
    controllers_.mouse->startUp();
    for (auto& step : controllers_.mouse->startUpSteps()) startUpSteps_->add(std::move(step));
    controllers_.keyboard->startMonitor();
    for (auto& step : controllers_.keyboard->startUpSteps()) startUpSteps_->add(std::move(step));
    // At work: a task waiting for the main loop or any work queue (every tool run goes through one), a task
    // posted to the main loop since the last look, or an event of the journal not yet handed to its
    // observers (which hands it over, so it waits for the main loop).
    settling_ = std::make_unique<StartUpSettling>(
        main_,
        [lastPosted = std::optional<std::uint64_t>()]() mutable {
            try {
                platform::pollJournal();
            } catch (const std::exception&) {
            }
            auto load = mainQueueLoad();
            bool posted = load.posted != lastPosted;
            lastPosted = load.posted;
            return posted || load.waiting > 0 || !workQueuesIdle();
        },
        [] { platform::tryPostJournalEvent(startUpSettledEvent); });
    settling_->start();
}

MainApp::~MainApp() {
    startUpSteps_.reset();
    menuBarEvents_.reset();
    windowControlEvents_.reset();
    delete mainWindow_;
    delete settings_;
    delete panel_;
    // The controllers, the delegate and the Dock icon go before the shared objects they were handed, in
    // the order they were made.
    while (!children().isEmpty()) delete children().constFirst();
}

QWidget* MainApp::settingsWindow() const { return settings_; }

void MainApp::createScenes() {
    mainWindow_ = new QMainWindow();
    // The main window coming on screen is one of the two places that play the window-open sound; the
    // window-open rule keeps it to one when the panel's "Open kivo" already played it.
    mainWindow_->installEventFilter(new ShowObserver([this] { sounds_->playWindowOpenSound(); }, mainWindow_));
    mainWindow_->setObjectName("main");
    mainWindow_->setWindowTitle("kivo");
    mainWindow_->setMinimumSize(MainWindowRoot::smallestWindowWidth, 400);
    mainWindow_->resize(760, 520);
    PermissionsSheetActions sheetActions{
        .recheckFeatures = [this] { recheckFeatures(); },
        .relaunch = [this] { relaunchApplication(mainBundlePlatformPath(), [this] { delegate_->quitApplication(); }); },
        .openURL = [](const std::string& url) { return platform::workspace::openURL(url); },
        // The default's until the version's start-up step has read it: nothing reads the file around the step.
        .systemMajorVersion = [this] { return systemMajorVersion_.value_or(platform::defaultSystemMajorVersion()); },
    };
    pages_.add("Displays", [](const PageEnvironment& page, QWidget* parent) {
        return makeDisplaysPage(*page.controllers.display, page.main, page.sounds, page.openURL, parent);
    });
    pages_.add("Windows", [this](const PageEnvironment& page, QWidget* parent) {
        // The Dock's preferences domain, made once for the process.
        static platform::UserDefaults dockPreferences(platform::dockBundleIdentifier);
        return makeWindowsPage(
            WindowSettingsEnvironment{
                .windows = *page.controllers.windows,
                .main = page.main,
                .recorder = {.recording = shortcutRecording_, .beep = {}},
                .dock = {.main = page.main, .dock = dockPreferences, .children = childProcesses_},
                .sounds = page.sounds,
                .notifications = page.notifications,
            },
            parent);
    });
    pages_.add("Mouse", [this](const PageEnvironment& page, QWidget* parent) {
        // The sections play their switches' sounds themselves; the page adds none to them.
        const MouseSectionEnvironment sections{
            .mouse = *page.controllers.mouse,
            .sounds = page.sounds,
            .recorder = {.recording = shortcutRecording_, .beep = {}},
        };
        return makeMousePage(
            MousePageEnvironment{
                .mouse = *page.controllers.mouse,
                .permissions = *page.controllers.permissions,
                .main = page.main,
                .sounds = page.sounds,
                .openURL = page.openURL,
                .smoothScrolling = [sections](QWidget* parent) { return makeSmoothScrollingSection(sections, parent); },
                .turboClick = [sections](QWidget* parent) { return makeTurboClickSection(sections, parent); },
            },
            parent);
    });
    pages_.add("Keyboard", [](const PageEnvironment& page, QWidget* parent) {
        return makeKeyboardPage(*page.controllers.keyboard, page.main, page.sounds, parent);
    });
    pages_.add("Power", [](const PageEnvironment& page, QWidget* parent) {
        return makePowerPage(*page.controllers.display, page.sounds, parent);
    });
    mainWindow_->setCentralWidget(new MainWindowRoot(MainWindowEnvironment{
        .controllers = controllers_,
        .main = main_,
        .sheetActions = std::move(sheetActions),
        .sounds = sounds_.get(),
        .notifications = &notifications_,
        .pages = &pages_,
        .openSettings = [this] { openSettings(); },
        .openURL = [](const std::string& url) { return platform::workspace::openURL(url); },
    }));

    auto* menu = mainWindow_->menuBar()->addMenu("kivo");
    auto* about = menu->addAction("About kivo");
    connect(about, &QAction::triggered, mainWindow_, [this] {
        auto version = platform::Bundle::main().infoString("CFBundleShortVersionString").value_or("");
        QMessageBox::about(mainWindow_, "About kivo", QString::fromStdString("kivo " + version));
    });
    new CheckForUpdatesCommand(*controllers_.updates, *menu, nullptr);
    menu->addSeparator();
    auto* settings = menu->addAction("Settings…");
    // The platform's keys, shown here; the monitors take them in every window and the panel.
    settings->setShortcut(platformSettingsKey());
    connect(settings, &QAction::triggered, mainWindow_, [this] { openSettings(); });
    settingsKeys_ = std::make_unique<SettingsKeyMonitor>([this] { openSettings(); }, shortcutRecording_);
    menu->addSeparator();
    auto* quit = menu->addAction("Quit kivo");
    quit->setShortcut(platformQuitKey());
    connect(quit, &QAction::triggered, mainWindow_, [this] { delegate_->quitApplication(); });

    settings_ = new SettingsView(
        controllers_, SettingsEnvironment{
                          .main = main_,
                          .sounds = *sounds_,
                          .reduceMotion = [] { return platform::reduceMotion(); },
                          .openURL = [](const std::string& url) { return platform::workspace::openURL(url); },
                      });
    settings_->setWindowFlag(Qt::Window);

    panel_ = new MenuBarPanel(controllers_, MenuBarPanelEnvironment{
                                                .main = main_,
                                                .sounds = *sounds_,
                                                .openMainWindow =
                                                    [this] {
                                                        delegate_->showMainWindow();
                                                        openMainWindow();
                                                    },
                                                .quit = [this] { delegate_->quitApplication(); },
                                                .publish =
                                                    [](const nlohmann::json& shown) {
                                                        try {
                                                            platform::postJournalEvent("ui.menuBarPanel", shown);
                                                        } catch (const platform::MachineError&) {
                                                        }
                                                    },
                                            });

    tray_ = new QSystemTrayIcon(menuBarIcon(), this);
    tray_->setToolTip("kivo");
    auto openPanel = [this] {
        auto geometry = tray_->geometry();
        QPoint anchor = geometry.isValid() ? QPoint(geometry.center().x(), geometry.bottom() + 4) : QCursor::pos();
        panel_->popUp(anchor);
    };
    connect(tray_, &QSystemTrayIcon::activated, this, [openPanel](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) openPanel();
    });
    if (QSystemTrayIcon::isSystemTrayAvailable()) tray_->show();
    // The machine's clicks on the menu-bar item and presses of the panel's controls (kivo-sim menu-bar).
    menuBarEvents_ =
        platform::subscribeJournal("menu-bar.", main_, [this, openPanel](const platform::JournalEvent& event) {
            if (event.data.value("pid", 0) != getpid()) return;
            if (event.type == platform::menuBarItemClickedEvent) {
                if (panel_->isVisible())
                    panel_->hide();
                else
                    openPanel();
            } else if (event.type == platform::menuBarControlPressedEvent) {
                auto label = QString::fromStdString(event.data.value("label", ""));
                platform::ControlAnswer answer{.done = true, .reason = {}};
                // A press as the user's: before it, so a notice its own work brings stays.
                if (panel_->isVisible()) AsideNotice::userActed();
                if (!panel_->isVisible()) {
                    answer = {false, "the menu-bar panel is not open, so \"" + label.toStdString() +
                                         "\" cannot be pressed (kivo-sim menu-bar click opens it)"};
                } else if (auto press = panel_->press(label); press.disabled) {
                    answer = {false,
                              disabledAnswer("button", label.toStdString(), "the menu-bar panel", *press.disabled)};
                } else if (!press.pressed) {
                    answer = {false, "nothing the user can press in the menu-bar panel is labelled \"" +
                                         label.toStdString() + "\""};
                }
                platform::answerControlRequest(event, answer);
            }
        });

    windowControlEvents_ =
        platform::subscribeJournal("window-control.", main_, [this](const platform::JournalEvent& event) {
            if (event.data.value("pid", 0) != getpid()) return;
            if (event.type != platform::windowControlPressedEvent && event.type != platform::windowControlChosenEvent &&
                event.type != platform::windowControlSetEvent)
                return;
            platform::answerControlRequest(event, actOnWindowControl(event));
        });

    QtAppWindows::showInPlace(mainWindow_, false);
    startUpSteps_->add({.name = "activation",
                        .file = platform::workspaceService,
                        .does = "makes kivo the active application, as a launched application comes to the front",
                        .run =
                            [this] {
                                try {
                                    delegate_->activateAtLaunch();
                                    activationOwed_ = false;
                                } catch (const platform::MachineError&) {
                                    activationOwed_ = true;
                                }
                            },
                        .owed = [this] { return activationOwed_; }});
}

platform::ControlAnswer MainApp::actOnWindowControl(const platform::JournalEvent& event) {
    const auto label = event.data.value("label", std::string());
    const auto wanted = QString::fromStdString(label);
    const int index = event.data.value("index", 0);
    const bool press = event.type == platform::windowControlPressedEvent;
    const bool set = event.type == platform::windowControlSetEvent;
    // As an Accessibility client finds them: controls the user could reach, in the windows' order (a
    // closed window, a hidden page or a folded group keeps its controls out of reach).
    std::vector<QWidget*> reachable, disabled;
    for (QWidget* window : {static_cast<QWidget*>(mainWindow_), static_cast<QWidget*>(settings_)}) {
        if (!window->isVisible()) continue;
        auto take = [&](QWidget* control, const QString& title) {
            if ((control->accessibleName() == wanted || (control->accessibleName().isEmpty() && title == wanted)) &&
                control->isVisibleTo(window))
                (control->isEnabled() ? reachable : disabled).push_back(control);
        };
        if (press) {
            for (auto* button : window->findChildren<QAbstractButton*>()) take(button, button->text());
        } else if (set) {
            for (auto* slider : window->findChildren<QAbstractSlider*>()) take(slider, {});
        } else {
            for (auto* box : window->findChildren<QComboBox*>()) take(box, {});
            for (auto* list : window->findChildren<QListWidget*>()) take(list, {});
        }
    }
    const std::string kind = press ? "button" : set ? "slider" : "pop-up button or list";
    const std::string kinds = press ? "buttons" : set ? "sliders" : "pop-up buttons or lists";
    if (static_cast<std::size_t>(index) >= reachable.size() && !disabled.empty()) {
        // There, but not to be pressed: the script learns why, as the user sees it.
        return {false, disabledAnswer(kind, label, "kivo's windows", whyDisabled(disabled.front()).toStdString())};
    }
    if (static_cast<std::size_t>(index) >= reachable.size()) {
        if (reachable.empty())
            return {false, "no " + kind + " the user can reach in kivo's windows is labelled \"" + label +
                               "\" (one on a hidden page or in a folded group is out of reach)"};
        return {false, "only " + std::to_string(reachable.size()) + " " + (reachable.size() == 1 ? kind : kinds) +
                           " the user can reach in kivo's windows " + (reachable.size() == 1 ? "is" : "are") +
                           " labelled \"" + label + "\", so there is none at " + std::to_string(index)};
    }
    auto* control = reachable[static_cast<std::size_t>(index)];
    AsideNotice::userActed();
    if (press) {
        static_cast<QAbstractButton*>(control)->click();
        return {true, {}};
    }
    if (set) {
        const double value = event.data.value("value", 0.0);
        // As the user's move: a slider of values reports the value through its scale.
        if (auto* valued = dynamic_cast<ValueSlider*>(control))
            valued->moveTo(value);
        else
            static_cast<QAbstractSlider*>(control)->setValue(static_cast<int>(std::lround(value)));
        return {true, {}};
    }
    const auto option = event.data.value("option", std::string());
    if (auto* list = qobject_cast<QListWidget*>(control)) {
        const auto rows = list->findItems(QString::fromStdString(option), Qt::MatchExactly);
        if (rows.isEmpty() || !(rows.front()->flags() & Qt::ItemIsSelectable))
            return {false, "\"" + label + "\" has no row \"" + option + "\""};
        list->setCurrentItem(rows.front());
        return {true, {}};
    }
    auto* box = static_cast<QComboBox*>(control);
    auto chosen = box->findText(QString::fromStdString(option));
    if (chosen < 0) return {false, "\"" + label + "\" has no option \"" + option + "\""};
    box->setCurrentIndex(chosen);
    emit box->activated(chosen);
    return {true, {}};
}

void MainApp::openMainWindow() {
    // Where it was when it closed, on whichever screen; in front of Settings, which the activation that
    // "Open kivo" asks for would otherwise put back in front with the keys.
    windows_->showInFront(mainWindow_, true);
}

void MainApp::openSettings() { windows_->showInFront(settings_, false); }

int MainApp::run() { return QApplication::exec(); }

} // namespace kivo
