/*
 * Builds text keys for connected devices from their registry fields, then makes model keys unique
 * among the devices present now. makeDeviceKey picks the strongest identifier the fields offer.
 * assignDeviceKeys counts base keys and registry ids over the whole list and passes both counts to
 * disambiguateModelKey for each element. retrimmedDeviceKey and parseDeviceKeyModel work on stored
 * keys: the first rewrites a key's text parts as they are trimmed now, the second extracts the
 * vendor and product numbers.
 */
#include "common/DeviceKeys.h"

#include "common/Text.h"

#include <map>

namespace kivo {

DeviceKeyFields DeviceKeyFields::withTrimmedTexts() const {
    DeviceKeyFields copy = *this;
    copy.serialNumber = trimmedUnicode(serialNumber);
    copy.transport = trimmedUnicode(transport);
    copy.productName = trimmedUnicode(productName);
    return copy;
}

std::string makeDeviceKey(const DeviceKeyFields& fields) {
    // Preference order is serial, then location, then model; for example vendor 1133, product
    // 49271 and serial "ABC" give "serial:1133:49271:ABC".
    const std::string vendorProduct = std::to_string(fields.vendorID) + ":" + std::to_string(fields.productID);
    if (!fields.serialNumber.empty()) return "serial:" + vendorProduct + ":" + fields.serialNumber;
    if (fields.locationID != 0)
        return "location:" + vendorProduct + ":" + fields.transport + ":" + std::to_string(fields.locationID);
    return "model:" + vendorProduct + ":" + fields.transport + ":" + fields.productName;
}

std::optional<std::string> disambiguateModelKey(const std::string& baseKey, std::uint64_t registryID,
                                                std::size_t baseKeyCount, std::size_t registryIDCount) {
    // rfind with position 0 is a prefix test, so serial and location keys, and a model key seen
    // only once, come back unchanged.
    if (baseKey.rfind("model:", 0) != 0 || baseKeyCount <= 1) return baseKey;
    // Without a registry id, or when two devices share one, the element cannot be told apart and
    // gets no key.
    if (registryID == 0 || registryIDCount != 1) return std::nullopt;
    return baseKey + std::string(connectionKeyMarker) + std::to_string(registryID);
}

std::vector<std::optional<std::string>> assignDeviceKeys(const std::vector<std::string>& baseKeys,
                                                         const std::vector<std::uint64_t>& registryIDs) {
    // When registryIDs is shorter than baseKeys, the missing elements count as 0, so they are
    // never counted and never extended.
    auto idAt = [&](std::size_t index) { return index < registryIDs.size() ? registryIDs[index] : 0; };
    std::map<std::string, std::size_t> keyCounts;
    std::map<std::uint64_t, std::size_t> idCounts;
    for (std::size_t i = 0; i < baseKeys.size(); ++i) {
        ++keyCounts[baseKeys[i]];
        if (idAt(i) != 0) ++idCounts[idAt(i)];
    }
    std::vector<std::optional<std::string>> keys;
    keys.reserve(baseKeys.size());
    for (std::size_t i = 0; i < baseKeys.size(); ++i) {
        auto id = idAt(i);
        // For example, two "model:1:2:USB:Pad" keys with ids 7 and 9 become
        // "model:1:2:USB:Pad:connection:7" and "...:connection:9"; if one of them had id 0, that
        // one would get nothing.
        keys.push_back(disambiguateModelKey(baseKeys[i], id, keyCounts[baseKeys[i]], id != 0 ? idCounts[id] : 0));
    }
    return keys;
}

std::string retrimmedDeviceKey(std::string_view key) {
    // The kind and the two numbers, each followed by its colon.
    std::size_t textStart = 0;
    // Advances past three colons so textStart lands just after "kind:V:P:"; a key with fewer
    // colons is not a device key.
    for (int colons = 0; colons < 3; ++colons) {
        textStart = key.find(':', textStart);
        if (textStart == std::string_view::npos) return std::string(key);
        ++textStart;
    }
    const auto head = key.substr(0, textStart);
    const auto rest = key.substr(textStart);
    if (head.starts_with("serial:")) return std::string(head) + trimmedUnicode(rest);
    // A location key ends with its number after the last colon, so the transport before it may
    // hold colons; a model key is split at its first colon, between transport and product name.
    const auto split = head.starts_with("location:") ? rest.rfind(':') : rest.find(':');
    if (split == std::string_view::npos) return std::string(key);
    if (head.starts_with("location:"))
        return std::string(head) + trimmedUnicode(rest.substr(0, split)) + std::string(rest.substr(split));
    if (head.starts_with("model:"))
        return std::string(head) + trimmedUnicode(rest.substr(0, split)) + ":" + trimmedUnicode(rest.substr(split + 1));
    return std::string(key);
}

namespace {
// The standard text-to-unsigned conversion: an optional sign, then decimal digits only; a minus sign
// passes only with the value zero.
bool isUnsigned32Text(std::string_view text) {
    if (text.empty()) return false;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return false;
    std::uint64_t value = 0;
    // Checking after every digit keeps the 64-bit value no larger than 0xFFFFFFFF * 10 + 9, so it
    // cannot wrap.
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFull) return false;
    }
    return !negative || value == 0;
}
} // namespace

std::optional<std::string> parseDeviceKeyModel(std::string_view key) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Splits at no more than three colons; the last part keeps any further colons, so text inside
    // a key may contain them.
    while (parts.size() < 3) {
        auto colon = key.find(':', start);
        if (colon == std::string_view::npos) break;
        parts.push_back(key.substr(start, colon - start));
        start = colon + 1;
    }
    parts.push_back(key.substr(start));
    // Fewer than two colons leave fewer than three parts.
    if (parts.size() < 3) return std::nullopt;
    if (parts[0] != "serial" && parts[0] != "location" && parts[0] != "model") return std::nullopt;
    if (!isUnsigned32Text(parts[1]) || !isUnsigned32Text(parts[2])) return std::nullopt;
    // The numbers are returned exactly as written; for example "serial:+05:-0:X" yields "+05:-0".
    return std::string(parts[1]) + ":" + std::string(parts[2]);
}

} // namespace kivo
