/*
 * Keeps state for each display ID. Each record holds an identity key, some flags, a spell that
 * exists while the display is online, and a serial work queue. applyList rebuilds the records from
 * each new list and returns the IDs whose spell ended; a busy queue of an ID the list dropped is
 * parked in leftQueues_ until it is idle or the ID returns. startProbe numbers the capability
 * probes, and applyProbe uses a built-in spell's first probe number to ignore answers from probes
 * started earlier. The getters gather values from records that have a spell.
 */
#include "displays/DisplayStates.h"

#include <algorithm>
#include <utility>

namespace kivo {

std::vector<std::uint32_t> DisplayStates::applyList(const std::vector<DisplayRecord>& list,
                                                    const std::vector<DisplayRecord>& published) {
    std::vector<std::uint32_t> ended;
    std::map<std::uint32_t, Record> next;
    for (const auto& display : list) {
        const auto id = display.id;
        // When an ID appears twice in the list, its first entry wins.
        if (next.count(id)) continue;
        auto key = display.identityKey();
        Record record;
        if (auto known = records_.find(id); known != records_.end()) {
            record = std::move(known->second);
            records_.erase(known);
            // The old display's spell is reported as ended, and all its fields are reset.
            if (record.identityKey != key) {
                // Another display under the ID: nothing of the one before holds for it but the queue's order.
                if (record.spell) ended.push_back(id);
                Record fresh;
                fresh.queue = std::move(record.queue);
                record = std::move(fresh);
            }
        } else if (auto left = leftQueues_.find(id); left != leftQueues_.end()) {
            // Work still queued for the ID runs before the display's new work.
            record.queue = std::move(left->second);
            leftQueues_.erase(left);
        }
        // A display the pages show keeps its extended capability while offline.
        bool shown = std::any_of(published.begin(), published.end(),
                                 [id](const DisplayRecord& record) { return record.id == id; });
        // Going offline ends the spell, which is reported once in `ended`.
        if (!display.online) {
            if (record.spell) {
                record.spell.reset();
                ended.push_back(id);
            }
            if (!shown) record.extendedCapable = false;
            // A busy queue waits for a later list.
            if (record.queue && record.queue->idle()) record.queue.reset();
        } else if (!record.spell) {
            record.spell.emplace();
        }
        record.identityKey = std::move(key);
        record.builtIn = display.builtin;
        record.online = display.online;
        record.published = shown;
        next.emplace(id, std::move(record));
    }
    // The displays the list no longer names: their records end here, a busy queue after its work.
    std::erase_if(leftQueues_, [](const auto& entry) { return entry.second->idle(); });
    // records_ now holds only IDs the list dropped, because the loop erased each reused entry;
    // their idle queues are destroyed with them.
    for (auto& [id, record] : records_) {
        if (record.spell) ended.push_back(id);
        if (record.queue && !record.queue->idle()) leftQueues_[id] = std::move(record.queue);
    }
    // Pointers returned by find or spell before this call no longer point at the current records.
    records_ = std::move(next);
    return ended;
}

// Null when the ID has no record; the pointer is good only until the next applyList.
DisplayStates::Record* DisplayStates::find(std::uint32_t id) {
    auto record = records_.find(id);
    return record == records_.end() ? nullptr : &record->second;
}

const DisplayStates::Record* DisplayStates::find(std::uint32_t id) const {
    auto record = records_.find(id);
    return record == records_.end() ? nullptr : &record->second;
}

DisplayStates::Spell* DisplayStates::spell(std::uint32_t id) {
    auto* record = find(id);
    return record && record->spell ? &*record->spell : nullptr;
}

const DisplayStates::Spell* DisplayStates::spell(std::uint32_t id) const {
    const auto* record = find(id);
    return record && record->spell ? &*record->spell : nullptr;
}

// For an ID without a record, the slot in leftQueues_ is returned, created empty when absent,
// which is why queueIDs skips empty slots.
std::unique_ptr<PooledSerialQueue>& DisplayStates::queueSlot(std::uint32_t id) {
    if (auto* record = find(id)) return record->queue;
    return leftQueues_[id];
}

std::uint64_t DisplayStates::startProbe() {
    const auto probe = ++probes_;
    // Only built-in displays record a first probe, and a spell keeps the first one issued while it
    // lasts.
    for (auto& [id, record] : records_)
        if (record.builtIn && record.spell && !record.spell->firstProbe) record.spell->firstProbe = probe;
    return probe;
}

bool DisplayStates::probeSpeaksFor(std::uint32_t id, std::optional<std::uint64_t> probe) const {
    const auto* record = find(id);
    if (!record || !record->spell) return false;
    const auto& first = record->spell->firstProbe;
    // True with no probe number or no first probe. Otherwise only a probe numbered at or after the
    // spell's first counts: with first 5, probe 4 does not and probe 5 does.
    return !probe || !first || *first <= *probe;
}

bool DisplayStates::extendedRangeUnknown(std::uint32_t id) const {
    const auto* on = spell(id);
    // True from the first probe after a built-in display came on until an answer that speaks for
    // it arrives.
    return on && on->firstProbe && !on->rangeKnown;
}

DisplayStates::ProbeAnswer DisplayStates::applyProbe(const std::set<std::uint32_t>& capable,
                                                     std::optional<std::uint64_t> probe) {
    ProbeAnswer answer;
    for (auto& [id, record] : records_) {
        bool found = capable.count(id) > 0;
        if (!record.spell) {
            // Without a spell, a published display keeps the capability it had, on top of any this
            // probe reports.
            found = found || (record.extendedCapable && record.published);
        } else if (!probeSpeaksFor(id, probe)) {
            // An answer from an earlier probe is ignored, and the old capability stands.
            found = record.extendedCapable;
        } else if (auto& spell = *record.spell; spell.firstProbe && !spell.rangeKnown) {
            spell.rangeKnown = true;
            answer.answered.insert(id);
            if (std::exchange(spell.held, false)) answer.held.insert(id);
        }
        answer.capabilityChanged = answer.capabilityChanged || found != record.extendedCapable;
        record.extendedCapable = found;
    }
    return answer;
}

std::set<std::uint32_t> DisplayStates::queueIDs() const {
    std::set<std::uint32_t> ids;
    for (const auto& [id, record] : records_)
        if (record.queue) ids.insert(id);
    for (const auto& [id, queue] : leftQueues_)
        if (queue) ids.insert(id);
    return ids;
}

// records_ iterates in ascending ID order, so each value goes in with an end hint; records without
// a spell or with an unset value are skipped.
template <typename Value, typename Pick> std::map<std::uint32_t, Value> DisplayStates::collect(Pick pick) const {
    std::map<std::uint32_t, Value> values;
    for (const auto& [id, record] : records_)
        if (record.spell)
            if (const auto& value = pick(*record.spell)) values.emplace_hint(values.end(), id, *value);
    return values;
}

// Unlike collect, this picks from whole records, whether or not they have a spell.
template <typename Pick> std::set<std::uint32_t> DisplayStates::collectIDs(Pick pick) const {
    std::set<std::uint32_t> ids;
    for (const auto& [id, record] : records_)
        if (pick(record)) ids.insert(ids.end(), id);
    return ids;
}

std::map<std::uint32_t, double> DisplayStates::levels() const {
    return collect<double>([](const Spell& spell) -> const auto& { return spell.level; });
}

std::set<std::uint32_t> DisplayStates::softwareIDs() const {
    return collectIDs([](const Record& record) { return record.spell && record.spell->software; });
}

std::set<std::uint32_t> DisplayStates::extendedCapableIDs() const {
    return collectIDs([](const Record& record) { return record.extendedCapable; });
}

std::map<std::uint32_t, DDCControlsReport> DisplayStates::ddcReports() const {
    return collect<DDCControlsReport>([](const Spell& spell) -> const auto& { return spell.ddcReport; });
}

std::map<std::uint32_t, double> DisplayStates::observedHardware() const {
    return collect<double>([](const Spell& spell) -> const auto& { return spell.observedHardware; });
}

std::set<std::uint32_t> DisplayStates::pending() const {
    return collectIDs([](const Record& record) { return record.spell && record.spell->pending; });
}

std::map<std::uint32_t, std::int64_t> DisplayStates::ddcBrightnessMaximum() const {
    return collect<std::int64_t>([](const Spell& spell) -> const auto& { return spell.ddcBrightnessMaximum; });
}

} // namespace kivo
