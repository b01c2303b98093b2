#pragma once

#include "platform/services/UserDefaults.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kivo {

// The user-defaults key of the remembered mice (data: the JSON below).
inline constexpr const char* mouseMemoryDefaultsKey = "mouseMemory";

// The mice seen, newest first, at most `capacity`: device key and name as last seen (possibly empty).
struct MouseDeviceNames {
    static constexpr std::size_t capacity = 20;

    // The keys kept of each mouse, beside the one it has now.
    static constexpr std::size_t keyCapacity = 20;

    struct Entry {
        std::string id;
        std::string name;
        // Every key whose settings are this mouse's own, newest first: the key it was first remembered
        // under and each key its settings were copied to (a value stored before the keys were kept reads
        // as its `id` alone). A mouse taken to a key that holds another mouse's settings is there
        // without owning it.
        std::vector<std::string> keys = {};
        bool operator==(const Entry&) const = default;

        bool owns(const std::string& key) const;
    };
    std::vector<Entry> entries;

    bool operator==(const MouseDeviceNames&) const = default;

    // Records the mouse as the newest; an empty name keeps the name it had. The key is its own from now.
    void remember(const std::string& key, const std::string& name);
    std::optional<std::string> lookup(const std::string& key) const;
    const Entry* find(const std::string& key) const;
    // Moves a remembered mouse to its new key in its place; an empty name keeps the name it had. The
    // keys it owns stay as they are.
    void replaceKey(const std::string& oldKey, const std::string& newKey, const std::string& name);
    // The settings under `key` are now the mouse's of entry `id`: no other remembered mouse owns it.
    void claimKey(const std::string& id, const std::string& key);
};

// {"entries": [{"id", "name", "keys"}, ...]}, "keys" left out when the mouse owns only its `id`, so
// a reader that knows only "id" and "name" reads the same mice. Decoding needs both of those, as texts,
// and "keys", when present, as a list of texts; it throws std::invalid_argument otherwise.
nlohmann::json encodeMouseDeviceNames(const MouseDeviceNames& names);
MouseDeviceNames decodeMouseDeviceNames(const nlohmann::json& json);

// The remembered mice under "mouseMemory"; nothing when the value is missing or does not decode.
std::optional<MouseDeviceNames> loadMouseDeviceNames(platform::UserDefaults& defaults);
// Writes them as compact JSON data.
void saveMouseDeviceNames(platform::UserDefaults& defaults, const MouseDeviceNames& names);

// The user-defaults key of the connected mice listed beside each remembered mouse (data: compact JSON
// {"boot", "beside": {remembered key: [registry ids]}}).
inline constexpr const char* mouseConnectedBesideDefaultsKey = "mouseConnectedBeside";
// By remembered key, the registry ids of the mice listed at the same time as it.
using MiceBeside = std::map<std::string, std::set<std::uint64_t>>;
// The registry ids a remembered mouse keeps: the latest, since ids grow while the machine runs.
inline constexpr std::size_t miceBesideCapacity = 20;
// Those stored during the boot `boot`: a registry id names another device after a restart, so what was
// stored in another boot (or cannot be read) is nothing.
MiceBeside loadMiceBeside(platform::UserDefaults& defaults, const std::string& boot);
// Keeps only remembered mice and the latest ids of each, and writes them with the boot.
void saveMiceBeside(platform::UserDefaults& defaults, MiceBeside beside, const MouseDeviceNames& memory,
                    const std::string& boot);

// Which remembered mouse the connected mice (key, name in list order) continue: (current key,
// remembered key), equal when a remembered mouse is connected under its own key; nothing when none.
// `besides` names, by remembered key, connected mice that were connected at the same time as that
// mouse: those are other mice, never its continuation. Nor is a mouse with records of its own: a key
// a remembered mouse owns, or one of `withRecords` (a profile, an enhancement record, a past choice).
// A remembered mouse connected at a key it owns is itself again.
std::optional<std::pair<std::string, std::string>>
migrateDeviceKeys(const std::vector<std::pair<std::string, std::string>>& connected, const MouseDeviceNames& memory,
                  const std::map<std::string, std::set<std::string>>& besides = {},
                  const std::set<std::string>& withRecords = {});

// What a move does to what one store (the profile file, the enhancement records) holds under the key a
// remembered mouse is connected with now.
enum class MovedRecord { filledIn, replaced, leftAlone };
struct MoveTarget {
    bool stored = false;       // the store holds a record under the new key
    bool ownKey = false;       // the new key is one of the mouse's own
    bool fromOwnKey = false;   // so is the key it comes from: what it carries is its own
    bool chosenMouses = false; // the new key is the chosen mouse's, which runs on it
};
// Nothing there: filled in. The mouse's own earlier copy: replaced by what it carries now. Anything
// else there (another mouse's own, the chosen mouse's, one older than what is known): left alone.
MovedRecord moveRecord(const MoveTarget& target);

} // namespace kivo
