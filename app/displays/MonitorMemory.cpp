#include "displays/MonitorMemory.h"

#include <set>

namespace kivo {

namespace {
std::string switchedInputKey(const DisplayRecord& display) {
    return display.serial != 0 ? display.hardwareKey() : DisabledExternalDisplays::twinKey(display);
}
} // namespace

void MonitorMemory::read() {
    for (auto& entry : monitors_) entry.second.inputBeforeKivo.reset();
    for (const auto& [key, input] : readIntegerMap(defaults_.object(inputsBeforeKivoKey)))
        monitors_[key].inputBeforeKivo = input;
    for (const auto& key : readTextSet(defaults_.object(ddcPowerMonitorsKey))) monitors_[key].reportedPower = true;
    std::erase_if(monitors_,
                  [](const auto& entry) { return !entry.second.inputBeforeKivo && !entry.second.reportedPower; });
    turnedOff_ = readDisabledExternals(defaults_.object(disabledExternalDisplaysKey),
                                       defaults_.object(disabledExternalTwinsKey));
}

std::optional<std::int64_t> MonitorMemory::inputBeforeKivo(const DisplayRecord& monitor) const {
    auto known = monitors_.find(switchedInputKey(monitor));
    return known == monitors_.end() ? std::nullopt : known->second.inputBeforeKivo;
}

void MonitorMemory::setInputBeforeKivo(const DisplayRecord& monitor, std::optional<std::int64_t> input) {
    auto key = switchedInputKey(monitor);
    if (input) {
        monitors_[key].inputBeforeKivo = input;
        withoutRecord_.switchedInputs[key] = {monitor.id, *input};
    } else {
        auto known = monitors_.find(key);
        if (known == monitors_.end() || !known->second.inputBeforeKivo) return;
        known->second.inputBeforeKivo.reset();
        withoutRecord_.switchedInputs.erase(key);
        dropIfEmpty(key);
    }
    writeInputsBeforeKivo();
}

bool MonitorMemory::reportedPower(const DisplayRecord& monitor) const {
    auto known = monitors_.find(monitor.hardwareKey());
    return known != monitors_.end() && known->second.reportedPower;
}

void MonitorMemory::noteReportedPower(const DisplayRecord& monitor) {
    if (std::exchange(monitors_[monitor.hardwareKey()].reportedPower, true)) return;
    std::set<std::string> keys;
    for (const auto& [key, known] : monitors_)
        if (known.reportedPower) keys.insert(key);
    defaults_.set(ddcPowerMonitorsKey, textSetValue(keys));
}

bool MonitorMemory::writeInputsBeforeKivo() {
    std::map<std::string, std::int64_t> inputs;
    for (const auto& [key, known] : monitors_)
        if (known.inputBeforeKivo) inputs[key] = *known.inputBeforeKivo;
    bool stored = defaults_.set(inputsBeforeKivoKey, integerMapValue(inputs));
    if (stored) withoutRecord_.switchedInputs.clear();
    return stored;
}

void MonitorMemory::dropIfEmpty(const std::string& key) {
    auto known = monitors_.find(key);
    if (known != monitors_.end() && !known->second.inputBeforeKivo && !known->second.reportedPower)
        monitors_.erase(known);
}

void MonitorMemory::recordTurnedOff(const DisplayRecord& display, const std::vector<DisplayRecord>& list) {
    turnedOff_.record(display, list);
    withoutRecord_.turnedOff[turnedOff_.keyFor(display)] = display.id;
}

void MonitorMemory::forgetTurnedOff(const std::string& key) {
    turnedOff_.forget(key);
    withoutRecord_.turnedOff.erase(key);
}

std::map<std::uint32_t, std::string> MonitorMemory::offerTurnedOff(const std::vector<DisplayRecord>& list) {
    return turnedOff_.offer(list);
}

void MonitorMemory::persistTurnedOff() {
    if (persistedTurnedOff_ == turnedOff_) return;
    storeTurnedOff();
    persistedTurnedOff_ = turnedOff_;
}

bool MonitorMemory::storeTurnedOff() {
    defaults_.set(disabledExternalDisplaysKey, integerMapValue(turnedOff_.displayIDs));
    // The second write is stored only with everything held before it, the first included.
    bool stored = defaults_.set(disabledExternalTwinsKey, integerMapValue(turnedOff_.twins));
    if (stored) withoutRecord_.turnedOff.clear();
    return stored;
}

MonitorMemory::WithoutRecord MonitorMemory::withoutRecord() {
    // A monitor that came back, or showed its own input again, meanwhile has nothing left to undo.
    std::erase_if(withoutRecord_.turnedOff,
                  [&](const auto& entry) { return !turnedOff_.displayIDs.contains(entry.first); });
    std::erase_if(withoutRecord_.switchedInputs, [&](const auto& entry) {
        auto known = monitors_.find(entry.first);
        return known == monitors_.end() || !known->second.inputBeforeKivo;
    });
    if (!withoutRecord_.turnedOff.empty()) storeTurnedOff();
    if (!withoutRecord_.switchedInputs.empty()) writeInputsBeforeKivo();
    return withoutRecord_;
}

} // namespace kivo
