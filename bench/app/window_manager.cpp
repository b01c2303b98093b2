// The window manager's hot paths on a temporary default machine:
// - one pointer move while a Window Throw is held, from the posted event through the Throw taps to the
//   new preview, beside one posted event through one tap (target: at most 1.5 times);
// - finding the window under the pointer over 40 windows of 8 applications, beside one read of the
//   workspace's state (target: at most 10 times);
// - refreshing the 98 window hot keys, beside one update of the hot-key state, with the state writes per
//   refresh as a counter (target: 1);
// - with 500 windows on screen against the default machine's 6, both timed in every step ("ratio"):
//   the window under a point (target: at most 1.5 times), and one pointer move of a held Throw whose
//   hold began over a window that cannot be moved, so that every move asks for the window again
//   (target: at most 1.5 times).
//   window_manager --benchmark_repetitions=10 --benchmark_report_aggregates_only=true

#include "BenchSupport.h"

#include "common/VirtualTimeEnvironment.h"
#include "core/base/NotificationCenter.h"
#include "core/input/ShortcutRecordingFlag.h"
#include "platform/control/MachineControl.h"
#include "platform/control/WindowControl.h"
#include "platform/core/StateStore.h"
#include "platform/services/EventTaps.h"
#include "platform/services/HotKeys.h"
#include "platform/services/UserDefaults.h"
#include "windows/HotKeyRegistry.h"
#include "windows/WindowAccess.h"
#include "windows/WindowActions.h"
#include "windows/WindowManager.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

using namespace kivo;

constexpr std::uint64_t controlOption = 0xC0000;

// The default machine with five more applications and 34 more windows: 40 windows of 8 applications,
// spread over the main screen with Notes' "Shopping list" (#201) at the back.
const std::filesystem::path& machineFolder() {
    return bench::benchMachine("kivo-bench-windows", [](const std::filesystem::path&) {
        std::vector<pid_t> owners = {40101, 40102, 40103};
        platform::updateState("workspace", [&](nlohmann::json& state) {
            for (int i = 0; i < 5; ++i) {
                pid_t pid = 40111 + i;
                std::string name = "Bench " + std::to_string(i);
                state["applications"].push_back({{"activationPolicy", "regular"},
                                                 {"active", false},
                                                 {"bundleIdentifier", "com.example.bench" + std::to_string(i)},
                                                 {"bundlePath", "/Applications/" + name + ".app"},
                                                 {"dockIcon", true},
                                                 {"hidden", false},
                                                 {"name", name},
                                                 {"pid", pid},
                                                 {"simulated", true}});
                owners.push_back(pid);
            }
        });
        for (int i = 0; i < 34; ++i)
            platform::addWindow(owners[static_cast<std::size_t>(i) % owners.size()], "Bench " + std::to_string(i),
                                700 + (i % 6) * 120, 80 + (i / 6) * 120, 300, 200);
    });
}

// The overlay as nothing: the panel's drawing is the interface's cost, not the gesture's.
struct NoOverlay : ThrowOverlay {
    void show(const Screen&, const std::optional<Rect>&, Point) override {}
    void orderOut() override {}
    void close() override {}
};

platform::InputEvent pointerMove(double x, double y, std::uint64_t flags) {
    platform::InputEvent event;
    event.type = platform::InputEventType::mouseMoved;
    event.flags = flags;
    event.x = x;
    event.y = y;
    return event;
}

// The unit of the Throw move: one posted pointer move through one tap on a virtual main loop.
void BM_PostedMoveThroughOneTap(benchmark::State& state) {
    machineFolder();
    VirtualTimeEnvironment time;
    double seen = 0;
    auto tap = platform::EventTap::create(platform::eventMaskBit(platform::InputEventType::mouseMoved),
                                          [&](const platform::InputEvent& event) {
                                              seen = event.x;
                                              return std::optional<platform::InputEvent>(event);
                                          });
    if (!tap) {
        state.SkipWithError("tap refused");
        return;
    }
    tap->addToRunLoop(time.main());
    double x = 0;
    for (auto _ : state) {
        x = x == 450 ? 460 : 450;
        platform::postInputEvent(pointerMove(x, 300, controlOption));
        time.runUntilIdle();
    }
    if (seen != x) state.SkipWithError("the tap missed a move");
    tap->invalidate();
}
BENCHMARK(BM_PostedMoveThroughOneTap)->Unit(benchmark::kMicrosecond);

// One pointer move while ⌃⌥ is held over Notes' window: the flags tap and the move tap, the hop to the
// main loop, the sector, the preview and the overlay call.
void BM_ThrowPointerMove(benchmark::State& state) {
    machineFolder();
    platform::focusWindow(201);
    VirtualTimeEnvironment time;
    platform::UserDefaults defaults{"com.kivokit.app"};
    defaults.set(WindowManager::enabledKey, platform::DefaultValue::boolean(true));
    NotificationCenter notifications;
    ShortcutRecordingFlag recording{notifications};
    platform::HotKeyTarget target{time.main()};
    NoOverlay overlay;
    {
        WindowManager manager(WindowManagerEnvironment{
            .main = time.main(),
            .dockClicks = time.serial(WindowManager::dockClicksQueueLabel),
            .defaults = defaults,
            .notifications = notifications,
            .recording = recording,
            .hotKeys = target,
            .ownWindows = {},
            .overlay = &overlay,
        });
        platform::InputEvent hold;
        hold.type = platform::InputEventType::flagsChanged;
        hold.flags = controlOption;
        hold.x = 400;
        hold.y = 300;
        platform::postInputEvent(hold);
        time.runUntilIdle();
        if (!manager.gesture()) {
            state.SkipWithError("no gesture over the window");
            return;
        }
        double x = 0;
        for (auto _ : state) {
            x = x == 450 ? 460 : 450;
            platform::postInputEvent(pointerMove(x, 300, controlOption));
            time.runUntilIdle();
        }
        if (!manager.gesture() || manager.gesture()->actionID != "right-half")
            state.SkipWithError("the gesture lost its sector");
    }
    defaults.removeAll();
    platform::updateState("hotkeys", [](nlohmann::json& value) { value = nlohmann::json::object(); });
}
BENCHMARK(BM_ThrowPointerMove)->Unit(benchmark::kMicrosecond);

// The unit of the window search: one read of the windows' state.
void BM_OneWorkspaceStateRead(benchmark::State& state) {
    machineFolder();
    for (auto _ : state) benchmark::DoNotOptimize(platform::readState("workspace"));
}
BENCHMARK(BM_OneWorkspaceStateRead)->Unit(benchmark::kMicrosecond);

// The window under a point that only Notes' "Shopping list" (#201, behind the 34 added) covers.
void BM_WindowUnderPointOver40Windows(benchmark::State& state) {
    machineFolder();
    if (platform::windowEntries().size() != 40) {
        state.SkipWithError("the machine does not have 40 windows");
        return;
    }
    WindowAccess access({}, getpid());
    const Point point{130, 982 - 680}; // top-left 130, 680
    for (auto _ : state) {
        auto window = access.windowUnderPoint(point);
        if (!window || window->pid != 40101) {
            state.SkipWithError("not Notes' window");
            break;
        }
    }
}
BENCHMARK(BM_WindowUnderPointOver40Windows)->Unit(benchmark::kMicrosecond);

// The workspace with the default machine's 6 windows, and with 500: the 34 added above and 460 more,
// none of them over the point of the window searches (top-left 130, 680), which Notes' "Shopping list"
// (#201) alone covers.
struct WindowStates {
    nlohmann::json few, many;
};
const WindowStates& windowStates() {
    static const WindowStates states = [] {
        machineFolder();
        auto state = platform::readState("workspace");
        const auto& windows = state["windows"];
        WindowStates made{state, state};
        auto& few = made.few["windows"];
        few = nlohmann::json::array();
        for (const auto& window : windows)
            if (!window["title"].get<std::string>().starts_with("Bench ")) few.push_back(window);
        auto& many = made.many["windows"];
        const auto pattern = many.back();
        for (std::uint32_t i = 0; many.size() < 500; ++i) {
            auto window = pattern;
            window["number"] = 1000 + i;
            window["title"] = "More " + std::to_string(i);
            window["x"] = 700 + (i % 10) * 40;
            window["y"] = 80 + (i / 10 % 10) * 40;
            many.push_back(std::move(window));
        }
        return made;
    }();
    return states;
}

void useWindows(const nlohmann::json& state) {
    platform::updateState("workspace", [&](nlohmann::json& value) { value = state; });
}

constexpr int callsPerStep = 50;

// Two points inside #201 in turn, so that no answer is a repeat of the last.
void BM_WindowUnderPoint500WindowsAgainst6(benchmark::State& state) {
    const auto& states = windowStates();
    if (states.few["windows"].size() != 6 || states.many["windows"].size() != 500) {
        state.SkipWithError("not 6 and 500 windows");
        return;
    }
    WindowAccess access({}, getpid());
    const Point points[] = {{130, 982 - 680}, {131, 982 - 680}};
    std::chrono::steady_clock::duration spent[2]{};
    bool found = true;
    for (auto _ : state) {
        for (int which = 0; which < 2; ++which) {
            state.PauseTiming();
            useWindows(which ? states.many : states.few);
            access.windowUnderPoint(points[1]);
            state.ResumeTiming();
            auto begin = std::chrono::steady_clock::now();
            for (int i = 0; i < callsPerStep; ++i) {
                auto window = access.windowUnderPoint(points[i % 2]);
                found = found && window && window->pid == 40101;
            }
            spent[which] += std::chrono::steady_clock::now() - begin;
        }
    }
    if (!found) state.SkipWithError("not Notes' window");
    state.counters["ratio"] = static_cast<double>(spent[1].count()) / static_cast<double>(spent[0].count());
}
BENCHMARK(BM_WindowUnderPoint500WindowsAgainst6)->Unit(benchmark::kMicrosecond);

// A hold over #201, which cannot be moved: no gesture starts, and each move asks for the window under
// the hold's origin again.
void BM_HeldThrowMoveWithoutWindow500WindowsAgainst6(benchmark::State& state) {
    auto states = windowStates();
    for (auto* windows : {&states.few, &states.many})
        for (auto& window : (*windows)["windows"])
            if (window["number"] == 201) window["movable"] = false;
    VirtualTimeEnvironment time;
    platform::UserDefaults defaults{"com.kivokit.app"};
    defaults.set(WindowManager::enabledKey, platform::DefaultValue::boolean(true));
    NotificationCenter notifications;
    ShortcutRecordingFlag recording{notifications};
    platform::HotKeyTarget target{time.main()};
    NoOverlay overlay;
    {
        WindowManager manager(WindowManagerEnvironment{
            .main = time.main(),
            .dockClicks = time.serial(WindowManager::dockClicksQueueLabel),
            .defaults = defaults,
            .notifications = notifications,
            .recording = recording,
            .hotKeys = target,
            .ownWindows = {},
            .overlay = &overlay,
        });
        auto flags = [&](std::uint64_t held) {
            platform::InputEvent event;
            event.type = platform::InputEventType::flagsChanged;
            event.flags = held;
            event.x = 130;
            event.y = 680;
            platform::postInputEvent(event);
            time.runUntilIdle();
        };
        std::chrono::steady_clock::duration spent[2]{};
        double x = 0;
        for (auto _ : state) {
            for (int which = 0; which < 2; ++which) {
                state.PauseTiming();
                useWindows(which ? states.many : states.few);
                flags(controlOption);
                platform::postInputEvent(pointerMove(135, 680, controlOption));
                time.runUntilIdle();
                state.ResumeTiming();
                auto begin = std::chrono::steady_clock::now();
                for (int i = 0; i < callsPerStep; ++i) {
                    x = x == 140 ? 150 : 140;
                    platform::postInputEvent(pointerMove(x, 680, controlOption));
                    time.runUntilIdle();
                }
                spent[which] += std::chrono::steady_clock::now() - begin;
                state.PauseTiming();
                if (manager.gesture()) state.SkipWithError("a gesture started over a window that cannot be moved");
                flags(0);
                state.ResumeTiming();
            }
        }
        state.counters["ratio"] = static_cast<double>(spent[1].count()) / static_cast<double>(spent[0].count());
    }
    defaults.removeAll();
    platform::updateState("hotkeys", [](nlohmann::json& value) { value = nlohmann::json::object(); });
}
BENCHMARK(BM_HeldThrowMoveWithoutWindow500WindowsAgainst6)->Unit(benchmark::kMicrosecond);

// The unit of the refresh: one locked read-change-write of the hot-key state.
void BM_OneHotKeyStateUpdate(benchmark::State& state) {
    machineFolder();
    std::uint64_t counter = 0;
    for (auto _ : state) platform::updateState("hotkeys", [&](nlohmann::json& value) { value["touched"] = ++counter; });
    platform::updateState("hotkeys", [](nlohmann::json& value) { value.erase("touched"); });
}
BENCHMARK(BM_OneHotKeyStateUpdate)->Unit(benchmark::kMicrosecond);

// Replacing the registry's 98 hot keys by 98 others, as a monitoring refresh after a change does (a
// refresh that changes nothing leaves the state file as it is).
void BM_Refresh98HotKeys(benchmark::State& state) {
    const auto& root = machineFolder();
    std::map<std::string, Shortcut> shortcuts[2];
    const std::uint32_t modifiers[] = {0x40000 | 0x80000 | 0x100000, 0x40000 | 0x80000 | 0x20000,
                                       0x40000 | 0x100000 | 0x20000};
    std::size_t i = 0;
    for (const auto& action : windowActionCatalog()) {
        for (std::uint32_t set = 0; set < 2; ++set)
            shortcuts[set][action.id] = Shortcut{static_cast<std::uint32_t>(i % 40 + 40 * set), modifiers[i / 40], ""};
        ++i;
    }
    VirtualTimeEnvironment time;
    platform::HotKeyTarget target{time.main()};
    HotKeyRegistry registry(target, time.main());
    if (const auto first = registry.registerShortcuts(shortcuts[1]);
        !first.refused.empty() || first.unreachable || registry.actionIDs().size() != 98) {
        state.SkipWithError("not 98 hot keys");
        return;
    }
    int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0 || inotify_add_watch(fd, root.c_str(), IN_MOVED_TO) < 0) {
        state.SkipWithError("cannot watch the machine folder");
        return;
    }
    // Read after every refresh: identical events still queued would be merged into one.
    auto writesSinceLastLook = [&] {
        std::int64_t writes = 0;
        alignas(inotify_event) char buffer[4096];
        ssize_t got;
        while ((got = read(fd, buffer, sizeof buffer)) > 0)
            for (char* at = buffer; at < buffer + got;) {
                auto* event = reinterpret_cast<inotify_event*>(at);
                if (event->len && std::string(event->name) == "hotkeys.json") ++writes;
                at += sizeof(inotify_event) + event->len;
            }
        return writes;
    };
    std::int64_t writes = 0;
    std::size_t set = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(registry.registerShortcuts(shortcuts[set]));
        set = 1 - set;
        state.PauseTiming();
        writes += writesSinceLastLook();
        state.ResumeTiming();
    }
    close(fd);
    state.counters["stateWritesPerRefresh"] =
        benchmark::Counter(static_cast<double>(writes) / static_cast<double>(state.iterations()));
    registry.unregisterAll();
}
BENCHMARK(BM_Refresh98HotKeys)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
