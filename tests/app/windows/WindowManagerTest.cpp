#include "windows/WindowManager.h"

#include "core/base/StartUpSteps.h"

#include "common/AtomicFile.h"
#include "core/services/SettingsStatus.h"
#include "platform/control/DisplayServerControl.h"
#include "platform/control/FileFaults.h"
#include "platform/control/HotKeyControl.h"
#include "platform/control/InputControl.h"
#include "platform/control/PrivacyControl.h"
#include "platform/control/WindowControl.h"
#include "platform/core/Journal.h"
#include "platform/core/StateStore.h"
#include "platform/services/BackgroundActivity.h"
#include "platform/services/Dock.h"
#include "platform/services/InputState.h"
#include "platform/services/Privacy.h"
#include "platform/services/Workspace.h"
#include "support/app/ControllerTest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <sys/resource.h>

namespace kivo {
namespace {

using platform::DefaultValue;

constexpr pid_t notes = 40101;
constexpr std::uint32_t controlOption = 0xC0000;

// The overlay as calls.
struct FakeOverlay : ThrowOverlay {
    std::vector<std::optional<Rect>> previews;
    int orderOuts = 0;
    int closes = 0;
    bool visible = false;
    void show(const Screen&, const std::optional<Rect>& preview, Point) override {
        previews.push_back(preview);
        visible = true;
    }
    void orderOut() override {
        ++orderOuts;
        visible = false;
    }
    void close() override {
        ++closes;
        visible = false;
    }
};

platform::InputEvent keyDown(std::uint32_t keyCode, std::uint64_t flags) {
    platform::InputEvent event;
    event.type = platform::InputEventType::keyDown;
    event.flags = flags;
    event.setIntegerField(platform::inputField::keyboardKeycode, keyCode);
    return event;
}

// The window manager on a temporary machine (main screen 1512 × 982, visible 0, 64, 1512 × 894 in the
// screen space), virtual time, and the application's shared objects.
class WindowManagerTest : public test::ControllerTest {
  protected:
    void SetUp() override { defaults.removeAll(); }
    ~WindowManagerTest() override { defaults.removeAll(); }

    WindowManager& make() {
        manager = std::make_unique<WindowManager>(WindowManagerEnvironment{
            .main = time.main(),
            .dockClicks = time.serial(WindowManager::dockClicksQueueLabel),
            .defaults = defaults,
            .notifications = notifications,
            .recording = recording,
            .hotKeys = target,
            .ownWindows = {},
            .overlay = &overlay,
        });
        return *manager;
    }
    WindowManager& makeEnabled() {
        defaults.set(WindowManager::enabledKey, DefaultValue::boolean(true));
        return make();
    }
    std::vector<platform::HotKeyHolder> ownHotKeys() {
        std::vector<platform::HotKeyHolder> own;
        for (const auto& holder : platform::hotKeyHolders())
            if (holder.pid == getpid()) own.push_back(holder);
        return own;
    }
    // The window's frame in the screen space (main display height 982).
    static Rect frameOf(std::uint32_t number) {
        auto entry = *platform::windowEntry(number);
        double h = entry["height"].get<double>();
        return {entry["x"].get<double>(), 982 - entry["y"].get<double>() - h, entry["width"].get<double>(), h};
    }
    // The reasons of this process's background activities.
    static std::vector<std::string> ownActivities() {
        std::vector<std::string> reasons;
        for (const auto& activity : platform::backgroundActivities())
            if (activity.pid == getpid()) reasons.push_back(activity.reason);
        return reasons;
    }
    void press(std::uint32_t keyCode, std::uint64_t flags) {
        target.dispatch(keyDown(keyCode, flags));
        time.runUntilIdle();
    }
    std::vector<std::string> logLines(platform::JournalPosition from) {
        std::vector<std::string> lines;
        for (const auto& event : platform::readJournal(from, "log"))
            lines.push_back(event.data["level"].get<std::string>() + " " + event.data["message"].get<std::string>());
        return lines;
    }

    platform::UserDefaults defaults{"com.kivokit.app"};
    NotificationCenter notifications;
    ShortcutRecordingFlag recording{notifications};
    platform::HotKeyTarget target{time.main()};
    FakeOverlay overlay;
    std::unique_ptr<WindowManager> manager;
};

TEST_F(WindowManagerTest, AFirstLaunchHasTheDefaultsWithWindowManagementOffAndNoHotKeys) {
    auto& wm = make();
    EXPECT_FALSE(wm.enabled());
    EXPECT_EQ(wm.modifierMask(), 3);
    EXPECT_EQ(wm.shortcuts(), defaultWindowShortcuts());
    EXPECT_EQ(wm.sectors(), defaultThrowSectors());
    EXPECT_EQ(wm.dockClickMode(), DockClickMode::off);
    EXPECT_TRUE(ownHotKeys().empty());
    EXPECT_FALSE(wm.monitoringActive());
    EXPECT_EQ(wm.message(), "");
}

TEST_F(WindowManagerTest, AChangeMadeWhileTheSettingsFileCannotBeReadKeepsTheUsersOwnShortcutsAndSectors) {
    // The user's own, stored by an earlier run; this run cannot read them at launch.
    auto theirShortcuts = defaultWindowShortcuts();
    theirShortcuts["center"] = Shortcut{9, 0x100000, "V"};
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [action, shortcut] : theirShortcuts) object[action] = shortcut;
    const auto text = object.dump();
    auto theirSectors = defaultThrowSectors();
    theirSectors[0] = "center";
    DefaultValue::Array sectors;
    for (const auto& sector : theirSectors) sectors.push_back(DefaultValue::string(sector));
    platform::writeState("defaults/com.kivokit.app",
                         {{WindowManager::shortcutsKey, DefaultValue::data({text.begin(), text.end()}).toJSON()},
                          {WindowManager::sectorsKey, DefaultValue::array(sectors).toJSON()}});
    platform::setFileFault(machine.root(), {"com.kivokit.app.json", FileOperation::read, EIO, {}});
    auto& wm = make();
    EXPECT_EQ(wm.sectors(), defaultThrowSectors());

    wm.setThrowSector(3, "maximize");
    wm.setShortcut("left-half", Shortcut{0, 0x100000, "A"});
    platform::clearFileFaults(machine.root());
    ASSERT_TRUE(defaults.reread());
    time.runUntilIdle();
    ASSERT_TRUE(defaults.synchronize());

    auto expectedSectors = theirSectors;
    expectedSectors[3] = "maximize";
    auto expectedShortcuts = theirShortcuts;
    expectedShortcuts["left-half"] = Shortcut{0, 0x100000, "A"};
    EXPECT_EQ(wm.sectors(), expectedSectors);
    EXPECT_EQ(wm.shortcuts(), expectedShortcuts);
    auto& relaunched = make();
    EXPECT_EQ(relaunched.sectors(), expectedSectors) << "as stored";
    EXPECT_EQ(relaunched.shortcuts(), expectedShortcuts) << "as stored";
}

TEST_F(WindowManagerTest, StoredSettingsAreReadEntryByEntryAndBadOnesFallBack) {
    defaults.set(WindowManager::modifierMaskKey, DefaultValue::integer(0x10));
    defaults.set(WindowManager::dockClickModeKey, DefaultValue::string("hide"));
    defaults.set(WindowManager::disabledShortcutsKey, DefaultValue::array({DefaultValue::string("maximize")}));
    std::string stored = R"({"center": {"keyCode": 9, "modifiers": 1048576, "label": "V"},
                             "left-half": {"keyCode": "x"},
                             "top-half": {"keyCode": 4, "modifiers": 0, "label": "H"},
                             "bottom-half": {"keyCode": 200, "modifiers": 1048576, "label": "?"},
                             "gone-action": {"keyCode": 1, "modifiers": 1048576, "label": "S"}})";
    defaults.set(WindowManager::shortcutsKey, DefaultValue::data({stored.begin(), stored.end()}));
    DefaultValue::Array sectors;
    for (int i = 0; i < 16; ++i) sectors.push_back(DefaultValue::string(i == 5 ? "foo" : "center"));
    defaults.set(WindowManager::sectorsKey, DefaultValue::array(sectors));
    auto& wm = make();
    EXPECT_EQ(wm.modifierMask(), 3);
    EXPECT_EQ(wm.dockClickMode(), DockClickMode::hide);
    EXPECT_EQ(wm.shortcuts().at("center"), (Shortcut{9, 0x100000, "V"}));
    // The bad entries leave the defaults in place; the removed one stays removed.
    EXPECT_EQ(wm.shortcuts().at("left-half"), defaultWindowShortcuts().at("left-half"));
    EXPECT_EQ(wm.shortcuts().at("top-half"), defaultWindowShortcuts().at("top-half"));
    EXPECT_EQ(wm.shortcuts().at("bottom-half"), defaultWindowShortcuts().at("bottom-half"));
    EXPECT_FALSE(wm.shortcuts().contains("maximize"));
    EXPECT_FALSE(wm.shortcuts().contains("gone-action"));
    // Sixteen sectors of the earlier layout become eight, written back; "foo" stays as it came.
    std::array<std::string, 8> expected{"center", "center", "maximize",        "center",
                                        "center", "foo",    "almost-maximize", "center"};
    EXPECT_EQ(wm.sectors(), expected);
    EXPECT_EQ(defaults.object(WindowManager::sectorsKey)->asArray().size(), 8u);
}

TEST_F(WindowManagerTest, AModifierMaskCountsWhenItConvertsToAnIntegerAndIsThreeOtherwise) {
    const std::vector<std::pair<DefaultValue, int>> cases = {
        {DefaultValue::integer(6), 6},    {DefaultValue::real(6.0), 6}, {DefaultValue::float32(12.0f), 12},
        {DefaultValue::string(" 9 "), 9}, {DefaultValue::real(6.5), 3}, {DefaultValue::string("six"), 3},
        {DefaultValue::real(16.0), 3},    {DefaultValue::data({6}), 3},
    };
    for (const auto& [stored, mask] : cases) {
        SCOPED_TRACE(stored.describe());
        defaults.set(WindowManager::modifierMaskKey, stored);
        EXPECT_EQ(make().modifierMask(), mask);
    }
}

TEST_F(WindowManagerTest, SectorListsOfEightKeepCatalogueActionsAndOtherLengthsGiveTheDefaults) {
    DefaultValue::Array eight;
    for (int i = 0; i < 8; ++i) eight.push_back(DefaultValue::string(i == 5 ? "foo" : "center"));
    defaults.set(WindowManager::sectorsKey, DefaultValue::array(eight));
    EXPECT_EQ(make().sectors()[5], "bottom-left");
    EXPECT_EQ(manager->sectors()[0], "center");
    defaults.set(WindowManager::sectorsKey, DefaultValue::array({DefaultValue::string("center")}));
    EXPECT_EQ(make().sectors(), defaultThrowSectors());
}

TEST_F(WindowManagerTest, SettersRefuseWhatCannotWorkAndStoreTheRest) {
    auto& wm = makeEnabled();
    wm.setShortcut("center", Shortcut{123, controlOption, "←"});
    EXPECT_EQ(wm.message(), "Already assigned to Left Half.");
    EXPECT_EQ(wm.shortcuts().at("center"), defaultWindowShortcuts().at("center"));
    wm.setShortcut("center", Shortcut{7, 0, "X"});
    EXPECT_EQ(wm.message(), "A shortcut needs a modifier key.");
    wm.setShortcut("maximize", std::nullopt);
    EXPECT_FALSE(wm.shortcuts().contains("maximize"));
    EXPECT_EQ(wm.message(), "");
    wm.setShortcut("nonsense", Shortcut{7, controlOption, "X"});
    EXPECT_FALSE(wm.shortcuts().contains("nonsense"));

    wm.setThrowModifier(1, false);
    wm.setThrowModifier(2, false);
    EXPECT_EQ(wm.modifierMask(), 2);
    EXPECT_EQ(wm.message(), "Choose at least one modifier key.");
    wm.setThrowSector(7, "center");
    wm.setThrowSector(8, "center");
    wm.setThrowSector(0, "foo");
    wm.setDockClickMode(DockClickMode::minimize);

    // A relaunch reads it all back, and assigning "maximize" again takes it off the removed list.
    auto& again = make();
    EXPECT_FALSE(again.shortcuts().contains("maximize"));
    EXPECT_EQ(again.modifierMask(), 2);
    EXPECT_EQ(again.sectors()[7], "center");
    EXPECT_EQ(again.sectors()[0], "right-half");
    EXPECT_EQ(again.dockClickMode(), DockClickMode::minimize);
    again.setShortcut("maximize", Shortcut{36, controlOption, "Return"});
    EXPECT_EQ(make().shortcuts().at("maximize"), (Shortcut{36, controlOption, "Return"}));
}

// Another process may store one combination for two actions. The action that held it keeps it, as with
// a recorded duplicate, the other keeps what it had, every hot key registers, and the message says what
// happened in place of blaming another app, while window management is on. The refusal is stored at once,
// so a relaunch (where no action held anything before the read) finds no duplicate and gives every
// combination to the same action as before.
TEST_F(WindowManagerTest, AStoredDuplicateIsRefusedAsARecordedOneIsStoredSoAndTheMessageSaysSo) {
    struct Case {
        const char* what;
        const char* atLaunch;                                    // the shortcuts stored before kivo starts
        const char* whileRunning;                                // then written by another process, when given
        std::map<std::string, std::optional<Shortcut>> expected; // the entries that differ from the defaults
        const char* message;
    };
    const Shortcut controlOptionX{7, controlOption, "X"};
    const Shortcut controlOptionM{46, controlOption, "M"};
    const std::vector<Case> cases = {
        {"Center given Left Half's combination",
         R"({"center": {"keyCode": 123, "modifiers": 786432, "label": "←"}})",
         nullptr,
         {},
         "The shortcut stored for Center is already assigned to Left Half."},
        {"one new combination for two actions: the first in the catalogue keeps it",
         R"({"center": {"keyCode": 7, "modifiers": 786432, "label": "X"},
             "left-half": {"keyCode": 7, "modifiers": 786432, "label": "X"}})",
         nullptr,
         {{"left-half", controlOptionX}},
         "The shortcut stored for Center is already assigned to Left Half."},
        {"Maximize's own ⌃⌥M given to Left Half while kivo runs: Maximize, later in the catalogue, keeps it",
         R"({"maximize": {"keyCode": 46, "modifiers": 786432, "label": "M"}})",
         R"({"maximize": {"keyCode": 46, "modifiers": 786432, "label": "M"},
             "left-half": {"keyCode": 46, "modifiers": 786432, "label": "M"}})",
         {{"maximize", controlOptionM}},
         "The shortcut stored for Left Half is already assigned to Maximize."},
        {"Left Half's ⌃⌥L given to Center and Maximize's ⌃⌥M to Left Half: Left Half has none left",
         R"({"maximize": {"keyCode": 46, "modifiers": 786432, "label": "M"},
             "left-half": {"keyCode": 37, "modifiers": 786432, "label": "L"}})",
         R"({"maximize": {"keyCode": 46, "modifiers": 786432, "label": "M"},
             "left-half": {"keyCode": 46, "modifiers": 786432, "label": "M"},
             "center": {"keyCode": 37, "modifiers": 786432, "label": "L"}})",
         {{"maximize", controlOptionM}, {"left-half", std::nullopt}, {"center", Shortcut{37, controlOption, "L"}}},
         "The shortcut stored for Left Half is already assigned to Maximize."},
    };
    auto storedData = [](const char* text) { return DefaultValue::data({text, text + std::strlen(text)}); };
    // What follows the settings file for the whole app, as it runs beside the window manager there.
    SettingsStatus status({time.main(), defaults});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        manager.reset();
        defaults.removeAll();
        defaults.set(WindowManager::shortcutsKey, storedData(c.atLaunch));
        auto& wm = makeEnabled();
        if (c.whileRunning) {
            auto stored = platform::readState("defaults/com.kivokit.app");
            stored[WindowManager::shortcutsKey] = storedData(c.whileRunning).toJSON();
            platform::writeState("defaults/com.kivokit.app", stored);
            ASSERT_TRUE(test::waitUntil([&] {
                time.runUntilIdle();
                return !wm.message().empty();
            }));
        }
        auto expected = defaultWindowShortcuts();
        for (const auto& [action, shortcut] : c.expected)
            if (shortcut)
                expected[action] = *shortcut;
            else
                expected.erase(action);
        EXPECT_EQ(wm.shortcuts(), expected);
        EXPECT_TRUE(wm.shortcutFailures().empty());
        EXPECT_EQ(ownHotKeys().size(), expected.size());
        EXPECT_EQ(wm.message(), c.message);
        // A refresh (kivo becoming active) keeps saying it; with window management off there is nothing to say.
        wm.refreshMonitoring();
        EXPECT_EQ(wm.message(), c.message);
        wm.setEnabled(false);
        EXPECT_EQ(wm.message(), "");
        wm.setEnabled(true);
        EXPECT_EQ(wm.message(), c.message);

        // Relaunched, kivo finds the refusal stored: the same shortcuts, nothing to refuse.
        manager.reset();
        EXPECT_EQ(make().shortcuts(), expected);
        EXPECT_EQ(manager->message(), "");

        // kivo's next write stores the shortcuts in force.
        manager->setShortcut("maximize", std::nullopt);
        expected.erase("maximize");
        manager.reset();
        EXPECT_EQ(make().shortcuts(), expected);
        EXPECT_EQ(manager->message(), "");
    }
}

// A duplicate found while window management is off is refused and stored alike, and said nowhere.
TEST_F(WindowManagerTest, AStoredDuplicateFoundWhileWindowManagementIsOffIsNotSaid) {
    const char* stored = R"({"center": {"keyCode": 123, "modifiers": 786432, "label": "←"}})";
    defaults.set(WindowManager::shortcutsKey, DefaultValue::data({stored, stored + std::strlen(stored)}));
    auto& wm = make();
    EXPECT_EQ(wm.shortcuts(), defaultWindowShortcuts());
    EXPECT_EQ(wm.message(), "");
    manager.reset();
    EXPECT_EQ(make().shortcuts(), defaultWindowShortcuts());
}

TEST_F(WindowManagerTest, AReservedCombinationFailsAloneAndItsActionIsMarked) {
    ASSERT_TRUE(platform::reserveHotKey(123, carbonModifiers(controlOption)));
    auto& wm = makeEnabled();
    EXPECT_EQ(wm.shortcutFailures(), (std::set<std::string>{"left-half"}));
    EXPECT_EQ(wm.message(), WindowManager::conflictMessage);
    auto own = ownHotKeys();
    EXPECT_EQ(own.size(), 17u);
    // Numbered in ascending action order; a failure keeps its number unused.
    auto ids = wm.hotKeys().actionIDs();
    EXPECT_EQ(ids.at(1), "bottom-half");
    EXPECT_EQ(ids.at(10), "last-two-thirds");
    EXPECT_FALSE(ids.contains(11)) << "left-half's number";
    EXPECT_EQ(ids.at(12), "maximize");
}

TEST_F(WindowManagerTest, HotKeysAreWithdrawnWhileRecordingAndWithoutAccessibility) {
    defaults.set(WindowManager::dockClickModeKey, DefaultValue::string("minimize"));
    auto& wm = makeEnabled();
    EXPECT_EQ(ownHotKeys().size(), 18u);
    EXPECT_TRUE(wm.tapActive());
    EXPECT_TRUE(wm.dockClicks().isRunning());
    {
        auto hold = recording.hold();
        time.runUntilIdle();
        EXPECT_TRUE(ownHotKeys().empty());
        EXPECT_TRUE(wm.shortcutFailures().empty());
    }
    time.runUntilIdle();
    EXPECT_EQ(ownHotKeys().size(), 18u);

    platform::setPrivacyPermission(machine.root(), platform::PrivacyService::accessibility, false);
    wm.refreshMonitoring();
    EXPECT_TRUE(ownHotKeys().empty());
    EXPECT_FALSE(wm.monitoringActive());
    EXPECT_FALSE(wm.timerRunning());
    EXPECT_FALSE(wm.tapActive());
    EXPECT_FALSE(wm.dockClicks().isRunning());
    EXPECT_TRUE(ownActivities().empty());
    platform::setPrivacyPermission(machine.root(), platform::PrivacyService::accessibility, true);
    wm.refreshMonitoring();
    wm.refreshMonitoring();
    EXPECT_EQ(ownHotKeys().size(), 18u);
    EXPECT_TRUE(wm.monitoringActive());
    EXPECT_TRUE(wm.tapActive());
    EXPECT_TRUE(wm.dockClicks().isRunning());
    // One activity however often monitoring is refreshed.
    EXPECT_EQ(ownActivities(), std::vector<std::string>{WindowManager::monitoringActivityReason});

    wm.setEnabled(false);
    EXPECT_TRUE(ownHotKeys().empty());
    EXPECT_TRUE(ownActivities().empty());
}

// A machine file window management needs (the hot keys, the permissions, the activities) that cannot be
// read at launch: no shortcut is refused by anyone, so none is marked and nothing blames another app; once
// the file reads, the work is done without the user doing anything. So too when the hot keys cannot be read
// as the shortcuts change while kivo runs: what was registered stays, and is replaced once they read.
TEST_F(WindowManagerTest, WorkThatMetAMachineFileItCouldNotReadIsDoneOnceTheFileReads) {
    struct Row {
        const char* service;
        std::function<bool(const WindowManager&)> done;
    };
    const Row rows[] = {
        {"hotkeys", [&](const WindowManager&) { return ownHotKeys().size() == 18u; }},
        {"permissions",
         [&](const WindowManager& wm) {
             return ownHotKeys().size() == 18u && wm.monitoringActive() && wm.tapActive();
         }},
        {"activities",
         [&](const WindowManager&) {
             return ownActivities() == std::vector<std::string>{WindowManager::monitoringActivityReason};
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.service);
        const auto file = machine.root() / (std::string(row.service) + ".json");
        const auto original = readFileIfExists(file);
        writeFileAtomically(file, "\x7f{{ not a document");
        auto& wm = makeEnabled();
        // As the application has them done: at launch, and again once their file reads.
        std::optional<StartUpSteps> steps(std::in_place, time.main(), machine.root());
        for (auto& step : wm.startUpSteps()) steps->add(std::move(step));
        // The damaged file is the machine failing for the test too.
        auto done = [&] {
            try {
                return row.done(wm);
            } catch (const platform::MachineError&) {
                return false;
            }
        };
        EXPECT_FALSE(done());
        EXPECT_TRUE(wm.shortcutFailures().empty());
        EXPECT_NE(wm.message(), WindowManager::conflictMessage);
        time.advance(Seconds(6));
        EXPECT_FALSE(done()) << "looked at again while it still cannot be read";

        if (original)
            writeFileAtomically(file, *original);
        else
            std::filesystem::remove(file);
        time.advance(Seconds(6));
        EXPECT_TRUE(done());
        EXPECT_TRUE(wm.shortcutFailures().empty());
        EXPECT_EQ(wm.message(), "");
        steps.reset();
        manager.reset();
    }

    auto& wm = makeEnabled();
    StartUpSteps steps(time.main(), machine.root());
    for (auto& step : wm.startUpSteps()) steps.add(std::move(step));
    ASSERT_EQ(ownHotKeys().size(), 18u);
    const auto file = machine.root() / "hotkeys.json";
    const auto original = readFileIfExists(file).value_or("{}");
    writeFileAtomically(file, "\x7f{{ not a document");
    constexpr std::uint32_t controlOptionCommand = controlOption | 0x100000;
    wm.setShortcut("center", Shortcut{8, controlOptionCommand, "C"});
    EXPECT_TRUE(wm.shortcutFailures().empty());
    EXPECT_NE(wm.message(), WindowManager::conflictMessage);
    press(123, controlOption);
    EXPECT_EQ(frameOf(201), (Rect{0, 64, 756, 894})) << "the shortcut registered before still works";
    writeFileAtomically(file, original);
    time.advance(Seconds(6));
    EXPECT_EQ(ownHotKeys().size(), 18u);
    EXPECT_TRUE(wm.shortcutFailures().empty());
    EXPECT_EQ(wm.hotKeys().actionIDs().size(), 18u);
    press(8, controlOptionCommand);
    time.advance(Seconds(1));
    EXPECT_EQ(wm.lastActionByWindow().begin()->second, "center");
}

TEST_F(WindowManagerTest, AShortcutMovesTheFocusedWindowAndRestoreBringsItBack) {
    auto& wm = makeEnabled();
    const Rect before = frameOf(201);
    press(123, controlOption);
    EXPECT_EQ(frameOf(201), (Rect{0, 64, 756, 894}));
    time.advance(Seconds(1));
    EXPECT_EQ(wm.lastActionByWindow().begin()->second, "left-half");
    wm.performAction("maximize", std::nullopt);
    EXPECT_EQ(frameOf(201), (Rect{0, 64, 1512, 894}));
    wm.performAction("last", std::nullopt);
    EXPECT_EQ(frameOf(201), (Rect{0, 64, 756, 894}));
    press(51, controlOption);
    EXPECT_EQ(frameOf(201), before);
    EXPECT_EQ(wm.message(), "");
}

// The Dock moved to the left, then hidden, while kivo runs, with neither a restart of the Dock nor a change
// of the displays: a shortcut and a Throw each place the window in the visible frame as it is then.
TEST_F(WindowManagerTest, WindowActionsAndThrowsUseTheVisibleFrameAsItIsNow) {
    auto& wm = makeEnabled();
    platform::UserDefaults dock("com.apple.dock");
    wm.performAction("maximize", std::nullopt);
    EXPECT_EQ(frameOf(201), (Rect{0, 64, 1512, 894}));

    ASSERT_TRUE(dock.set("orientation", DefaultValue::string("left")));
    wm.performAction("maximize", std::nullopt);
    EXPECT_EQ(frameOf(201), (Rect{64, 0, 1448, 958}));
    press(123, controlOption);
    EXPECT_EQ(frameOf(201), (Rect{64, 0, 724, 958}));

    ASSERT_TRUE(dock.set("autohide", DefaultValue::boolean(true)));
    // The shortcut's keys let go; then over the window's middle, a flick right and a release.
    const Point start{400, 500};
    wm.handleThrowEvent(0, start);
    wm.handleThrowEvent(controlOption, start);
    wm.handleThrowEvent(controlOption, {start.x + 60, start.y});
    ASSERT_FALSE(overlay.previews.empty());
    EXPECT_EQ(overlay.previews.back(), (Rect{758, 0, 754, 958}));
    wm.handleThrowEvent(0, {start.x + 60, start.y});
    EXPECT_EQ(frameOf(201), (Rect{758, 0, 754, 958}));
    dock.removeAll();
}

TEST_F(WindowManagerTest, ActionsTakeTheWindowsOwnScreenAndFallBackToTheLastOtherApplication) {
    auto& wm = makeEnabled();
    platform::focusWindow(204); // Browser's window on the external display
    wm.performAction("left-half", std::nullopt);
    // The external display: top-left 1512, -229, 2560 × 1440; its visible frame is 1512, -229, 2560 × 1416 in
    // the screen space.
    EXPECT_EQ(frameOf(204), (Rect{1512, -229, 1280, 1416}));
    // With no application in front, the last other one that was active is used.
    wm.applicationDidActivate(40102);
    platform::workspace::setHidden(40102, true);
    wm.performAction("right-half", std::nullopt);
    EXPECT_EQ(frameOf(204).x, 2792);
}

TEST_F(WindowManagerTest, ARefusedSizeIsReportedLoggedAndClearedLeavingTheHistoryAlone) {
    auto& wm = makeEnabled();
    platform::focusWindow(205); // the fixed-size dialog
    auto from = platform::journalEnd();
    wm.performAction("maximize", std::nullopt);
    EXPECT_EQ(wm.message(), "This window cannot be resized.");
    auto lines = logLines(from);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("error Window move failed: Export: target (0.0, 64.0, 1512.0, 894.0), before ", 0), 0u)
        << lines[0];
    EXPECT_NE(lines[0].find(", size -25205/0, actual "), std::string::npos) << lines[0];
    EXPECT_TRUE(wm.originalFrames().empty());
    EXPECT_TRUE(wm.lastActionByWindow().empty());
    time.advance(Seconds(3.9));
    EXPECT_EQ(wm.message(), "This window cannot be resized.");
    time.advance(Seconds(0.2));
    EXPECT_EQ(wm.message(), "");
}

TEST_F(WindowManagerTest, TheFailureClearPutsBackTheConflictTextAndANewerActionCancelsIt) {
    ASSERT_TRUE(platform::reserveHotKey(36, carbonModifiers(controlOption)));
    auto& wm = makeEnabled();
    platform::focusWindow(205);
    wm.performAction("maximize", std::nullopt);
    time.advance(Seconds(4.1));
    EXPECT_EQ(wm.message(), WindowManager::conflictMessage);

    wm.performAction("maximize", std::nullopt);
    time.advance(Seconds(2));
    wm.performAction("nonsense-not-run", std::nullopt); // not an action: no new generation
    wm.performAction("fullscreen", std::nullopt);       // a new run: the old clear is void
    time.advance(Seconds(3));
    EXPECT_EQ(wm.message(), "This window cannot be resized.");
}

TEST_F(WindowManagerTest, AWindowThatSnapsBackIsReappliedOnceThenReportedAndItsHistoryRolledBack) {
    auto& wm = makeEnabled();
    platform::setWindowFault(201, "snapBack", true);
    wm.performAction("left-half", std::nullopt);
    EXPECT_EQ(wm.message(), "");
    EXPECT_EQ(wm.lastActionByWindow().size(), 1u) << "recorded at the write";
    time.advance(Seconds(0.48));
    EXPECT_EQ(wm.message(), "");
    time.advance(Seconds(0.48));
    EXPECT_EQ(wm.message(), "This window could not be placed.");
    EXPECT_TRUE(wm.lastActionByWindow().empty());
    EXPECT_TRUE(wm.originalFrames().empty());

    // A window that ignores its first writes ends in place after the re-apply.
    platform::clearWindowFaults(201);
    platform::setWindowFault(201, "ignoreWrites", 4);
    wm.performAction("left-half", std::nullopt);
    time.advance(Seconds(1));
    EXPECT_EQ(frameOf(201), (Rect{0, 64, 756, 894}));
    EXPECT_EQ(wm.message(), "");
}

TEST_F(WindowManagerTest, FailuresWithoutAWindowOrPermissionSayWhy) {
    auto& wm = makeEnabled();
    platform::setWindowFault(201, "unreadableFrame", true);
    wm.performAction("center", std::nullopt);
    EXPECT_EQ(wm.message(), "This window cannot be moved.");
    for (std::uint32_t number : {201u, 205u}) platform::closeWindow(number);
    wm.performAction("center", std::nullopt);
    EXPECT_EQ(wm.message(), "No movable window found.");
    platform::setPrivacyPermission(machine.root(), platform::PrivacyService::accessibility, false);
    wm.performAction("center", std::nullopt);
    EXPECT_EQ(wm.message(), "Allow kivo in Accessibility to move windows.");
    time.advance(Seconds(5));
    EXPECT_EQ(wm.message(), "Allow kivo in Accessibility to move windows.");
}

TEST_F(WindowManagerTest, AThrowPreviewsTheSectorAndDropsTheWindowThere) {
    auto& wm = makeEnabled();
    // Over Notes' window (top-left 120, 90 900 × 600): a hold, a flick right, a release.
    const Point start{400, 982 - 300};
    wm.handleThrowEvent(controlOption, start);
    ASSERT_TRUE(wm.gesture());
    wm.handleThrowEvent(controlOption, {start.x + 50, start.y});
    ASSERT_FALSE(overlay.previews.empty());
    EXPECT_EQ(overlay.previews.back(), (Rect{756, 64, 756, 894}));
    EXPECT_TRUE(overlay.visible);
    // Back within 38 points: no sector at release, so the previewed action runs.
    wm.handleThrowEvent(0, {start.x + 10, start.y});
    EXPECT_FALSE(overlay.visible);
    EXPECT_FALSE(wm.gesture());
    EXPECT_EQ(frameOf(201), (Rect{756, 64, 756, 894}));
}

TEST_F(WindowManagerTest, AShortcutOrASpaceChangeSuppressesTheThrowUntilRelease) {
    auto& wm = makeEnabled();
    const Point start{400, 682};
    wm.handleThrowEvent(controlOption, start);
    press(8, controlOption); // ⌃⌥C centres the window
    wm.handleThrowEvent(controlOption, {start.x + 60, start.y});
    wm.handleThrowEvent(controlOption, {start.x + 80, start.y});
    EXPECT_FALSE(wm.gesture());
    EXPECT_TRUE(overlay.previews.empty());
    wm.handleThrowEvent(0, start);
    wm.handleThrowEvent(controlOption, start);
    EXPECT_TRUE(wm.gesture());
    wm.activeSpaceDidChange();
    EXPECT_FALSE(wm.gesture());
    EXPECT_EQ(overlay.closes, 1);
    wm.handleThrowEvent(controlOption, {start.x + 60, start.y});
    EXPECT_FALSE(wm.gesture());
}

// Whatever stops the taps ends the Throw they carried, as switching Windows off does: the preview goes at
// once, and the release the taps never saw does not turn a later key press, once they run again, into the
// stale Throw.
TEST_F(WindowManagerTest, WhenMonitoringStopsForAnyReasonTheThrowInProgressEndsAndNeverRunsLater) {
    using platform::PrivacyService;
    struct Case {
        const char* name;
        std::function<void(WindowManager&)> stop;
        std::function<void(WindowManager&)> resume;
    };
    // Given back as before kivo started, so kivo sees it without a restart.
    auto permission = [&](PrivacyService service, bool granted) {
        platform::setPrivacyPermission(machine.root(), service, granted, platform::GrantTime::beforeRunningProcesses);
    };
    const std::vector<Case> cases = {
        // The timer's look, before the change has reached kivo.
        {"Accessibility revoked, seen by the timer",
         [&](WindowManager&) {
             permission(PrivacyService::accessibility, false);
             time.advance(Seconds(1));
         },
         [&](WindowManager&) { permission(PrivacyService::accessibility, true); }},
        {"Input Monitoring revoked, the change heard",
         [&](WindowManager&) {
             permission(PrivacyService::listenEvent, false);
             platform::pollJournal();
             time.runUntilIdle();
         },
         [&](WindowManager&) { permission(PrivacyService::listenEvent, true); }},
        {"Accessibility revoked, seen by a refresh",
         [&](WindowManager& wm) {
             permission(PrivacyService::accessibility, false);
             wm.applicationDidActivate(getpid());
         },
         [&](WindowManager&) { permission(PrivacyService::accessibility, true); }},
        {"Windows switched off", [](WindowManager& wm) { wm.setEnabled(false); },
         [](WindowManager& wm) { wm.setEnabled(true); }},
    };
    const Point start{400, 982 - 300};
    const auto notesFrame = frameOf(201);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& wm = makeEnabled();
        wm.handleThrowEvent(controlOption, start);
        wm.handleThrowEvent(controlOption, {start.x + 60, start.y});
        ASSERT_TRUE(overlay.visible);
        c.stop(wm);
        EXPECT_FALSE(overlay.visible);
        EXPECT_FALSE(wm.gesture());
        EXPECT_FALSE(wm.tapActive());

        // The keys went up unseen; with the permission back and the taps running again, a lone Shift press.
        const auto from = platform::journalEnd();
        c.resume(wm);
        platform::pollJournal();
        time.runUntilIdle();
        wm.applicationDidActivate(getpid());
        ASSERT_TRUE(wm.tapActive());
        wm.handleThrowEvent(0x20000, {start.x + 60, start.y});
        time.advance(Seconds(1));
        EXPECT_EQ(frameOf(201), notesFrame);
        for (const auto& line : logLines(from)) EXPECT_EQ(line.find("Window Throw release"), std::string::npos) << line;
        manager.reset();
        overlay = FakeOverlay{};
    }
}

// Changing what starts a Throw ends the one in progress, as switching Windows off does: from the Windows
// page, and from the settings file read again after a fault. The keys still held start nothing new, and
// their release runs nothing.
TEST_F(WindowManagerTest, AChangeOfTheThrowModifiersEndsTheThrowInProgress) {
    struct Case {
        const char* name;
        std::function<void(WindowManager&)> change;
    };
    const std::vector<Case> cases = {
        {"Command added on the page", [](WindowManager& wm) { wm.setThrowModifier(4, true); }},
        {"Option dropped on the page", [](WindowManager& wm) { wm.setThrowModifier(2, false); }},
        {"Control alone, in the settings file read again",
         [&](WindowManager&) {
             auto stored = platform::readState("defaults/com.kivokit.app");
             stored[WindowManager::modifierMaskKey] = DefaultValue::integer(1).toJSON();
             platform::setFileFault(machine.root(), {"com.kivokit.app.json", FileOperation::read, EIO, {}});
             platform::writeState("defaults/com.kivokit.app", stored);
             defaults.lookAtFile();
             platform::clearFileFaults(machine.root());
             ASSERT_TRUE(defaults.reread());
             time.runUntilIdle();
         }},
        {"Control alone, written to the settings file by another process",
         [&](WindowManager& wm) {
             auto stored = platform::readState("defaults/com.kivokit.app");
             stored[WindowManager::modifierMaskKey] = DefaultValue::integer(1).toJSON();
             platform::writeState("defaults/com.kivokit.app", stored);
             // The change notification reaches kivo through the main queue; virtual time stands still, short
             // of the settings status's look.
             ASSERT_TRUE(test::waitUntil([&] {
                 time.runUntilIdle();
                 return wm.modifierMask() == 1;
             }));
         }},
    };
    const Point start{400, 982 - 300};
    const auto notesFrame = frameOf(201);
    // What follows the settings file for the whole app, as it runs beside the window manager there.
    SettingsStatus status({time.main(), defaults});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        defaults.removeAll();
        auto& wm = makeEnabled();
        wm.handleThrowEvent(controlOption, start);
        wm.handleThrowEvent(controlOption, {start.x + 60, start.y});
        ASSERT_TRUE(overlay.visible);
        const auto from = platform::journalEnd();
        c.change(wm);
        EXPECT_NE(wm.modifierMask(), 3);
        EXPECT_FALSE(overlay.visible);
        EXPECT_FALSE(wm.gesture());
        // ⌃⌥ still down, with or without ⌘, moved on and let go.
        wm.handleThrowEvent(controlOption | 0x100000, {start.x + 80, start.y});
        wm.handleThrowEvent(controlOption | 0x100000, {start.x + 120, start.y});
        EXPECT_FALSE(wm.gesture());
        wm.handleThrowEvent(0, {start.x + 120, start.y});
        time.advance(Seconds(1));
        EXPECT_EQ(frameOf(201), notesFrame);
        for (const auto& line : logLines(from)) EXPECT_EQ(line.find("Window Throw release"), std::string::npos) << line;
        // The next hold under the new keys throws.
        wm.handleThrowEvent(controlOption | 0x100000, start);
        EXPECT_TRUE(wm.gesture());
        manager.reset();
        overlay = FakeOverlay{};
    }
}

TEST_F(WindowManagerTest, WithoutTapsTheFastTimerPollsTheHardwareState) {
    auto& wm = makeEnabled();
    EXPECT_TRUE(wm.tapActive());
    EXPECT_FALSE(wm.timerIsFast());
    // Input Monitoring withdrawn: once the change arrives, taps and polling stop.
    platform::setPrivacyPermission(machine.root(), platform::PrivacyService::listenEvent, false);
    platform::pollJournal();
    time.advance(Seconds(1));
    EXPECT_FALSE(wm.tapActive());
}

TEST_F(WindowManagerTest, WhileTheTapsCannotStartTheTimerPollsThirtyTimesASecondAndRetriesEveryFiveSeconds) {
    platform::setInputFault(machine.root(), platform::inputTapCreateFault, true);
    auto& wm = makeEnabled();
    EXPECT_FALSE(wm.tapActive());
    EXPECT_TRUE(wm.timerIsFast());

    // The hardware state alone drives the gesture, one tick after each change: a hold over Notes' window
    // (top-left 400, 300 in the pointer's space), a flick right, a release.
    const Seconds tick(1.0 / 30);
    platform::setPointerLocation(400, 300);
    platform::setModifierFlags(controlOption);
    time.advance(tick);
    ASSERT_TRUE(wm.gesture());
    platform::setPointerLocation(450, 300);
    time.advance(tick);
    ASSERT_FALSE(overlay.previews.empty());
    EXPECT_EQ(overlay.previews.back(), (Rect{756, 64, 756, 894}));
    platform::setModifierFlags(0);
    time.advance(tick);
    EXPECT_FALSE(wm.gesture());
    EXPECT_EQ(frameOf(201), (Rect{756, 64, 756, 894}));

    // Once the system allows taps again, the next attempt (5 s after the last) starts them and the timer slows.
    platform::setInputFault(machine.root(), platform::inputTapCreateFault, false);
    time.advance(Seconds(4.8));
    EXPECT_FALSE(wm.tapActive());
    EXPECT_TRUE(wm.timerIsFast());
    time.advance(Seconds(1.2));
    EXPECT_TRUE(wm.tapActive());
    EXPECT_FALSE(wm.timerIsFast());
    EXPECT_TRUE(wm.timerRunning());

    // With the taps running the hardware state is no longer polled.
    platform::setPointerLocation(400, 300);
    platform::setModifierFlags(controlOption);
    time.advance(Seconds(2));
    EXPECT_FALSE(wm.gesture());
}

TEST_F(WindowManagerTest, OnlyTheTwoHundredMostRecentlyMovedWindowsKeepTheirHistory) {
    auto& wm = makeEnabled();
    auto moveFocused = [&](std::uint32_t number) {
        platform::focusWindow(number);
        wm.performAction("left-half", std::nullopt);
    };
    const Rect firstBefore = frameOf(201);
    moveFocused(201);
    const auto second = platform::addWindow(notes, "Second", 100, 100, 400, 300);
    moveFocused(second);
    std::uint32_t newest = second;
    for (int i = 0; i < 199; ++i) {
        newest = platform::addWindow(notes, "Note " + std::to_string(i), 100, 100, 400, 300);
        moveFocused(newest);
    }
    time.runUntilIdle();
    EXPECT_EQ(wm.originalFrames().size(), 200u);
    EXPECT_EQ(wm.previousFrames().size(), 200u);
    EXPECT_EQ(wm.lastActionByWindow().size(), 200u);

    // The oldest window lost its history: restoring it does nothing. The next oldest and the newest kept theirs.
    platform::focusWindow(201);
    wm.performAction("restore", std::nullopt);
    EXPECT_EQ(frameOf(201), (Rect{0, 64, 756, 894}));
    EXPECT_NE(frameOf(201), firstBefore);
    for (std::uint32_t number : {second, newest}) {
        platform::focusWindow(number);
        wm.performAction("restore", std::nullopt);
        EXPECT_EQ(frameOf(number), (Rect{100, 982 - 100 - 300, 400, 300})) << number;
    }
}

// A display state with no screen at the origin (written by another process; the server itself keeps its main
// screen there): the screen marked main still gives the height frames are flipped about, so windows are read and
// placed as ever, the Dock's reserve on that screen.
TEST_F(WindowManagerTest, WithNoDisplayAtTheOriginTheMainScreenStillGivesTheFrames) {
    auto& wm = makeEnabled();
    platform::updateState(machine.root(), platform::displaysService, [](nlohmann::json& state) {
        for (auto& entry : state["displays"])
            if (entry["id"] == platform::defaultBuiltInDisplayID) entry["originX"] = -1512;
    });
    platform::postDisplayReconfiguration(machine.root(), platform::defaultBuiltInDisplayID, platform::displayMovedFlag);
    platform::pollJournal();
    time.runUntilIdle();
    ASSERT_EQ(platform::readScreens().front().number, platform::defaultBuiltInDisplayID);
    platform::setWindowFields(201, {{"x", -1400.0}});
    wm.performAction("left-half", std::nullopt);
    EXPECT_EQ(wm.message(), "");
    EXPECT_EQ(frameOf(201), (Rect{-1512, 64, 756, 894}));
}

TEST_F(WindowManagerTest, DockClicksMinimizeTheFrontApplicationAndRestoreItOnTheSecondClick) {
    DockClickMonitor monitor(time.main(), time.serial("dock"), getpid());
    monitor.mode = DockClickMode::minimize;
    auto icon = platform::dockItems().front(); // Notes, the frontmost application
    auto click = [&](std::uint64_t flags = 0, double hold = 0) {
        platform::InputEvent event;
        event.type = platform::InputEventType::leftMouseDown;
        event.x = icon.x + 10;
        event.y = icon.y + 10;
        event.flags = flags;
        monitor.handleTapEvent(event);
        time.runUntilIdle();
        time.advance(Seconds(hold));
        event.type = platform::InputEventType::leftMouseUp;
        monitor.handleTapEvent(event);
        time.advance(Seconds(0.2));
    };
    auto minimized = [](std::uint32_t number) { return platform::windowEntry(number)->value("minimized", false); };
    click(0x100000); // with Command: nothing
    click(0, 0.7);   // held too long: nothing
    EXPECT_FALSE(minimized(201));
    click();
    EXPECT_TRUE(minimized(201));
    EXPECT_FALSE(minimized(205)) << "a dialog is no standard window";
    click();
    EXPECT_FALSE(minimized(201));

    monitor.mode = DockClickMode::hide;
    click();
    EXPECT_TRUE(platform::workspace::runningApplication(notes)->hidden);
}

TEST_F(WindowManagerTest, AHideTheMachineCannotWriteLeavesTheApplicationAndTellsWhy) {
    DockClickMonitor monitor(time.main(), time.serial("dock"), getpid());
    std::vector<std::string> failures;
    monitor.onFailure = [&](const std::string& message) { failures.push_back(message); };
    monitor.mode = DockClickMode::hide;
    auto icon = platform::dockItems().front(); // Notes, the frontmost application
    platform::InputEvent event;
    event.type = platform::InputEventType::leftMouseDown;
    event.x = icon.x + 10;
    event.y = icon.y + 10;
    monitor.handleTapEvent(event);
    time.runUntilIdle();
    event.type = platform::InputEventType::leftMouseUp;
    monitor.handleTapEvent(event);
    time.runUntilIdle();
    {
        // The machine's files can be read but no longer written (a full disk, as far as writes go).
        struct rlimit before {};
        getrlimit(RLIMIT_FSIZE, &before);
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = before;
        small.rlim_cur = 16;
        setrlimit(RLIMIT_FSIZE, &small);
        time.advance(Seconds(DockClickMonitor::actionDelay));
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, oldHandler);
    }
    EXPECT_EQ(failures, std::vector<std::string>{"The application could not be hidden."});
    EXPECT_FALSE(platform::workspace::runningApplication(notes)->hidden);
}

} // namespace
} // namespace kivo
