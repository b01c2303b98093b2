#include "core/input/ModifierFlags.h"
#include "shell/QuitRules.h"
#include "support/UiTest.h"

#include "common/DisplayRecord.h"
#include "displays/SleepGuardianClient.h"
#include "platform/control/WindowControl.h"
#include "platform/core/Journal.h"
#include "platform/core/StateStore.h"
#include "platform/services/EventTaps.h"
#include "platform/services/UserDefaults.h"
#include "platform/services/Workspace.h"
#include "shell/AppDelegate.h"
#include "support/TestSupport.h"
#include "support/app/ShellTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace kivo {
namespace {

using platform::ActivationPolicy;
namespace workspace = platform::workspace;

constexpr pid_t notesPid = 40101;
constexpr pid_t browserPid = 40102;
constexpr pid_t finderPid = 40103;
constexpr pid_t dockPid = 40090;

// A display list as the display tool prints it: (id, online, built-in) per display.
std::string displayList(const std::vector<std::tuple<std::uint32_t, bool, bool>>& displays) {
    std::vector<DisplayRecord> records;
    for (auto [id, online, builtin] : displays) {
        DisplayRecord record;
        record.id = id;
        record.online = online;
        record.active = online;
        record.builtin = builtin;
        records.push_back(record);
    }
    return encodeDisplayList(records);
}

const std::string displayTool = test::FakeCommandRunner::toolPath("kivo-display-helper");

class AgentRules : public test::ShellTest {
  public:
    void SetUp() override {
        workspace::registerCurrentApplication("com.kivokit.app", "kivo", "/Applications/kivo.app",
                                              ActivationPolicy::regular);
        workspace::activate(getpid());
        windows.add(1, "main");
        runner.answer(displayTool, {"list"}, displayList({{1, true, true}}));
        delegate = std::make_unique<AppDelegate>(appDelegateEnvironment());
    }

    // A fresh delegate, window list and runner script, for tables of cases.
    void restart() {
        delegate.reset();
        guardian = std::make_unique<SleepGuardianClient>();
        windows = test::FakeWindows();
        terminations = 0;
        pendingSettingsWrites = 0;
        exits.clear();
        runner.clear();
        SetUp();
    }

    // Delivers what the journal gained to the delegate on the main queue.
    void deliverJournal() {
        platform::pollJournal();
        time.runUntilIdle();
    }

    ActivationPolicy storedPolicy() { return workspace::runningApplication(getpid())->activationPolicy; }
    pid_t frontmost() { return workspace::frontmostApplication()->pid; }

    // Closes the window and tells the delegate, as the window system does.
    void closeWindow(std::uintptr_t id) {
        auto window = windows.get(id);
        windows.get(id).visible = false;
        delegate->windowWillClose(window);
    }

    std::vector<std::vector<std::string>> toolArguments() { return runner.argumentLists(); }

    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(AgentRules, ShowMainWindowMakesTheApplicationRegularVisibleAndActive) {
    delegate->hideToMenuBar();
    workspace::activate(notesPid);
    ASSERT_EQ(storedPolicy(), ActivationPolicy::accessory);
    ASSERT_TRUE(workspace::runningApplication(getpid())->hidden);

    delegate->showMainWindow();

    auto self = workspace::runningApplication(getpid());
    EXPECT_EQ(self->activationPolicy, ActivationPolicy::regular);
    EXPECT_FALSE(self->hidden);
    EXPECT_TRUE(self->active);
    EXPECT_EQ(windows.unhides, 1);
}

// The sound's owner goes with the delegate, so a request still waiting on the main queue then is dropped.
TEST_F(AgentRules, TheWindowOpenSoundIsAskedForOnTheMainQueueAndNotOnceTheDelegateHasGone) {
    int sounds = 0;
    auto environment = appDelegateEnvironment();
    environment.playWindowOpenSound = [&] { ++sounds; };
    delegate = std::make_unique<AppDelegate>(std::move(environment));
    delegate->showMainWindow();
    EXPECT_EQ(sounds, 0);
    time.runUntilIdle();
    EXPECT_EQ(sounds, 1);

    delegate->showMainWindow();
    delegate.reset();
    time.runUntilIdle();
    EXPECT_EQ(sounds, 1);
}

TEST_F(AgentRules, BecomingActiveTellsTheWholeApplicationOnTheMainQueue) {
    int becameActive = 0;
    auto observation =
        notifications.addObserver(applicationDidBecomeActiveNotification, time.main(), [&] { ++becameActive; });
    delegate->applicationWillFinishLaunching();
    workspace::activate(notesPid);
    deliverJournal();
    EXPECT_EQ(becameActive, 0);
    workspace::activate(getpid());
    deliverJournal();
    EXPECT_EQ(becameActive, 1);
}

// The machine's on-screen windows, front to back, by number.
std::vector<std::uint32_t> windowOrder() {
    std::vector<std::uint32_t> numbers;
    for (const auto& window : workspace::onScreenWindows()) numbers.push_back(window.number);
    return numbers;
}

platform::InputEvent press(platform::InputEventType type, double x, double y) {
    platform::InputEvent event;
    event.type = type;
    event.x = x;
    event.y = y;
    return event;
}

TEST_F(AgentRules, AClickOnTheMenuBarItemLeavesTheWindowsWhereTheyWereInTheStack) {
    delegate->applicationWillFinishLaunching();
    windows.list.clear();
    auto main = windows.addListed(1, "main").number;
    auto settings = windows.addListed(2, "settings").number;
    // Notes comes forward over both; the Browser's window stays under them.
    platform::focusWindow(201);
    const std::vector<std::uint32_t> covered = {201, settings, main, 202, 203, 205, 204, 206};
    ASSERT_EQ(windowOrder(), covered);

    platform::setPointerLocation(900, 12);
    workspace::activate(getpid(), press(platform::InputEventType::leftMouseDown, 900, 12));
    // Activation raises them; the next turn puts each back under Notes, in their own order too.
    deliverJournal();
    EXPECT_EQ(windowOrder(), covered);
    EXPECT_EQ(windows.orderedBelow, (std::vector<std::pair<std::uintptr_t, std::uint32_t>>{{1, 201}, {2, 201}}));

    // A window that comes forward a moment late goes back with the second run; one no longer visible is
    // left alone.
    windows.raiseWindows();
    windows.get(2).visible = false;
    time.advance(Seconds(0.11));
    EXPECT_EQ(windows.orderedBelow.size(), 2u);
    time.advance(Seconds(0.02));
    EXPECT_EQ(windowOrder(), (std::vector<std::uint32_t>{settings, 201, main, 202, 203, 205, 204, 206}));
    EXPECT_EQ(windows.orderedBelow.size(), 3u);
    time.advance(Seconds(1.0));
    EXPECT_EQ(windows.orderedBelow.size(), 3u);
}

TEST_F(AgentRules, AnyOtherActivationBringsTheWindowsForward) {
    struct Case {
        const char* name;
        std::optional<platform::InputEvent> cause;
        double pointerY;
    };
    const std::vector<Case> cases = {
        {"no event", std::nullopt, 12},
        {"a click below the menu bar", press(platform::InputEventType::leftMouseDown, 900, 400), 400},
        {"pointer movement in the menu bar", press(platform::InputEventType::mouseMoved, 900, 12), 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        delegate->applicationWillFinishLaunching();
        windows.list.clear();
        auto main = windows.addListed(1, "main").number;
        platform::focusWindow(201);
        platform::setPointerLocation(900, c.pointerY);
        if (c.cause)
            workspace::activate(getpid(), *c.cause);
        else
            workspace::activate(getpid());
        deliverJournal();
        time.advance(Seconds(1.0));
        EXPECT_EQ(windowOrder().front(), main);
        EXPECT_TRUE(windows.orderedBelow.empty());
    }
}

// kivo activated, then the user focuses Notes' window before kivo has heard of its activation (a busy
// machine): on the platform the raise is part of the activation, so a late one raises nothing over the
// window the user brought forward since.
TEST_F(AgentRules, AnActivationAnotherHasFollowedRaisesNothingOverTheWindowInFront) {
    delegate->applicationWillFinishLaunching();
    windows.list.clear();
    windows.addListed(1, "main");
    workspace::activate(getpid());
    platform::focusWindow(201);
    deliverJournal();
    time.advance(Seconds(1.0));
    EXPECT_EQ(windowOrder().front(), 201u);
    EXPECT_EQ(frontmost(), notesPid);
}

// The launch shows kivo's window, then makes kivo active, which raises the window. The user who brings
// another window forward after the launch began (Notes, or another window of the application already in
// front) keeps it in front; without that, kivo comes to the front with its window.
TEST_F(AgentRules, TheLaunchTakesTheFrontUnlessTheUserBroughtAnotherWindowForwardSinceItBegan) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> focused; // the window the user brings forward meanwhile
        pid_t owner;
    };
    for (const auto& c : {Case{"nothing meanwhile", std::nullopt, getpid()}, Case{"the Browser", 202u, browserPid},
                          Case{"Notes' window again", 201u, notesPid}, Case{"Notes' dialog", 205u, notesPid}}) {
        SCOPED_TRACE(c.name);
        restart();
        platform::focusWindow(201);
        platform::pollJournal();
        time.runUntilIdle();
        auto environment = appDelegateEnvironment();
        environment.launchedFrom = platform::journalEnd();
        delegate = std::make_unique<AppDelegate>(std::move(environment));
        delegate->applicationWillFinishLaunching();
        windows.list.clear();
        const auto main = windows.addListed(1, "main").number;
        if (c.focused) platform::focusWindow(*c.focused);
        delegate->activateAtLaunch();
        deliverJournal();
        time.advance(Seconds(1.0));
        EXPECT_EQ(windowOrder().front(), c.focused.value_or(main));
        EXPECT_EQ(frontmost(), c.owner);
    }
}

TEST_F(AgentRules, LastWindowClosingHandsOverActivationAndBecomesAccessoryAfterTheDelay) {
    closeWindow(1);
    time.runUntilIdle();

    // The frontmost window of another regular application belongs to Notes: it is activated first.
    EXPECT_EQ(frontmost(), notesPid);
    EXPECT_EQ(storedPolicy(), ActivationPolicy::regular);
    time.advance(Seconds(0.59));
    EXPECT_EQ(storedPolicy(), ActivationPolicy::regular);
    time.advance(Seconds(0.02));
    EXPECT_EQ(storedPolicy(), ActivationPolicy::accessory);
    EXPECT_EQ(delegate->activationPolicy(), ActivationPolicy::accessory);
}

TEST_F(AgentRules, AWindowReopenedBeforeTheDelayKeepsTheApplicationRegular) {
    closeWindow(1);
    time.runUntilIdle();
    time.advance(Seconds(0.3));
    windows.get(1).visible = true;
    time.advance(Seconds(1.0));
    EXPECT_EQ(storedPolicy(), ActivationPolicy::regular);
}

TEST_F(AgentRules, ResigningActiveCompletesTheSwitchBeforeTheDelay) {
    delegate->applicationWillFinishLaunching(); // follows the journal
    closeWindow(1);
    time.runUntilIdle();
    // Notes' activation reaches this process as the resign-active change; no virtual time passes.
    ASSERT_TRUE(test::waitUntil([&] {
        deliverJournal();
        return storedPolicy() == ActivationPolicy::accessory;
    }));
    EXPECT_EQ(frontmost(), notesPid);
    // The delayed finish step of the same switch does nothing more.
    delegate->showMainWindow();
    time.advance(Seconds(1.0));
    EXPECT_EQ(storedPolicy(), ActivationPolicy::regular);
}

TEST_F(AgentRules, OnlyTheLastVisibleOrMiniaturisedStandardWindowCounts) {
    struct Case {
        const char* name;
        std::function<void(test::FakeWindows&)> arrange; // window 2 is the one that closes
        bool closesWindow2;
    };
    const std::vector<Case> cases = {
        {"panel", [](test::FakeWindows& w) { w.add(2, "menuBarPanel").panel = true; }, true},
        {"untitled", [](test::FakeWindows& w) { w.add(2, "").titled = false; }, true},
        {"floating", [](test::FakeWindows& w) { w.add(2, "hud").level = 3; }, true},
        {"settings stays open", [](test::FakeWindows& w) { w.add(2, "settings"); }, false},
        {"main miniaturised",
         [](test::FakeWindows& w) {
             w.add(2, "settings");
             w.get(1).visible = false;
             w.get(1).miniaturized = true;
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        windows.list.resize(1);
        windows.get(1) = AppWindow{1, "main", false, true, 0, true, false};
        c.arrange(windows);
        delegate->setActivationPolicy(ActivationPolicy::regular);
        workspace::activate(getpid());
        if (c.closesWindow2)
            closeWindow(2);
        else
            closeWindow(1);
        time.runUntilIdle();
        time.advance(Seconds(1.0));
        EXPECT_EQ(storedPolicy(), ActivationPolicy::regular);
        EXPECT_EQ(frontmost(), getpid());
    }
}

TEST_F(AgentRules, AnInactiveApplicationBecomesAccessoryAtOnce) {
    workspace::activate(browserPid);
    closeWindow(1);
    time.runUntilIdle();
    EXPECT_EQ(storedPolicy(), ActivationPolicy::accessory);
    EXPECT_EQ(frontmost(), browserPid);
}

TEST_F(AgentRules, FrontmostOtherRegularAppSkipsOwnInvisibleAndNonRegularWindowsThenFallsBackToTheFinder) {
    auto setWindows = [](nlohmann::json windows) {
        platform::updateState("workspace", [&](nlohmann::json& state) { state["windows"] = windows; });
    };
    auto window = [](unsigned number, pid_t owner, double alpha = 1.0, int layer = 0) {
        return nlohmann::json{{"number", number}, {"ownerPid", owner}, {"layer", layer}, {"alpha", alpha}};
    };
    struct Case {
        const char* name;
        nlohmann::json windows;
        std::optional<pid_t> expected;
    };
    const std::vector<Case> cases = {
        {"own window first", {window(1, getpid()), window(2, browserPid)}, browserPid},
        {"transparent window", {window(1, notesPid, 0.0), window(2, browserPid)}, browserPid},
        {"other layer", {window(1, notesPid, 1.0, 25), window(2, browserPid)}, browserPid},
        {"the Dock is not regular", {window(1, dockPid), window(2, notesPid)}, notesPid},
        {"no windows: the Finder", nlohmann::json::array(), finderPid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setWindows(c.windows);
        auto found = delegate->frontmostOtherRegularApp();
        ASSERT_EQ(found.has_value(), c.expected.has_value());
        if (found) {
            EXPECT_EQ(found->pid, *c.expected);
        }
    }
    // Without the Finder there is nothing, and the switch to accessory is immediate.
    workspace::unregisterApplication(finderPid);
    EXPECT_FALSE(delegate->frontmostOtherRegularApp());
    closeWindow(1);
    time.runUntilIdle();
    EXPECT_EQ(storedPolicy(), ActivationPolicy::accessory);
}

TEST_F(AgentRules, AQuitSentByTheDockHidesToTheMenuBarInsteadOfQuitting) {
    delegate->applicationWillFinishLaunching();
    windows.get(1).visible = false;
    windows.get(1).miniaturized = true;
    windows.add(2, "mainSecond", false).miniaturized = true;
    windows.add(3, "settings", false).miniaturized = true;

    workspace::postQuitEvent(getpid(), dockPid);
    ASSERT_TRUE(test::waitUntil([&] {
        deliverJournal();
        return storedPolicy() == ActivationPolicy::accessory;
    }));

    EXPECT_EQ(windows.closed, (std::vector<std::uintptr_t>{1, 2}));
    EXPECT_EQ(windows.hides, 1);
    EXPECT_TRUE(workspace::runningApplication(getpid())->hidden);
    EXPECT_FALSE(delegate->appIsQuitting());
    time.advance(Seconds(5));
    EXPECT_EQ(terminations, 0);
    EXPECT_TRUE(exits.empty());
    EXPECT_TRUE(toolArguments().empty());
}

// Every way of quitting runs the same procedure: the flag, the sheets, termination on the next turn with
// the clean-up, and the fallback 2.0 s later that does not repeat the clean-up.
TEST_F(AgentRules, EveryQuitRequestRunsOneQuitProcedure) {
    struct Case {
        const char* name;
        std::function<void(AgentRules&)> quit;
    };
    const std::vector<Case> cases = {
        {"the quit key", [](AgentRules& t) { t.delegate->quitApplication(); }},
        {"quit event from another process",
         [](AgentRules& t) {
             workspace::postQuitEvent(getpid(), notesPid);
             ASSERT_TRUE(test::waitUntil([&] {
                 t.deliverJournal();
                 return t.delegate->appIsQuitting();
             }));
         }},
        {"quit event from the application itself", [](AgentRules& t) { t.delegate->handleQuitEvent(getpid()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        delegate->applicationWillFinishLaunching();
        EXPECT_FALSE(guardian->appClosing());
        c.quit(*this);
        EXPECT_TRUE(delegate->appIsQuitting());
        EXPECT_EQ(windows.sheetsEnded, 1);
        time.runUntilIdle();
        EXPECT_EQ(terminations, 1);
        EXPECT_EQ(delegate->cleanupRuns(), 1);
        EXPECT_EQ(pendingSettingsWrites, 1) << "held-back settings are written before the process ends";
        EXPECT_TRUE(exits.empty());
        time.advance(Seconds(1.99));
        EXPECT_TRUE(exits.empty());
        time.advance(Seconds(0.01));
        EXPECT_EQ(exits, std::vector<int>{0});
        EXPECT_EQ(delegate->cleanupRuns(), 1);
        EXPECT_EQ(toolArguments(), (std::vector<std::vector<std::string>>{{"list"}}));
        EXPECT_TRUE(guardian->appClosing());
    }
}

TEST_F(AgentRules, TheCleanUpRestoresNormalSleepItOwnsBeforeTheDisplayToolAndAFailureDoesNotStopTheQuit) {
    platform::UserDefaults defaults("com.kivokit.app");
    for (bool restoreWorks : {true, false}) {
        SCOPED_TRACE(restoreWorks);
        restart();
        delegate.reset();
        guardian->configure(
            SleepGuardianEnvironment{.tools = runner.helperToolRunner(),
                                     .defaults = &defaults,
                                     .accountName = [] { return std::string("alex"); },
                                     .isSudoersFileValid = [](const auto&, const auto&) { return true; }});
        delegate = std::make_unique<AppDelegate>(appDelegateEnvironment());
        defaults.set(ownsSleepOverrideKey, platform::DefaultValue::boolean(true));
        for (const char* value : {"1", "0"})
            runner.answer("/usr/bin/sudo", {"-n", "-l", "/usr/bin/pmset", "-a", "disablesleep", value}, "");
        if (restoreWorks)
            runner.answer("/usr/bin/sudo", {"-n", "/usr/bin/pmset", "-a", "disablesleep", "0"}, "");
        else
            runner.fail("/usr/bin/sudo", {"-n", "/usr/bin/pmset", "-a", "disablesleep", "0"},
                        "sudo: simulated failure");
        runner.answer("/usr/bin/pmset", {"-g"}, " SleepDisabled 0");

        delegate->quitApplication();
        time.runUntilIdle();
        EXPECT_EQ(terminations, 1);
        auto calls = toolArguments();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), std::vector<std::string>{"list"}) << "the display tool runs after the restore";
        EXPECT_EQ(calls[calls.size() - (restoreWorks ? 2 : 1) - 1],
                  (std::vector<std::string>{"-n", "/usr/bin/pmset", "-a", "disablesleep", "0"}));
        EXPECT_EQ(defaults.boolean(ownsSleepOverrideKey).has_value(), !restoreWorks)
            << "kept for the guardian when the restore fails";
        EXPECT_TRUE(guardian->appClosing());
    }
}

TEST_F(AgentRules, TheCleanUpSwitchesOnTheFirstOfflineBuiltInDisplayAndIgnoresEveryFailure) {
    struct Case {
        const char* name;
        std::function<void(test::FakeCommandRunner&)> script;
        std::vector<std::vector<std::string>> expected;
    };
    // The tool prints the list, and turning a display on fails.
    auto listing = [](std::string list) {
        return [list](test::FakeCommandRunner& runner) {
            runner.answer(displayTool, {"list"}, list);
            runner.fail(displayTool, {"on", "7"}, "Display 7 could not be turned on.");
        };
    };
    const std::vector<Case> cases = {
        {"offline built-in display",
         listing(displayList({{5, false, false}, {7, false, true}, {9, false, true}})),
         {{"list"}, {"on", "7"}}},
        {"all online", listing(displayList({{7, true, true}})), {{"list"}}},
        {"a record lacks its vendor", listing(R"([{"id":7,"online":false,"builtin":true,"modes":[]}])"), {{"list"}}},
        {"list fails", [](test::FakeCommandRunner& runner) { runner.hang(displayTool, {"list"}); }, {{"list"}}},
        {"undecodable list", listing("not json"), {{"list"}}},
        {"tool missing", [](test::FakeCommandRunner& runner) { runner.removeTool("kivo-display-helper"); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        c.script(runner);
        delegate->quitApplication();
        time.runUntilIdle();
        EXPECT_EQ(toolArguments(), c.expected);
        for (const auto& call : runner.calls()) {
            EXPECT_EQ(call.path, displayTool);
            EXPECT_DOUBLE_EQ(call.timeout.value_or(Seconds(0)).count(), call.arguments[0] == "list" ? 5.0 : 10.0);
        }
        EXPECT_EQ(terminations, 1);
    }
}

// The clean-up blocks the main thread (a command that takes long): the fallback still fires at 2.0 s,
// waits for that clean-up instead of repeating it, and then ends the process.
TEST_F(AgentRules, TheFallbackFiresWhileTheCleanUpBlocksTheMainThread) {
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    std::atomic<bool> listRunning{false};
    runner.respond(displayTool, {"list"}, [&] {
        listRunning = true;
        std::unique_lock lock(gate);
        opened.wait(lock, [&] { return open; });
        return std::string("[]");
    });
    delegate->quitApplication();
    // Each queue runs on a thread of its own here, as the main thread and the fallback's queue do.
    std::thread mainThread([&] { time.main().runUntilIdle(); });
    ASSERT_TRUE(test::waitUntil([&] { return listRunning.load(); }));

    std::atomic<bool> fallbackDone{false};
    std::thread fallbackThread([&] {
        time.background().advance(Seconds(2.0));
        fallbackDone = true;
    });
    // The fallback has fired and waits for the clean-up that is still running.
    ASSERT_TRUE(test::waitUntil([&] { return time.background().pending() == 0; }));
    EXPECT_FALSE(fallbackDone);
    {
        std::lock_guard lock(gate);
        open = true;
    }
    opened.notify_all();
    mainThread.join();
    fallbackThread.join();
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_EQ(delegate->cleanupRuns(), 1);
    EXPECT_EQ(toolArguments().size(), 1u);
}

TEST_F(AgentRules, TheFallbackRunsTheCleanUpItselfWhenTheMainThreadNeverGetsToIt) {
    delegate->quitApplication();
    // The main queue is stuck: its termination turn never runs while the background queue's time passes.
    time.background().advance(Seconds(2.0));
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_EQ(delegate->cleanupRuns(), 1);
    EXPECT_EQ(toolArguments(), (std::vector<std::vector<std::string>>{{"list"}}));
    // When the main thread comes back, its clean-up is not repeated.
    time.runUntilIdle();
    EXPECT_EQ(delegate->cleanupRuns(), 1);
    EXPECT_EQ(toolArguments().size(), 1u);
}

TEST(DisplayListDecoding, FindsTheFirstOfflineBuiltInDisplayOrNothing) {
    // A whole record with some keys replaced, to spoil one of them.
    auto record = [](nlohmann::json changes) {
        auto value = nlohmann::json::parse(displayList({{3, false, true}}))[0];
        for (auto& [key, changed] : changes.items()) {
            if (changed.is_null())
                value.erase(key);
            else
                value[key] = changed;
        }
        return nlohmann::json::array({value}).dump();
    };
    const std::string whole = displayList({{3, false, true}});
    struct Case {
        std::string list;
        std::optional<std::uint32_t> expected;
    };
    const std::vector<Case> cases = {
        {displayList({{1, true, true}, {4294967295u, false, true}}), 4294967295u},
        {record({{"id", 3.0}}), 3u},
        {displayList({{3, false, false}}), std::nullopt},
        {"[]", std::nullopt},
        {whole.substr(1, whole.size() - 2), std::nullopt}, // one record, not a list
        {record({{"id", -1}}), std::nullopt},
        {record({{"id", 3.5}}), std::nullopt},
        {record({{"id", 4294967296}}), std::nullopt},
        {record({{"online", "no"}}), std::nullopt},
        // Every key of a display record is required, not only the ones looked at.
        {record({{"vendor", nullptr}}), std::nullopt},
        {record({{"modes", nullptr}}), std::nullopt},
        // One bad record makes the whole list undecodable.
        {whole.substr(0, whole.size() - 1) + R"(,{"id":4}])", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(firstOfflineBuiltInDisplay(c.list), c.expected);
    }
}

} // namespace
} // namespace kivo
