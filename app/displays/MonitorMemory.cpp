#include "displays/MonitorMemory.h"

#include "common/Text.h"
#include "displays/BrightnessLevels.h"

#include <algorithm>
#include <set>
#include <utility>

namespace kivo {

namespace {
// The file may hold the same display under its other key (by hardware key, by twin key).
bool holdsDisplay(const DisabledExternalDisplays& stored, const std::string& key, std::uint32_t id) {
    return std::any_of(stored.displayIDs.begin(), stored.displayIDs.end(),
                       [&](const auto& entry) { return entry.second == id && keyBase(entry.first) == keyBase(key); });
}
} // namespace

void MonitorMemory::read() {
    // kivo's memory of its own act counts in this run: a record of an act the ledger holds outlives a file that
    // lacks it (an older copy put back, another process's write), and the ledger stores it again or undoes the
    // act. Dropped, a monitor switched away would count as showing this computer's picture and one turned off
    // would be dark and never offered. The file's own records count as they are.
    std::map<std::string, std::int64_t> held;
    for (const auto& [key, input] : switchedAway())
        if (ledger_.holds(LastingAct::inputSwitchedAway, key)) held[key] = input;
    for (auto& entry : monitors_) entry.second.inputBeforeKivo.reset();
    auto inputs = readIntegerMap(defaults_.object(inputsBeforeKivoKey));
    bool inputsKept = false;
    for (const auto& [key, input] : held) inputsKept = inputs.try_emplace(key, input).second || inputsKept;
    for (const auto& [key, input] : inputs) monitors_[key].inputBeforeKivo = input;
    // So does what kivo learned of a monitor's power: the readings it took are newer than an older copy's.
    const auto reported = readTextSet(defaults_.object(ddcPowerMonitorsKey));
    bool powerKept = false;
    for (const auto& [key, known] : monitors_)
        powerKept = (known.reportedPower && !reported.contains(key)) || powerKept;
    for (const auto& key : reported) monitors_[key].reportedPower = true;
    const auto readings = readIntegerMap(defaults_.object(ddcPowerReadingsKey));
    for (const auto& [key, power] : readings) {
        // A reading kept by twin key speaks of a monitor that reports its power too.
        monitors_[keyBase(key)].reportedPower = true;
        auto& known = monitors_[key];
        if (known.lastPower) continue;
        known.lastPower = power;
        // Not read from the monitor in this run: a standby on record may be one kivo set in an earlier run.
        if (power != ddcPowerOn) standbyToConfirm_[key] = power;
    }
    for (const auto& [key, known] : monitors_)
        if (known.lastPower && !readings.contains(key)) powerKept = true;
    std::erase_if(monitors_, [](const auto& entry) {
        return !entry.second.inputBeforeKivo && !entry.second.reportedPower && !entry.second.lastPower;
    });
    auto stored = readDisabledExternals(defaults_.object(disabledExternalDisplaysKey),
                                        defaults_.object(disabledExternalTwinsKey));
    auto turnedOff = stored;
    for (const auto& [key, id] : turnedOff_.displayIDs) {
        if (!ledger_.holds(LastingAct::externalDisplayOff, key)) continue;
        auto twins = turnedOff_.twins.find(key);
        if (holdsDisplay(stored, key, id)) {
            // So does the count of its twins: without it, the twins online would be taken for it come back.
            if (twins != turnedOff_.twins.end() && stored.displayIDs.contains(key))
                turnedOff.twins.try_emplace(key, twins->second);
            continue;
        }
        turnedOff.displayIDs[key] = id;
        if (twins != turnedOff_.twins.end()) turnedOff.twins[key] = twins->second;
    }
    turnedOff_ = std::move(turnedOff);
    // Back on record at once, not at the next list. Whether the file took a record of an act is the ledger's
    // to check (it reads the file): what it cannot store again, it undoes.
    if (inputsKept) writeInputsBeforeKivo();
    if (turnedOff_ != stored) storeTurnedOff();
    if (powerKept) {
        // Mostly a cache of what the monitors said, which no act rests on. A standby kivo set is recorded by its
        // reading too: a write the file does not take leaves that off record, and the ledger, reading, stores it
        // again or wakes the monitor. Its reading alone tells that the monitor reports its power.
        writePowerReadings();
        defaults_.set(ddcPowerMonitorsKey, textSetValue(reportedKeys()));
    }
    keepActsInLedger();
}

void MonitorMemory::noteConnected(const std::vector<DisplayRecord>& list) {
    connected_.clear();
    listed_.clear();
    std::map<std::string, std::vector<const DisplayRecord*>> byKey;
    for (const auto& display : list) {
        if (display.builtin) continue;
        listed_[display.id] = display.hardwareKey();
        byKey[display.hardwareKey()].push_back(&display);
        if (display.online) connected_[display.hardwareKey()].insert(display.id);
    }
    // A monitor kivo switched away, listed under a new ID with a serial number of its own and no other display
    // with its key listed, is that monitor replugged: its record follows it to the new ID. The display tool keeps
    // listing an offline monitor its records name, so one that a twin arriving later hides is still seen.
    std::vector<std::pair<std::string, std::string>> moves;
    for (const auto& [key, known] : monitors_) {
        const auto mark = key.find('#');
        if (!known.inputBeforeKivo || mark == std::string::npos) continue;
        const auto id = parseUInt32(key.substr(mark + 1));
        const auto same = byKey.find(key.substr(0, mark));
        if (!id || listed_.count(*id) || same == byKey.end() || same->second.size() != 1) continue;
        const auto& monitor = *same->second.front();
        const auto now = DisabledExternalDisplays::twinKey(monitor);
        if (monitor.serial == 0 || (monitors_.count(now) && monitors_.at(now).inputBeforeKivo)) continue;
        moves.emplace_back(key, now);
    }
    for (const auto& [from, to] : moves) {
        monitors_[to].inputBeforeKivo = std::exchange(monitors_[from].inputBeforeKivo, std::nullopt);
        dropIfEmpty(from);
    }
    if (!moves.empty()) writeInputsBeforeKivo();
    // The act moves with its record: the ledger keeps it under the new key.
    keepActsInLedger();
}

bool MonitorMemory::onlyConnected(const DisplayRecord& monitor) const {
    auto connected = connected_.find(monitor.hardwareKey());
    return connected == connected_.end() || connected->second.size() <= 1;
}

bool MonitorMemory::mayBe(const std::string& hardware, const DisplayRecord& monitor) const {
    if (hardware == monitor.hardwareKey()) return true;
    // A connection may not pass the serial number on: one without may be a monitor of its vendor and model
    // recorded with one, and the other way round, while no monitor with that key is connected.
    const auto model = std::to_string(monitor.vendor) + "-" + std::to_string(monitor.model) + "-";
    if (hardware.compare(0, model.size(), model) != 0) return false;
    return (monitor.serial == 0 || hardware == model + "0") && !connected_.contains(hardware);
}

std::vector<std::string> MonitorMemory::inputKeysFor(const DisplayRecord& monitor) const {
    const auto own = DisabledExternalDisplays::twinKey(monitor);
    const auto model = std::to_string(monitor.vendor) + "-" + std::to_string(monitor.model) + "-";
    std::vector<std::string> keys;
    if (auto known = monitors_.find(own); known != monitors_.end() && known->second.inputBeforeKivo)
        keys.push_back(own);
    for (auto known = monitors_.lower_bound(model); known != monitors_.end(); ++known) {
        const auto& key = known->first;
        if (key.compare(0, model.size(), model) != 0) break;
        if (key == own || !known->second.inputBeforeKivo) continue;
        const auto mark = key.find('#');
        const auto hardware = key.substr(0, mark);
        if (!mayBe(hardware, monitor)) continue;
        if (mark == std::string::npos) {
            keys.push_back(key);
            continue;
        }
        // Made under an ID another connected monitor with the key has now: that monitor's own.
        auto id = parseUInt32(key.substr(mark + 1));
        auto connected = connected_.find(hardware);
        if (id && connected != connected_.end() && connected->second.count(*id) && *id != monitor.id) continue;
        keys.push_back(key);
    }
    return keys;
}

std::optional<std::int64_t> MonitorMemory::inputBeforeKivo(const DisplayRecord& monitor) const {
    auto keys = inputKeysFor(monitor);
    if (keys.empty()) return std::nullopt;
    return monitors_.at(keys.front()).inputBeforeKivo;
}

void MonitorMemory::setInputBeforeKivo(const DisplayRecord& monitor, std::optional<std::int64_t> input,
                                       bool seenOnMonitor) {
    if (input) {
        // Kept by twin key, which names the ID it was switched away under: a twin, or the same monitor under
        // a new ID, may show that input later, and only the ID tells which one kivo switched.
        monitors_[DisabledExternalDisplays::twinKey(monitor)].inputBeforeKivo = input;
        writeInputsBeforeKivo();
        keepActsInLedger();
        return;
    }
    auto keys = inputKeysFor(monitor);
    // Beside a twin, only the record made under this monitor's own ID is surely its own.
    if (!onlyConnected(monitor))
        std::erase_if(keys, [&](const std::string& key) { return key != DisabledExternalDisplays::twinKey(monitor); });
    // A monitor seen showing the input is surely back only under the ID kivo switched away: under another, it
    // may be a twin that arrived while the one switched away is gone or offline. One with a serial number of
    // its own is the one kivo switched away, back under a new ID, once the ID the record was made under names
    // no display any more (an offline twin is still listed under it) and no other display with its key is
    // listed (the one switched away may be that one, under a new ID of its own).
    if (seenOnMonitor) {
        const bool keyOfItsOwn = std::none_of(listed_.begin(), listed_.end(), [&](const auto& entry) {
            return entry.first != monitor.id && entry.second == monitor.hardwareKey();
        });
        std::erase_if(keys, [&](const std::string& key) {
            const auto mark = key.find('#');
            if (mark == std::string::npos || key == DisabledExternalDisplays::twinKey(monitor)) return false;
            const auto id = parseUInt32(key.substr(mark + 1));
            return monitor.serial == 0 || !keyOfItsOwn || key.substr(0, mark) != monitor.hardwareKey() || !id ||
                   listed_.count(*id);
        });
    }
    if (keys.empty()) return;
    for (const auto& key : keys) {
        monitors_[key].inputBeforeKivo.reset();
        dropIfEmpty(key);
    }
    writeInputsBeforeKivo();
    // Seen back on its input: nothing is left to undo.
    keepActsInLedger();
}

bool MonitorMemory::switchAwayThenAct(const DisplayRecord& monitor, std::optional<std::int64_t> input,
                                      const std::function<void()>& switchAway) {
    // Kept by twin key, which names the ID it was switched away under.
    const auto key = DisabledExternalDisplays::twinKey(monitor);
    auto entry = entryFor(LastingAct::inputSwitchedAway, key);
    if (!input) {
        // Nothing to switch it back to: a record that cannot be made is one the store cannot take.
        entry.held = entry.store = [] { return false; };
        return ledger_.recordThenAct(std::move(entry), switchAway);
    }
    // Not stored: the settings go back to holding what they held, so the retry stores nothing of it.
    entry.takeBack = [this, before = monitors_] {
        monitors_ = before;
        writeInputsBeforeKivo();
    };
    monitors_[key].inputBeforeKivo = *input;
    const bool made = ledger_.recordThenAct(std::move(entry), switchAway);
    keepActsInLedger();
    return made;
}

bool MonitorMemory::reportedPower(const DisplayRecord& monitor) const {
    return std::any_of(monitors_.begin(), monitors_.end(),
                       [&](const auto& entry) { return entry.second.reportedPower && mayBe(entry.first, monitor); });
}

void MonitorMemory::noteReportedPower(const DisplayRecord& monitor, std::int64_t power) {
    // Beside a twin with the same key, the reading is kept under the one that gave it.
    auto key = onlyConnected(monitor) ? monitor.hardwareKey() : DisabledExternalDisplays::twinKey(monitor);
    auto& known = monitors_[key];
    if (known.lastPower != power) {
        known.lastPower = power;
        // Its own reading from beside a twin is older than this one.
        if (key == monitor.hardwareKey())
            if (auto own = monitors_.find(DisabledExternalDisplays::twinKey(monitor)); own != monitors_.end()) {
                own->second.lastPower.reset();
                dropIfEmpty(own->first);
            }
        writePowerReadings();
    }
    if (std::exchange(monitors_[monitor.hardwareKey()].reportedPower, true)) return;
    defaults_.set(ddcPowerMonitorsKey, textSetValue(reportedKeys()));
}

std::set<std::string> MonitorMemory::reportedKeys() const {
    std::set<std::string> keys;
    for (const auto& [name, entry] : monitors_)
        if (entry.reportedPower) keys.insert(name);
    return keys;
}

bool MonitorMemory::recordPowerBeforeWrite(const DisplayRecord& monitor, std::int64_t power) {
    auto monitors = monitors_;
    noteReportedPower(monitor, power);
    if (writePowerReadings()) return true;
    monitors_ = std::move(monitors);
    writePowerReadings();
    return false;
}

bool MonitorMemory::confirmsStandbyOnRecord(const DisplayRecord& monitor, std::int64_t power) {
    bool confirmed = false;
    for (const auto& key : {DisabledExternalDisplays::twinKey(monitor), monitor.hardwareKey()})
        if (auto held = standbyToConfirm_.find(key); held != standbyToConfirm_.end()) {
            confirmed = confirmed || (held->second == power && power != ddcPowerOn);
            standbyToConfirm_.erase(held);
        }
    return confirmed;
}

bool MonitorMemory::powerOnRecord(const DisplayRecord& monitor, std::int64_t power) const {
    return shown(ddcPowerReadingsKey, DisabledExternalDisplays::twinKey(monitor), power) ||
           (onlyConnected(monitor) && shown(ddcPowerReadingsKey, monitor.hardwareKey(), power));
}

std::optional<std::uint32_t> MonitorMemory::idNow(const std::string& key,
                                                  std::optional<std::uint32_t> madeUnder) const {
    if (!madeUnder && key.find('#') != std::string::npos) madeUnder = parseUInt32(key.substr(key.find('#') + 1));
    auto connected = connected_.find(keyBase(key));
    if (connected == connected_.end() || connected->second.empty()) return std::nullopt;
    if (madeUnder && connected->second.count(*madeUnder)) return madeUnder;
    if (connected->second.size() == 1) return *connected->second.begin();
    return std::nullopt;
}

bool MonitorMemory::writePowerReadings() {
    std::map<std::string, std::int64_t> readings;
    for (const auto& [key, known] : monitors_)
        if (known.lastPower) readings[key] = *known.lastPower;
    return writeRecords(ddcPowerReadingsKey, readings);
}

bool MonitorMemory::writeRecords(const char* settingsKey, const std::map<std::string, std::int64_t>& records) {
    return defaults_.set(settingsKey, integerMapValue(records));
}

bool MonitorMemory::shown(const char* settingsKey, const std::string& key, std::int64_t value) const {
    const auto stored = readIntegerMap(defaults_.object(settingsKey));
    auto held = stored.find(key);
    return held != stored.end() && held->second == value;
}

std::map<std::string, std::int64_t> MonitorMemory::switchedAway() const {
    std::map<std::string, std::int64_t> inputs;
    for (const auto& [key, known] : monitors_)
        if (known.inputBeforeKivo) inputs[key] = *known.inputBeforeKivo;
    return inputs;
}

bool MonitorMemory::writeInputsBeforeKivo() { return writeRecords(inputsBeforeKivoKey, switchedAway()); }

void MonitorMemory::dropIfEmpty(const std::string& key) {
    auto known = monitors_.find(key);
    if (known != monitors_.end() && !known->second.inputBeforeKivo && !known->second.reportedPower &&
        !known->second.lastPower)
        monitors_.erase(known);
}

void MonitorMemory::recordTurnedOff(const DisplayRecord& display, const std::vector<DisplayRecord>& list) {
    turnedOff_.record(display, list);
    keepActsInLedger();
}

bool MonitorMemory::turnOffThenAct(const DisplayRecord& display, const std::vector<DisplayRecord>& list,
                                   const std::function<void()>& turnOff) {
    auto before = turnedOff_;
    turnedOff_.record(display, list);
    auto entry = entryFor(LastingAct::externalDisplayOff, turnedOff_.keyFor(display));
    // Not stored: the settings go back to holding what they held, so the retry stores nothing of it.
    entry.takeBack = [this, before = std::move(before)] {
        turnedOff_ = before;
        storeTurnedOff();
    };
    const bool made = ledger_.recordThenAct(std::move(entry), turnOff);
    keepActsInLedger();
    return made;
}

void MonitorMemory::forgetTurnedOff(const std::string& key) {
    turnedOff_.forget(key);
    keepActsInLedger();
}

const std::map<std::uint32_t, std::string>& MonitorMemory::offerTurnedOff(const std::vector<DisplayRecord>& list) {
    offered_ = turnedOff_.offer(list);
    // Back: nothing is left to undo.
    keepActsInLedger();
    return offered_;
}

void MonitorMemory::persistTurnedOff() {
    // What the file refused is held by the settings and stored with their next write, whichever it is.
    if (persistedTurnedOff_ != turnedOff_) storeTurnedOff();
}

bool MonitorMemory::storeTurnedOff() {
    persistedTurnedOff_ = turnedOff_;
    defaults_.set(disabledExternalDisplaysKey, integerMapValue(turnedOff_.displayIDs));
    // The second write is stored only with everything held before it, the first included.
    return defaults_.set(disabledExternalTwinsKey, integerMapValue(turnedOff_.twins));
}

bool MonitorMemory::turnedOffOnRecord(const std::string& key) const {
    auto known = turnedOff_.displayIDs.find(key);
    if (known == turnedOff_.displayIDs.end()) return true;
    return holdsDisplay(readDisabledExternals(defaults_.object(disabledExternalDisplaysKey),
                                              defaults_.object(disabledExternalTwinsKey)),
                        key, known->second);
}

bool MonitorMemory::inputOnRecord(const std::string& key) const {
    auto known = monitors_.find(key);
    if (known == monitors_.end() || !known->second.inputBeforeKivo) return true;
    return shown(inputsBeforeKivoKey, key, *known->second.inputBeforeKivo);
}

LastingActEntry MonitorMemory::entryFor(LastingAct kind, const std::string& key) {
    const bool turnedOff = kind == LastingAct::externalDisplayOff;
    return {
        .kind = kind,
        .device = key,
        .domain = defaults_.domain(),
        .held = [this, key, turnedOff] { return turnedOff ? turnedOffOnRecord(key) : inputOnRecord(key); },
        .store = [this, turnedOff] { return turnedOff ? storeTurnedOff() : writeInputsBeforeKivo(); },
        // The record stays until the monitor is seen back on, or on its input: an undo that fails is tried
        // again by the ledger at the next read and at the quit.
        .undo =
            [this, key, turnedOff](const std::string& now) {
                auto id = parseUInt32(now);
                if (!id) return;
                if (turnedOff) return undo_.turnOn(*id);
                auto known = monitors_.find(key);
                if (known != monitors_.end() && known->second.inputBeforeKivo)
                    undo_.switchBack(*id, *known->second.inputBeforeKivo);
            },
        .locate = [this, turnedOff](const std::string& key) -> std::optional<std::string> {
            std::optional<std::uint32_t> id;
            if (turnedOff) {
                // Offered under the ID it has now, when it came back under another.
                if (auto known = turnedOff_.displayIDs.find(key); known != turnedOff_.displayIDs.end())
                    id = known->second;
                for (const auto& [offered, offeredKey] : offered_)
                    if (offeredKey == key) id = offered;
            } else {
                // Put back under the ID the monitor has now: beside a twin it cannot be told which, and an ID no
                // monitor with the key has now may be another monitor's, so nothing is sent then.
                id = idNow(key);
            }
            if (!id) return std::nullopt;
            return std::to_string(*id);
        },
        .owner = alive_,
    };
}

void MonitorMemory::keepActsInLedger() {
    auto keep = [&](LastingAct kind, const std::set<std::string>& keys) {
        for (const auto& device : ledger_.devices(kind))
            if (!keys.contains(device)) ledger_.ended(kind, device);
        for (const auto& key : keys)
            if (!ledger_.holds(kind, key)) ledger_.keep(entryFor(kind, key));
    };
    std::set<std::string> turnedOff, switched;
    for (const auto& [key, id] : turnedOff_.displayIDs) turnedOff.insert(key);
    for (const auto& [key, input] : switchedAway()) switched.insert(key);
    keep(LastingAct::externalDisplayOff, turnedOff);
    keep(LastingAct::inputSwitchedAway, switched);
}

} // namespace kivo
