#include "windows/WindowManager.h"

#include "platform/core/Machine.h"
#include "platform/core/StateStore.h"
#include "platform/services/BackgroundActivity.h"
#include "platform/services/Dock.h"
#include "platform/services/HotKeys.h"
#include "platform/services/Overlays.h"
#include "platform/services/Privacy.h"
#include "platform/services/Workspace.h"

#include <algorithm>
#include <utility>

namespace kivo {

namespace {
// How long a refresh that met a machine it could not read, or a permission missing, waits before it looks
// again, as the Throw's taps do.
constexpr Seconds lookAgainDelay{5.0};

bool trusted() {
    try {
        return platform::accessibilityTrusted();
    } catch (const platform::MachineError&) {
        return false;
    }
}

// The stored forms of the shortcuts (a data blob that holds a JSON object) and of the sectors.
platform::DefaultValue shortcutsValue(const std::map<std::string, Shortcut>& shortcuts) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [action, shortcut] : shortcuts) object[action] = shortcut;
    const auto text = object.dump();
    return platform::DefaultValue::data({text.begin(), text.end()});
}

platform::DefaultValue sectorsValue(const std::array<std::string, 8>& sectors) {
    platform::DefaultValue::Array array;
    for (const auto& sector : sectors) array.push_back(platform::DefaultValue::string(sector));
    return platform::DefaultValue::array(std::move(array));
}

} // namespace

bool WindowManager::inputMonitoringAllowed() {
    if (!listenAllowed_) {
        try {
            listenAllowed_ = platform::listenEventPreflight();
        } catch (const platform::MachineError&) {
            // Not kept: the next look reads the machine again.
            return false;
        }
    }
    return *listenAllowed_;
}

WindowManager::WindowManager(WindowManagerEnvironment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)), access_(env_.ownWindows, env_.ownPid),
      hotKeys_(env_.hotKeys, env_.main),
      dockClicks_(std::make_unique<DockClickMonitor>(env_.main, env_.dockClicks, env_.ownPid)), timer_(env_.main),
      lookAgain_(env_.main) {
    readSettings();
    dockClicks_->onFailure = [this, alive = alive_](const std::string& text) {
        if (!*alive) return;
        setMessage(text);
        emit changed();
    };
    hotKeys_.onAction = [this, alive = alive_](const std::string& action, std::optional<pid_t> frontmost) {
        if (*alive) handleShortcut(action, frontmost);
    };
    recordingObserver_ =
        env_.notifications.addObserver(kivoShortcutRecordingChanged, env_.main, [this] { refreshMonitoring(); });
    workspaceObserver_ =
        platform::subscribeJournal("workspace.", env_.main, [this](const platform::JournalEvent& event) {
            auto pid = platform::integerField<pid_t>(event.data, "pid", 0);
            if (event.type == "workspace.activated") {
                if (auto previous = platform::integerField<pid_t>(event.data, "previous", 0); previous > 0)
                    applicationDidDeactivate(previous);
                applicationDidActivate(pid);
            } else if (event.type == platform::activeSpaceChangedEvent) {
                activeSpaceDidChange();
            }
        });
    // Screens are read once and kept until the displays change, a window action runs or a Throw's hold
    // begins, so a pointer move reads nothing.
    displayObserver_ = platform::subscribeJournal("display.reconfigured", env_.main,
                                                  [this](const platform::JournalEvent&) { screens_.reset(); });
    // Input Monitoring is read once and kept until either permission changes.
    privacyObserver_ =
        platform::subscribeJournal(platform::privacyChangedEvent, env_.main, [this](const platform::JournalEvent&) {
            listenAllowed_.reset();
            // A permission gone takes the Throw in progress with it
            // now, not at the timer's next look.
            if (flagsTap_ || gesture_ || wasHeld_)
                if (!throwPermitted()) stopThrowMonitoring();
        });
    // A restarted Dock may keep another part of the main screen.
    dockObserver_ = platform::subscribeJournal(platform::dockRestartedEvent, env_.main,
                                               [this](const platform::JournalEvent&) { screens_.reset(); });
    platform::ax::setMessagingTimeout(platform::ax::systemWide(), 1.0);
    // The settings file read again after a fault: its values count, with the hot keys they name.
    settingsObserver_ = followSettingsFile(
        env_.defaults, env_.main,
        {enabledKey, modifierMaskKey, dockClickModeKey, disabledShortcutsKey, shortcutsKey, sectorsKey}, [this] {
            const auto mask = modifierMask_;
            const bool holding = wasHeld_;
            readSettings();
            // What starts a Throw changed: the one in progress ends, and keys still held from it start none.
            if (!enabled_ || modifierMask_ != mask) endGesture();
            if (enabled_ && modifierMask_ != mask && holding) suppressThrowUntilRelease_ = true;
            refreshMonitoring();
        });
    refreshMonitoring();
}

WindowManager::~WindowManager() {
    *alive_ = false;
    lookAgain_.stop();
    timer_.stop();
    stopThrowTaps();
    hotKeys_.unregisterAll();
    endMonitoringActivity();
}

void WindowManager::endMonitoringActivity() {
    auto token = std::exchange(monitoringActivity_, std::nullopt);
    if (!token) return;
    try {
        platform::endBackgroundActivity(*token);
    } catch (const platform::MachineError&) {
    }
}

void WindowManager::readSettings() {
    auto& d = env_.defaults;
    // What kivo runs on before it has read the file: a change made then is told apart from the user's own.
    d.registerDefaults(
        {{shortcutsKey, shortcutsValue(defaultWindowShortcuts())}, {sectorsKey, sectorsValue(defaultThrowSectors())}});
    enabled_ = d.boolean(enabledKey).value_or(false);
    auto mask = d.integer(modifierMaskKey);
    // Only the four modifier bits make a mask; anything else counts as never set.
    modifierMask_ = mask && *mask >= 0x1 && *mask <= 0xF ? static_cast<int>(*mask) : 3;
    dockClickMode_ = dockClickModeFromName(d.string(dockClickModeKey).value_or("off")).value_or(DockClickMode::off);
    disabledShortcutIDs_.clear();
    if (auto stored = d.object(disabledShortcutsKey); stored && stored->type() == platform::DefaultValue::Type::array)
        for (const auto& entry : stored->asArray())
            if (entry.type() == platform::DefaultValue::Type::string) disabledShortcutIDs_.insert(entry.asString());

    // At launch kivo runs on the defaults; on a later read, on the shortcuts in force.
    const auto before = shortcuts_.empty() ? defaultWindowShortcuts() : shortcuts_;
    shortcuts_ = defaultWindowShortcuts();
    nlohmann::json json;
    if (auto data = d.data(shortcutsKey)) {
        json = nlohmann::json::parse(data->begin(), data->end(), nullptr, false);
        if (json.is_object())
            for (auto it = json.begin(); it != json.end(); ++it) {
                // One bad entry is skipped (and stays stored); the others count.
                try {
                    auto shortcut = it.value().get<Shortcut>();
                    if ((shortcut.modifiers & modifierFlag::mask) == 0 || shortcut.keyCode > 127) continue;
                    shortcuts_[it.key()] = shortcut;
                } catch (const std::exception&) {
                }
            }
    }
    std::erase_if(shortcuts_, [&](const auto& entry) {
        return !isCatalogAction(entry.first) || disabledShortcutIDs_.contains(entry.first);
    });
    if (auto refused = refuseStoredDuplicates(before); !refused.empty()) storeRefusals(std::move(json), refused);

    sectors_ = defaultThrowSectors();
    std::vector<std::string> stored;
    bool haveStored = false;
    if (auto value = d.object(sectorsKey); value && value->type() == platform::DefaultValue::Type::array) {
        haveStored = true;
        for (const auto& entry : value->asArray())
            stored.push_back(entry.type() == platform::DefaultValue::Type::string ? entry.asString() : "");
    }
    if (haveStored && stored.size() == 8) {
        for (std::size_t i = 0; i < 8; ++i)
            if (isCatalogAction(stored[i])) sectors_[i] = stored[i];
    } else if (haveStored && stored.size() == 16) {
        // The earlier layout of sixteen: its first eight, with the two maximize sectors of today.
        for (std::size_t i = 0; i < 8; ++i) sectors_[i] = stored[i];
        sectors_[2] = "maximize";
        sectors_[6] = "almost-maximize";
        platform::UserDefaults::OwnChoice migration;
        d.set(sectorsKey, sectorsValue(sectors_));
    }
}

std::map<std::string, std::optional<Shortcut>>
WindowManager::refuseStoredDuplicates(const std::map<std::string, Shortcut>& before) {
    using Combination = std::pair<std::uint32_t, std::uint32_t>;
    auto combination = [](const Shortcut& shortcut) { return Combination{shortcut.keyCode, shortcut.modifiers}; };
    // Who keeps each combination: the action that held it before this read, else the first in the
    // catalogue that the file gives it to.
    std::map<Combination, std::string> holders;
    for (const auto& [action, shortcut] : shortcuts_)
        if (auto held = before.find(action); held != before.end() && combination(held->second) == combination(shortcut))
            holders.emplace(combination(shortcut), action);
    for (const auto& entry : windowActionCatalog())
        if (auto found = shortcuts_.find(entry.id); found != shortcuts_.end())
            holders.emplace(combination(found->second), entry.id);
    storedDuplicateMessage_.clear();
    std::map<std::string, std::optional<Shortcut>> refused;
    for (const auto& entry : windowActionCatalog()) {
        auto found = shortcuts_.find(entry.id);
        if (found == shortcuts_.end()) continue;
        const auto& holder = holders.at(combination(found->second));
        if (holder == entry.id) continue;
        if (!storedDuplicateMessage_.empty()) storedDuplicateMessage_ += ' ';
        storedDuplicateMessage_ +=
            "The shortcut stored for " + actionTitle(entry.id) + " is already assigned to " + actionTitle(holder) + ".";
        // The refused action keeps what it had, unless that is another action's now.
        auto kept = before.find(entry.id);
        if (kept != before.end() && !holders.contains(combination(kept->second))) {
            found->second = kept->second;
            holders.emplace(combination(kept->second), entry.id);
            refused[entry.id] = kept->second;
        } else {
            shortcuts_.erase(found);
            refused[entry.id] = std::nullopt;
        }
    }
    return refused;
}

void WindowManager::storeRefusals(nlohmann::json stored,
                                  const std::map<std::string, std::optional<Shortcut>>& refused) {
    // Only the refused entries change: an entry kivo skipped as unreadable stays as the file has it.
    if (!stored.is_object()) stored = nlohmann::json::object();
    bool disabledChanged = false;
    for (const auto& [action, kept] : refused) {
        if (kept) {
            stored[action] = *kept;
            continue;
        }
        stored.erase(action);
        // Without an entry the action's default would come back at the next read, and with it the duplicate.
        if (defaultWindowShortcuts().contains(action)) disabledChanged |= disabledShortcutIDs_.insert(action).second;
    }
    const auto text = stored.dump();
    env_.defaults.set(shortcutsKey, platform::DefaultValue::data({text.begin(), text.end()}));
    if (disabledChanged) writeDisabledShortcuts();
}

void WindowManager::log(platform::LogLevel level, const std::string& text) {
    platform::writeLog("com.kivokit.app", "WindowManagement", level, text);
}

void WindowManager::setMessage(const std::string& text) { message_ = text; }

void WindowManager::endGesture() {
    gesture_.reset();
    if (env_.overlay) env_.overlay->orderOut();
    wasHeld_ = false;
    holdOrigin_.reset();
}

void WindowManager::setEnabled(bool on) {
    enabled_ = on;
    env_.defaults.set(enabledKey, platform::DefaultValue::boolean(on));
    if (!on) endGesture();
    refreshMonitoring();
}

void WindowManager::setDockClickMode(DockClickMode mode) {
    dockClickMode_ = mode;
    env_.defaults.set(dockClickModeKey, platform::DefaultValue::string(dockClickModeName(mode)));
    refreshMonitoring();
}

void WindowManager::setThrowModifier(int bit, bool on) {
    int mask = on ? (modifierMask_ | bit) : (modifierMask_ & ~bit);
    constexpr const char* oneModifierMessage = "Choose at least one modifier key.";
    if (mask == 0) {
        setMessage(oneModifierMessage);
    } else if (mask != modifierMask_) {
        // The refusal has nothing left to say once the keys change.
        if (message_ == oneModifierMessage) setMessage(standingMessage_);
        // The Throw held under the old keys ends with them; keys still held from it start none.
        const bool holding = wasHeld_;
        modifierMask_ = mask;
        endGesture();
        if (holding) suppressThrowUntilRelease_ = true;
    }
    env_.defaults.set(modifierMaskKey, platform::DefaultValue::integer(modifierMask_));
    emit changed();
}

void WindowManager::setThrowSector(int index, const std::string& action) {
    if (index < 0 || index >= static_cast<int>(sectors_.size()) || !isCatalogAction(action)) return;
    sectors_[static_cast<std::size_t>(index)] = action;
    env_.defaults.set(sectorsKey, sectorsValue(sectors_));
    emit changed();
}

void WindowManager::setShortcut(const std::string& action, const std::optional<Shortcut>& shortcut) {
    if (!isCatalogAction(action)) return;
    if (!shortcut) {
        shortcuts_.erase(action);
        disabledShortcutIDs_.insert(action);
    } else {
        if ((shortcut->modifiers & modifierFlag::mask) == 0) {
            setMessage("A shortcut needs a modifier key.");
            emit changed();
            return;
        }
        for (const auto& [other, existing] : shortcuts_)
            if (other != action && existing.keyCode == shortcut->keyCode && existing.modifiers == shortcut->modifiers) {
                setMessage("Already assigned to " + actionTitle(other) + ".");
                emit changed();
                return;
            }
        shortcuts_[action] = *shortcut;
        disabledShortcutIDs_.erase(action);
    }
    writeShortcuts();
    refreshMonitoring();
}

void WindowManager::writeShortcuts() {
    env_.defaults.set(shortcutsKey, shortcutsValue(shortcuts_));
    // The user has changed the shortcuts since the refusal: it has nothing left to say.
    storedDuplicateMessage_.clear();
    writeDisabledShortcuts();
}

void WindowManager::writeDisabledShortcuts() {
    platform::DefaultValue::Array disabled;
    for (const auto& id : disabledShortcutIDs_) disabled.push_back(platform::DefaultValue::string(id));
    env_.defaults.set(disabledShortcutsKey, platform::DefaultValue::array(disabled));
}

void WindowManager::refreshMonitoring() {
    const bool isTrusted = trusted();
    const bool active = enabled_ && isTrusted && inputMonitoringAllowed();
    dockClicks_->mode = dockClickMode_;
    if (active) {
        if (dockClickMode_ != DockClickMode::off)
            dockClicks_->start();
        else
            dockClicks_->stop();
        lastTapStartAttempt_ = env_.main.clock().uptime().count();
        tapActive_ = startThrowTaps();
        if (!lastExternalPID_) {
            try {
                if (auto front = platform::workspace::frontmostApplication(); front && front->pid != env_.ownPid)
                    lastExternalPID_ = front->pid;
            } catch (const platform::MachineError&) {
            }
        }
        startTimer(!tapActive_);
        beginMonitoringActivity();
    } else {
        dockClicks_->stop();
        stopThrowMonitoring();
        timer_.stop();
        endMonitoringActivity();
    }
    monitoringActive_ = active;
    HotKeyRegistration registration;
    if (enabled_ && isTrusted && !env_.recording.isSet())
        registration = hotKeys_.registerShortcuts(shortcuts_);
    else
        registration.unreachable = !hotKeys_.unregisterAll();
    shortcutFailures_ = {registration.refused.begin(), registration.refused.end()};
    // A refusal of the window shortcuts is news only while they work.
    standingMessage_ = enabled_ ? storedDuplicateMessage_ : std::string();
    if (!shortcutFailures_.empty())
        standingMessage_ += (standingMessage_.empty() ? "" : " ") + std::string(conflictMessage);
    setMessage(standingMessage_);
    // A refresh that met a machine file it could not read (the hot keys, the activities) is owed to the
    // start-up steps, done again once the file reads. A permission that reads as missing may be a
    // permissions file that could not be read, or one granted meanwhile, which nothing announces.
    trustedAtRefresh_ = isTrusted;
    hotKeysUnreachable_ = registration.unreachable;
    if (enabled_ && !active)
        lookAgain_.start(lookAgainDelay, [this] { lookAgain(); });
    else
        lookAgain_.stop();
    emit changed();
}

void WindowManager::lookAgain() {
    if (listenAllowed_ == false) listenAllowed_.reset();
    const bool isTrusted = trusted();
    if (isTrusted == trustedAtRefresh_ && (enabled_ && isTrusted && inputMonitoringAllowed()) == monitoringActive_) {
        lookAgain_.start(lookAgainDelay, [this] { lookAgain(); });
        return;
    }
    refreshKeepingMessage();
}

void WindowManager::refreshKeepingMessage() {
    // A message answering the user's last action stays; only the standing one follows the refresh.
    const bool standing = message_ == standingMessage_;
    const auto shown = message_;
    refreshMonitoring();
    if (!standing && message_ != shown) {
        setMessage(shown);
        emit changed();
    }
}

void WindowManager::beginMonitoringActivity() {
    platform::beginBackgroundActivityOnce(monitoringActivity_, platform::userInitiatedAllowingIdleSystemSleep,
                                          monitoringActivityReason);
}

std::vector<StartUpStep> WindowManager::startUpSteps() {
    return {
        {.name = "window shortcuts",
         .file = platform::hotKeysService,
         .does = "registers the window shortcuts, watches the Throw and begins the activity (the refresh)",
         .run = [this] { refreshKeepingMessage(); },
         .owed = [this] { return hotKeysUnreachable_; }},
        {.name = "window management activity",
         .file = platform::backgroundActivityService,
         .does = "begins the activity that keeps the shortcuts and the Throw working in the background",
         .run =
             [this] {
                 if (!monitoringActive_) return;
                 beginMonitoringActivity();
                 emit changed();
             },
         .owed = [this] { return monitoringActive_ && !monitoringActivity_; }},
    };
}

void WindowManager::applicationDidActivate(pid_t pid) {
    if (pid == env_.ownPid)
        refreshMonitoring();
    else
        lastExternalPID_ = pid;
}

void WindowManager::applicationDidDeactivate(pid_t pid) {
    if (pid != env_.ownPid) lastExternalPID_ = pid;
}

void WindowManager::activeSpaceDidChange() {
    log(platform::LogLevel::info, "Active desktop Space changed; refreshing window monitoring");
    gesture_.reset();
    if (env_.overlay) env_.overlay->close();
    wasHeld_ = false;
    holdOrigin_.reset();
    suppressThrowUntilRelease_ = true;
    lastExternalPID_.reset();
    try {
        if (auto front = platform::workspace::frontmostApplication(); front && front->pid != env_.ownPid)
            lastExternalPID_ = front->pid;
    } catch (const platform::MachineError&) {
    }
    refreshMonitoring();
}

void WindowManager::handleShortcut(const std::string& action, std::optional<pid_t> frontmost) {
    log(platform::LogLevel::debug, "Window shortcut: " + action);
    suppressThrowUntilRelease_ = true;
    gesture_.reset();
    if (env_.overlay) env_.overlay->orderOut();
    std::optional<AccessibleWindow> window;
    if (frontmost) window = access_.focusedWindow(*frontmost);
    performAction(action, window);
}

} // namespace kivo
