/*
 * Resolves the name shown for a display and keeps a process-wide name cache, loaded lazily from
 * the user defaults, in step with the screens seen. displayName prefers the live screen name, then
 * the cache, then a fixed fallback. cacheDisplayNames lays the current screen names over a copy of
 * the cache and writes both the cache and the defaults only when that copy differs.
 */
#include "displays/DisplayNames.h"

#include "platform/services/DisplayServer.h"
#include "platform/services/UserDefaults.h"

#include <optional>

namespace kivo {

namespace {
using platform::DefaultValue;

std::optional<std::map<std::string, std::string>>& cacheSlot() {
    // Empty until the first cache() call; resetDisplayNameCache empties it again so the next call
    // reloads from the defaults.
    static std::optional<std::map<std::string, std::string>> cache;
    return cache;
}

// Any other stored type, or a dictionary holding anything but texts, leaves the cache empty.
std::map<std::string, std::string> loadCache() {
    std::map<std::string, std::string> names;
    auto stored = platform::UserDefaults::standard().object(displayNamesDefaultsKey);
    if (!stored || stored->type() != DefaultValue::Type::dictionary) return names;
    for (const auto& [key, value] : stored->asDictionary()) {
        // One non-text value discards the names already read, not just itself.
        if (value.type() != DefaultValue::Type::string) return {};
        names[key] = value.asString();
    }
    return names;
}

std::map<std::string, std::string>& cache() {
    auto& slot = cacheSlot();
    if (!slot) slot = loadCache();
    return *slot;
}
} // namespace

std::vector<ScreenName> currentScreenNames() {
    std::vector<ScreenName> names;
    for (const auto& screen : platform::readScreens()) names.push_back({screen.number, screen.localizedName});
    return names;
}

std::string displayName(const DisplayRecord& record, const std::vector<ScreenName>& screens) {
    for (const auto& screen : screens)
        if (screen.number == record.id) return screen.localizedName;
    const auto& names = cache();
    if (auto it = names.find(record.nameCacheKey()); it != names.end()) return it->second;
    if (record.builtin) return "Built-in Display";
    return "Display " + std::to_string(record.id);
}

std::string displayName(const DisplayRecord& record) { return displayName(record, currentScreenNames()); }

void cacheDisplayNames(const std::vector<DisplayRecord>& records, const std::vector<ScreenName>& screens) {
    // Works on a copy so the comparison below can tell whether anything changed.
    auto copy = cache();
    for (const auto& screen : screens) {
        for (const auto& record : records) {
            if (record.id != screen.number) continue;
            copy[record.nameCacheKey()] = screen.localizedName;
            break;
        }
    }
    if (copy == cache()) return;
    cache() = copy;
    DefaultValue::Dictionary stored;
    for (const auto& [key, name] : copy) stored[key] = DefaultValue::string(name);
    // Names kivo saw, laid over the ones it read: the file's own list, once it reads, knows more.
    platform::UserDefaults::OwnChoice own;
    // The defaults are rewritten in full from the merged map, not only the changed names.
    platform::UserDefaults::standard().set(displayNamesDefaultsKey, DefaultValue::dictionary(std::move(stored)));
}

void cacheDisplayNames(const std::vector<DisplayRecord>& records) { cacheDisplayNames(records, currentScreenNames()); }

const std::map<std::string, std::string>& displayNameCache() { return cache(); }

void resetDisplayNameCache() { cacheSlot().reset(); }

} // namespace kivo
