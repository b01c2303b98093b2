#include "mouse/MouseController.h"

#include "common/Json.h"
#include "mouse/MouseProfileStore.h"
#include "platform/core/HostBoot.h"
#include "platform/services/Session.h"

#include <algorithm>
#include <utility>

namespace kivo {

namespace {
// The default profile of a key that has none: acceleration and vertical inversion from the settings
// that came before profiles.
MouseProfile defaultProfile(bool disableAcceleration, bool invertVertical) {
    MouseProfile profile;
    profile.defaultConfiguration.tuning.disableSystemAcceleration = disableAcceleration;
    profile.defaultConfiguration.tuning.invertVerticalScroll = invertVertical;
    return profile;
}

bool turboOn(const MouseEnhancements& record) { return record.turboLeftClick || record.turboRightClick; }

constexpr const char* tapFailedMessage = "Could not start mouse control. Try again after reopening kivo.";

std::vector<ProfileMigration> loadProfileMigrations(platform::UserDefaults& defaults) {
    std::vector<ProfileMigration> migrations;
    auto json = loadJSONData(defaults, mouseProfileMigrationsDefaultsKey);
    if (!json) return migrations;
    try {
        // A record without "replace" was kept before the moves knew whose record they found: it only
        // fills in.
        for (const auto& entry : *json)
            migrations.push_back({entry.at("to").get<std::string>(), entry.at("from").get<std::string>(),
                                  entry.value("replace", false), entry.value("id", std::string())});
    } catch (const std::exception&) {
        // A value that does not decode holds no migration.
        migrations.clear();
    }
    return migrations;
}
} // namespace

MouseController::MouseController(MouseControllerEnvironment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)), motionMonitor_(env_.main, env_.listenEventPreflight),
      pointerWorkItem_(env_.main), deviceMonitor_(2, env_.main), turboHotKey_(env_.hotKeys, env_.main),
      timer_(env_.main), rescan_(env_.main), pendingSave_(env_.main),
      profileSaver_(
          env_.main, saveDelay, saveRetryDelay, [this] { attemptDocumentWrite(); }, [this] { emit changed(); },
          "Mouse settings") {
    auto& defaults = env_.defaults;
    lastingActs().follow(defaults.domain(), env_.main);
    selectedMouseID_ = defaults.string("selectedMouseDeviceID").value_or(allConnectedMiceID);
    if (auto stored = loadMouseDeviceNames(defaults)) {
        memory_ = *stored;
    } else if (selectedMouseID_ != allConnectedMiceID) {
        // Stored, so the mouse chosen before stays the remembered one whatever kivo chooses meanwhile.
        platform::UserDefaults::OwnChoice own;
        rememberMouse(selectedMouseID_, defaults.string("selectedMouseDeviceName").value_or(""));
    }
    connectedBeside_ = loadMiceBeside(defaults, platform::hostBootID());
    enhancements_ = loadMouseEnhancements(defaults, selectedMouseID_);
    pendingProfileMigrations_ = loadProfileMigrations(defaults);
    adoptProfileLoad(loadMouseProfiles(profilesPath()));
    // A file that could not be kept aside is the load's to deal with.
    profileSaver_.watch(profilesPath(), [this] {
        // One that could not be read yet is read again as soon as it can be, by itself: the mice get their records
        // without waiting for the user to bring kivo forward.
        if (profilesRetryable_) {
            retryProfileLoad();
            return false;
        }
        return profileStorageWritable_ &&
               lookAtMouseProfiles(
                   profilesPath(), profileFile_, [this] { return documentForFile(document_); },
                   [this](MouseProfileFile document) { adoptProfiles(std::move(document)); });
    });
    carryOutProfileMigrations();
    settingsChoice_ = selectedMouseID_;
    if (!document_.profiles.contains(selectedMouseID_)) addFirstProfile(selectedMouseID_);

    tap_ = std::make_unique<MouseEventTap>(
        selectedMouseID_,
        MouseEventTapEnvironment{
            .input = env_.input,
            .tapThread = env_.tapThread,
            .main = env_.main,
            .clock = env_.clock,
            .linkThread = env_.linkThread,
            .global = env_.background,
            .turboQueue = env_.serialQueue(turboQueueLabel),
            .processID = env_.processID,
            .serviceIDs =
                [](const std::string& key) { return serviceRegistryIDs(selectMouseServices(key, false).services); },
            .uniform = env_.uniform,
        });
    std::weak_ptr<bool> alive = alive_;
    auto weakly = [this, alive](auto work) {
        return [this, alive, work] {
            if (alive.lock()) work(this);
        };
    };
    tap_->setOnTurboToggle(weakly([](MouseController* self) { self->toggleTurboPause(); }));
    turboHotKey_.setOnPress(weakly([](MouseController* self) { self->toggleTurboPause(); }));
    motionMonitor_.onSample = [this, alive](int rate) {
        if (alive.lock()) recordInputRate(rate);
    };
    deviceMonitor_.onChange = weakly([](MouseController* self) { self->handleDeviceChange(); });

    // Activation of this application, the screen unlock, the end of a shortcut recording. The quit
    // flush comes through flushPendingSave from the application's termination clean-up.
    activationObserver_ = platform::subscribeJournal(
        "workspace.activated", env_.main, [this, alive](const platform::JournalEvent& event) {
            if (alive.lock()) handleAppActivation(static_cast<pid_t>(event.data.value("pid", 0)));
        });
    unlockObserver_ = platform::subscribeJournal(platform::screenUnlockedEvent, env_.main,
                                                 [this, alive](const platform::JournalEvent&) {
                                                     if (alive.lock()) retryProfileLoad();
                                                 });
    recordingObserver_ = env_.notifications.addObserver(
        kivoShortcutRecordingChanged, env_.main, weakly([](MouseController* self) { self->applyConfiguration(); }));

    refreshDevices();
    refreshPointerResolutionAvailability();
    timer_.start(reenableInterval, weakly([](MouseController* self) { self->reenableEventTaps(); }));
    // Every read after a fault, also one that changes none of the mouse's keys: what waited for the
    // settings to read goes on then.
    settingsObserver_ = followSettingsFile(env_.defaults, env_.main, {}, [this] { settingsFileChanged(); });
}

MouseController::~MouseController() {
    settingsObserver_.reset();
    *alive_ = false;
    pointerWorkItem_.stop();
    motionMonitor_.onSample = nullptr;
    motionMonitor_.stop();
    timer_.stop();
    activationObserver_ = {};
    unlockObserver_ = {};
    recordingObserver_.reset();
}

bool MouseController::settingsUnread() const { return env_.defaults.health().unreadable.has_value(); }

void MouseController::addFirstProfile(const std::string& key) {
    auto& defaults = env_.defaults;
    document_.profiles[key] = defaultProfile(defaults.boolean("mouseAccelerationDisabled").value_or(false),
                                             defaults.boolean("invertMouseScroll").value_or(false));
    // Built from settings that could not be read: they are copied into it once they are.
    if (settingsUnread()) {
        ownProfiles_.insert(key);
        seededProfiles_.insert(key);
    }
}

void MouseController::addProfileForSelection() {
    // Only the settings' own choice is built as at creation, from the settings that came before profiles. A mouse
    // chosen since, by the user or by kivo while the settings could not be read, starts from the defaults, as
    // any new choice does.
    if (selectedMouseID_ == settingsChoice_) return addFirstProfile(selectedMouseID_);
    document_.profiles[selectedMouseID_] = MouseProfile();
    if (settingsUnread()) ownProfiles_.insert(selectedMouseID_);
}

void MouseController::claimProfile(const std::string& key) {
    ownProfiles_.erase(key);
    seededProfiles_.erase(key);
}

void MouseController::noteChangeWithoutSettings() {
    // Only a mouse chosen while the settings could not be read, by kivo or in the picker, may turn out to be a
    // remembered one at another key.
    if (!settingsUnread() || !selectedWhileUnread_.contains(selectedMouseID_)) return;
    // Kept in the profile file with the change, so a quit before the settings read forgets neither half. A
    // profile the file held is the mouse's own, whichever mouse it turns out to be: the mark only keeps the change
    // apart, so a move back to a key the mouse owns lays the change on what it carries. Only a document read from
    // the file tells whether it holds one; until the file reads, the mark waits in memory (adoptProfileLoad).
    // What the change is laid over is the mouse's record as kivo made it without the user: as the settings file
    // holds it (a change made while it could not be read, before kivo kept the mouse's changes apart, is the
    // user's too), or as kivo carried it there by a move it decided without them.
    const auto record = recordOf(selectedMouseID_);
    const MouseRecord base{
        record.profile,
        decidedWithoutSettings_.contains(selectedMouseID_)
            ? record.enhancements
            : mouseEnhancementsIn(env_.defaults.onRecord(mouseEnhancementsDefaultsKey), selectedMouseID_)};
    const bool added = document_.madeWithoutSettings
                           .try_emplace(selectedMouseID_,
                                        MouseRecordMark{base, record.enhancements,
                                                        profilesFromFile_ && !ownProfiles_.contains(selectedMouseID_)})
                           .second;
    if (added && !profilesFromFile_) marksBeforeProfilesRead_.insert(selectedMouseID_);
}

MouseRecord MouseController::recordOf(const std::string& key) const {
    auto profile = document_.profiles.find(key);
    return {profile == document_.profiles.end() ? MouseProfile() : profile->second,
            key == selectedMouseID_ ? enhancements_ : loadMouseEnhancements(env_.defaults, key)};
}

void MouseController::changeRecord(const std::function<void(MouseRecord&)>& change) {
    noteChangeWithoutSettings();
    const auto before = recordOf(selectedMouseID_);
    auto after = before;
    change(after);
    if (!profilesFromFile_ && !settingsUnread() && after.enhancements != before.enhancements) {
        const auto stored = enhancementsBeforeMarksRead();
        auto bases = stored;
        auto& base = bases.try_emplace(selectedMouseID_, before.enhancements).first->second;
        base = baseKeepingChange({before.profile, base}, before, after).enhancements;
        if (bases != stored) storeEnhancementsBeforeMarksRead(bases);
    }
    if (after.profile != before.profile) document_.profiles[selectedMouseID_] = after.profile;
    enhancements_ = after.enhancements;
    if (auto mark = document_.madeWithoutSettings.find(selectedMouseID_); mark != document_.madeWithoutSettings.end()) {
        mark->second.base = baseKeepingChange(mark->second.base, before, after);
        // Only what changed now goes on what the mark keeps: a mark of an earlier run keeps changes this run's
        // record, made without the settings, does not hold.
        mark->second.changedEnhancements =
            withChangesOnTop({after.profile, mark->second.changedEnhancements}, before, after).enhancements;
    }
}

bool MouseController::heldWithoutSettings(const std::string& key) const {
    auto mark = document_.madeWithoutSettings.find(key);
    // Until the profile file reads, the mouse may have a profile of its own there: it counts as one that has.
    return mark != document_.madeWithoutSettings.end() && (mark->second.held || marksBeforeProfilesRead_.contains(key));
}

std::map<std::string, MouseProfile>
MouseController::profilesForFile(std::map<std::string, MouseProfile> profiles) const {
    if (settingsUnread())
        for (const auto& key : ownProfiles_) profiles.erase(key);
    return profiles;
}

std::map<std::string, MouseRecordMark>
MouseController::madeWithoutSettingsForFile(const std::map<std::string, MouseProfile>& profiles) const {
    auto made = document_.madeWithoutSettings;
    // A mark goes with its profile, and by itself with a change of the enhancements, which have no other record
    // that outlives a quit until the settings read.
    std::erase_if(made, [&](const auto& entry) {
        return !profiles.contains(entry.first) && entry.second.changedEnhancements == entry.second.base.enhancements;
    });
    return made;
}

std::set<std::string> MouseController::copiesForFile() {
    const auto health = env_.defaults.health();
    if (!health.unreadable && !health.unsaved) {
        // The settings hold what kivo holds: a copy no record names any more is done with.
        std::set<std::string> recorded;
        for (const auto& migration : loadProfileMigrations(env_.defaults)) recorded.insert(migration.id);
        for (const auto& migration : pendingProfileMigrations_) recorded.insert(migration.id);
        std::erase_if(document_.copiesDone, [&](const std::string& id) { return !recorded.contains(id); });
    }
    // The data first: a copy kept out of the file is not named there.
    auto copies = document_.copiesDone;
    if (settingsUnread())
        for (const auto& [id, to] : copiedTo_)
            if (ownProfiles_.contains(to)) copies.erase(id);
    return copies;
}

void MouseController::copySettingsIntoFirstProfile() {
    if (seededProfiles_.empty() || settingsUnread()) return;
    // Only profiles kivo built from the defaults in their place: what they still hold of those defaults
    // takes the settings' values. A profile the file held is the user's, whatever it holds.
    const auto settings = defaultProfile(env_.defaults.boolean("mouseAccelerationDisabled").value_or(false),
                                         env_.defaults.boolean("invertMouseScroll").value_or(false))
                              .defaultConfiguration.tuning;
    const auto ranOn = defaultProfile(false, false).defaultConfiguration.tuning;
    bool copied = false;
    for (const auto& key : seededProfiles_) {
        auto it = document_.profiles.find(key);
        if (it == document_.profiles.end()) continue;
        auto& tuning = it->second.defaultConfiguration.tuning;
        if (tuning.disableSystemAcceleration == ranOn.disableSystemAcceleration &&
            tuning.disableSystemAcceleration != settings.disableSystemAcceleration) {
            tuning.disableSystemAcceleration = settings.disableSystemAcceleration;
            copied = true;
        }
        if (tuning.invertVerticalScroll == ranOn.invertVerticalScroll &&
            tuning.invertVerticalScroll != settings.invertVerticalScroll) {
            tuning.invertVerticalScroll = settings.invertVerticalScroll;
            copied = true;
        }
    }
    seededProfiles_.clear();
    if (!copied) return;
    writeDocument();
    bumpRevision();
    applyConfiguration();
    applyAccelerationSetting(false);
}

MouseRecord MouseController::recordWithMarkedChanges(const std::string& key) const {
    auto made = document_.madeWithoutSettings.find(key);
    if (made == document_.madeWithoutSettings.end()) return recordOf(key);
    return withChangesOnTop(recordOf(key), made->second.base, markedRecord(made));
}

void MouseController::putRecord(const std::string& key, const MouseRecord& record) {
    const auto now = recordOf(key);
    if (record.profile != now.profile) document_.profiles[key] = record.profile;
    if (record.enhancements != loadMouseEnhancements(env_.defaults, key))
        saveMouseEnhancements(env_.defaults, record.enhancements, key);
    if (key != selectedMouseID_ || record == now) return;
    // The chosen mouse runs on it now.
    enhancements_ = record.enhancements;
    bumpRevision();
    applyConfiguration();
    schedulePointerSpeedApply();
    applyAccelerationSetting(false);
}

bool MouseController::settleMarkOfMovedMouse(std::map<std::string, MouseRecordMark>::iterator made) {
    const auto& key = made->first;
    const auto connectedAt = [&](const std::string& at) {
        return std::any_of(devices_.begin(), devices_.end(),
                           [&](const MouseDevice& device) { return device.id == at; });
    };
    if (auto carry = carriedBeforeMarks_.find(key);
        carry != carriedBeforeMarks_.end() && connectedAt(carry->second.to)) {
        // What the user changed at the key it left goes on what it took there, and what the user changed of it
        // since goes on top of that: the user's last stands.
        const auto to = carry->second.to;
        const MouseRecord carried{recordOf(to).profile, carry->second.carried};
        const auto withMark = withChangesOnTop(carried, made->second.base, markedRecord(made));
        putRecord(to, withChangesOnTop(withMark, carried, recordOf(to)));
        carriedBeforeMarks_.erase(carry);
        return true;
    }
    // Its mouse went on elsewhere without it in an earlier run: what it keeps apart can no longer be told from what
    // the user changed there since.
    return std::any_of(memory_.entries.begin(), memory_.entries.end(), [&](const MouseDeviceNames::Entry& entry) {
        return entry.id != key && entry.owns(key) && connectedAt(entry.id);
    });
}

bool MouseController::letMarkGo(const std::string& key) {
    auto made = document_.madeWithoutSettings.find(key);
    if (made == document_.madeWithoutSettings.end()) return true;
    if (settingsUnread() || !env_.defaults.fileHolds(mouseEnhancementsDefaultsKey)) {
        marksLaid_.insert(key);
        return false;
    }
    document_.madeWithoutSettings.erase(made);
    marksLaid_.erase(key);
    return true;
}

void MouseController::letLaidMarksGo() {
    bool went = false;
    for (const auto& key : std::set(marksLaid_)) went = letMarkGo(key) || went;
    if (went) writeDocument();
}

std::map<std::string, MouseEnhancements> MouseController::enhancementsBeforeMarksRead() const {
    std::map<std::string, MouseEnhancements> bases;
    const auto json = loadJSONData(env_.defaults, mouseEnhancementsBeforeMarksReadKey);
    if (!json || !json->is_object()) return bases;
    for (const auto& [key, value] : json->items()) {
        try {
            bases[key] = decodeMouseEnhancements(value);
        } catch (const std::exception&) {
            // An entry that does not decode keeps nothing apart, and costs no other.
        }
    }
    return bases;
}

void MouseController::storeEnhancementsBeforeMarksRead(const std::map<std::string, MouseEnhancements>& bases) {
    if (bases.empty()) {
        env_.defaults.remove(mouseEnhancementsBeforeMarksReadKey);
        return;
    }
    auto json = nlohmann::json::object();
    for (const auto& [key, base] : bases) json[key] = encodeMouseEnhancements(base);
    storeJSONData(env_.defaults, mouseEnhancementsBeforeMarksReadKey, json);
}

void MouseController::settleMarksOfConnectedMice() {
    if (settingsUnread()) return;
    bool settled = false;
    auto bases = enhancementsBeforeMarksRead();
    bool basesChanged = false;
    std::vector<std::string> keys, folded;
    for (const auto& [key, mark] : document_.madeWithoutSettings) keys.push_back(key);
    for (const auto& key : keys) {
        auto made = document_.madeWithoutSettings.find(key);
        if (made == document_.madeWithoutSettings.end()) continue;
        if (marksLaid_.contains(key)) {
            settled = letMarkGo(key) || settled;
            continue;
        }
        if (std::none_of(devices_.begin(), devices_.end(),
                         [&](const MouseDevice& device) { return device.id == key; })) {
            if (settleMarkOfMovedMouse(made)) {
                letMarkGo(key);
                settled = true;
            } else if (auto since = bases.find(key); profilesFromFile_ && since != bases.end()) {
                // Away with both files read: what the user changed of it since the settings read goes into its
                // mark, so a change to the mark made later, while they cannot be read, stays the later one.
                const auto now = recordOf(key);
                const MouseRecord before{now.profile, since->second};
                made->second.base = baseKeepingChange(made->second.base, before, now);
                made->second.changedEnhancements = withChangesOnTop(markedRecord(made), before, now).enhancements;
                folded.push_back(key);
            }
            continue;
        }
        // The mouse is itself at its key: what the user changed of it before the settings read goes on what they
        // hold of it, both halves, whether or not a relaunch came between.
        auto record = recordWithMarkedChanges(key);
        const auto now = recordOf(key);
        if (!profilesFromFile_) {
            // Laid before the profile file reads: its marks, of earlier runs, go under this one.
            if (bases.try_emplace(key, now.enhancements).second) basesChanged = true;
        } else if (auto since = bases.find(key); since != bases.end()) {
            record = withChangesOnTop(record, {now.profile, since->second}, now);
        }
        putRecord(key, record);
        // Itself here now, with records of its own, should the mark outlive this.
        made->second.held = true;
        letMarkGo(key);
        settled = true;
    }
    // The marks first: a base goes only once the mark that took it in is in the file.
    if ((settled || !folded.empty()) && writeDocument())
        for (const auto& key : folded) basesChanged = bases.erase(key) > 0 || basesChanged;
    if (profilesFromFile_ &&
        std::erase_if(bases, [&](const auto& entry) { return !document_.madeWithoutSettings.contains(entry.first); }))
        basesChanged = true;
    if (basesChanged) storeEnhancementsBeforeMarksRead(bases);
}

void MouseController::settleOwnRecords() {
    if (settingsUnread()) return;
    copySettingsIntoFirstProfile();
    selectionIsOwn_ = false;
    // A mouse gone before the settings read is decided again when it is back.
    const auto isConnected = [&](const std::string& key) {
        return std::any_of(devices_.begin(), devices_.end(),
                           [&](const MouseDevice& device) { return device.id == key; });
    };
    std::erase_if(decidedWithoutSettings_, [&](const auto& taken) { return isConnected(taken.first); });
    if (choiceWaiting_ && isConnected(*choiceWaiting_)) {
        rememberMouse(*std::exchange(choiceWaiting_, std::nullopt), "");
    }
    settleMarksOfConnectedMice();
    if (auto first = std::exchange(firstMouseWaiting_, std::nullopt);
        first && *first == selectedMouseID_ && !hasStoredMouseEnhancements(env_.defaults, *first)) {
        saveMouseEnhancements(env_.defaults, loadMouseEnhancements(env_.defaults, allConnectedMiceID), *first);
        enhancements_ = loadMouseEnhancements(env_.defaults, *first);
        bumpRevision();
        applyConfiguration();
        schedulePointerSpeedApply();
    }
    // The chosen mouse has a profile on record, also when the one it ran on gave way.
    if (!document_.profiles.contains(selectedMouseID_)) ensureProfileForSelection();
    if (ownProfiles_.empty()) return;
    // A profile kivo made from nothing for a mouse it chose by itself, gone before the settings told who it
    // is, is no record of it: that mouse, back, is matched as any new one.
    // One the user acted on keeps its mark, with it, until that mouse is back and decided.
    for (const auto& key : ownProfiles_)
        if (key != selectedMouseID_ && key != allConnectedMiceID && !isConnected(key) &&
            !document_.madeWithoutSettings.contains(key))
            document_.profiles.erase(key);
    ownProfiles_.clear();
    // What waited for the settings goes to the file now.
    writeDocument();
}

void MouseController::decideFirstMouseAgain(const std::string& chosenOnRecord) {
    if (!firstMouseWaiting_ || settingsUnread()) return;
    const auto onRecordBefore = [&](const std::string& key) {
        return key != allConnectedMiceID && !selectedWhileUnread_.contains(key);
    };
    const bool chosenBefore =
        onRecordBefore(chosenOnRecord) || std::any_of(memory_.entries.begin(), memory_.entries.end(),
                                                      [&](const auto& entry) { return onRecordBefore(entry.id); });
    if (!chosenBefore) return;
    // Not the first mouse after all: the copy is no record of it, and what it gets is decided as with the
    // settings read (a move's copy, else the defaults). What the user changed of it meanwhile stays.
    const auto key = *std::exchange(firstMouseWaiting_, std::nullopt);
    if (!ownProfiles_.contains(key)) return;
    ownProfiles_.erase(key);
    seededProfiles_.erase(key);
    if (auto made = document_.madeWithoutSettings.find(key); made != document_.madeWithoutSettings.end()) {
        // The user acted on it: its mark stays for the move decided when it is back, on the defaults in place of
        // the copy.
        auto& base = made->second.base;
        document_.profiles[key] =
            withChangesOnTop({MouseProfile(), base.enhancements}, base, {document_.profiles[key], base.enhancements})
                .profile;
        base.profile = MouseProfile();
        writeDocument();
        return;
    }
    document_.profiles.erase(key);
}

void MouseController::decideMovesBeforeChoice() {
    // Each round moves one remembered mouse's entry to a connected key, where it counts as itself.
    for (std::size_t round = 0; round <= memory_.entries.size(); ++round) {
        std::vector<std::pair<std::string, std::string>> connected;
        for (const auto& device : devices_) connected.emplace_back(device.id, device.name);
        auto others = memory_;
        std::erase_if(others.entries, [&](const MouseDeviceNames::Entry& entry) {
            return std::any_of(connected.begin(), connected.end(),
                               [&](const auto& device) { return device.first == entry.id; });
        });
        const auto pair = migrateDeviceKeys(connected, others, miceBesideRemembered(), connectedWithRecords());
        if (!pair || pair->first == pair->second) return;
        flushSaveFor(selectedMouseID_);
        if (!carryOverSettings(pair->first, pair->second)) return;
    }
}

void MouseController::settingsFileChanged() {
    // A change still waiting for its save goes on what the file brought, not under it.
    std::optional<std::pair<std::string, MouseEnhancements>> waiting;
    if (pendingSave_.isRunning() && pendingSaveKey_ == selectedMouseID_) {
        pendingSave_.stop();
        waiting.emplace(pendingSaveKey_, enhancements_);
    }
    if (!settingsUnread()) holdMarksWithOwnEnhancements();
    if (auto stored = loadMouseDeviceNames(env_.defaults)) {
        memory_ = *stored;
    } else if (const auto chosen = env_.defaults.string("selectedMouseDeviceID").value_or(allConnectedMiceID);
               !settingsUnread() && chosen != allConnectedMiceID && !memory_.find(chosen)) {
        // Settings from before the memory, read for the first time: the mouse they chose is remembered, as a
        // launch that read them remembers it. A name kivo wrote for a mouse of its own choosing went with that
        // choice (the store's rule), so the name is that mouse's.
        platform::UserDefaults::OwnChoice own;
        rememberMouse(chosen, env_.defaults.string("selectedMouseDeviceName").value_or(""));
    }
    decideFirstMouseAgain(env_.defaults.string("selectedMouseDeviceID").value_or(allConnectedMiceID));
    if (!settingsUnread()) selectedWhileUnread_.clear();
    // What the file knew of mice listed together, beside what this run saw: known before any move is decided.
    for (const auto& [remembered, registryIDs] : loadMiceBeside(env_.defaults, platform::hostBootID()))
        connectedBeside_[remembered].insert(registryIDs.begin(), registryIDs.end());
    // What the file knew is merged in after a choice made before it read: the user's latest goes first again.
    if (auto chosen = std::exchange(chosenWhileUnread_, std::nullopt); chosen && !settingsUnread()) {
        decideMovesBeforeChoice();
        if (!heldWithoutSettings(*chosen) && document_.madeWithoutSettings.contains(*chosen) &&
            std::none_of(devices_.begin(), devices_.end(),
                         [&](const MouseDevice& device) { return device.id == *chosen; })) {
            // Gone before the settings read, with nothing of its own but what kivo made: whom it continues is
            // decided when it is back, and the choice goes first then.
            choiceWaiting_ = *chosen;
            std::erase_if(memory_.entries, [&](const MouseDeviceNames::Entry& entry) { return entry.id == *chosen; });
            saveDeviceNames();
        } else {
            rememberMouse(*chosen, "");
        }
    }
    // Copies an earlier run recorded, which this one could not read until now.
    for (const auto& migration : loadProfileMigrations(env_.defaults))
        if (std::none_of(pendingProfileMigrations_.begin(), pendingProfileMigrations_.end(),
                         [&](const ProfileMigration& pending) { return pending.to == migration.to; }))
            pendingProfileMigrations_.push_back(migration);
    carryOutProfileMigrations(false);
    copySettingsIntoFirstProfile();
    const auto chosen = env_.defaults.string("selectedMouseDeviceID").value_or(allConnectedMiceID);
    // A mouse kivo fell back to by itself while the settings could not be read is no choice they made, though
    // they name it now.
    const bool ownFallback = selectionIsOwn_ && chosen == selectedMouseID_ && chosen != allConnectedMiceID;
    if (!settingsUnread() && !ownFallback) settingsChoice_ = chosen;
    // The settings' choice is the mouse kivo would have started with: a profile of it the file lacks, or
    // one kivo made by itself meanwhile, is built as at start-up, from the settings that came before
    // profiles; not the first mouse chosen, which takes what was set before any choice.
    if ((!document_.profiles.contains(chosen) || ownProfiles_.contains(chosen)) && firstMouseWaiting_ != chosen &&
        !ownFallback)
        addFirstProfile(chosen);
    if (chosen != selectedMouseID_ && !isWorking_) {
        selectMouse(chosen, false);
    } else {
        enhancements_ = loadMouseEnhancements(env_.defaults, selectedMouseID_);
        applyConfiguration();
        schedulePointerSpeedApply();
        bumpRevision();
    }
    // Before a move the devices may decide carries the mouse's record elsewhere; the profile half of the change
    // waited for the same save.
    if (waiting) {
        auto record = recordOf(waiting->first);
        record.enhancements =
            withChangesOnTop(record, {record.profile, pendingSaveBase_}, {record.profile, waiting->second})
                .enhancements;
        putRecord(waiting->first, record);
        writeDocument();
    }
    reconcileDevices();
    applyAccelerationSetting(false);
    // What a mouse not chosen was left with is on record in the settings just read.
    restoreInBackground({}, true, true);
    retryOwedWork();
}

const std::filesystem::path& MouseController::profilesPath() const {
    return env_.profilesPath.empty() ? mouseProfilesFileURL() : env_.profilesPath;
}

void MouseController::startUp() {
    if (started_) return;
    started_ = true;
    applyAccelerationSetting(false);
    schedulePointerSpeedApply();
    applyConfiguration();
    // A mouse an earlier run could not give its own values back still has them on record: given back now.
    restoreInBackground({}, true, true);
}

MouseProfile MouseController::currentProfile() const {
    auto it = document_.profiles.find(selectedMouseID_);
    return it == document_.profiles.end() ? MouseProfile() : it->second;
}

void MouseController::storeSelectedName(const std::string& name) {
    // Every list names the chosen mouse again; the same name is not written again.
    if (env_.defaults.string("selectedMouseDeviceName") != name)
        env_.defaults.set("selectedMouseDeviceName", platform::DefaultValue::string(name));
}

void MouseController::bumpRevision() {
    ++revision_;
    emit changed();
}

void MouseController::setMessage(std::string text) {
    if (message_ == text) return;
    message_ = std::move(text);
    emit changed();
}

std::string MouseController::profileWarning() const { return profileSaver_.shown(profileLoadWarning_); }

void MouseController::adoptProfileLoad(const MouseProfilesLoad& load) {
    // Changes marked while no file had been read stay marked on what the file holds: a profile there under the
    // key is that mouse's own.
    auto marks =
        profilesFromFile_ ? std::map<std::string, MouseRecordMark>() : std::move(document_.madeWithoutSettings);
    document_ = load.document;
    for (auto& [key, mark] : marks) {
        auto [kept, added] = document_.madeWithoutSettings.try_emplace(key, mark);
        if (added) {
            kept->second.held = mark.held || document_.profiles.contains(key);
            continue;
        }
        // Both the file's and this run's: what this run changed goes on top of what the file's mark keeps.
        const MouseRecord before{mark.base.profile, mark.base.enhancements};
        const MouseRecord after{mark.base.profile, mark.changedEnhancements};
        kept->second.base = baseKeepingChange(kept->second.base, before, after);
        kept->second.changedEnhancements =
            withChangesOnTop({mark.base.profile, kept->second.changedEnhancements}, before, after).enhancements;
    }
    if (load.fromFile) marksBeforeProfilesRead_.clear();
    profileStorageWritable_ = load.writable;
    profilesRetryable_ = load.retryable;
    profilesFromFile_ = load.fromFile;
    profileFile_ = load.file;
    // The marks were of the document before.
    ownProfiles_.clear();
    seededProfiles_.clear();
    // What a load has to say stays on show until a later load says otherwise: a file that cannot be used
    // yet until it is resolved, and a file set aside for the rest of the run, since the settings it held
    // are gone from the page.
    profileLoadWarning_ = load.message.value_or("");
}

std::set<std::uint64_t> MouseController::serviceIDs(const std::string& key) {
    if (key == allConnectedMiceID) return {};
    try {
        return serviceRegistryIDs(selectMouseServices(key, false).services);
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<StartUpStep> MouseController::startUpSteps() {
    return {{.name = "mice",
             .file = "hid",
             .does = "lists the mice; once they are first listed they get their settings as at a launch",
             .run = [this] { refreshDevices(); },
             .owed = [this] { return deviceListUnread_; }},
            {.name = "turbo toggle hot key",
             .file = platform::hotKeysService,
             .does = "registers the turbo toggle's shortcut as a hot key",
             .run = [this] { turboHotKey_.registerAgain(); },
             .owed = [this] { return turboHotKey_.unreachable(); }}};
}

void MouseController::applyConfiguration() {
    const auto& record = enhancements_;
    if (turboOn(record) && !env_.recording.isSet())
        turboHotKey_.setShortcut(record.turboToggleShortcut);
    else
        turboHotKey_.setShortcut(std::nullopt);

    auto profile = currentProfile();
    tap_->setProfile(profile);
    tap_->update(record);

    const auto& tuning = profile.defaultConfiguration.tuning;
    bool needed =
        record.smoothScrollEnabled || (turboOn(record) && (!record.turboPaused || record.turboToggleButton)) ||
        std::abs(tuning.verticalScrollSpeed - 1.0) > 0.001 || std::abs(tuning.horizontalScrollSpeed - 1.0) > 0.001 ||
        tuning.invertVerticalScroll || tuning.invertHorizontalScroll || !profile.defaultConfiguration.bindings.empty();
    if (!needed) {
        tap_->stop();
        if (permission_) {
            permission_.reset();
            emit changed();
        }
        return;
    }
    if (!tap_->isInstalled()) startTap();
}

void MouseController::startTap() {
    auto missing = [this](Permission which) {
        permission_ = which;
        emit changed();
    };
    if (env_.accessibilityTrusted && !env_.accessibilityTrusted()) return missing(Permission::accessibility);
    if (env_.listenEventPreflight && !env_.listenEventPreflight()) return missing(Permission::inputMonitoring);
    if (env_.hidListenAccess && !env_.hidListenAccess()) return missing(Permission::inputMonitoring);
    if (tap_->start()) {
        permission_.reset();
        // Only the tap's own failure is over: the text of the change that started it stays.
        if (message_ == tapFailedMessage) message_.clear();
    } else {
        message_ = tapFailedMessage;
    }
    emit changed();
}

void MouseController::refreshDevices() {
    auto generation = ++deviceRefreshGeneration_;
    std::weak_ptr<bool> alive = alive_;
    auto enumerate = env_.enumerate;
    auto& main = env_.main;
    env_.background.post([this, alive, generation, enumerate, &main] {
        std::optional<std::vector<MouseDevice>> list;
        try {
            list = enumerate ? enumerate() : std::vector<MouseDevice>();
        } catch (const std::exception&) {
            // No list: the mice kivo knows stay as they are.
        }
        main.post([this, alive, generation, list = std::move(list)]() mutable {
            if (!alive.lock()) return;
            if (list)
                receiveDevices(generation, std::move(*list));
            else
                deviceListUnread(generation);
        });
    });
}

void MouseController::deviceListUnread(std::uint64_t generation) {
    if (generation != deviceRefreshGeneration_) return;
    // Read again once the machine's file reads (startUpSteps).
    deviceListUnread_ = true;
}

void MouseController::receiveDevices(std::uint64_t generation, std::vector<MouseDevice> list) {
    if (generation != deviceRefreshGeneration_) return;
    const bool firstRead = std::exchange(deviceListUnread_, false);
    devices_ = std::move(list);
    bool besideAdded = false;
    for (const auto& device : devices_) {
        if (device.id == selectedMouseID_) {
            platform::UserDefaults::OwnChoice own;
            storeSelectedName(device.name);
        }
        // Whatever is listed with a remembered mouse is another mouse, by its connection.
        if (memory_.lookup(device.id)) besideAdded = noteMiceBeside(device.id) || besideAdded;
    }
    if (besideAdded) storeConnectedBeside();
    emit changed();
    reconcileDevices();
    // Until now kivo had no list: the mice get their settings as at a launch that read it.
    if (firstRead) followConnectedMice();
}

void MouseController::storeConnectedBeside() {
    saveMiceBeside(env_.defaults, connectedBeside_, memory_, platform::hostBootID());
}

void MouseController::handleDeviceChange() {
    refreshDevices();
    followConnectedMice();
}

void MouseController::followConnectedMice() {
    tap_->handleDeviceChange();
    applyAccelerationSetting(true);
    refreshPointerResolutionAvailability();
    schedulePointerSpeedApply();
    motionMonitor_.registryIDs = serviceIDs(selectedMouseID_);
    motionMonitor_.count = 0;
}

void MouseController::handleAppActivation(pid_t activated) {
    if (activated != env_.processID) return;
    retryProfileLoad();
    applyConfiguration();
    if (!permission_) refreshDevices();
}

void MouseController::retryProfileLoad() {
    if (!profilesRetryable_) return;
    auto load = loadMouseProfiles(profilesPath());
    if (load.retryable) return;
    auto previousSetting = currentProfile().defaultConfiguration.tuning.disableSystemAcceleration;
    adoptProfileLoad(load);
    message_.clear();
    carryOutProfileMigrations();
    if (!document_.profiles.contains(selectedMouseID_)) {
        addProfileForSelection();
        writeDocument();
    }
    settleMarksOfConnectedMice();
    bumpRevision();
    applyConfiguration();
    // The file's setting for this mouse may differ from the default it ran with meanwhile.
    if (currentProfile().defaultConfiguration.tuning.disableSystemAcceleration != previousSetting)
        applyAccelerationSetting(false);
}

void MouseController::recordInputRate(int rate) {
    if (rate == 0 && inputRate_ == 0) return;
    inputRate_ = rate;
    inputRateHistory_.push_back(rate);
    while (inputRateHistory_.size() > inputRateHistoryLength) inputRateHistory_.erase(inputRateHistory_.begin());
    emit inputRateChanged();
}

void MouseController::startInputRateMonitor() { motionMonitor_.start(serviceIDs(selectedMouseID_)); }

void MouseController::stopInputRateMonitor() { motionMonitor_.stop(); }

void MouseController::reenableEventTaps() {
    tap_->reenableTaps();
    // Services the system could not give at the last apply or restore may be back, and so may the
    // settings file.
    retryOwedWork();
}

void MouseController::flushPendingSave() {
    if (!pendingSave_.isRunning()) return profileSaver_.writePending();
    pendingSave_.stop();
    saveSettings(selectedMouseID_);
}

} // namespace kivo
