// No stored value lost: kivo's three stores (the settings file and the display and mouse profile documents)
// under every event that can reach them, against a model of what each file must hold. kivo here is a
// stand-in for the application's writers that writes kivo's real keys with their real kinds, and its
// profile documents through the platform's document functions, as the controllers do.
#include "common/VirtualTime.h"
#include "platform/control/FileFaults.h"
#include "platform/core/FileWatch.h"
#include "platform/core/Paths.h"
#include "platform/core/StateStore.h"
#include "platform/services/UserDefaults.h"
#include "platform/services/UserFiles.h"
#include "support/Property.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kivo::platform {
namespace {

const std::string domain = "com.kivokit.app";

// Every value is a set of named entries: a flag or a text is one entry named "", a set's members have the
// value 1, a positional list's entries are named by their position.
using Entries = std::map<std::string, int>;
using Values = std::map<std::string, Entries>; // by key; a key that is missing is not held at all

enum class Kind { flag, text, dictionary, set, blob, positional, shortcuts };

struct Key {
    const char* name;
    Kind kind;
    std::vector<std::string> entries; // the entry names commands draw from
    int values;                       // entry values are 1 .. values (positions: 0 .. values - 1)
    bool removable;                   // whether an entry can go
    std::optional<Entries> registered;
};

const std::vector<std::string> dockModes = {"off", "hide", "minimize"};
// The first position always holds the last action in order, so no list of sectors is ever in ascending order
// (which would merge as a set).
const std::vector<std::string> actions = {"zoom", "maximize", "left-half", "right-half", "center", "top-half"};

const std::vector<Key>& keys() {
    static const std::vector<Key> all = {
        {"mouseAccelerationDisabled", Kind::flag, {""}, 1, false, Entries{{"", 0}}},
        {"windowDockClickMode", Kind::text, {""}, 3, false, std::nullopt},
        {"KIVODisabledExternalDisplays", Kind::dictionary, {"7", "8", "9"}, 3, true, std::nullopt},
        {"KIVOBrightnessDisabledDisplays", Kind::set, {"display-a", "display-b", "display-c"}, 1, true, std::nullopt},
        {"mouseEnhancementsByDevice", Kind::blob, {"mouse-a", "mouse-b", "mouse-c"}, 3, true, std::nullopt},
        {"windowThrowSectors",
         Kind::positional,
         {"1", "2", "3"},
         static_cast<int>(actions.size()) - 1,
         false,
         Entries{{"0", 0}, {"1", 4}, {"2", 2}, {"3", 3}}},
        {"windowActionShortcuts",
         Kind::shortcuts,
         {"left-half", "right-half", "center"},
         3,
         true,
         Entries{{"left-half", 1}, {"right-half", 2}}},
    };
    return all;
}

const Key& keyNamed(const std::string& name) {
    for (const auto& key : keys())
        if (key.name == name) return key;
    throw std::invalid_argument(name);
}

const std::string flagKey = "mouseAccelerationDisabled";
const std::string textKey = "windowDockClickMode";
const std::string turnedOffKey = "KIVODisabledExternalDisplays";
const std::string enhancementsKey = "mouseEnhancementsByDevice";
const std::string sectorsKey = "windowThrowSectors";

DefaultValue blobOf(const nlohmann::json& document) {
    const auto text = document.dump();
    return DefaultValue::data(DefaultValue::Bytes(text.begin(), text.end()));
}

DefaultValue encode(const Key& key, const Entries& entries) {
    switch (key.kind) {
    case Kind::flag: return DefaultValue::boolean(entries.at("") != 0);
    case Kind::text: return DefaultValue::string(dockModes.at(static_cast<std::size_t>(entries.at("") - 1)));
    case Kind::dictionary: {
        DefaultValue::Dictionary dictionary;
        for (const auto& [name, value] : entries) dictionary[name] = DefaultValue::integer(value);
        return DefaultValue::dictionary(std::move(dictionary));
    }
    case Kind::set: {
        DefaultValue::Array array;
        for (const auto& [name, value] : entries) array.push_back(DefaultValue::string(name));
        return DefaultValue::array(std::move(array));
    }
    case Kind::blob: {
        auto document = nlohmann::json::object();
        for (const auto& [name, value] : entries) document[name] = {{"pointerSpeed", value}, {"smoothScroll", true}};
        return blobOf(document);
    }
    case Kind::positional: {
        DefaultValue::Array array;
        for (const auto& [position, value] : entries)
            array.push_back(DefaultValue::string(actions.at(static_cast<std::size_t>(value))));
        return DefaultValue::array(std::move(array));
    }
    case Kind::shortcuts: {
        auto document = nlohmann::json::object();
        for (const auto& [action, value] : entries)
            document[action] = {{"keyCode", value}, {"label", "K"}, {"modifiers", 0x100000}};
        return blobOf(document);
    }
    }
    return {};
}

Entries decode(const Key& key, const DefaultValue& value) {
    Entries entries;
    auto document = [&] {
        const auto& bytes = value.asData();
        return nlohmann::json::parse(bytes.begin(), bytes.end());
    };
    switch (key.kind) {
    case Kind::flag: entries[""] = value.asBool() ? 1 : 0; break;
    case Kind::text:
        entries[""] =
            static_cast<int>(std::find(dockModes.begin(), dockModes.end(), value.asString()) - dockModes.begin()) + 1;
        break;
    case Kind::dictionary:
        for (const auto& [name, item] : value.asDictionary()) entries[name] = static_cast<int>(item.asInteger());
        break;
    case Kind::set:
        for (const auto& item : value.asArray()) entries[item.asString()] = 1;
        break;
    case Kind::blob: {
        const auto json = document();
        for (const auto& [name, item] : json.items()) entries[name] = item.at("pointerSpeed").get<int>();
        break;
    }
    case Kind::positional:
        for (std::size_t i = 0; i < value.asArray().size(); ++i)
            entries[std::to_string(i)] = static_cast<int>(
                std::find(actions.begin(), actions.end(), value.asArray()[i].asString()) - actions.begin());
        break;
    case Kind::shortcuts: {
        const auto json = document();
        for (const auto& [name, item] : json.items()) entries[name] = item.at("keyCode").get<int>();
        break;
    }
    }
    return entries;
}

// A value with one entry changed (nothing: removed).
Entries changed(Entries entries, const std::string& name, std::optional<int> value) {
    if (value)
        entries[name] = *value;
    else
        entries.erase(name);
    return entries;
}

std::ostream& operator<<(std::ostream& out, const Values& values) {
    out << "{";
    for (const auto& [key, entries] : values) {
        out << key << ": {";
        for (const auto& [name, value] : entries) out << name << ":" << value << " ";
        out << "} ";
    }
    return out << "}";
}

// The profile documents: each a set of parts (the displays' last known settings and the presets; the mouse
// profiles), each a set of named entries. kivo changes only its first part.
enum class Store { displays, mice };
using Document = std::map<std::string, Entries>;

struct DocumentKind {
    const char* file;
    std::vector<std::string> parts;
    std::vector<std::string> entries;
};

const DocumentKind& kindOf(Store store) {
    static const DocumentKind displays{
        "display-profiles.json", {"lastKnown", "presets"}, {"built-in", "ext-1", "ext-2"}};
    static const DocumentKind mice{"mouse-profiles.json", {"profiles"}, {"Default", "Work", "Games"}};
    return store == Store::displays ? displays : mice;
}

const char* nameOf(Store store) { return store == Store::displays ? "the display profiles" : "the mouse profiles"; }

std::string presetID(const std::string& name) {
    return name == "built-in"
               ? "0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3"
               : (name == "ext-1" ? "1A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3" : "2A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3");
}

std::string documentText(Store store, const Document& document) {
    nlohmann::json json = {{"version", 1}};
    auto part = [&](const std::string& name) {
        auto it = document.find(name);
        return it == document.end() ? Entries() : it->second;
    };
    if (store == Store::displays) {
        json["lastKnown"] = nlohmann::json::object();
        for (const auto& [key, value] : part("lastKnown")) json["lastKnown"][key] = {{"brightness", value / 10.0}};
        json["presets"] = nlohmann::json::array();
        for (const auto& [name, value] : part("presets"))
            json["presets"].push_back({{"id", presetID(name)},
                                       {"name", name + " " + std::to_string(value)},
                                       {"displays", nlohmann::json::object()}});
    } else {
        json["profiles"] = nlohmann::json::object();
        for (const auto& [name, value] : part("profiles")) json["profiles"][name] = {{"pointerSpeed", value}};
    }
    return json.dump(2) + "\n";
}

std::optional<Document> documentOf(Store store, const nlohmann::json& json) {
    try {
        if (!json.is_object() || json.at("version") != 1) return std::nullopt;
        Document document;
        if (store == Store::displays) {
            for (const auto& [key, value] : json.at("lastKnown").items())
                document["lastKnown"][key] = static_cast<int>(std::lround(value.at("brightness").get<double>() * 10));
            for (const auto& preset : json.at("presets")) {
                const auto name = preset.at("name").get<std::string>();
                const auto space = name.rfind(' ');
                if (space == std::string::npos || presetID(name.substr(0, space)) != preset.at("id"))
                    return std::nullopt;
                document["presets"][name.substr(0, space)] = std::stoi(name.substr(space + 1));
            }
        } else {
            for (const auto& [name, value] : json.at("profiles").items())
                document["profiles"][name] = value.at("pointerSpeed").get<int>();
        }
        std::erase_if(document, [](const auto& part) { return part.second.empty(); });
        return document;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// What a file that is no document of its store reads as.
const Document damagedDocument{{"damaged", {}}};

std::optional<Document> documentOf(Store store, const std::string& text) {
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    return documentOf(store, json);
}

// Entry by entry: what kivo changed since `base` applies over the file's entries.
void mergeEntries(Entries& file, const Entries& base, const Entries& ours) {
    std::set<std::string> names;
    for (const auto& [name, value] : base) names.insert(name);
    for (const auto& [name, value] : ours) names.insert(name);
    for (const auto& name : names) {
        auto was = base.find(name), is = ours.find(name);
        if (was != base.end() && is != ours.end() && was->second == is->second) continue;
        if (is != ours.end())
            file[name] = is->second;
        else
            file.erase(name);
    }
}

// Part by part, entry by entry: what kivo changed since `base` applies over the file's document; with no base,
// all kivo holds joins it.
Document merged(Document file, const std::optional<Document>& base, const Document& kivo) {
    std::set<std::string> parts;
    for (const auto& [part, entries] : kivo) parts.insert(part);
    if (base)
        for (const auto& [part, entries] : *base) parts.insert(part);
    for (const auto& part : parts) {
        mergeEntries(file[part], base && base->contains(part) ? base->at(part) : Entries(),
                     kivo.contains(part) ? kivo.at(part) : Entries());
    }
    std::erase_if(file, [](const auto& part) { return part.second.empty(); });
    return file;
}

// The settings file kept unreadable to a running kivo, for the moment it reads again.
struct Spell {
    Values base; // what kivo had in use for each key: the value it last read, else its registered default
    std::set<std::string> written;
    enum class Choice { none, user, own } choice = Choice::none;
};

struct DocumentModel {
    std::optional<Document> file; // nothing: no file
    bool unreadable = false;
    Document kivo;
    std::optional<Document> base; // what kivo last read or wrote; nothing: neither
    bool known = false;           // the file is the one kivo last read or wrote
    bool pending = false;
    bool writesFail = false; // kivo's writes of the file fail (a full disk)

    // kivo's write: a file changed since kivo last read or wrote it is read first, and what kivo changed
    // since then joins it.
    void write() {
        const bool changedOutside = file && !known;
        if (unreadable && changedOutside) {
            pending = true;
            return;
        }
        if (writesFail) {
            // The write reads the file first: a damaged one is set aside all the same; the document waits.
            if (changedOutside && *file == damagedDocument) file.reset();
            pending = true;
            return;
        }
        // A sound document another process wrote is what kivo holds from then on, with what kivo changed on
        // top; a damaged file is set aside for the last good document kivo holds.
        if (changedOutside && *file != damagedDocument) kivo = merged(*file, base, kivo);
        std::erase_if(kivo, [](const auto& part) { return part.second.empty(); });
        file = kivo;
        known = true;
        base = kivo;
        pending = false;
    }
    // kivo's look at the file while it sits idle: a sound document another process wrote is what kivo holds
    // from then on, with what kivo changed on top.
    void look() {
        if (!file || known || unreadable || *file == damagedDocument) return;
        kivo = merged(*file, base, kivo);
        base = *file;
        known = true;
    }
    void launch() {
        pending = false;
        // A damaged file is set aside, and the store starts empty.
        if (!unreadable && file == damagedDocument) file.reset();
        known = !unreadable && file;
        kivo = known ? *file : Document();
        base = known ? file : std::nullopt;
    }
};

struct Model {
    Values file; // what the settings file holds, and must hold, whenever it can be read
    bool running = true;
    bool unreadable = false;
    bool kivoHasRead = true;
    Values kivo; // what kivo runs on
    std::optional<Spell> spell;
    bool locked = false; // another process holds the settings file's lock
    // Keys kivo wrote while the file read but its lock was held: what kivo had in use when it first wrote
    // each, and what it wrote.
    struct Unsaved {
        std::optional<Entries> base;
        Entries ours;
        bool own = false; // kivo's own choice: gives way to a later one of its own made without the file
    };
    std::map<std::string, Unsaved> unsaved;
    std::map<Store, DocumentModel> documents{{Store::displays, {}}, {Store::mice, {}}};

    static Values registered() {
        Values values;
        for (const auto& key : keys())
            if (key.registered) values[key.name] = *key.registered;
        return values;
    }
    void startSpell() {
        if (spell) return;
        spell = Spell{registered(), {}, Spell::Choice::none};
        if (kivoHasRead)
            for (const auto& [key, entries] : file) spell->base[key] = entries;
    }
    // What kivo has in use for a key it holds no change of: what it last read, else its registered default.
    std::optional<Entries> inUse(const std::string& key) const {
        if (file.contains(key)) return file.at(key);
        const auto& found = keyNamed(key);
        return found.registered;
    }
    // A write of one of kivo's settings. One that fails for a held lock while the file reads waits, and joins
    // the file by what kivo had in use, as the other process may write the file before the lock is let go.
    // A key written back to what kivo had in use (a start-up write of what the file holds, a change taken
    // back; no value is a container without entries) is no change: nothing waits, and a later change starts
    // from what kivo then has in use, which takes in what the other process wrote meanwhile, so the later act
    // is the one that stands.
    void write(const std::string& key, bool own = false) {
        if (spell) {
            spell->written.insert(key);
        } else if (locked) {
            auto& waiting = unsaved.try_emplace(key, Unsaved{inUse(key), {}}).first->second;
            waiting.ours = kivo[key];
            waiting.own = own;
            if (waiting.base.value_or(Entries()) == waiting.ours) unsaved.erase(key);
        } else {
            file[key] = kivo[key];
        }
    }
    // What kivo changed of a key since `kept` joins the file's value, entry by entry.
    void mergeKey(const std::string& key, const std::optional<Entries>& kept, const Entries& ours) {
        if (kept == ours) return; // kivo holds what it had in use
        if (!file.contains(key)) {
            file[key] = ours;
            return;
        }
        mergeEntries(file[key], kept.value_or(Entries()), ours);
    }
    // The file reads again to a running kivo: what kivo changed meanwhile joins the file.
    void endSpell() {
        if (!spell) return;
        const auto before = file;
        const auto held = kivo;
        // Each key kivo wrote joins the file by what kivo had in use when it first wrote it: before the spell,
        // while a held lock kept it from the file, or when the spell began.
        std::map<std::string, std::optional<Entries>> bases;
        for (const auto& [key, waiting] : unsaved) bases[key] = waiting.base;
        for (const auto& key : spell->written)
            if (key != textKey)
                bases.try_emplace(key, spell->base.contains(key) ? std::optional(spell->base.at(key)) : std::nullopt);
        for (const auto& [key, kept] : bases)
            if (key != textKey) mergeKey(key, kept, held.at(key));
        // kivo's own choice without the file gives way to the file's, unless it builds on a user's change
        // that waits for the lock.
        const bool usersWaiting = unsaved.contains(textKey) && !unsaved.at(textKey).own;
        const bool textStands = spell->choice == Spell::Choice::user ||
                                (spell->choice == Spell::Choice::own && (usersWaiting || !file.contains(textKey)));
        if (textStands)
            file[textKey] = kivo[textKey];
        else if (spell->choice == Spell::Choice::none && unsaved.contains(textKey))
            mergeKey(textKey, unsaved.at(textKey).base, held.at(textKey));
        const bool textOwn = spell->choice == Spell::Choice::own ? !usersWaiting
                             : spell->choice == Spell::Choice::none && unsaved.contains(textKey)
                                 ? unsaved.at(textKey).own
                                 : false;
        unsaved.clear();
        spell.reset();
        adoptFile();
        // With the lock still held, what the file will hold waits in memory, each key by its base.
        if (locked) {
            for (const auto& [key, kept] : bases)
                if (key != textKey) unsaved[key] = Unsaved{kept, held.at(key)};
            for (const auto& [key, entries] : file)
                if (!unsaved.contains(key) && (!before.contains(key) || before.at(key) != entries))
                    unsaved[key] = Unsaved{before.contains(key) ? std::optional(before.at(key)) : std::nullopt,
                                           held.contains(key) ? held.at(key) : entries};
            if (unsaved.contains(textKey)) unsaved.at(textKey).own = textOwn;
            file = before;
        }
    }
    void storeUnsaved() {
        if (locked || spell) return;
        for (const auto& [key, waiting] : unsaved) mergeKey(key, waiting.base, waiting.ours);
        unsaved.clear();
    }
    void adoptFile() {
        kivoHasRead = true;
        kivo = registered();
        for (const auto& [key, entries] : file) kivo[key] = entries;
    }
    void launch() {
        running = true;
        if (unreadable) {
            kivoHasRead = false;
            kivo = registered();
            startSpell();
        } else {
            adoptFile();
        }
        // The start-up writes.
        if (!kivo.contains(turnedOffKey)) kivo[turnedOffKey] = {};
        write(flagKey);
        write(turnedOffKey);
        for (auto& [store, document] : documents) document.launch();
    }
    void stop(bool crash) {
        running = false;
        spell.reset(); // what waited in memory goes with the process
        unsaved.clear();
        for (auto& [store, document] : documents) {
            if (!crash && document.pending) document.write();
            document.pending = false;
        }
    }
    // kivo's idle work: held settings stored, a failed document write tried again, a damaged document found.
    void tick() {
        storeUnsaved();
        for (auto& [store, document] : documents) {
            document.look();
            if (document.pending || (document.file == damagedDocument && !document.unreadable)) document.write();
        }
    }
};

enum class File { settings, displays, mice };

struct Kivo {
    struct OwnDocument {
        Document held;
        std::optional<FileStamp> known;
        bool pending = false;
    };

    test::TempMachine machine;
    std::filesystem::path root;
    std::unique_ptr<UserDefaults> defaults;
    int launches = 0;
    Values values; // what kivo runs on
    std::map<Store, OwnDocument> documents;
    std::unique_ptr<test::HeldStateLock> lock; // the settings file's, held by another process
    VirtualScheduler notifications;
    std::vector<std::unique_ptr<FileWatch>> watches;
    std::map<File, int> looks; // by each file's change notification

    Kivo() { launch(); }
    ~Kivo() { stop(); }

    std::filesystem::path settingsFile() const { return stateFile(machine.root(), "defaults/" + domain); }
    // A document's file as the running kivo reaches it (by its own root).
    std::filesystem::path documentFile(Store store) const {
        return resolvePlatformPath(applicationSupportPlatformPath() + "/kivo/" + kindOf(store).file);
    }
    // The same file as other processes reach it.
    std::filesystem::path documentOnMachine(Store store) const {
        return machine.root() / documentFile(store).lexically_relative(std::getenv("KIVO_PLATFORM_ROOT"));
    }

    void readValues() {
        values.clear();
        for (const auto& key : keys()) {
            if (auto stored = defaults->object(key.name))
                values[key.name] = decode(key, *stored);
            else if (key.registered)
                values[key.name] = *key.registered;
        }
    }
    void store(const std::string& key) { defaults->set(key, encode(keyNamed(key), values[key])); }

    void loadDocument(Store store) {
        auto& document = documents[store];
        document = OwnDocument();
        const auto path = documentFile(store);
        std::filesystem::create_directories(path.parent_path());
        try {
            FileStamp stamp;
            auto text = readUserFile(path, &stamp);
            if (!text) return;
            if (auto read = documentOf(store, *text)) {
                document.held = *read;
                document.known = stamp;
                return;
            }
            keepUserFileAside(
                path, [&] { return std::string(kindOf(store).file) + ".unreadable-" + std::to_string(launches); });
        } catch (const FileError&) {
            // Read later by the next write, which merges what kivo holds with it.
        }
    }
    static UserDocumentForm form(Store store) {
        return [store](const nlohmann::json& json) -> std::optional<std::string> {
            auto read = documentOf(store, json);
            if (!read) return std::nullopt;
            return documentText(store, *read);
        };
    }
    // What a store holds from now on, as the store is handed it.
    UserDocumentAdopt adopt(Store store) {
        return [this, store](const std::string& text) {
            if (auto read = documentOf(store, text)) documents[store].held = *read;
        };
    }
    void writeDocument(Store store) {
        auto& document = documents[store];
        try {
            writeUserDocument(
                documentFile(store), documentText(store, document.held), 0600, PermissionFailure::ignored,
                &document.known,
                [store, n = 0]() mutable { return std::string(kindOf(store).file) + ".aside-" + std::to_string(++n); },
                {}, form(store), adopt(store));
            document.pending = false;
        } catch (const FileError&) {
            document.pending = true;
        }
    }

    // A new process: it reaches the same machine by a path of its own, so nothing of an earlier one's
    // memory is shared.
    void launch() {
        root =
            machine.root().parent_path() / (machine.root().filename().string() + "-run" + std::to_string(++launches));
        std::filesystem::create_directory_symlink(machine.root(), root);
        setenv("KIVO_PLATFORM_ROOT", root.c_str(), 1);
        defaults = std::make_unique<UserDefaults>(domain);
        std::map<std::string, DefaultValue> registered;
        for (const auto& key : keys())
            if (key.registered) registered[key.name] = encode(key, *key.registered);
        defaults->registerDefaults(registered);
        readValues();
        if (!values.contains(turnedOffKey)) values[turnedOffKey] = {};
        store(flagKey);
        store(turnedOffKey);
        for (auto store : {Store::displays, Store::mice}) loadDocument(store);
        watchFiles();
    }
    void stop() {
        watches.clear();
        notifications.runUntilIdle();
        defaults.reset();
        std::error_code error;
        std::filesystem::remove(root, error);
        setenv("KIVO_PLATFORM_ROOT", machine.root().c_str(), 1);
    }
    // What kivo does while it sits idle: the settings status's retry of a file that could not be read, with
    // everything that holds settings taking the file's values, and its watch for damage; the stores' retry
    // of a write that failed.
    void tick() {
        if (!defaults) return;
        notifications.runUntilIdle();
        if (defaults->health().unreadable) {
            if (defaults->reread()) readValues();
        } else {
            defaults->lookAtFile();
        }
        const auto health = defaults->health();
        if (health.unsaved || health.damaged) defaults->synchronize();
        // Each store's watch, as for the settings file, and the retry of a failed write.
        for (auto store : {Store::displays, Store::mice}) {
            lookAtDocument(store);
            if (documents[store].pending) writeDocument(store);
        }
    }
    // Each store's look when its file changes, as at the idle tick: the settings status's, and a profile
    // document's, which takes up a sound document also while a failed write waits for its own retry, and
    // leaves a damaged file to that retry.
    void lookAtSettings() {
        if (defaults->health().unreadable) return;
        defaults->lookAtFile();
        if (defaults->health().damaged) defaults->synchronize();
    }
    void lookAtDocument(Store store) {
        auto& document = documents[store];
        if (lookAtUserDocument(
                documentFile(store), document.known, form(store), [&] { return documentText(store, document.held); },
                adopt(store)) &&
            !document.pending)
            writeDocument(store);
    }
    // Each store follows its file by change notification, delivered here when the test lets them run.
    void watchFiles() {
        watches.push_back(std::make_unique<FileWatch>(stateFile(root, "defaults/" + domain), notifications, [this] {
            ++looks[File::settings];
            lookAtSettings();
        }));
        for (auto store : {Store::displays, Store::mice})
            watches.push_back(std::make_unique<FileWatch>(documentFile(store), notifications, [this, store] {
                ++looks[store == Store::displays ? File::displays : File::mice];
                lookAtDocument(store);
            }));
    }
    // Runs what `change` (another process's write) leads to: kivo's look at the file, which the change
    // notification brings. A look that was on its way already reads the file as the write left it too.
    void whenKivoHasLooked(File file, const std::function<void()>& change) {
        const int before = looks[file];
        change();
        if (!test::waitUntil([&] {
                notifications.runUntilIdle();
                return looks[file] > before;
            }))
            RC_FAIL("kivo was never told of the write");
    }
    Values stored() const {
        Values stored;
        const auto state = readState(machine.root(), "defaults/" + domain);
        for (const auto& key : keys())
            if (state.contains(key.name)) stored[key.name] = decode(key, DefaultValue::fromJSON(state[key.name]));
        return stored;
    }
    std::optional<Document> storedDocument(Store store) const {
        const auto path = documentOnMachine(store);
        std::ifstream in(path);
        if (!in) return std::nullopt;
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        auto document = documentOf(store, text);
        return document ? document : Document{{"damaged", {}}};
    }
    void holdLock() {
        lock = std::make_unique<test::HeldStateLock>(stateLockFile(machine.root(), "defaults/" + domain));
    }
    void otherProcessWrites(const std::string& key, const DefaultValue& value) {
        updateState(machine.root(), "defaults/" + domain, [&](nlohmann::json& state) { state[key] = value.toJSON(); });
    }
    // Another process replaces a file as editors do, by a new file renamed over it (a new file, even within
    // the resolution of file times).
    static void replaceFile(const std::filesystem::path& path, const std::string& text) {
        const auto temporary = path.string() + ".other";
        std::ofstream(temporary, std::ios::trunc) << text;
        std::filesystem::rename(temporary, path);
    }
    void otherProcessWritesDocument(Store store, const Document& document) {
        const auto path = documentOnMachine(store);
        std::filesystem::create_directories(path.parent_path());
        replaceFile(path, documentText(store, document));
    }
};

using Command = rc::state::Command<Model, Kivo>;

// Every command ends with kivo's idle tick, then each file must hold what the model says.
template <typename Derived> struct Step : Command {
    void apply(Model& model) const final {
        static_cast<const Derived*>(this)->change(model);
        if (model.running) model.tick();
    }
    void run(const Model& model, Kivo& kivo) const final {
        static_cast<const Derived*>(this)->act(kivo);
        kivo.tick();
        auto expected = model;
        apply(expected);
        auto differs = [](const char* what, const auto& is, const auto& expected) {
            std::ostringstream message;
            message << what << " " << is << ", not " << expected;
            RC_FAIL(message.str());
        };
        if (const auto stored = kivo.stored(); stored != expected.file)
            differs("the settings file holds", stored, expected.file);
        for (auto store : {Store::displays, Store::mice}) {
            const auto& document = expected.documents.at(store);
            if (document.unreadable) continue;
            const auto stored = kivo.storedDocument(store);
            if (stored != document.file)
                differs(kindOf(store).file, stored.value_or(Document{{"no file", {}}}),
                        document.file.value_or(Document{{"no file", {}}}));
        }
        if (expected.running && kivo.values != expected.kivo) differs("kivo runs on", kivo.values, expected.kivo);
    }
};

// One entry of one of kivo's settings, as a page or a controller changes it.
struct Setting {
    std::string key;
    std::string name;
    std::optional<int> value; // nothing: the entry goes
};

rc::Gen<Setting> settingChanges(bool withText) {
    std::vector<std::string> names;
    for (const auto& key : keys())
        if (withText || key.kind != Kind::text) names.push_back(key.name);
    return rc::gen::mapcat(rc::gen::elementOf(names), [](const std::string& name) {
        const auto& key = keyNamed(name);
        const int low = key.kind == Kind::flag ? 0 : 1;
        const int high = key.values;
        auto value = rc::gen::map(rc::gen::inRange(low, high + 1), [](int v) { return std::optional<int>(v); });
        return rc::gen::build<Setting>(
            rc::gen::set(&Setting::key, rc::gen::just(name)),
            rc::gen::set(&Setting::name, rc::gen::elementOf(key.entries)),
            rc::gen::set(&Setting::value, key.removable ? rc::gen::weightedOneOf<std::optional<int>>(
                                                              {{3, value}, {1, rc::gen::just(std::optional<int>())}})
                                                        : value));
    });
}

void show(std::ostream& out, const Setting& setting) {
    out << setting.key;
    if (!setting.name.empty()) out << "[" << setting.name << "]";
    if (setting.value)
        out << " = " << *setting.value;
    else
        out << " removed";
}

struct UserChangesSetting : Step<UserChangesSetting> {
    Setting setting = *settingChanges(false);
    UserChangesSetting() = default;
    explicit UserChangesSetting(Setting setting) : setting(std::move(setting)) {}
    void checkPreconditions(const Model& model) const override { RC_PRE(model.running); }
    void change(Model& model) const {
        model.kivo[setting.key] = changed(model.kivo[setting.key], setting.name, setting.value);
        model.write(setting.key);
    }
    void act(Kivo& kivo) const {
        kivo.values[setting.key] = changed(kivo.values[setting.key], setting.name, setting.value);
        kivo.store(setting.key);
    }
    void show(std::ostream& out) const override {
        out << "the user sets ";
        kivo::platform::show(out, setting);
    }
};

struct UserChoosesText : Step<UserChoosesText> {
    int value = *rc::gen::inRange(1, 4);
    UserChoosesText() = default;
    explicit UserChoosesText(int value) : value(value) {}
    void checkPreconditions(const Model& model) const override { RC_PRE(model.running); }
    void change(Model& model) const {
        model.kivo[textKey] = {{"", value}};
        if (model.spell)
            model.spell->choice = Spell::Choice::user;
        else
            model.write(textKey);
    }
    void act(Kivo& kivo) const {
        kivo.values[textKey] = {{"", value}};
        kivo.store(textKey);
    }
    void show(std::ostream& out) const override { out << "the user chooses " << dockModes[value - 1]; }
};

struct KivoChoosesText : Step<KivoChoosesText> {
    int value = *rc::gen::inRange(1, 4);
    KivoChoosesText() = default;
    explicit KivoChoosesText(int value) : value(value) {}
    void checkPreconditions(const Model& model) const override { RC_PRE(model.running); }
    void change(Model& model) const {
        model.kivo[textKey] = {{"", value}};
        if (!model.spell)
            model.write(textKey, true);
        else if (model.spell->choice == Spell::Choice::none)
            model.spell->choice = Spell::Choice::own;
    }
    void act(Kivo& kivo) const {
        kivo.values[textKey] = {{"", value}};
        UserDefaults::OwnChoice own;
        kivo.store(textKey);
    }
    void show(std::ostream& out) const override { out << "kivo chooses " << dockModes[value - 1] << " by itself"; }
};

struct OtherProcessChangesSetting : Step<OtherProcessChangesSetting> {
    Setting setting = *settingChanges(true);
    OtherProcessChangesSetting() = default;
    explicit OtherProcessChangesSetting(Setting setting) : setting(std::move(setting)) {}
    // The other process may be the one that holds the lock.
    void checkPreconditions(const Model& model) const override { RC_PRE(!model.unreadable); }
    // Another process starts from what the file holds, the positions of a list from kivo's defaults.
    static Entries from(const Values& file, const Key& key) {
        if (file.contains(key.name)) return file.at(key.name);
        return key.kind == Kind::positional ? *key.registered : Entries();
    }
    void change(Model& model) const {
        const auto& key = keyNamed(setting.key);
        model.file[setting.key] = changed(from(model.file, key), setting.name, setting.value);
    }
    void act(Kivo& kivo) const {
        const auto& key = keyNamed(setting.key);
        // The holder of the lock writes under it: let go for the write's own lock, and taken again.
        const bool holding = kivo.lock != nullptr;
        kivo.lock.reset();
        kivo.otherProcessWrites(setting.key,
                                encode(key, changed(from(kivo.stored(), key), setting.name, setting.value)));
        if (holding) kivo.holdLock();
    }
    void show(std::ostream& out) const override {
        out << "another process sets ";
        kivo::platform::show(out, setting);
    }
};

rc::Gen<Store> stores() { return rc::gen::element(Store::displays, Store::mice); }

struct KivoChangesDocument : Step<KivoChangesDocument> {
    Store store = *stores();
    std::string name = *rc::gen::elementOf(kindOf(store).entries);
    std::optional<int> value = *rc::gen::weightedOneOf<std::optional<int>>(
        {{3, rc::gen::map(rc::gen::inRange(1, 4), [](int v) { return std::optional<int>(v); })},
         {1, rc::gen::just(std::optional<int>())}});
    KivoChangesDocument() = default;
    KivoChangesDocument(Store store, std::string name, std::optional<int> value)
        : store(store), name(std::move(name)), value(value) {}
    void checkPreconditions(const Model& model) const override { RC_PRE(model.running); }
    void change(Model& model) const {
        auto& document = model.documents.at(store);
        const auto& part = kindOf(store).parts.front();
        document.kivo[part] = changed(document.kivo[part], name, value);
        std::erase_if(document.kivo, [](const auto& entries) { return entries.second.empty(); });
        document.write();
    }
    void act(Kivo& kivo) const {
        auto& document = kivo.documents[store].held;
        const auto& part = kindOf(store).parts.front();
        document[part] = changed(document[part], name, value);
        std::erase_if(document, [](const auto& entries) { return entries.second.empty(); });
        kivo.writeDocument(store);
    }
    void show(std::ostream& out) const override {
        out << "kivo sets " << nameOf(store) << " " << name;
        if (value)
            out << " = " << *value;
        else
            out << " removed";
    }
};

struct OtherProcessChangesDocument : Step<OtherProcessChangesDocument> {
    Store store = *stores();
    std::string part = *rc::gen::elementOf(kindOf(store).parts);
    std::string name = *rc::gen::elementOf(kindOf(store).entries);
    std::optional<int> value = *rc::gen::weightedOneOf<std::optional<int>>(
        {{3, rc::gen::map(rc::gen::inRange(1, 4), [](int v) { return std::optional<int>(v); })},
         {1, rc::gen::just(std::optional<int>())}});
    OtherProcessChangesDocument() = default;
    OtherProcessChangesDocument(Store store, std::string part, std::string name, std::optional<int> value)
        : store(store), part(std::move(part)), name(std::move(name)), value(value) {}
    void checkPreconditions(const Model& model) const override { RC_PRE(!model.documents.at(store).unreadable); }
    Document next(const std::optional<Document>& file) const {
        auto document = file.value_or(Document());
        document[part] = changed(document[part], name, value);
        std::erase_if(document, [](const auto& entries) { return entries.second.empty(); });
        return document;
    }
    void change(Model& model) const {
        auto& document = model.documents.at(store);
        document.file = next(document.file);
        document.known = false;
    }
    void act(Kivo& kivo) const { kivo.otherProcessWritesDocument(store, next(kivo.storedDocument(store))); }
    void show(std::ostream& out) const override {
        out << "another process sets " << nameOf(store) << " " << part << " " << name;
        if (value)
            out << " = " << *value;
        else
            out << " removed";
    }
};

rc::Gen<File> files() { return rc::gen::element(File::settings, File::displays, File::mice); }

const char* nameOf(File file) {
    switch (file) {
    case File::settings: return "the settings file";
    case File::displays: return "display-profiles.json";
    case File::mice: return "mouse-profiles.json";
    }
    return "";
}

Store storeOf(File file) { return file == File::displays ? Store::displays : Store::mice; }

std::string faultPattern(File file) { return file == File::settings ? domain + ".json" : kindOf(storeOf(file)).file; }

bool unreadable(const Model& model, File file) {
    return file == File::settings ? model.unreadable : model.documents.at(storeOf(file)).unreadable;
}

void setUnreadable(Model& model, File file, bool unreadable) {
    (file == File::settings ? model.unreadable : model.documents.at(storeOf(file)).unreadable) = unreadable;
}

struct FileUnreadable : Step<FileUnreadable> {
    File file = *files();
    FileUnreadable() = default;
    explicit FileUnreadable(File file) : file(file) {}
    void checkPreconditions(const Model& model) const override { RC_PRE(!unreadable(model, file)); }
    void change(Model& model) const {
        setUnreadable(model, file, true);
        if (file == File::settings && model.running) model.startSpell();
    }
    void act(Kivo& kivo) const {
        setFileFault(kivo.machine.root(), {faultPattern(file), FileOperation::read, EIO, std::nullopt});
    }
    void show(std::ostream& out) const override { out << nameOf(file) << " turns unreadable"; }
};

struct FileReadable : Step<FileReadable> {
    File file = *files();
    FileReadable() = default;
    explicit FileReadable(File file) : file(file) {}
    void checkPreconditions(const Model& model) const override { RC_PRE(unreadable(model, file)); }
    void change(Model& model) const {
        setUnreadable(model, file, false);
        if (file == File::settings && model.running) model.endSpell();
    }
    void act(Kivo& kivo) const { clearFileFaults(kivo.machine.root(), faultPattern(file), FileOperation::read); }
    void show(std::ostream& out) const override { out << nameOf(file) << " reads again"; }
};

// kivo's writes of a profile document fail (a full disk), or get through again.
struct DocumentWritesFail : Step<DocumentWritesFail> {
    Store store = *stores();
    bool fail = *rc::gen::arbitrary<bool>();
    DocumentWritesFail() = default;
    DocumentWritesFail(Store store, bool fail) : store(store), fail(fail) {}
    void checkPreconditions(const Model& model) const override { RC_PRE(model.documents.at(store).writesFail != fail); }
    void change(Model& model) const { model.documents.at(store).writesFail = fail; }
    void act(Kivo& kivo) const {
        if (fail)
            setFileFault(kivo.machine.root(), {kindOf(store).file, FileOperation::write, ENOSPC, std::nullopt});
        else
            clearFileFaults(kivo.machine.root(), kindOf(store).file, FileOperation::write);
    }
    void show(std::ostream& out) const override {
        out << "kivo's writes of " << nameOf(store) << (fail ? " fail" : " get through again");
    }
};

// Another process holds the settings file's lock (as `flock` with a long command would), then lets it go.
struct SettingsLockHeld : Step<SettingsLockHeld> {
    void checkPreconditions(const Model& model) const override { RC_PRE(!model.locked); }
    void change(Model& model) const { model.locked = true; }
    void act(Kivo& kivo) const { kivo.holdLock(); }
    void show(std::ostream& out) const override { out << "another process holds the settings file's lock"; }
};

struct SettingsLockReleased : Step<SettingsLockReleased> {
    void checkPreconditions(const Model& model) const override { RC_PRE(model.locked); }
    void change(Model& model) const { model.locked = false; }
    void act(Kivo& kivo) const { kivo.lock.reset(); }
    void show(std::ostream& out) const override { out << "the other process lets the lock go"; }
};

// A profile document replaced by something that is no document of its store while kivo sits idle.
struct DocumentDamaged : Step<DocumentDamaged> {
    Store store = *stores();
    bool json = *rc::gen::arbitrary<bool>();
    DocumentDamaged() = default;
    DocumentDamaged(Store store, bool json) : store(store), json(json) {}
    void checkPreconditions(const Model& model) const override { RC_PRE(model.running); }
    void change(Model& model) const {
        auto& document = model.documents.at(store);
        document.file = damagedDocument;
        document.known = false;
    }
    void act(Kivo& kivo) const {
        const auto path = kivo.documentOnMachine(store);
        std::filesystem::create_directories(path.parent_path());
        Kivo::replaceFile(path, json ? R"([1,"a",null])" : "garbage{");
    }
    void show(std::ostream& out) const override {
        out << nameOf(store) << " turn into " << (json ? "[1,\"a\",null]" : "garbage{") << " while kivo sits idle";
    }
};

struct SettingsDamaged : Step<SettingsDamaged> {
    void checkPreconditions(const Model& model) const override {
        RC_PRE(model.running && !model.unreadable && !model.locked);
    }
    void change(Model&) const {}
    void act(Kivo& kivo) const {
        std::ofstream(kivo.settingsFile(), std::ios::trunc) << "garbage{";
        testing::internal::CaptureStderr();
        kivo.tick(); // within seconds, without a read by kivo
        testing::internal::GetCapturedStderr();
        std::filesystem::remove(kivo.settingsFile().string() + ".damaged");
    }
    void show(std::ostream& out) const override { out << "the settings file is damaged while kivo runs"; }
};

struct FileDamagedAndRepaired : Step<FileDamagedAndRepaired> {
    File file = *files();
    FileDamagedAndRepaired() = default;
    explicit FileDamagedAndRepaired(File file) : file(file) {}
    void change(Model& model) const {
        if (file != File::settings) model.documents.at(storeOf(file)).known = false;
    }
    void act(Kivo& kivo) const {
        const auto path = file == File::settings ? kivo.settingsFile() : kivo.documentOnMachine(storeOf(file));
        std::ifstream in(path);
        if (!in) return;
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        in.close();
        Kivo::replaceFile(path, "garbage{");
        Kivo::replaceFile(path, text);
    }
    void show(std::ostream& out) const override { out << nameOf(file) << " is damaged and repaired at once"; }
};

// Another process writes a store, and the file is damaged shortly after, before kivo's next look: the store
// follows its file as it changes, so what the other process wrote is what kivo holds when the damage comes,
// and what kivo writes in place of the damaged file.
struct OtherProcessWritesThenTheFileIsDamaged : Step<OtherProcessWritesThenTheFileIsDamaged> {
    File file;
    std::optional<OtherProcessChangesSetting> setting;
    std::optional<OtherProcessChangesDocument> document;
    OtherProcessWritesThenTheFileIsDamaged() : file(*files()) {
        if (file == File::settings) {
            setting.emplace();
            return;
        }
        const auto& kind = kindOf(storeOf(file));
        document.emplace(storeOf(file), *rc::gen::elementOf(kind.parts), *rc::gen::elementOf(kind.entries),
                         *rc::gen::weightedOneOf<std::optional<int>>(
                             {{3, rc::gen::map(rc::gen::inRange(1, 4), [](int v) { return std::optional<int>(v); })},
                              {1, rc::gen::just(std::optional<int>())}}));
    }
    explicit OtherProcessWritesThenTheFileIsDamaged(Setting change) : file(File::settings) {
        setting.emplace(std::move(change));
    }
    OtherProcessWritesThenTheFileIsDamaged(Store store, std::string part, std::string name, std::optional<int> value)
        : file(store == Store::displays ? File::displays : File::mice) {
        document.emplace(store, std::move(part), std::move(name), value);
    }
    void checkPreconditions(const Model& model) const override {
        RC_PRE(model.running && !unreadable(model, file));
        // The damage, as a damaged file's own command has it.
        if (file == File::settings) RC_PRE(!model.locked);
    }
    void change(Model& model) const {
        if (file == File::settings) {
            // The settings in use, which kivo writes in place of the damaged file, are what the file held.
            setting->change(model);
            return;
        }
        auto& stored = model.documents.at(storeOf(file));
        document->change(model);
        stored.look();
        DocumentDamaged(storeOf(file), false).change(model);
    }
    void act(Kivo& kivo) const {
        kivo.whenKivoHasLooked(file, [&] {
            if (file == File::settings)
                setting->act(kivo);
            else
                document->act(kivo);
        });
        if (file == File::settings) {
            SettingsDamaged().act(kivo);
        } else {
            Kivo::replaceFile(kivo.documentOnMachine(storeOf(file)), "garbage{");
        }
    }
    void show(std::ostream& out) const override {
        if (file == File::settings)
            setting->show(out);
        else
            document->show(out);
        out << ", and " << nameOf(file) << " is damaged right after";
    }
};

struct Quit : Step<Quit> {
    bool crash = *rc::gen::arbitrary<bool>();
    Quit() = default;
    explicit Quit(bool crash) : crash(crash) {}
    void checkPreconditions(const Model& model) const override { RC_PRE(model.running); }
    void change(Model& model) const { model.stop(crash); }
    void act(Kivo& kivo) const {
        if (!crash) {
            kivo.defaults->synchronize();
            for (auto store : {Store::displays, Store::mice})
                if (kivo.documents[store].pending) kivo.writeDocument(store);
        }
        kivo.stop();
    }
    void show(std::ostream& out) const override { out << (crash ? "kivo crashes" : "kivo quits"); }
};

struct Launch : Step<Launch> {
    void checkPreconditions(const Model& model) const override { RC_PRE(!model.running); }
    void change(Model& model) const { model.launch(); }
    void act(Kivo& kivo) const {
        testing::internal::CaptureStderr();
        kivo.launch();
        testing::internal::GetCapturedStderr();
    }
    void show(std::ostream& out) const override { out << "kivo launches"; }
};

Model startingModel() {
    Model model;
    model.adoptFile();
    model.kivo[turnedOffKey] = {};
    // The first launch's start-up writes.
    model.file[flagKey] = model.kivo[flagKey];
    model.file[turnedOffKey] = {};
    return model;
}

void runSequence(const std::vector<std::shared_ptr<const Command>>& commands) {
    Kivo kivo;
    rc::state::runAll(commands, startingModel(), kivo);
}

TEST(StoredValuesProperty, NoStoredValueIsLost) {
    test::checkProperty(
        [] {
            Kivo kivo;
            rc::state::check(
                startingModel(), kivo,
                rc::state::gen::execOneOfWithArgs<
                    UserChangesSetting, UserChoosesText, KivoChoosesText, OtherProcessChangesSetting,
                    KivoChangesDocument, OtherProcessChangesDocument, FileUnreadable, FileReadable, SettingsDamaged,
                    FileDamagedAndRepaired, SettingsLockHeld, SettingsLockReleased, DocumentDamaged,
                    OtherProcessWritesThenTheFileIsDamaged, DocumentWritesFail, Quit, Launch>());
        },
        300, 30);
}

TEST(StoredValuesProperty, FaultsFoundBeforeHoldAsFixedSequences) {
    using Commands = std::vector<std::shared_ptr<const Command>>;
    auto make = [](auto command) -> std::shared_ptr<const Command> {
        return std::make_shared<decltype(command)>(std::move(command));
    };
    const std::vector<std::pair<const char*, Commands>> sequences = {
        {"a monitor kivo turned off, then a launch with the file unreadable",
         Commands{make(UserChangesSetting({turnedOffKey, "7", 2})), make(Quit(false)),
                  make(FileUnreadable(File::settings)), make(Launch()), make(FileReadable(File::settings))}},
        {"a stored mouse setting, then a launch with the file unreadable",
         Commands{make(Quit(false)), make(OtherProcessChangesSetting({flagKey, "", 1})),
                  make(FileUnreadable(File::settings)), make(Launch()), make(FileReadable(File::settings))}},
        {"a file damaged while kivo sits idle, then a crash",
         Commands{make(UserChoosesText(2)), make(UserChangesSetting({turnedOffKey, "8", 1})), make(SettingsDamaged()),
                  make(Quit(true)), make(Launch())}},
        {"another process writes each store, and the file is damaged right after",
         Commands{make(OtherProcessWritesThenTheFileIsDamaged(Setting{enhancementsKey, "mouse-b", 2})),
                  make(OtherProcessWritesThenTheFileIsDamaged(Store::displays, "presets", "ext-1", 1)),
                  make(OtherProcessWritesThenTheFileIsDamaged(Store::mice, "profiles", "Work", 1)), make(Quit(true)),
                  make(Launch())}},
        {"a user's press while the file cannot be read",
         Commands{make(UserChoosesText(1)), make(FileUnreadable(File::settings)), make(UserChoosesText(2)),
                  make(FileReadable(File::settings))}},
        {"kivo's own choice gives way, a later one over the user's change does not",
         Commands{make(UserChoosesText(1)), make(FileUnreadable(File::settings)), make(KivoChoosesText(3)),
                  make(FileReadable(File::settings)), make(FileUnreadable(File::settings)), make(UserChoosesText(2)),
                  make(KivoChoosesText(3)), make(FileReadable(File::settings))}},
        {"entries kivo never read stay",
         Commands{make(UserChangesSetting({turnedOffKey, "7", 1})), make(Quit(true)),
                  make(FileUnreadable(File::settings)), make(Launch()),
                  make(UserChangesSetting({turnedOffKey, "8", 2})), make(FileReadable(File::settings))}},
        {"a base left over from a spell of kivo's own choices",
         Commands{make(KivoChoosesText(2)), make(FileUnreadable(File::settings)), make(KivoChoosesText(3)),
                  make(FileReadable(File::settings)), make(OtherProcessChangesSetting({textKey, "", 3})),
                  make(UserChoosesText(2))}},
        {"another mouse's record in a data blob, with the file unreadable at launch",
         Commands{make(OtherProcessChangesSetting({enhancementsKey, "mouse-b", 2})), make(Quit(false)),
                  make(FileUnreadable(File::settings)), make(Launch()),
                  make(UserChangesSetting({enhancementsKey, "mouse-a", 1})), make(FileReadable(File::settings))}},
        {"the user's own sectors, with the file unreadable at launch",
         Commands{make(OtherProcessChangesSetting({sectorsKey, "1", 5})), make(Quit(false)),
                  make(FileUnreadable(File::settings)), make(Launch()), make(UserChangesSetting({sectorsKey, "3", 1})),
                  make(FileReadable(File::settings))}},
        {"a preset added outside kivo while kivo changes its own",
         Commands{make(KivoChangesDocument(Store::displays, "built-in", 3)),
                  make(OtherProcessChangesDocument(Store::displays, "presets", "ext-1", 1)),
                  make(KivoChangesDocument(Store::displays, "ext-2", 2))}},
        {"a display profile file damaged while kivo sits idle, then a crash",
         Commands{make(OtherProcessChangesDocument(Store::displays, "presets", "ext-1", 1)), make(Quit(false)),
                  make(Launch()), make(KivoChangesDocument(Store::displays, "built-in", 2)),
                  make(DocumentDamaged(Store::displays, false)), make(Quit(true)), make(Launch())}},
        {"a mouse profile file damaged while kivo sits idle, then a crash",
         Commands{make(KivoChangesDocument(Store::mice, "Work", 3)), make(DocumentDamaged(Store::mice, true)),
                  make(Quit(true)), make(Launch())}},
        {"a held lock keeps kivo's changes until it is let go, also over a spell of the file unreadable",
         Commands{make(SettingsLockHeld()), make(UserChangesSetting({enhancementsKey, "mouse-a", 2})),
                  make(UserChoosesText(2)), make(SettingsLockReleased()), make(SettingsLockHeld()),
                  make(UserChangesSetting({turnedOffKey, "7", 1})), make(FileUnreadable(File::settings)),
                  make(UserChangesSetting({turnedOffKey, "8", 2})), make(SettingsLockReleased()),
                  make(FileReadable(File::settings))}},
        {"another process changes a document, kivo writes, then the document is damaged",
         Commands{make(KivoChangesDocument(Store::displays, "built-in", 3)),
                  make(OtherProcessChangesDocument(Store::displays, "presets", "ext-1", 1)),
                  make(OtherProcessChangesDocument(Store::displays, "lastKnown", "built-in", 2)),
                  make(KivoChangesDocument(Store::displays, "ext-2", 2)), make(DocumentDamaged(Store::displays, false)),
                  make(OtherProcessChangesDocument(Store::mice, "profiles", "Work", 1)),
                  make(DocumentDamaged(Store::mice, true)), make(Quit(true)), make(Launch())}},
        {"a profile document unreadable at launch joins the file",
         Commands{make(OtherProcessChangesDocument(Store::displays, "presets", "ext-1", 2)), make(Quit(false)),
                  make(FileUnreadable(File::displays)), make(Launch()),
                  make(KivoChangesDocument(Store::displays, "ext-2", 1)), make(FileReadable(File::displays))}},
        {"kivo's own choice while the lock is held, then another while the file is unreadable, gives way",
         Commands{make(UserChoosesText(1)), make(SettingsLockHeld()), make(KivoChoosesText(1)),
                  make(FileUnreadable(File::settings)), make(KivoChoosesText(2)), make(FileReadable(File::settings)),
                  make(SettingsLockReleased())}},
        {"kivo's own choice while the file is unreadable over a user's that waits for the lock stands",
         Commands{make(UserChoosesText(1)),
                  make(SettingsLockHeld()),
                  make(UserChoosesText(3)),
                  make(FileUnreadable(File::settings)),
                  make(KivoChoosesText(2)),
                  make(FileReadable(File::settings)),
                  make(SettingsLockReleased()),
                  make(SettingsLockHeld()),
                  make(UserChoosesText(3)),
                  make(FileUnreadable(File::settings)),
                  make(KivoChoosesText(2)),
                  make(SettingsLockReleased()),
                  make(FileReadable(File::settings)),
                  make(SettingsLockHeld()),
                  make(FileUnreadable(File::settings)),
                  make(UserChoosesText(1)),
                  make(FileReadable(File::settings)),
                  make(FileUnreadable(File::settings)),
                  make(KivoChoosesText(3)),
                  make(FileReadable(File::settings)),
                  make(SettingsLockReleased())}},
        {"the holder of the lock writes the key kivo's held change waits to store",
         Commands{make(SettingsLockHeld()), make(UserChangesSetting({turnedOffKey, "7", 1})),
                  make(OtherProcessChangesSetting({turnedOffKey, "8", 2})),
                  make(UserChangesSetting({enhancementsKey, "mouse-a", 1})),
                  make(OtherProcessChangesSetting({enhancementsKey, "mouse-b", 2})), make(SettingsLockReleased())}},
        {"a launch sets aside a document of the wrong shape, then another process writes a sound one",
         Commands{make(FileUnreadable(File::displays)), make(DocumentDamaged(Store::displays, true)), make(Quit(false)),
                  make(FileReadable(File::displays)), make(Launch()),
                  make(OtherProcessChangesDocument(Store::displays, "presets", "ext-1", 1)),
                  make(DocumentDamaged(Store::displays, false)), make(FileUnreadable(File::mice)),
                  make(DocumentDamaged(Store::mice, true)), make(Quit(false)), make(FileReadable(File::mice)),
                  make(Launch()), make(OtherProcessChangesDocument(Store::mice, "profiles", "Work", 1)),
                  make(DocumentDamaged(Store::mice, false))}},
        {"another process writes a store while kivo's failed write waits for its retry, and the file is damaged",
         Commands{make(DocumentWritesFail(Store::displays, true)),
                  make(KivoChangesDocument(Store::displays, "built-in", 3)),
                  make(OtherProcessWritesThenTheFileIsDamaged(Store::displays, "presets", "ext-1", 1)),
                  make(DocumentWritesFail(Store::displays, false)), make(DocumentWritesFail(Store::mice, true)),
                  make(KivoChangesDocument(Store::mice, "Games", 2)),
                  make(OtherProcessChangesDocument(Store::mice, "profiles", "Work", 1)),
                  make(DocumentDamaged(Store::mice, false)), make(DocumentWritesFail(Store::mice, false)),
                  make(Quit(true)), make(Launch())}},
        {"a user's change made after another process wrote the key while the lock was held stands",
         Commands{make(Quit(false)), make(SettingsLockHeld()), make(Launch()),
                  make(OtherProcessChangesSetting({turnedOffKey, "7", 1})),
                  make(UserChangesSetting({turnedOffKey, "7", std::nullopt})), make(SettingsLockReleased())}},
        {"a key written back to what kivo had in use holds no change, while another key waits for the lock",
         Commands{make(SettingsLockHeld()), make(UserChangesSetting({enhancementsKey, "mouse-a", 2})),
                  make(UserChangesSetting({turnedOffKey, "7", std::nullopt})),
                  make(OtherProcessChangesSetting({turnedOffKey, "7", 1})),
                  make(UserChangesSetting({turnedOffKey, "7", std::nullopt})), make(SettingsLockReleased())}},
    };
    for (const auto& [what, commands] : sequences) {
        SCOPED_TRACE(what);
        try {
            runSequence(commands);
        } catch (const rc::detail::CaseResult& result) {
            ADD_FAILURE() << result.description;
        }
    }
}

} // namespace
} // namespace kivo::platform
