/*
 * Tracks held mouse buttons in the inputService state as a "buttons" bitmask with one bit per
 * button number 0 to 31, next to a "faults" object. buttonChange turns an event into a button
 * number and direction, and recordDeviceInput sets or clears that bit. disableEventTaps changes no
 * state and only posts a journal event.
 */
#include "platform/control/InputControl.h"

#include "platform/core/Journal.h"
#include "platform/core/StateStore.h"
#include "platform/services/InputState.h"
#include "platform/state/InputState.h"

namespace kivo::platform {

namespace {
// The button a mouse event presses or releases, and whether it goes down; nothing for other events.
std::optional<std::pair<int, bool>> buttonChange(const InputEvent& event) {
    switch (event.type) {
    case InputEventType::leftMouseDown: return std::make_pair(0, true);
    case InputEventType::leftMouseUp: return std::make_pair(0, false);
    case InputEventType::rightMouseDown: return std::make_pair(1, true);
    case InputEventType::rightMouseUp: return std::make_pair(1, false);
    case InputEventType::otherMouseDown:
    case InputEventType::otherMouseUp: {
        auto button = event.integerField(inputField::mouseButtonNumber);
        // Button numbers outside 0 to 31 give nothing, which keeps the shift in recordDeviceInput
        // inside 32 bits.
        if (button < 0 || button > 31) return std::nullopt;
        return std::make_pair(static_cast<int>(button), event.type == InputEventType::otherMouseDown);
    }
    default: return std::nullopt;
    }
}
} // namespace

void recordDeviceInput(const std::filesystem::path& root, const InputEvent& event) {
    auto change = buttonChange(event);
    // Events that press or release no button leave the state untouched.
    if (!change) return;
    updateState(root, inputService, [&](nlohmann::json& state) {
        if (!state.is_object()) state = nlohmann::json::object();
        auto buttons = integerField<std::uint32_t>(state, "buttons").value_or(0);
        // Example: buttons 0b01 with a right-button press gives bit 0b10 and stores 0b11; the
        // release then stores 0b01.
        auto bit = std::uint32_t{1} << change->first;
        state["buttons"] = change->second ? (buttons | bit) : (buttons & ~bit);
    });
}

void setInputFault(const std::filesystem::path& root, const std::string& fault, bool on) {
    updateState(root, inputService, [&](nlohmann::json& state) {
        if (!state.is_object()) state = nlohmann::json::object();
        auto& faults = state["faults"];
        if (!faults.is_object()) faults = nlohmann::json::object();
        // Turning a fault off erases its key rather than storing false.
        if (on)
            faults[fault] = true;
        else
            faults.erase(fault);
    });
}

void disableEventTaps(const std::filesystem::path& root, pid_t pid) {
    // pid is cast to int for the JSON payload.
    postJournalEvent(root, inputDisableTapsEvent, {{"pid", static_cast<int>(pid)}});
}

} // namespace kivo::platform
