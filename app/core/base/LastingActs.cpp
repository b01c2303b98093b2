/*
 * Names the ledger's kinds, says which settings keys hold each kind's record, and keeps the
 * entries in a map keyed by kind and device under a recursive mutex. recordThenAct stores and
 * checks a record before it runs the act; keep, holds, devices and ended read or change the map.
 * storeWasRead and undoAtQuit both pass the live entries to keepOnRecord, which stores each
 * missing record again or else ends and undoes its act. follow ties one domain's file reads to
 * storeWasRead on the main scheduler.
 */
#include "core/base/LastingActs.h"

#include "core/base/SettingsFollower.h"

namespace kivo {

std::string_view lastingActName(LastingAct kind) {
    switch (kind) {
    case LastingAct::externalDisplayOff: return "external display off";
    case LastingAct::inputSwitchedAway: return "input switched away";
    case LastingAct::ddcPowerSet: return "DDC standby or off";
    case LastingAct::builtInPanelOff: return "built-in panel off";
    case LastingAct::systemSleepDisabled: return "system sleep disabled";
    case LastingAct::mouseAccelerationChanged: return "mouse acceleration changed";
    case LastingAct::pointerResolutionChanged: return "pointer resolution changed";
    }
    // Reached only for a value outside the listed enumerators, since every one returns inside the
    // switch.
    return "unknown";
}

std::vector<LastingActRecordKey> lastingActRecordKeys(LastingAct kind) {
    using namespace lastingActDefaults;
    switch (kind) {
    case LastingAct::externalDisplayOff: return {{"", externalDisplaysOff}, {"", externalTwinsOff}};
    case LastingAct::inputSwitchedAway: return {{"", inputsBeforeKivo}};
    case LastingAct::ddcPowerSet: return {{"", ddcPowerReadings}};
    case LastingAct::builtInPanelOff: return {{"", builtInPanelsOff}};
    case LastingAct::systemSleepDisabled:
        // The sleep record must be in both files: for a domain "D", under the same key in "D" and
        // in "D.sleep".
        return {{"", ownsSleepOverride}, {sleepRecordDomainSuffix, ownsSleepOverride}};
    case LastingAct::mouseAccelerationChanged: return {{"", accelerationOriginals}};
    case LastingAct::pointerResolutionChanged: return {{"", pointerResolutionOriginals}};
    }
    return {};
}

bool LastingActs::onRecord(const LastingActEntry& entry) {
    // A kind with no keys counts as on record on held() alone.
    if (!entry.held()) return false;
    // The settings show a change the file refused all the same, and a crash loses it.
    for (const auto& [suffix, key] : lastingActRecordKeys(entry.kind))
        if (!platform::UserDefaults(entry.domain + std::string(suffix)).fileHolds(std::string(key))) return false;
    return true;
}

bool LastingActs::recordThenAct(LastingActEntry entry, const std::function<void()>& act) {
    // A record the file holds already (the same act made again) needs no write.
    if (!onRecord(entry) && !entry.store()) {
        if (entry.takeBack) entry.takeBack();
        return false;
    }
    // The key is copied before the entry is moved into the map, so the catch can still end it.
    Key key{entry.kind, entry.device};
    keep(std::move(entry));
    try {
        act();
    } catch (...) {
        ended(key.first, key.second);
        throw;
    }
    return true;
}

void LastingActs::keep(LastingActEntry entry) {
    std::lock_guard lock(mutex_);
    Key key{entry.kind, entry.device};
    // Once owned, an entry leaves as soon as its owner expires; one given no owner stays for the
    // run.
    entry.owned = entry.owned || !entry.owner.expired();
    entries_.insert_or_assign(std::move(key), std::move(entry));
}

bool LastingActs::holds(LastingAct kind, const std::string& device) const {
    std::lock_guard lock(mutex_);
    auto entry = entries_.find({kind, device});
    // An entry whose owner went no longer counts here, but only live() removes it from the map.
    return entry != entries_.end() && (!entry->second.owned || !entry->second.owner.expired());
}

std::vector<std::string> LastingActs::devices(LastingAct kind) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const auto& [key, entry] : entries_)
        if (key.first == kind && (!entry.owned || !entry.owner.expired())) found.push_back(key.second);
    return found;
}

void LastingActs::ended(LastingAct kind, const std::string& device) {
    std::lock_guard lock(mutex_);
    entries_.erase({kind, device});
}

std::vector<LastingActEntry> LastingActs::live() {
    std::lock_guard lock(mutex_);
    // Copies are returned, so keepOnRecord can call the entries' functions without holding the
    // lock.
    std::erase_if(entries_, [](const auto& entry) { return entry.second.owned && entry.second.owner.expired(); });
    std::vector<LastingActEntry> entries;
    for (const auto& [key, entry] : entries_) entries.push_back(entry);
    return entries;
}

void LastingActs::keepOnRecord(std::vector<LastingActEntry> entries) {
    // The entries' own functions run outside the lock: an undo may end other entries, or ask the ledger.
    for (auto& entry : entries) {
        // holds() drops an entry that an earlier undo in this same loop already ended.
        if (!holds(entry.kind, entry.device) || onRecord(entry) || entry.store()) continue;
        // Held nowhere but in this process: a crash now would leave the act with no record anywhere.
        ended(entry.kind, entry.device);
        // Records are kept by device; the act is undone where that device is now.
        auto now = entry.locate ? entry.locate(entry.device) : std::optional<std::string>(entry.device);
        if (now) entry.undo(*now);
    }
}

void LastingActs::storeWasRead() { keepOnRecord(live()); }

void LastingActs::undoAtQuit() { keepOnRecord(live()); }

void LastingActs::follow(const std::string& domain, Scheduler& main) {
    std::lock_guard lock(mutex_);
    // A second call for the same domain adds no second observer; the store and its observation
    // stay in followed_ for the ledger's life.
    if (followed_.contains(domain)) return;
    auto& followed = followed_[domain];
    followed.store = std::make_unique<platform::UserDefaults>(domain);
    followed.observation = followSettingsFile(*followed.store, main, {}, [this] { storeWasRead(); });
}

} // namespace kivo
