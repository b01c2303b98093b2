#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

// What counts as the external keyboard being in force: connected, or typed on last.
enum class KeyboardSwitchMode { connection, keyboardInUse };

// "connection", "keyboardInUse".
std::string rawValue(KeyboardSwitchMode mode);
// Nothing for any other text.
std::optional<KeyboardSwitchMode> keyboardSwitchModeFromRaw(std::string_view raw);
// "Connection", "Keyboard in use".
std::string title(KeyboardSwitchMode mode);
// In the order the page lists them.
const std::vector<KeyboardSwitchMode>& allKeyboardSwitchModes();

// One enabled keyboard layout as the keyboard tool lists it.
struct KeyboardInputSource {
    std::string id;
    std::string name;
    bool operator==(const KeyboardInputSource&) const = default;
};

// One external keyboard as the keyboard tool lists it: its device key and product name (may be empty).
struct KeyboardDevice {
    std::string id;
    std::string name;
    bool operator==(const KeyboardDevice&) const = default;
};

// One report line of the keyboard monitor; every key is optional.
struct KeyboardMonitorStatus {
    std::optional<bool> connected;
    std::optional<bool> usedExternal;
    std::optional<bool> heartbeat;
    bool operator==(const KeyboardMonitorStatus&) const = default;
};

// The text of an answer of the keyboard tool that is not what it should be.
inline constexpr const char* unreadableToolAnswer = "The keyboard tool's answer is not in the expected format.";

// The answers of `sources` and `keyboards`: a JSON array of objects with text "id" and "name" (other keys
// ignored). Throws std::runtime_error with unreadableToolAnswer otherwise.
std::vector<KeyboardInputSource> decodeInputSources(std::string_view text);
std::vector<KeyboardDevice> decodeKeyboardDevices(std::string_view text);

// One monitor line: a JSON object whose keys "connected", "usedExternal" and "heartbeat", when present,
// are Bools (other keys ignored). Nothing for anything else, an empty line included.
std::optional<KeyboardMonitorStatus> decodeMonitorStatus(std::string_view line);

// "VENDOR:PRODUCT" of a "location:", "serial:" or "model:" key with exactly four fields (the last keeps
// any further colons), the numbers taken as they stand; nothing otherwise.
std::optional<std::string> vendorProductKey(std::string_view id);

// Two entries of one keyboard: the same non-empty name, the same vendor, another product number.
bool isDuplicateKeyboardDevice(const KeyboardDevice& a, const KeyboardDevice& b);

// The list less duplicates, in the list's order: of two duplicates the chosen keyboard stays, else the
// earlier one.
std::vector<KeyboardDevice> orderedKeyboardDevices(const std::vector<KeyboardDevice>& list,
                                                   const std::string& selected);

// The key under which the chosen keyboard is listed now when it is not listed under its own: the one
// entry with the saved name, the same vendor and another product, else (never for a serial key) the one
// entry of the same vendor and product. Nothing when it is listed under its key or no single entry fits.
std::optional<std::string> rematchSelectedDevice(const std::vector<KeyboardDevice>& list, const std::string& selected,
                                                 const std::string& savedName);

} // namespace kivo
