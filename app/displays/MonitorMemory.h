// What kivo did to each monitor and must remember, by the monitor's hardware key: the input it showed
// before kivo switched it to another, that it once reported its power over DDC, and that kivo turned it
// off. Outlives offline spells and restarts: it lives as long as the controller, reads its settings at
// start and whenever the settings file changes, and writes each change through to them.
//
// It keeps the records' data; the life of the acts (a monitor turned off, one switched away) is the
// ledger's: each record it holds is an entry of the ledger from when it is made or read until it goes, so
// the ledger stores it again at a read, or undoes the act at once or at the quit when it cannot.
#pragma once

#include "common/DisplayRecord.h"
#include "core/base/LastingActs.h"
#include "displays/DisabledExternalDisplays.h"
#include "platform/services/UserDefaults.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kivo {

// What puts a monitor back as it was before kivo's act, under the ID it has now.
struct MonitorUndo {
    std::function<void(std::uint32_t id)> turnOn;
    std::function<void(std::uint32_t id, std::int64_t input)> switchBack;
};

class MonitorMemory {
  public:
    MonitorMemory(platform::UserDefaults& defaults, LastingActs& ledger, MonitorUndo undo)
        : defaults_(defaults), ledger_(ledger), undo_(std::move(undo)) {}
    MonitorMemory(const MonitorMemory&) = delete;
    MonitorMemory& operator=(const MonitorMemory&) = delete;

    // Takes what the settings hold. A monitor once known to report its power stays known, with the readings
    // kivo took; a record of an act the ledger holds outlives a file without it (kivo's memory of its own
    // act counts in this run) and is written back.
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
    // Puts on record that the monitor showed `input` before kivo switches it away, then runs `switchAway` as
    // an entry of the ledger. False, with nothing changed and `switchAway` not run, when the settings cannot
    // store it now, or when the input it shows is unknown (none): a crash has no quit to undo it.
    bool switchAwayThenAct(const DisplayRecord& monitor, std::optional<std::int64_t> input,
                           const std::function<void()>& switchAway);
    // Whether the monitor ever reported its power: from then on, one that gives no reading shows no picture.
    bool reportedPower(const DisplayRecord& monitor) const;
    // Puts the reading on record, with the fact that the monitor reports its power: a monitor seen in
    // standby stays so to kivo after it loses its channel, in this run and the next. What the monitor said
    // is not kivo's act: a write that fails is a cache lost, retried with the settings' next write. A
    // standby kivo sets is recorded by `recordPowerBeforeWrite`, for the ledger.
    void noteReportedPower(const DisplayRecord& monitor, std::int64_t power);
    // Before kivo puts the monitor into standby or off over DDC: puts that reading on record. False, with
    // nothing changed, when the settings cannot store it now.
    bool recordPowerBeforeWrite(const DisplayRecord& monitor, std::int64_t power);
    // Whether the monitor's first reading since its record was read from the file shows the standby or off on
    // record. The record does not tell kivo's standby from one the monitor reported (its own button), so one
    // from an earlier run that still holds counts as kivo's: its only undo, waking the monitor, gives a picture.
    bool confirmsStandbyOnRecord(const DisplayRecord& monitor, std::int64_t power);
    // Whether the settings show this power reading of the monitor now: under its twin key, or under its
    // hardware key while no other monitor with that key is connected (a twin's reading is kept by its own).
    bool powerOnRecord(const DisplayRecord& monitor, std::int64_t power) const;
    // The ID the monitor a record names has now: the one it was made under while a monitor with its key is
    // connected there, else the only one connected with its key (replugged under a new ID). None while no
    // monitor or several with the key are connected: another monitor may have that ID.
    std::optional<std::uint32_t> idNow(const std::string& key, std::optional<std::uint32_t> madeUnder = {}) const;

    // The external displays kivo turned off. Changes stay in memory until `persistTurnedOff`.
    const DisabledExternalDisplays& turnedOff() const { return turnedOff_; }
    void recordTurnedOff(const DisplayRecord& display, const std::vector<DisplayRecord>& list);
    // Puts on record that kivo turns the display off, then runs `turnOff` as an entry of the ledger. False,
    // with nothing changed and `turnOff` not run, when the settings cannot store it now.
    bool turnOffThenAct(const DisplayRecord& display, const std::vector<DisplayRecord>& list,
                        const std::function<void()>& turnOff);
    void forgetTurnedOff(const std::string& key);
    // Drops the entries whose displays are back; the others matched to offline displays: display ID -> key.
    const std::map<std::uint32_t, std::string>& offerTurnedOff(const std::vector<DisplayRecord>& list);
    // The latest offer.
    const std::map<std::uint32_t, std::string>& offered() const { return offered_; }
    // Writes the turned-off record unless it is what was written last (a list is applied every 30 s).
    void persistTurnedOff();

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
    std::map<std::string, std::int64_t> switchedAway() const;
    // Writes the records under the settings key; true when the file took them.
    bool writeRecords(const char* settingsKey, const std::map<std::string, std::int64_t>& records);
    // Whether the settings show this record under the settings key now.
    bool shown(const char* settingsKey, const std::string& key, std::int64_t value) const;
    // Whether the settings show the record under this key now; the ledger counts it on record only while the
    // file holds what they show.
    bool turnedOffOnRecord(const std::string& key) const;
    bool inputOnRecord(const std::string& key) const;
    // The ledger's entry of the act the record under this key speaks of.
    LastingActEntry entryFor(LastingAct kind, const std::string& key);
    // Every record of an act is an entry of the ledger, and every entry of these kinds a record: one made or
    // read enters it, one that went (the monitor seen back, the record moved to another key) leaves it.
    void keepActsInLedger();

    platform::UserDefaults& defaults_;
    LastingActs& ledger_;
    MonitorUndo undo_;
    // The ledger's entries go with this memory.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::map<std::string, Monitor> monitors_;
    // Hardware key -> the IDs of the monitors with that key connected now.
    std::map<std::string, std::set<std::uint32_t>> connected_;
    // Every external display of the latest list, online or not: ID -> hardware key.
    std::map<std::uint32_t, std::string> listed_;
    DisabledExternalDisplays turnedOff_;
    std::optional<DisabledExternalDisplays> persistedTurnedOff_;
    std::map<std::uint32_t, std::string> offered_;
    // The standby or off readings taken from the file, by key, until the monitor's power is read in this run.
    std::map<std::string, std::int64_t> standbyToConfirm_;
};

} // namespace kivo
