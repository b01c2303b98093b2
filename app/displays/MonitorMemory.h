// What kivo did to each monitor and must remember, by the monitor's hardware key: the input it showed
// before kivo switched it to another, that it once reported its power over DDC, and that kivo turned it
// off. Outlives offline spells and restarts: it lives as long as the controller, reads its settings at
// start and whenever the settings file changes, and writes each change through to them.
#pragma once

#include "common/DisplayRecord.h"
#include "displays/DisabledExternalDisplays.h"
#include "platform/services/UserDefaults.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kivo {

class MonitorMemory {
  public:
    explicit MonitorMemory(platform::UserDefaults& defaults) : defaults_(defaults) {}

    // Takes what the settings hold. A monitor once known to report its power stays known, with the readings
    // kivo took, and a record of a monitor kivo switched away or turned off that is still so outlives a file
    // without it: it is kept and written back, and counts as without record while that write fails.
    void read();

    // The monitors connected now (online, not built-in), from the latest list: a record kept by hardware key
    // names one monitor only while no other with that key is connected.
    void noteConnected(const std::vector<DisplayRecord>& list);

    // The input the monitor showed before kivo switched it away, while it has not shown it again. The record
    // follows the hardware key across a change of display ID; while several monitors with that key are
    // connected, one made under an ID none of them has now may be any of them, and counts for each.
    std::optional<std::int64_t> inputBeforeKivo(const DisplayRecord& monitor) const;
    // A cleared record is forgotten for every monitor with the key only while this one is the only one
    // connected; beside a twin, only its own goes.
    void setInputBeforeKivo(const DisplayRecord& monitor, std::optional<std::int64_t> input,
                            bool seenOnMonitor = false);
    // Before kivo switches the monitor away from `input`: puts that on record. False, with nothing changed,
    // when the settings cannot store it now: the switch must not be made then, as a crash has no quit to
    // undo it.
    bool recordInputBeforeSwitch(const DisplayRecord& monitor, std::int64_t input);
    // Whether the monitor ever reported its power: from then on, one that gives no reading shows no picture.
    bool reportedPower(const DisplayRecord& monitor) const;
    // Puts the reading on record, with the fact that the monitor reports its power: a monitor seen in
    // standby stays so to kivo after it loses its channel, in this run and the next.
    void noteReportedPower(const DisplayRecord& monitor, std::int64_t power);
    // Before kivo puts the monitor into standby or off over DDC: puts that reading on record. False, with
    // nothing changed, when the settings cannot store it now.
    bool recordPowerBeforeWrite(const DisplayRecord& monitor, std::int64_t power);
    // Whether the settings file holds this power reading of the monitor now: under its twin key, or under its
    // hardware key while no other monitor with that key is connected (a twin's reading is kept by its own).
    bool powerOnRecord(const DisplayRecord& monitor, std::int64_t power) const;
    // The ID the monitor a record names has now: the one it was made under while a monitor with its key is
    // connected there, else the only one connected with its key (replugged under a new ID). None while no
    // monitor or several with the key are connected: another monitor may have that ID.
    std::optional<std::uint32_t> idNow(const std::string& key, std::optional<std::uint32_t> madeUnder = {}) const;

    // The external displays kivo turned off. Changes stay in memory until `persistTurnedOff`.
    const DisabledExternalDisplays& turnedOff() const { return turnedOff_; }
    void recordTurnedOff(const DisplayRecord& display, const std::vector<DisplayRecord>& list);
    // Before kivo turns the display off: puts that on record. False, with nothing changed, when the settings
    // cannot store it now.
    bool recordTurnOffAhead(const DisplayRecord& display, const std::vector<DisplayRecord>& list);
    void forgetTurnedOff(const std::string& key);
    // Drops the entries whose displays are back; the others matched to offline displays: display ID -> key.
    std::map<std::uint32_t, std::string> offerTurnedOff(const std::vector<DisplayRecord>& list);
    // Writes the turned-off record unless it is what was written last and stored (a list is applied every 30 s).
    void persistTurnedOff();
    // What kivo did whose record has not reached the settings file, even when stored once more now (at
    // quit): a write kept in memory is lost with the process.
    struct WithoutRecord {
        // Turned off: key -> the display's identifier when it was turned off.
        std::map<std::string, std::uint32_t> turnedOff;
        // Switched to another input: key -> the display's identifier now and the input it showed before.
        std::map<std::string, std::pair<std::uint32_t, std::int64_t>> switchedInputs;
    };
    WithoutRecord withoutRecord();
    // What the last read kept of kivo's own acts and could not store again, once: a crash before the file takes
    // it would leave the act with no record anywhere, so it is undone at once, not only at the quit.
    WithoutRecord takeKeptWithoutRecord();

  private:
    // One monitor, by its hardware key; the input of one without a serial number is kept by its twin key,
    // as twins share a hardware key.
    struct Monitor {
        std::optional<std::int64_t> inputBeforeKivo;
        bool reportedPower = false;
        std::optional<std::int64_t> lastPower;
    };
    bool writeInputsBeforeKivo();
    bool writePowerReadings();
    std::set<std::string> reportedKeys() const;
    // Whether a record made under this hardware key may be the monitor's.
    bool mayBe(const std::string& hardware, const DisplayRecord& monitor) const;
    // The keys of the input records that speak for the monitor, its own twin key first.
    std::vector<std::string> inputKeysFor(const DisplayRecord& monitor) const;
    bool onlyConnected(const DisplayRecord& monitor) const;
    void dropIfEmpty(const std::string& key);
    bool storeTurnedOff();
    // Each input to put back goes to the monitor's ID now; one no connected monitor surely has is left out.
    void sendToConnected(std::map<std::string, std::pair<std::uint32_t, std::int64_t>>& switchedInputs) const;

    platform::UserDefaults& defaults_;
    std::map<std::string, Monitor> monitors_;
    // Hardware key -> the IDs of the monitors with that key connected now.
    std::map<std::string, std::set<std::uint32_t>> connected_;
    // Every external display of the latest list, online or not: ID -> hardware key.
    std::map<std::uint32_t, std::string> listed_;
    DisabledExternalDisplays turnedOff_;
    std::optional<DisabledExternalDisplays> persistedTurnedOff_;
    // Done since the record last reached the file.
    WithoutRecord withoutRecord_;
    // Of that, what the last read kept and could not store again, not yet taken.
    WithoutRecord keptWithoutRecord_;
};

} // namespace kivo
