#pragma once

#include "common/AtomicFile.h"
#include "common/Clock.h"
#include "common/Scheduler.h"
#include "common/Timer.h"
#include "core/base/DocumentSaver.h"
#include "core/base/LastingActs.h"
#include "core/base/NotificationCenter.h"
#include "core/base/SettingsFollower.h"
#include "core/base/StartUpSteps.h"
#include "core/input/GlobalHotKey.h"
#include "core/input/HIDDeviceMonitor.h"
#include "core/input/ShortcutRecordingFlag.h"
#include "core/process/HelperToolRunner.h"
#include "mouse/InputRateMonitor.h"
#include "mouse/MouseDeviceNames.h"
#include "mouse/MouseDevices.h"
#include "mouse/MouseEnhancements.h"
#include "mouse/MouseEventTap.h"
#include "mouse/MouseInput.h"
#include "mouse/MouseProfileStore.h"
#include "mouse/MouseProfiles.h"
#include "platform/core/Journal.h"
#include "platform/services/HotKeys.h"
#include "platform/services/UserDefaults.h"

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kivo {

// Profile copies (of a mouse back under another key, of the first mouse chosen) that have not reached
// the profile file yet, as compact JSON data.
inline constexpr const char* mouseProfileMigrationsDefaultsKey = "mouseProfileMigrations";
// What the user changed of a mouse once the settings read, before the profile file did (see
// enhancementsBeforeMarksRead), as compact JSON data.
inline constexpr const char* mouseEnhancementsBeforeMarksReadKey = "mouseEnhancementsBeforeMarksRead";

// A profile copy that has not reached the profile file yet: the profile under `from` goes to `to`,
// over what `to` holds only when `replace` (the record there is the mouse's own earlier copy).
struct ProfileMigration {
    std::string to;
    std::string from;
    bool replace = false;
    // The record's identity, which the profile file names once it holds the copy; empty for a record kept
    // before copies were marked there.
    std::string id = {};
    bool operator==(const ProfileMigration&) const = default;
};

struct MouseControllerEnvironment {
    Scheduler& main;
    // Device scans and availability checks (a global queue).
    Scheduler& background;
    // The serial queue with a label, created on first use and kept ("kivo.mouse.pointer", the turbo
    // clicker's "com.kivokit.app.turbo-click").
    std::function<Scheduler&(const std::string& label)> serialQueue;
    // The event-tap thread's run loop, and the smooth scroller's display-link thread.
    Scheduler& tapThread;
    Scheduler& linkThread;
    const Clock& clock;
    HelperToolRunner tools;
    platform::UserDefaults& defaults;
    NotificationCenter& notifications;
    ShortcutRecordingFlag& recording;
    platform::HotKeyTarget& hotKeys;
    MouseInputSystem& input;
    // "mouse-profiles.json"; empty: the application-support folder's.
    std::filesystem::path profilesPath;
    pid_t processID = 0;
    // Plays the interface sound of a switch.
    std::function<void()> playToggleSound;
    // The save panel of an export and the open panel of an import; nothing when cancelled.
    std::function<std::optional<std::filesystem::path>()> chooseExportFile;
    std::function<std::optional<std::filesystem::path>()> chooseImportFile;
    // The privacy checks before the tap starts: Accessibility trust, the listen-event preflight and the
    // HID manager's listen access.
    std::function<bool()> accessibilityTrusted;
    std::function<bool()> listenEventPreflight;
    std::function<bool()> hidListenAccess;
    // The connected mice (a scan that may take a while); throws when they cannot be read.
    std::function<std::vector<MouseDevice>()> enumerate = enumerateMice;
    // Random turbo intervals; tests fix them.
    std::function<double(double, double)> uniform = {};
    // The process's ledger of lasting acts; none: the controller's own (tests).
    LastingActs* ledger = nullptr;
};

// The mouse feature's controller: the connected mice and the chosen one, its profile and enhancement
// record, the mouse tap with smooth scrolling, bindings and turbo clicking, acceleration and pointer
// speed, and the input-rate monitor. Lives on the main thread for the whole run; emits changed() after
// any published property changes. Its start-up is posted, so it runs after every controller exists.
class MouseController : public QObject {
    Q_OBJECT
  public:
    enum class Permission { inputMonitoring, accessibility };

    static constexpr Seconds reenableInterval{10.0};
    static constexpr Seconds saveDelay{0.4};
    // A profile write that failed is tried again after this, unless a change or the quit comes first.
    static constexpr Seconds saveRetryDelay{10.0};
    static constexpr Seconds rescanDelay{1.0};
    static constexpr Seconds pointerSpeedDelay{0.06};
    static constexpr std::size_t inputRateHistoryLength = 40;
    static constexpr const char* pointerQueueLabel = "kivo.mouse.pointer";
    static constexpr const char* turboQueueLabel = "com.kivokit.app.turbo-click";

    explicit MouseController(MouseControllerEnvironment environment, QObject* parent = nullptr);
    ~MouseController() override;

    // Published state.
    const std::vector<MouseDevice>& devices() const { return devices_; }
    const std::string& selectedMouseID() const { return selectedMouseID_; }
    bool isWorking() const { return isWorking_; }
    int revision() const { return revision_; }
    const MouseEnhancements& enhancements() const { return enhancements_; }
    bool pointerResolutionAvailable() const { return pointerResolutionAvailable_; }
    int inputRate() const { return inputRate_; }
    const std::vector<int>& inputRateHistory() const { return inputRateHistory_; }
    const std::string& message() const { return message_; }
    // What the last load of the profile file had to say (a file not usable yet, or set aside), and why
    // the latest write of it failed; each stays until a later load or write says otherwise, whatever
    // else the page shows meanwhile.
    std::string profileWarning() const;
    // "Mouse services are unavailable." while the system gives no services to apply the chosen mouse's
    // pointer speed or acceleration to, or to give a mouse left behind its own back; tried again with
    // every apply and every check of the event taps.
    const std::string& servicesWarning() const { return servicesWarning_; }
    std::optional<Permission> permission() const { return permission_; }

    // Stored state.
    const MouseProfileFile& document() const { return document_; }
    bool profileStorageWritable() const { return profileStorageWritable_; }
    bool profilesRetryable() const { return profilesRetryable_; }
    const MouseDeviceNames& memory() const { return memory_; }
    MouseProfile currentProfile() const;
    MouseEventTap& tap() { return *tap_; }
    InputRateMonitor& motionMonitor() { return motionMonitor_; }
    GlobalHotKey& turboHotKey() { return turboHotKey_; }
    bool hasPendingSave() const { return pendingSave_.isRunning(); }
    // The document in memory holds changes the file does not.
    bool profilesDirty() const { return profileSaver_.dirty(); }
    // Mice that came back under another key, and the first mouse chosen, whose profile is not in the
    // file under the current key yet.
    const std::vector<ProfileMigration>& pendingProfileMigrations() const { return pendingProfileMigrations_; }

    // Start-up, once every controller exists (posted by the initialiser).
    void startUp();
    // The settings file read again after a fault: the chosen mouse and what is stored of it count from it.
    void settingsFileChanged();
    // The profiles built from defaults while the settings could not be read, once they are.
    void copySettingsIntoFirstProfile();

    // Lifecycle and configuration.
    void applyConfiguration();
    // The work of the launch that reads machine files, each done again once its file reads after it could
    // not be read: the mice (the HID devices) and the turbo toggle's hot key (the hot keys).
    std::vector<StartUpStep> startUpSteps();
    void startTap();
    void refreshDevices();
    void receiveDevices(std::uint64_t generation, std::vector<MouseDevice> list);
    void retryProfileLoad();
    void recordInputRate(int rate);
    void handleDeviceChange();
    void handleAppActivation(pid_t activated);
    void flushPendingSave();
    void reenableEventTaps();

    // Selection, memory and settings.
    void selectMouse(const std::string& key, bool remember);
    void reconcileDevices();
    void scheduleRescan();
    void saveDeviceNames();
    void ensureProfileForSelection();
    void setDisableSystemAcceleration(bool disable);
    void setVerticalScrollSpeed(double speed);
    void setHorizontalScrollSpeed(double speed);
    void setInvertVerticalScroll(bool invert);
    void setInvertHorizontalScroll(bool invert);
    void updatePointerSensitivity(double speed);
    void updateSmoothScrolling(double duration);
    void setTurboInterval(double milliseconds);
    void setTurboIntervalMax(double milliseconds);
    void setTurboRandom(bool random);
    void setTurboToggleShortcut(const std::optional<Shortcut>& shortcut);
    void setTurboToggleButton(int button);
    void toggleTurboPause();
    // Every change of the chosen mouse's enhancements (the setters below, the pages' switches): marked and kept
    // apart as any change of the user's, then saved, the revision raised and applied.
    void changeEnhancements(const std::function<void(MouseEnhancements&)>& change);
    void scheduleSave();
    // Raises the revision by one, so every view of the mouse redraws (the Mouse page on becoming visible).
    void bumpRevision();
    void saveSettings(const std::string& key);
    void exportProfiles();
    void importProfiles();

    // Acceleration and pointer speed.
    void applyAccelerationSetting(bool force);
    void refreshPointerResolutionAvailability();
    // Who asked for an apply: only a change of the user's is refused when the settings cannot take its record;
    // kivo's own apply of what is on record waits until they can.
    enum class AskedBy { kivo, user };
    void schedulePointerSpeedApply(AskedBy asker = AskedBy::kivo);
    // Gives the services of a mouse no longer chosen their own resolution back; owed until it is done.
    void restorePointerResolution(const std::string& key);

    // The input-rate monitor, while the Mouse page is visible.
    void startInputRateMonitor();
    void stopInputRateMonitor();

  signals:
    void changed();
    // A new input-rate sample (`inputRate`, `inputRateHistory`): twice a second while the Mouse page is
    // visible, so it reaches only the views that show the rate instead of redrawing every card.
    void inputRateChanged();

  private:
    // A device list that could not be read: read again once its file reads (startUpSteps).
    void deviceListUnread(std::uint64_t generation);
    // The connected mice changed, or were listed for the first time: the tap, the acceleration, the pointer
    // speed and the input-rate monitor follow them.
    void followConnectedMice();

    // What a run that applies or gives back a mouse's acceleration or pointer resolution left undone.
    enum class Undone { nothing, missedServices, waitsForSettings };

    void changeProfile(const std::function<void(MouseTuning&)>& change);
    void storeSelectedName(const std::string& name);
    void setMessage(std::string text);
    // Writes the document when the file may be written; true when it reached the file. A failure stays
    // on show and is tried again later.
    bool writeDocument();
    // Writes a document to the profile file as the file may hold it (see documentForFile); throws what stops it.
    void saveDocument(const MouseProfileFile& document, const MouseProfilesAdopt& adopt);
    void attemptDocumentWrite();
    // Moves a remembered mouse's settings to the key it is connected under now, and its memory entry
    // with them; false when nothing of the mouse went there (the memory stays where it was).
    bool carryOverSettings(const std::string& current, const std::string& remembered);
    // The connected mice with a profile, an enhancement record or the choice of their own.
    std::set<std::string> connectedWithRecords() const;
    // Copies the profiles of migrations that waited for the file, once it has been read. `runningOnSettings`: the
    // chosen mouse runs on what the settings hold (not so while they read again, before it is given what they hold).
    void carryOutProfileMigrations(bool runningOnSettings = true);
    // Records a copy until it is in the file; a chain of moves is kept as one copy per key.
    void recordProfileMigration(const std::string& to, const std::string& from, bool replace);
    void storeProfileMigrations();
    // The connected mice that were connected at the same time as a remembered one, by its key.
    std::map<std::string, std::set<std::string>> miceBesideRemembered() const;
    // The whole document is in the file: nothing waits, no copy is outstanding.
    void documentReachedFile();
    // What the profile file held when a save or a look found it changed outside kivo, with kivo's changes on
    // top: what kivo holds from now on.
    void adoptProfiles(MouseProfileFile document);
    // Someone else's profile file was kept aside before a write: said for the rest of the run, like a
    // file set aside at load.
    void keptChangedFileAside(const std::filesystem::path& aside);
    void adoptProfileLoad(const struct MouseProfilesLoad& load);
    // The second half of an import, on the main thread once the chosen file has been read and checked.
    void mergeImportedProfiles(const MouseProfileFile& imported);
    static std::set<std::uint64_t> serviceIDs(const std::string& key);
    bool settingsUnread() const;
    // The profile of a key the file holds none for, as at creation: acceleration and vertical inversion
    // from the settings that came before profiles.
    void addFirstProfile(const std::string& key);
    // The chosen mouse has no profile in what the file gave: as at creation when it is the settings' choice,
    // else the defaults.
    void addProfileForSelection();
    // A profile kivo made by itself (see ownProfiles_) is the user's once the user changes it.
    void claimProfile(const std::string& key);
    // Before a change of the user's, and at a choice in the picker: the record kivo runs a mouse chosen while the
    // settings could not be read on, both halves, is marked as the base of what the user does (see
    // madeWithoutSettings). The one gate for what the user does without the settings.
    void noteChangeWithoutSettings();
    // Every change of the user's to the chosen mouse's record, whichever half it lives in: marked before it is
    // made, and its mark keeps it apart from what kivo made, also when it set a value back to what kivo made.
    // The caller stores and applies what changed.
    void changeRecord(const std::function<void(MouseRecord&)>& change);
    // What a mouse's record holds now: its profile in the document, its enhancements in the settings.
    MouseRecord recordOf(const std::string& key) const;
    // A profile was copied from the key to where its mouse is now.
    void copiedAway(const std::string& key);
    // A mark of a profile the file held (see heldWithoutSettings): no sign that the mouse has no records.
    bool heldWithoutSettings(const std::string& key) const;
    // Once the settings read: a marked mouse whose enhancement record they held then has a record of its own, as one
    // whose profile the profile file held.
    void holdMarksWithOwnEnhancements();
    // Once the settings read after a choice in the picker: the remembered mice connected at other keys continue
    // themselves there before the choice goes first in the memory, as at a launch that read the settings before
    // the user chose. The mouse chosen among them when kivo held nothing of it but what it made.
    void decideMovesBeforeChoice();
    // A mark (see madeWithoutSettings) once the user's changes went on top of what was carried to its key.
    void settleMadeWithoutSettings(std::map<std::string, MouseRecordMark>::iterator made, const MouseRecord& carried,
                                   const MouseRecord& putBack);
    // The record a mark's changes are read from: the profile in the document, which was read, and the enhancements
    // as the user left them, since the settings read since may hold another value where the user changed none.
    MouseRecord markedRecord(std::map<std::string, MouseRecordMark>::const_iterator made) const;
    // What the profile file may hold: the document without what waits for the settings to read.
    std::map<std::string, MouseProfile> profilesForFile(std::map<std::string, MouseProfile> profiles) const;
    // The copies the profile file names as done: those whose profile it gets, and only while a record of
    // them may be kept in the settings.
    std::set<std::string> copiesForFile();
    // The marks of profiles kivo made without the settings that the user changed, for those going to the file.
    std::map<std::string, MouseRecordMark>
    madeWithoutSettingsForFile(const std::map<std::string, MouseProfile>& profiles) const;
    // A document as the profile file may hold it: each write of it, and each look at it, names the same.
    MouseProfileFile documentForFile(const MouseProfileFile& document);
    // Once the settings read and the mice were matched against them: kivo's own records count as any.
    void settleOwnRecords();
    // Moves decided once the settings read while the profile file, which keeps the marks, had not been read since
    // launch: by the key the mouse left, where it went and the enhancements it took there.
    struct CarriedBeforeMarks {
        std::string to;
        MouseEnhancements carried;
    };
    std::map<std::string, CarriedBeforeMarks> carriedBeforeMarks_;
    // Stores both halves of a key's record where they live; the chosen mouse runs on it.
    void putRecord(const std::string& key, const MouseRecord& record);
    // What the key's record holds now with the user's changes its mark keeps apart on top, both halves.
    MouseRecord recordWithMarkedChanges(const std::string& key) const;
    // Once both files have read, whichever read last: the marks of the mice connected at their keys put the user's
    // changes on what the settings hold of them, and go.
    void settleMarksOfConnectedMice();
    // The mark of a key whose mouse is connected at another key now; true when it is settled.
    bool settleMarkOfMovedMouse(std::map<std::string, MouseRecordMark>::iterator made);
    // The one way a mark goes once its changes are on the settings' record: only when their file holds that record.
    // Until then it stays, laid (not laid again in this run), so a crash before the file takes the record loses
    // none of it. True when it went.
    bool letMarkGo(const std::string& key);
    // The laid marks whose records the settings file holds now go.
    void letLaidMarksGo();
    // The keys of marks laid in this run whose records the settings file did not hold yet.
    std::set<std::string> marksLaid_;
    // The selection for the device list; false when it waits for a switch that is still running.
    bool reconcileSelection();
    // Restores owed to mice no longer chosen, and the chosen mouse's acceleration, tried again.
    void retryOwedWork();
    // On the pointer queue: the acceleration and pointer resolution of a mouse no longer chosen given back.
    void restoreInBackground(const std::string& key, bool acceleration, bool pointer);
    void noteRestore(const std::string& key, std::optional<Undone> acceleration, std::optional<Undone> pointer);
    // Whether an originals dictionary may hold a value: only then may a restore that met no services owe one.
    static bool recordedOriginals(platform::UserDefaults& defaults, const char* key);
    LastingActs& lastingActs() { return env_.ledger ? *env_.ledger : *ownLedger_; }
    // The ledger for work on the pointer queue: it lives as long as that work, which may outlast the controller.
    std::shared_ptr<LastingActs> ledgerForQueue() {
        return env_.ledger ? std::shared_ptr<LastingActs>(std::shared_ptr<LastingActs>(), env_.ledger) : ownLedger_;
    }
    // What a failed apply of a mouse's lasting act leaves owed, for either kind: services the system could not
    // give, while something is owed to the mouse; a record the settings cannot take, unless the user asked.
    static Undone undoneAfterFailure(std::string_view failure, AskedBy asker, bool owedWithoutServices);
    // What a restore run left undone.
    static Undone restoreUndone(const char* originalsKey, platform::UserDefaults& defaults,
                                const std::function<bool()>& run);
    void updateServicesWarning();
    Scheduler& pointerQueue() { return env_.serialQueue(pointerQueueLabel); }
    // Applies the acceleration choice for `key` on the pointer queue (after giving `restoreFirst` its
    // acceleration back), then ends the working state on the main thread with any failure as the message.
    // `asker`: the user's switch springs back when the settings cannot take its record; kivo's apply of a chosen
    // mouse's own setting waits for them.
    void changeAccelerationInBackground(bool disable, std::string key, std::optional<std::string> restoreFirst,
                                        AskedBy asker);
    const std::filesystem::path& profilesPath() const;
    void flushSaveFor(const std::string& key);

    MouseControllerEnvironment env_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::shared_ptr<LastingActs> ownLedger_ = std::make_shared<LastingActs>();

    // Published.
    std::vector<MouseDevice> devices_;
    std::string selectedMouseID_ = allConnectedMiceID;
    bool isWorking_ = false;
    int revision_ = 0;
    MouseEnhancements enhancements_;
    bool pointerResolutionAvailable_ = false;
    int inputRate_ = 0;
    std::vector<int> inputRateHistory_;
    std::string message_;
    std::string profileLoadWarning_;
    std::string servicesWarning_;
    // The last pointer-speed apply left a service as it was until the settings file reads.
    bool pointerWaitsForSettings_ = false;
    // The chosen mouse's last pointer-speed apply or restore met no services.
    bool pointerMissedServices_ = false;
    // The last read of whether the chosen mouse's pointer resolution can be adjusted met no services.
    bool availabilityMissedServices_ = false;
    // The chosen mouse's last acceleration run was left undone: it met no services (missed), or a service
    // waits for the settings file.
    Undone accelerationOwed_ = Undone::nothing;
    // What a mouse no longer chosen is still owed of its own acceleration and pointer resolution, by key,
    // and whether the last try met no services.
    struct OwedRestore {
        Undone acceleration = Undone::nothing;
        Undone pointer = Undone::nothing;
    };
    std::map<std::string, OwedRestore> owedRestores_;
    // The profile file as last read or written; another file in its place is kept aside before a write.
    std::optional<FileStamp> profileFile_;
    std::optional<Permission> permission_;

    // Stored.
    MouseProfileFile document_;
    bool profileStorageWritable_ = true;
    bool profilesRetryable_ = false;
    std::unique_ptr<MouseEventTap> tap_;
    InputRateMonitor motionMonitor_;
    OneShotTimer pointerWorkItem_;
    HIDDeviceMonitor deviceMonitor_;
    GlobalHotKey turboHotKey_;
    RepeatingTimer timer_;
    OneShotTimer rescan_;
    // The last device list could not be read: owed to the start-up steps.
    bool deviceListUnread_ = false;
    std::optional<std::string> lastAccelerationSelection_;
    std::optional<bool> lastAccelerationDisabled_;
    std::uint64_t deviceRefreshGeneration_ = 0;
    OneShotTimer pendingSave_;
    std::string pendingSaveKey_;
    // The enhancements as the settings held them when the waiting save was asked for: a read meanwhile brings
    // what goes under the changes since.
    MouseEnhancements pendingSaveBase_;
    // Profile copies (current key, key copied from) of key migrations and of the first mouse chosen that
    // have not reached the file: kept in the settings, so a quit before the file is read or written
    // again loses none, and carried out when it is.
    std::vector<ProfileMigration> pendingProfileMigrations_;
    // The key each copy carried out in this run went to, by the copy's identity.
    std::map<std::string, std::string> copiedTo_;
    // The document is the file's, as read: only such a document can receive a pending copy.
    bool profilesFromFile_ = false;
    // By remembered key, the registry ids of the mice listed together with it since the machine started:
    // kept in the settings, so a relaunch still tells them apart from the remembered mouse.
    MiceBeside connectedBeside_;
    void storeConnectedBeside();
    // Every mouse kivo remembers (a choice in the picker, the settings' choice, a choice made before they read)
    // passes here: it goes first in the memory, and the mice listed with it now are on record as other mice.
    void rememberMouse(const std::string& key, const std::string& name);
    // Records the mice listed with a listed mouse as others beside it; true when that added any.
    bool noteMiceBeside(const std::string& key);
    DocumentSaver profileSaver_;
    MouseDeviceNames memory_;
    platform::JournalSubscription activationObserver_;
    platform::JournalSubscription unlockObserver_;
    NotificationCenter::Observation recordingObserver_;
    platform::UserDefaults::Observation settingsObserver_;
    bool started_ = false;
    // Profiles kivo made by itself while the settings could not be read (the first profile built from
    // defaults, the copy the first mouse chosen takes, a default for a mouse chosen meanwhile): no mouse's
    // records of its own, and kept out of the profile file until the settings read, so a quit before then
    // leaves the file without them and the next launch builds them again from what it reads.
    std::set<std::string> ownProfiles_;
    // Of those, the ones built from defaults in place of the settings from before profiles: what they
    // still hold of those defaults takes the settings' values once they read.
    std::set<std::string> seededProfiles_;
    // The first mouse chosen while the settings could not be read: what was set before any mouse was
    // chosen goes to it once they read, unless it has its own then.
    std::optional<std::string> firstMouseWaiting_;
    // The settings once read tell whether a mouse was chosen before the one kivo took for the first: the
    // inheritance stands only when none was.
    void decideFirstMouseAgain(const std::string& chosenOnRecord);
    // The mouse the settings chose, as at creation and at each read of them ("__all_connected_mice__" when they
    // could not be read at creation): the one mouse whose first profile comes from the settings before profiles.
    std::string settingsChoice_ = allConnectedMiceID;
    // The chosen mouse is kivo's own choice, made while the settings could not be read.
    bool selectionIsOwn_ = false;
    // The mouse the user chose last while the settings had not been read: once they are, it is the latest
    // choice in the memory they hold, ahead of the mice it knew.
    std::optional<std::string> chosenWhileUnread_;
    // That choice, of a mouse gone when they read with nothing of its own but what kivo made: it goes first in
    // the memory once the mouse is back and its move decided.
    std::optional<std::string> choiceWaiting_;
    // The keys of marks (see madeWithoutSettings) made before the profile file was read since launch: whether the
    // mouse has a profile of its own there is known once it reads, and until then it counts as one that has.
    std::set<std::string> marksBeforeProfilesRead_;
    // While the profile file, which keeps the marks of earlier runs, has not read: the enhancements as the settings
    // held them before the user's changes since they read, by key. Kept in the settings with those changes, so a
    // relaunch before the profile file reads knows them too: a mark it brings goes under them, which came later.
    std::map<std::string, MouseEnhancements> enhancementsBeforeMarksRead() const;
    void storeEnhancementsBeforeMarksRead(const std::map<std::string, MouseEnhancements>& bases);
    // Every mouse chosen, by the user or by kivo, while the settings could not be read: once they read, the
    // chosen mouse on record and the remembered ones are a choice made before only when they are none of these.
    std::set<std::string> selectedWhileUnread_;
    // Moves decided while the settings could not be read, new key -> remembered key, until they are decided
    // again once the settings read with the mouse connected: what a mouse was given under its new key, and
    // what was changed of it there since, is that mouse's, not the records of another.
    std::map<std::string, std::string> decidedWithoutSettings_;
};

} // namespace kivo
