// The controller's side of the picture rule: the facts it reads for each decision (PictureSafety) and what
// kivo did to each monitor, kept by hardware key in settings (MonitorMemory).
#include "displays/DisplayController.h"

namespace kivo {

picture::PictureFacts DisplayController::pictureFacts(const DisplayRecord& record,
                                                      const std::set<std::uint32_t>& screens) const {
    picture::PictureFacts facts;
    facts.id = record.id;
    facts.online = record.online;
    facts.active = record.active;
    facts.onScreen = screens.count(record.id) > 0;
    facts.heldOffByKivo = record.builtin && disabledByKIVO_.count(record.id);
    const auto* spell = states_.spell(record.id);
    if (spell && spell->powerRead) {
        facts.power = spell->power ? picture::PowerReading::reported : picture::PowerReading::unknown;
        facts.reportedPower = spell->power.value_or(0);
    }
    // What kivo did to a monitor counts while it is connected.
    if (record.online) facts.inputBeforeKivo = inputBeforeKivo(record);
    if (spell) facts.inputShown = spell->input;
    if (facts.onScreen) facts.goingDark = goingDark(record.id);
    return facts;
}

void DisplayController::notePowerReading(const DisplayRecord& display, std::int64_t value) {
    if (auto* spell = states_.spell(display.id)) {
        spell->powerRead = true;
        spell->power = value;
    }
    monitorMemory_.noteReportedPower(display, value);
}

std::optional<std::int64_t> DisplayController::inputBeforeKivo(const DisplayRecord& display) const {
    return monitorMemory_.inputBeforeKivo(display);
}

void DisplayController::setInputBeforeKivo(const DisplayRecord& display, std::optional<std::int64_t> input,
                                           bool seenOnMonitor) {
    monitorMemory_.setInputBeforeKivo(display, input, seenOnMonitor);
}

void DisplayController::powerReadingMissing(const DisplayRecord& display) {
    // A monitor that never reported its power is judged by its screen alone, as always.
    auto* spell = states_.spell(display.id);
    if (!spell || (!spell->powerRead && !monitorMemory_.reportedPower(display))) return;
    if (spell->powerRead && !spell->power) return;
    spell->powerRead = true;
    spell->power.reset();
    emit changed();
}

void DisplayController::ddcChannelMissing(const DisplayRecord& display) {
    // No channel at all is not silence: the monitor cannot say anything, so it is judged by its screen
    // alone, as one that never answered is.
    auto* spell = states_.spell(display.id);
    if (!spell) return;
    // Except that one last seen in standby or off stays so: going dark is not undone by losing the channel,
    // nor by a relaunch, as the reading is on record.
    if (spell->powerRead && spell->power && *spell->power != ddcPowerOn) return;
    if (monitorMemory_.reportedPower(display) && !monitorMemory_.lastPowerOn(display)) {
        if (spell->powerRead && !spell->power) return;
        spell->powerRead = true;
        spell->power.reset();
        spell->input.reset();
        emit changed();
        return;
    }
    if (!spell->powerRead && !spell->input) return;
    spell->powerRead = false;
    spell->power.reset();
    spell->input.reset();
    emit changed();
}

void DisplayController::persistDisabledExternals() { monitorMemory_.persistTurnedOff(); }

} // namespace kivo
