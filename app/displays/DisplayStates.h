#pragma once

#include "common/Clock.h"
#include "common/DisplayRecord.h"
#include "common/Queues.h"
#include "displays/DisplayProfiles.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kivo {

// What kivo holds for each display of the display list, one record per display ID: begun by the list
// that first names the display and ended by the list that no longer does, both in `applyList`, the one
// place where records and their spells online begin and end. Main thread only.
class DisplayStates {
  public:
    // One spell online under one identity key. Ends whole at a list in which the ID no longer names the
    // same online display: an offline spell, an unplug, or another display under the ID.
    struct Spell {
        // Brightness: the published level and its back-end (the overlay alone, `software`, or the hardware).
        std::optional<double> level;
        bool software = false;
        // The level is one the user set, one read from the hardware or one remembered for the display, which
        // a mode or mirror change may remember; not the overlay's neutral level a monitor starts on.
        bool levelChosen = false;
        // A probe has said whether the level runs on the overlay alone: until then `software` is only where a
        // monitor starts.
        bool backEndKnown = false;
        // A remembered level put back before that answer: it goes to the display only if it was set on the
        // back-end the answer gives.
        std::optional<RememberedLevel> levelToPutBack;
        // The newest level change (a number from `nextRevision`) and whether its hardware half still runs.
        std::uint64_t revision = 0;
        bool pending = false;
        // On the uptime clock: the hold after an edit is about the user's hands, not the calendar.
        std::optional<Seconds> lastEdit;
        std::optional<double> observedHardware;
        // The latest change failed: the published level is what the user asked for, not what the display
        // shows, so a key steps from the level the observed hardware and the overlay stand for.
        bool unconfirmed = false;
        std::optional<std::int64_t> ddcBrightnessMaximum;

        // DDC: the controls report the page shows, and the readings the picture checks read. `powerRead`:
        // a power value was reported, or none came from a monitor that gave one before (then `power` is
        // empty, which is unknown: no picture). The input is the one the monitor last reported.
        std::optional<DDCControlsReport> ddcReport;
        bool powerRead = false;
        std::optional<std::int64_t> power;
        std::optional<std::int64_t> input;

        // Headroom of a built-in panel: the first probe started in this spell, and whether one started
        // since then has answered. Until then how its level splits between hardware and overlay is not
        // known, so a level set meanwhile is published at once and driven once it is (`held`).
        std::optional<std::uint64_t> firstProbe;
        bool rangeKnown = false;
        bool held = false;
    };

    struct Record {
        std::string identityKey;
        bool builtIn = false;
        bool online = false;
        // Among the displays the pages show (offered offline externals and built-in panels included).
        bool published = false;
        // Extended dynamic range: lasts while the display stays listed under its key, offline spells of a
        // shown display included (the probe sees only screens); goes with the record.
        bool extendedCapable = false;
        // While the display is listed online.
        std::optional<Spell> spell;
        // The serial queue "com.kivokit.app.display.<ID>", made on first use. It lasts while the display
        // is listed online; after that it goes once its work is done (checked at each list).
        std::unique_ptr<PooledSerialQueue> queue;
    };

    // Brings the records in line with a new list (`published`: the part of it the pages show). Returns
    // the IDs whose spell online ended.
    std::vector<std::uint32_t> applyList(const std::vector<DisplayRecord>& list,
                                         const std::vector<DisplayRecord>& published);

    Record* find(std::uint32_t id);
    const Record* find(std::uint32_t id) const;
    // The display's spell online; none when it is not listed online.
    Spell* spell(std::uint32_t id);
    const Spell* spell(std::uint32_t id) const;

    // Where the display's queue is kept: its record's, or, for an ID no list names now, one that goes
    // at the next list once its work is done.
    std::unique_ptr<PooledSerialQueue>& queueSlot(std::uint32_t id);
    std::set<std::uint32_t> queueIDs() const;

    // Revision numbers are never reused across records, so a change that began in an ended spell can
    // never pass for one of a later spell.
    std::uint64_t nextRevision() { return ++revisions_; }
    // Headroom probes, numbered in the order they start. A probe sees only the screens there are when it
    // starts, so its answer speaks for a panel only when it started in the panel's spell on screen, and
    // for a display that is off not at all (it keeps what was found while it was on).
    std::uint64_t startProbe();
    struct ProbeAnswer {
        // The panels whose headroom became known with it, those of them whose level waited for it, and
        // whether the capability of any display changed.
        std::set<std::uint32_t> answered;
        std::set<std::uint32_t> held;
        bool capabilityChanged = false;
    };
    // `probe` none: an answer that speaks for every display on screen.
    ProbeAnswer applyProbe(const std::set<std::uint32_t>& capable, std::optional<std::uint64_t> probe);
    bool probeSpeaksFor(std::uint32_t id, std::optional<std::uint64_t> probe) const;
    // Whether a probe has answered for the built-in panel since it came on screen.
    bool extendedRangeUnknown(std::uint32_t id) const;

    // The published views, built from the spells.
    std::map<std::uint32_t, double> levels() const;
    std::set<std::uint32_t> softwareIDs() const;
    std::set<std::uint32_t> extendedCapableIDs() const;
    std::map<std::uint32_t, DDCControlsReport> ddcReports() const;
    std::map<std::uint32_t, double> observedHardware() const;
    std::set<std::uint32_t> pending() const;
    std::map<std::uint32_t, std::int64_t> ddcBrightnessMaximum() const;

  private:
    template <typename Value, typename Pick> std::map<std::uint32_t, Value> collect(Pick pick) const;
    template <typename Pick> std::set<std::uint32_t> collectIDs(Pick pick) const;

    std::map<std::uint32_t, Record> records_;
    // Queues of displays that left the list or were never in it, until their work is done.
    std::map<std::uint32_t, std::unique_ptr<PooledSerialQueue>> leftQueues_;
    std::uint64_t revisions_ = 0;
    std::uint64_t probes_ = 0;
};

} // namespace kivo
