// Start-to-exit of `kivo-display-helper list` on the default machine, next to a trivial C++ program
// (tests/tools/display/trivial) and /bin/true. The display tool is run for every list refresh, so its
// start-up should stay within a small multiple of a program that does nothing.
#include "platform/control/MachineControl.h"
#include "platform/core/Machine.h"
#include "platform/core/Process.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {
namespace fs = std::filesystem;

fs::path helperPath() { return fs::path(KIVO_BUNDLE_RESOURCES_DIR) / "kivo-display-helper"; }
// The build folder holds the trivial program; the bundle is build/kivo.app/Contents/Resources.
fs::path trivialPath() {
    return fs::path(KIVO_BUNDLE_RESOURCES_DIR).parent_path().parent_path().parent_path() / "kivo-trivial-program";
}

double runToExit(const fs::path& program, const std::vector<std::string>& arguments) {
    static int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    kivo::platform::SpawnRequest request;
    request.executable = program;
    request.arguments = arguments;
    request.stdoutFd = devNull;
    request.stderrFd = devNull;
    auto started = std::chrono::steady_clock::now();
    pid_t pid = kivo::platform::spawnProcess(request);
    int status = 0;
    waitpid(pid, &status, 0);
    auto elapsed = std::chrono::steady_clock::now() - started;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(program.string() + " failed");
    return std::chrono::duration<double>(elapsed).count();
}

bool present(benchmark::State& state, const fs::path& program) {
    if (fs::exists(program)) return true;
    state.SkipWithError((program.string() + " is not built").c_str());
    return false;
}

void BM_DisplayHelperList(benchmark::State& state) {
    if (!present(state, helperPath())) return;
    for (auto _ : state) benchmark::DoNotOptimize(runToExit(helperPath(), {"list"}));
}

void BM_TrivialCppProgram(benchmark::State& state) {
    if (!present(state, trivialPath())) return;
    for (auto _ : state) benchmark::DoNotOptimize(runToExit(trivialPath(), {}));
}

void BM_BinTrue(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(runToExit("/bin/true", {}));
}

// Both programs in turns, so load changes hit both alike; reports the ratio of the medians.
void BM_ListToTrivialRatio(benchmark::State& state) {
    if (!present(state, helperPath()) || !present(state, trivialPath())) return;
    std::vector<double> helper, trivial;
    for (auto _ : state) {
        helper.push_back(runToExit(helperPath(), {"list"}));
        trivial.push_back(runToExit(trivialPath(), {}));
    }
    auto median = [](std::vector<double> values) {
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        return values[values.size() / 2];
    };
    state.counters["helper_median_ms"] = median(helper) * 1e3;
    state.counters["trivial_median_ms"] = median(trivial) * 1e3;
    state.counters["median_ratio"] = median(helper) / median(trivial);
}

BENCHMARK(BM_DisplayHelperList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TrivialCppProgram)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BinTrue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListToTrivialRatio)->Unit(benchmark::kMicrosecond)->Iterations(400);
} // namespace

int main(int argc, char** argv) {
    // A default machine of its own, so the host's machine folder is never touched.
    char folder[] = "/tmp/kivo-bench-display.XXXXXX";
    if (!mkdtemp(folder)) return 1;
    setenv("KIVO_PLATFORM_ROOT", folder, 1);
    kivo::platform::resetMachine(folder, false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code error;
    fs::remove_all(folder, error);
    return 0;
}
