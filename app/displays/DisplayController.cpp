/*
 * Sets up the display controller and runs its main-thread housekeeping: the constructor joins the
 * ledger, reads settings, loads the profile file, starts the brightness-key tap, does a first
 * forced refresh and then starts the observers and the 30 s timer. Every callback that comes back
 * later is wrapped in guarded(), so it does nothing once the controller is gone. Display-tool jobs
 * run one at a time: when a job ends, setWorking(false) and startPendingWork() start the next
 * waiting one, in order layout, refresh, then a waiting switch or command. Messages carry a kind
 * and a cause, and endMessageWhoseCauseWent() clears one after each published change once its
 * cause no longer holds.
 */
#include "displays/DisplayController.h"
#include "displays/DisplayNames.h"

#include "common/Text.h"

#include "platform/core/Machine.h"
#include "platform/services/DisplayServer.h"
#include "platform/services/Session.h"

#include <algorithm>
#include <utility>

namespace kivo {

namespace {
// The reconfiguration flags that mean a display left or was disabled; only these can make a
// held-off built-in panel come back.
constexpr std::uint32_t removedOrDisabled = platform::displayRemoveFlag | platform::displayDisabledFlag;
} // namespace

DisplayController::DisplayController(DisplayControllerEnvironment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)), brightnessKeyTap_(env_.main, env_.eventTaps),
      overlays_(overlaysEnvironment()),
      profileSaver_(
          env_.main, profileSaveDelay, profileSaveRetryDelay, guarded([this] { writeProfiles(); }),
          [this] { emit changed(); }, "Display settings"),
      layoutSnapshotWork_(env_.main), wakeRestore_(env_.main), displayTimer_(env_.main),
      keepAwake_({.main = env_.main,
                  .background = env_.background,
                  .serialQueue = env_.serialQueue,
                  .clock = env_.clock,
                  .children = env_.children,
                  .defaults = env_.defaults,
                  .notifications = env_.notifications,
                  .processID = env_.processID,
                  .guardian = env_.guardian,
                  .changed = [this] { emit changed(); },
                  .say =
                      [this](std::string message) {
                          // Keep Awake's "on" messages get the keepAwakeOn cause, so
                          // endMessageWhoseCauseWent() clears them once neither mode is on; every
                          // other Keep Awake message is a plain keepAwake message.
                          if (message == KeepAwake::keepAwakeOnMessage || message == KeepAwake::keepAwakePlusOnMessage)
                              setMessage(std::move(message), MessageKind::keepAwakeState, std::nullopt,
                                         MessageCause::keepAwakeOn);
                          else
                              setMessage(std::move(message), MessageKind::keepAwake);
                      }}) {
    // Both the settings domain and the sleep-override record domain are followed, and changes to
    // them are delivered on the main scheduler.
    lastingActs().follow(env_.defaults.domain(), env_.main);
    lastingActs().follow(env_.defaults.domain() + sleepOverrideRecordSuffix, env_.main);
    // Before any view redraws from the change.
    connect(this, &DisplayController::changed, this, [this] { endMessageWhoseCauseWent(); });
    // Settings are read before the first refresh below, so that refresh already sees the panels
    // kivo holds off and the monitor memory.
    readSettings();

    // The load's outcome is copied into the members; a warning is kept only when the load gave a
    // message.
    auto load = loadDisplayProfilesRecovering(profilesPath());
    profileDocument_ = std::move(load.document);
    profileStorageWritable_ = load.storageWritable;
    profilesRetryable_ = load.retryable;
    profileFile_ = load.file;
    if (load.message) profileLoadWarning_ = *load.message;
    // A file that is not read yet or could not be kept aside is the retry's and the load's to deal with.
    profileSaver_.watch(profilesPath(), [this] {
        // Returns false, without looking at the file, while a retry of an unread file is pending
        // or storage is read-only; otherwise the look compares the file with profileFile_ and
        // adopts a changed document.
        return !profilesRetryable_ && profileStorageWritable_ &&
               lookAtDisplayProfiles(
                   profilesPath(), profileFile_, [this] { return profileDocument_; },
                   [this](DisplayProfileDocument document) { adoptProfiles(std::move(document)); });
    });

    // Each key step goes to stepBrightness() with its direction and whether it is a fine step.
    brightnessKeyTap_.setOnStep(guarded([this](bool up, bool fine) { stepBrightness(up, fine); }));
    updateBrightnessKeyCapture();
    refreshDisplays(true);
    startObserving();
    // Every displayTimerInterval (30 s) the layout is snapshotted first, then a forced refresh
    // reads only what the picture checks need.
    displayTimer_.start(displayTimerInterval, [this] {
        snapshotLayout();
        refreshDisplays(true, MonitorReading::pictureOnly);
    });
    keepAwake_.restoreLeftOverride();
    // Any change to one of these keys in the settings file runs settingsFileChanged(), which reads
    // them all again.
    settingsObserver_ = followSettingsFile(env_.defaults, env_.main,
                                           {brightnessDisabledDisplaysKey, disabledDisplayIDsKey,
                                            disabledExternalDisplaysKey, disabledExternalTwinsKey, ddcPowerMonitorsKey,
                                            ddcPowerReadingsKey, inputsBeforeKivoKey, "keepAwakeDuration",
                                            "keepAwakePlusDuration", ownsSleepOverrideKey, displayNamesDefaultsKey},
                                           [this] { settingsFileChanged(); });
}

void DisplayController::readSettings() {
    brightnessDisabledKeys_ = readTextSet(env_.defaults.object(brightnessDisabledDisplaysKey));
    // The built-in display kivo turned off in this run stays so through a file that lacks it (an older copy
    // put back): kivo's memory of its own act counts, and the ledger stores it again or turns the panel on.
    disabledByKIVO_ = readDisplayIDSet(env_.defaults.object(disabledDisplayIDsKey));
    // IDs the ledger holds as built-in panels turned off are added to the stored set; a device
    // text that does not parse as a 32-bit unsigned number is skipped.
    for (const auto& device : lastingActs().devices(LastingAct::builtInPanelOff))
        if (auto id = parseUInt32(device)) disabledByKIVO_.insert(*id);
    monitorMemory_.read();
    // A read of the store the controller's own acts are recorded in: the ledger keeps them on record.
    lastingActs().storeWasRead();
}

// The settings file read again after a fault: its values count, and a sleep override that an earlier
// run left (unseen at launch) is undone as at launch.
void DisplayController::settingsFileChanged() {
    readSettings();
    // The names of displays not connected now come from the file too.
    resetDisplayNameCache();
    keepAwake_.settingsFileChanged();
    refreshDisplays(true);
    emit changed();
}

// Observers, timers, the watchdog-free subscriptions and the tap are stopped first, so no callback
// starts while the members are torn down.
DisplayController::~DisplayController() {
    settingsObserver_.reset();
    layoutSnapshotWork_.stop();
    reconfigurationObserver_.reset();
    displayTimer_.stop();
    machineObservers_.clear();
    permissionObserver_.reset();
    brightnessKeyTap_.stop();
}

void DisplayController::startObserving() {
    platform::DisplayServer server;
    // Without the callback the screen-parameter changes still arrive through the timer's refresh.
    server.registerReconfigurationCallback(env_.main, guarded([this](platform::DisplayID id, std::uint32_t flags) {
                                               env_.system.invalidate();
                                               if (flags &
                                                   (platform::displayRemoveFlag | platform::displayDisabledFlag))
                                                   noteWentAway(id);
                                               checkBuiltInAfterReconfiguration(id, flags);
                                               refreshDisplays(true);
                                           }),
                                           reconfigurationObserver_);
    // One subscription each for the "power." and "session." journal events, all handled by
    // onJournalEvent().
    for (const char* prefix : {"power.", "session."})
        machineObservers_.push_back(platform::subscribeJournal(
            prefix, env_.main, guarded([this](const platform::JournalEvent& event) { onJournalEvent(event); })));
    // Each time the application becomes active, brightness-key capture is decided again and
    // caffeinate is started again.
    permissionObserver_ =
        env_.notifications.addObserver(applicationDidBecomeActiveNotification, env_.main, guarded([this] {
                                           updateBrightnessKeyCapture();
                                           keepAwake_.startCaffeinate();
                                       }));
}

void DisplayController::onJournalEvent(const platform::JournalEvent& event) {
    // Both wake events open a settle window of layoutRestoreHold (20 s) on the continuous clock,
    // which counts through sleep; when it ends, a refresh decides again on fresh readings.
    if (event.type == platform::systemDidWakeEvent || event.type == platform::screensDidWakeEvent) {
        // A monitor may still report standby for a while after the displays woke.
        displaysSettleUntil_ = env_.clock.continuous() + layoutRestoreHold;
        settleEnd_.start(layoutRestoreHold, guarded([this] { refreshDisplays(false, MonitorReading::pictureOnly); }));
    }
    // Only a system wake runs the Keep Awake and layout wake sequences; a screen wake only opens
    // the settle window.
    if (event.type == platform::systemDidWakeEvent) {
        keepAwake_.systemDidWake();
        systemDidWake();
    } else if (event.type == platform::systemWillSleepEvent || event.type == platform::sessionDidResignActiveEvent)
        snapshotLayout();
    else if (event.type == platform::screenUnlockedEvent)
        reloadProfiles();
}

void DisplayController::onMain(std::function<void()> task) { env_.main.post(guarded(std::move(task))); }

const std::filesystem::path& DisplayController::profilesPath() const {
    // An empty environment path falls back to the application-support profile file.
    return env_.profilesPath.empty() ? displayProfilesURL() : env_.profilesPath;
}

std::optional<std::string> DisplayController::locateTool(const char* name) const {
    // Without a locate function no tool is found, so every tool run that needs one is refused.
    if (!env_.tools.locate) return std::nullopt;
    auto path = env_.tools.locate(name);
    if (!path) return std::nullopt;
    return path->string();
}

void DisplayController::setMessage(std::string message, MessageKind kind, std::optional<std::uint32_t> about,
                                   MessageCause cause) {
    // A cleared message holds no kind, display or cause of its own, so it never belongs to a page.
    if (message.empty()) {
        kind = MessageKind::displayState;
        about.reset();
        cause = MessageCause::none;
    }
    // The page is compared before the kind is overwritten; kind and cause always take the new
    // values, but changed() is emitted only when the text, the display or the page differs.
    const bool samePage = lifeOf(messageKind_).page == lifeOf(kind).page;
    messageKind_ = kind;
    messageCause_ = cause;
    if (message_ == message && messageDisplayID_ == about && samePage) return;
    message_ = std::move(message);
    messageDisplayID_ = about;
    emit changed();
}

void DisplayController::clearMessageOf(MessageKind kind) {
    if (messageKind_ == kind) setMessage("");
}

void DisplayController::endMessageWhoseCauseWent() {
    // A message without a cause stays until something else clears it.
    if (message_.empty() || messageCause_ == MessageCause::none) return;
    if (messageCause_ == MessageCause::keepAwakeOn) {
        if (!keepAwake() && !keepAwakePlus()) setMessage("");
        return;
    }
    // When no display is named, nothing matches, so a message with a display cause and no display
    // is cleared.
    const auto about = std::find_if(displays_.begin(), displays_.end(), [&](const DisplayRecord& display) {
        return messageDisplayID_ && display.id == *messageDisplayID_;
    });
    // A display that has gone takes what was said about it along.
    if (about == displays_.end() || hasAnotherVisibleDisplay(*about)) setMessage("");
}

void DisplayController::setLastingWarning(std::string& warning, std::string text) {
    // changed() is emitted only when the warning text really changes.
    if (warning == text) return;
    warning = std::move(text);
    emit changed();
}

void DisplayController::setWorking(bool working) {
    if (isWorking_ != working) {
        isWorking_ = working;
        emit changed();
    }
    // Every call with false tries to hand off waiting work, even when the controller was already
    // idle.
    if (!working) handOffPendingCommand();
}

void DisplayController::handOffPendingCommand() {
    // Nothing is posted while a job or layout runs, or when nothing waits.
    if (toolBusy() || (!pendingDisplayCommand_ && !pendingDisplaySwitch_)) return;
    onMain([this] {
        // A waiting switch goes first; the command follows when that job ends.
        if (pendingDisplaySwitch_) {
            // When switches are still disabled the switch keeps waiting, and the command waits
            // behind it.
            if (canSwitchDisplays()) runPendingSwitch();
            return;
        }
        // Busy is checked again, as another job may have started between the post and this run.
        if (toolBusy() || !pendingDisplayCommand_) return;
        auto command = std::move(*pendingDisplayCommand_);
        pendingDisplayCommand_.reset();
        if (command.displayID) {
            auto id = *command.displayID;
            // The command runs only if its ID still names a display with the same identity key, so
            // an ID reused by another display after a replug drops it.
            auto still = std::find_if(displays_.begin(), displays_.end(), [&](const DisplayRecord& display) {
                return display.id == id && display.identityKey() == command.identityKey;
            });
            if (still == displays_.end()) {
                setMessage("The display changed before the change could be made.", MessageKind::displayCommand);
                return;
            }
        }
        runDisplayCommand(std::move(command.arguments), std::move(command.completion));
    });
}

void DisplayController::startPendingWork() {
    if (toolBusy()) return;
    // Only one job starts per call; each branch returns, so a layout goes before a waiting refresh
    // and both go before commands.
    if (layoutPending_) {
        layoutPending_ = false;
        // The last-known map is read now, so what was remembered while the layout waited is what
        // goes back.
        applyLayout(profileDocument_.lastKnown);
        return;
    }
    if (displayRefreshPending_) {
        displayRefreshPending_ = false;
        // Reads what the requests it answers asked for.
        refreshDisplays(false, MonitorReading::pictureOnly);
        return;
    }
    handOffPendingCommand();
}

Scheduler& DisplayController::displayQueue(std::uint32_t id) {
    // The slot is created empty and filled on first use; later calls return the same queue.
    auto& queue = states_.queueSlot(id);
    if (queue) return *queue;
    // A thread per display ever seen would only grow: the monitors' queues share a pool. A brightness key
    // on a built-in panel must never wait behind the tool runs of a burst of monitors there, so built-in
    // panels share a thread of their own.
    bool builtIn = std::any_of(displays_.begin(), displays_.end(),
                               [id](const DisplayRecord& record) { return record.id == id && record.builtin; });
    Scheduler& threads = builtIn                 ? env_.serialQueue(builtInDisplaysQueueLabel)
                         : env_.displayQueuePool ? *env_.displayQueuePool
                                                 : env_.background;
    queue = std::make_unique<PooledSerialQueue>("com.kivokit.app.display." + std::to_string(id), threads);
    return *queue;
}

std::set<std::uint32_t> DisplayController::displayQueueIDs() const { return states_.queueIDs(); }

bool DisplayController::handlesBrightnessKeys() const {
    return std::any_of(displays_.begin(), displays_.end(), [&](const DisplayRecord& display) {
        const auto* spell = states_.spell(display.id);
        // Capture needs an online built-in display the user did not opt out of whose state record
        // has a level.
        return display.online && display.builtin && !brightnessDisabledKeys_.count(display.identityKey()) && spell &&
               spell->level;
    });
}

void DisplayController::updateCaptureSwitch() {
    // The value is stored before the tap gets it, so brightnessKeyCaptureState() reports what the
    // tap was told.
    brightnessKeyCaptureState_ = handlesBrightnessKeys();
    brightnessKeyTap_.setCaptureState(brightnessKeyCaptureState_);
}

void DisplayController::checkBuiltInAfterReconfiguration(std::uint32_t id, std::uint32_t flags) {
    if (!(flags & removedOrDisabled)) return;
    // The panel is restored only when some other display went away, kivo holds the known built-in
    // panel off, and no restore is already running.
    if (!knownBuiltInDisplayID_ || *knownBuiltInDisplayID_ == id || !disabledByKIVO_.count(*knownBuiltInDisplayID_) ||
        builtInRestoreInFlight_)
        return;
    restoreBuiltInDisplay(*knownBuiltInDisplayID_);
}

bool DisplayController::displayWatchdogRunning() const {
    // A watchdog counts as running only while it has no exit status.
    return displayWatchdog_ && !displayWatchdog_->exitStatus().has_value();
}

void DisplayController::stopDisplayWatchdog() {
    if (!displayWatchdog_) return;
    displayWatchdog_->terminate();
    displayWatchdog_.reset();
}

bool DisplayController::startDisplayWatchdog(std::uint32_t builtInID) {
    // A running watchdog is kept, whatever built-in ID it was started for.
    if (displayWatchdogRunning()) return true;
    auto tool = locateTool(watchdogToolName);
    if (!tool) return false;
    ChildProcessOptions options;
    options.path = *tool;
    // The watchdog gets this process's ID and the built-in display's ID; its error output is
    // discarded.
    options.arguments = {std::to_string(env_.processID), std::to_string(builtInID)};
    options.errors = ChildStream::discard;
    ChildProcessHandlers handlers;
    // The generation is taken before the launch but the counter moves only after a launch
    // succeeds, and the exit handler carries the generation its watchdog was launched as.
    auto generation = watchdogGeneration_ + 1;
    handlers.onExit = guarded([this, generation, builtInID](int) { displayWatchdogDidExit(generation, builtInID); });
    try {
        displayWatchdog_ = env_.children.launch(options, std::move(handlers), env_.main);
    } catch (const std::exception&) {
        return false;
    }
    ++watchdogGeneration_;
    return true;
}

} // namespace kivo
