/*
 * Keeps a newest-first list of remembered mice, each with the keys whose settings it owns, and
 * stores it as JSON in user defaults. It also stores, per boot, the registry ids seen beside each
 * mouse, and picks which remembered mouse a newly connected key continues. remember and claimKey
 * keep ownership exclusive: once one entry claims a key, that key is erased from every other
 * entry's keys. migrateDeviceKeys walks entries in list order, so the most recently remembered
 * mouse is matched first. moveRecord turns four flags about a store into one action.
 */
#include "mouse/MouseDeviceNames.h"

#include "common/DeviceKeys.h"
#include "common/Json.h"

#include <algorithm>
#include <stdexcept>

namespace kivo {

namespace {
// Moves the key to the front, removing any earlier copy, then cuts the list to keyCapacity; a 21st
// distinct key drops the oldest one.
void addKey(std::vector<std::string>& keys, const std::string& key) {
    std::erase(keys, key);
    keys.insert(keys.begin(), key);
    if (keys.size() > MouseDeviceNames::keyCapacity) keys.resize(MouseDeviceNames::keyCapacity);
}
} // namespace

bool MouseDeviceNames::Entry::owns(const std::string& key) const {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

void MouseDeviceNames::remember(const std::string& key, const std::string& name) {
    // Starting from the known entry keeps its name and owned keys; a new mouse starts with an
    // empty name and no keys.
    Entry entry{key, "", {}};
    if (const auto* known = find(key)) entry = *known;
    if (!name.empty()) entry.name = name;
    addKey(entry.keys, key);
    // Only the entry whose id is the key is removed and reinserted at the front, so its other
    // owned keys move with it; an entry that merely owns the key loses it in claimKey below.
    std::erase_if(entries, [&](const Entry& other) { return other.id == key; });
    entries.insert(entries.begin(), entry);
    // Truncation drops the least recently remembered mouse once there are more than capacity
    // entries.
    if (entries.size() > capacity) entries.resize(capacity);
    // Runs after the insert so the new front entry keeps the key while every other entry gives it
    // up.
    claimKey(key, key);
}

std::optional<std::string> MouseDeviceNames::lookup(const std::string& key) const {
    if (const auto* entry = find(key)) return entry->name;
    return std::nullopt;
}

const MouseDeviceNames::Entry* MouseDeviceNames::find(const std::string& key) const {
    for (const auto& entry : entries)
        if (entry.id == key) return &entry;
    return nullptr;
}

void MouseDeviceNames::replaceKey(const std::string& oldKey, const std::string& newKey, const std::string& name) {
    // Clears any entry already at newKey first, so no two entries share an id after the rename.
    std::erase_if(entries, [&](const Entry& entry) { return entry.id == newKey; });
    auto found = std::find_if(entries.begin(), entries.end(), [&](const Entry& entry) { return entry.id == oldKey; });
    if (found == entries.end()) return;
    // The entry keeps its place in the list and its owned keys; only id and, when given, name
    // change.
    found->id = newKey;
    if (!name.empty()) found->name = name;
}

// An entry not matching id loses the key; when no entry has that id, the key ends up owned by
// none.
void MouseDeviceNames::claimKey(const std::string& id, const std::string& key) {
    for (auto& entry : entries) {
        if (entry.id == id)
            addKey(entry.keys, key);
        else
            std::erase(entry.keys, key);
    }
}

nlohmann::json encodeMouseDeviceNames(const MouseDeviceNames& names) {
    auto entries = nlohmann::json::array();
    for (const auto& entry : names.entries) {
        nlohmann::json item = {{"id", entry.id}, {"name", entry.name}};
        // Example: id "a" with keys ["a"] is written without "keys", while keys ["b", "a"] are
        // written out; decoding turns a missing "keys" back into [id].
        if (entry.keys != std::vector{entry.id}) item["keys"] = entry.keys;
        entries.push_back(std::move(item));
    }
    return {{"entries", entries}};
}

MouseDeviceNames decodeMouseDeviceNames(const nlohmann::json& json) {
    // Throws when the field is absent or not a string, so a partly valid entry fails the whole
    // decode.
    auto text = [](const nlohmann::json& object, const char* key) {
        auto it = object.find(key);
        if (it == object.end() || !it->is_string())
            throw std::invalid_argument(std::string("a remembered mouse has no text ") + key);
        return it->get<std::string>();
    };
    if (!json.is_object() || !json.contains("entries") || !json["entries"].is_array())
        throw std::invalid_argument("the remembered mice have no entries");
    MouseDeviceNames names;
    for (const auto& entry : json["entries"]) {
        if (!entry.is_object()) throw std::invalid_argument("a remembered mouse is not an object");
        // Decoding keeps entries and keys as stored, without applying capacity, keyCapacity or
        // removing duplicates; a present but empty "keys" list leaves the mouse owning nothing.
        MouseDeviceNames::Entry decoded{text(entry, "id"), text(entry, "name"), {}};
        auto keys = entry.find("keys");
        if (keys == entry.end()) {
            decoded.keys = {decoded.id};
        } else {
            if (!keys->is_array()) throw std::invalid_argument("a remembered mouse's keys are not a list");
            for (const auto& key : *keys) {
                if (!key.is_string()) throw std::invalid_argument("a remembered mouse's key is not a text");
                decoded.keys.push_back(key.get<std::string>());
            }
        }
        names.entries.push_back(std::move(decoded));
    }
    return names;
}

std::optional<MouseDeviceNames> loadMouseDeviceNames(platform::UserDefaults& defaults) {
    auto data = defaults.data(mouseMemoryDefaultsKey);
    if (!data) return std::nullopt;
    // Any std::exception from parsing or decoding yields nothing, the same as when no value is
    // stored.
    try {
        return decodeMouseDeviceNames(
            parseJSON(std::string_view(reinterpret_cast<const char*>(data->data()), data->size())));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void saveMouseDeviceNames(platform::UserDefaults& defaults, const MouseDeviceNames& names) {
    std::string text;
    try {
        text = encodeMouseDeviceNames(names).dump();
    } catch (const nlohmann::json::exception&) {
        return; // a name that is not UTF-8 cannot be encoded: nothing is written
    }
    defaults.set(mouseMemoryDefaultsKey,
                 platform::DefaultValue::data(platform::DefaultValue::Bytes(text.begin(), text.end())));
}

MiceBeside loadMiceBeside(platform::UserDefaults& defaults, const std::string& boot) {
    MiceBeside beside;
    auto data = defaults.data(mouseConnectedBesideDefaultsKey);
    if (!data) return beside;
    try {
        auto json = parseJSON(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
        // Ids stored in another boot are ignored, and so are missing or wrongly typed fields,
        // which throw and are caught below.
        if (json.at("boot").get<std::string>() != boot) return beside;
        for (const auto& [key, ids] : json.at("beside").items())
            for (const auto& id : ids) beside[key].insert(id.get<std::uint64_t>());
    } catch (const std::exception&) {
        // Clears what was read before the failure so a partly read map is never returned.
        beside.clear();
    }
    return beside;
}

void saveMiceBeside(platform::UserDefaults& defaults, MiceBeside beside, const MouseDeviceNames& memory,
                    const std::string& boot) {
    // Drops keys that no longer name a remembered mouse, and empty sets; beside is a copy, so the
    // caller's map is untouched.
    std::erase_if(beside, [&](const auto& entry) { return !memory.find(entry.first) || entry.second.empty(); });
    auto byKey = nlohmann::json::object();
    for (auto& [key, ids] : beside) {
        while (ids.size() > miceBesideCapacity) ids.erase(ids.begin());
        byKey[key] = ids;
    }
    std::string text;
    try {
        text = nlohmann::json{{"boot", boot}, {"beside", byKey}}.dump();
    } catch (const nlohmann::json::exception&) {
        return; // a key that is not UTF-8 cannot be encoded: nothing is written
    }
    // Skips the write when the stored bytes already equal the new text.
    if (auto stored = defaults.data(mouseConnectedBesideDefaultsKey);
        stored && std::string(stored->begin(), stored->end()) == text)
        return;
    defaults.set(mouseConnectedBesideDefaultsKey,
                 platform::DefaultValue::data(platform::DefaultValue::Bytes(text.begin(), text.end())));
}

std::optional<std::pair<std::string, std::string>>
migrateDeviceKeys(const std::vector<std::pair<std::string, std::string>>& connected, const MouseDeviceNames& memory,
                  const std::map<std::string, std::set<std::string>>& besides,
                  const std::set<std::string>& withRecords) {
    // A key with records of its own (a remembered mouse's, a profile, an enhancement record, a past
    // choice) is some mouse's already: never a new one that may continue another.
    auto owned = [&](const std::string& key) {
        return std::any_of(memory.entries.begin(), memory.entries.end(),
                           [&](const MouseDeviceNames::Entry& entry) { return entry.id == key || entry.owns(key); });
    };
    std::vector<std::pair<std::string, std::string>> allFresh;
    // Keys owned by any remembered mouse, or with their own records, never become candidates for
    // another mouse.
    for (const auto& mouse : connected)
        if (!owned(mouse.first) && !withRecords.contains(mouse.first)) allFresh.push_back(mouse);
    // "VENDOR:PRODUCT" split in two, exactly as they stand in the key.
    auto model = [](const std::string& key) -> std::optional<std::pair<std::string, std::string>> {
        auto parsed = parseDeviceKeyModel(key);
        if (!parsed) return std::nullopt;
        auto colon = parsed->find(':');
        // Splits at the first colon of the parsed model into vendor and product.
        return std::pair(parsed->substr(0, colon), parsed->substr(colon + 1));
    };

    for (const auto& remembered : memory.entries) {
        for (const auto& mouse : connected)
            if (mouse.first == remembered.id) return std::pair(remembered.id, remembered.id);
        auto others = besides.find(remembered.id);
        auto beside = [&](const std::string& key) { return others != besides.end() && others->second.contains(key); };
        // Back at a key it owns, newest first: itself again.
        for (const auto& key : remembered.keys)
            for (const auto& mouse : connected)
                if (mouse.first == key && !beside(key)) return std::pair(key, remembered.id);
        std::vector<std::pair<std::string, std::string>> fresh;
        for (const auto& mouse : allFresh)
            if (!beside(mouse.first)) fresh.push_back(mouse);
        // A key stored before Unicode white space was trimmed from its texts.
        if (auto again = retrimmedDeviceKey(remembered.id); again != remembered.id)
            for (const auto& mouse : fresh)
                if (mouse.first == again) return std::pair(again, remembered.id);
        const auto rememberedModel = model(remembered.id);
        std::vector<std::string> candidates;
        // Same name and vendor but a different product is treated as the same mouse on another
        // connection.
        if (!remembered.name.empty() && rememberedModel) {
            // The same mouse under another product id (a receiver and its cable report different ones).
            for (const auto& [key, name] : fresh) {
                auto candidate = model(key);
                if (name == remembered.name && candidate && candidate->first == rememberedModel->first &&
                    candidate->second != rememberedModel->second)
                    candidates.push_back(key);
            }
        }
        // A serial key does not depend on the port, so a same-model mouse under another key is not
        // assumed to be this one.
        if (candidates.empty() && remembered.id.rfind("serial:", 0) != 0 && rememberedModel) {
            // Without a serial number the key follows the port: the same model at another one.
            for (const auto& [key, name] : fresh)
                if (model(key) == rememberedModel) candidates.push_back(key);
        }
        // Exactly one candidate is required: two fresh mice of the same model give no match for
        // this mouse, and the loop goes on to the next remembered one.
        if (candidates.size() == 1) return std::pair(candidates.front(), remembered.id);
    }
    return std::nullopt;
}

MovedRecord moveRecord(const MoveTarget& target) {
    // An empty store is filled in whatever the other flags say.
    if (!target.stored) return MovedRecord::filledIn;
    // The chosen mouse runs on its record, whatever copy it began as.
    if (target.chosenMouses) return MovedRecord::leftAlone;
    // A record is replaced only when both keys are the mouse's own; any other record, such as
    // another mouse's, stays as it is.
    return target.ownKey && target.fromOwnKey ? MovedRecord::replaced : MovedRecord::leftAlone;
}

} // namespace kivo
