/*
 * Identifies HID peripherals from registry properties and picks the chosen keyboard among them.
 * peripheralIdentity turns a property dictionary into an ID, name and kind, and it leaves out
 * built-in devices. uniqueKeyboards drops non-keyboards and repeated IDs, then sorts by name.
 * findPeripheral tries an exact ID, then a unique name-hint match, then a unique model match. The
 * self-test runs fixed cases through findPeripheral.
 */
#include "PeripheralMatching.h"

#include "common/DeviceKeys.h"
#include "platform/services/Hid.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace kivo::keyboardhelper {
namespace {
using platform::boolProperty;
using platform::integerProperty;
using platform::textProperty;

// The cast to unsigned char keeps bytes above 127 a valid argument for std::tolower.
std::string lowercasedASCII(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Expects lowercased text; a device with one of these transports is not reported when it has no
// Built-In property.
bool isExcludedTransport(const std::string& lowercased) {
    return lowercased == "spi" || lowercased == "i2c" || lowercased == "adb" || lowercased == "internal";
}

// Splits on ':' and keeps only non-empty parts: "a::b:" gives ["a", "b"], and an empty text gives
// none.
std::vector<std::string> splitDroppingEmpty(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto colon = text.find(':', start);
        if (colon == std::string::npos) colon = text.size();
        if (colon > start) parts.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    return parts;
}

// Decodes UTF-8 into code points; bytes that are not UTF-8 stand for themselves.
std::vector<char32_t> codePoints(const std::string& text) {
    std::vector<char32_t> points;
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        // The lead byte decides the length: below 0x80 one byte, 110xxxxx two, 1110xxxx three,
        // 11110xxx four. Any other byte, a stray continuation byte included, is taken alone.
        int length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        // A sequence cut off by the end of the text falls back to its lead byte alone.
        if (i + static_cast<std::size_t>(length) > text.size()) length = 1;
        // The mask 0x7F >> length keeps the payload bits of the lead byte: 0x1F for two bytes,
        // 0x0F for three, 0x07 for four. Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        char32_t point = length == 1 ? c : c & (0x7F >> length);
        for (int k = 1; k < length; ++k) point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        points.push_back(point);
        i += static_cast<std::size_t>(length);
    }
    return points;
}

// Simple case folding of the Latin, Greek and Cyrillic letters that have a one-to-one lower case.
char32_t folded(char32_t c) {
    // ASCII and Latin-1 capitals sit 32 below their lower case; 0xD7 is skipped because it is not
    // a letter.
    if (c >= 'A' && c <= 'Z') return c + 32;
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
    // The lower case of 0x178 lies outside its own block.
    if (c == 0x178) return 0xFF;
    // The excluded code points have no one-to-one partner in this block and stay unchanged.
    // Example: 0x100 is even and outside the odd-upper ranges, so it gives 0x101; 0x139 is odd
    // inside one, so it gives 0x13A.
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
        // Latin Extended-A pairs: even upper / odd lower, except the block between 0x139 and 0x148 and
        // between 0x179 and 0x17E, where the upper case is odd.
        bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if (oddUpper ? (c % 2 == 1) : (c % 2 == 0)) return c + 1;
        return c;
    }
    // Greek capitals lie 32 below their lower case, and 0x3A2 is an unassigned gap. Cyrillic 0x410
    // to 0x42F shifts by 32, and 0x400 to 0x40F by 80.
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}
// The plain letter of a lower-case Latin-1 letter with a diacritic.
char32_t baseLetter(char32_t c) {
    // Only 0xDF to 0xFF, except 0xF7, is looked up. The table is indexed by c - 0xDF, so it needs
    // one entry per code point in that range.
    if (c < 0xDF || c > 0xFF || c == 0xF7) return c;
    static const char bases[] = "saaaaaaaceeeeiiii"
                                "dnooooo"
                                "/"
                                "ouuuuyty";
    return static_cast<char32_t>(bases[c - 0xDF]);
}
} // namespace

// Page 1 with the given usage counts either as the primary pair or as any entry of
// DeviceUsagePairs. A pairs array with any non-dictionary entry is ignored entirely.
bool hasGenericDesktopUsage(const nlohmann::json& properties, int usage) {
    if (integerProperty(properties, "PrimaryUsagePage") == 1 && integerProperty(properties, "PrimaryUsage") == usage)
        return true;
    auto pairs = properties.find("DeviceUsagePairs");
    if (pairs == properties.end() || !pairs->is_array()) return false;
    // The pairs count only as an array of dictionaries.
    if (!std::all_of(pairs->begin(), pairs->end(), [](const nlohmann::json& pair) { return pair.is_object(); }))
        return false;
    for (const auto& pair : *pairs)
        if (integerProperty(pair, "DeviceUsagePage") == 1 && integerProperty(pair, "DeviceUsage") == usage) return true;
    return false;
}

// The keyboard usage wins when a device also has the mouse usage. An explicit Built-In true
// excludes the device; without Built-In, it needs a non-empty transport that is not in the
// excluded list. Missing numbers become 0 and missing texts empty before makeDeviceKey builds the
// ID.
std::optional<HIDPeripheral> peripheralIdentity(const nlohmann::json& properties) {
    int kind = 0;
    if (hasGenericDesktopUsage(properties, keyboardUsage))
        kind = keyboardUsage;
    else if (hasGenericDesktopUsage(properties, mouseUsage))
        kind = mouseUsage;
    else
        return std::nullopt;

    auto transport = textProperty(properties, "Transport").value_or("");
    if (auto builtIn = boolProperty(properties, "Built-In")) {
        if (*builtIn) return std::nullopt;
    } else {
        auto lowered = lowercasedASCII(transport);
        if (lowered.empty() || isExcludedTransport(lowered)) return std::nullopt;
    }

    DeviceKeyFields fields;
    fields.vendorID = integerProperty(properties, "VendorID").value_or(0);
    fields.productID = integerProperty(properties, "ProductID").value_or(0);
    fields.locationID = integerProperty(properties, "LocationID").value_or(0);
    fields.serialNumber = textProperty(properties, "SerialNumber").value_or("");
    fields.transport = transport;
    fields.productName = textProperty(properties, "Product").value_or("");
    return HIDPeripheral{makeDeviceKey(fields), fields.productName, kind};
}

// Example: "apple" sorts before "Zoo" because 'a' folds below 'z', unlike byte order where 'Z'
// comes first. "apple" and "Apple" tie in both passes, so neither is less.
bool nameLessIgnoringCase(const std::string& a, const std::string& b) {
    auto left = codePoints(a), right = codePoints(b);
    // Letters first by their base letter, so accented names sort among their plain neighbours as a
    // person expects; then by the case-folded letter itself.
    auto byBase = [](char32_t x, char32_t y) { return baseLetter(folded(x)) < baseLetter(folded(y)); };
    // Names that tie by base letter fall through to the folded comparison, which separates a plain
    // letter from an accented one.
    if (std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(), byBase)) return true;
    if (std::lexicographical_compare(right.begin(), right.end(), left.begin(), left.end(), byBase)) return false;
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(),
                                        [](char32_t x, char32_t y) { return folded(x) < folded(y); });
}

// Keeps only keyboards and only the first peripheral of each ID, then sorts by name. The sort is
// stable, so equal names keep input order.
std::vector<HIDPeripheral> uniqueKeyboards(const std::vector<HIDPeripheral>& list) {
    std::vector<HIDPeripheral> keyboards;
    std::set<std::string> seen;
    for (const auto& peripheral : list)
        if (peripheral.kind == keyboardUsage && seen.insert(peripheral.id).second) keyboards.push_back(peripheral);
    std::stable_sort(keyboards.begin(), keyboards.end(), [](const HIDPeripheral& a, const HIDPeripheral& b) {
        return nameLessIgnoringCase(a.name, b.name);
    });
    return keyboards;
}

// The result is empty when the registry cannot be read.
std::vector<HIDPeripheral> connectedPeripherals() {
    auto devices = platform::hidRegistryDevices();
    if (!devices) return {};
    std::vector<HIDPeripheral> list;
    for (const auto& device : *devices)
        if (auto identity = peripheralIdentity(device.properties)) list.push_back(*identity);
    return uniqueKeyboards(list);
}

std::optional<std::string> vendorProductKey(const std::string& identifier) {
    // Only the full forms count: a kind and at least three more parts.
    if (std::count(identifier.begin(), identifier.end(), ':') < 3) return std::nullopt;
    return parseDeviceKeyModel(identifier);
}

// Both names must equal the hint exactly, case included. The model keys must split into two parts
// each, with equal first parts and different second parts. Example: parts ["1","2"] and ["1","9"]
// match, while identical parts do not.
bool matchesByNameHint(const HIDPeripheral& peripheral, const std::string& wanted, const std::string& nameHint) {
    if (nameHint.empty() || peripheral.name != nameHint) return false;
    auto wantedKey = vendorProductKey(wanted);
    auto peripheralKey = vendorProductKey(peripheral.id);
    if (!wantedKey || !peripheralKey) return false;
    auto wantedParts = splitDroppingEmpty(*wantedKey);
    auto peripheralParts = splitDroppingEmpty(*peripheralKey);
    if (wantedParts.size() != 2 || peripheralParts.size() != 2) return false;
    return wantedParts[0] == peripheralParts[0] && wantedParts[1] != peripheralParts[1];
}

std::optional<HIDPeripheral> findPeripheral(const std::vector<HIDPeripheral>& list, const std::string& wanted,
                                            const std::string& nameHint) {
    // The exact ID is tried first, among keyboards only.
    auto keyboards = uniqueKeyboards(list);
    for (const auto& keyboard : keyboards)
        if (keyboard.id == wanted) return keyboard;

    std::vector<HIDPeripheral> byName;
    for (const auto& keyboard : keyboards)
        if (matchesByNameHint(keyboard, wanted, nameHint)) byName.push_back(keyboard);
    // Two or more name-hint matches are ambiguous and give nothing from this step.
    if (byName.size() == 1) return byName.front();

    // A serial number names one physical keyboard; another keyboard of the same model is not it.
    if (wanted.rfind("serial:", 0) == 0) return std::nullopt;
    // The model step also needs exactly one keyboard with the same model key; with two of one
    // model, none is chosen.
    auto wantedKey = vendorProductKey(wanted);
    if (!wantedKey) return std::nullopt;
    std::vector<HIDPeripheral> byModel;
    for (const auto& keyboard : keyboards)
        if (vendorProductKey(keyboard.id) == wantedKey) byModel.push_back(keyboard);
    if (byModel.size() == 1) return byModel.front();
    return std::nullopt;
}

// Fixed cases, each with the answer findPeripheral must give; selfTestKeyboards names every listed
// keyboard "Keyboard".
const std::vector<SelfTestCheck>& selfTestChecks() {
    static const std::string connection = "Keyboard connection matching failed.\n";
    static const std::string classification = "Keyboard HID value classification failed.\n";
    static const std::vector<SelfTestCheck> checks = {
        {"Keyboard", {"serial:1:9:BT"}, "serial:1:2:USB", "serial:1:9:BT", connection},
        {"Keyboard", {"serial:1:2:OTHER"}, "serial:1:2:USB", std::nullopt, connection},
        {"", {"location:1:2:USB:4"}, "location:1:2:Bluetooth:3", "location:1:2:USB:4", classification},
        {"", {"location:1:2:USB:4", "location:1:2:USB:5"}, "location:1:2:USB:3", std::nullopt, classification},
    };
    return checks;
}

std::vector<HIDPeripheral> selfTestKeyboards(const SelfTestCheck& check) {
    std::vector<HIDPeripheral> keyboards;
    for (const auto& id : check.connected) keyboards.push_back({id, "Keyboard", keyboardUsage});
    return keyboards;
}

// Stops at the first case whose answer differs from the expected one, whether or not a keyboard
// was found, and returns that case's message. Nothing means every case passed.
std::optional<std::string> runSelfTest() {
    for (const auto& check : selfTestChecks()) {
        auto found = findPeripheral(selfTestKeyboards(check), check.wanted, check.nameHint);
        std::optional<std::string> answer;
        if (found) answer = found->id;
        if (answer != check.expected) return check.failureMessage;
    }
    return std::nullopt;
}

} // namespace kivo::keyboardhelper
