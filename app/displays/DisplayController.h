#pragma once

#include "common/Clock.h"
#include "common/DisplayRecord.h"
#include "common/Queues.h"
#include "common/Scheduler.h"
#include "common/Timer.h"
#include "core/base/DocumentSaver.h"
#include "core/base/LastingActs.h"
#include "core/base/NotificationCenter.h"
#include "core/base/SettingsFollower.h"
#include "core/base/StartUpSteps.h"
#include "core/process/ChildProcess.h"
#include "core/process/HelperToolRunner.h"
#include "displays/AwakeDuration.h"
#include "displays/BrightnessKeyTap.h"
#include "displays/BrightnessLevels.h"
#include "displays/BrightnessOverlays.h"
#include "displays/BuiltInRestoreEpisode.h"
#include "displays/DisabledExternalDisplays.h"
#include "displays/DisplayLayoutPlan.h"
#include "displays/DisplayMessages.h"
#include "displays/DisplayProfiles.h"
#include "displays/DisplayRefresh.h"
#include "displays/DisplayStates.h"
#include "displays/DisplaySystem.h"
#include "displays/KeepAwake.h"
#include "displays/MonitorMemory.h"
#include "displays/PictureSafety.h"
#include "displays/SleepGuardianClient.h"
#include "platform/core/Journal.h"
#include "platform/services/BrightnessService.h"
#include "platform/services/UserDefaults.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace kivo {

struct DisplayControllerEnvironment {
    Scheduler& main;
    // Where display-tool runs wait (a global queue).
    Scheduler& background;
    // The serial queue with a label, created on first use and kept.
    std::function<Scheduler&(const std::string& label)> serialQueue;
    // Uptime for delays; the continuous clock for holds that must count through sleep.
    const Clock& clock;
    HelperToolRunner tools;
    ChildProcessLauncher& children;
    platform::UserDefaults& defaults;
    NotificationCenter& notifications;
    DisplaySystem& system;
    // "display-profiles.json"; empty: the application-support folder's.
    std::filesystem::path profilesPath;
    pid_t processID = 0;
    // The event-tap thread's run loop, for the brightness-key tap; without it the keys are never taken.
    std::function<Scheduler&()> eventTaps;
    // The brightness indicator: shows a level on a display's screen (main thread).
    std::function<void(std::uint32_t displayID, double level)> showBrightnessIndicator;
    // The system's brightness service, loaded once; empty: the machine's, loaded on first use.
    std::function<const platform::BrightnessServiceEntryPoints&()> displayServices;
    // The process-wide Keep Awake + session; none: the controller keeps one of its own (tests).
    SleepGuardianClient* guardian = nullptr;
    // The threads the displays' serial queues share; none: `background`.
    Scheduler* displayQueuePool = nullptr;
    // The process's ledger of lasting acts; none: the controller's own (tests).
    LastingActs* ledger = nullptr;
};

// The displays-and-power controller: the display list and its bookkeeping, modes, mirroring and
// arrangement kept in the profile file, brightness, display on/off and Keep Awake. Lives on the main
// thread for the whole run; emits changed() after published properties change. At most one display-tool
// job (a refresh, a command or a layout application) runs at a time; the others wait their turn.
class DisplayController : public QObject {
    Q_OBJECT
  public:
    static constexpr const char* displayToolName = "kivo-display-helper";
    static constexpr const char* watchdogToolName = "kivo-display-watchdog";
    static constexpr const char* brightnessToolName = "kivo-brightness-helper";
    static constexpr const char* colorToolName = "kivo-color-helper";
    static constexpr const char* xdrToolName = "kivo-xdr-helper";
    static constexpr const char* mirrorCycleMessage =
        "Mirroring refused: the source display mirrors this display, so neither would show a picture.";
    // Where a Keep Awake + timer change waits for the session lock to reach the guardian.
    static constexpr const char* keepAwakePlusTimerQueueLabel = KeepAwake::timerQueueLabel;
    // The thread the built-in panels' queues share, apart from the monitors' pool.
    static constexpr const char* builtInDisplaysQueueLabel = "com.kivokit.app.display.built-in";
    static constexpr Seconds brightnessToolTimeout{10};
    static constexpr Seconds deviceControlWriteTimeout{15};
    static constexpr Seconds extendedDynamicRangeProbeTimeout{10};
    // Probe results leave the published level alone this long after the user's last edit.
    static constexpr Seconds brightnessEditHold{1.5};
    static constexpr Seconds displayTimerInterval{30};
    static constexpr Seconds commandTimeout{30};
    static constexpr Seconds profileSaveDelay{0.5};
    // A save that failed is tried again after this, unless a change or the quit comes first.
    static constexpr Seconds profileSaveRetryDelay{10};
    static constexpr const char* profilesReadOnlyMessage =
        "Display settings are read-only until the unreadable file is resolved.";
    static constexpr Seconds layoutSnapshotDelay{1.0};
    static constexpr Seconds layoutRestoreHold{20};
    static constexpr Seconds wakeSettleDelay{2};

    explicit DisplayController(DisplayControllerEnvironment environment, QObject* parent = nullptr);
    ~DisplayController() override;

    // Published state.
    bool keepAwake() const { return keepAwake_.keepAwake(); }
    bool keepAwakePlus() const { return keepAwake_.keepAwakePlus(); }
    bool keepAwakePlusWorking() const { return keepAwake_.keepAwakePlusWorking(); }
    AwakeDuration keepAwakeDuration() const { return keepAwake_.keepAwakeDuration(); }
    AwakeDuration keepAwakePlusDuration() const { return keepAwake_.keepAwakePlusDuration(); }
    const std::vector<DisplayRecord>& displays() const { return displays_; }
    // Built from the displays' records at each call: keep the result, not one call's iterators.
    std::map<std::uint32_t, double> brightness() const { return states_.levels(); }
    std::set<std::uint32_t> softwareBrightnessIDs() const { return states_.softwareIDs(); }
    std::set<std::uint32_t> extendedCapableIDs() const { return states_.extendedCapableIDs(); }
    std::map<std::uint32_t, DDCControlsReport> ddcReports() const { return states_.ddcReports(); }
    const std::set<std::string>& brightnessDisabledKeys() const { return brightnessDisabledKeys_; }
    const std::string& message() const { return message_; }
    // The page of what the message answers: it shows there (and in the panel), nowhere else.
    MessagePage messagePage() const { return lifeOf(messageKind_).page; }
    // The display the message answers (a refused switch or device control), which the page shows it beside;
    // none for a message about no display in particular.
    std::optional<std::uint32_t> messageDisplayID() const { return messageDisplayID_; }
    // What the profile store says for as long as it holds (a file kept aside, settings that are not being
    // saved); empty when all is well. Unlike `message`, no refresh clears it.
    std::string profileWarning() const;
    // Every state that lasts and needs saying: the profile store's, and Keep Awake's and Keep Awake +'s
    // while they are not as the user asked. No refresh clears it; it goes when the state ends.
    std::string warning() const;
    // The lasting states the Displays page says (the built-in panel's restore, the profile store) and
    // those the Power page says (Keep Awake's and Keep Awake +'s); warning() is both.
    std::string displayWarning() const;
    std::string keepAwakeWarning() const { return keepAwake_.warning(); }
    // Set while a display-tool run is in progress; only the controller writes it.
    bool isWorking() const { return isWorking_; }

    // Bookkeeping the pages and the other display operations read.
    const std::set<std::uint32_t>& disabledByKIVO() const { return disabledByKIVO_; }
    const DisabledExternalDisplays& disabledExternals() const { return monitorMemory_.turnedOff(); }
    const std::map<std::uint32_t, std::string>& offeredExternals() const { return monitorMemory_.offered(); }
    std::optional<std::uint32_t> knownBuiltInDisplayID() const { return knownBuiltInDisplayID_; }
    const DisplayProfileDocument& profileDocument() const { return profileDocument_; }
    bool profileStorageWritable() const { return profileStorageWritable_; }
    bool profilesRetryable() const { return profilesRetryable_; }
    bool completedInitialDisplayRefresh() const { return completedInitialDisplayRefresh_; }
    bool displayWatchdogRunning() const;
    // The value the brightness-key tap's capture switch holds.
    bool brightnessKeyCaptureState() const { return brightnessKeyCaptureState_; }
    BrightnessKeyTap& brightnessKeyTap() { return brightnessKeyTap_; }
    std::map<std::uint32_t, double> observedHardwareBrightness() const { return states_.observedHardware(); }
    std::set<std::uint32_t> brightnessPending() const { return states_.pending(); }
    std::map<std::uint32_t, std::int64_t> ddcBrightnessMaximum() const { return states_.ddcBrightnessMaximum(); }
    // The overlay level last handed to each display's helper (absent: neutral).
    const std::map<std::uint32_t, double>& overlayLevels() const { return overlays_.levels(); }
    bool hasOverlayHelper(std::uint32_t id) const { return overlays_.hasHelper(id); }
    const std::map<std::string, std::int64_t>& pendingDDCValues() const { return pendingDDCValues_.values(); }

    // The display list. The 30 s timer's refresh asks each monitor only what the picture checks need;
    // every other one reads all of its controls.
    enum class MonitorReading { everyControl, pictureOnly };
    void refreshDisplays(bool force, MonitorReading reading = MonitorReading::everyControl);
    void applyDisplayList(const std::vector<DisplayRecord>& list, std::optional<std::uint32_t> restoredBuiltInID,
                          bool force);
    void persistDisabledExternals();
    void stopDisplayWatchdog();
    // Launches the watchdog that holds the built-in display off; true when one runs.
    bool startDisplayWatchdog(std::uint32_t builtInID);
    void checkBuiltInAfterReconfiguration(std::uint32_t id, std::uint32_t flags);

    // Layout memory.
    void snapshotLayout();
    void scheduleLayoutSnapshot();
    // Puts saved settings back; while another display-tool job runs it waits and then puts the last-known
    // map back as it stands by then (every caller passes that map).
    void applyLayout(const std::map<std::string, DisplaySettings>& settings);
    // The wake sequence: holds snapshots back, then puts the last known layout back.
    void systemDidWake();

    // Modes, mirroring and single commands.
    void setDisplayMode(const DisplayRecord& display, std::int32_t mode);
    void setMirroring(const DisplayRecord& display, std::uint32_t source);
    // `display` names the display the command is for: a command that has to wait is dropped when its
    // identifier no longer names that display.
    void runDisplayCommand(std::vector<std::string> arguments, std::function<void()> completion = {},
                           std::optional<DisplayRecord> display = std::nullopt);
    void rememberDisplaySettings(const DisplayRecord& display, std::optional<std::int32_t> mode,
                                 const MirrorChoice& mirror);

    // The profile file.
    void saveProfiles();
    void writeProfiles();
    void reloadProfiles();
    // Writes settings that are not saved yet: a save still waiting for its delay, or one that failed (at quit).
    void writePendingProfiles();
    // At quit, once the settings are written: from here on the undos of the controller's acts run here and
    // now, so that the ledger's undo of each act whose record the file does not hold and cannot take (a
    // monitor turned on again, switched back to the input it showed, woken, the built-in panel back on)
    // leaves none dark or showing another computer with nothing at the next launch that knows kivo did it.
    // The controller's own ledger is undone here; one shared with the app is undone by the app, once, after.
    void undoWhatIsNotOnRecord();
    // Settings changed since the last successful save.
    bool profilesDirty() const { return profileSaver_.dirty(); }

    // The per-display serial queue, "com.kivokit.app.display.<ID>". It lasts while the display is listed
    // online, and goes once the display has gone and the queue's work is done.
    Scheduler& displayQueue(std::uint32_t id);
    std::set<std::uint32_t> displayQueueIDs() const;

    // Brightness keys: whether a display whose brightness the keys change exists now.
    bool handlesBrightnessKeys() const;

    // Brightness: the keys, the one entry point of every change, the opt-out and probe results.
    void updateBrightnessKeyCapture();
    // The work of the launch that reads machine files, each done again once its file reads after it could
    // not be read: the display list, and the built-in panel's level from the brightness service (the
    // brightness keys step from it).
    std::vector<StartUpStep> startUpSteps();
    void stepBrightness(bool up, bool fine);
    void setBrightness(const DisplayRecord& display, bool remember, double level);
    void setBrightnessControlEnabled(bool enabled, const DisplayRecord& display);
    void applyBrightnessProbe(const DisplayRecord& display, std::optional<std::int64_t> maximum, bool hardware,
                              std::optional<double> value);
    void syncRememberedBrightness(const DisplayRecord& display);

    // Hardware brightness, on the display's queue.
    void scheduleHardwareProbe(const DisplayRecord& display);
    // Puts a probe on the display's queue (the refresh does this for every online display).
    void probeHardwareBrightness(const DisplayRecord& display);
    void applyHardwareBrightness(const DisplayRecord& display, std::uint64_t revision,
                                 std::optional<std::int64_t> maximum, double target, double overlay);
    void finishHardwareBrightness(const DisplayRecord& display, std::uint64_t revision,
                                  const std::optional<std::string>& error, double target, double overlay);

    // Software overlays.
    void setOverlayTarget(std::uint32_t id, double level) { overlays_.setTarget(id, level); }
    void removeOverlay(std::uint32_t id) { overlays_.remove(id); }
    void probeExtendedDynamicRange();
    // `probe` names the probe that answered (none: one that started after every display came on screen).
    void applyExtendedDynamicRangeProbe(const std::set<std::uint32_t>& capable,
                                        std::optional<std::uint64_t> probe = std::nullopt);

    // DDC device controls.
    void scheduleDeviceControlsLoad(const DisplayRecord& display);
    // Puts a load of the display's controls on its queue.
    void loadDeviceControls(const DisplayRecord& display, const std::filesystem::path& tool);
    void storeDeviceControls(const DisplayRecord& display, const DDCControlsReport& report);
    void setDeviceControl(const DisplayRecord& display, const std::string& name, std::int64_t value);
    void setDeviceControlLevel(const DisplayRecord& display, const std::string& name, double fraction);
    void queueDeviceControlWrite(const DisplayRecord& display, std::int64_t code, std::int64_t value);
    // Reads the power of every monitor that may count as showing a picture now, each on its own queue, and
    // then runs `decide` on the main thread; at once when there is no monitor to read.
    void readMonitorPower(std::function<void()> decide);

    // Keep Awake and display on/off.
    void restoreBuiltInDisplay(std::uint32_t id);
    void startCaffeinate() { keepAwake_.startCaffeinate(); }
    void closedDisplaySleepRestored() { keepAwake_.closedDisplaySleepRestored(); }
    void closedDisplaySleepNotRestored() { keepAwake_.closedDisplaySleepNotRestored(); }
    void restoreSleepFromPreviousSession() { keepAwake_.restoreSleepFromPreviousSession(); }

    // Keep Awake and Keep Awake +: the collaborator below holds their state; these forward to it.
    static constexpr Seconds caffeinateRestartDelay = KeepAwake::caffeinateRestartDelay;
    std::optional<std::chrono::system_clock::time_point> keepAwakeEndsAt() const {
        return keepAwake_.keepAwakeEndsAt();
    }
    std::optional<std::chrono::system_clock::time_point> keepAwakePlusEndsAt() const {
        return keepAwake_.keepAwakePlusEndsAt();
    }
    bool keepAwakeRequested() const { return keepAwake_.keepAwakeRequested(); }
    bool caffeinateRunning() const { return keepAwake_.caffeinateRunning(); }
    // The user's Keep Awake actions take away what was said before, as every other action does.
    void setKeepAwake(bool on) {
        userActed();
        keepAwake_.setKeepAwake(on);
    }
    void stopCaffeinate() { keepAwake_.stopCaffeinate(); }
    void armKeepAwakeTimeout() { keepAwake_.armKeepAwakeTimeout(); }
    void setKeepAwakeDuration(AwakeDuration duration) {
        userActed();
        keepAwake_.setKeepAwakeDuration(duration);
    }
    void setKeepAwakePlusDuration(AwakeDuration duration) {
        userActed();
        keepAwake_.setKeepAwakePlusDuration(duration);
    }
    void keepAwakeDurationDidChange() { keepAwake_.keepAwakeDurationDidChange(); }
    void keepAwakePlusDurationDidChange() { keepAwake_.keepAwakePlusDurationDidChange(); }
    void setKeepAwakePlus(bool on, bool fallbackToKeepAwake) {
        userActed();
        keepAwake_.setKeepAwakePlus(on, fallbackToKeepAwake);
    }
    void armKeepAwakePlusTimeout() { keepAwake_.armKeepAwakePlusTimeout(); }
    SleepGuardianClient& guardian() { return keepAwake_.guardian(); }

    // Display on/off: a display goes off only while another visible one stays on.
    static constexpr Seconds displaySwitchTimeout{20};
    static constexpr Seconds builtInConfirmDelay{0.75};
    static constexpr const char* noPictureRestoreMessage =
        "No other display shows a picture, so the built-in display is back on.";
    // Said when an act that outlives kivo is refused because its record cannot be stored (LastingActs.h).
    static constexpr const char* cannotRecordMessage = ::kivo::cannotRecordMessage;
    // Said instead when the input to go back to is what cannot be known: the monitor did not tell it.
    static constexpr const char* inputUnreadableMessage =
        "The input this monitor shows could not be read, so kivo did not switch it.";
    bool isDisplayOn(const DisplayRecord& display) const;
    // The guard of every change that can take a picture away (turning a display off, a DDC input or power
    // change): the display is visible and so is another one.
    bool hasAnotherVisibleDisplay(const DisplayRecord& display) const;
    static constexpr const char* lastVisibleDisplayMessage =
        "Keep another visible display enabled before turning this one off.";
    // Why the display cannot be turned off now, which its power switch shows: it is on and no other
    // display shows a picture (none is on, or the others are dark or switched to another input). None for
    // a display that can be turned off, or that is off.
    std::optional<std::string> turnOffRefusal(const DisplayRecord& display) const;
    // False while a refresh or display command runs: the switches are disabled then.
    bool canSwitchDisplays() const;
    void setDisplayEnabled(const DisplayRecord& display, bool enabled);

  signals:
    void changed();

  private:
    struct PendingSwitch {
        DisplayRecord display;
        bool enabled = false;
    };
    struct PendingCommand {
        std::vector<std::string> arguments;
        std::function<void()> completion;
        std::optional<std::uint32_t> displayID;
        std::string identityKey;
    };

    // Weak handle for work that comes back to the main thread: nothing runs once the controller is gone.
    template <typename Function> auto guarded(Function function) {
        return [alive = std::weak_ptr<int>(alive_), this, function = std::move(function)](auto&&... arguments) {
            if (alive.lock()) function(std::forward<decltype(arguments)>(arguments)...);
        };
    }
    void onMain(std::function<void()> task);
    void readSettings();
    void settingsFileChanged();
    // What undoes kivo's acts on a monitor, for the ledger.
    MonitorUndo monitorUndo();
    // A tool run that undoes one of kivo's acts: in the background with a refresh after while kivo runs, here
    // and now at the quit, as nothing posted runs after it.
    void runUndo(const std::string& tool, std::vector<std::string> arguments, Seconds timeout);
    // An undo's work, on the background while kivo runs. At the quit, one still waiting runs here and now and
    // one running is waited for: nothing posted runs once the process ends.
    void postUndo(std::function<void()> work);
    void finishPostedUndos();

    std::optional<std::string> locateTool(const char* name) const;
    bool toolBusy() const { return isWorking_ || layoutInFlight_; }
    void setWorking(bool working);
    void handOffPendingCommand();
    void startPendingWork();
    void refreshDidFail(const std::string& error);
    void finishRefresh(const RefreshOutcome& outcome, bool force, std::uint64_t watchdogGeneration);
    // True when the settings file holds the built-in panels kivo holds off.
    bool writeDisabledDisplayIDs();
    // The built-in panel is no longer held off by kivo: it leaves the record kept in memory and the ledger.
    bool forgetHeldOff(std::uint32_t id);
    LastingActs& lastingActs() { return env_.ledger ? *env_.ledger : ownLedger_; }
    // Standby or off set over DDC, from before the write until the monitor is on again.
    LastingActEntry ddcPowerEntry(const DisplayRecord& display, std::int64_t value);
    void updateCaptureSwitch();
    bool isListed(const DisplayRecord& display) const;
    const DisplayRecord* onlineDisplay(std::uint32_t id) const;
    const platform::BrightnessServiceEntryPoints& displayServices() const;
    std::optional<double> displayServicesBrightness(std::uint32_t id) const;
    void publishBrightness(std::uint32_t id, double level);
    // The back-end half of a level change: the overlay, the hardware sweep or the combined split.
    void driveBrightness(const DisplayRecord& display, double level);
    bool editedLongAgo(std::uint32_t id) const;
    // The level a built-in display shows, from its observed hardware level and its overlay; none when
    // nothing was observed.
    std::optional<double> shownBrightness(const DisplayRecord& display) const;
    // Whether the headroom probe has answered for the built-in panel since it came on screen.
    bool extendedRangeUnknown(std::uint32_t id) const { return states_.extendedRangeUnknown(id); }
    bool extendedCapable(std::uint32_t id) const;
    // The remembered level of a built-in panel with headroom whose hardware half is what the panel reads:
    // a level beyond either end of the hardware's range, which the overlay's boost or dimming makes and a
    // reading cannot tell. None when the reading says otherwise or nothing beyond the range is on record.
    std::optional<double> levelBeyondHardwareOnRecord(const DisplayRecord& display, double reading) const;
    // The level remembered for the display's hardware, if one was set there.
    std::optional<double> rememberedHardwareLevel(const DisplayRecord& display) const;
    // One written step of a hardware change and what follows it.
    void continueHardwareBrightness(const DisplayRecord& display, std::uint64_t revision,
                                    std::optional<std::int64_t> maximum, double position, double target,
                                    double overlay);
    // What the overlays need of the controller: which tool a display's helper is, its headroom, messages.
    BrightnessOverlaysEnvironment overlaysEnvironment();
    // The one reader of a monitor's DDC controls: every control, or only those named. `done` gets the
    // report (none when it could not be read) on the main thread while the controller lives.
    void readDeviceControls(const DisplayRecord& display, const std::string& tool, std::vector<std::string> names,
                            std::function<void(std::optional<DDCControlsReport>)> done);
    void readMonitorPowerOf(const DisplayRecord& display, MonitorReading reading, std::function<void()> then);
    void storeMonitorPower(const DisplayRecord& display, const DDCControlsReport& report, bool everyControl);
    // Keeps what a read says of the monitor's picture: its power and, for a monitor kivo switched away, its input.
    void noteMonitorReadings(const DisplayRecord& display, const DDCControlsReport& report);
    // A power reading, or none from a monitor that gave one before (unknown: it shows no picture).
    void notePowerReading(const DisplayRecord& display, std::int64_t value);
    // The monitor's connection has no DDC channel: one known to report its power is of unknown power (no
    // picture); one that never did is judged by its screen.
    void ddcChannelMissing(const DisplayRecord& display);
    // Why no display but this one counts as showing a picture when a monitor without its DDC channel is one
    // that could: it is named. None otherwise.
    std::optional<std::string> unknownPictureReason(const DisplayRecord& display) const;
    // Runs `write` once what it needs on record is stored (a standby, an input switched away: each an entry of
    // the ledger); false, with `write` not run, when it cannot be.
    bool recordThenWrite(const DisplayRecord& display, std::int64_t code, std::int64_t value,
                         const std::function<void()>& write);
    void showLastDeviceControlValue(const DisplayRecord& display, const std::string& key, std::int64_t code);
    // The input a monitor kivo switched away showed before, while it has not shown it again.
    std::optional<std::int64_t> inputBeforeKivo(const DisplayRecord& display) const;
    void setInputBeforeKivo(const DisplayRecord& display, std::optional<std::int64_t> input,
                            bool seenOnMonitor = false);
    void powerReadingMissing(const DisplayRecord& display);
    // Whether a monitor whose power cannot be read now counts as dark (unknown) rather than by its screen.
    bool unreadPowerIsDark(const DisplayRecord& display) const;
    // The one place the picture rule's facts are read from (picture::PictureFacts): the display as listed,
    // `screens` the IDs on screen now, and what kivo read of it, did to it and is doing to it. Whether it is
    // going dark is asked only of a display on screen (a display off screen has no picture to take away).
    picture::PictureFacts pictureFacts(const DisplayRecord& record, const std::set<std::uint32_t>& screens) const;
    std::vector<picture::PictureFacts> listedPictureFacts(const std::set<std::uint32_t>& screens) const;
    // A DDC value that would take the monitor's picture away (an input back to the one kivo moved it from
    // gives it back instead). With a fresh reading, the input the monitor shows already takes nothing.
    bool takesPictureAway(std::uint32_t id, std::int64_t code, std::int64_t value, bool readingIsFresh = true) const;
    // Takes what a read of a monitor's controls found into the report the page shows; true when it changed.
    bool mergeDeviceControls(std::uint32_t id, DDCControlsReport& shown, const DDCControlsReport& read);
    // After a refresh's monitor reads: brings the held-off built-in panel back when no other display shows
    // a picture, once per such spell, never while the displays sleep or settle after waking.
    // `failedRestore`: the refresh's own restore rounds were tried and failed, which counts as this try.
    void restoreBuiltInWithoutPicture(const std::optional<std::string>& failedRestore = std::nullopt);
    // The restore of the built-in panel failed: tried again after a back-off, said until the episode ends.
    void builtInRestoreFailed(const std::string& error);
    // The panel is back, or another picture is: no more tries, and no warning.
    void endBuiltInRestoreEpisode();
    bool displaysAsleep() const;
    // The picture guard of a DDC change, decided on fresh power readings; dropped when the user chose
    // again for the same control meanwhile.
    void decideDeviceControl(const DisplayRecord& display, const std::string& name, std::int64_t value,
                             const std::string& key, std::uint64_t request);
    // Another display whose picture kivo is taking away: a display job turning it off, or a guarded DDC
    // value waiting or being written.
    bool goingDark(std::uint32_t id) const;
    // Main-thread halves of a write that runs on the display's queue: the newest value, taken just before
    // the command starts and only while the guard holds, and the outcome.
    // `read`: the monitor's input, read just before for a switch that has no reading of it to keep on record.
    std::optional<std::int64_t> takeDeviceControlWrite(const DisplayRecord& display, const std::string& key,
                                                       std::int64_t code,
                                                       const std::optional<DDCControlsReport>& read = std::nullopt);
    // A switch of this monitor's input would have no input it shows to keep on record.
    bool shownInputUnknown(const DisplayRecord& display) const;
    void finishDeviceControlWrite(const DisplayRecord& display, std::int64_t code, std::int64_t value,
                                  const std::optional<std::string>& error);
    // A transient message, with what it answers: its kind gives its page and what takes it away
    // (DisplayMessages.h), its cause what else does. The next success of the same kind of action takes it
    // away too.
    void setMessage(std::string message, MessageKind kind = MessageKind::displayState,
                    std::optional<std::uint32_t> about = std::nullopt, MessageCause cause = MessageCause::none);
    void clearMessageOf(MessageKind kind);
    // The message goes once what it says no longer holds (run after every published change).
    void endMessageWhoseCauseWent();
    // The user asked for something: what was said before has been seen.
    void userActed() {
        if (lifeOf(messageKind_).goesWhenUserActs) setMessage("");
        profileSaver_.noticeSeen();
    }
    void setLastingWarning(std::string& warning, std::string text);
    void finishLayout(std::vector<std::pair<std::uint32_t, RememberedLevel>> brightness);
    // The back-end the display's level runs on now, once a probe has said so (a built-in panel's is its own
    // from the start); none before that.
    std::optional<BrightnessBackEnd> brightnessBackEndOf(const DisplayRecord& display) const;
    // A remembered level put back only on the back-end it was set on; one that comes before the probe has
    // said which back-end the display has waits for that answer.
    void putBackRememberedLevel(const DisplayRecord& display, const RememberedLevel& level);
    void decideBrightnessBackEnd(const DisplayRecord& display, std::optional<std::int64_t> maximum, bool hardware,
                                 std::optional<double> value);
    // True when the document reached the file.
    bool saveProfilesNow();
    // What the profile file held when a save or a look found it changed outside kivo, with kivo's changes on
    // top: what kivo holds from now on.
    void adoptProfiles(DisplayProfileDocument document);
    void startObserving();
    void onJournalEvent(const platform::JournalEvent& event);
    void runDisplaySwitch(const DisplayRecord& display, bool enabled, const std::string& tool);
    void switchDisplayOff(const DisplayRecord& display, const std::string& tool);
    void refuseDisplaySwitch(const std::string& message, std::optional<std::uint32_t> about = std::nullopt,
                             MessageCause cause = MessageCause::none);
    void runPendingSwitch();
    void finishDisplaySwitch(std::optional<std::string> error, const DisplayRecord& display, bool enabled);
    void confirmBuiltInDisabled(const DisplayRecord& display);
    void displayWatchdogDidExit(std::uint64_t generation, std::uint32_t id);
    const std::filesystem::path& profilesPath() const;

    DisplayControllerEnvironment env_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    LastingActs ownLedger_;

    // Published.
    std::vector<DisplayRecord> displays_;
    std::set<std::string> brightnessDisabledKeys_;
    std::string message_;
    MessageKind messageKind_ = MessageKind::displayState;
    MessageCause messageCause_ = MessageCause::none;
    std::optional<std::uint32_t> messageDisplayID_;
    bool isWorking_ = false;

    // Display list and on/off bookkeeping.
    std::optional<PendingCommand> pendingDisplayCommand_;
    // A switch pressed while a job ran: carried out once it has ended (only the newest press waits).
    std::optional<PendingSwitch> pendingDisplaySwitch_;
    // Displays a running job is turning off (the external "off" command, the watchdog's hand-off).
    std::set<std::uint32_t> switchingOff_;
    std::unique_ptr<ChildProcess> displayWatchdog_;
    // Counts watchdog launches, so a refresh that began before a launch cannot stop the new watchdog.
    std::uint64_t watchdogGeneration_ = 0;
    std::set<std::uint32_t> disabledByKIVO_;
    // What kivo did to each monitor by hardware key (its input before kivo, that it reported its power,
    // that kivo turned it off), kept in settings for the whole run and across restarts.
    MonitorMemory monitorMemory_{env_.defaults, lastingActs(), monitorUndo()};
    // The quit has begun: an undo runs at once.
    bool quitting_ = false;
    // Runs its work once, on whichever thread comes first; a second waits until it is done.
    struct PostedUndo {
        std::mutex mutex;
        std::function<void()> work;
        void runOnce();
    };
    std::mutex postedUndosMutex_;
    std::vector<std::weak_ptr<PostedUndo>> postedUndos_;
    std::set<std::string> knownOnlineDisplayKeys_;
    // Displays the reconfiguration events said went away, by identity key (a replug may bring one back under
    // a new ID), each with the last refresh begun before the event: one back before a list was read was away
    // all the same.
    std::map<std::string, std::uint64_t> wentAway_;
    void noteWentAway(std::uint32_t id);
    bool completedInitialDisplayRefresh_ = false;
    bool displayRefreshPending_ = false;
    bool refreshInFlight_ = false;
    // The last refresh could not read the display list (startUpSteps).
    bool displayListUnread_ = false;
    std::uint64_t refreshSequence_ = 0;
    std::uint64_t appliedSequence_ = 0;
    std::optional<std::uint32_t> knownBuiltInDisplayID_;
    bool builtInRestoreInFlight_ = false;
    bool brightnessKeyCaptureState_ = false;

    // One record per listed display: its brightness, back-end, DDC report and readings, headroom probe
    // state and queue, each with the lifetime its group states.
    DisplayStates states_;
    // Per DDC control, by the key of its control, for the whole run rather than in a display's record: a
    // write queued on a display's queue can outlive the record, and request numbers must never repeat.
    PendingDDCWrites pendingDDCValues_;
    // The value each running write is sending, by the key of its control.
    std::map<std::string, std::int64_t> ddcWritesInFlight_;
    // What each control of each monitor last read or took, by the key of its control: a write that fails
    // puts it back on the page.
    std::map<std::string, std::int64_t> ddcMonitorValues_;
    // The newest request per control key: a guarded request decided after a newer one was made is dropped.
    std::map<std::string, std::uint64_t> ddcRequests_;
    // Reads on a display's queue (a controls read, a brightness probe) that have not started yet answer a
    // later request for the same display, as long as no write was posted for it in between: a read sees
    // what the writes queued before it left. Writes posted per display, counted for that.
    std::map<std::uint32_t, std::uint64_t> displayWritesPosted_;
    struct QueuedProbe {
        std::shared_ptr<std::atomic<bool>> started;
        std::string identityKey;
        std::uint64_t writes = 0;
    };
    std::map<std::uint32_t, QueuedProbe> queuedProbes_;
    struct QueuedControlsRead {
        std::mutex mutex;
        bool started = false;
        DisplayRecord display;
        // Empty: every control.
        std::vector<std::string> names;
        // Main thread only: called with the report once the read is back.
        std::vector<std::function<void(std::optional<DDCControlsReport>)>> done;
    };
    struct QueuedRead {
        std::shared_ptr<QueuedControlsRead> read;
        std::uint64_t writes = 0;
    };
    std::map<std::uint32_t, QueuedRead> queuedControlsReads_;
    // The displays online in the latest list, for the display queues: a read for one gone meanwhile is
    // dropped before its tool run.
    struct ListedIDs {
        mutable std::mutex mutex;
        std::set<std::uint32_t> ids;
        bool has(std::uint32_t id) const {
            std::lock_guard lock(mutex);
            return ids.count(id) > 0;
        }
        void set(std::set<std::uint32_t> online) {
            std::lock_guard lock(mutex);
            ids = std::move(online);
        }
    };
    std::shared_ptr<ListedIDs> listedMonitors_ = std::make_shared<ListedIDs>();
    // Whether the refresh waiting or the list being applied reads every control of each monitor.
    bool pendingRefreshReadsEveryControl_ = false;
    bool listReadsEveryControl_ = true;
    // The built-in panel brought back because no other picture was left: its tries, back-off and warning.
    BuiltInRestoreEpisode builtInRestoreEpisode_{
        env_.main, [this] { refreshDisplays(false, MonitorReading::pictureOnly); }, [this] { emit changed(); }};
    // While a list is applied: its refresh tried to restore the built-in panel and every round failed.
    std::optional<std::string> refreshRestoreError_;
    // Monitors settle after the displays wake (on the continuous clock); none: not waking.
    std::optional<Seconds> displaysSettleUntil_;
    // The end of the settle window decides again on fresh readings, not the next timer's refresh.
    OneShotTimer settleEnd_{env_.main};
    std::thread::id mainThread_ = std::this_thread::get_id();
    BrightnessKeyTap brightnessKeyTap_;

    // Software overlays: a display's overlay ends when it goes offline or leaves the list.
    BrightnessOverlays overlays_;

    // Profiles and layout.
    std::optional<Seconds> layoutRestoreUntil_; // on the continuous clock; none: the distant past
    DisplayProfileDocument profileDocument_;
    bool profileStorageWritable_ = true;
    bool profilesRetryable_ = false;
    // The load's word on the file (kept aside, or neither readable nor movable), for the whole run.
    std::string profileLoadWarning_;
    // The profile file as last read or written; another file in its place is kept aside before a write.
    std::optional<FileStamp> profileFile_;
    // The dirty document, its delayed and retried writes, and why the latest one wrote nothing.
    DocumentSaver profileSaver_;
    bool layoutInFlight_ = false;
    // A layout waits for its turn; the last-known map is read when it runs, so what was remembered
    // meanwhile is what it puts back.
    bool layoutPending_ = false;
    OneShotTimer layoutSnapshotWork_;
    OneShotTimer wakeRestore_;
    RepeatingTimer displayTimer_;

    // Keep Awake and Keep Awake +, with their caffeinate, guardian, timers and warnings (for the whole run).
    KeepAwake keepAwake_;
    OneShotTimer builtInConfirmWork_{env_.main};

    // Observers.
    platform::JournalSubscription reconfigurationObserver_;
    std::vector<platform::JournalSubscription> machineObservers_;
    NotificationCenter::Observation permissionObserver_;
    platform::UserDefaults::Observation settingsObserver_;
};

} // namespace kivo
