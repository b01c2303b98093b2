#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// Test and kivo-sim control of the machine's windows, the pointer and the modifier keys, apart from what
// the application calls. Window fields are those of Accessibility.h.

namespace kivo::platform {

// Adds a window in front of the others and returns its number (one above the highest in use).
// Throws std::runtime_error when no running application has the owner's pid.
std::uint32_t addWindow(pid_t owner, const std::string& title, double x, double y, double width, double height,
                        const nlohmann::json& fields = nlohmann::json::object());
// The same for many windows in one change of the machine (a crowded desk is set up without a write per
// window), each in front of those before it; their numbers in order. Adds none when one owner is unknown.
struct NewWindow {
    pid_t owner = 0;
    std::string title;
    double x = 0, y = 0, width = 0, height = 0;
    nlohmann::json fields = nlohmann::json::object();
};
std::vector<std::uint32_t> addWindows(const std::vector<NewWindow>& windows);
// Merges fields into a window's entry; a null value removes the field. Throws std::runtime_error for an
// unknown window.
void setWindowFields(std::uint32_t number, const nlohmann::json& fields);
// Every window's entry, front to back, and one window's; nothing for an unknown one.
std::vector<nlohmann::json> windowEntries();
std::optional<nlohmann::json> windowEntry(std::uint32_t number);
// Brings the window to the front, makes it its application's focused window and the application active.
void focusWindow(std::uint32_t number);
// Closes a window. One that its application draws stays in the list: its close button is pressed, and
// the application closes it as it closes it from that button.
void closeWindow(std::uint32_t number);
// One fault of a window ("position", "size": {"code", "remaining"}; "ignoreWrites": N; "snapBack",
// "unreadableFrame": Bool); a null value clears it, and clearWindowFaults clears all.
void setWindowFault(std::uint32_t number, const std::string& kind, const nlohmann::json& value);
void clearWindowFaults(std::uint32_t number);
// Merges fields into an application's entry ("unresponsive", "enhancedUserInterface", "dockIcon").
void setApplicationFields(pid_t pid, const nlohmann::json& fields);

// The HID system's pointer location and modifier keys (InputState.h).
void setPointerLocation(double x, double y);
void setModifierFlags(std::uint64_t flags);

} // namespace kivo::platform
