#include "common/DeviceKeys.h"
#include "mouse/MouseController.h"
#include "mouse/MouseErrors.h"
#include "mouse/MouseProfileStore.h"
#include "mouse/SystemAcceleration.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace kivo {

namespace {
const MouseDevice* findDevice(const std::vector<MouseDevice>& devices, const std::string& key) {
    for (const auto& device : devices)
        if (device.id == key) return &device;
    return nullptr;
}
} // namespace

void MouseController::saveDeviceNames() {
    try {
        saveMouseDeviceNames(env_.defaults, memory_);
    } catch (const std::exception&) {
        // Nothing is written when the names cannot be encoded.
    }
}

void MouseController::rememberMouse(const std::string& key, const std::string& name) {
    memory_.remember(key, name);
    saveDeviceNames();
    // The mice listed with it now are others, whether or not a device list comes before the next launch.
    if (noteMiceBeside(key)) storeConnectedBeside();
}

bool MouseController::noteMiceBeside(const std::string& key) {
    if (!findDevice(devices_, key)) return false;
    bool added = false;
    for (const auto& other : devices_)
        if (other.id != key && other.registryID != 0)
            added = connectedBeside_[key].insert(other.registryID).second || added;
    return added;
}

bool MouseController::writeDocument() {
    // What kivo did not read, it does not write.
    if (!profileStorageWritable_) return false;
    std::optional<MouseProfileFile> merged;
    if (!profileSaver_.write([this, &merged] {
            saveDocument(document_, [&merged](MouseProfileFile document) { merged = std::move(document); });
        })) {
        profileSaver_.retryLater();
        return false;
    }
    documentReachedFile();
    // Taken up once the write is done, so whatever asked for the write finishes on the document it wrote.
    if (merged) adoptProfiles(std::move(*merged));
    return true;
}

void MouseController::saveDocument(const MouseProfileFile& document, const MouseProfilesAdopt& adopt) {
    const auto file = documentForFile(document);
    saveMouseProfiles(
        file.version, file.profiles, profilesPath(), &profileFile_,
        [this](const std::filesystem::path& aside) { keptChangedFileAside(aside); }, file.copiesDone, adopt,
        file.madeWithoutSettings);
}

MouseProfileFile MouseController::documentForFile(const MouseProfileFile& document) {
    auto profiles = profilesForFile(document.profiles);
    auto made = madeWithoutSettingsForFile(profiles);
    return {document.version, std::move(profiles), copiesForFile(), std::move(made)};
}

void MouseController::adoptProfiles(MouseProfileFile document) {
    for (auto own = ownProfiles_.begin(); own != ownProfiles_.end();) {
        if (document.profiles.contains(*own) && settingsUnread()) {
            // A profile the file holds is the user's, whatever kivo built in its place.
            seededProfiles_.erase(*own);
            own = ownProfiles_.erase(own);
            continue;
        }
        // kivo's own picks stay out of the file while the settings cannot be read, not out of memory.
        if (auto kept = document_.profiles.find(*own); kept != document_.profiles.end())
            document.profiles.try_emplace(*own, kept->second);
        ++own;
    }
    // So do the copies that made them.
    if (settingsUnread())
        for (const auto& [id, to] : copiedTo_)
            if (ownProfiles_.contains(to) && document_.copiesDone.contains(id)) document.copiesDone.insert(id);
    if (document == document_) return;
    const auto previousSetting = currentProfile().defaultConfiguration.tuning.disableSystemAcceleration;
    document_ = std::move(document);
    if (!document_.profiles.contains(selectedMouseID_)) {
        addProfileForSelection();
        profileSaver_.changed();
    }
    bumpRevision();
    applyConfiguration();
    // Another program's setting for this mouse differs from the one in use.
    if (currentProfile().defaultConfiguration.tuning.disableSystemAcceleration != previousSetting)
        applyAccelerationSetting(false);
}

void MouseController::keptChangedFileAside(const std::filesystem::path& aside) {
    profileSaver_.setNotice(mouseProfileMessage::changedElsewhere + aside.filename().string() + ".", aside);
}

void MouseController::documentReachedFile() {
    profileSaver_.markWritten();
    // Every copy's profile is in the file now.
    if (!pendingProfileMigrations_.empty()) {
        pendingProfileMigrations_.clear();
        storeProfileMigrations();
    }
}

void MouseController::attemptDocumentWrite() {
    if (profileSaver_.dirty()) writeDocument();
}

void MouseController::storeProfileMigrations() {
    if (pendingProfileMigrations_.empty()) {
        env_.defaults.remove(mouseProfileMigrationsDefaultsKey);
        return;
    }
    auto entries = nlohmann::json::array();
    for (const auto& migration : pendingProfileMigrations_)
        entries.push_back(
            {{"from", migration.from}, {"to", migration.to}, {"replace", migration.replace}, {"id", migration.id}});
    storeJSONData(env_.defaults, mouseProfileMigrationsDefaultsKey, entries);
}

void MouseController::recordProfileMigration(const std::string& to, const std::string& from, bool replace) {
    // A copy from a key that still waits for its own copy takes that copy's source, so the list holds
    // one copy per key however often a mouse moves; a copy back to where it came from is none.
    std::string source = from;
    for (const auto& migration : pendingProfileMigrations_)
        if (migration.to == from) source = migration.from;
    std::erase_if(pendingProfileMigrations_, [&](const ProfileMigration& migration) { return migration.to == to; });
    if (source != to) pendingProfileMigrations_.push_back({to, source, replace, newUUIDText()});
    storeProfileMigrations();
}

void MouseController::carryOutProfileMigrations(bool runningOnSettings) {
    // Only a document read from the file shows what the file holds under each key.
    if (pendingProfileMigrations_.empty() || !profilesFromFile_) return;
    bool copied = false;
    for (const auto& migration : pendingProfileMigrations_) {
        // Carried out before, though its record could not be cleared then: what the key holds now is the
        // copy and what was changed of it since.
        if (!migration.id.empty() && document_.copiesDone.contains(migration.id)) continue;
        auto found = document_.profiles.find(migration.from);
        if (found == document_.profiles.end()) continue;
        // What kivo made by itself under the new key is no record there, nor is it once the user changed it: the
        // changes go on top of the copy.
        auto made = document_.madeWithoutSettings.find(migration.to);
        const bool marked = made != document_.madeWithoutSettings.end();
        if (marked) {
            // The profile's copy waited for the file. The enhancements went with the move itself when the mark was
            // known then; one the file brought since goes on what the settings hold there now, under what the user
            // changed of the mouse since they read.
            const bool layEnhancements = !settingsUnread() && !marksLaid_.contains(migration.to);
            auto now = recordOf(migration.to);
            if (!runningOnSettings) now.enhancements = loadMouseEnhancements(env_.defaults, migration.to);
            const MouseRecord carried{found->second,
                                      layEnhancements ? now.enhancements : made->second.base.enhancements};
            auto record = withChangesOnTop(carried, made->second.base, markedRecord(made));
            if (const auto bases = enhancementsBeforeMarksRead(); layEnhancements && bases.contains(migration.to))
                record = withChangesOnTop(record, {now.profile, bases.at(migration.to)}, now);
            document_.profiles[migration.to] = record.profile;
            if (layEnhancements) putRecord(migration.to, record);
            settleMadeWithoutSettings(made, carried, record);
        } else if (!migration.replace && document_.profiles.contains(migration.to) &&
                   !ownProfiles_.contains(migration.to)) {
            continue;
        } else {
            document_.profiles[migration.to] = found->second;
        }
        if (!migration.id.empty()) {
            document_.copiesDone.insert(migration.id);
            copiedTo_[migration.id] = migration.to;
        }
        claimProfile(migration.to);
        // A copy of a move decided without the settings is kivo's own until they read and decide it again, as the
        // copy the move makes itself is: the file takes it only then. The user's changes on top of it are the user's.
        if (ownProfiles_.contains(migration.from) ||
            (settingsUnread() && !marked && decidedWithoutSettings_.contains(migration.to)))
            ownProfiles_.insert(migration.to);
        copiedAway(migration.from);
        copied = true;
    }
    // A write that gets through ends the record; one that fails keeps it for the next write or launch.
    if (copied) {
        writeDocument();
        return;
    }
    pendingProfileMigrations_.clear();
    storeProfileMigrations();
}

std::map<std::string, std::set<std::string>> MouseController::miceBesideRemembered() const {
    std::map<std::string, std::set<std::string>> besides;
    for (const auto& [remembered, registryIDs] : connectedBeside_)
        for (const auto& device : devices_)
            if (registryIDs.contains(device.registryID)) besides[remembered].insert(device.id);
    return besides;
}

bool MouseController::carryOverSettings(const std::string& current, const std::string& remembered) {
    // The record under the new key is replaced only when it is this mouse's own earlier copy and what
    // the mouse carries is its own too; anything else there is another mouse's, or older than what is
    // known, and is only filled in.
    // The same move decided before the settings read: the new key holds this mouse's records already.
    const auto decided = decidedWithoutSettings_.find(current);
    const bool continued = decided != decidedWithoutSettings_.end() && decided->second == remembered;
    if (settingsUnread()) decidedWithoutSettings_[current] = remembered;
    // What kivo made by itself under the new key while the settings could not be read, and the user changed
    // since, is the remembered mouse's record with the user's changes on top: both halves, as one.
    const auto mark = document_.madeWithoutSettings.find(current);
    const bool madeWithoutSettings = mark != document_.madeWithoutSettings.end();
    const auto* entry = memory_.find(remembered);
    // A mouse chosen while the settings could not be read runs on no record it was decided to own.
    MoveTarget target{.ownKey = entry && entry->owns(current),
                      .fromOwnKey = !entry || entry->owns(remembered),
                      .chosenMouses = (current == selectedMouseID_ && !madeWithoutSettings) || continued};
    // The profile goes first, with a record of the move that outlives a quit until the profile is in the file;
    // the memory, the pointer to it, last.
    auto profileTarget = target;
    // What a record the file may hold under the new key gets, once the file is read.
    profileTarget.stored = true;
    const bool replace = moveRecord(profileTarget) == MovedRecord::replaced;
    profileTarget.stored = document_.profiles.contains(current) && !ownProfiles_.contains(current);
    auto enhancementsTarget = target;
    enhancementsTarget.stored = hasStoredMouseEnhancements(env_.defaults, current);
    auto enhancementsMove = moveRecord(enhancementsTarget);
    const auto remembersProfile = document_.profiles.find(remembered);
    bool copied = false;
    if (madeWithoutSettings) {
        // Without a profile to carry, the profile half carries what the user changed it from.
        const MouseRecord carried{remembersProfile != document_.profiles.end() ? remembersProfile->second
                                                                               : mark->second.base.profile,
                                  loadMouseEnhancements(env_.defaults, remembered)};
        const auto record = withChangesOnTop(carried, mark->second.base, markedRecord(mark));
        saveMouseEnhancements(env_.defaults, record.enhancements, current);
        enhancementsMove = MovedRecord::filledIn;
        if (remembersProfile != document_.profiles.end()) {
            document_.profiles[current] = record.profile;
            copied = true;
            claimProfile(current);
        }
        settleMadeWithoutSettings(mark, carried, record);
    } else {
        // The mouse takes what the user changed of it at the key it leaves before the settings read, as it would
        // have got it there.
        if (enhancementsMove != MovedRecord::leftAlone) {
            const auto carried = recordWithMarkedChanges(remembered).enhancements;
            saveMouseEnhancements(env_.defaults, carried, current);
            if (!settingsUnread()) letMarkGo(remembered);
            // The profile file, unread, may keep such a change apart: it goes on what was carried once it reads.
            if (!settingsUnread() && !profilesFromFile_) carriedBeforeMarks_[remembered] = {current, carried};
        }
        if (remembersProfile != document_.profiles.end() && moveRecord(profileTarget) != MovedRecord::leftAlone) {
            document_.profiles[current] = remembersProfile->second;
            copied = true;
            // The copy is what it was copied from: kivo's own when that was, or when the move was decided
            // without the settings, which decide it again once they read.
            claimProfile(current);
            if (ownProfiles_.contains(remembered) || settingsUnread()) ownProfiles_.insert(current);
            if (seededProfiles_.contains(remembered)) seededProfiles_.insert(current);
        }
    }
    // A document not read from the file cannot tell what the file holds under either key: the copy
    // waits for one that is.
    // The user's changes on top of a copy are no copy a later one may replace.
    if (copied || !profilesFromFile_) recordProfileMigration(current, remembered, replace && !madeWithoutSettings);
    if (copied) {
        copiedAway(remembered);
        // Made here already: the file names it with the profile, so a record that outlives it is not
        // carried out over what is changed later.
        for (const auto& migration : pendingProfileMigrations_)
            if (migration.to == current) {
                document_.copiesDone.insert(migration.id);
                copiedTo_[migration.id] = current;
            }
        writeDocument();
    }

    // The new key is the mouse's own when its settings were copied to it whole.
    const bool claimed =
        target.ownKey || continued || madeWithoutSettings ||
        (enhancementsMove == MovedRecord::filledIn && (profilesFromFile_ ? !profileTarget.stored : true));
    // The memory follows the records: a key where nothing of this mouse is stays another mouse's.
    const bool moved = claimed || enhancementsMove != MovedRecord::leftAlone || copied || !profilesFromFile_;
    if (!moved) return false;
    const auto* device = findDevice(devices_, current);
    memory_.replaceKey(remembered, current, device ? device->name : "");
    if (claimed) memory_.claimKey(current, current);
    saveDeviceNames();
    if (auto beside = connectedBeside_.find(remembered); beside != connectedBeside_.end()) {
        connectedBeside_[current].insert(beside->second.begin(), beside->second.end());
        storeConnectedBeside();
    }
    return true;
}

void MouseController::copiedAway(const std::string& key) {
    // The user's changes to a profile the file held went with its copy: a later move back to the key finds an
    // earlier copy there, with nothing of the user's to keep apart.
    if (heldWithoutSettings(key)) letMarkGo(key);
}

void MouseController::settleMadeWithoutSettings(std::map<std::string, MouseRecordMark>::iterator made,
                                                const MouseRecord& carried, const MouseRecord& putBack) {
    // A copy made without the settings is made again once they read, as after a crash before their file holds it:
    // the user's changes stay apart from it.
    made->second = {carried, putBack.enhancements, made->second.held};
    // A mouse gone on from the key since, while the profile file could not be read, takes the changes on with it.
    if (!settingsUnread() && !carriedBeforeMarks_.contains(made->first)) letMarkGo(made->first);
}

MouseRecord MouseController::markedRecord(std::map<std::string, MouseRecordMark>::const_iterator made) const {
    auto profile = document_.profiles.find(made->first);
    return {profile == document_.profiles.end() ? made->second.base.profile : profile->second,
            made->second.changedEnhancements};
}

void MouseController::holdMarksWithOwnEnhancements() {
    // What the settings held as they read, not what kivo wrote on top meanwhile: a change of the user's to a mouse
    // with no record then is no sign of one.
    const auto read = env_.defaults.objectWhenReadAgain(mouseEnhancementsDefaultsKey);
    bool held = false;
    for (auto& [key, mark] : document_.madeWithoutSettings)
        if (!mark.held && holdsMouseEnhancements(read, key)) mark.held = held = true;
    if (held) writeDocument();
}

std::set<std::string> MouseController::connectedWithRecords() const {
    std::set<std::string> keys;
    // What kivo made by itself while it could not read the settings is no mouse's own, nor is what a mouse it
    // moved then was given and changed since: whether it continues another is decided once they read.
    for (const auto& device : devices_) {
        if (decidedWithoutSettings_.contains(device.id) ||
            (!heldWithoutSettings(device.id) && document_.madeWithoutSettings.contains(device.id)))
            continue;
        if ((device.id == selectedMouseID_ && !selectionIsOwn_) ||
            (document_.profiles.contains(device.id) && !ownProfiles_.contains(device.id)) ||
            hasStoredMouseEnhancements(env_.defaults, device.id))
            keys.insert(device.id);
    }
    return keys;
}

void MouseController::ensureProfileForSelection() {
    if (document_.profiles.contains(selectedMouseID_)) return;
    document_.profiles[selectedMouseID_] = MouseProfile();
    if (settingsUnread()) ownProfiles_.insert(selectedMouseID_);
    writeDocument();
}

void MouseController::flushSaveFor(const std::string& key) {
    if (!pendingSave_.isRunning()) return;
    pendingSave_.stop();
    saveSettings(key);
}

void MouseController::selectMouse(const std::string& key, bool remember) {
    if (key == selectedMouseID_ || isWorking_) return;
    // Until any mouse is remembered, the chosen one is: a move in this run follows it as a move after a
    // relaunch does. A mouse chosen before (the memory seeded from the selection at start-up) is
    // remembered already, and kivo's fallback while it is away is never put ahead of it. A settings
    // file that cannot be read may remember mice this process does not see, so nothing is added then.
    if (key != allConnectedMiceID && !env_.defaults.health().unreadable && memory_.entries.empty()) remember = true;
    if (remember) {
        const auto* device = findDevice(devices_, key);
        rememberMouse(key, device ? device->name : "");
        if (settingsUnread()) chosenWhileUnread_ = key;
    }
    flushSaveFor(selectedMouseID_);

    const std::string previousKey = selectedMouseID_;
    // What the mouse left behind runs on, or is still owed from a restore of its own that was left undone.
    const bool previousPointerEnabled =
        enhancements_.pointerEnabled || pointerMissedServices_ || pointerWaitsForSettings_;
    const bool previousDisabled =
        currentProfile().defaultConfiguration.tuning.disableSystemAcceleration || accelerationOwed_ != Undone::nothing;

    if (previousKey == allConnectedMiceID && !document_.profiles.contains(key) &&
        document_.profiles.contains(allConnectedMiceID)) {
        document_.profiles[key] = document_.profiles[allConnectedMiceID];
        if (settingsUnread() || ownProfiles_.contains(allConnectedMiceID)) {
            // Which mouse is the first was decided without the settings that keep the choice: the copy is
            // kivo's own and waits for them, as what it copies may.
            ownProfiles_.insert(key);
            if (seededProfiles_.contains(allConnectedMiceID)) seededProfiles_.insert(key);
        } else if (profileStorageWritable_) {
            // Recorded until the copy is in the file, as a migration is: a failed write and a quit do not
            // leave the first mouse on defaults.
            recordProfileMigration(key, allConnectedMiceID, false);
        }
        writeDocument();
        // What was set before any mouse was chosen goes to the first one, unless it has its own: known only
        // once the settings read.
        if (settingsUnread())
            firstMouseWaiting_ = key;
        else if (!hasStoredMouseEnhancements(env_.defaults, key))
            saveMouseEnhancements(env_.defaults, loadMouseEnhancements(env_.defaults, allConnectedMiceID), key);
    }

    selectedMouseID_ = key;
    selectionIsOwn_ = !remember && settingsUnread();
    if (settingsUnread()) selectedWhileUnread_.insert(key);
    // The chosen mouse runs on its own settings now: nothing is owed to it, and what was owed to the one
    // before is owed to it as a mouse left behind.
    owedRestores_.erase(key);
    pointerMissedServices_ = pointerWaitsForSettings_ = false;
    accelerationOwed_ = Undone::nothing;
    enhancements_ = loadMouseEnhancements(env_.defaults, key);
    lastAccelerationSelection_.reset();
    env_.defaults.set("selectedMouseDeviceID", platform::DefaultValue::string(key));
    if (const auto* device = findDevice(devices_, key)) storeSelectedName(device->name);

    ensureProfileForSelection();
    // A choice in the picker before the settings read is made without them, as a change then is: the mouse
    // chosen may be a remembered one at another key.
    if (remember) noteChangeWithoutSettings();
    tap_->setSelectionID(key);
    tap_->refreshMouseIDs();
    applyConfiguration();
    motionMonitor_.registryIDs = serviceIDs(key);
    motionMonitor_.count = 0;
    refreshPointerResolutionAvailability();
    if (previousPointerEnabled) restorePointerResolution(previousKey);
    schedulePointerSpeedApply();
    updateServicesWarning();

    ++revision_;
    isWorking_ = true;
    message_.clear();
    emit changed();

    const bool newDisabled = currentProfile().defaultConfiguration.tuning.disableSystemAcceleration;
    changeAccelerationInBackground(newDisabled, key, previousDisabled ? std::optional(previousKey) : std::nullopt,
                                   AskedBy::kivo);
}

void MouseController::reconcileDevices() {
    if (reconcileSelection()) settleOwnRecords();
}

bool MouseController::reconcileSelection() {
    // A change waiting for its save is the user's: stored before what follows, which is kivo's own choice.
    flushSaveFor(selectedMouseID_);
    // The first mouse's selection, the copy of what was set before it, and moves between ports.
    platform::UserDefaults::OwnChoice own;
    std::vector<std::pair<std::string, std::string>> connected;
    for (const auto& device : devices_) connected.emplace_back(device.id, device.name);
    auto pair = migrateDeviceKeys(connected, memory_, miceBesideRemembered(), connectedWithRecords());
    // A chosen mouse that was never remembered, under a key stored before its texts lost their Unicode
    // white space.
    if (auto again = retrimmedDeviceKey(selectedMouseID_);
        !pair && again != selectedMouseID_ && findDevice(devices_, again))
        pair = std::pair(again, selectedMouseID_);
    if (pair) {
        const auto& [current, remembered] = *pair;
        if (current == selectedMouseID_ && remembered == selectedMouseID_) return true;
        if (isWorking_) {
            scheduleRescan();
            return false;
        }
        if (current != remembered) {
            if (carryOverSettings(current, remembered) && current == selectedMouseID_) {
                // Already the chosen mouse: it runs on what it was just given.
                enhancements_ = loadMouseEnhancements(env_.defaults, current);
                bumpRevision();
                applyConfiguration();
                applyAccelerationSetting(false);
                schedulePointerSpeedApply();
                return true;
            }
        }
        selectMouse(current, false);
        return true;
    }
    if (findDevice(devices_, selectedMouseID_)) return true;
    if (devices_.size() == 1) {
        if (isWorking_) {
            scheduleRescan();
            return false;
        }
        selectMouse(devices_.front().id, false);
    }
    return true;
}

void MouseController::scheduleRescan() {
    std::weak_ptr<bool> alive = alive_;
    rescan_.start(rescanDelay, [this, alive] {
        if (alive.lock()) refreshDevices();
    });
}

void MouseController::changeProfile(const std::function<void(MouseTuning&)>& change) {
    // A file readable again is loaded first: the change is made to what it holds, not lost to the load.
    retryProfileLoad();
    changeRecord([&](MouseRecord& record) { change(record.profile.defaultConfiguration.tuning); });
    claimProfile(selectedMouseID_);
    if (profileStorageWritable_)
        scheduleSave();
    else
        message_ = mouseProfileMessage::readOnly;
    bumpRevision();
    applyConfiguration();
}

void MouseController::setVerticalScrollSpeed(double speed) {
    changeProfile([speed](MouseTuning& tuning) { tuning.verticalScrollSpeed = speed; });
}
void MouseController::setHorizontalScrollSpeed(double speed) {
    changeProfile([speed](MouseTuning& tuning) { tuning.horizontalScrollSpeed = speed; });
}
void MouseController::setInvertVerticalScroll(bool invert) {
    changeProfile([invert](MouseTuning& tuning) { tuning.invertVerticalScroll = invert; });
}
void MouseController::setInvertHorizontalScroll(bool invert) {
    changeProfile([invert](MouseTuning& tuning) { tuning.invertHorizontalScroll = invert; });
}

void MouseController::setDisableSystemAcceleration(bool disable) {
    if (isWorking_) return;
    retryProfileLoad();
    lastAccelerationSelection_.reset();
    changeRecord([disable](MouseRecord& record) {
        record.profile.defaultConfiguration.tuning.disableSystemAcceleration = disable;
    });
    claimProfile(selectedMouseID_);
    if (profileStorageWritable_) scheduleSave();
    bumpRevision();
    applyConfiguration();
    isWorking_ = true;
    message_ = profileStorageWritable_ ? "" : mouseProfileMessage::readOnly;
    emit changed();

    changeAccelerationInBackground(disable, selectedMouseID_, std::nullopt, AskedBy::user);
}

void MouseController::changeAccelerationInBackground(bool disable, std::string key,
                                                     std::optional<std::string> restoreFirst, AskedBy asker) {
    std::weak_ptr<bool> alive = alive_;
    auto& defaults = env_.defaults;
    auto ledgerHeld = ledgerForQueue();
    auto* ledger = ledgerHeld.get();
    auto tools = env_.tools;
    auto& main = env_.main;
    pointerQueue().post([this, alive, disable, key = std::move(key), restoreFirst = std::move(restoreFirst), &defaults,
                         ledger, ledgerHeld, tools, &main, asker] {
        // The mouse left behind gets its acceleration back; its failure is not this change's, and what is
        // left undone is owed to it.
        std::optional<Undone> left;
        if (restoreFirst)
            left = restoreUndone(accelerationDefaults::originals, defaults, [&] {
                return kivo::applyAccelerationSetting(false, *restoreFirst, defaults, tools, ledger);
            });
        std::optional<std::string> failure;
        auto undone = Undone::nothing;
        try {
            if (!kivo::applyAccelerationSetting(disable, key, defaults, tools, ledger))
                undone = Undone::waitsForSettings;
        } catch (const std::exception& error) {
            failure = error.what();
            undone = undoneAfterFailure(*failure, asker,
                                        disable || recordedOriginals(defaults, accelerationDefaults::originals));
        }
        main.post([this, alive, disable, key, restoreFirst, left, failure, undone] {
            if (!alive.lock()) return;
            isWorking_ = false;
            // kivo's own apply that waits for the settings is no failure to show: it is made once they can take it.
            if (failure && undone != Undone::waitsForSettings) message_ = *failure;
            if (failure == cannotRecordMessage && undone != Undone::waitsForSettings && selectedMouseID_ == key) {
                // Not made: the switch springs back, as a display act whose record cannot be stored does, and
                // what it undid is the user's last again.
                changeRecord([disable](MouseRecord& now) {
                    now.profile.defaultConfiguration.tuning.disableSystemAcceleration = !disable;
                });
                lastAccelerationDisabled_ = !disable;
                if (profileStorageWritable_) scheduleSave();
                bumpRevision();
            }
            if (restoreFirst) noteRestore(*restoreFirst, left, std::nullopt);
            if (selectedMouseID_ == key) accelerationOwed_ = undone;
            // Services missing while something is owed are said by the lasting warning, once.
            updateServicesWarning();
            emit changed();
        });
    });
}

void MouseController::changeEnhancements(const std::function<void(MouseEnhancements&)>& change) {
    changeRecord([&](MouseRecord& record) { change(record.enhancements); });
    scheduleSave();
    bumpRevision();
    applyConfiguration();
}

void MouseController::updatePointerSensitivity(double speed) {
    changeEnhancements([speed](MouseEnhancements& record) { record.pointerSpeed = speed; });
    if (enhancements_.pointerEnabled) schedulePointerSpeedApply(AskedBy::user);
}

void MouseController::updateSmoothScrolling(double duration) {
    changeEnhancements(
        [duration](MouseEnhancements& record) { record.scrollDuration = std::clamp(duration, 0.25, 0.9); });
}

void MouseController::setTurboInterval(double milliseconds) {
    changeEnhancements([milliseconds](MouseEnhancements& record) {
        record.turboInterval = std::round(milliseconds);
        record.turboIntervalMax = std::max(record.turboIntervalMax, record.turboInterval);
    });
}

void MouseController::setTurboIntervalMax(double milliseconds) {
    changeEnhancements([milliseconds](MouseEnhancements& record) {
        record.turboIntervalMax = std::round(milliseconds);
        record.turboInterval = std::min(record.turboInterval, record.turboIntervalMax);
    });
}

void MouseController::setTurboRandom(bool random) {
    changeEnhancements([random](MouseEnhancements& record) {
        record.turboRandom = random;
        record.turboIntervalMax = std::max(record.turboIntervalMax, record.turboInterval);
    });
}

void MouseController::setTurboToggleShortcut(const std::optional<Shortcut>& shortcut) {
    changeEnhancements([&shortcut](MouseEnhancements& record) {
        record.turboToggleShortcut = shortcut;
        record.turboToggleButton.reset();
    });
}

void MouseController::setTurboToggleButton(int button) {
    changeEnhancements([button](MouseEnhancements& record) {
        record.turboToggleButton = button;
        record.turboToggleShortcut.reset();
    });
}

void MouseController::toggleTurboPause() {
    if (!enhancements_.turboLeftClick && !enhancements_.turboRightClick) return;
    if (env_.playToggleSound) env_.playToggleSound();
    changeEnhancements([](MouseEnhancements& record) { record.turboPaused = !record.turboPaused; });
}

void MouseController::scheduleSave() {
    if (!pendingSave_.isRunning() || pendingSaveKey_ != selectedMouseID_)
        pendingSaveBase_ = loadMouseEnhancements(env_.defaults, selectedMouseID_);
    pendingSave_.stop();
    pendingSaveKey_ = selectedMouseID_;
    std::weak_ptr<bool> alive = alive_;
    auto key = pendingSaveKey_;
    pendingSave_.start(saveDelay, [this, alive, key] {
        if (alive.lock()) saveSettings(key);
    });
}

void MouseController::saveSettings(const std::string& key) {
    pendingSave_.stop();
    saveMouseEnhancements(env_.defaults, enhancements_, key);
    // A failure stays on show beside the profile warning until a later write gets through.
    writeDocument();
}

} // namespace kivo
