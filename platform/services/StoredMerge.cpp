/*
 * Merges three versions of stored JSON: the file as it is now, the base kivo last knew, and kivo's
 * held value. This lets outside edits survive wherever kivo changed nothing. mergeStored chooses a
 * strategy at each level, from a declared StoredShape or from how the values look: dictionaries by
 * name, record lists by "id", sorted sets by membership, other lists by position, and kivo's value
 * whole when none fits. StoredForm opens a value into items and closes them back. changedEntries,
 * storedEntry and withStoredEntry list, read and replace entries along a StoredPath of names and
 * {"id": ...} steps.
 */
#include "platform/services/StoredMerge.h"

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace kivo::platform {
namespace {

// Opens objects as dictionaries and arrays as lists, with itself as the entries' form; any other
// value is not a container. Closing ignores the original value and returns the items unchanged.
class DocumentForm final : public StoredForm {
  public:
    std::optional<Opened> open(const nlohmann::json& value) const override {
        if (!value.is_object() && !value.is_array()) return std::nullopt;
        return Opened{value.is_object(), value, this};
    }
    nlohmann::json close(const nlohmann::json&, nlohmann::json items) const override { return items; }
};

// A missing name reads as absent, which the merge treats as a deleted entry.
Stored entryOf(const nlohmann::json& items, const std::string& name) {
    auto it = items.find(name);
    return it == items.end() ? Stored() : Stored(*it);
}

// Positions past the end read as absent, so lists of unequal length still merge position by
// position.
Stored itemAt(const nlohmann::json& items, std::size_t index) {
    return index < items.size() ? Stored(items[index]) : Stored();
}

// Each entry by the shape its name has in `shape`; without one, as its values look.
nlohmann::json mergeDictionaries(const nlohmann::json& file, const nlohmann::json& base, const nlohmann::json& held,
                                 const StoredForm& entries, const StoredShape* shape) {
    // Only names in base or held are visited, so names only the file has are kept as copied from
    // it. Example: file {a:1,c:3}, base {a:1} and held {a:2} give {a:2,c:3}.
    std::set<std::string> names;
    for (const auto& [name, value] : base.items()) names.insert(name);
    for (const auto& [name, value] : held.items()) names.insert(name);
    auto merged = file;
    for (const auto& name : names) {
        // An absent result removes the name, so an entry kivo deleted disappears from the file.
        if (auto value = mergeStored(entryOf(file, name), entryOf(base, name), entryOf(held, name), entries,
                                     shape ? &shape->entry(name) : nullptr))
            merged[name] = *value;
        else
            merged.erase(name);
    }
    return merged;
}

// A record's identity: its "id"; nothing for an item that is no record or has none.
Stored identityOf(const nlohmann::json& item, const StoredForm& entries) {
    auto opened = entries.open(item);
    // Only an item that opens as a dictionary can have an identity; one without "id" also yields
    // absent.
    if (!opened || !opened->dictionary) return std::nullopt;
    return entryOf(opened->items, "id");
}

bool allRecords(const nlohmann::json& items, const StoredForm& entries) {
    return std::all_of(items.begin(), items.end(), [&](const nlohmann::json& item) {
        auto opened = entries.open(item);
        return opened && opened->dictionary;
    });
}

bool distinctIdentities(const nlohmann::json& items, const StoredForm& entries) {
    std::vector<nlohmann::json> seen;
    for (const auto& item : items) {
        auto id = identityOf(item, entries);
        // Fails at the first item with no id or with an id already seen; ids compare by JSON
        // equality, so 1 and "1" are distinct.
        if (!id || std::find(seen.begin(), seen.end(), *id) != seen.end()) return false;
        seen.push_back(std::move(*id));
    }
    return true;
}

bool isSet(const nlohmann::json& items, const StoredForm& entries) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Any item that opens as a container disqualifies the list, and each item must be strictly
        // greater than the one before it, so a set holds no duplicates. An empty list qualifies.
        if (entries.open(items[i])) return false;
        if (i > 0 && !(items[i - 1] < items[i])) return false;
    }
    return true;
}

bool contains(const nlohmann::json& items, const nlohmann::json& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

// The file's items without those kivo removed, then those kivo added.
nlohmann::json mergeMembers(const nlohmann::json& file, const nlohmann::json& base, const nlohmann::json& held) {
    auto merged = nlohmann::json::array();
    // Example: file [a,b,c], base [a,b] and held [b,d]. a is dropped because kivo removed it, b
    // and c stay, and then d is appended, giving [b,c,d].
    for (const auto& item : file)
        if (!contains(base, item) || contains(held, item)) merged.push_back(item);
    // An item that both kivo and the file added appears once.
    for (const auto& item : held)
        if (!contains(base, item) && !contains(merged, item)) merged.push_back(item);
    return merged;
}

Stored recordWithIdentity(const nlohmann::json& items, const nlohmann::json& id, const StoredForm& entries) {
    for (const auto& item : items)
        if (identityOf(item, entries) == id) return item;
    return std::nullopt;
}

std::vector<nlohmann::json> identities(const nlohmann::json& items, const StoredForm& entries) {
    std::vector<nlohmann::json> ids;
    // Every identity is dereferenced, so callers first check that each item is a record with an
    // id.
    for (const auto& item : items) ids.push_back(*identityOf(item, entries));
    return ids;
}

bool among(const std::vector<nlohmann::json>& ids, const nlohmann::json& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Whether kivo left the order of its records as it was: those it had keep their order, and those it added
// come after them.
bool keptOrder(const std::vector<nlohmann::json>& base, const std::vector<nlohmann::json>& held) {
    // Example: base [1,2,3] with held [1,3,4] keeps the order. Held [4,1] puts a new record before
    // a kept one, and held [3,1] swaps two records, so both fail.
    std::vector<nlohmann::json> kept, had;
    bool added = false;
    for (const auto& id : held) {
        if (!among(base, id)) {
            added = true;
        } else {
            if (added) return false;
            kept.push_back(id);
        }
    }
    for (const auto& id : base)
        if (among(held, id)) had.push_back(id);
    return kept == had;
}

// Each record merged with kivo's record of the same identity. The order is the file's, with the records kivo
// added last; when kivo moved or inserted records (its order means something, such as the most recent
// first), it is kivo's, with the records only the file has after the one they follow there.
nlohmann::json mergeRecords(const nlohmann::json& file, const nlohmann::json& base, const nlohmann::json& held,
                            const StoredForm& entries, const StoredShape* shape) {
    const auto fileIDs = identities(file, entries), baseIDs = identities(base, entries),
               heldIDs = identities(held, entries);
    auto record = [&](const nlohmann::json& id) {
        return mergeStored(recordWithIdentity(file, id, entries), recordWithIdentity(base, id, entries),
                           recordWithIdentity(held, id, entries), entries, shape);
    };
    auto merged = nlohmann::json::array();
    // Records kivo removed are still visited here, and record() decides whether anything of them
    // remains.
    if (keptOrder(baseIDs, heldIDs)) {
        for (const auto& id : fileIDs)
            if (auto value = record(id)) merged.push_back(std::move(*value));
        for (const auto& id : heldIDs)
            if (!among(fileIDs, id))
                if (auto value = record(id)) merged.push_back(std::move(*value));
        return merged;
    }
    // Example: held [c,a] and file [a,x,b] give the order [c,a,x,b]. x goes right after a, the
    // nearest earlier file record already placed, and b goes after x. A file record with no placed
    // predecessor goes first.
    std::vector<nlohmann::json> order;
    for (const auto& id : heldIDs) order.push_back(id);
    for (std::size_t i = 0; i < fileIDs.size(); ++i) {
        if (among(order, fileIDs[i])) continue;
        auto at = order.begin();
        for (std::size_t j = i; j-- > 0;)
            if (auto before = std::find(order.begin(), order.end(), fileIDs[j]); before != order.end()) {
                at = before + 1;
                break;
            }
        order.insert(at, fileIDs[i]);
    }
    for (const auto& id : order)
        if (auto value = record(id)) merged.push_back(std::move(*value));
    return merged;
}

// Position by position; when the entries left would leave a gap, kivo's list as it stands.
std::optional<nlohmann::json> mergePositions(const nlohmann::json& file, const nlohmann::json& base,
                                             const nlohmann::json& held, const StoredForm& entries,
                                             const StoredShape* shape) {
    auto merged = nlohmann::json::array();
    bool ended = false;
    // Example: file [1,2,3], base [1,2] and held [1]. Position 1 merges to absent because kivo
    // removed it, but position 2 keeps the file's 3. That would leave a gap, so nothing is
    // returned and the caller keeps held.
    const auto length = std::max({file.size(), base.size(), held.size()});
    for (std::size_t i = 0; i < length; ++i) {
        auto value = mergeStored(itemAt(file, i), itemAt(base, i), itemAt(held, i), entries, shape);
        if (!value) {
            ended = true;
        } else {
            if (ended) return std::nullopt;
            merged.push_back(std::move(*value));
        }
    }
    return merged;
}

// The records of a list kept by distinct identities, as the merge takes them; false for any other list.
bool recordList(const nlohmann::json& items, const StoredForm& entries) {
    return allRecords(items, entries) && distinctIdentities(items, entries);
}

// The level a shape describes: a blob that holds a document opens as that document.
const StoredShape& levelOf(const StoredShape& shape) {
    // A document level is a blob whose content has the item's shape, so merging and change
    // tracking descend into that shape.
    return shape.kind == StoredKind::document ? shape.item() : shape;
}

// A value opened as the container its shape declares; nothing when it is not one.
std::optional<StoredForm::Opened> openAs(const nlohmann::json& value, const StoredShape& level,
                                         const StoredForm& form) {
    auto opened = form.open(value);
    // A dictionary shape needs a dictionary value, and every other shape needs a list.
    if (!opened || opened->dictionary != (level.kind == StoredKind::dictionary)) return std::nullopt;
    return opened;
}

// Whether a shape's value is one entry to the merge: a plain value, a set, a positional list.
bool oneEntry(const StoredShape& level) {
    // Values of these kinds are reported as one change when they differ, never entry by entry.
    return level.plain() || level.kind == StoredKind::set || level.kind == StoredKind::positionalList ||
           level.kind == StoredKind::document;
}

void collectChanges(const Stored& before, const Stored& after, const StoredForm& form, StoredPath& at,
                    std::vector<StoredPath>& changed, const StoredShape* shape);

// The changes between two opened containers of one kind, entry by entry (by name, or by record identity);
// `level` gives each entry its declared shape, or none where the value's own look decides.
void collectEntryChanges(const nlohmann::json& was, const nlohmann::json& is, bool dictionary,
                         const StoredForm& entries, StoredPath& at, std::vector<StoredPath>& changed,
                         const StoredShape* level) {
    // Names from both sides are visited in sorted order, each pushed onto the shared path for the
    // recursive call and popped after it.
    if (dictionary) {
        std::set<std::string> names;
        for (const auto& [name, value] : was.items()) names.insert(name);
        for (const auto& [name, value] : is.items()) names.insert(name);
        for (const auto& name : names) {
            at.push_back(name);
            collectChanges(entryOf(was, name), entryOf(is, name), entries, at, changed,
                           level ? &level->entry(name) : nullptr);
            at.pop_back();
        }
        return;
    }
    // Unless both lists are id-keyed record lists, the list changes as a whole.
    if (!recordList(was, entries) || !recordList(is, entries)) {
        changed.push_back(at);
        return;
    }
    // Ids are visited in the old list's order, then the ids only the new list has, each as an
    // {"id": id} step.
    std::vector<nlohmann::json> ids = identities(was, entries);
    for (const auto& id : identities(is, entries))
        if (!among(ids, id)) ids.push_back(id);
    for (const auto& id : ids) {
        at.push_back(nlohmann::json::object({{"id", id}}));
        collectChanges(recordWithIdentity(was, id, entries), recordWithIdentity(is, id, entries), entries, at, changed,
                       level ? &level->item() : nullptr);
        at.pop_back();
    }
}

void collectShapedChanges(const Stored& before, const Stored& after, const StoredForm& form, StoredPath& at,
                          std::vector<StoredPath>& changed, const StoredShape& shape) {
    const auto& level = levelOf(shape);
    const auto from = before && !oneEntry(level) ? openAs(*before, level, form) : std::nullopt;
    const auto to = after && !oneEntry(level) ? openAs(*after, level, form) : std::nullopt;
    // The whole path is one change when the level is one entry, when a present side does not open
    // as declared, or when the two sides' entry forms differ.
    if (oneEntry(level) || (before && !from) || (after && !to) || (from && to && from->entries != to->entries)) {
        changed.push_back(at);
        return;
    }
    // A missing side reads as an empty container, so additions and removals show up as per-entry
    // changes.
    const auto none = level.kind == StoredKind::dictionary ? nlohmann::json::object() : nlohmann::json::array();
    const auto& was = from ? from->items : none;
    const auto& is = to ? to->items : none;
    collectEntryChanges(was, is, level.kind == StoredKind::dictionary, *(to ? to : from)->entries, at, changed, &level);
}

void collectChanges(const Stored& before, const Stored& after, const StoredForm& form, StoredPath& at,
                    std::vector<StoredPath>& changed, const StoredShape* shape) {
    // Equal values, including two absent ones, report nothing.
    if (before == after) return;
    if (shape) return collectShapedChanges(before, after, form, at, changed, *shape);
    const auto from = before ? form.open(*before) : std::nullopt;
    const auto to = after ? form.open(*after) : std::nullopt;
    const auto& kind = to ? to : from;
    // Descending entry by entry needs each present side to open, and both sides to be the same
    // kind with the same entries form. Otherwise the whole path is one change, for example a
    // dictionary replaced by a number.
    const bool containers = kind && (!before || from) && (!after || to) &&
                            (!from || !to || (from->dictionary == to->dictionary && from->entries == to->entries));
    if (!containers) {
        changed.push_back(at);
        return;
    }
    const auto none = kind->dictionary ? nlohmann::json::object() : nlohmann::json::array();
    const auto& was = from ? from->items : none;
    const auto& is = to ? to->items : none;
    collectEntryChanges(was, is, kind->dictionary, *kind->entries, at, changed, nullptr);
}

Stored entryAt(const Stored& value, const StoredPath& path, std::size_t step, const StoredForm& form) {
    // Each step descends one level: a string names a dictionary entry, and an object with "id"
    // picks a record. Any mismatch or missing level gives absent.
    if (step == path.size()) return value;
    if (!value) return std::nullopt;
    const auto opened = form.open(*value);
    if (!opened) return std::nullopt;
    const auto& next = path[step];
    if (next.is_string()) {
        if (!opened->dictionary) return std::nullopt;
        return entryAt(entryOf(opened->items, next.get<std::string>()), path, step + 1, *opened->entries);
    }
    if (opened->dictionary || !next.is_object() || !next.contains("id")) return std::nullopt;
    return entryAt(recordWithIdentity(opened->items, next["id"], *opened->entries), path, step + 1, *opened->entries);
}

Stored placeEntry(const Stored& value, const StoredPath& path, std::size_t step, const Stored& entry,
                  const StoredForm& form) {
    // At the end of the path the value becomes the entry, which means removal when the entry is
    // absent.
    if (step == path.size()) return entry;
    // Intermediate levels are never created: an absent or unopenable value comes back unchanged,
    // and the entry is not placed.
    if (!value) return value;
    const auto opened = form.open(*value);
    if (!opened) return value;
    auto items = opened->items;
    const auto& entries = *opened->entries;
    const auto& next = path[step];
    if (next.is_string()) {
        if (!opened->dictionary) return value;
        const auto name = next.get<std::string>();
        // The rebuilt child goes back through the form's close, so each enclosing level keeps its
        // own encoding.
        if (auto placed = placeEntry(entryOf(items, name), path, step + 1, entry, entries))
            items[name] = *placed;
        else
            items.erase(name);
        return form.close(*value, std::move(items));
    }
    if (opened->dictionary || !next.is_object() || !next.contains("id")) return value;
    const auto& id = next["id"];
    auto at = std::find_if(items.begin(), items.end(),
                           [&](const nlohmann::json& item) { return identityOf(item, entries) == id; });
    if (at == items.end()) {
        // A record the value lacks is added, when it is the entry itself.
        if (step + 1 != path.size() || !entry) return value;
        items.push_back(*entry);
    } else if (auto placed = placeEntry(*at, path, step + 1, entry, entries)) {
        *at = *placed;
    } else {
        items.erase(at);
    }
    return form.close(*value, std::move(items));
}

} // namespace

std::vector<StoredPath> changedEntries(const Stored& before, const Stored& after, const StoredForm& form,
                                       const StoredShape* shape) {
    std::vector<StoredPath> changed;
    StoredPath at;
    // The root path is empty, so a change of the whole value is reported as the single empty path.
    collectChanges(before, after, form, at, changed, shape);
    return changed;
}

Stored storedEntry(const Stored& value, const StoredPath& path, const StoredForm& form) {
    return entryAt(value, path, 0, form);
}

Stored withStoredEntry(const Stored& value, const StoredPath& path, const Stored& entry, const StoredForm& form) {
    return placeEntry(value, path, 0, entry, form);
}

bool overlapping(const StoredPath& one, const StoredPath& other) {
    // True when one path is a prefix of the other, so the empty path overlaps every path and a
    // parent overlaps its entries.
    const auto shared = std::min(one.size(), other.size());
    return std::equal(one.begin(), one.begin() + static_cast<std::ptrdiff_t>(shared), other.begin());
}

const StoredForm& documentForm() {
    // One shared instance, so the entries-form comparisons treat all document-form levels as the
    // same form.
    static const DocumentForm form;
    return form;
}

namespace {
// The three sides of a merge opened alike: the file's items, the base's and kivo's, an absent base or change
// standing for an empty container of the other's kind. Nothing when a side is not a container of that kind:
// the merge then keeps kivo's value whole.
struct OpenedSides {
    // from holds the base's items, to holds kivo's and into holds the file's.
    nlohmann::json from, to, into;
    const StoredForm& entries;
};
template <class Open, class Alike>
std::optional<OpenedSides> openSides(const nlohmann::json& file, const Stored& base, const Stored& held, Open open,
                                     Alike alike) {
    auto heldItems = held ? open(*held) : std::nullopt;
    auto baseItems = base ? open(*base) : std::nullopt;
    // At least one of base and held must be present, and every present side must open. Kivo's
    // side, when present, sets the kind the others must match.
    if ((held && !heldItems) || (base && !baseItems) || (!heldItems && !baseItems)) return std::nullopt;
    const auto& kind = heldItems ? *heldItems : *baseItems;
    auto fileItems = open(file);
    auto same = [&](const std::optional<StoredForm::Opened>& other) { return !other || alike(*other, kind); };
    if (!fileItems || !same(fileItems) || !same(heldItems) || !same(baseItems)) return std::nullopt;
    const auto& entries = *kind.entries;
    auto none = kind.dictionary ? nlohmann::json::object() : nlohmann::json::array();
    // An absent base or held becomes an empty container of that kind; the lambda moves the items
    // out of the opened sides.
    auto items = [&](std::optional<StoredForm::Opened>& side) { return side ? std::move(side->items) : none; };
    auto from = items(baseItems);
    auto to = items(heldItems);
    return OpenedSides{std::move(from), std::move(to), std::move(fileItems->items), entries};
}

// The merged items in the form kivo's value (or the base) had. A container kivo removed stays only for the
// entries kivo did not touch.
Stored closeMerged(nlohmann::json merged, const Stored& base, const Stored& held, const StoredForm& form) {
    // When kivo removed the container and no entry of it survived the merge, it stays removed.
    if (!held && merged.empty()) return std::nullopt;
    return form.close(held ? *held : *base, std::move(merged));
}

// The merge of a value whose shape is declared: each level merges as its shape says, never as it looks.
Stored mergeShaped(const nlohmann::json& file, const Stored& base, const Stored& held, const StoredForm& form,
                   const StoredShape& shape) {
    const auto& level = levelOf(shape);
    // Plain values and blobs are not merged inside, so kivo's changed value wins.
    if (level.plain() || level.kind == StoredKind::document) return held;
    auto sides = openSides(
        file, base, held, [&](const nlohmann::json& value) { return openAs(value, level, form); },
        [](const StoredForm::Opened& one, const StoredForm::Opened& other) { return one.entries == other.entries; });
    if (!sides) return held;
    const auto& [from, to, into, entries] = *sides;

    nlohmann::json merged;
    switch (level.kind) {
    case StoredKind::dictionary: merged = mergeDictionaries(into, from, to, entries, &level); break;
    case StoredKind::set:
        merged = mergeMembers(into, from, to);
        // Set results are sorted so the merged set stays in ascending order.
        std::sort(merged.begin(), merged.end());
        break;
    case StoredKind::positionalList: {
        auto positions = mergePositions(into, from, to, entries, &level.item());
        if (!positions) return held;
        merged = std::move(*positions);
        break;
    }
    case StoredKind::records:
        // Records merge by id only when all three sides are id-keyed record lists; otherwise the
        // list merges by membership.
        if (recordList(from, entries) && recordList(to, entries) && recordList(into, entries))
            merged = mergeRecords(into, from, to, entries, &level.item());
        else
            merged = mergeMembers(into, from, to);
        break;
    // A kind with no merge keeps kivo's value.
    default: return held;
    }
    return closeMerged(std::move(merged), base, held, form);
}
} // namespace

const StoredShape& StoredShape::entry(const std::string& name) const {
    static const StoredShape plainValue;
    // A named field's shape comes first, then the shape shared by all entries, then a plain shape.
    if (auto field = fields.find(name); field != fields.end()) return field->second;
    return entries ? *entries : plainValue;
}

const StoredShape& StoredShape::item() const {
    static const StoredShape plainValue;
    return entries ? *entries : plainValue;
}

Stored mergeStored(const Stored& file, const Stored& base, const Stored& held, const StoredForm& form,
                   const StoredShape* shape) {
    // When kivo changed nothing since the base, the file wins as it is, including its deletions.
    // When the file is absent, kivo's value is used.
    if (held == base) return file;
    if (!file) return held;
    if (shape) return mergeShaped(*file, base, held, form, *shape);
    auto sides = openSides(
        *file, base, held, [&](const nlohmann::json& value) { return form.open(value); },
        [](const StoredForm::Opened& one, const StoredForm::Opened& other) {
            return one.dictionary == other.dictionary && one.entries == other.entries;
        });
    if (!sides) return held;
    const auto& [from, to, into, entries] = *sides;

    nlohmann::json merged;
    // Unshaped lists are tried as id-keyed records, then as records merged by membership, then as
    // sorted sets, then by position.
    if (into.is_object()) {
        merged = mergeDictionaries(into, from, to, entries, nullptr);
    } else if (allRecords(from, entries) && allRecords(to, entries) && allRecords(into, entries)) {
        if (distinctIdentities(from, entries) && distinctIdentities(to, entries) && distinctIdentities(into, entries))
            merged = mergeRecords(into, from, to, entries, nullptr);
        else
            merged = mergeMembers(into, from, to);
    } else if (isSet(from, entries) && isSet(to, entries) && isSet(into, entries)) {
        merged = mergeMembers(into, from, to);
        std::sort(merged.begin(), merged.end());
    } else if (auto positions = mergePositions(into, from, to, entries, nullptr)) {
        merged = std::move(*positions);
    } else {
        // When every fallback fails, kivo's value is kept whole.
        return held;
    }
    return closeMerged(std::move(merged), base, held, form);
}

} // namespace kivo::platform
