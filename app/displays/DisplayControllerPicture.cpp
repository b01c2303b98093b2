// The controller's side of the picture rule: the facts it reads for each decision (PictureSafety) and what
// kivo did to each monitor, kept by hardware key in settings (MonitorMemory).
#include "displays/DisplayController.h"
#include "displays/DisplayNames.h"

#include <algorithm>

namespace kivo {
namespace {
// A channel cannot be told apart from a monitor's twin (another active monitor of its vendor and model):
// the brightness tool then reaches neither, though each still has its channel.
bool channelSharedWithTwin(const DisplayRecord& monitor, const std::vector<DisplayRecord>& displays) {
    return std::any_of(displays.begin(), displays.end(), [&](const DisplayRecord& other) {
        return other.id != monitor.id && !other.builtin && other.online && other.active &&
               other.vendor == monitor.vendor && other.model == monitor.model;
    });
}
} // namespace

bool DisplayController::unreadPowerIsDark(const DisplayRecord& display) const {
    // Only a monitor known to report its power through a channel of its own: one a twin makes ambiguous was
    // not lost (and "reported its power" is kept by a key twins share), so it is judged by its screen, as
    // one without DDC is.
    const auto* spell = states_.spell(display.id);
    bool reported = (spell && spell->powerRead && spell->power) || monitorMemory_.reportedPower(display);
    return reported && !channelSharedWithTwin(display, displays_);
}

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
    const bool standbyOnRecord = monitorMemory_.confirmsStandbyOnRecord(display, value);
    monitorMemory_.noteReportedPower(display, value);
    const auto device = DisabledExternalDisplays::twinKey(display);
    // On again, whoever woke it: kivo's standby of this monitor (not of a twin) has nothing left to undo.
    if (value == ddcPowerOn) lastingActs().ended(LastingAct::ddcPowerSet, device);
    // A standby on record before this run read the monitor, still in force: the ledger keeps it on record or wakes
    // the monitor.
    else if (standbyOnRecord && !lastingActs().holds(LastingAct::ddcPowerSet, device))
        lastingActs().keep(ddcPowerEntry(display, value));
}

std::optional<std::int64_t> DisplayController::inputBeforeKivo(const DisplayRecord& display) const {
    return monitorMemory_.inputBeforeKivo(display);
}

void DisplayController::setInputBeforeKivo(const DisplayRecord& display, std::optional<std::int64_t> input,
                                           bool seenOnMonitor) {
    monitorMemory_.setInputBeforeKivo(display, input, seenOnMonitor);
}

void DisplayController::powerReadingMissing(const DisplayRecord& display) {
    auto* spell = states_.spell(display.id);
    if (!spell) return;
    if (!unreadPowerIsDark(display)) {
        // Judged by its screen alone, as one that never reported its power; one last seen in standby or off
        // stays so.
        if (!spell->powerRead || (spell->power && *spell->power != ddcPowerOn)) return;
        spell->powerRead = false;
        spell->power.reset();
        emit changed();
        return;
    }
    if (spell->powerRead && !spell->power) return;
    spell->powerRead = true;
    spell->power.reset();
    emit changed();
}

void DisplayController::ddcChannelMissing(const DisplayRecord& display) {
    auto* spell = states_.spell(display.id);
    if (!spell) return;
    // One last seen in standby or off stays so: going dark is not undone by losing the channel.
    if (spell->powerRead && spell->power && *spell->power != ddcPowerOn) return;
    // A monitor known to report its power may have gone dark since its last reading (its own button, just
    // before the channel went), and a recorded reading may be an older copy's: without a channel it is
    // unknown whatever that reading said, and unknown is no picture.
    if (unreadPowerIsDark(display)) {
        if (spell->powerRead && !spell->power) return;
        spell->powerRead = true;
        spell->power.reset();
        spell->input.reset();
        emit changed();
        return;
    }
    // One that never answered is judged by its screen alone, as one without DDC is.
    if (!spell->powerRead && !spell->input) return;
    spell->powerRead = false;
    spell->power.reset();
    spell->input.reset();
    emit changed();
}

std::optional<std::string> DisplayController::unknownPictureReason(const DisplayRecord& display) const {
    // A monitor that would count but for a power kivo cannot read, as its DDC channel is missing: named, so
    // the user knows which one to look at.
    const auto screens = env_.system.screenIDs();
    for (const auto& record : displays_) {
        if (record.builtin || !record.online || record.id == display.id) continue;
        const auto* spell = states_.spell(record.id);
        if (!spell || !spell->ddcReport || spell->ddcReport->available) continue;
        auto facts = pictureFacts(record, screens);
        if (facts.power != picture::PowerReading::unknown || facts.goingDark) continue;
        facts.power = picture::PowerReading::noneKnown;
        if (!picture::showsPicture(facts)) continue;
        return "\"" + displayName(record) + "\" cannot report whether it is on, so it may show no picture. " +
               lastVisibleDisplayMessage;
    }
    return std::nullopt;
}

void DisplayController::persistDisabledExternals() { monitorMemory_.persistTurnedOff(); }

} // namespace kivo
