// Start-to-exit time of `kivo-brightness-helper probe` on the default machine: the external monitor
// over DDC/CI (one Get VCP Feature with its 50 ms reply pause) and the built-in display through the
// brightness service; and a monitor whose every reply is refused.

#include "BenchSupport.h"

#include "platform/control/DdcMonitorControl.h"
#include "platform/control/MachineControl.h"
#include "platform/core/Machine.h"
#include "platform/core/Process.h"
#include "platform/services/DdcMonitor.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::filesystem::path machineFolder() { return kivo::bench::benchMachine("kivo-bench-brightness"); }

void runProbe(benchmark::State& state, const std::string& displayID) {
    machineFolder();
    const std::filesystem::path tool = std::filesystem::path(KIVO_BUNDLE_RESOURCES_DIR) / "kivo-brightness-helper";
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (auto _ : state) {
        kivo::platform::SpawnRequest request;
        request.executable = tool;
        request.arguments = {"probe", displayID};
        request.stdoutFd = devNull;
        pid_t pid = kivo::platform::spawnProcess(request);
        int status = 0;
        waitpid(pid, &status, 0);
        if (kivo::platform::exitStatusOf(status) != 0) state.SkipWithError("probe failed");
    }
    close(devNull);
}

void BM_ProbeExternalOverDDC(benchmark::State& state) { runProbe(state, "2"); }
void BM_ProbeBuiltInThroughService(benchmark::State& state) { runProbe(state, "1"); }

// A monitor that never gives a valid reply: three attempts with their real pauses.
void BM_ProbeUnansweredMonitor(benchmark::State& state) {
    kivo::platform::setDDCFault(machineFolder(), 2, "resultCode", true);
    runProbe(state, "2");
    kivo::platform::setDDCFault(machineFolder(), 2, "resultCode", false);
}

BENCHMARK(BM_ProbeExternalOverDDC)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_ProbeBuiltInThroughService)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_ProbeUnansweredMonitor)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
