/*
 * Turns the keyboard tool's JSON answers into entries and monitor reports, maps the switch mode to
 * and from its stored text and its title, and compares device keys. The two listing decoders share
 * decodeEntries, which rejects the whole answer with unreadableToolAnswer on any wrong shape,
 * while decodeMonitorStatus gives nothing instead of throwing. Key comparison rests on two
 * parsers: vendorAndProduct, built on parseDeviceKeyModel, feeds sameVendorOtherProduct, which
 * drives both duplicate removal in orderedKeyboardDevices and the rename match in
 * rematchSelectedDevice. vendorProductKey gives the fallback match for a chosen keyboard that is
 * no longer listed under its own key.
 */
#include "keyboard/KeyboardModel.h"

#include "common/DeviceKeys.h"
#include "common/Json.h"

#include <algorithm>
#include <stdexcept>

namespace kivo {
namespace {
using nlohmann::json;

// Vendor and product of a key as parseDeviceKeyModel gives them.
std::optional<std::pair<std::string, std::string>> vendorAndProduct(std::string_view id) {
    auto model = parseDeviceKeyModel(id);
    if (!model) return std::nullopt;
    // A model without a colon gives nothing, so only a model that splits into vendor and product
    // can ever be compared.
    auto colon = model->find(':');
    if (colon == std::string::npos) return std::nullopt;
    return std::make_pair(model->substr(0, colon), model->substr(colon + 1));
}

bool sameVendorOtherProduct(std::string_view a, std::string_view b) {
    auto first = vendorAndProduct(a);
    auto second = vendorAndProduct(b);
    // Both keys must parse; then the vendors must match and the products must differ, so two
    // identical keys never count.
    return first && second && first->first == second->first && first->second != second->second;
}

// Shared by both listing decoders; Entry must be constructible from two strings in the order id,
// name.
template <typename Entry> std::vector<Entry> decodeEntries(std::string_view text) {
    json array;
    try {
        array = parseJSON(text);
    } catch (const JSONError&) {
        // A parse error is reported with the same text as a wrong shape, so callers see one
        // message for every unreadable answer.
        throw std::runtime_error(unreadableToolAnswer);
    }
    if (!array.is_array()) throw std::runtime_error(unreadableToolAnswer);
    std::vector<Entry> entries;
    // An empty array is not an error and gives an empty list.
    for (const auto& element : array) {
        // One bad element rejects the whole answer; no partial list is ever returned.
        if (!element.is_object()) throw std::runtime_error(unreadableToolAnswer);
        auto id = element.find("id");
        auto name = element.find("name");
        if (id == element.end() || name == element.end() || !id->is_string() || !name->is_string())
            throw std::runtime_error(unreadableToolAnswer);
        entries.push_back({id->get<std::string>(), name->get<std::string>()});
    }
    return entries;
}
} // namespace

std::string rawValue(KeyboardSwitchMode mode) {
    return mode == KeyboardSwitchMode::keyboardInUse ? "keyboardInUse" : "connection";
}

// Exact, case-sensitive match on the texts rawValue gives, so the two round-trip.
std::optional<KeyboardSwitchMode> keyboardSwitchModeFromRaw(std::string_view raw) {
    if (raw == "connection") return KeyboardSwitchMode::connection;
    if (raw == "keyboardInUse") return KeyboardSwitchMode::keyboardInUse;
    return std::nullopt;
}

std::string title(KeyboardSwitchMode mode) {
    return mode == KeyboardSwitchMode::keyboardInUse ? "Keyboard in use" : "Connection";
}

const std::vector<KeyboardSwitchMode>& allKeyboardSwitchModes() {
    // KeyboardAutomationView relies on this order: its mode picker is filled from it and redraw
    // picks index 1 for keyboardInUse, index 0 otherwise.
    static const std::vector<KeyboardSwitchMode> modes = {KeyboardSwitchMode::connection,
                                                          KeyboardSwitchMode::keyboardInUse};
    return modes;
}

std::vector<KeyboardInputSource> decodeInputSources(std::string_view text) {
    return decodeEntries<KeyboardInputSource>(text);
}

std::vector<KeyboardDevice> decodeKeyboardDevices(std::string_view text) { return decodeEntries<KeyboardDevice>(text); }

std::optional<KeyboardMonitorStatus> decodeMonitorStatus(std::string_view line) {
    json object;
    try {
        object = parseJSON(line, 8);
    } catch (const JSONError&) {
        // Gives nothing rather than throwing, so one unreadable line is only skipped by
        // handleMonitorLine.
        return std::nullopt;
    }
    if (!object.is_object()) return std::nullopt;
    KeyboardMonitorStatus status;
    // Each pair ties a key to the field it fills. A missing key leaves the field empty; a present
    // key that is not a Bool rejects the whole line. Example: {"connected":true} gives connected
    // true with usedExternal and heartbeat empty.
    for (auto [key, field] :
         {std::pair{"connected", &status.connected}, std::pair{"usedExternal", &status.usedExternal},
          std::pair{"heartbeat", &status.heartbeat}}) {
        auto value = object.find(key);
        if (value == object.end()) continue;
        if (!value->is_boolean()) return std::nullopt;
        *field = value->get<bool>();
    }
    return status;
}

std::optional<std::string> vendorProductKey(std::string_view id) {
    std::vector<std::string_view> fields;
    // Splits off at most three colon-ended fields; whatever follows the third colon stays in id
    // and is dropped. Example: "serial:1:2:X" gives the fields serial, 1 and 2, and so "1:2";
    // "location:1:2" has only two colons and gives nothing.
    while (fields.size() < 3) {
        auto colon = id.find(':');
        if (colon == std::string_view::npos) break;
        fields.push_back(id.substr(0, colon));
        id.remove_prefix(colon + 1);
    }
    if (fields.size() != 3) return std::nullopt;
    if (fields[0] != "location" && fields[0] != "serial" && fields[0] != "model") return std::nullopt;
    return std::string(fields[1]) + ":" + std::string(fields[2]);
}

bool isDuplicateKeyboardDevice(const KeyboardDevice& a, const KeyboardDevice& b) {
    // Names must be non-empty, so unnamed entries are never merged.
    return !a.name.empty() && a.name == b.name && sameVendorOtherProduct(a.id, b.id);
}

std::vector<KeyboardDevice> orderedKeyboardDevices(const std::vector<KeyboardDevice>& list,
                                                   const std::string& selected) {
    // The selected entry is taken first, so of a duplicate pair it is the one kept.
    std::vector<const KeyboardDevice*> candidates;
    for (const auto& entry : list)
        if (entry.id == selected) candidates.push_back(&entry);
    for (const auto& entry : list)
        if (entry.id != selected) candidates.push_back(&entry);
    std::vector<const KeyboardDevice*> retained;
    // Keeps the first candidate of each duplicate group; quadratic in the list size.
    for (const auto* candidate : candidates) {
        bool duplicate = std::any_of(retained.begin(), retained.end(), [&](const KeyboardDevice* kept) {
            return isDuplicateKeyboardDevice(*kept, *candidate);
        });
        if (!duplicate) retained.push_back(candidate);
    }
    std::vector<KeyboardDevice> ordered;
    // Walks the original list so the result keeps its order; candidates only decided which entries
    // survive. Example: [A "K" vendor 1 product 1, B "K" vendor 1 product 2] with B selected keeps
    // only B.
    for (const auto& entry : list)
        if (std::any_of(retained.begin(), retained.end(),
                        [&](const KeyboardDevice* kept) { return kept->id == entry.id; }))
            ordered.push_back(entry);
    return ordered;
}

std::optional<std::string> rematchSelectedDevice(const std::vector<KeyboardDevice>& list, const std::string& selected,
                                                 const std::string& savedName) {
    auto listed = [&](const KeyboardDevice& entry) { return entry.id == selected; };
    // Listed under its own key: the caller keeps the choice as it is.
    if (std::any_of(list.begin(), list.end(), listed)) return std::nullopt;

    // Gives an id only when exactly one entry fits; none or two or more give nothing.
    auto single = [&](auto&& fits) -> std::optional<std::string> {
        std::optional<std::string> found;
        for (const auto& entry : list) {
            if (!fits(entry)) continue;
            if (found) return std::nullopt;
            found = entry.id;
        }
        return found;
    };
    // With no saved name only the vendor-and-product match remains.
    if (!savedName.empty()) {
        if (auto renamed = single([&](const KeyboardDevice& entry) {
                return entry.name == savedName && sameVendorOtherProduct(selected, entry.id);
            }))
            return renamed;
    }
    // A keyboard known by its serial number is never replaced by another unit of its model.
    if (selected.starts_with("serial:")) return std::nullopt;
    auto key = vendorProductKey(selected);
    // Keys of any other form are never rematched.
    if (!key) return std::nullopt;
    // Entries whose key does not parse give nothing, which never equals the non-empty key.
    // Example: "location:1:2:X" not listed, with one "location:1:2:Y" listed, gives that key; two
    // such entries give nothing.
    return single([&](const KeyboardDevice& entry) { return vendorProductKey(entry.id) == key; });
}

} // namespace kivo
