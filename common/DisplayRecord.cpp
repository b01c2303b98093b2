/*
 * Converts the JSON display list and the DDC controls report into records and back, and derives
 * labels, keys and hashes from those records. Decoding is all or nothing: the helpers in the
 * anonymous namespace check each required key's presence, type and range, and throw
 * DisplayListError with a path such as "display [2].modes[0].width", so a single bad value rejects
 * the whole text. encodeDisplayList writes the same keys the decoder reads, in record order, and
 * replaces non-finite doubles with 0 so its output decodes again. keysOccurringOnce and
 * hasAnotherCommonDisplay answer counting questions about keys and identifier sets.
 */
#include "common/DisplayRecord.h"

#include "common/Json.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <map>

namespace kivo {

std::string DisplayMode::label(std::string_view decimalSeparator) const {
    std::string text = std::to_string(width) + " \u00D7 " + std::to_string(height);
    // HiDPI is added when either pixel dimension exceeds its size in points; for example 1512 ×
    // 982 points backed by 3024 × 1964 pixels.
    if (!(width >= pixelWidth && height >= pixelHeight)) text += " HiDPI";
    if (refreshRate > 1.0) {
        // Written without the process locale, which may use a decimal comma; the separator is put in below.
        char buffer[64];
        // Fixed notation with two digits turns 59.9 into "59.90", which the trimming below
        // shortens to "59.9"; 120.0 becomes "120.00" and then "120".
        auto written = std::to_chars(buffer, buffer + sizeof buffer, refreshRate, std::chars_format::fixed, 2);
        std::string rate(buffer, written.ec == std::errc() ? written.ptr : buffer);
        // At most two fraction digits, none when they are zero.
        while (!rate.empty() && rate.back() == '0') rate.pop_back();
        if (!rate.empty() && rate.back() == '.') rate.pop_back();
        // Only the point itself is replaced; with "," as the separator, 59.9 becomes "59,9".
        if (auto point = rate.find('.'); point != std::string::npos) rate.replace(point, 1, decimalSeparator);
        text += " \u00B7 " + rate + " Hz";
    }
    return text;
}

std::string DisplayRecord::identityKey() const {
    // A built-in key leaves out both the serial number and the identifier.
    if (builtin) return "built-in-" + std::to_string(vendor) + "-" + std::to_string(model);
    // An external display with serial 0 falls back to its identifier, so two serial-less displays
    // of one model still get different keys, though such a key changes whenever the identifier
    // does.
    return "external-" + std::to_string(vendor) + "-" + std::to_string(model) + "-" +
           std::to_string(serial != 0 ? serial : id);
}

std::string DisplayRecord::hardwareKey() const {
    return std::to_string(vendor) + "-" + std::to_string(model) + "-" + std::to_string(serial);
}

// For example, an external display with vendor 1552, model 41234 and serial 0 gives
// "false-1552-41234-0".
std::string DisplayRecord::nameCacheKey() const { return (builtin ? "true-" : "false-") + hardwareKey(); }

std::size_t DisplayModeHash::operator()(const DisplayMode& mode) const {
    std::size_t seed = 0;
    // Each field is folded in with a golden-ratio constant and shifts of the running seed, so the
    // mixing order matters; every field that operator== compares is included, so equal modes hash
    // equally.
    auto mix = [&](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    mix(std::hash<std::int32_t>{}(mode.id));
    mix(std::hash<std::int64_t>{}(mode.width));
    mix(std::hash<std::int64_t>{}(mode.height));
    mix(std::hash<std::int64_t>{}(mode.pixelWidth));
    mix(std::hash<std::int64_t>{}(mode.pixelHeight));
    mix(std::hash<double>{}(mode.refreshRate));
    mix(std::hash<bool>{}(mode.usable));
    return seed;
}

// When there is no '#', find returns npos and substr keeps the whole key.
std::string keyBase(std::string_view key) { return std::string(key.substr(0, key.find('#'))); }

namespace {
using nlohmann::json;

// Being noreturn lets the helpers below end on a failing path without returning a value.
[[noreturn]] void fail(const std::string& path, const std::string& problem) {
    throw DisplayListError("The display list could not be read: " + path + " " + problem + ".");
}

const json& required(const json& object, const char* key, const std::string& path) {
    auto it = object.find(key);
    // Produces messages such as "display [0] lacks "id"".
    if (it == object.end()) fail(path, "lacks \"" + std::string(key) + "\"");
    return *it;
}

bool boolean(const json& object, const char* key, const std::string& path) {
    const auto& value = required(object, key, path);
    if (!value.is_boolean()) fail(path + "." + key, "is not a boolean");
    return value.get<bool>();
}

double number(const json& object, const char* key, const std::string& path) {
    const auto& value = required(object, key, path);
    if (!value.is_number()) fail(path + "." + key, "is not a number");
    return value.get<double>();
}

// An integer within T's range; a number written with a zero fraction counts as that integer.
template <typename T> T integer(const json& value, const std::string& path) {
    // An unsigned JSON number only needs its upper bound checked.
    if (value.is_number_unsigned()) {
        auto wide = value.get<std::uint64_t>();
        if (wide > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) fail(path, "is out of range");
        return static_cast<T>(wide);
    }
    if (value.is_number_integer()) {
        auto wide = value.get<std::int64_t>();
        // The lower bound is compared in signed 64 bits and the upper bound in unsigned 64 bits,
        // so 64-bit limits are compared without overflow; for example -1 read as uint32 is out of
        // range.
        if (wide < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            (wide > 0 && static_cast<std::uint64_t>(wide) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
            fail(path, "is out of range");
        return static_cast<T>(wide);
    }
    if (value.is_number_float()) {
        double real = value.get<double>();
        // 3.0 is accepted as 3, while 3.5, NaN and infinity are rejected.
        if (!std::isfinite(real) || std::trunc(real) != real) fail(path, "is not an integer");
        // Compared as doubles: the limits of 64-bit types round up, so the upper bound is exclusive.
        if (real < static_cast<double>(std::numeric_limits<T>::min()) ||
            real >= std::ldexp(1.0, std::numeric_limits<T>::digits))
            fail(path, "is out of range");
        return static_cast<T>(real);
    }
    // Reached for strings, booleans, null, arrays and objects.
    fail(path, "is not an integer");
}

template <typename T> T integer(const json& object, const char* key, const std::string& path) {
    return integer<T>(required(object, key, path), path + "." + key);
}

DisplayMode decodeMode(const json& value, const std::string& path) {
    if (!value.is_object()) fail(path, "is not an object");
    DisplayMode mode;
    mode.id = integer<std::int32_t>(value, "id", path);
    mode.width = integer<std::int64_t>(value, "width", path);
    mode.height = integer<std::int64_t>(value, "height", path);
    mode.pixelWidth = integer<std::int64_t>(value, "pixelWidth", path);
    mode.pixelHeight = integer<std::int64_t>(value, "pixelHeight", path);
    mode.refreshRate = number(value, "refreshRate", path);
    mode.usable = boolean(value, "usable", path);
    return mode;
}

DisplayRecord decodeRecord(const json& value, const std::string& path) {
    if (!value.is_object()) fail(path, "is not an object");
    DisplayRecord record;
    record.id = integer<std::uint32_t>(value, "id", path);
    record.online = boolean(value, "online", path);
    record.active = boolean(value, "active", path);
    record.builtin = boolean(value, "builtin", path);
    record.vendor = integer<std::uint32_t>(value, "vendor", path);
    record.model = integer<std::uint32_t>(value, "model", path);
    record.serial = integer<std::uint32_t>(value, "serial", path);
    record.rotation = number(value, "rotation", path);
    record.mirrorOf = integer<std::uint32_t>(value, "mirrorOf", path);
    record.originX = integer<std::int64_t>(value, "originX", path);
    record.originY = integer<std::int64_t>(value, "originY", path);
    // An absent or null currentModeID leaves the field empty; any other value must be an int32.
    if (auto it = value.find("currentModeID"); it != value.end() && !it->is_null())
        record.currentModeID = integer<std::int32_t>(*it, path + ".currentModeID");
    const auto& modes = required(value, "modes", path);
    if (!modes.is_array()) fail(path + ".modes", "is not an array");
    for (std::size_t i = 0; i < modes.size(); ++i)
        record.modes.push_back(decodeMode(modes[i], path + ".modes[" + std::to_string(i) + "]"));
    return record;
}
} // namespace

std::vector<DisplayRecord> decodeDisplayList(std::string_view text) {
    json value;
    try {
        // Parse errors are rethrown as DisplayListError, so callers handle one exception type for
        // both syntax and content problems.
        value = parseJSON(text);
    } catch (const JSONError& error) {
        throw DisplayListError("The display list could not be read: " + std::string(error.what()));
    }
    if (!value.is_array()) fail("the list", "is not a JSON array");
    std::vector<DisplayRecord> records;
    records.reserve(value.size());
    // Each record's position is named in its error path, and the first bad record ends the whole
    // decode.
    for (std::size_t i = 0; i < value.size(); ++i)
        records.push_back(decodeRecord(value[i], "display [" + std::to_string(i) + "]"));
    return records;
}

DDCControlsReport decodeDDCControlsReport(std::string_view text) {
    json value;
    try {
        value = parseJSON(text);
    } catch (const JSONError& error) {
        throw DisplayListError("The display controls could not be read: " + std::string(error.what()));
    }
    if (!value.is_object()) fail("the report", "is not an object");
    DDCControlsReport report;
    report.available = boolean(value, "available", "the report");
    const auto& controls = required(value, "controls", "the report");
    if (!controls.is_object()) fail("the report.controls", "is not an object");
    for (const auto& [name, reading] : controls.items()) {
        const std::string path = "control \"" + name + "\"";
        if (!reading.is_object()) fail(path, "is not an object");
        // Each value is read as int64 with no check against the ranges DDC itself allows.
        report.controls[name] = DDCControlReading{integer<std::int64_t>(reading, "code", path),
                                                  integer<std::int64_t>(reading, "current", path),
                                                  integer<std::int64_t>(reading, "max", path)};
    }
    return report;
}

std::string encodeDisplayList(const std::vector<DisplayRecord>& records) {
    using ordered = nlohmann::ordered_json;
    // JSON has no NaN or infinity, and nlohmann writes them as null, which the decoder's number()
    // would reject; 0 keeps the list decodable.
    auto finite = [](double value) { return std::isfinite(value) ? value : 0.0; };
    ordered list = ordered::array();
    for (const auto& record : records) {
        ordered object;
        object["id"] = record.id;
        object["online"] = record.online;
        object["active"] = record.active;
        object["builtin"] = record.builtin;
        object["vendor"] = record.vendor;
        object["model"] = record.model;
        object["serial"] = record.serial;
        object["rotation"] = finite(record.rotation);
        object["mirrorOf"] = record.mirrorOf;
        object["originX"] = record.originX;
        object["originY"] = record.originY;
        // An empty currentModeID is omitted rather than written as null; the decoder accepts
        // either form.
        if (record.currentModeID) object["currentModeID"] = *record.currentModeID;
        ordered modes = ordered::array();
        for (const auto& mode : record.modes) {
            ordered entry;
            entry["id"] = mode.id;
            entry["width"] = mode.width;
            entry["height"] = mode.height;
            entry["pixelWidth"] = mode.pixelWidth;
            entry["pixelHeight"] = mode.pixelHeight;
            entry["refreshRate"] = finite(mode.refreshRate);
            entry["usable"] = mode.usable;
            modes.push_back(std::move(entry));
        }
        object["modes"] = std::move(modes);
        list.push_back(std::move(object));
    }
    // dump() without an indent produces a single compact line.
    return list.dump();
}

std::set<std::string> keysOccurringOnce(const std::vector<std::string>& keys) {
    std::map<std::string, int> counts;
    for (const auto& key : keys) ++counts[key];
    std::set<std::string> once;
    // Iterating the map yields the keys in sorted order, each key once however many times it
    // occurred.
    for (const auto& [key, count] : counts)
        if (count == 1) once.insert(key);
    return once;
}

bool hasAnotherCommonDisplay(std::uint32_t id, const std::set<std::uint32_t>& a, const std::set<std::uint32_t>& b) {
    // For example, with a = {1, 2} and b = {1, 2} the answer for 1 is true; with a = {1, 3} and b
    // = {1, 2} it is false.
    if (!a.count(id) || !b.count(id)) return false;
    for (auto other : a)
        if (other != id && b.count(other)) return true;
    return false;
}

} // namespace kivo
