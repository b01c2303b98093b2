// What kivo knows of each monitor's picture that a safety decision reads: its power as last read (or
// unknown, once a monitor that answered before gives none), and the input kivo switched it away from, kept
// by hardware key in settings so that an offline spell or a restart does not lose it.
#include "displays/DisplayController.h"

namespace kivo {

void DisplayController::notePowerReading(const DisplayRecord& display, std::int64_t value) {
    if (auto* spell = states_.spell(display.id)) {
        spell->powerRead = true;
        spell->power = value;
    }
    if (ddcPowerMonitors_.insert(display.hardwareKey()).second)
        env_.defaults.set(ddcPowerMonitorsKey, textSetValue(ddcPowerMonitors_));
}

namespace {
std::string switchedInputKey(const DisplayRecord& display) {
    return display.serial != 0 ? display.hardwareKey() : DisabledExternalDisplays::twinKey(display);
}
} // namespace

std::optional<std::int64_t> DisplayController::inputBeforeKivo(const DisplayRecord& display) const {
    auto before = inputsBeforeKivo_.find(switchedInputKey(display));
    if (before == inputsBeforeKivo_.end()) return std::nullopt;
    return before->second;
}

std::optional<std::int64_t> DisplayController::inputBeforeKivo(std::uint32_t id) const {
    const auto* display = onlineDisplay(id);
    return display ? inputBeforeKivo(*display) : std::nullopt;
}

void DisplayController::setInputBeforeKivo(const DisplayRecord& display, std::optional<std::int64_t> input) {
    auto key = switchedInputKey(display);
    if (input)
        inputsBeforeKivo_[key] = *input;
    else if (!inputsBeforeKivo_.erase(key))
        return;
    env_.defaults.set(inputsBeforeKivoKey, integerMapValue(inputsBeforeKivo_));
}

void DisplayController::powerReadingMissing(const DisplayRecord& display) {
    // A monitor that never reported its power is judged by its screen alone, as always.
    auto* spell = states_.spell(display.id);
    if (!spell || (!spell->powerRead && !ddcPowerMonitors_.count(display.hardwareKey()))) return;
    if (spell->powerRead && !spell->power) return;
    spell->powerRead = true;
    spell->power.reset();
    emit changed();
}

} // namespace kivo
