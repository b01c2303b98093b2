// The platform core's hot paths: reading one service's state from the machine folder, one tool-style
// process start-to-exit against the default machine (the machine's "/usr/bin/defaults read"), and one
// posted input event through an event tap on its run loop.

#include "BenchSupport.h"

#include "platform/control/MachineControl.h"
#include "platform/core/Machine.h"
#include "platform/core/Paths.h"
#include "platform/core/Process.h"
#include "platform/core/RunLoop.h"
#include "platform/core/StateStore.h"
#include "platform/services/EventTaps.h"

#include <benchmark/benchmark.h>

#include <atomic>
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
