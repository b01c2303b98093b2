#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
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

// What a stored value is, as the merge treats it: a plain value (a flag, a number, a text) is one entry; a
// dictionary merges by name, a set by membership, a positional list by position, a list of records by each
// record's "id"; a data blob that holds a document merges as that document.
enum class StoredKind { flag, number, text, dictionary, set, positionalList, records, document };

// The kind of a value and of what it holds, as kivo writes it: declared for each key (see storedShapeOf),
// so the merge never takes a kind from a value.
struct StoredShape {
    StoredKind kind = StoredKind::text;
    // A dictionary's entries of these names.
    std::map<std::string, StoredShape> fields;
    // A dictionary's other entries, each item of a list, the document a blob holds; nothing: plain values.
    std::shared_ptr<const StoredShape> entries;
    // A key that names what another key of the domain chose (the chosen device's name beside its key): that key.
    std::string names;

    static StoredShape flag() { return {StoredKind::flag, {}, nullptr, {}}; }
    static StoredShape number() { return {StoredKind::number, {}, nullptr, {}}; }
    static StoredShape text() { return {StoredKind::text, {}, nullptr, {}}; }
    static StoredShape set() { return {StoredKind::set, {}, nullptr, {}}; }
    static StoredShape nameOf(std::string chosen) { return {StoredKind::text, {}, nullptr, std::move(chosen)}; }
    static StoredShape dictionaryOf(StoredShape entry) { return holding(StoredKind::dictionary, std::move(entry)); }
    static StoredShape fieldsOf(std::map<std::string, StoredShape> fields) {
        return {StoredKind::dictionary, std::move(fields), nullptr, {}};
    }
    static StoredShape positionsOf(StoredShape item) { return holding(StoredKind::positionalList, std::move(item)); }
    static StoredShape recordsOf(StoredShape record) { return holding(StoredKind::records, std::move(record)); }
    static StoredShape documentOf(StoredShape document) { return holding(StoredKind::document, std::move(document)); }
    // The shape of an entry (a field, else every entry); a plain value's when none is declared.
    const StoredShape& entry(const std::string& name) const;
    // The shape of each item of a list; a plain value's when none is declared.
    const StoredShape& item() const;
    bool plain() const { return kind == StoredKind::flag || kind == StoredKind::number || kind == StoredKind::text; }

  private:
    static StoredShape holding(StoredKind kind, StoredShape entries) {
        return {kind, {}, std::make_shared<const StoredShape>(std::move(entries)), {}};
    }
};

// The declared shape of a key of a defaults domain kivo writes; nothing for a key kivo does not write (the
// merge then tells containers from the value, as for the profile documents).
const StoredShape* storedShapeOf(const std::string& domain, const std::string& key);
// Every key of the table, by domain.
std::map<std::string, std::vector<std::string>> storedShapeKeys();

// What the file's value of a key (or of an entry) becomes under the value kivo holds, given kivo's base:
// the value kivo had in use when it changed it, nothing when it had none. One rule for every store:
// - a value kivo holds unchanged from its base keeps the file's value;
// - a plain value kivo changed (a flag, a number, a text, a blob that holds no document) takes kivo's;
// - a dictionary merges by name; a list of records (dictionaries, each with a distinct "id") by that id,
//   and records without distinct ids by the whole record; a set (plain values in ascending order without
//   repeats, as kivo writes sets) by membership; any other list by position. Each entry kivo changed,
//   added or removed merges by the same rule; an entry kivo never touched stays as the file has it;
// - kivo's change of a value the file no longer holds, or holds as another kind, takes kivo's whole value.
// With a shape, each value merges as that shape declares, whatever it looks like: a positional list that
// happens to be ascending merges by position; a value that is not what its shape declares is kivo's whole.
// Without one, the kind is told from the values, and a list that happens to be ascending without repeats
// merges as a set.
Stored mergeStored(const Stored& file, const Stored& base, const Stored& held, const StoredForm& form,
                   const StoredShape* shape = nullptr);

// Where an entry sits in a stored value, as the merge tells entries apart: step by step, a text names an
// entry of a dictionary and {"id": identity} a record of a list of records; no step is the value itself. A
// list of other values (a set, a positional list) is one entry.
using StoredPath = std::vector<nlohmann::json>;
// The entries in which two values differ: the smallest the merge tells apart. A container that one side
// lacks counts as an empty one, so each entry it holds counts on its own.
std::vector<StoredPath> changedEntries(const Stored& before, const Stored& after, const StoredForm& form,
                                       const StoredShape* shape = nullptr);
// The entry at a path; nothing when the value holds none there.
Stored storedEntry(const Stored& value, const StoredPath& path, const StoredForm& form);
// The value with the entry at a path set to `entry` (nothing: removed). A value without the containers on
// the way is left as it is.
Stored withStoredEntry(const Stored& value, const StoredPath& path, const Stored& entry, const StoredForm& form);
// Whether one path leads into the other (or both are the same).
bool overlapping(const StoredPath& one, const StoredPath& other);

} // namespace kivo::platform
