/*
 * Converts per-device enhancement records to and from JSON and keeps them all in one user-defaults
 * value: data bytes holding a JSON object that maps device key to record. Loading parses that
 * object, decodes the one entry asked for and falls back to the defaults when it is missing or
 * damaged. Saving parses the same object again, replaces one entry and writes the whole object
 * back, so other devices' entries survive as they were. The file also picks the delay between
 * turbo clicks and stores other JSON settings as data.
 */
#include "mouse/MouseEnhancements.h"

#include "common/Json.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

namespace kivo {
namespace {

using platform::DefaultValue;

// Only the bool and double forms are defined below; a field of another type needs its own
// specialization.
template <typename T> void read(const nlohmann::json& json, const char* key, T& field);

// A missing key keeps the field's default. Any other JSON type, including a number 0 or 1, throws
// with the key in the message.
template <> void read(const nlohmann::json& json, const char* key, bool& field) {
    auto it = json.find(key);
    if (it == json.end()) return;
    if (!it->is_boolean()) throw std::invalid_argument(std::string(key) + " is not a Bool");
    field = it->get<bool>();
}

// Integers and floats are both accepted and read as double; a Bool is not a JSON number here and
// throws.
template <> void read(const nlohmann::json& json, const char* key, double& field) {
    auto it = json.find(key);
    if (it == json.end()) return;
    if (!it->is_number()) throw std::invalid_argument(std::string(key) + " is not a number");
    field = it->get<double>();
}

// The stored object of every device, or an empty one when the data is missing or not a JSON object.
nlohmann::json storedRecords(const std::optional<platform::DefaultValue>& value) {
    // A value that is absent, not data, not parseable JSON or not an object yields an empty
    // object, so a later save starts the store afresh.
    if (!value || value->type() != platform::DefaultValue::Type::data) return nlohmann::json::object();
    const auto* data = &value->asData();
    try {
        auto json = parseJSON(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
        return json.is_object() ? json : nlohmann::json::object();
    } catch (const JSONError&) {
        return nlohmann::json::object();
    }
}

nlohmann::json storedRecords(platform::UserDefaults& defaults) {
    // Reads the live value of the records' key.
    return storedRecords(defaults.object(mouseEnhancementsDefaultsKey));
}

} // namespace

nlohmann::json encodeMouseEnhancements(const MouseEnhancements& r) {
    // Every scalar field is always written; the two optional fields appear only when set.
    nlohmann::json json = {{"pointerEnabled", r.pointerEnabled},
                           {"pointerSpeed", r.pointerSpeed},
                           {"smoothScrollEnabled", r.smoothScrollEnabled},
                           {"scrollDuration", r.scrollDuration},
                           {"scrollAcceleration", r.scrollAcceleration},
                           {"scrollBrake", r.scrollBrake},
                           {"turboLeftClick", r.turboLeftClick},
                           {"turboRightClick", r.turboRightClick},
                           {"turboInterval", r.turboInterval},
                           {"turboRandom", r.turboRandom},
                           {"turboIntervalMax", r.turboIntervalMax},
                           {"turboPaused", r.turboPaused}};
    if (r.turboToggleShortcut) json["turboToggleShortcut"] = *r.turboToggleShortcut;
    if (r.turboToggleButton) json["turboToggleButton"] = *r.turboToggleButton;
    return json;
}

MouseEnhancements decodeMouseEnhancements(const nlohmann::json& json) {
    if (!json.is_object()) throw std::invalid_argument("a mouse enhancements record is not an object");
    // Starts from the defaults and overwrites each field that is present; a JSON null for either
    // optional field counts as absent.
    MouseEnhancements r;
    read(json, "pointerEnabled", r.pointerEnabled);
    read(json, "pointerSpeed", r.pointerSpeed);
    read(json, "smoothScrollEnabled", r.smoothScrollEnabled);
    read(json, "scrollDuration", r.scrollDuration);
    read(json, "scrollAcceleration", r.scrollAcceleration);
    read(json, "scrollBrake", r.scrollBrake);
    read(json, "turboLeftClick", r.turboLeftClick);
    read(json, "turboRightClick", r.turboRightClick);
    read(json, "turboInterval", r.turboInterval);
    read(json, "turboRandom", r.turboRandom);
    read(json, "turboIntervalMax", r.turboIntervalMax);
    read(json, "turboPaused", r.turboPaused);
    if (auto it = json.find("turboToggleShortcut"); it != json.end() && !it->is_null())
        r.turboToggleShortcut = it->get<Shortcut>();
    if (auto it = json.find("turboToggleButton"); it != json.end() && !it->is_null()) {
        // A whole-valued float such as 3.0 is accepted, but 3.5 is not. The range test then
        // rejects values outside int, such as 3e10.
        bool whole = it->is_number_integer() || it->is_number_unsigned() ||
                     (it->is_number_float() && std::trunc(it->get<double>()) == it->get<double>());
        if (!whole || it->get<double>() < std::numeric_limits<int>::min() ||
            it->get<double>() > std::numeric_limits<int>::max())
            throw std::invalid_argument("turboToggleButton is not an integer");
        r.turboToggleButton = static_cast<int>(it->get<double>());
    }
    return r;
}

double MouseEnhancements::nextTurboInterval() const {
    // Each thread seeds its own generator once, on its first call.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return nextTurboInterval([](double low, double high) {
        // nextafter makes the upper bound reachable, as the range is closed.
        return std::uniform_real_distribution<double>(low, std::nextafter(high, high + 1))(generator);
    });
}

double MouseEnhancements::nextTurboInterval(const std::function<double(double, double)>& uniform) const {
    // Both bounds are clamped to 5–500 ms before use. With turboInterval 2 and turboIntervalMax
    // 900, the pick lies in 5–500. With turboRandom on, 80 and 50 leave low not below high, so the
    // fixed 80 ms gives 0.08 s. The pick is clamped again, so a uniform that returns a value
    // outside the range cannot escape it.
    const double low = std::clamp(turboInterval, 5.0, 500.0);
    const double high = std::clamp(turboIntervalMax, 5.0, 500.0);
    const double milliseconds = turboRandom && low < high ? std::clamp(uniform(low, high), low, high) : low;
    return milliseconds / 1000.0;
}

MouseEnhancements loadMouseEnhancements(platform::UserDefaults& defaults, const std::string& deviceKey) {
    return mouseEnhancementsIn(defaults.object(mouseEnhancementsDefaultsKey), deviceKey);
}

MouseEnhancements mouseEnhancementsIn(const std::optional<platform::DefaultValue>& value,
                                      const std::string& deviceKey) {
    MouseEnhancements record;
    auto stored = storedRecords(value);
    if (auto entry = stored.find(deviceKey); entry != stored.end()) {
        // Any exception from decoding resets this key's record to the defaults. That includes a
        // mistyped field or a Shortcut that fails to read.
        try {
            record = decodeMouseEnhancements(*entry);
        } catch (const std::exception&) {
            record = MouseEnhancements();
        }
    }
    // Applied on every path: a stored 2.0 loads as 0.9, and the default 0.38 is unchanged.
    record.scrollDuration = std::clamp(record.scrollDuration, 0.25, 0.9);
    return record;
}

bool hasStoredMouseEnhancements(platform::UserDefaults& defaults, const std::string& deviceKey) {
    // True for any entry under the key, whether or not it decodes.
    return storedRecords(defaults).contains(deviceKey);
}

bool holdsMouseEnhancements(const std::optional<platform::DefaultValue>& stored, const std::string& deviceKey) {
    return storedRecords(stored).contains(deviceKey);
}

void saveMouseEnhancements(platform::UserDefaults& defaults, const MouseEnhancements& record,
                           const std::string& deviceKey) {
    // A NaN or an infinity has no JSON form: such a record leaves the store as it was.
    for (double value : {record.pointerSpeed, record.scrollDuration, record.scrollAcceleration, record.scrollBrake,
                         record.turboInterval, record.turboIntervalMax})
        if (!std::isfinite(value)) return;
    // The store is parsed afresh so that only this key's entry changes. A store that does not
    // parse is replaced by an object holding just this record.
    auto stored = storedRecords(defaults);
    std::string text;
    try {
        stored[deviceKey] = encodeMouseEnhancements(record);
        text = stored.dump();
    } catch (const nlohmann::json::exception&) {
        return; // text that is not UTF-8 cannot be encoded either
    }
    // A device kivo never read a record of ran on the defaults: written before the settings read, only what
    // kivo changed of it may replace the file's record.
    static const auto defaultRecord = encodeMouseEnhancements(MouseEnhancements());
    // The encoded defaults are built once and registered on every save, before the new data is
    // set.
    defaults.registerEntryDefault(mouseEnhancementsDefaultsKey, defaultRecord);
    defaults.set(mouseEnhancementsDefaultsKey, DefaultValue::data(DefaultValue::Bytes(text.begin(), text.end())));
}

std::optional<nlohmann::json> loadJSONData(const platform::UserDefaults& defaults, const char* key) {
    // Any parse failure gives nothing. A value that parses is returned whatever its JSON type.
    auto data = defaults.data(key);
    if (!data) return std::nullopt;
    try {
        return parseJSON(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void storeJSONData(platform::UserDefaults& defaults, const char* key, const nlohmann::json& json) {
    std::string text;
    try {
        // If dump throws, the stored value stays as it was.
        text = json.dump();
    } catch (const nlohmann::json::exception&) {
        return;
    }
    defaults.set(key, DefaultValue::data(DefaultValue::Bytes(text.begin(), text.end())));
}

} // namespace kivo
