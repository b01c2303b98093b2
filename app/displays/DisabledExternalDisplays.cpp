#include "displays/DisabledExternalDisplays.h"

#include "platform/services/DisplayServer.h"

#include <algorithm>

namespace kivo {

namespace {
using platform::DefaultValue;

bool isTwinKey(const std::string& key) { return key.find('#') != std::string::npos; }
} // namespace

bool isVirtualDisplay(const DisplayRecord& display) {
    return !display.builtin && display.vendor == platform::placeholderVendor &&
           display.model == platform::placeholderModel && display.serial == 0;
}

bool isRealExternalDisplay(const DisplayRecord& display) {
    return display.online && display.active && !display.builtin && !isVirtualDisplay(display);
}

int countOnlineTwins(const std::string& hardwareKey, const std::vector<DisplayRecord>& list) {
    return static_cast<int>(std::count_if(list.begin(), list.end(), [&](const DisplayRecord& display) {
        return display.online && !display.builtin && display.hardwareKey() == hardwareKey;
    }));
}

std::vector<std::string> DisabledExternalDisplays::twinKeys(const std::string& base) const {
    std::vector<std::string> keys;
    for (const auto& [key, id] : displayIDs)
        if (isTwinKey(key) && keyBase(key) == base) keys.push_back(key);
    return keys;
}

void DisabledExternalDisplays::record(const DisplayRecord& display, const std::vector<DisplayRecord>& list) {
    auto hardware = display.hardwareKey();
    auto online = std::count_if(list.begin(), list.end(), [&](const DisplayRecord& other) {
        return other.id != display.id && other.online && !other.builtin && other.hardwareKey() == hardware;
    });
    // A serial number names one display only while no twin reports the same one: beside an online twin,
    // or with a twin already remembered, it is kept under a twin key as displays without one are.
    if (display.serial != 0 && online == 0 && twinKeys(hardware).empty()) {
        displayIDs[hardware] = display.id;
        return;
    }
    auto key = twinKey(display);
    auto others = twinKeys(hardware);
    std::erase(others, key);
    auto number = static_cast<std::int64_t>(online) + static_cast<std::int64_t>(others.size()) + 1;
    for (const auto& other : others) twins[other] = number;
    twins[key] = number;
    displayIDs[key] = display.id;
}

std::string DisabledExternalDisplays::twinKey(const DisplayRecord& display) {
    return display.hardwareKey() + "#" + std::to_string(display.id);
}

std::string DisabledExternalDisplays::keyFor(const DisplayRecord& display) const {
    if (display.serial != 0 && !displayIDs.count(twinKey(display))) return display.hardwareKey();
    return twinKey(display);
}

void DisabledExternalDisplays::forget(const std::string& key) {
    displayIDs.erase(key);
    twins.erase(key);
}

std::map<std::uint32_t, std::string> DisabledExternalDisplays::offer(const std::vector<DisplayRecord>& list) {
    // A display listed offline under the ID it had when it was turned off is still off: a display online
    // with its hardware key is a twin, not the display come back. One with a serial number is not listed
    // at all while a twin reporting the same serial is online, and a twin may have arrived while kivo was
    // not running: its ID unlisted beside a display with its key online under another, it counts as still
    // off until that ID is seen again. A replug under a new ID looks the same; keeping a record too long
    // only offers a monitor, dropping it too soon leaves one dark and never offered.
    auto stillOff = [&](const std::string& key) {
        auto id = displayIDs.at(key);
        auto base = keyBase(key);
        auto listed = std::find_if(list.begin(), list.end(), [&](const auto& display) { return display.id == id; });
        if (listed != list.end()) return !listed->online && listed->hardwareKey() == base;
        return !base.ends_with("-0") && countOnlineTwins(base, list) >= 1;
    };
    // Displays with a serial number that are online again; one still off beside a twin is kept by its twin
    // key from now on, as a display turned off beside its twin is.
    std::vector<std::string> plain;
    for (const auto& [key, id] : displayIDs)
        if (!isTwinKey(key) && countOnlineTwins(key, list) >= 1) plain.push_back(key);
    for (const auto& key : plain) {
        auto id = displayIDs.at(key);
        bool keep = stillOff(key);
        displayIDs.erase(key);
        if (!keep) continue;
        auto converted = key + "#" + std::to_string(id);
        auto others = twinKeys(key);
        auto number = countOnlineTwins(key, list) + static_cast<std::int64_t>(others.size()) + 1;
        for (const auto& other : others) twins[other] = std::max(twins[other], number);
        twins[converted] = number;
        displayIDs[converted] = id;
    }
    // Twins: as many entries go as displays with that hardware key came back.
    std::set<std::string> bases;
    for (const auto& [key, id] : displayIDs)
        if (isTwinKey(key)) bases.insert(keyBase(key));
    for (const auto& base : bases) {
        auto keys = twinKeys(base);
        std::int64_t expected = 0;
        bool recorded = false;
        for (const auto& key : keys) {
            if (auto it = twins.find(key); it != twins.end()) {
                expected = recorded ? std::max(expected, it->second) : it->second;
                recorded = true;
            }
        }
        if (!recorded) expected = static_cast<std::int64_t>(keys.size());
        auto online = countOnlineTwins(base, list);
        auto excess = online + static_cast<std::int64_t>(keys.size()) - expected;
        // While every remembered twin is still listed off, each online one is another display: the count is
        // exact again, and rises with a twin arriving and falls with one leaving.
        if (std::all_of(keys.begin(), keys.end(), stillOff)) {
            for (const auto& key : keys) twins[key] = online + static_cast<std::int64_t>(keys.size());
            continue;
        }
        if (excess < 1) continue;
        auto rank = [&](const std::string& key) {
            auto id = displayIDs.at(key);
            auto listed = std::find_if(list.begin(), list.end(), [&](const auto& display) { return display.id == id; });
            if (listed == list.end()) return 1;
            if (listed->online && listed->hardwareKey() == base) return 0;
            return listed->online ? 1 : 2;
        };
        std::vector<std::pair<int, std::string>> ranked;
        for (const auto& key : keys) ranked.emplace_back(rank(key), key);
        std::sort(ranked.begin(), ranked.end());
        // Never one that is still listed off.
        std::erase_if(ranked, [&](const auto& entry) { return stillOff(entry.second); });
        auto count = std::min<std::int64_t>(excess, static_cast<std::int64_t>(ranked.size()));
        for (std::int64_t i = 0; i < count; ++i) displayIDs.erase(ranked[static_cast<std::size_t>(i)].second);
        // Online twins beyond the ones that came back are new: the ones still off count them.
        if (excess > count) {
            auto left = twinKeys(base);
            for (const auto& key : left) twins[key] = online + static_cast<std::int64_t>(left.size());
        }
    }
    std::erase_if(twins, [&](const auto& entry) { return !displayIDs.count(entry.first); });

    std::vector<const DisplayRecord*> candidates;
    for (const auto& display : list)
        if (!display.online && !display.builtin && !isVirtualDisplay(display)) candidates.push_back(&display);
    std::map<std::uint32_t, std::string> offered;
    std::set<std::string> placed;
    // First the displays still listed under the identifier they had, then the others by hardware key.
    for (const auto& [key, id] : displayIDs) {
        auto base = keyBase(key);
        for (const auto* candidate : candidates) {
            if (candidate->id == id && candidate->hardwareKey() == base && !offered.count(id)) {
                offered[id] = key;
                placed.insert(key);
                break;
            }
        }
    }
    for (const auto& [key, id] : displayIDs) {
        if (placed.count(key)) continue;
        auto base = keyBase(key);
        for (const auto* candidate : candidates) {
            if (candidate->hardwareKey() == base && !offered.count(candidate->id)) {
                offered[candidate->id] = key;
                placed.insert(key);
                break;
            }
        }
    }
    return offered;
}

std::set<std::string> readTextSet(const std::optional<DefaultValue>& stored) {
    std::set<std::string> texts;
    if (!stored || stored->type() != DefaultValue::Type::array) return texts;
    for (const auto& element : stored->asArray()) {
        if (element.type() != DefaultValue::Type::string) return {};
        texts.insert(element.asString());
    }
    return texts;
}

namespace {
bool isDisplayIDValue(std::int64_t value) { return value >= 0 && value <= 0xFFFFFFFFLL; }
} // namespace

std::set<std::uint32_t> readDisplayIDSet(const std::optional<DefaultValue>& stored) {
    std::set<std::uint32_t> ids;
    if (!stored || stored->type() != DefaultValue::Type::array) return ids;
    for (const auto& element : stored->asArray()) {
        if (element.type() != DefaultValue::Type::integer) return {};
        if (isDisplayIDValue(element.asInteger())) ids.insert(static_cast<std::uint32_t>(element.asInteger()));
    }
    return ids;
}

std::map<std::string, std::int64_t> readIntegerMap(const std::optional<DefaultValue>& stored) {
    std::map<std::string, std::int64_t> map;
    if (!stored || stored->type() != DefaultValue::Type::dictionary) return map;
    for (const auto& [key, value] : stored->asDictionary()) {
        if (value.type() != DefaultValue::Type::integer) return {};
        map[key] = value.asInteger();
    }
    return map;
}

DisabledExternalDisplays readDisabledExternals(const std::optional<DefaultValue>& displayIDs,
                                               const std::optional<DefaultValue>& twins) {
    const auto& integers = readIntegerMap;
    DisabledExternalDisplays disabled;
    for (const auto& [key, value] : integers(displayIDs))
        if (isDisplayIDValue(value)) disabled.displayIDs[key] = static_cast<std::uint32_t>(value);
    // A twin number counts displays: below one it cannot have been written by a record.
    for (const auto& [key, value] : integers(twins))
        if (value >= 1) disabled.twins[key] = value;
    return disabled;
}

DefaultValue displayIDSetValue(const std::set<std::uint32_t>& ids) {
    DefaultValue::Array array;
    for (auto id : ids) array.push_back(DefaultValue::integer(id));
    return DefaultValue::array(std::move(array));
}

DefaultValue textSetValue(const std::set<std::string>& texts) {
    DefaultValue::Array array;
    for (const auto& text : texts) array.push_back(DefaultValue::string(text));
    return DefaultValue::array(std::move(array));
}

DefaultValue integerMapValue(const std::map<std::string, std::uint32_t>& map) {
    DefaultValue::Dictionary dictionary;
    for (const auto& [key, value] : map) dictionary[key] = DefaultValue::integer(value);
    return DefaultValue::dictionary(std::move(dictionary));
}

DefaultValue integerMapValue(const std::map<std::string, std::int64_t>& map) {
    DefaultValue::Dictionary dictionary;
    for (const auto& [key, value] : map) dictionary[key] = DefaultValue::integer(value);
    return DefaultValue::dictionary(std::move(dictionary));
}

} // namespace kivo
