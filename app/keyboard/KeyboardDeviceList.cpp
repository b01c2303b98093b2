// The external keyboards of KeyboardAutomationController: the listing, the chosen keyboard kept matched
// when its key or name changes, and the refresh when a keyboard arrives or leaves.

#include "keyboard/KeyboardAutomationController.h"

#include <algorithm>
#include <exception>
#include <variant>

namespace kivo {

struct KeyboardAutomationController::DevicesOutcome {
    std::variant<std::vector<KeyboardDevice>, std::string> value; // the list or the error's description
};

std::string KeyboardAutomationController::disconnectedDeviceLabel() const {
    auto name = savedDeviceName();
    return (name.empty() ? std::string("Selected keyboard") : name) + " (disconnected)";
}

void KeyboardAutomationController::refreshDevices() {
    auto tool = env_.tools.locate(toolName);
    if (!tool) {
        devices_.clear();
        deviceMessage_ = "Keyboard device detection is missing from this app.";
        emit changed();
        return;
    }
    const std::uint64_t generation = ++deviceRefreshGeneration_;
    std::weak_ptr<bool> alive = lifetime_;
    auto run = env_.tools.runChecked;
    Scheduler* main = &env_.main;
    env_.background.post([this, alive, run, main, generation, path = tool->string()] {
        DevicesOutcome outcome;
        try {
            outcome.value = decodeKeyboardDevices(run(path, {"keyboards"}, toolTimeout));
        } catch (const std::exception& error) {
            outcome.value = std::string(error.what());
        }
        main->post([this, alive, generation, outcome = std::move(outcome)] {
            if (!alive.expired()) applyDevices(generation, outcome);
        });
    });
}

void KeyboardAutomationController::applyDevices(std::uint64_t generation, const DevicesOutcome& outcome) {
    // A newer listing is under way.
    if (generation != deviceRefreshGeneration_) return;
    if (const auto* error = std::get_if<std::string>(&outcome.value)) {
        // Listed again once the machine's file reads (startUpSteps), so the chosen keyboard is matched then.
        devicesListingFailed_ = true;
        auto message = "Could not detect keyboards: " + *error;
        if (devices_.empty() && deviceMessage_ == message) return;
        devices_.clear();
        deviceMessage_ = std::move(message);
        emit changed();
        return;
    }
    devicesListingFailed_ = false;
    const auto& list = std::get<std::vector<KeyboardDevice>>(outcome.value);
    // Matching the list against the stored choice, and taking the only keyboard, are kivo's own choices.
    platform::UserDefaults::OwnChoice own;
    bool choiceChanged = false;
    if (auto key = rematchSelectedDevice(list, selectedDeviceID_, savedDeviceName())) {
        selectedDeviceID_ = *key;
        setText(selectedDeviceKey, *key);
        choiceChanged = true;
    }
    auto chosen = std::find_if(list.begin(), list.end(),
                               [&](const KeyboardDevice& entry) { return entry.id == selectedDeviceID_; });
    if (chosen != list.end() && chosen->name != savedDeviceName()) {
        setText(selectedDeviceNameKey, chosen->name);
        choiceChanged = true;
    }
    devices_ = orderedKeyboardDevices(list, selectedDeviceID_);
    if (list.size() == 1 && selectedDeviceID_.empty()) selectDevice(list.front().id);
    if (choiceChanged && enabled_) startMonitor();
    deviceMessage_ =
        list.empty() ? "No external keyboard connected. It appears here as soon as you plug it in." : std::string();
    emit changed();
}

void KeyboardAutomationController::selectDevice(const std::string& id) {
    if (!id.empty() &&
        std::none_of(devices_.begin(), devices_.end(), [&](const KeyboardDevice& entry) { return entry.id == id; }))
        return;
    if (id == selectedDeviceID_) return;
    selectedDeviceID_ = id;
    setText(selectedDeviceKey, id);
    auto entry =
        std::find_if(devices_.begin(), devices_.end(), [&](const KeyboardDevice& device) { return device.id == id; });
    setText(selectedDeviceNameKey, entry != devices_.end() ? entry->name : std::string());
    message_.clear();
    if (enabled_) startMonitor();
    emit changed();
}

void KeyboardAutomationController::deviceMonitorChanged() {
    refreshDevices();
    // Some keyboards publish their services in stages; a second listing catches the late ones.
    secondDeviceRefresh_.start(secondDeviceRefreshDelay, [this] { refreshDevices(); });
}

} // namespace kivo
