// The display controller's hot paths on a temporary default machine:
// - applying the same 2- and 16-display list again, beside decoding that list (target: at most 3 times the
//   decoding), with the defaults writes per application (target: none);
// - remembering a display's settings per slider or key step, with the window-system reads per step
//   (target: none: the main display is cached);
// - writing 1,000 profile entries, beside writing the same bytes atomically (target: at most 1.3 times).
// Machine load moves the file writes' times: the "ratio" counter of the benchmark that does both in each
// step is the figure to read (--benchmark_repetitions=10 --benchmark_report_aggregates_only=true).

#include "BenchSupport.h"

#include "common/VirtualTimeEnvironment.h"
#include "core/base/AppSupport.h"
#include "core/base/NotificationCenter.h"
#include "displays/DisplayController.h"
#include "platform/control/MachineControl.h"
#include "platform/services/UserDefaults.h"
#include "platform/services/UserFiles.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

using namespace kivo;

void useMachine() { bench::benchMachine("kivo-bench-displays"); }

std::vector<DisplayRecord> displayList(int count) {
    std::vector<DisplayRecord> list;
    for (int i = 0; i < count; ++i) {
        DisplayRecord record;
        record.id = static_cast<std::uint32_t>(i + 1);
        record.online = record.active = true;
        record.builtin = i == 0;
        record.vendor = 7789;
        record.model = 23306;
        record.serial = static_cast<std::uint32_t>(100 + i);
        record.originX = 1920 * i;
        record.currentModeID = 21;
        for (int mode = 0; mode < 12; ++mode) record.modes.push_back({20 + mode, 1920, 1080, 3840, 2160, 60, true});
        list.push_back(record);
    }
    return list;
}

// The window system as the list has it, counting the questions.
class ListedSystem final : public DisplaySystem {
  public:
    explicit ListedSystem(std::vector<DisplayRecord> list) : list_(std::move(list)) {}
    std::set<std::uint32_t> screenIDs() override {
        ++reads;
        std::set<std::uint32_t> ids;
        for (const auto& record : list_) ids.insert(record.id);
        return ids;
    }
    std::vector<ScreenName> screenNames() override {
        ++reads;
        std::vector<ScreenName> names;
        for (const auto& record : list_) names.push_back({record.id, "Display " + std::to_string(record.id)});
        return names;
    }
    std::optional<std::uint32_t> mainDisplayID() override { return 1; }
    std::optional<LiveDisplay> liveDisplay(std::uint32_t) override {
        ++reads;
        return std::nullopt;
    }
    void invalidate() override {}
    std::size_t reads = 0;

  private:
    std::vector<DisplayRecord> list_;
};

class NoChildren final : public ChildProcessLauncher {
  public:
    std::unique_ptr<ChildProcess> launch(const ChildProcessOptions&, ChildProcessHandlers, Scheduler&) override {
        throw std::runtime_error("no children here");
    }
};

struct Harness {
    explicit Harness(int count) : list(displayList(count)), encoded(encodeDisplayList(list)), system(list) {
        useMachine();
        controller = std::make_unique<DisplayController>(DisplayControllerEnvironment{
            .main = time.main(),
            .background = time.background(),
            .serialQueue = [this](const std::string& label) -> Scheduler& { return time.serial(label); },
            .clock = time.clock(),
            .tools = {[](const std::string& name) -> std::optional<std::filesystem::path> { return "/bench/" + name; },
                      [this](const std::string&, const std::vector<std::string>&, Seconds) { return encoded; }},
            .children = children,
            .defaults = platform::UserDefaults::standard(),
            .notifications = notifications,
            .system = system,
            .profilesPath = appSupportDirectory() / "bench-display-profiles.json",
            .processID = 1,
            .eventTaps = {},
            .showBrightnessIndicator = {},
            .displayServices = {},
        });
        time.runUntilIdle();
        observation = platform::UserDefaults::standard().observe([this](const std::string&) { ++writes; });
    }
    std::vector<DisplayRecord> list;
    std::string encoded;
    ListedSystem system;
    VirtualTimeEnvironment time;
    NoChildren children;
    NotificationCenter notifications;
    std::unique_ptr<DisplayController> controller;
    platform::UserDefaults::Observation observation;
    std::size_t writes = 0;
};

void BM_DecodeDisplayList(benchmark::State& state) {
    auto encoded = encodeDisplayList(displayList(static_cast<int>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(decodeDisplayList(encoded));
}
BENCHMARK(BM_DecodeDisplayList)->Arg(2)->Arg(16);

void BM_ApplySameDisplayListAgain(benchmark::State& state) {
    Harness harness(static_cast<int>(state.range(0)));
    harness.writes = 0;
    for (auto _ : state) harness.controller->applyDisplayList(decodeDisplayList(harness.encoded), std::nullopt, false);
    state.counters["defaultsWritesPerApply"] =
        benchmark::Counter(static_cast<double>(harness.writes) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ApplySameDisplayListAgain)->Arg(2)->Arg(16);

void BM_RememberDisplaySettingsPerStep(benchmark::State& state) {
    Harness harness(2);
    auto display = harness.controller->displays().at(1);
    harness.system.reads = 0;
    for (auto _ : state) harness.controller->rememberDisplaySettings(display, std::nullopt, MirrorChoice::current());
    state.counters["systemReadsPerStep"] =
        benchmark::Counter(static_cast<double>(harness.system.reads) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_RememberDisplaySettingsPerStep);

DisplayProfileDocument thousandEntries() {
    DisplayProfileDocument document;
    for (int i = 0; i < 1000; ++i)
        document.lastKnown["external-7789-23306-" + std::to_string(i)] = {0.5, 21, std::nullopt, 1920 * i, 0, false};
    return document;
}

void BM_WriteThousandProfileEntries(benchmark::State& state) {
    useMachine();
    auto document = thousandEntries();
    auto path = appSupportDirectory() / "bench-profiles.json";
    for (auto _ : state) saveDisplayProfiles(document, path);
}
BENCHMARK(BM_WriteThousandProfileEntries);

// The same bytes through the same atomic user-file write the store uses (with the machine's file-fault
// lookups), so the difference is the encoding alone.
void BM_WriteTheSameBytesAtomically(benchmark::State& state) {
    useMachine();
    auto bytes = encodeDisplayProfiles(thousandEntries());
    auto path = appSupportDirectory() / "bench-bytes.json";
    for (auto _ : state) platform::writeUserFileAtomically(path, bytes, 0600);
}
BENCHMARK(BM_WriteTheSameBytesAtomically);

// Both in each step, one after the other, so "ratio" compares them under the same disk and load: the
// fsync dominates both and varies from run to run far more than the encoding costs.
void BM_ProfileWriteAgainstTheSameBytes(benchmark::State& state) {
    useMachine();
    auto document = thousandEntries();
    auto bytes = encodeDisplayProfiles(document);
    auto profiles = appSupportDirectory() / "bench-profiles.json";
    auto plain = appSupportDirectory() / "bench-bytes.json";
    std::chrono::steady_clock::duration profileTime{}, bytesTime{};
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        saveDisplayProfiles(document, profiles);
        auto saved = std::chrono::steady_clock::now();
        platform::writeUserFileAtomically(plain, bytes, 0600);
        auto end = std::chrono::steady_clock::now();
        profileTime += saved - begin;
        bytesTime += end - saved;
    }
    state.counters["ratio"] = static_cast<double>(profileTime.count()) / static_cast<double>(bytesTime.count());
}
BENCHMARK(BM_ProfileWriteAgainstTheSameBytes);

} // namespace

BENCHMARK_MAIN();
