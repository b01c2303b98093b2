#pragma once

#include "platform/services/UserDefaults.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kivo {

// The user-defaults key of the remembered mice (data: the JSON below).
inline constexpr const char* mouseMemoryDefaultsKey = "mouseMemory";

// The mice seen, newest first, at most `capacity`: device key and name as last seen (possibly empty).
struct MouseDeviceNames {
    static constexpr std::size_t capacity = 20;

    struct Entry {
        std::string id;
        std::string name;
        bool operator==(const Entry&) const = default;
    };
    std::vector<Entry> entries;

    bool operator==(const MouseDeviceNames&) const = default;

    // Records the mouse as the newest; an empty name keeps the name it had.
    void remember(const std::string& key, const std::string& name);
    std::optional<std::string> lookup(const std::string& key) const;
    // Moves a remembered mouse to its new key in its place; an empty name keeps the name it had.
    void replaceKey(const std::string& oldKey, const std::string& newKey, const std::string& name);
};

// {"entries": [{"id", "name"}, ...]}. Decoding needs both keys of every entry, as texts; it throws
// std::invalid_argument otherwise.
nlohmann::json encodeMouseDeviceNames(const MouseDeviceNames& names);
MouseDeviceNames decodeMouseDeviceNames(const nlohmann::json& json);

// The remembered mice under "mouseMemory"; nothing when the value is missing or does not decode.
std::optional<MouseDeviceNames> loadMouseDeviceNames(platform::UserDefaults& defaults);
// Writes them as compact JSON data.
void saveMouseDeviceNames(platform::UserDefaults& defaults, const MouseDeviceNames& names);

// Which remembered mouse the connected mice (key, name in list order) continue: (current key,
// remembered key), equal when a remembered mouse is connected under its own key; nothing when none.
std::optional<std::pair<std::string, std::string>>
migrateDeviceKeys(const std::vector<std::pair<std::string, std::string>>& connected, const MouseDeviceNames& memory);

} // namespace kivo
