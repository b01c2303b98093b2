/*
 * Turns saved per-display settings into an ordered plan of display-tool commands and brightness
 * levels, and turns the live display list back into settings to save. Every function here trusts
 * only online displays whose identity key is unique, since a shared key cannot say which display
 * an entry belongs to. The mirror helpers follow display-to-source chains so that neither a plan
 * nor a saved map leaves displays mirroring one another. rememberedSettings builds one display's
 * entry after a user change from its previous entry and the current list.
 */
#include "displays/DisplayLayoutPlan.h"

#include <algorithm>

namespace kivo {

// Collects the key of every online display, duplicates included, so keysOccurringOnce can drop any
// key shared by two online displays; offline displays neither count nor clash.
std::set<std::string> uniqueOnlineKeys(const std::vector<DisplayRecord>& list) {
    std::vector<std::string> keys;
    for (const auto& display : list)
        if (display.online) keys.push_back(display.identityKey());
    return keysOccurringOnce(keys);
}

// Walks source → what it mirrors → … and stops at 0, at an ID with no entry, or at an ID already
// seen, so a loop that does not pass through `display` still ends. Reaching `display` means the
// new link would close a cycle. Example with {1:0, 2:1}: display 1 with source 2 steps to 1 and
// returns true; display 2 with source 1 steps to 0 and returns false.
bool closesMirrorCycle(const std::map<std::uint32_t, std::uint32_t>& mirrorOf, std::uint32_t display,
                       std::uint32_t source) {
    if (source == 0 || source == display) return false;
    std::set<std::uint32_t> seen;
    for (auto next = source; next != 0 && seen.insert(next).second;) {
        auto it = mirrorOf.find(next);
        next = it == mirrorOf.end() ? 0 : it->second;
        if (next == display) return true;
    }
    return false;
}

bool closesMirrorCycle(const std::vector<DisplayRecord>& displays, std::uint32_t display, std::uint32_t source) {
    std::map<std::uint32_t, std::uint32_t> mirrorOf;
    for (const auto& record : displays)
        if (record.online) mirrorOf[record.id] = record.mirrorOf;
    return closesMirrorCycle(mirrorOf, display, source);
}

void breakMirrorCycle(std::map<std::string, DisplaySettings>& settings, const std::string& kept) {
    std::set<std::string> seen;
    // Follows saved source keys from `kept` and stops at a key with no entry or no source, or when
    // a key repeats in a loop that does not return to `kept`. Example: with A → B → A and kept A,
    // B's source is reset and A's stays.
    for (auto key = kept; seen.insert(key).second;) {
        auto entry = settings.find(key);
        if (entry == settings.end() || !entry->second.mirrorSourceKey) return;
        if (*entry->second.mirrorSourceKey == kept) {
            entry->second.mirrorSourceKey.reset();
            return;
        }
        key = *entry->second.mirrorSourceKey;
    }
}

LayoutPlan planLayoutApplication(const std::vector<DisplayRecord>& displays,
                                 const std::map<std::string, DisplaySettings>& saved,
                                 std::optional<std::uint32_t> mainDisplayID) {
    auto unique = uniqueOnlineKeys(displays);
    // A display's saved entry counts only when the display is online and its key is unique; every
    // step below that reads saved settings goes through this.
    auto entryOf = [&](const DisplayRecord& display) -> const DisplaySettings* {
        if (!display.online) return nullptr;
        auto key = display.identityKey();
        if (!unique.count(key)) return nullptr;
        auto it = saved.find(key);
        return it == saved.end() ? nullptr : &it->second;
    };

    std::vector<const DisplayRecord*> arrangeable;
    for (const auto& display : displays)
        if (display.online && display.active && display.mirrorOf == 0 && unique.count(display.identityKey()))
            arrangeable.push_back(&display);
    std::vector<std::pair<const DisplayRecord*, const DisplaySettings*>> pairs;
    for (const auto* display : arrangeable) {
        const auto* entry = entryOf(*display);
        // Only entries with both coordinates count, so a half-saved origin keeps its display out
        // of pairs and so blocks the whole-layout path.
        if (entry && entry->originX && entry->originY) pairs.emplace_back(display, entry);
    }
    auto differs = [](const DisplayRecord& display, const DisplaySettings& entry) {
        return *entry.originX != display.originX || *entry.originY != display.originY;
    };
    bool wholeLayout = false;
    // The whole layout needs every arrangeable display paired and exactly one pair with isMain
    // true, not merely set. It then runs when some origin differs or the saved main is not the
    // current main; an empty mainDisplayID never equals an ID, so it runs then too. Example:
    // displays 3 and 5 at their saved origins, 5 saved as main, main display 3 → the layout runs
    // to change the main.
    if (arrangeable.size() >= 2 && pairs.size() == arrangeable.size()) {
        auto mains =
            std::count_if(pairs.begin(), pairs.end(), [](const auto& pair) { return pair.second->isMain == true; });
        if (mains == 1) {
            bool moved = std::any_of(pairs.begin(), pairs.end(),
                                     [&](const auto& pair) { return differs(*pair.first, *pair.second); });
            auto main =
                std::find_if(pairs.begin(), pairs.end(), [](const auto& pair) { return pair.second->isMain == true; });
            wholeLayout = moved || main->first->id != mainDisplayID;
        }
    }
    // Single origins apply only when no saved entry, arrangeable or not, has isMain set at all.
    // Because the whole layout needs one entry with isMain true, the two paths never both run.
    bool singleOrigins = arrangeable.size() >= 2 && std::none_of(saved.begin(), saved.end(), [](const auto& entry) {
                             return entry.second.isMain.has_value();
                         });

    LayoutPlan plan;
    // Mirroring as it will stand after the commands planned so far: a saved source that would close a
    // cycle is left out, so the displays never all end up mirroring one another.
    std::map<std::uint32_t, std::uint32_t> mirrorOf;
    // Starts from the current sources of the online displays and is updated as mirror commands are
    // planned, so a later display's cycle check sees the earlier displays' new sources.
    for (const auto& display : displays)
        if (display.online) mirrorOf[display.id] = display.mirrorOf;
    for (const auto& display : displays) {
        const auto* entry = entryOf(display);
        if (!entry) continue;
        auto id = std::to_string(display.id);
        if (entry->modeID && display.currentModeID != entry->modeID)
            plan.commands.push_back({{"mode", id, std::to_string(*entry->modeID)}, restoreCommandTimeout});
        if (entry->mirrorSourceKey) {
            // A source key that is not unique among online displays is ignored, and so is a source
            // whose link would close a cycle; either way the display's mirroring is left as it is.
            if (unique.count(*entry->mirrorSourceKey)) {
                auto source = std::find_if(displays.begin(), displays.end(), [&](const DisplayRecord& other) {
                    return other.online && other.identityKey() == *entry->mirrorSourceKey;
                });
                if (source != displays.end() && !closesMirrorCycle(mirrorOf, display.id, source->id)) {
                    plan.commands.push_back({{"mirror", id, std::to_string(source->id)}, restoreCommandTimeout});
                    mirrorOf[display.id] = source->id;
                }
            }
        } else if (display.mirrorOf != 0) {
            // No saved source while the display is mirroring: the saved state is unmirrored, so
            // mirroring is undone here and recorded as 0 for the later cycle checks.
            plan.commands.push_back({{"mirror", id, "0"}, restoreCommandTimeout});
            mirrorOf[display.id] = 0;
        }
        // Origins go per display to any display with an entry, mirroring or not, but only when the
        // saved origin differs from the current one.
        if (singleOrigins && entry->originX && entry->originY && differs(display, *entry))
            plan.commands.push_back({{"origin", id, std::to_string(*entry->originX), std::to_string(*entry->originY)},
                                     restoreCommandTimeout});
    }
    if (wholeLayout) {
        // Moves the main entry to the front while the others keep the displays' order. Example:
        // pairs (3 at 0,0) and (5, main, at -1920,0) give "layout 5 -1920 0 3 0 0".
        std::stable_partition(pairs.begin(), pairs.end(), [](const auto& pair) { return pair.second->isMain == true; });
        ToolCommand layout{{"layout"}, layoutCommandTimeout};
        for (const auto& [display, entry] : pairs) {
            layout.arguments.push_back(std::to_string(display->id));
            layout.arguments.push_back(std::to_string(*entry->originX));
            layout.arguments.push_back(std::to_string(*entry->originY));
        }
        plan.commands.push_back(std::move(layout));
    }
    // Brightness is planned apart from the commands. Through rememberedLevel, a level without a
    // back-end is restored only for a built-in display.
    for (const auto& display : displays) {
        const auto* entry = entryOf(display);
        if (!entry) continue;
        if (auto level = rememberedLevel(*entry, display.builtin)) plan.brightness.emplace_back(display.id, *level);
    }
    return plan;
}

std::map<std::string, DisplaySettings>
planLayoutSnapshot(const std::vector<DisplayRecord>& displays, const std::set<std::uint32_t>& disabledByKIVO,
                   const std::function<std::optional<LiveDisplay>(std::uint32_t)>& live,
                   std::optional<std::uint32_t> mainDisplayID,
                   const std::map<std::string, DisplaySettings>& lastKnown) {
    std::vector<const DisplayRecord*> candidates;
    std::vector<std::string> keys;
    for (const auto& display : displays) {
        if (!display.online || (display.builtin && disabledByKIVO.count(display.id))) continue;
        candidates.push_back(&display);
        keys.push_back(display.identityKey());
    }
    if (candidates.empty()) return {};
    // Any two candidates sharing a key drop the whole snapshot, not just those two, since entries
    // are stored by key.
    if (keysOccurringOnce(keys).size() != candidates.size()) return {};
    std::map<std::uint32_t, LiveDisplay> now;
    for (const auto* display : candidates) {
        auto state = live(display->id);
        // A display that went away, or another display under the same identifier: the list is stale.
        if (!state || !state->online || state->vendor != display->vendor || state->model != display->model ||
            state->serial != display->serial)
            return {};
        now[display->id] = *state;
    }
    std::vector<const DisplayRecord*> unmirrored;
    for (const auto* display : candidates)
        if (display->active && display->mirrorOf == 0) unmirrored.push_back(display);
    // The arrangement is recorded only when it is plausible: at least two active unmirrored
    // displays, the main display among them, and each still active by its live state. An empty
    // mainDisplayID fails the second test.
    bool valid =
        unmirrored.size() >= 2 &&
        std::any_of(unmirrored.begin(), unmirrored.end(),
                    [&](const auto* display) { return display->id == mainDisplayID; }) &&
        std::all_of(unmirrored.begin(), unmirrored.end(), [&](const auto* display) { return now[display->id].active; });

    std::map<std::string, DisplaySettings> changes;
    for (const auto* display : candidates) {
        auto key = display->identityKey();
        auto stored = lastKnown.find(key);
        // Starts from the last-known entry, so fields this snapshot does not set are kept, such as
        // brightness, or the origin when the arrangement is not valid.
        auto settings = stored == lastKnown.end() ? DisplaySettings{} : stored->second;
        const auto& state = now[display->id];
        if (state.currentModeID) settings.modeID = state.currentModeID;
        // The source is looked up among the candidates only, so a display mirroring one outside
        // them is saved with no source.
        settings.mirrorSourceKey.reset();
        for (const auto* source : candidates)
            if (display->mirrorOf != 0 && source->id == display->mirrorOf)
                settings.mirrorSourceKey = source->identityKey();
        if (display->mirrorOf == 0 && valid) {
            settings.originX = state.originX;
            settings.originY = state.originY;
            settings.isMain = display->id == mainDisplayID;
        }
        if (stored == lastKnown.end() || stored->second != settings) changes[key] = settings;
    }
    return changes;
}

std::optional<DisplaySettings> rememberedSettings(const DisplayRecord& display,
                                                  const std::vector<DisplayRecord>& displays,
                                                  const std::optional<DisplaySettings>& previous,
                                                  std::optional<RememberedLevel> brightness,
                                                  std::optional<std::int32_t> mode, const MirrorChoice& mirror,
                                                  std::optional<std::uint32_t> mainDisplayID) {
    auto unique = uniqueOnlineKeys(displays);
    if (!unique.count(display.identityKey())) return std::nullopt;
    auto settings = previous.value_or(DisplaySettings{});
    if (brightness) settings.remember(*brightness);
    if (mode)
        settings.modeID = mode;
    else if (display.currentModeID)
        settings.modeID = display.currentModeID;
    settings.mirrorSourceKey.reset();
    switch (mirror.kind) {
    // With the current choice, the key of the display it mirrors is kept only if that key is
    // unique; no match leaves the entry unmirrored.
    case MirrorChoice::Kind::current:
        for (const auto& source : displays)
            if (display.mirrorOf != 0 && source.id == display.mirrorOf && unique.count(source.identityKey())) {
                settings.mirrorSourceKey = source.identityKey();
                break;
            }
        break;
    case MirrorChoice::Kind::none: break;
    case MirrorChoice::Kind::key:
        // A chosen key that is not unique among online displays leaves no source rather than a
        // guess.
        if (unique.count(mirror.key)) settings.mirrorSourceKey = mirror.key;
        break;
    }
    // The origin and main flag always come from the list as it is now, overwriting the previous
    // entry.
    settings.originX = display.originX;
    settings.originY = display.originY;
    settings.isMain = display.id == mainDisplayID;
    return settings;
}

} // namespace kivo
