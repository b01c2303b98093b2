/*
 * Reads and writes the display profile document, a JSON object holding a last-known settings map,
 * a list of presets and a version, and merges settings maps. Decoding checks each field's type and
 * turns every problem into a DisplayProfilesError that says where it is. Encoding prints, through
 * ProfileWriter, the same layout the JSON library's pretty printer would. The load, save and
 * look-at functions hand the encoded text, a normal form and a decoding adopt callback to the
 * platform user-document helpers. The recovering load keeps an undecodable file aside under a new
 * name; only version 1 is accepted.
 */
#include "displays/DisplayProfiles.h"

#include "common/AtomicFile.h"
#include "common/Json.h"
#include "core/base/AppSupport.h"
#include "platform/services/UserFiles.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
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
    // Compares against the target type's limits in long double, so a value is rejected before the
    // cast could overflow. Example for int32: 7 and 7.0 pass, 7.5 and a string fail as not an
    // integer, and 3e9 fails as out of range.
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
        // A key set to null counts as absent, so the field stays empty instead of failing.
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
    // A back-end this version does not know leaves the level without one, which is never put back: the rest
    // of the file still counts.
    if (auto* value = field("brightnessBackEnd"); value && value->is_string()) {
        if (*value == "hardware") settings.brightnessBackEnd = BrightnessBackEnd::hardware;
        if (*value == "software") settings.brightnessBackEnd = BrightnessBackEnd::software;
    }
    return settings;
}

std::map<std::string, DisplaySettings> decodeSettingsMap(const json& object, const std::string& where) {
    if (!object.is_object()) fail(where + " is not an object");
    std::map<std::string, DisplaySettings> map;
    // The where text grows by key, so a bad field is reported as, for example,
    // lastKnown.<key>.modeID.
    for (const auto& [key, value] : object.items()) map[key] = decodeSettings(value, where + "." + key);
    return map;
}

// Prints the document straight into one string in the layout of the library's pretty printer (two
// spaces per level, ": " after a key, every object in key order), instead of building a tree of values
// and printing that: with many displays the tree cost several times the file write itself. Numbers with
// a fraction use the library's own shortest form, and strings that need escaping or are not plain ASCII
// go through its printer, so every byte is the one it would print. Every write appends, so the string
// grows as it needs to; the size guess up front only saves regrowing.
class ProfileWriter {
  public:
    explicit ProfileWriter(std::size_t expectedSize) { text_.reserve(expectedSize); }

    std::string take() && { return std::move(text_); }

    // first_ marks an open container with no member yet; next, key and end all read it.
    void begin(char bracket) {
        text_ += bracket;
        first_ = true;
        ++depth_;
    }
    // Ends an object or array; one without members is printed as "{}" or "[]".
    void end(char bracket) {
        // With no member written, first_ is still true, so no line break goes in and the brackets
        // meet.
        --depth_;
        if (!first_) newline();
        text_ += bracket;
        // The enclosing container has at least this member.
        first_ = false;
    }
    // Starts the next member or element on its own line.
    void next() {
        // The comma closes the previous member before the line break, which is where the pretty
        // printer puts it.
        if (!first_) text_ += ',';
        first_ = false;
        newline();
    }
    // A key known to be plain, quotes included, with the ": " after it.
    template <std::size_t size> void key(const char (&quotedKey)[size]) {
        next();
        text_.append(quotedKey, size - 1);
        text_.append(": ", 2);
    }
    void key(std::string_view name) {
        next();
        string(name);
        text_.append(": ", 2);
    }

    void string(std::string_view text) {
        if (isPlain(text)) {
            text_ += '"';
            text_ += text;
            text_ += '"';
        } else {
            text_ += json(text).dump();
        }
    }
    void integer(std::int64_t value) {
        std::array<char, 24> digits;
        // The longest int64 with its sign is 20 characters, so 24 always fits.
        auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
        text_.append(digits.data(), end);
    }
    void number(double value) {
        // A NaN or infinite level is written as null, which decoding reads back as no brightness.
        if (!std::isfinite(value)) {
            text_.append("null", 4);
            return;
        }
        // The library's float form needs up to 64 bytes.
        std::array<char, 64> digits;
        auto* end = nlohmann::detail::to_chars(digits.data(), digits.data() + digits.size(), value);
        text_.append(digits.data(), end);
    }
    void boolean(bool value) { text_ += value ? std::string_view("true") : std::string_view("false"); }

  private:
    // Printable ASCII without a quote or backslash is printed as it stands.
    static bool isPlain(std::string_view text) {
        static constexpr auto plain = [] {
            std::array<bool, 256> table{};
            // Marks bytes 0x20 to 0x7e, minus quote and backslash; control bytes and non-ASCII
            // bytes stay unmarked.
            for (int c = 0x20; c < 0x7f; ++c) table[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
            return table;
        }();
        bool all = true;
        for (unsigned char c : text) all &= plain[c];
        return all;
    }
    void newline() {
        // The documents are at most five levels deep: one copy from a fixed line start covers the line
        // break and the indentation.
        static constexpr std::string_view lineStart = "\n                ";
        const std::size_t length = 1 + 2 * depth_;
        if (length <= lineStart.size()) {
            text_ += lineStart.substr(0, length);
        } else {
            text_ += '\n';
            text_.append(2 * depth_, ' ');
        }
    }

    std::string text_;
    std::size_t depth_ = 0;
    bool first_ = true;
};

void writeSettings(ProfileWriter& writer, const DisplaySettings& settings) {
    writer.begin('{');
    // In key order.
    if (settings.brightness) {
        // That order is alphabetical by key, matching the sorted objects of the pretty printer; an
        // empty field is left out rather than written as null.
        writer.key("\"brightness\"");
        writer.number(*settings.brightness);
    }
    if (settings.brightnessBackEnd) {
        writer.key("\"brightnessBackEnd\"");
        // The back-end is written even without a brightness and decodes back to the same value.
        writer.string(*settings.brightnessBackEnd == BrightnessBackEnd::software ? "software" : "hardware");
    }
    if (settings.isMain) {
        writer.key("\"isMain\"");
        writer.boolean(*settings.isMain);
    }
    if (settings.mirrorSourceKey) {
        writer.key("\"mirrorSourceKey\"");
        writer.string(*settings.mirrorSourceKey);
    }
    if (settings.modeID) {
        writer.key("\"modeID\"");
        writer.integer(*settings.modeID);
    }
    if (settings.originX) {
        writer.key("\"originX\"");
        writer.integer(*settings.originX);
    }
    if (settings.originY) {
        writer.key("\"originY\"");
        writer.integer(*settings.originY);
    }
    writer.end('}');
}

// The map's own order is the key order of the printed object.
void writeSettingsMap(ProfileWriter& writer, const std::map<std::string, DisplaySettings>& map) {
    writer.begin('{');
    for (const auto& [key, settings] : map) {
        // Keys from the map go through string(), so a key with a quote or a non-ASCII byte is
        // escaped.
        writer.key(std::string_view(key));
        writeSettings(writer, settings);
    }
    writer.end('}');
}

// The canonical 8-4-4-4-12 form in either case, returned in upper case; nothing for anything else.
std::optional<std::string> canonicalUUID(const std::string& text) {
    // Example: a lower-case id of 36 characters with dashes at 8, 13, 18 and 23 comes back
    // upper-cased; 32 hex digits without dashes, or the id in braces, give nothing.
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
    // This entry's fields win; each empty one is taken from other.
    DisplaySettings merged = *this;
    if (!merged.brightness) {
        // Level and back-end travel together, so a level is never paired with a back-end that came
        // from the other entry.
        merged.brightness = other.brightness;
        merged.brightnessBackEnd = other.brightnessBackEnd;
    }
    if (!merged.modeID) merged.modeID = other.modeID;
    if (!merged.mirrorSourceKey) merged.mirrorSourceKey = other.mirrorSourceKey;
    if (!merged.originX) merged.originX = other.originX;
    if (!merged.originY) merged.originY = other.originY;
    if (!merged.isMain) merged.isMain = other.isMain;
    return merged;
}

// A level without a back-end is restored on hardware for a built-in display and not at all
// otherwise; no level gives nothing.
std::optional<RememberedLevel> rememberedLevel(const DisplaySettings& settings, bool builtIn) {
    if (!settings.brightness) return std::nullopt;
    if (settings.brightnessBackEnd) return RememberedLevel{*settings.brightness, *settings.brightnessBackEnd};
    if (builtIn) return RememberedLevel{*settings.brightness, BrightnessBackEnd::hardware};
    return std::nullopt;
}

std::string encodeDisplayProfiles(const DisplayProfileDocument& document) {
    // About what one entry takes, so the text grows once or not at all.
    std::size_t entries = document.lastKnown.size();
    // Each preset counts its displays plus two for its own lines. Example: 3 last-known entries
    // and one preset of 2 displays give 7, so 256 + 7 × 160 = 1376 bytes are reserved.
    for (const auto& preset : document.presets) entries += preset.displays.size() + 2;
    ProfileWriter writer(256 + entries * 160);
    writer.begin('{');
    writer.key("\"lastKnown\"");
    writeSettingsMap(writer, document.lastKnown);
    writer.key("\"presets\"");
    writer.begin('[');
    for (const auto& preset : document.presets) {
        writer.next();
        writer.begin('{');
        writer.key("\"displays\"");
        writeSettingsMap(writer, preset.displays);
        writer.key("\"id\"");
        writer.string(preset.id);
        writer.key("\"name\"");
        writer.string(preset.name);
        writer.end('}');
    }
    writer.end(']');
    // The top-level keys lastKnown, presets and version, and the preset keys displays, id and
    // name, are written in that alphabetical order, as in every object.
    writer.key("\"version\"");
    writer.integer(document.version);
    writer.end('}');
    auto text = std::move(writer).take();
    text += '\n';
    return text;
}

DisplayProfileDocument decodeDisplayProfiles(std::string_view text) {
    json root;
    try {
        root = parseJSON(text);
    } catch (const JSONError& error) {
        fail(error.what());
    }
    if (!root.is_object()) fail("the document is not an object");
    // All three keys must be there, even when empty; a missing one fails the whole document.
    for (const char* key : {"lastKnown", "presets", "version"})
        if (!root.contains(key)) fail(std::string("the document lacks \"") + key + "\"");
    DisplayProfileDocument document;
    // The version is read but not checked here; loadDisplayProfiles and displayProfilesForm
    // require 1.
    document.version = integer<std::int64_t>(root["version"], "version");
    document.lastKnown = decodeSettingsMap(root["lastKnown"], "lastKnown");
    if (!root["presets"].is_array()) fail("presets is not an array");
    for (const auto& object : root["presets"]) {
        if (!object.is_object()) fail("a preset is not an object");
        for (const char* key : {"displays", "id", "name"})
            if (!object.contains(key)) fail(std::string("a preset lacks \"") + key + "\"");
        if (!object["id"].is_string() || !object["name"].is_string()) fail("a preset's id or name is not a string");
        // The id is stored in upper case, so ids that differ only in case decode to the same one.
        auto id = canonicalUUID(object["id"].get<std::string>());
        if (!id) fail("a preset's id is not a UUID");
        document.presets.push_back(
            {*id, object["name"].get<std::string>(), decodeSettingsMap(object["displays"], "preset displays")});
    }
    return document;
}

const std::filesystem::path& displayProfilesURL() { return appSupportFile(displayProfilesFileName); }

DisplayProfileDocument loadDisplayProfiles(const std::filesystem::path& path, FileStamp* stamp) {
    auto content = platform::readUserFile(path, stamp);
    // A read that gives no content returns a default document.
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
        // Dashes before digits 8, 12, 16 and 20 give the 8-4-4-4-12 form in upper case, which
        // canonicalUUID accepts unchanged.
        if (i == 8 || i == 12 || i == 16 || i == 20) text += '-';
        int value = digit(generator);
        if (i == 12) value = 4;               // version 4: random
        // Example: a drawn 13 (binary 1101) keeps its low two bits, 01, and becomes 9.
        if (i == 16) value = 8 | (value & 3); // the variant of the standard
        text += hex[value];
    }
    return text;
}

namespace {
std::function<std::string()> unreadableName(const std::function<std::string()>& uuid) {
    // The uuid function is called on each use, so each kept-aside file gets a fresh name.
    return [uuid] { return "display-profiles-unreadable-" + uuid() + ".json"; };
}

// Gives the normal form of text already parsed as JSON: it is decoded, checked for version 1 and
// printed again by this file's encoder. Two documents that differ only in spacing or in the case
// of preset ids therefore give the same text. Anything that is not a valid version-1 profile
// document gives nothing.
std::optional<std::string> displayProfilesForm(const nlohmann::json& json) {
    try {
        auto decoded = decodeDisplayProfiles(json.dump());
        if (decoded.version != 1) return std::nullopt;
        return encodeDisplayProfiles(decoded);
    } catch (const DisplayProfilesError&) {
        return std::nullopt;
    }
}
} // namespace

DisplayProfilesLoad loadDisplayProfilesRecovering(const std::filesystem::path& path,
                                                  const std::function<std::string()>& uuid) {
    // Outcomes by flag pair: a good file, or one kept aside, gives true, false; a file that cannot
    // be read yet gives false, true with no message; a failed keep-aside gives false, false with a
    // message. Exceptions of any other type propagate.
    try {
        FileStamp stamp;
        auto document = loadDisplayProfiles(path, &stamp);
        std::optional<FileStamp> file;
        if (stamp != FileStamp{}) file = stamp;
        return {std::move(document), std::nullopt, true, false, file};
    } catch (const FileError&) {
        // Exists but cannot be read yet (for example before the first unlock): left where it is.
        return {{}, std::nullopt, false, true};
    } catch (const DisplayProfilesError&) {
    }
    // Reached only after a decode error or an unsupported version; the file is kept aside under a
    // new name, and the load starts from an empty document.
    try {
        auto aside = platform::keepUserFileAside(path, unreadableName(uuid));
        return {{}, "Unreadable display settings were preserved as " + aside.filename().string() + ".", true, false};
    } catch (const std::exception&) {
        return {{}, "Display settings could not be read or backed up. Changes will not be saved.", false, false};
    }
}

namespace {
platform::UserDocumentAdopt adoptDecoded(const DisplayProfilesAdopt& adopt) {
    // An empty adopt stays empty, so the helper gets no callback. Otherwise the text is decoded
    // before adopt sees it, and a decode error propagates out of the callback.
    if (!adopt) return {};
    return [adopt](const std::string& text) { adopt(decodeDisplayProfiles(text)); };
}
} // namespace

void saveDisplayProfiles(const DisplayProfileDocument& document, const std::filesystem::path& path,
                         std::optional<FileStamp>* known,
                         const std::function<void(const std::filesystem::path& aside)>& keptAside,
                         const std::function<std::string()>& uuid, const DisplayProfilesAdopt& adopt) {
    // The text handed over is always the freshly encoded document; the normal form and adopt
    // callback are the same ones lookAtDisplayProfiles passes.
    platform::writeUserDocument(path, encodeDisplayProfiles(document), 0600, PermissionFailure::failsTheWrite, known,
                                unreadableName(uuid), keptAside, displayProfilesForm, adoptDecoded(adopt));
}

bool lookAtDisplayProfiles(const std::filesystem::path& path, std::optional<FileStamp>& known,
                           const std::function<DisplayProfileDocument()>& held, const DisplayProfilesAdopt& adopt) {
    // held is wrapped so that the document is encoded only if the helper calls for the held text.
    return platform::lookAtUserDocument(
        path, known, displayProfilesForm, [&held] { return encodeDisplayProfiles(held()); }, adoptDecoded(adopt));
}

std::map<std::string, DisplaySettings> mergeLastKnown(const std::map<std::string, DisplaySettings>& loaded,
                                                      const std::map<std::string, DisplaySettings>& memory) {
    // Every loaded key is kept. For a key in both maps, the in-memory entry wins field by field
    // and the loaded entry fills its gaps. Example: memory {A: modeID 5} and loaded {A: modeID 3,
    // originX 0} give A with modeID 5 and originX 0.
    auto merged = loaded;
    for (const auto& [key, settings] : memory) {
        auto it = merged.find(key);
        merged[key] = it == merged.end() ? settings : settings.filledFrom(it->second);
    }
    return merged;
}

} // namespace kivo
