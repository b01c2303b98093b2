// Brightness on its hot paths, on a temporary default machine:
// - the brightness-key tap's callback on a captured system-defined event, beside a callback that passes
//   every event on (target: at most 2 times the pass-through, under 1 µs);
// - DisplayController::stepBrightness on the main thread for 100 and 1,000 steps (target: under 50 µs a
//   step, linear in steps: 1,000 steps about 10 times 100; no profile file write per step, see the
//   "profileWrites" counter);
// - one built-in sweep step through the brightness service (target: median under 2 ms);
// - a 10-step external sweep through the real brightness tool (target: under 400 ms);
// - 200 DDC volume moves while one write runs (target: the "setRequests" counter at most 2, the last
//   value written);
// - a 31-step overlay sweep written to the real XDR tool until its window shows the last level (target:
//   under 100 ms after the last line).

#include "BenchSupport.h"

#include "common/Queues.h"
#include "common/VirtualTimeEnvironment.h"
#include "core/base/AppSupport.h"
#include "core/base/NotificationCenter.h"
#include "core/process/CommandRunner.h"
#include "core/process/SystemChildProcessLauncher.h"
#include "displays/DisplayController.h"
#include "displays/HardwareBrightness.h"
#include "platform/control/MachineControl.h"
#include "platform/core/Machine.h"
#include "platform/services/DdcMonitor.h"
#include "platform/services/Overlays.h"
#include "platform/services/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace kivo;

void useMachine() { bench::benchMachine("kivo-bench-brightness"); }

std::string toolPath(const std::string& name) {
    return (std::filesystem::path(KIVO_BUNDLE_RESOURCES_DIR) / name).string();
}

// Takes posted work and drops it: the tap's hand-off costs the post, not the step.
class DroppingScheduler final : public Scheduler {
  public:
    void post(Task) override { ++posts; }
    TaskHandle postAfter(Seconds, Task) override { return {}; }
    const Clock& clock() const override { return systemClock(); }
    std::size_t posts = 0;
};

platform::InputEvent brightnessEvent(std::int64_t state) {
    platform::InputEvent event;
    event.type = platform::InputEventType::systemDefined;
    event.setIntegerField(brightnessKeyEvent::subtypeField, brightnessKeyEvent::auxiliaryControlButtons);
    event.setIntegerField(brightnessKeyEvent::dataField,
                          brightnessKeyEvent::data(brightnessKeyEvent::brightnessUpKey, state));
    return event;
}

void BM_TapCallbackPassThrough(benchmark::State& state) {
    platform::TapCallback pass = [](const platform::InputEvent& event) { return std::optional(event); };
    auto event = brightnessEvent(brightnessKeyEvent::keyDownState);
    for (auto _ : state) benchmark::DoNotOptimize(pass(event));
}
BENCHMARK(BM_TapCallbackPassThrough);

void BM_BrightnessKeyTapCallback(benchmark::State& state) {
    DroppingScheduler main;
    BrightnessKeyTap tap(main, {});
    tap.setOnStep([](bool, bool) {});
    tap.setCaptureState(true);
    auto down = brightnessEvent(brightnessKeyEvent::keyDownState);
    for (auto _ : state) benchmark::DoNotOptimize(tap.handle(down));
}
BENCHMARK(BM_BrightnessKeyTapCallback);

// A controller on virtual time whose built-in display 1 sits on the machine's brightness service.
struct Harness {
    Harness() {
        useMachine();
        controller = std::make_unique<DisplayController>(DisplayControllerEnvironment{
            .main = time.main(),
            .background = time.background(),
            .serialQueue = [this](const std::string& label) -> Scheduler& { return time.serial(label); },
            .clock = time.clock(),
            .tools = {[](const std::string& name) -> std::optional<std::filesystem::path> { return toolPath(name); },
                      [](const std::string& path, const std::vector<std::string>& arguments, Seconds timeout) {
                          return runCommandChecked(path, arguments, timeout);
                      }},
            .children = children,
            .defaults = platform::UserDefaults::standard(),
            .notifications = notifications,
            .system = system,
            .profilesPath = appSupportDirectory() / "bench-brightness-profiles.json",
            .processID = 1,
            .eventTaps = {},
            .showBrightnessIndicator = {},
            .displayServices = {},
        });
        time.runUntilIdle();
    }
    VirtualTimeEnvironment time;
    SystemChildProcessLauncher children;
    NotificationCenter notifications;
    PlatformDisplaySystem system;
    std::unique_ptr<DisplayController> controller;
};

void BM_StepBrightness(benchmark::State& state) {
    Harness harness;
    auto profiles = appSupportDirectory() / "bench-brightness-profiles.json";
    std::size_t writes = 0;
    for (auto _ : state) {
        for (std::int64_t step = 0; step < state.range(0); ++step)
            harness.controller->stepBrightness(step % 2 == 0, true);
        state.PauseTiming();
        std::filesystem::remove(profiles);
        harness.time.advance(Seconds(1));
        if (std::filesystem::exists(profiles)) ++writes;
        state.ResumeTiming();
    }
    state.counters["profileWrites"] =
        benchmark::Counter(static_cast<double>(writes), benchmark::Counter::kAvgIterations);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_StepBrightness)->Arg(100)->Arg(1000)->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);

void BM_BuiltInSweepStepThroughTheService(benchmark::State& state) {
    useMachine();
    auto service = platform::loadBrightnessService();
    double level = 0.5;
    for (auto _ : state) {
        level = level > 0.5 ? 0.44 : 0.56;
        benchmark::DoNotOptimize(writeServiceBrightness(service, 1, level));
    }
}
BENCHMARK(BM_BuiltInSweepStepThroughTheService)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

void BM_ExternalTenStepSweepThroughTheTool(benchmark::State& state) {
    useMachine();
    HelperToolRunner tools{{}, [](const std::string& path, const std::vector<std::string>& arguments, Seconds timeout) {
                               return runCommandChecked(path, arguments, timeout);
                           }};
    auto tool = toolPath("kivo-brightness-helper");
    bool down = true;
    for (auto _ : state) {
        // The ten writes of a sweep across the whole range, down and up in turn.
        for (int step = 1; step <= 10; ++step) {
            double level = down ? 1.0 - step * externalHardwareStep : step * externalHardwareStep;
            benchmark::DoNotOptimize(writeWithTool(tools, tool, 2, level, 100, Seconds(10)));
        }
        down = !down;
    }
}
BENCHMARK(BM_ExternalTenStepSweepThroughTheTool)->Unit(benchmark::kMillisecond);

void BM_DDCVolumeMovesDuringOneWrite(benchmark::State& state) {
    Harness harness;
    std::size_t requests = 0;
    for (auto _ : state) {
        const auto& monitor = harness.controller->displays().back();
        auto before = platform::ddcMonitor(platform::machineRoot(), 2).setRequests;
        harness.controller->setDeviceControlLevel(monitor, "volume", 0.1);
        // The first job takes its value and writes it; the moves come while it waits its turn.
        for (int move = 1; move <= 200; ++move) {
            if (move == 2) harness.time.runUntilIdle();
            harness.controller->setDeviceControlLevel(monitor, "volume", 0.1 + move * 0.004);
        }
        harness.time.runUntilIdle();
        requests += platform::ddcMonitor(platform::machineRoot(), 2).setRequests - before;
    }
    state.counters["setRequests"] =
        benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DDCVolumeMovesDuringOneWrite)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_OverlaySweepUntilShown(benchmark::State& state) {
    useMachine();
    SystemChildProcessLauncher launcher;
    WorkQueue deliver("kivo.bench-overlay", 1);
    for (auto _ : state) {
        ChildProcessOptions options;
        options.path = toolPath("kivo-xdr-helper");
        options.arguments = {"2", "1.0"};
        options.input = ChildStream::pipe;
        auto helper = launcher.launch(options, {}, deliver);
        // 31 dimming levels, 0.97 down to 0.07, as fast as the pipe takes them.
        double level = 1.0;
        for (int step = 1; step <= 31; ++step) {
            level = 1.0 - step * 0.03;
            helper->writeInput(overlayLevelText(level) + "\n");
        }
        const double expected = 1.0 - level;
        auto start = std::chrono::steady_clock::now();
        for (;;) {
            bool shown = false;
            for (const auto& process : platform::readOverlayWindows())
                for (const auto& [name, window] : process.windows)
                    if (process.pid == helper->pid() && window.dimAlpha && std::abs(*window.dimAlpha - expected) < 1e-6)
                        shown = true;
            if (shown || std::chrono::steady_clock::now() - start > std::chrono::seconds(5)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        helper->closeInput();
        helper.reset();
    }
}
BENCHMARK(BM_OverlaySweepUntilShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
