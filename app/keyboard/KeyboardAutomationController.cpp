#include "keyboard/KeyboardAutomationController.h"

#include "platform/services/InputSources.h"

#include <algorithm>
#include <exception>
#include <variant>

namespace kivo {

struct KeyboardAutomationController::SourcesOutcome {
    std::variant<std::vector<KeyboardInputSource>, std::string> value; // the list or the error's description
};

namespace {
constexpr const char* missingToolMessage = "Keyboard automation is missing from this app.";
constexpr const char* chooseLayoutsMessage = "Choose two available keyboard layouts first.";

bool listed(const std::vector<KeyboardInputSource>& sources, const std::string& id) {
    return std::any_of(sources.begin(), sources.end(), [&](const KeyboardInputSource& s) { return s.id == id; });
}
} // namespace

KeyboardAutomationController::KeyboardAutomationController(KeyboardAutomationEnvironment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)), monitorWatchdog_(env_.main), monitorRestartTask_(env_.main),
      secondDeviceRefresh_(env_.main) {
    monitorLastHeartbeat_ = env_.main.clock().uptime();
    deviceMonitor_ = std::make_unique<HIDDeviceMonitor>(6, env_.main);

    readSettings();

    installObservers();
    settingsObserver_ = followSettingsFile(env_.defaults, env_.main,
                                           {enabledKey, disconnectedSourceKey, connectedSourceKey, switchModeKey,
                                            selectedDeviceKey, selectedDeviceNameKey},
                                           [this] { settingsFileChanged(); });
    deviceMonitor_->onChange = [this] { deviceMonitorChanged(); };
    // The system's notice that input sources were enabled or disabled.
    sourcesObserver_ = platform::subscribeJournal(platform::inputSourcesEnabledChangedEvent, env_.main,
                                                  [this](const platform::JournalEvent&) { refreshSources(); });
    refreshSources();
    refreshDevices();
}

void KeyboardAutomationController::readSettings() {
    enabled_ = env_.defaults.boolean(enabledKey).value_or(false);
    disconnectedSourceID_ = env_.defaults.string(disconnectedSourceKey).value_or("com.apple.keylayout.French");
    connectedSourceID_ = env_.defaults.string(connectedSourceKey).value_or("com.apple.keylayout.ABC");
    switchMode_ = env_.defaults.string(switchModeKey) == "keyboardInUse" ? KeyboardSwitchMode::keyboardInUse
                                                                         : KeyboardSwitchMode::connection;
    selectedDeviceID_ = env_.defaults.string(selectedDeviceKey).value_or("");
}

// The settings file read again after a fault: the chosen keyboard, layouts and switch count from it, and
// the keyboard list is matched against its choice.
void KeyboardAutomationController::settingsFileChanged() {
    const bool wasEnabled = enabled_;
    readSettings();
    devices_ = orderedKeyboardDevices(devices_, selectedDeviceID_);
    refreshDevices();
    if (enabled_)
        startMonitor();
    else if (wasEnabled)
        stopMonitor();
    emit changed();
}

KeyboardAutomationController::~KeyboardAutomationController() {
    settingsObserver_.reset();
    lifetime_.reset();
    invalidateSelections();
    monitorRestartTask_.stop();
    monitorWatchdog_.stop();
    secondDeviceRefresh_.stop();
    appActivationObserver_.reset();
    sourcesObserver_.reset();
    wakeObservers_.clear();
    deviceMonitor_.reset();
    endActivity();
    // Drops the output handler and terminates a running monitor.
    monitor_.reset();
}

void KeyboardAutomationController::setText(const char* key, const std::string& value) {
    env_.defaults.set(key, platform::DefaultValue::string(value));
}

void KeyboardAutomationController::setEnabled(bool on) {
    if (on == enabled_) return;
    if (on) {
        if (selectedDeviceID_.empty()) {
            message_ = "Choose the external keyboard to monitor first.";
            emit changed();
            return;
        }
        if (!layoutsChosen()) {
            message_ = chooseLayoutsMessage;
            emit changed();
            return;
        }
    }
    enabled_ = on;
    env_.defaults.set(enabledKey, platform::DefaultValue::boolean(on));
    message_.clear();
    if (on)
        startMonitor();
    else
        stopMonitor();
    emit changed();
}

void KeyboardAutomationController::setSourceID(const std::string& id, bool connected) {
    if (!listed(sources_, id)) return;
    if (connected) {
        connectedSourceID_ = id;
        setText(connectedSourceKey, id);
    } else {
        disconnectedSourceID_ = id;
        setText(disconnectedSourceKey, id);
    }
    // The refusal for want of layouts goes once both are there.
    if (message_ == chooseLayoutsMessage && layoutsChosen()) message_.clear();
    if (enabled_ && activeExternalKeyboard_ == connected) applyLayout();
    emit changed();
}

bool KeyboardAutomationController::layoutsChosen() const {
    return available_ && listed(sources_, disconnectedSourceID_) && listed(sources_, connectedSourceID_);
}

void KeyboardAutomationController::setSwitchMode(KeyboardSwitchMode mode) {
    if (mode == switchMode_) return;
    switchMode_ = mode;
    setText(switchModeKey, rawValue(mode));
    if (enabled_) startMonitor();
    emit changed();
}

void KeyboardAutomationController::refreshSources() {
    auto tool = env_.tools.locate(toolName);
    if (!tool) {
        available_ = false;
        message_ = missingToolMessage;
        emit changed();
        return;
    }
    const std::uint64_t generation = ++sourcesRefreshGeneration_;
    std::weak_ptr<bool> alive = lifetime_;
    auto run = env_.tools.runChecked;
    Scheduler* main = &env_.main;
    env_.background.post([this, alive, run, main, generation, path = tool->string()] {
        SourcesOutcome outcome;
        try {
            outcome.value = decodeInputSources(run(path, {"sources"}, toolTimeout));
        } catch (const std::exception& error) {
            outcome.value = std::string(error.what());
        }
        main->post([this, alive, generation, outcome = std::move(outcome)] {
            if (!alive.expired()) applySources(generation, outcome);
        });
    });
}

void KeyboardAutomationController::applySources(std::uint64_t generation, const SourcesOutcome& outcome) {
    // A newer listing is under way: the newest started run wins, not the last to finish.
    if (generation != sourcesRefreshGeneration_) return;
    if (const auto* error = std::get_if<std::string>(&outcome.value)) {
        // Listed again once the machine's file reads (startUpSteps): the layouts the automation selects come
        // with it.
        sourcesListingFailed_ = true;
        // The same failure again changes nothing on show, nor a message that came since.
        if (!available_ && *error == listingError_) return;
        available_ = false;
        message_ = *error;
        listingError_ = *error;
    } else {
        sourcesListingFailed_ = false;
        const auto wanted = [this] {
            return activeExternalKeyboard_ ? (*activeExternalKeyboard_ ? connectedSourceID_ : disconnectedSourceID_)
                                           : std::string();
        };
        const bool wasListed = listed(sources_, wanted());
        sources_ = std::get<std::vector<KeyboardInputSource>>(outcome.value);
        available_ = true;
        // What the listing's failure said goes with it; another message (a monitor's) stays.
        if (message_ == missingToolMessage || message_ == listingError_ ||
            (message_ == chooseLayoutsMessage && layoutsChosen()))
            message_.clear();
        listingError_.clear();
        // The layout in force enabled again, or listed after a selection of it failed: selected now, and the
        // failure goes with the next selection.
        if (enabled_ && listed(sources_, wanted()) &&
            (!wasListed || (!message_.empty() && message_ == layoutFailure_))) {
            if (message_ == layoutFailure_) message_.clear();
            applyLayout();
        }
    }
    emit changed();
}

void KeyboardAutomationController::invalidateSelections() { selectionGeneration_->fetch_add(1); }

void KeyboardAutomationController::setActiveExternalKeyboard(std::optional<bool> value) {
    if (activeExternalKeyboard_ == value) return;
    activeExternalKeyboard_ = value;
    // A selection made for the previous state must not run any more.
    invalidateSelections();
}

void KeyboardAutomationController::applyLayout() {
    if (!enabled_ || !activeExternalKeyboard_) return;
    auto tool = env_.tools.locate(toolName);
    if (!tool) return;
    const bool external = *activeExternalKeyboard_;
    const std::string wanted = external ? connectedSourceID_ : disconnectedSourceID_;
    const std::uint64_t generation = selectionGeneration_->fetch_add(1) + 1;

    std::weak_ptr<bool> alive = lifetime_;
    auto current = selectionGeneration_;
    auto run = env_.tools.runChecked;
    Scheduler* main = &env_.main;
    env_.selection.post([this, alive, current, generation, run, main, external, wanted, path = tool->string()] {
        // A newer request, a stop or a change of state since: this one ends without running.
        if (current->load() != generation) return;
        std::optional<std::string> failure;
        try {
            run(path, {"select", wanted}, toolTimeout);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (!failure) return;
        main->post([this, alive, current, generation, external, failure] {
            if (alive.expired() || current->load() != generation) return;
            if (!enabled_ || activeExternalKeyboard_ != external) return;
            message_ = layoutFailure_ = *failure;
            emit changed();
        });
    });
}

} // namespace kivo
