#include "displays/DisplayProfiles.h"

#include "common/AtomicFile.h"
#include "common/Json.h"
#include "core/base/AppSupport.h"
#include "platform/services/UserFiles.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <limits>
#include <random>

namespace kivo {

namespace {
using nlohmann::json;

[[noreturn]] void fail(const std::string& problem) {
    throw DisplayProfilesError("The display profiles could not be decoded: " + problem + ".");
}

// Integers may be written as whole doubles.
template <typename Integer> Integer integer(const json& value, const std::string& where) {
    constexpr auto low = static_cast<long double>(std::numeric_limits<Integer>::min());
    constexpr auto high = static_cast<long double>(std::numeric_limits<Integer>::max());
    long double number = 0;
    if (value.is_number_unsigned())
        number = static_cast<long double>(value.get<std::uint64_t>());
    else if (value.is_number_integer())
        number = static_cast<long double>(value.get<std::int64_t>());
    else if (value.is_number_float() && std::isfinite(value.get<double>()) &&
             std::trunc(value.get<double>()) == value.get<double>())
        number = value.get<double>();
    else
        fail(where + " is not an integer");
    if (number < low || number > high) fail(where + " is out of range");
    return static_cast<Integer>(number);
}

DisplaySettings decodeSettings(const json& object, const std::string& where) {
    if (!object.is_object()) fail(where + " is not an object");
    DisplaySettings settings;
    auto field = [&](const char* key) -> const json* {
        auto it = object.find(key);
        return it == object.end() || it->is_null() ? nullptr : &*it;
    };
    if (auto* value = field("brightness")) {
        if (!value->is_number()) fail(where + ".brightness is not a number");
        settings.brightness = value->get<double>();
    }
    if (auto* value = field("modeID")) settings.modeID = integer<std::int32_t>(*value, where + ".modeID");
    if (auto* value = field("mirrorSourceKey")) {
        if (!value->is_string()) fail(where + ".mirrorSourceKey is not a string");
        settings.mirrorSourceKey = value->get<std::string>();
    }
    if (auto* value = field("originX")) settings.originX = integer<std::int64_t>(*value, where + ".originX");
    if (auto* value = field("originY")) settings.originY = integer<std::int64_t>(*value, where + ".originY");
    if (auto* value = field("isMain")) {
        if (!value->is_boolean()) fail(where + ".isMain is not a boolean");
        settings.isMain = value->get<bool>();
    }
    return settings;
}

std::map<std::string, DisplaySettings> decodeSettingsMap(const json& object, const std::string& where) {
    if (!object.is_object()) fail(where + " is not an object");
    std::map<std::string, DisplaySettings> map;
    for (const auto& [key, value] : object.items()) map[key] = decodeSettings(value, where + "." + key);
    return map;
}

json encodeSettings(const DisplaySettings& settings) {
    json object = json::object();
    if (settings.brightness) object["brightness"] = *settings.brightness;
    if (settings.modeID) object["modeID"] = *settings.modeID;
    if (settings.mirrorSourceKey) object["mirrorSourceKey"] = *settings.mirrorSourceKey;
    if (settings.originX) object["originX"] = *settings.originX;
    if (settings.originY) object["originY"] = *settings.originY;
    if (settings.isMain) object["isMain"] = *settings.isMain;
    return object;
}

json encodeSettingsMap(const std::map<std::string, DisplaySettings>& map) {
    json object = json::object();
    for (const auto& [key, settings] : map) object[key] = encodeSettings(settings);
    return object;
}

// The canonical 8-4-4-4-12 form in either case, returned in upper case; nothing for anything else.
std::optional<std::string> canonicalUUID(const std::string& text) {
    if (text.size() != 36) return std::nullopt;
    std::string upper = text;
    for (std::size_t i = 0; i < upper.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? upper[i] != '-' : !std::isxdigit(static_cast<unsigned char>(upper[i]))) return std::nullopt;
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
    }
    return upper;
}
} // namespace

DisplaySettings DisplaySettings::filledFrom(const DisplaySettings& other) const {
    DisplaySettings merged = *this;
    if (!merged.brightness) merged.brightness = other.brightness;
    if (!merged.modeID) merged.modeID = other.modeID;
    if (!merged.mirrorSourceKey) merged.mirrorSourceKey = other.mirrorSourceKey;
    if (!merged.originX) merged.originX = other.originX;
    if (!merged.originY) merged.originY = other.originY;
    if (!merged.isMain) merged.isMain = other.isMain;
    return merged;
}

std::string encodeDisplayProfiles(const DisplayProfileDocument& document) {
    json presets = json::array();
    for (const auto& preset : document.presets)
        presets.push_back({{"displays", encodeSettingsMap(preset.displays)}, {"id", preset.id}, {"name", preset.name}});
    // The library keeps object keys sorted.
    json root = {{"lastKnown", encodeSettingsMap(document.lastKnown)},
                 {"presets", std::move(presets)},
                 {"version", document.version}};
    return root.dump(2) + "\n";
}

DisplayProfileDocument decodeDisplayProfiles(std::string_view text) {
    json root;
    try {
        root = parseJSON(text);
    } catch (const JSONError& error) {
        fail(error.what());
    }
    if (!root.is_object()) fail("the document is not an object");
    for (const char* key : {"lastKnown", "presets", "version"})
        if (!root.contains(key)) fail(std::string("the document lacks \"") + key + "\"");
    DisplayProfileDocument document;
    document.version = integer<std::int64_t>(root["version"], "version");
    document.lastKnown = decodeSettingsMap(root["lastKnown"], "lastKnown");
    if (!root["presets"].is_array()) fail("presets is not an array");
    for (const auto& object : root["presets"]) {
        if (!object.is_object()) fail("a preset is not an object");
        for (const char* key : {"displays", "id", "name"})
            if (!object.contains(key)) fail(std::string("a preset lacks \"") + key + "\"");
        if (!object["id"].is_string() || !object["name"].is_string()) fail("a preset's id or name is not a string");
        auto id = canonicalUUID(object["id"].get<std::string>());
        if (!id) fail("a preset's id is not a UUID");
        document.presets.push_back(
            {*id, object["name"].get<std::string>(), decodeSettingsMap(object["displays"], "preset displays")});
    }
    return document;
}

const std::filesystem::path& displayProfilesURL() {
    static const std::filesystem::path url = appSupportDirectory() / displayProfilesFileName;
    return url;
}

DisplayProfileDocument loadDisplayProfiles(const std::filesystem::path& path) {
    auto content = platform::readUserFile(path);
    if (!content) return {};
    auto document = decodeDisplayProfiles(*content);
    if (document.version != 1) throw DisplayProfilesError("Unsupported display profile version.");
    return document;
}

std::string makeUUID() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<int> digit(0, 15);
    const char* hex = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) text += '-';
        int value = digit(generator);
        if (i == 12) value = 4;               // version 4: random
        if (i == 16) value = 8 | (value & 3); // the variant of the standard
        text += hex[value];
    }
    return text;
}

DisplayProfilesLoad loadDisplayProfilesRecovering(const std::filesystem::path& path,
                                                  const std::function<std::string()>& uuid) {
    try {
        return {loadDisplayProfiles(path), std::nullopt, true, false};
    } catch (const FileError&) {
        // Exists but cannot be read yet (for example before the first unlock): left where it is.
        return {{}, std::nullopt, false, true};
    } catch (const DisplayProfilesError&) {
    }
    try {
        // A fresh name each time an earlier file is in the way: nothing kept aside is ever replaced.
        std::filesystem::path aside;
        for (int attempt = 0; attempt < 16; ++attempt) {
            aside = path.parent_path() / ("display-profiles-unreadable-" + uuid() + ".json");
            if (!std::filesystem::exists(std::filesystem::symlink_status(aside))) break;
            aside.clear();
        }
        if (aside.empty()) throw FileError("No free name to keep the unreadable display settings under.");
        platform::renameUserFile(path, aside);
        return {{}, "Unreadable display settings were preserved as " + aside.filename().string() + ".", true, false};
    } catch (const std::exception&) {
        return {{}, "Display settings could not be read or backed up. Changes will not be saved.", false, false};
    }
}

void saveDisplayProfiles(const DisplayProfileDocument& document, const std::filesystem::path& path) {
    platform::writeUserFileAtomically(path, encodeDisplayProfiles(document), 0600);
}

std::map<std::string, DisplaySettings> mergeLastKnown(const std::map<std::string, DisplaySettings>& loaded,
                                                      const std::map<std::string, DisplaySettings>& memory) {
    auto merged = loaded;
    for (const auto& [key, settings] : memory) {
        auto it = merged.find(key);
        merged[key] = it == merged.end() ? settings : settings.filledFrom(it->second);
    }
    return merged;
}

} // namespace kivo
