// Hot keys: the cost of one key-down of the machine for the process's hot-key target with many
// registrations against none, and registering a window-shortcut-sized batch against one state update.
//   hot_keys --benchmark_repetitions=10 --benchmark_report_aggregates_only=true

#include "BenchSupport.h"

#include "common/VirtualTime.h"
#include "platform/control/MachineControl.h"
#include "platform/core/Machine.h"
#include "platform/core/StateStore.h"
#include "platform/services/HotKeys.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

using namespace kivo::platform;

const std::filesystem::path& machineFolder() { return kivo::bench::benchMachine("kivo-bench-hotkeys"); }

// Registrations over every key with the command modifier and more; key 127 is left free.
std::vector<HotKeyRequest> requests(int count) {
    const std::uint32_t modifiers[] = {hotKeyModifier::command, hotKeyModifier::command | hotKeyModifier::shift,
                                       hotKeyModifier::command | hotKeyModifier::option};
    std::vector<HotKeyRequest> list;
    for (int i = 0; i < count; ++i)
        list.push_back({static_cast<std::uint32_t>(i % 100),
                        modifiers[i / 100],
                        {fourCharCode("bnch"), static_cast<std::uint32_t>(i + 1)}});
    return list;
}

std::vector<HotKeyRef> refsOf(const std::vector<HotKeyOutcome>& outcomes) {
    std::vector<HotKeyRef> refs;
    for (const auto& outcome : outcomes)
        if (outcome.ref) refs.push_back(outcome.ref);
    return refs;
}

InputEvent keyDown(std::uint32_t keyCode, std::uint64_t flags) {
    InputEvent event;
    event.type = InputEventType::keyDown;
    event.flags = flags;
    event.setIntegerField(inputField::keyboardKeycode, keyCode);
    return event;
}

// One key-down that presses none of the registered hot keys: what every key typed on the machine costs.
void BM_HotKeyDispatchOfAnotherKey(benchmark::State& state) {
    machineFolder();
    kivo::VirtualScheduler main;
    HotKeyTarget target(main);
    auto handler = target.installHandler([](const HotKeyPress&) { return HotKeyStatus::ok; });
    auto refs = refsOf(registerHotKeys(requests(static_cast<int>(state.range(0)))));
    auto event = keyDown(127, 0x100000);
    for (auto _ : state) benchmark::DoNotOptimize(target.dispatch(event));
    unregisterHotKeys(refs);
}
BENCHMARK(BM_HotKeyDispatchOfAnotherKey)->Arg(0)->Arg(100);

// One key-down that presses a registered hot key, through a handler that takes it.
void BM_HotKeyDispatchOfAPress(benchmark::State& state) {
    machineFolder();
    kivo::VirtualScheduler main;
    HotKeyTarget target(main);
    auto handler = target.installHandler([](const HotKeyPress&) { return HotKeyStatus::ok; });
    auto refs = refsOf(registerHotKeys(requests(static_cast<int>(state.range(0)))));
    auto event = keyDown(0, 0x100000);
    for (auto _ : state) benchmark::DoNotOptimize(target.dispatch(event));
    unregisterHotKeys(refs);
}
BENCHMARK(BM_HotKeyDispatchOfAPress)->Arg(1)->Arg(100);

// The unit the batch is measured against: one locked read-change-write of the hot-key state.
void BM_OneHotKeyStateUpdate(benchmark::State& state) {
    machineFolder();
    std::uint64_t counter = 0;
    for (auto _ : state) updateState("hotkeys", [&](nlohmann::json& value) { value["touched"] = ++counter; });
}
BENCHMARK(BM_OneHotKeyStateUpdate);

// Registering the window shortcuts' 98 hot keys at once (unregistering them again is not timed).
void BM_Register98HotKeys(benchmark::State& state) {
    machineFolder();
    auto batch = requests(98);
    for (auto _ : state) {
        auto outcomes = registerHotKeys(batch);
        state.PauseTiming();
        unregisterHotKeys(refsOf(outcomes));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Register98HotKeys);

} // namespace

BENCHMARK_MAIN();
