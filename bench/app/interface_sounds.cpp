// One interface-sound play decision on the main thread: the settings read from the application's user
// defaults on a default machine, the throttle, and the hand-off to the bank's queue (whose work is not
// measured here). Reports the defaults reads per decision beside the time.

#include "BenchSupport.h"

#include "common/VirtualTime.h"
#include "core/sounds/KIVOSounds.h"
#include "platform/control/MachineControl.h"
#include "platform/core/Machine.h"
#include "platform/services/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

using kivo::Seconds;
using kivo::SoundKind;

// A default machine for the whole run, removed at exit, with the settings a user who has visited the
// Settings window has.
void useMachine() {
    kivo::bench::benchMachine("kivo-bench-sounds", [](const std::filesystem::path&) {
        auto& defaults = kivo::platform::UserDefaults::standard();
        defaults.set("appearance", kivo::platform::DefaultValue::string("dark"));
        defaults.set("theme", kivo::platform::DefaultValue::string("glass"));
        defaults.set("interfaceSoundsEnabled", kivo::platform::DefaultValue::boolean(true));
        defaults.set("kivoSoundVolume", kivo::platform::DefaultValue::real(0.7));
    });
}

// The bank's queue, dropping the work: only the decision is measured.
class DiscardingQueue final : public kivo::Scheduler {
  public:
    void post(kivo::Task) override { ++posted; }
    kivo::TaskHandle postAfter(Seconds, kivo::Task) override { return kivo::makeTaskHandle(); }
    const kivo::Clock& clock() const override { return clock_; }
    kivo::VirtualClock clock_;
    std::size_t posted = 0;
};

struct Harness {
    DiscardingQueue queue;
    std::size_t reads = 0;
    kivo::KIVOSounds sounds{{
        .clock = queue.clock_,
        .queue = queue,
        .players = std::make_shared<kivo::MachineSoundPlayers>(),
        .folder = "/nowhere",
        .readDefault =
            [this, read = kivo::applicationDefaultsReader()](const std::string& key) {
                ++reads;
                return read(key);
            },
    }};
};

void report(benchmark::State& state, const Harness& harness) {
    state.counters["reads/decision"] =
        benchmark::Counter(static_cast<double>(harness.reads) / static_cast<double>(state.iterations()));
    state.counters["played/decision"] =
        benchmark::Counter(static_cast<double>(harness.queue.posted) / static_cast<double>(state.iterations()));
}

// Every decision passes the throttle: both settings are read and the sound goes to the bank.
void BM_PlayDecision(benchmark::State& state) {
    useMachine();
    Harness harness;
    for (auto _ : state) {
        harness.queue.clock_.advance(Seconds(0.2));
        harness.sounds.play(SoundKind::button);
    }
    report(state, harness);
}
BENCHMARK(BM_PlayDecision)->Unit(benchmark::kMicrosecond);

// Presses faster than the throttle: one read, nothing played.
void BM_ThrottledDecision(benchmark::State& state) {
    useMachine();
    Harness harness;
    harness.sounds.play(SoundKind::button);
    for (auto _ : state) harness.sounds.play(SoundKind::button);
    report(state, harness);
}
BENCHMARK(BM_ThrottledDecision)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
