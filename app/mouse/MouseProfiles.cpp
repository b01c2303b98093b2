/*
 * Converts mouse profile documents to and from JSON, checks their values, and merges records value
 * by value. Decoding goes through small field readers that throw MouseProfileDecodeError with a
 * message naming the key at fault. validate throws MouseProfileFileError for values that decode
 * but fall outside their allowed ranges. Records are merged by encoding them to JSON, comparing
 * the JSON pointers of each tuning value, each enhancement and the bindings and applications
 * lists, and decoding the result back. The file's marks (copiesDone, madeWithoutSettings,
 * heldWithoutSettings) are decoded leniently, so a bad mark never costs a profile.
 */
#include "mouse/MouseProfiles.h"

#include <QUuid>

#include <array>
#include <cmath>
#include <optional>
#include <set>

namespace kivo {
namespace {

// The one table behind both name lookups; an action missing from it encodes as none and cannot be
// decoded.
constexpr std::array<std::pair<ButtonAction, const char*>, 8> actionNames = {{
    {ButtonAction::none, "none"},
    {ButtonAction::back, "back"},
    {ButtonAction::forward, "forward"},
    {ButtonAction::missionControl, "missionControl"},
    {ButtonAction::appExpose, "appExpose"},
    {ButtonAction::showDesktop, "showDesktop"},
    {ButtonAction::middleClick, "middleClick"},
    {ButtonAction::keyboardShortcut, "keyboardShortcut"},
}};

[[noreturn]] void fail(const std::string& what) { throw MouseProfileDecodeError(what); }

// A non-object and a missing key both throw, so callers can use the result without further checks.
const nlohmann::json& field(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) fail(std::string("expected an object holding ") + key);
    auto it = object.find(key);
    if (it == object.end()) fail(std::string("missing ") + key);
    return *it;
}

bool boolean(const nlohmann::json& object, const char* key) {
    const auto& value = field(object, key);
    if (!value.is_boolean()) fail(std::string(key) + " is not a Bool");
    return value.get<bool>();
}

double number(const nlohmann::json& object, const char* key) {
    const auto& value = field(object, key);
    if (!value.is_number()) fail(std::string(key) + " is not a number");
    return value.get<double>();
}

// Takes the value itself, not its parent object; key only names it in the error. An unsigned value
// above INT64_MAX is rejected rather than wrapped.
std::int64_t integer(const nlohmann::json& value, const char* key) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    // A whole number written with a fraction part still fits an integer.
    if (value.is_number_float()) {
        double d = value.get<double>();
        // The bounds keep the cast within the signed 64-bit range: 3.0 reads as 3, while 3.5 and
        // 1e19 fail.
        if (std::trunc(d) == d && d >= -9.2e18 && d <= 9.2e18) return static_cast<std::int64_t>(d);
    }
    fail(std::string(key) + " is not an integer");
}

std::string text(const nlohmann::json& object, const char* key) {
    const auto& value = field(object, key);
    if (!value.is_string()) fail(std::string(key) + " is not a text");
    return value.get<std::string>();
}

// Unlike field, this treats a null value as absent, so a null chordButton or shortcut decodes as
// unset.
const nlohmann::json* optionalField(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::string uuidText(const nlohmann::json& object, const char* key) {
    auto raw = text(object, key);
    // Only the hyphenated form of 36 characters; either case reads, upper case is written.
    QUuid uuid = raw.size() == 36 ? QUuid::fromString(QString::fromStdString(raw)) : QUuid();
    if (uuid.isNull() && raw != "00000000-0000-0000-0000-000000000000") fail(std::string(key) + " is not a UUID");
    return uuid.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

// chordButton and shortcut are written only when set, and an absent key decodes back as unset.
nlohmann::json encode(const MouseConfiguration& configuration) {
    const auto& t = configuration.tuning;
    nlohmann::json bindings = nlohmann::json::array();
    for (const auto& b : configuration.bindings) {
        nlohmann::json binding = {{"id", b.id}, {"button", b.button}, {"action", buttonActionName(b.action)}};
        if (b.chordButton) binding["chordButton"] = *b.chordButton;
        if (b.shortcut) binding["shortcut"] = *b.shortcut;
        bindings.push_back(std::move(binding));
    }
    return {{"tuning",
             {{"disableSystemAcceleration", t.disableSystemAcceleration},
              {"pointerSpeed", t.pointerSpeed},
              {"pointerAcceleration", t.pointerAcceleration},
              {"verticalScrollSpeed", t.verticalScrollSpeed},
              {"horizontalScrollSpeed", t.horizontalScrollSpeed},
              {"invertVerticalScroll", t.invertVerticalScroll},
              {"invertHorizontalScroll", t.invertHorizontalScroll}}},
            {"bindings", bindings}};
}

// Every tuning key is required: a document missing any one of them fails to decode rather than
// taking a default.
MouseConfiguration decodeConfiguration(const nlohmann::json& json) {
    MouseConfiguration configuration;
    const auto& tuning = field(json, "tuning");
    auto& t = configuration.tuning;
    t.disableSystemAcceleration = boolean(tuning, "disableSystemAcceleration");
    t.pointerSpeed = number(tuning, "pointerSpeed");
    t.pointerAcceleration = number(tuning, "pointerAcceleration");
    t.verticalScrollSpeed = number(tuning, "verticalScrollSpeed");
    t.horizontalScrollSpeed = number(tuning, "horizontalScrollSpeed");
    t.invertVerticalScroll = boolean(tuning, "invertVerticalScroll");
    t.invertHorizontalScroll = boolean(tuning, "invertHorizontalScroll");
    const auto& bindings = field(json, "bindings");
    if (!bindings.is_array()) fail("bindings is not a list");
    for (const auto& b : bindings) {
        ButtonBinding binding;
        binding.id = uuidText(b, "id");
        // field fetches the value first, because integer takes the value itself.
        binding.button = integer(field(b, "button"), "button");
        if (auto* chord = optionalField(b, "chordButton")) binding.chordButton = integer(*chord, "chordButton");
        // The name must be one of the table's; an unknown action fails the whole configuration.
        auto action = buttonActionNamed(text(b, "action"));
        if (!action) fail("unknown action " + text(b, "action"));
        binding.action = *action;
        if (auto* shortcut = optionalField(b, "shortcut")) {
            try {
                // The Shortcut conversion may throw; its message is kept but raised again as a
                // decode error, so callers see one exception type.
                binding.shortcut = shortcut->get<Shortcut>();
            } catch (const std::exception& error) {
                fail(std::string("shortcut: ") + error.what());
            }
        }
        configuration.bindings.push_back(std::move(binding));
    }
    return configuration;
}

void validate(const MouseConfiguration& configuration) {
    const auto& t = configuration.tuning;
    // For example, 0.25 and 3.0 pass, while 0.2 and 3.5 fail.
    auto scrollSpeed = [](double speed) { return speed >= 0.25 && speed <= 3.0; }; // NaN fails both
    bool valid = std::isfinite(t.pointerSpeed) && std::isfinite(t.pointerAcceleration) &&
                 scrollSpeed(t.verticalScrollSpeed) && scrollSpeed(t.horizontalScrollSpeed);
    // A button read as unsigned: a negative number is far above 31.
    auto button = [](std::int64_t number) { return static_cast<std::uint64_t>(number) <= 31; };
    // Each binding's button and chord button must lie in 0 to 31, and a shortcut's key code must
    // be at most 65535. One bad binding invalidates the whole configuration.
    for (const auto& b : configuration.bindings)
        valid = valid && button(b.button) && (!b.chordButton || button(*b.chordButton)) &&
                (!b.shortcut || b.shortcut->keyCode <= 65535);
    if (!valid) throw MouseProfileFileError(MouseProfileFileError::Kind::invalid);
}

} // namespace

// Only the id is filled; every other field keeps its default.
ButtonBinding ButtonBinding::make() {
    ButtonBinding binding;
    binding.id = newUUIDText();
    return binding;
}

// Upper case without braces, the same form uuidText writes back.
std::string newUUIDText() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(); }

std::string buttonActionName(ButtonAction action) {
    for (const auto& [value, name] : actionNames)
        if (value == action) return name;
    // An action outside the table is written as none.
    return "none";
}

std::optional<ButtonAction> buttonActionNamed(const std::string& name) {
    for (const auto& [value, known] : actionNames)
        if (known == name) return value;
    return std::nullopt;
}

// The message follows the kind: invalid gets its own text, and every other kind gets the
// unsupported-version text.
MouseProfileFileError::MouseProfileFileError(Kind kind)
    : std::runtime_error(kind == Kind::invalid ? invalidMouseProfileMessage : unsupportedMouseProfileVersionMessage),
      kind_(kind) {}

namespace {
// Each profile becomes an object holding defaultConfiguration and applications, under the
// profile's key.
nlohmann::json encodeProfiles(const std::map<std::string, MouseProfile>& profiles) {
    nlohmann::json encoded = nlohmann::json::object();
    for (const auto& [key, profile] : profiles) {
        nlohmann::json applications = nlohmann::json::array();
        for (const auto& app : profile.applications)
            applications.push_back({{"id", app.id}, {"name", app.name}, {"configuration", encode(app.configuration)}});
        encoded[key] = {{"defaultConfiguration", encode(profile.defaultConfiguration)}, {"applications", applications}};
    }
    return encoded;
}

std::map<std::string, MouseProfile> decodeProfiles(const nlohmann::json& profiles) {
    if (!profiles.is_object()) fail("profiles is not an object");
    std::map<std::string, MouseProfile> decoded;
    // Any bad entry fails the whole map; unlike the madeWithoutSettings marks, no entry is
    // skipped.
    for (const auto& [key, entry] : profiles.items()) {
        MouseProfile profile;
        profile.defaultConfiguration = decodeConfiguration(field(entry, "defaultConfiguration"));
        const auto& applications = field(entry, "applications");
        if (!applications.is_array()) fail("applications is not a list");
        for (const auto& app : applications)
            profile.applications.push_back(
                {text(app, "id"), text(app, "name"), decodeConfiguration(field(app, "configuration"))});
        decoded[key] = std::move(profile);
    }
    return decoded;
}
} // namespace

namespace {
// Reuses encodeProfiles by wrapping the one profile under a placeholder key and taking it back
// out, so a record's profile has the file's layout.
nlohmann::json encodeRecord(const MouseRecord& record) {
    return {{"profile", encodeProfiles({{"", record.profile}}).at("")},
            {"enhancements", encodeMouseEnhancements(record.enhancements)}};
}

// at() throws the library's out-of-range error for a missing profile or enhancements key, not a
// decode error.
MouseRecord decodeRecord(const nlohmann::json& json) {
    return {decodeProfiles(nlohmann::json{{"", json.at("profile")}}).at(""),
            decodeMouseEnhancements(json.at("enhancements"))};
}

// The values of a record the user sets one by one, in both halves: each tuning value and each enhancement, the
// bindings and the applications each as a whole. A value present in one record only counts as well.
std::vector<nlohmann::json::json_pointer> userValues(std::initializer_list<const nlohmann::json*> records) {
    // The two whole-list paths come first; the loop adds one path for each tuning key and each
    // enhancement key found in any record given.
    std::set<std::string> names = {"/profile/defaultConfiguration/bindings", "/profile/applications"};
    for (const auto* record : records) {
        for (const auto& entry : record->at("profile").at("defaultConfiguration").at("tuning").items())
            names.insert("/profile/defaultConfiguration/tuning/" + entry.key());
        for (const auto& entry : record->at("enhancements").items()) names.insert("/enhancements/" + entry.key());
    }
    return {names.begin(), names.end()};
}

std::optional<nlohmann::json> valueAt(const nlohmann::json& record, const nlohmann::json::json_pointer& name) {
    // An absent value becomes nullopt, so a value missing on one side compares unequal to one that
    // is present.
    return record.contains(name) ? std::optional(record.at(name)) : std::nullopt;
}

void setValue(nlohmann::json& record, const nlohmann::json::json_pointer& name,
              const std::optional<nlohmann::json>& value) {
    // nullopt erases the key from its parent, so a value absent on the source side ends up absent
    // in the result too.
    if (value)
        record[name] = *value;
    else
        record.at(name.parent_pointer()).erase(name.back());
}
} // namespace

// Applies onto carried each user value that changed from base to changed; values that did not
// change keep carried's version. For example, with base speed 1.0, changed 1.5 and carried 2.0 the
// result is 1.5, but if changed stayed 1.0 the result keeps 2.0.
MouseRecord withChangesOnTop(MouseRecord carried, const MouseRecord& base, const MouseRecord& changed) {
    auto result = encodeRecord(carried);
    const auto before = encodeRecord(base);
    const auto after = encodeRecord(changed);
    for (const auto& name : userValues({&before, &after}))
        if (auto value = valueAt(after, name); value != valueAt(before, name)) setValue(result, name, value);
    return decodeRecord(result);
}

// The reverse step: for each value that went from before to after, a base that already holds the
// after value is put back to the before value, and a base that moved elsewhere is left alone. For
// example, with before 1.0 and after 1.5, a base of 1.5 becomes 1.0 and a base of 2.0 stays 2.0.
MouseRecord baseKeepingChange(MouseRecord base, const MouseRecord& before, const MouseRecord& after) {
    auto result = encodeRecord(base);
    const auto from = encodeRecord(before);
    const auto to = encodeRecord(after);
    for (const auto& name : userValues({&from, &to}))
        if (auto value = valueAt(to, name); value != valueAt(from, name) && valueAt(result, name) == value)
            setValue(result, name, valueAt(from, name));
    return decodeRecord(result);
}

nlohmann::json encodeMouseProfileFile(const MouseProfileFile& file) {
    nlohmann::json json = {{"version", file.version}, {"profiles", encodeProfiles(file.profiles)}};
    // Empty sets and maps leave their keys out of the JSON, and decoding reads a missing key back
    // as empty.
    if (!file.copiesDone.empty()) json["copiesDone"] = file.copiesDone;
    if (!file.madeWithoutSettings.empty()) {
        // Each mark is stored in its profile's layout, plus two enhancement objects: the base and
        // the changed ones.
        auto& made = json["madeWithoutSettings"] = nlohmann::json::object();
        std::set<std::string> held;
        for (const auto& [key, mark] : file.madeWithoutSettings) {
            made[key] = encodeProfiles({{key, mark.base.profile}}).at(key);
            made[key]["enhancements"] = encodeMouseEnhancements(mark.base.enhancements);
            made[key]["changedEnhancements"] = encodeMouseEnhancements(mark.changedEnhancements);
            // held is not stored in the mark itself; the held keys go to a separate
            // heldWithoutSettings list, written only when it is not empty.
            if (mark.held) held.insert(key);
        }
        if (!held.empty()) json["heldWithoutSettings"] = held;
    }
    return json;
}

MouseProfileFile decodeMouseProfileFile(const nlohmann::json& json) {
    MouseProfileFile file;
    // version and profiles are required, and a failure in either throws, unlike the marks below.
    file.version = integer(field(json, "version"), "version");
    file.profiles = decodeProfiles(field(json, "profiles"));
    // Only the copies' marks: a value that is not a list of texts marks none, and costs no profile.
    if (auto copies = json.find("copiesDone"); copies != json.end() && copies->is_array())
        for (const auto& copy : *copies)
            if (copy.is_string()) file.copiesDone.insert(copy.get<std::string>());
    // Marks too: one that cannot be decoded marks nothing, and costs no profile and no other mark. A mark from before
    // marks held the enhancements too has the defaults as their base, what kivo ran a mouse on while the settings were
    // unread, and no change of them.
    if (auto made = json.find("madeWithoutSettings"); made != json.end() && made->is_object()) {
        for (const auto& [key, entry] : made->items()) {
            try {
                auto profiles = decodeProfiles(nlohmann::json{{key, entry}});
                // A mark's profile must also pass validation, or the mark is dropped.
                validateMouseProfileFile(profiles);
                auto enhancements = [&](const char* name, const MouseEnhancements& otherwise) {
                    auto found = entry.find(name);
                    return found == entry.end() ? otherwise : decodeMouseEnhancements(*found);
                };
                const auto base = enhancements("enhancements", MouseEnhancements());
                file.madeWithoutSettings[key] = {{std::move(profiles.at(key)), base},
                                                 enhancements("changedEnhancements", base)};
            } catch (const std::exception&) {
            }
        }
    }
    // A held key counts only when it names a mark that decoded; any other key is ignored.
    if (auto held = json.find("heldWithoutSettings"); held != json.end() && held->is_array())
        for (const auto& key : *held)
            if (auto mark = key.is_string() ? file.madeWithoutSettings.find(key.get<std::string>())
                                            : file.madeWithoutSettings.end();
                mark != file.madeWithoutSettings.end())
                mark->second.held = true;
    return file;
}

// Checks values only, not the version. It throws on the first invalid configuration, whether a
// profile's default or an application's.
void validateMouseProfileFile(const std::map<std::string, MouseProfile>& profiles) {
    for (const auto& [key, profile] : profiles) {
        validate(profile.defaultConfiguration);
        for (const auto& app : profile.applications) validate(app.configuration);
    }
}

} // namespace kivo
