// The platform core's hot paths: reading one service's state from the machine folder, one tool-style
// process start-to-exit against the default machine (the machine's "/usr/bin/defaults read"), and one
// posted input event through an event tap on its run loop.
//
// The state store's cache, each benchmark timing both sides in every step so that "ratio" compares them
// under the same load (targets in brackets):
// - a value read through the store after the first read, against the same value read from a document
//   of the same size held in memory, for 1 KB and 1 MB documents [at most 1.5];
// - the same read from a 1 MB document against a 1 KB one [at most 1.1];
// - one settings key read from a domain with an unused 10 MB value, against a 1 KB domain [at most 2].
//   platform_core --benchmark_filter='Cached|Settings' --benchmark_repetitions=5 --benchmark_report_aggregates_only

#include "BenchSupport.h"

#include "platform/control/MachineControl.h"
#include "platform/core/Machine.h"
#include "platform/core/Paths.h"
#include "platform/core/Process.h"
#include "platform/core/RunLoop.h"
#include "platform/core/StateStore.h"
#include "platform/services/EventTaps.h"
#include "platform/services/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// A default machine for the whole run, removed at exit.
const std::filesystem::path& machineFolder() { return kivo::bench::benchMachine("kivo-bench-core"); }

void BM_ReadServiceState(benchmark::State& state) {
    machineFolder();
    for (auto _ : state) benchmark::DoNotOptimize(kivo::platform::readState("permissions"));
}
BENCHMARK(BM_ReadServiceState);

// Entries of about 48 bytes each ("key000123": "xxx..."), up to about the given size.
nlohmann::json documentOfSize(std::size_t bytes) {
    auto document = nlohmann::json::object();
    for (std::size_t i = 0; i < bytes / 48; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "key%06zu", i);
        document[key] = std::string(30, 'x');
    }
    return document;
}

// The key looked up: the middle one.
std::string middleKey(std::size_t bytes) {
    char key[32];
    std::snprintf(key, sizeof key, "key%06zu", bytes / 48 / 2);
    return key;
}

std::string serviceOfSize(std::size_t bytes) { return "bench-" + std::to_string(bytes); }

// Both documents written once, then read once so that later reads find them cached.
void prepareDocuments() {
    static const bool prepared = [] {
        for (std::size_t bytes : {std::size_t{1} << 10, std::size_t{1} << 20}) {
            auto document = documentOfSize(bytes);
            kivo::platform::updateState(serviceOfSize(bytes), [&](nlohmann::json& state) { state = document; });
            kivo::platform::readStateSnapshot(serviceOfSize(bytes));
        }
        return true;
    }();
    (void)prepared;
}

template <typename Step> std::chrono::steady_clock::duration timed(int times, Step&& step) {
    auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < times; ++i) step();
    return std::chrono::steady_clock::now() - begin;
}

constexpr int readsPerStep = 100;

std::size_t storedValueSize(kivo::platform::StateReader& reader, const std::string& key) {
    return reader.read()->find(key)->get_ref<const std::string&>().size();
}

void BM_CachedStateReadAgainstInMemoryValue(benchmark::State& state) {
    const auto& root = machineFolder();
    prepareDocuments();
    const auto bytes = static_cast<std::size_t>(state.range(0));
    kivo::platform::StateReader reader(root, serviceOfSize(bytes));
    reader.read();
    const auto key = middleKey(bytes);
    const auto inMemory = documentOfSize(bytes);
    std::chrono::steady_clock::duration stored{}, memory{};
    for (auto _ : state) {
        stored += timed(readsPerStep, [&] { benchmark::DoNotOptimize(storedValueSize(reader, key)); });
        memory += timed(readsPerStep,
                        [&] { benchmark::DoNotOptimize(inMemory.find(key)->get_ref<const std::string&>().size()); });
    }
    state.counters["ratio"] = static_cast<double>(stored.count()) / static_cast<double>(memory.count());
    state.counters["storedReadNs"] = static_cast<double>(std::chrono::nanoseconds(stored).count()) /
                                     static_cast<double>(state.iterations() * readsPerStep);
}
BENCHMARK(BM_CachedStateReadAgainstInMemoryValue)->Arg(1 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

// The read of the state alone: looking a key up in it takes longer in a larger document, as it would in
// any document held in memory.
void BM_CachedStateRead1MBAgainst1KB(benchmark::State& state) {
    const auto& root = machineFolder();
    prepareDocuments();
    kivo::platform::StateReader small(root, serviceOfSize(1 << 10)), large(root, serviceOfSize(1 << 20));
    small.read();
    large.read();
    std::chrono::steady_clock::duration smallReads{}, largeReads{};
    for (auto _ : state) {
        smallReads += timed(readsPerStep, [&] { benchmark::DoNotOptimize(small.read().get()); });
        largeReads += timed(readsPerStep, [&] { benchmark::DoNotOptimize(large.read().get()); });
    }
    state.counters["ratio"] = static_cast<double>(largeReads.count()) / static_cast<double>(smallReads.count());
}
BENCHMARK(BM_CachedStateRead1MBAgainst1KB)->Unit(benchmark::kMicrosecond);

// kivo's settings read one key at a time; an unused 10 MB value in the domain must not make that slower.
void BM_SettingsKeyWith10MBDomainAgainst1KB(benchmark::State& state) {
    machineFolder();
    using kivo::platform::DefaultValue;
    kivo::platform::UserDefaults small("com.kivokit.bench-small"), large("com.kivokit.bench-large");
    static const bool prepared = [&] {
        for (auto* defaults : {&small, &large}) {
            defaults->set("level", DefaultValue::integer(7));
            defaults->set("padding", DefaultValue::string(std::string(defaults == &small ? 1000 : 10'000'000, 'x')));
            defaults->integer("level");
        }
        return true;
    }();
    (void)prepared;
    std::chrono::steady_clock::duration smallReads{}, largeReads{};
    for (auto _ : state) {
        smallReads += timed(readsPerStep, [&] { benchmark::DoNotOptimize(small.integer("level")); });
        largeReads += timed(readsPerStep, [&] { benchmark::DoNotOptimize(large.integer("level")); });
    }
    if (large.integer("level") != 7) state.SkipWithError("the large domain lost its key");
    state.counters["ratio"] = static_cast<double>(largeReads.count()) / static_cast<double>(smallReads.count());
}
BENCHMARK(BM_SettingsKeyWith10MBDomainAgainst1KB)->Unit(benchmark::kMicrosecond);

void BM_ToolProcessStartToExit(benchmark::State& state) {
    machineFolder();
    auto defaults = kivo::platform::resolveExecutable("/usr/bin/defaults");
    if (!defaults) {
        state.SkipWithError("the machine has no /usr/bin/defaults");
        return;
    }
    int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (auto _ : state) {
        kivo::platform::SpawnRequest request;
        request.executable = *defaults;
        request.arguments = {"read", "com.kivokit.app"};
        request.stdoutFd = devNull;
        request.stderrFd = devNull;
        pid_t pid = kivo::platform::spawnProcess(request);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    close(devNull);
}
BENCHMARK(BM_ToolProcessStartToExit)->Unit(benchmark::kMillisecond);

void BM_PostedEventThroughOneTap(benchmark::State& state) {
    machineFolder();
    kivo::platform::RunLoop loop;
    std::thread thread([&] { loop.run(); });
    std::atomic<std::int64_t> seen{-1};
    auto tap = kivo::platform::EventTap::create(
        kivo::platform::eventMaskBit(kivo::platform::InputEventType::keyDown),
        [&](const kivo::platform::InputEvent& event) {
            seen.store(event.integerField(kivo::platform::inputField::keyboardKeycode));
            return std::optional<kivo::platform::InputEvent>(event);
        });
    if (!tap) {
        state.SkipWithError("tap refused");
    } else {
        tap->addToRunLoop(loop);
        std::int64_t code = 0;
        for (auto _ : state) {
            kivo::platform::InputEvent event;
            event.type = kivo::platform::InputEventType::keyDown;
            event.setIntegerField(kivo::platform::inputField::keyboardKeycode, ++code);
            kivo::platform::postInputEvent(event);
            while (seen.load() != code) std::this_thread::yield();
        }
        tap->invalidate();
    }
    loop.stop();
    thread.join();
}
BENCHMARK(BM_PostedEventThroughOneTap)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
