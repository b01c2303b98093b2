#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace kivo::platform {

// A stored value; nothing: no such key (or entry).
using Stored = std::optional<nlohmann::json>;

// How a store keeps its values, as far as the merge needs to know: which values are containers whose
// entries merge one by one, and in what form those entries are kept.
class StoredForm {
  public:
    struct Opened {
        bool dictionary = false;             // entries by name; otherwise a list
        nlohmann::json items;                // an object for a dictionary, an array for a list
        const StoredForm* entries = nullptr; // the form the entries are kept in
    };
    virtual ~StoredForm() = default;
    // The container a value is; nothing for a plain value.
    virtual std::optional<Opened> open(const nlohmann::json& value) const = 0;
    // A value of the same kind as `like` (a value this form opens) that holds `items`.
    virtual nlohmann::json close(const nlohmann::json& like, nlohmann::json items) const = 0;
};

// Plain JSON documents (the profile stores): an object is a dictionary, an array a list.
const StoredForm& documentForm();

// What the file's value of a key (or of an entry) becomes under the value kivo holds, given kivo's base:
// the value kivo had in use when it changed it, nothing when it had none. One rule for every store:
// - a value kivo holds unchanged from its base keeps the file's value;
// - a plain value kivo changed (a flag, a number, a text, a blob that holds no document) takes kivo's;
// - a dictionary merges by name; a list of records (dictionaries, each with a distinct "id") by that id,
//   and records without distinct ids by the whole record; a set (plain values in ascending order without
//   repeats, as kivo writes sets) by membership; any other list by position. Each entry kivo changed,
//   added or removed merges by the same rule; an entry kivo never touched stays as the file has it;
// - kivo's change of a value the file no longer holds, or holds as another kind, takes kivo's whole value.
// A list that happens to be ascending without repeats merges as a set, not by position.
Stored mergeStored(const Stored& file, const Stored& base, const Stored& held, const StoredForm& form);

// Where an entry sits in a stored value, as the merge tells entries apart: step by step, a text names an
// entry of a dictionary and {"id": identity} a record of a list of records; no step is the value itself. A
// list of other values (a set, a positional list) is one entry.
using StoredPath = std::vector<nlohmann::json>;
// The entries in which two values differ: the smallest the merge tells apart. A container that one side
// lacks counts as an empty one, so each entry it holds counts on its own.
std::vector<StoredPath> changedEntries(const Stored& before, const Stored& after, const StoredForm& form);
// The entry at a path; nothing when the value holds none there.
Stored storedEntry(const Stored& value, const StoredPath& path, const StoredForm& form);
// The value with the entry at a path set to `entry` (nothing: removed). A value without the containers on
// the way is left as it is.
Stored withStoredEntry(const Stored& value, const StoredPath& path, const Stored& entry, const StoredForm& form);
// Whether one path leads into the other (or both are the same).
bool overlapping(const StoredPath& one, const StoredPath& other);

} // namespace kivo::platform
