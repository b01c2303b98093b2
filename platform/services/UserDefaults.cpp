#include "platform/services/UserDefaults.h"

#include "common/Text.h"
#include "platform/core/LockError.h"
#include "platform/core/Machine.h"
#include "platform/core/StateStore.h"
#include "platform/services/Bundle.h"
#include "platform/services/DomainErrors.h"
#include "platform/services/StoredMerge.h"
#include "platform/services/UserFiles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>

namespace kivo::platform {

std::optional<double> DefaultValue::number() const {
    switch (type()) {
    case Type::integer: return static_cast<double>(asInteger());
    case Type::real: return asDouble();
    case Type::float32: return static_cast<double>(asFloat());
    default: return std::nullopt;
    }
}

namespace {
std::string hex(const DefaultValue::Bytes& bytes) {
    return hexOf(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

DefaultValue::Bytes unhex(const std::string& text) {
    auto bytes = bytesOfHex(text);
    if (!bytes) throw std::invalid_argument("not hex digits");
    return DefaultValue::Bytes(bytes->begin(), bytes->end());
}

// JSON has no NaN or infinity; they are stored as strings.
nlohmann::json storedReal(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    return value;
}

double readReal(const nlohmann::json& json) {
    if (json.is_number()) return json.get<double>();
    if (json == "nan") return std::numeric_limits<double>::quiet_NaN();
    if (json == "inf") return std::numeric_limits<double>::infinity();
    if (json == "-inf") return -std::numeric_limits<double>::infinity();
    throw std::invalid_argument("not a number");
}
} // namespace

nlohmann::json DefaultValue::toJSON() const {
    switch (type()) {
    case Type::boolean: return {{"bool", asBool()}};
    case Type::integer: return {{"int", asInteger()}};
    case Type::real: return {{"double", storedReal(asDouble())}};
    case Type::float32: return {{"float", storedReal(static_cast<double>(asFloat()))}};
    case Type::string: return {{"string", asString()}};
    case Type::data: return {{"data", hex(asData())}};
    case Type::array: {
        auto items = nlohmann::json::array();
        for (const auto& item : asArray()) items.push_back(item.toJSON());
        return {{"array", items}};
    }
    case Type::dictionary: {
        auto items = nlohmann::json::object();
        for (const auto& [key, item] : asDictionary()) items[key] = item.toJSON();
        return {{"dict", items}};
    }
    }
    return nullptr;
}

DefaultValue DefaultValue::fromJSON(const nlohmann::json& json) {
    if (!json.is_object() || json.size() != 1) throw std::invalid_argument("a stored value is a one-key object");
    auto first = json.begin();
    const std::string tag = first.key();
    const nlohmann::json& value = first.value();
    if (tag == "bool" && value.is_boolean()) return boolean(value.get<bool>());
    if (tag == "int" && value.is_number_integer()) return integer(value.get<std::int64_t>());
    if (tag == "double") return real(readReal(value));
    if (tag == "float") return float32(static_cast<float>(readReal(value)));
    if (tag == "string" && value.is_string()) return string(value.get<std::string>());
    if (tag == "data" && value.is_string()) return data(unhex(value.get<std::string>()));
    if (tag == "array" && value.is_array()) {
        Array items;
        for (const auto& item : value) items.push_back(fromJSON(item));
        return array(std::move(items));
    }
    if (tag == "dict" && value.is_object()) {
        Dictionary items;
        for (const auto& [key, item] : value.items()) items.emplace(key, fromJSON(item));
        return dictionary(std::move(items));
    }
    throw std::invalid_argument("unknown stored value type \"" + tag + "\"");
}

std::string DefaultValue::describe() const {
    switch (type()) {
    case Type::boolean: return asBool() ? "true" : "false";
    case Type::integer: return std::to_string(asInteger());
    case Type::real: return storedReal(asDouble()).dump();
    case Type::float32: return storedReal(static_cast<double>(asFloat())).dump() + " (float)";
    case Type::string: return nlohmann::json(asString()).dump();
    case Type::data: return "<" + hex(asData()) + ">";
    case Type::array: {
        std::string out = "[";
        for (std::size_t i = 0; i < asArray().size(); ++i) out += (i ? ", " : "") + asArray()[i].describe();
        return out + "]";
    }
    case Type::dictionary: {
        std::string out = "{";
        bool first = true;
        for (const auto& [key, item] : asDictionary()) {
            out += (first ? "" : ", ") + nlohmann::json(key).dump() + ": " + item.describe();
            first = false;
        }
        return out + "}";
    }
    }
    return {};
}

namespace {
struct ObserverEntry {
    std::string domain;
    UserDefaults::Observer callback;               // each write and each value the file changed
    UserDefaults::ReadChangesObserver readChanges; // or: the values the file changed, all at once
    UserDefaults::FaultObserver fault;             // or: any domain's file failing (the domain is empty)
};
std::mutex observersMutex;
std::list<std::weak_ptr<ObserverEntry>>& observers() {
    static auto* list = new std::list<std::weak_ptr<ObserverEntry>>();
    return *list;
}

std::vector<std::shared_ptr<ObserverEntry>> observersOf(const std::string& domain) {
    std::vector<std::shared_ptr<ObserverEntry>> targets;
    {
        std::lock_guard lock(observersMutex);
        for (auto it = observers().begin(); it != observers().end();) {
            if (auto entry = it->lock()) {
                if (entry->domain == domain || (entry->fault && domain.empty())) targets.push_back(entry);
                ++it;
            } else {
                it = observers().erase(it);
            }
        }
    }
    return targets;
}

void notify(const std::string& domain, const std::string& key) {
    for (auto& entry : observersOf(domain))
        if (entry->callback) entry->callback(key);
}

// A file read again is told even when it changed no value: what waited for it to read may go on.
void notifyReadChanges(const std::string& domain, const std::vector<std::string>& keys, bool readAgain) {
    if (keys.empty() && !readAgain) return;
    auto targets = observersOf(domain);
    for (const auto& key : keys)
        for (auto& entry : targets)
            if (entry->callback) entry->callback(key);
    for (auto& entry : targets)
        if (entry->readChanges) entry->readChanges(keys);
}

void notifyFault(const std::string& domain) {
    for (auto& entry : observersOf({}))
        if (entry->fault) entry->fault(domain);
}

thread_local int ownChoiceDepth = 0;

std::string serviceName(const std::string& domain) { return "defaults/" + domain; }

std::mutex registeredMutex;
// Values registered per domain and key, for the whole process.
using Registered = std::map<std::string, std::map<std::string, nlohmann::json>>;
Registered& registeredDefaults() {
    static auto* registered = new Registered();
    return *registered;
}
Registered& registeredEntryDefaults() {
    static auto* registered = new Registered();
    return *registered;
}

std::optional<nlohmann::json> registeredIn(const Registered& registered, const std::string& domain,
                                           const std::string& key) {
    std::lock_guard lock(registeredMutex);
    auto values = registered.find(domain);
    if (values == registered.end()) return std::nullopt;
    auto value = values->second.find(key);
    if (value == values->second.end()) return std::nullopt;
    return value->second;
}

std::optional<nlohmann::json> registeredDefault(const std::string& domain, const std::string& key) {
    return registeredIn(registeredDefaults(), domain, key);
}

std::optional<nlohmann::json> registeredEntryDefault(const std::string& domain, const std::string& key) {
    return registeredIn(registeredEntryDefaults(), domain, key);
}

// The stored form of a domain's values: a dictionary, an array, and a data blob that holds a JSON document
// merge entry by entry.
class TaggedForm final : public StoredForm {
  public:
    std::optional<Opened> open(const nlohmann::json& value) const override {
        if (!value.is_object() || value.size() != 1) return std::nullopt;
        const auto first = value.begin();
        const auto& tag = first.key();
        const auto& items = first.value();
        if (tag == "dict" && items.is_object()) return Opened{true, items, this};
        if (tag == "array" && items.is_array()) return Opened{false, items, this};
        if (tag != "data" || !items.is_string()) return std::nullopt;
        auto bytes = bytesOfHex(items.get<std::string>());
        if (!bytes) return std::nullopt;
        auto document = nlohmann::json::parse(*bytes, nullptr, false);
        if (!document.is_object() && !document.is_array()) return std::nullopt;
        const bool dictionary = document.is_object();
        return Opened{dictionary, std::move(document), &documentForm()};
    }
    nlohmann::json close(const nlohmann::json& like, nlohmann::json items) const override {
        const auto tag = like.begin().key();
        if (tag == "data") return {{"data", hexOf(items.dump())}};
        return {{tag, std::move(items)}};
    }
};

const StoredForm& taggedForm() {
    static const TaggedForm form;
    return form;
}

// What this process holds of one domain file: the values it last read, the changes not yet stored and
// how the file fared. Keyed by the file, so each machine has its own.
struct DomainMemory {
    std::mutex mutex;
    std::string domain;
    StateSnapshot lastRead;
    // The document the file held when it last read again after it could not be read, with nothing of kivo's on it.
    StateSnapshot readAgain;
    bool cleared = false;                                      // removeAll before the held changes
    std::map<std::string, std::optional<nlohmann::json>> held; // nothing: removed
    // What kivo had in use for each held key when it first held a change of it, and the keys of those taken
    // while the file could not be read.
    std::map<std::string, Stored> base;
    std::set<std::string> unreadBases;
    // By held key, the entries kivo chose by itself while the file could not be read, and those changed
    // otherwise: a key that holds a record per device holds choices of both kinds side by side.
    std::map<std::string, std::vector<StoredPath>> ownChoices;
    std::map<std::string, std::vector<StoredPath>> otherChanges;
    UserDefaults::Health health;
    DomainErrors errors;
    // Whether this process's readers have been given the domain (the file's values, or none while it was
    // damaged): from then on, a valid document that differs from the one held is news to those who hold what
    // they read.
    bool viewed = false;
    // The keys whose values changed under the readers without a write of this process (another process wrote
    // the file, or put a file set aside back), not yet told: a read finds them on any thread, and they are
    // told at the next look at the file, where followers may act on them.
    std::set<std::string> untold;

    bool holds() const { return cleared || !held.empty(); }
    bool failing() const { return health.unreadable || health.damaged; }
    // What kivo runs on for a key, with what it holds of it.
    Stored current(const std::string& key) const {
        if (auto it = held.find(key); it != held.end()) return it->second;
        return cleared ? Stored() : inUse(key);
    }
    // The entries one write changed, as kivo's own choices or not. A choice kivo makes by itself never
    // takes an entry over from a change made otherwise; a change made otherwise takes it over from kivo.
    // A plain value written again as it stands is written again by its writer.
    void noteChanges(const std::string& key, const Stored& before, const Stored& after, bool own) {
        auto changed = changedEntries(before, after, taggedForm(), storedShapeOf(domain, key));
        if (changed.empty() && !own && before && !taggedForm().open(*before)) changed.push_back({});
        auto& mine = ownChoices[key];
        auto& others = otherChanges[key];
        for (const auto& entry : changed) {
            const auto overlaps = [&](const StoredPath& other) { return overlapping(entry, other); };
            const bool taken = std::any_of(others.begin(), others.end(), overlaps);
            std::erase_if(mine, overlaps);
            if (own && !taken)
                mine.push_back(entry);
            else
                others.push_back(entry);
        }
    }
    // The file reads again: its values win over every choice kivo made without them, entry by entry. A choice
    // of a whole key that gives way is dropped with its base: a later change of the key starts from the file.
    void settleOwnChoices(const nlohmann::json& file) {
        const auto withTheirs = namesOfChoicesGivingWay(file);
        for (const auto& [key, entries] : ownChoices) {
            auto found = file.find(key);
            if (found == file.end()) {
                // Nothing in the file to give way to, but a name of kivo's own choice goes with it.
                if (withTheirs.contains(key)) dropHeld(key);
                continue;
            }
            for (const auto& entry : entries) {
                if (entry.empty()) {
                    dropHeld(key);
                    break;
                }
                const auto theirs = storedEntry(*found, entry, taggedForm());
                if (!theirs) continue;
                if (auto it = held.find(key); it != held.end())
                    it->second = withStoredEntry(it->second, entry, theirs, taggedForm());
                if (auto it = base.find(key); it != base.end())
                    it->second = withStoredEntry(it->second, entry, theirs, taggedForm());
            }
        }
        ownChoices.clear();
        // A change made otherwise that still waits (a lock held) stays one: a later choice of kivo's builds on it.
        std::erase_if(otherChanges, [&](const auto& entry) { return !held.contains(entry.first); });
    }
    // The keys that name what another key chose (see StoredShape::names) whose value is kivo's own choice, of a choice
    // of kivo's own that the file's value takes over: the name was of kivo's choice, and the file may hold none.
    std::set<std::string> namesOfChoicesGivingWay(const nlohmann::json& file) const {
        const auto wholeOwn = [&](const std::string& key) {
            auto it = ownChoices.find(key);
            return it != ownChoices.end() && std::any_of(it->second.begin(), it->second.end(),
                                                         [](const StoredPath& entry) { return entry.empty(); });
        };
        std::set<std::string> names;
        for (const auto& [key, ignored] : ownChoices) {
            const auto* shape = storedShapeOf(domain, key);
            if (!shape || shape->names.empty() || !wholeOwn(key) || !wholeOwn(shape->names)) continue;
            auto theirs = file.find(shape->names);
            auto mine = held.find(shape->names);
            if (theirs != file.end() && mine != held.end() && mine->second != *theirs) names.insert(key);
        }
        return names;
    }
    void dropHeld(const std::string& key) {
        held.erase(key);
        base.erase(key);
        unreadBases.erase(key);
    }
    // What kivo runs on for a key it holds no change of: the value it read, else its registered default.
    Stored inUse(const std::string& key) const {
        if (lastRead)
            if (auto it = lastRead->find(key); it != lastRead->end()) return *it;
        return registeredDefault(domain, key);
    }
    void forget() {
        cleared = false;
        held.clear();
        base.clear();
        unreadBases.clear();
        ownChoices.clear();
        otherChanges.clear();
    }
    // A key's base with the entries kivo holds and never read filled in from the key's entry default.
    Stored baseWithEntryDefaults(const std::string& key, const Stored& kept, const Stored& value) const {
        auto entry = registeredEntryDefault(domain, key);
        if (!entry || !value) return kept;
        const auto heldItems = taggedForm().open(*value);
        const auto keptItems = kept ? taggedForm().open(*kept) : std::nullopt;
        if (!heldItems || !heldItems->dictionary || (kept && (!keptItems || !keptItems->dictionary))) return kept;
        auto items = keptItems ? keptItems->items : nlohmann::json::object();
        for (const auto& [name, ignored] : heldItems->items.items())
            if (!items.contains(name)) items[name] = *entry;
        return taggedForm().close(kept ? *kept : *value, std::move(items));
    }
    void apply(nlohmann::json& state) const {
        if (cleared) state = nlohmann::json::object();
        for (const auto& [key, value] : held) {
            auto kept = base.find(key);
            Stored file;
            if (auto it = state.find(key); it != state.end()) file = *it;
            const auto merged = kept == base.end() ? value
                                                   : mergeStored(file, baseWithEntryDefaults(key, kept->second, value),
                                                                 value, taggedForm(), storedShapeOf(domain, key));
            if (merged)
                state[key] = *merged;
            else
                state.erase(key);
        }
    }
};

std::mutex memoriesMutex;
std::map<std::string, std::unique_ptr<DomainMemory>>& memories() {
    static auto* memories = new std::map<std::string, std::unique_ptr<DomainMemory>>();
    return *memories;
}

DomainMemory& memoryOf(const std::filesystem::path& file, const std::string& domain) {
    std::lock_guard lock(memoriesMutex);
    auto& memory = memories()[file.string()];
    if (!memory) {
        memory = std::make_unique<DomainMemory>();
        memory->domain = domain;
    }
    return *memory;
}

std::filesystem::path domainFile(const std::string& domain) { return stateFile(machineRoot(), serviceName(domain)); }

// The machine's file faults see the domain file by its name, in the user's preferences folder.
void takeFileFault(FileOperation operation, const std::filesystem::path& file) {
    const int error = userFileFaults()(operation, file);
    if (!error) return;
    const char* verb = operation == FileOperation::read ? "Cannot read " : "Cannot write ";
    throw FileError(verb + file.string() + ": " + std::strerror(error), error);
}

// The system's error number behind a failed read or write of a domain file; 0 when there is none.
int errorNumberOf(const std::exception& error) {
    if (const auto* file = dynamic_cast<const FileError*>(&error)) return file->error();
    if (const auto* lock = dynamic_cast<const LockError*>(&error)) return lock->error();
    return 0;
}

const StateSnapshot& emptyDomain() {
    static const StateSnapshot empty = std::make_shared<const nlohmann::json>(nlohmann::json::object());
    return empty;
}

// What readers in this process see: the file's values (or the last ones read) under the held changes.
StateSnapshot viewOf(const StateSnapshot& state, const DomainMemory& memory) {
    if (!memory.holds()) return state;
    auto held = std::make_shared<nlohmann::json>(*state);
    memory.apply(*held);
    return held;
}

// While the file cannot be read, readers see the last values read, or none.
StateSnapshot unreadableView(const DomainMemory& memory) {
    return viewOf(memory.lastRead ? memory.lastRead : emptyDomain(), memory);
}

std::vector<std::string> changedKeys(const nlohmann::json& before, const nlohmann::json& after) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : before.items()) {
        auto it = after.find(key);
        if (it == after.end() || *it != value) keys.push_back(key);
    }
    for (const auto& [key, value] : after.items())
        if (!before.contains(key)) keys.push_back(key);
    return keys;
}

// What this process holds of a domain's file, and the file; nothing when the machine has no place for it.
DomainMemory* memoryOfDomain(const std::string& domain, std::filesystem::path& file) {
    try {
        file = domainFile(domain);
    } catch (const std::exception&) {
        return nullptr;
    }
    return &memoryOf(file, domain);
}

// What the readers saw before `after` became what the memory holds of the file: the keys whose values
// differ join those still to be told.
void noteUntold(DomainMemory& memory, const nlohmann::json& seen, const nlohmann::json& after) {
    for (auto& key : changedKeys(seen, after)) memory.untold.insert(std::move(key));
}

// What this process's readers see of the memory before a read or write replaces what it holds.
StateSnapshot seenByReaders(const DomainMemory& memory) {
    return viewOf(memory.lastRead ? memory.lastRead : emptyDomain(), memory);
}

// Reads the domain file into the memory, with its lock held; throws what stops the read, but a damaged
// file, which reads as the values last read (empty when none were: kivo starts on its defaults). A valid
// document that differs from the one held (another process wrote it) becomes what the memory holds, with
// kivo's held changes still on top, and what changed under the readers waits to be told.
StateSnapshot readFile(const std::string& domain, const std::filesystem::path& file, DomainMemory& memory) {
    try {
        takeFileFault(FileOperation::read, file);
        auto state = readStateSnapshot(serviceName(domain));
        if (memory.viewed && state != memory.lastRead)
            noteUntold(memory, *seenByReaders(memory), *viewOf(state, memory));
        memory.lastRead = state;
        memory.health.unreadable.reset();
        memory.health.damaged = false;
        return state;
    } catch (const DamagedStateError&) {
        memory.health.unreadable.reset();
        memory.health.damaged = memory.lastRead != nullptr;
        return memory.lastRead ? memory.lastRead : emptyDomain();
    } catch (const std::exception& error) {
        // Whatever stops the read (an error of the file or its lock, a file too large to hold) leaves the
        // file as it is.
        memory.health.unreadable = error.what();
        memory.errors.unreadable = errorNumberOf(error);
        throw;
    }
}

// A domain damaged before this process read it reads as empty, so every feature takes its default
// values; one damaged later reads as the values in use. One that cannot be read reads as what this
// process last read, and goes on doing so until it is read again on purpose (see UserDefaults::reread),
// so that everything that holds settings takes the file's values at one moment. Either way the changes
// held in memory show through. The domain is the state store's parsed copy, not read again while its file
// stays the same, and copied only to lay held changes over it.
StateSnapshot readDomain(const std::string& domain) {
    std::filesystem::path file;
    auto* found = memoryOfDomain(domain, file);
    if (!found) return emptyDomain();
    auto& memory = *found;
    StateSnapshot view;
    bool failed = false;
    {
        std::lock_guard lock(memory.mutex);
        if (memory.health.unreadable) {
            memory.viewed = true;
            return unreadableView(memory);
        }
        const bool failing = memory.failing();
        try {
            view = viewOf(readFile(domain, file, memory), memory);
        } catch (const std::exception&) {
            view = unreadableView(memory);
        }
        memory.viewed = true;
        failed = !failing && memory.failing();
    }
    if (failed) notifyFault(domain);
    return view;
}

// The file read again after it could not be read: kivo's own choices give way to the file's values, and
// the keys whose values changed under this process's readers wait to be told.
bool rereadDomain(const std::string& domain, bool& readAgain) {
    std::filesystem::path file;
    auto* found = memoryOfDomain(domain, file);
    if (!found) return false;
    auto& memory = *found;
    std::lock_guard lock(memory.mutex);
    if (!memory.health.unreadable) return true;
    const auto before = unreadableView(memory);
    try {
        auto state = readFile(domain, file, memory);
        memory.readAgain = state;
        memory.settleOwnChoices(*state);
        noteUntold(memory, *before, *viewOf(state, memory));
        readAgain = true;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The keys that changed under the readers and were not told yet; told now by the caller.
std::vector<std::string> takeUntold(const std::string& domain) {
    std::filesystem::path file;
    auto* found = memoryOfDomain(domain, file);
    if (!found) return {};
    std::lock_guard lock(found->mutex);
    std::vector<std::string> keys(found->untold.begin(), found->untold.end());
    found->untold.clear();
    return keys;
}

std::optional<std::filesystem::path> keepDamagedDomainAside(const std::string& domain, DomainMemory& memory) {
    auto root = machineRoot();
    auto kept = keepDamagedStateAside(root, serviceName(domain));
    if (kept) {
        memory.health.keptAside = kept;
        // The one trace of the old file, in the log of whichever process replaces it.
        std::fprintf(stderr, "%s: The user defaults file %s was damaged; it was kept as %s\n",
                     program_invocation_short_name, stateFile(root, serviceName(domain)).c_str(), kept->c_str());
        std::fflush(stderr);
    }
    return kept;
}

// Stores the held changes with the memory's lock held. A write to a damaged domain first keeps the
// damaged file aside, then starts from the values this process last read (none at launch); a file that
// cannot be read stops the write before anything is written (the state store reads before it writes),
// and so does one that could not be read and has not been read again since.
bool storeHeld(const std::string& domain, const std::filesystem::path& file, DomainMemory& memory) {
    if (!memory.holds() && !memory.health.damaged) return true;
    if (memory.health.unreadable) {
        memory.health.unsaved = memory.health.unreadable;
        memory.errors.unsaved = memory.errors.unreadable;
        return false;
    }
    try {
        takeFileFault(FileOperation::read, file);
    } catch (const std::exception& error) {
        memory.health.unreadable = error.what();
        memory.errors.unreadable = errorNumberOf(error);
        memory.health.unsaved = error.what();
        memory.errors.unsaved = errorNumberOf(error);
        return false;
    }
    try {
        takeFileFault(FileOperation::write, file);
        takeFileFault(FileOperation::rename, file);
        // The write takes in what another process wrote since the last read: news to the readers, as a read's.
        const auto seen = memory.viewed ? seenByReaders(memory) : nullptr;
        bool afresh = false;
        auto change = [&](nlohmann::json& state) {
            // A file damaged while kivo runs starts again from the values kivo runs on, not from nothing.
            if (afresh && memory.lastRead) state = *memory.lastRead;
            memory.apply(state);
        };
        nlohmann::json written;
        try {
            written = updateState(serviceName(domain), change);
        } catch (const DamagedStateError&) {
            if (keepDamagedDomainAside(domain, memory)) memory.health.keptValuesInMemory = memory.lastRead != nullptr;
            afresh = true;
            written = updateState(serviceName(domain), change);
        }
        if (seen) noteUntold(memory, *seen, written);
        memory.forget();
        memory.lastRead = std::make_shared<const nlohmann::json>(std::move(written));
        memory.health.unsaved.reset();
        memory.health.unreadable.reset();
        memory.health.damaged = false;
        return true;
    } catch (const std::exception& error) {
        memory.health.unsaved = error.what();
        memory.errors.unsaved = errorNumberOf(error);
        return false;
    }
}

// Whether the domain file already holds exactly this value (nothing: holds no such key) and nothing waits
// in memory: writing it again would rewrite the whole file for nothing (start-up stores many values that
// are already there).
bool alreadyStored(const std::string& domain, const std::string& key, const std::optional<nlohmann::json>& value) {
    StateSnapshot state;
    try {
        const auto file = domainFile(domain);
        auto& memory = memoryOf(file, domain);
        std::lock_guard lock(memory.mutex);
        if (memory.holds() || memory.health.unreadable || memory.health.unsaved) return false;
        takeFileFault(FileOperation::read, file);
        state = readStateSnapshot(serviceName(domain));
    } catch (const std::exception&) {
        // A damaged or unreadable file: the write decides what happens to it.
        return false;
    }
    auto it = state->find(key);
    return value ? it != state->end() && *it == *value : it == state->end();
}

// Whether a held value changes nothing of its base as the merge sees it: the same value, or none beside a
// container without entries (the merge opens a missing side as an empty container). A plain value is itself.
bool changesNothing(const Stored& base, const Stored& held, const StoredShape* shape) {
    if (base == held) return true;
    if ((base && held) || (shape && shape->plain())) return false;
    const auto opened = taggedForm().open(base ? *base : *held);
    return opened && opened->items.empty();
}

// Holds one change (of `key`, when it names one) in memory, then tries to store everything held. A key
// held while the file cannot be read merges with it by the store's rule once it reads; one its writer marks
// as kivo's own choice (see OwnChoice) gives way, unless it builds on a newer change.
bool change(const std::string& domain, const std::string* key, const std::function<void(DomainMemory&)>& hold) {
    std::filesystem::path file;
    auto* found = memoryOfDomain(domain, file);
    if (!found) return false;
    auto& memory = *found;
    bool stored = false, failed = false;
    {
        std::lock_guard lock(memory.mutex);
        // A write that leaves the domain unsaved is told too: nothing else tries another domain's file again.
        const bool failing = memory.failing() || memory.health.unsaved;
        // Changed again once the file has read, before what was held of it is stored: the change is of what
        // kivo then had in use, so what was held goes to the file first, merged with it by its base.
        if (key && !memory.health.unreadable && memory.unreadBases.contains(*key)) storeHeld(domain, file, memory);
        const bool first = key && !memory.cleared && !memory.held.contains(*key);
        const auto base = first ? memory.inUse(*key) : Stored();
        const auto before = key ? memory.current(*key) : Stored();
        hold(memory);
        stored = storeHeld(domain, file, memory);
        // Whatever kept the change from the file (the file unreadable, a fault or a lock another process held
        // while it read), another process may write the file before it is stored: the change merges with that
        // by what kivo had in use, or it would undo the other process's entries of the same key.
        if (!stored && first) {
            memory.base[*key] = base;
            if (memory.health.unreadable) memory.unreadBases.insert(*key);
        }
        // Written back to what kivo had in use while the file reads (a start-up write of what the file holds, a
        // change taken back), the key holds no change: nothing of it waits, and a later change starts from what kivo
        // then has in use, another process's writes meanwhile included, as a change made at once would.
        if (!stored && key && !memory.cleared && !memory.health.unreadable && memory.base.contains(*key) &&
            changesNothing(memory.base.at(*key), memory.held.at(*key), storedShapeOf(domain, *key))) {
            memory.held.erase(*key);
            memory.base.erase(*key);
            memory.unreadBases.erase(*key);
            memory.ownChoices.erase(*key);
            memory.otherChanges.erase(*key);
            if (!memory.holds() && !memory.health.damaged) memory.health.unsaved.reset();
        } else if (!stored && key) {
            if (memory.health.unreadable) {
                memory.noteChanges(*key, before, memory.current(*key), UserDefaults::OwnChoice::active());
            } else {
                // Made with the file read: kivo's own choice stands as any change does, and a user's change
                // stays one, so a choice kivo makes over it while the file cannot be read builds on it.
                memory.ownChoices.erase(*key);
                memory.otherChanges.erase(*key);
                if (!UserDefaults::OwnChoice::active()) memory.noteChanges(*key, before, memory.current(*key), false);
            }
        }
        failed = !failing && (memory.failing() || memory.health.unsaved);
    }
    if (failed) notifyFault(domain);
    return stored;
}
} // namespace

UserDefaults::UserDefaults(std::string domain) : domain_(std::move(domain)) {}

std::string applicationDomainName() {
    auto identifier = Bundle::main().identifier();
    const auto namesAFile = [](const std::string& name) {
        return !name.empty() && name.front() != '.' && std::all_of(name.begin(), name.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
        });
    };
    return identifier && namesAFile(*identifier) ? *identifier : UserDefaults::applicationDomain;
}

UserDefaults& UserDefaults::standard() {
    // One for each bundle a process has run as (a test may change it); each lasts as long as the process.
    static std::mutex mutex;
    static auto* domains = new std::map<std::string, std::unique_ptr<UserDefaults>>();
    auto domain = applicationDomainName();
    std::lock_guard lock(mutex);
    auto& defaults = (*domains)[domain];
    if (!defaults) defaults = std::make_unique<UserDefaults>(domain);
    return *defaults;
}

std::optional<DefaultValue> UserDefaults::object(const std::string& key) const {
    const auto state = readDomain(domain_);
    auto it = state->find(key);
    if (it == state->end()) return std::nullopt;
    try {
        return DefaultValue::fromJSON(*it);
    } catch (const std::exception&) {
        return std::nullopt; // a damaged value reads as absent
    }
}

namespace {
// Texts convert as whole words, in any case, around spaces: YES/NO, TRUE/FALSE, Y/N, T/F, or a whole
// decimal number (not zero is true). Anything else does not convert.
std::optional<bool> booleanOfText(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\n\r");
    if (first == std::string::npos) return std::nullopt;
    const auto last = text.find_last_not_of(" \t\n\r");
    std::string word = text.substr(first, last - first + 1);
    for (auto& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word == "yes" || word == "true" || word == "y" || word == "t") return true;
    if (word == "no" || word == "false" || word == "n" || word == "f") return false;
    std::size_t digits = word.front() == '+' || word.front() == '-' ? 1 : 0;
    if (digits == word.size()) return std::nullopt;
    bool nonZero = false;
    for (auto i = digits; i < word.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(word[i]))) return std::nullopt;
        nonZero = nonZero || word[i] != '0';
    }
    return nonZero;
}
} // namespace

std::optional<bool> UserDefaults::boolean(const std::string& key) const {
    auto value = object(key);
    if (!value) return std::nullopt;
    switch (value->type()) {
    case DefaultValue::Type::boolean: return value->asBool();
    case DefaultValue::Type::integer: return value->asInteger() != 0;
    case DefaultValue::Type::real:
    case DefaultValue::Type::float32: {
        const double number = *value->number();
        if (std::isnan(number)) return std::nullopt;
        return number != 0;
    }
    case DefaultValue::Type::string: return booleanOfText(value->asString());
    default: return std::nullopt;
    }
}

namespace {
// A whole decimal number, signed or not, around spaces, that fits 64 bits; nothing for anything else.
std::optional<std::int64_t> integerOfText(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\n\r");
    if (first == std::string::npos) return std::nullopt;
    const auto last = text.find_last_not_of(" \t\n\r");
    const char* begin = text.data() + first;
    const char* end = text.data() + last + 1;
    if (*begin == '+' && ++begin != end && *begin == '-') return std::nullopt;
    std::int64_t value = 0;
    auto [stop, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// A number with no fraction that fits 64 bits; nothing for a fraction, NaN or infinity.
std::optional<std::int64_t> integerOfNumber(double number) {
    // 2^63 is exact as a double; everything below it in magnitude converts.
    constexpr double limit = 9223372036854775808.0;
    if (!std::isfinite(number) || std::trunc(number) != number || number < -limit || number >= limit)
        return std::nullopt;
    return static_cast<std::int64_t>(number);
}
} // namespace

std::optional<std::int64_t> UserDefaults::integer(const std::string& key) const {
    auto value = object(key);
    if (!value) return std::nullopt;
    switch (value->type()) {
    case DefaultValue::Type::integer: return value->asInteger();
    case DefaultValue::Type::boolean: return value->asBool() ? 1 : 0;
    case DefaultValue::Type::real:
    case DefaultValue::Type::float32: return integerOfNumber(*value->number());
    case DefaultValue::Type::string: return integerOfText(value->asString());
    default: return std::nullopt;
    }
}

std::optional<double> UserDefaults::number(const std::string& key) const {
    auto value = object(key);
    return value ? value->number() : std::nullopt;
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    auto value = object(key);
    if (!value || value->type() != DefaultValue::Type::string) return std::nullopt;
    return value->asString();
}

std::optional<DefaultValue::Bytes> UserDefaults::data(const std::string& key) const {
    auto value = object(key);
    if (!value || value->type() != DefaultValue::Type::data) return std::nullopt;
    return value->asData();
}

std::map<std::string, DefaultValue> UserDefaults::all() const {
    std::map<std::string, DefaultValue> values;
    const auto state = readDomain(domain_);
    for (const auto& [key, stored] : state->items()) {
        try {
            values.emplace(key, DefaultValue::fromJSON(stored));
        } catch (const std::exception&) {
        }
    }
    return values;
}

std::optional<DefaultValue> UserDefaults::objectWhenReadAgain(const std::string& key) const {
    std::filesystem::path file;
    auto* found = memoryOfDomain(domain_, file);
    if (!found) return std::nullopt;
    std::lock_guard lock(found->mutex);
    if (!found->readAgain) return std::nullopt;
    auto it = found->readAgain->find(key);
    if (it == found->readAgain->end()) return std::nullopt;
    try {
        return DefaultValue::fromJSON(*it);
    } catch (const std::exception&) {
        return std::nullopt; // a damaged value reads as absent
    }
}

bool UserDefaults::fileHolds(const std::string& key) const {
    // A look at the file finds it damaged, or unreadable, since the last read.
    readDomain(domain_);
    std::filesystem::path file;
    auto* found = memoryOfDomain(domain_, file);
    if (!found) return false;
    std::lock_guard lock(found->mutex);
    return !found->failing() && !found->cleared && !found->held.contains(key);
}

std::optional<DefaultValue> UserDefaults::onRecord(const std::string& key) const {
    readDomain(domain_);
    std::filesystem::path file;
    auto* found = memoryOfDomain(domain_, file);
    if (!found) return std::nullopt;
    Stored stored;
    {
        std::lock_guard lock(found->mutex);
        stored = found->inUse(key);
    }
    if (!stored) return std::nullopt;
    try {
        return DefaultValue::fromJSON(*stored);
    } catch (const std::exception&) {
        return std::nullopt; // a damaged value reads as absent
    }
}

bool UserDefaults::set(const std::string& key, const DefaultValue& value) {
    auto stored = value.toJSON();
    bool written = alreadyStored(domain_, key, stored) ||
                   change(domain_, &key, [&](DomainMemory& memory) { memory.held[key] = stored; });
    notify(domain_, key);
    return written;
}

bool UserDefaults::remove(const std::string& key) {
    const bool present = object(key).has_value();
    bool written = alreadyStored(domain_, key, std::nullopt) ||
                   change(domain_, &key, [&](DomainMemory& memory) { memory.held[key] = std::nullopt; });
    if (present) notify(domain_, key);
    return written;
}

bool UserDefaults::removeAll() {
    return change(domain_, nullptr, [](DomainMemory& memory) {
        memory.forget();
        memory.cleared = true;
    });
}

bool UserDefaults::synchronize() {
    reread();
    // A file damaged since the last read is found here, so that it is kept aside for the values in use.
    readDomain(domain_);
    const bool stored = change(domain_, nullptr, [](DomainMemory&) {});
    notifyReadChanges(domain_, takeUntold(domain_), false);
    return stored;
}

void UserDefaults::lookAtFile() const {
    readDomain(domain_);
    notifyReadChanges(domain_, takeUntold(domain_), false);
}

bool UserDefaults::reread() {
    bool readAgain = false;
    const bool read = rereadDomain(domain_, readAgain);
    notifyReadChanges(domain_, takeUntold(domain_), readAgain);
    return read;
}

bool UserDefaults::synchronizeFailedDomains(std::vector<std::pair<std::string, std::string>>* stillFailing) {
    std::filesystem::path folder;
    try {
        folder = domainFile(applicationDomain).parent_path();
    } catch (const std::exception&) {
        return false;
    }
    std::vector<std::string> failed;
    {
        std::lock_guard lock(memoriesMutex);
        for (const auto& [file, memory] : memories()) {
            if (std::filesystem::path(file).parent_path() != folder) continue;
            std::lock_guard memoryLock(memory->mutex);
            if (memory->failing() || memory->health.unsaved) failed.push_back(memory->domain);
        }
    }
    bool all = true;
    for (const auto& domain : failed) {
        UserDefaults defaults(domain);
        defaults.synchronize();
        const auto health = defaults.health();
        const bool fails = health.unreadable || health.unsaved || health.damaged;
        if (fails && stillFailing)
            stillFailing->emplace_back(domain, health.unsaved      ? *health.unsaved
                                               : health.unreadable ? *health.unreadable
                                                                   : "the file is damaged");
        all = all && !fails;
    }
    return all;
}

void UserDefaults::forgetMachineDomains() {
    std::lock_guard lock(memoriesMutex);
    memories().clear();
}

DomainErrors domainErrors(const std::string& domain) {
    try {
        auto& memory = memoryOf(domainFile(domain), domain);
        std::lock_guard lock(memory.mutex);
        DomainErrors errors;
        if (memory.health.unreadable) errors.unreadable = memory.errors.unreadable;
        if (memory.health.unsaved) errors.unsaved = memory.errors.unsaved;
        return errors;
    } catch (const std::exception&) {
        return {};
    }
}

UserDefaults::Health UserDefaults::health() const {
    try {
        auto& memory = memoryOf(domainFile(domain_), domain_);
        std::lock_guard lock(memory.mutex);
        auto health = memory.health;
        health.defaultsInUse = health.unreadable && !memory.lastRead;
        return health;
    } catch (const std::exception& error) {
        Health health;
        health.unreadable = error.what();
        health.defaultsInUse = true;
        return health;
    }
}

std::optional<std::filesystem::path> UserDefaults::keepAsideIfDamaged() {
    auto& memory = memoryOf(domainFile(domain_), domain_);
    std::lock_guard lock(memory.mutex);
    auto kept = keepDamagedDomainAside(domain_, memory);
    if (kept) memory.health.keptValuesInMemory = false;
    return kept;
}

void UserDefaults::registerDefaults(const std::map<std::string, DefaultValue>& values) {
    std::lock_guard lock(registeredMutex);
    auto& registered = registeredDefaults()[domain_];
    for (const auto& [key, value] : values) registered[key] = value.toJSON();
}

void UserDefaults::registerEntryDefault(const std::string& key, const nlohmann::json& entry) {
    std::lock_guard lock(registeredMutex);
    registeredEntryDefaults()[domain_][key] = entry;
}

UserDefaults::Observation UserDefaults::observe(Observer observer) {
    auto entry = std::make_shared<ObserverEntry>(ObserverEntry{domain_, std::move(observer), {}, {}});
    std::lock_guard lock(observersMutex);
    observers().push_back(entry);
    return Observation(entry);
}

UserDefaults::Observation UserDefaults::observeReadChanges(ReadChangesObserver observer) {
    auto entry = std::make_shared<ObserverEntry>(ObserverEntry{domain_, {}, std::move(observer), {}});
    std::lock_guard lock(observersMutex);
    observers().push_back(entry);
    return Observation(entry);
}

UserDefaults::Observation UserDefaults::observeFaults(FaultObserver observer) {
    auto entry = std::make_shared<ObserverEntry>(ObserverEntry{{}, {}, {}, std::move(observer)});
    std::lock_guard lock(observersMutex);
    observers().push_back(entry);
    return Observation(entry);
}

UserDefaults::OwnChoice::OwnChoice() { ++ownChoiceDepth; }
UserDefaults::OwnChoice::~OwnChoice() { --ownChoiceDepth; }
bool UserDefaults::OwnChoice::active() { return ownChoiceDepth > 0; }

} // namespace kivo::platform
