/*
 * Formats a recorded shortcut for display, converts it to and from JSON with strict field checks,
 * names keys at recording time, and maps modifier flags to the hot-key mask. Display text prefers
 * a fixed name for F1 to F12 and the arrows over the recorded label. keyLabel uses a wider name
 * table that also covers Return, Tab, F13 to F19 and others.
 */
#include "core/input/Shortcut.h"

#include <QString>

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace kivo {
namespace {

// Keys shown by their own name in a shortcut's text, whatever label was recorded.
constexpr std::array<std::pair<std::uint32_t, const char*>, 16> displayNames = {{
    {122, "F1"},
    {120, "F2"},
    {99, "F3"},
    {118, "F4"},
    {96, "F5"},
    {97, "F6"},
    {98, "F7"},
    {100, "F8"},
    {101, "F9"},
    {109, "F10"},
    {103, "F11"},
    {111, "F12"},
    {123, "←"},
    {124, "→"},
    {125, "↓"},
    {126, "↑"},
}};

// Keys whose characters would not name them.
constexpr std::array<std::pair<std::uint32_t, const char*>, 32> keyNames = {{
    {36, "Return"}, {48, "Tab"},        {49, "Space"}, {51, "Delete"}, {53, "Escape"}, {115, "Home"}, {116, "Page Up"},
    {119, "End"},   {121, "Page Down"}, {123, "←"},    {124, "→"},     {125, "↓"},     {126, "↑"},    {122, "F1"},
    {120, "F2"},    {99, "F3"},         {118, "F4"},   {96, "F5"},     {97, "F6"},     {98, "F7"},    {100, "F8"},
    {101, "F9"},    {109, "F10"},       {103, "F11"},  {111, "F12"},   {105, "F13"},   {107, "F14"},  {113, "F15"},
    {106, "F16"},   {64, "F17"},        {79, "F18"},   {80, "F19"},
}};

// A linear search that returns nullptr for an absent code, which callers treat as the cue to fall
// back to the label or the typed characters.
template <std::size_t N>
const char* lookUp(const std::array<std::pair<std::uint32_t, const char*>, N>& table, std::uint32_t keyCode) {
    for (const auto& [code, name] : table)
        if (code == keyCode) return name;
    return nullptr;
}

// Accepts an unsigned integer, a non-negative signed integer or a whole-valued float, each within
// 0 to 4294967295; for example 3.0 gives 3, while 3.5, -1 and 4294967296 each throw.
std::uint32_t uint32Field(const nlohmann::json& json, const char* key) {
    auto it = json.find(key);
    if (it == json.end()) throw std::invalid_argument(std::string("Shortcut has no \"") + key + "\"");
    constexpr auto largest = std::numeric_limits<std::uint32_t>::max();
    if (it->is_number_unsigned() && it->get<std::uint64_t>() <= largest)
        return static_cast<std::uint32_t>(it->get<std::uint64_t>());
    // Values built in code rather than parsed are signed integers even when they are not negative.
    if (it->is_number_integer() && !it->is_number_unsigned() && it->get<std::int64_t>() >= 0 &&
        it->get<std::int64_t>() <= static_cast<std::int64_t>(largest))
        return static_cast<std::uint32_t>(it->get<std::int64_t>());
    // A number written with a fraction part still counts when it is a whole number in range.
    if (it->is_number_float()) {
        double value = it->get<double>();
        // NaN fails both comparisons and throws, and a value that passes fits the cast exactly.
        if (value >= 0 && value <= largest && std::floor(value) == value) return static_cast<std::uint32_t>(value);
    }
    throw std::invalid_argument(std::string("Shortcut \"") + key + "\" is not an unsigned 32-bit number");
}

} // namespace

// Example: control plus shift with key code 0 and label "a" gives "⌃⇧A"; key code 122 gives "F1"
// whatever its label is.
std::string Shortcut::displayText() const {
    std::string text;
    if (modifiers & modifierFlag::control) text += "⌃";
    if (modifiers & modifierFlag::option) text += "⌥";
    if (modifiers & modifierFlag::shift) text += "⇧";
    if (modifiers & modifierFlag::command) text += "⌘";
    if (const char* name = lookUp(displayNames, keyCode))
        text += name;
    else
        text += QString::fromStdString(label).toUpper().toStdString();
    return text;
}

void to_json(nlohmann::json& json, const Shortcut& shortcut) {
    json = {{"keyCode", shortcut.keyCode}, {"modifiers", shortcut.modifiers}, {"label", shortcut.label}};
}

// Decodes into a local and assigns only at the end, so when any field throws, the target shortcut
// keeps its old value.
void from_json(const nlohmann::json& json, Shortcut& shortcut) {
    if (!json.is_object()) throw std::invalid_argument("Shortcut is not an object");
    Shortcut decoded;
    decoded.keyCode = uint32Field(json, "keyCode");
    decoded.modifiers = uint32Field(json, "modifiers");
    auto label = json.find("label");
    if (label == json.end()) throw std::invalid_argument("Shortcut has no \"label\"");
    if (!label->is_string()) throw std::invalid_argument("Shortcut \"label\" is not a string");
    decoded.label = label->get<std::string>();
    shortcut = std::move(decoded);
}

// The fixed name wins over the typed characters, so key 36 is "Return". Key 90 is absent from the
// table and falls back to its characters; empty characters give nothing.
std::optional<std::string> keyLabel(std::uint32_t keyCode, const std::string& charactersIgnoringModifiers) {
    if (const char* name = lookUp(keyNames, keyCode)) return std::string(name);
    if (charactersIgnoringModifiers.empty()) return std::nullopt;
    return charactersIgnoringModifiers;
}

// Example: control plus command (0x140000) gives 0x1100; capsLock and the other bits add nothing.
std::uint32_t carbonModifiers(std::uint32_t modifierFlags) {
    std::uint32_t mask = 0;
    if (modifierFlags & modifierFlag::control) mask |= 0x1000;
    if (modifierFlags & modifierFlag::option) mask |= 0x800;
    if (modifierFlags & modifierFlag::shift) mask |= 0x200;
    if (modifierFlags & modifierFlag::command) mask |= 0x100;
    return mask;
}

} // namespace kivo
