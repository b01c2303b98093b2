// The mouse tap's per-event cost, on a temporary default machine, with a poster that only counts:
// - the tap callback for a wheel event of another device, beside a callback that only copies the event
//   (target: at most 1.15 times); a managed wheel event rescaled and inverted on both axes, and an extra
//   button pressed and released through the bindings (targets: at most 2 times the copy); all under 1 µs;
// - reading the configuration snapshot while another thread swaps it 1,000 times a second (counters
//   median_ns and p99_ns; target: p99 at most 2 times the median);
// - one smooth-scroll frame, beside two glide-curve evaluations (target: at most 3 times, under 250 ns),
//   and adding a wheel step to a running glide (target: under 1 µs).

#include "BenchSupport.h"

#include "common/VirtualTimeEnvironment.h"
#include "mouse/GlideCurve.h"
#include "mouse/MouseEventTap.h"
#include "mouse/SmoothScroller.h"
#include "platform/control/MachineControl.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace {

using namespace kivo;
using platform::InputEvent;
using platform::InputEventType;

constexpr std::uint64_t mouse = 77;
constexpr std::uint64_t trackpad = 88;

void useMachine() { bench::benchMachine("kivo-bench-mouse"); }

class CountingInput final : public MouseInputSystem {
  public:
    bool post(const SyntheticEvent& event, TapPoint) override {
        benchmark::DoNotOptimize(event.wheel1);
        ++posted;
        return true;
    }
    std::optional<std::uint64_t> hidModifierFlags() override { return 0; }
    bool hidButtonDown(int) override { return false; }
    std::optional<std::pair<double, double>> pointerLocation() override { return std::make_pair(0.0, 0.0); }
    std::optional<std::uint32_t> displayWithPoint(double, double) override { return std::nullopt; }
    std::optional<pid_t> windowOwner(std::int64_t) override { return std::nullopt; }
    std::uint64_t posted = 0;
};

InputEvent wheel(std::uint64_t sender) {
    InputEvent event;
    event.type = InputEventType::scrollWheel;
    event.senderID = sender;
    for (std::uint32_t field : {11u, 178u, 176u, 96u, 12u, 177u, 175u, 97u}) event.setIntegerField(field, 1);
    for (std::uint32_t field : {93u, 94u, 0x60000u, 0x60001u}) event.setDoubleField(field, 1.0);
    return event;
}

struct TapFixture {
    TapFixture() {
        useMachine();
        tap.setSelectionID("serial:1:2:3");
        tap.refreshMouseIDs();
        MouseProfile profile;
        auto& tuning = profile.defaultConfiguration.tuning;
        tuning.verticalScrollSpeed = 2.0;
        tuning.horizontalScrollSpeed = 1.5;
        tuning.invertVerticalScroll = tuning.invertHorizontalScroll = true;
        ButtonBinding back;
        back.button = 3;
        back.action = ButtonAction::back;
        profile.defaultConfiguration.bindings = {back};
        tap.setProfile(profile);
        tap.update(MouseEnhancements());
    }
    VirtualTimeEnvironment time;
    CountingInput input;
    MouseEventTap tap{"serial:1:2:3",
                      MouseEventTapEnvironment{
                          .input = input,
                          .tapThread = time.serial("taps"),
                          .main = time.main(),
                          .clock = time.clock(),
                          .linkThread = time.serial("link"),
                          .global = time.background(),
                          .turboQueue = time.serial("turbo"),
                          .processID = 1,
                          .serviceIDs = [](const std::string&) { return std::set<std::uint64_t>{mouse}; },
                          .makeLink = [](Scheduler&, platform::DisplayLink::OutputHandler) { return nullptr; },
                      }};
};

void CopyOnlyCallback(benchmark::State& state) {
    auto event = wheel(trackpad);
    for (auto _ : state) {
        std::optional<InputEvent> passed = event;
        benchmark::DoNotOptimize(passed);
    }
}
BENCHMARK(CopyOnlyCallback);

void TapUnmanagedWheel(benchmark::State& state) {
    TapFixture fixture;
    auto event = wheel(trackpad);
    for (auto _ : state) {
        auto passed = fixture.tap.handleEvent(event);
        benchmark::DoNotOptimize(passed);
    }
}
BENCHMARK(TapUnmanagedWheel);

void TapManagedRescaleAndInvert(benchmark::State& state) {
    TapFixture fixture;
    auto event = wheel(mouse);
    for (auto _ : state) {
        auto passed = fixture.tap.handleEvent(event);
        benchmark::DoNotOptimize(passed);
    }
}
BENCHMARK(TapManagedRescaleAndInvert);

void TapBoundButtonPressAndRelease(benchmark::State& state) {
    TapFixture fixture;
    InputEvent down;
    down.type = InputEventType::otherMouseDown;
    down.senderID = mouse;
    down.setIntegerField(platform::inputField::mouseButtonNumber, 3);
    auto up = down;
    up.type = InputEventType::otherMouseUp;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fixture.tap.handleEvent(down));
        benchmark::DoNotOptimize(fixture.tap.handleEvent(up));
    }
    // Two events per iteration.
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(TapBoundButtonPressAndRelease);

void SnapshotReadDuringSwaps(benchmark::State& state) {
    TapFixture fixture;
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        MouseProfile profile;
        double speed = 1.0;
        while (!stop.load()) {
            profile.defaultConfiguration.tuning.verticalScrollSpeed = speed += 0.001;
            fixture.tap.setProfile(profile);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<std::int64_t> samples;
    samples.reserve(1 << 20);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto snapshot = fixture.tap.configuration();
        benchmark::DoNotOptimize(snapshot->tuning.verticalScrollSpeed);
        auto took = std::chrono::steady_clock::now() - start;
        if (samples.size() < samples.capacity())
            samples.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count());
    }
    stop = true;
    swapper.join();
    std::sort(samples.begin(), samples.end());
    if (!samples.empty()) {
        state.counters["median_ns"] = static_cast<double>(samples[samples.size() / 2]);
        state.counters["p99_ns"] = static_cast<double>(samples[samples.size() * 99 / 100]);
    }
}
BENCHMARK(SnapshotReadDuringSwaps)->UseRealTime();

void TwoGlideCurveEvaluations(benchmark::State& state) {
    GlideCurve x{0, 0, 300, 0.38, 3.75, 40};
    GlideCurve y{0, 0, 200, 0.45, 3.75, -60};
    double t = 0;
    for (auto _ : state) {
        t += 0.0001;
        if (t > 0.3) t = 0;
        benchmark::DoNotOptimize(x.position(t));
        benchmark::DoNotOptimize(y.position(t));
    }
}
BENCHMARK(TwoGlideCurveEvaluations);

// A glide long enough that no frame reaches its end: every frame evaluates both curves and posts.
std::shared_ptr<SmoothScroller> longGlide(VirtualTimeEnvironment& time, CountingInput& input) {
    auto scroller = SmoothScroller::create({input, time.clock(), time.serial("link"), time.background(),
                                            [](Scheduler&, platform::DisplayLink::OutputHandler) { return nullptr; }});
    scroller->addWheelStep(0, 1e9, 1e9, 0.9, 0.4, 0.5);
    return scroller;
}

void SmoothScrollFrame(benchmark::State& state) {
    useMachine();
    VirtualTimeEnvironment time;
    CountingInput input;
    auto scroller = longGlide(time, input);
    // After the first frame, which went out one period ahead.
    double frame = time.clock().uptime().count() + glide::defaultFramePeriod;
    for (auto _ : state) {
        frame += 1e-9; // stays far from the end of the glide
        scroller->displayLinkFired(frame);
    }
    state.counters["posted"] = static_cast<double>(input.posted);
}
BENCHMARK(SmoothScrollFrame);

void AddWheelStepToARunningGlide(benchmark::State& state) {
    useMachine();
    VirtualTimeEnvironment time;
    CountingInput input;
    auto scroller = longGlide(time, input);
    for (auto _ : state) scroller->addWheelStep(0, 1, 0, 0.38, 0.4, 0.5);
}
BENCHMARK(AddWheelStepToARunningGlide);

} // namespace

BENCHMARK_MAIN();
