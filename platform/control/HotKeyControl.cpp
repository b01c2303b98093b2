/*
 * Keeps the combinations the system holds in the hotKeysService state as a "reserved" array of
 * keyCode and modifiers objects. Both functions edit it inside updateState and match through
 * isCombination, which masks modifiers with hotKeyModifier::mask, so bits outside the mask are
 * neither stored nor compared.
 */
#include "platform/control/HotKeyControl.h"

#include "platform/core/StateStore.h"
#include "platform/services/HotKeys.h"

namespace kivo::platform {

namespace {
// Stored modifiers are already masked, so only the argument needs masking before the comparison.
bool isCombination(const nlohmann::json& entry, std::uint32_t keyCode, std::uint32_t modifiers) {
    return integerField<std::uint32_t>(entry, "keyCode") == keyCode &&
           integerField<std::uint32_t>(entry, "modifiers") == (modifiers & hotKeyModifier::mask);
}
} // namespace

bool reserveHotKey(std::uint32_t keyCode, std::uint32_t modifiers) {
    bool added = false;
    updateState(hotKeysService, [&](nlohmann::json& state) {
        auto& reserved = state["reserved"];
        if (!reserved.is_array()) reserved = nlohmann::json::array();
        for (const auto& entry : reserved)
            if (isCombination(entry, keyCode, modifiers)) return;
        reserved.push_back({{"keyCode", keyCode}, {"modifiers", modifiers & hotKeyModifier::mask}});
        added = true;
    });
    return added;
}

bool releaseHotKey(std::uint32_t keyCode, std::uint32_t modifiers) {
    bool removed = false;
    updateState(hotKeysService, [&](nlohmann::json& state) {
        auto& reserved = state["reserved"];
        if (!reserved.is_array()) reserved = nlohmann::json::array();
        nlohmann::json kept = nlohmann::json::array();
        // Every matching entry is dropped, not just the first, by moving the others into a new
        // array.
        for (auto& entry : reserved) {
            if (isCombination(entry, keyCode, modifiers))
                removed = true;
            else
                kept.push_back(std::move(entry));
        }
        reserved = std::move(kept);
    });
    return removed;
}

} // namespace kivo::platform
