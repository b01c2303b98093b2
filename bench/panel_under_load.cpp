// The menu-bar panel's answer to a click on the real application, on a loaded desk (18 displays, 10 mice and
// 10 keyboards, 500 more windows): right after a burst of forty Window Throws, and with nothing before the
// click. The time is from the click as the journal has it to the first record the panel publishes after it,
// which it does once it shows. Reported: the answer after the burst (the benchmark's time), the idle answer
// (`idle_s`) and their ratio (`ratio`). What the main thread owes the gestures must not hold back the click:
// targets, on an otherwise idle machine, the answer after the burst within 0.5 s and at most 5 times the idle
// one.
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only and read the medians.

#include "BenchSupport.h"

#include "platform/control/WindowControl.h"
#include "platform/core/Journal.h"
#include "platform/core/Process.h"
#include "platform/services/BackgroundActivity.h"
#include "platform/services/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace kivo;

const std::string app = "com.kivokit.app";
constexpr int thrown = 40, strewn = 460;

bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Many kivo-sim commands in one process, so they follow each other as fast as the machine takes them.
void batch(const std::filesystem::path& root, const std::string& lines) {
    const auto script = root / "bench-batch.txt";
    { std::ofstream(script, std::ios::trunc) << lines; }
    int input = open(script.c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0) throw std::runtime_error("cannot open " + script.string());
    // What it prints would land among the benchmark's report.
    int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    platform::SpawnRequest request;
    request.executable = KIVO_SIM_PATH;
    request.arguments = {"batch"};
    request.stdinFd = input;
    request.stdoutFd = quiet;
    pid_t pid = platform::spawnProcess(request);
    close(input);
    if (quiet >= 0) close(quiet);
    int status = 0;
    waitpid(pid, &status, 0);
    if (platform::exitStatusOf(status) != 0) throw std::runtime_error("kivo-sim batch failed");
}

std::string at(double x, double y) { return std::to_string(x) + "," + std::to_string(y); }

// The loaded desk and kivo on it, with window management on, once kivo has settled after its start.
struct Desk {
    Desk() {
        root = bench::benchMachine("kivo-bench-panel-under-load");
        std::ostringstream devices;
        for (int i = 0; i < 16; ++i) devices << "display plug --serial " << 100 + i << "\n";
        for (int i = 0; i < 9; ++i) devices << "hid plug mouse --serial M" << i << " --location " << 0x1000 + i << "\n";
        for (int i = 0; i < 8; ++i)
            devices << "hid plug keyboard --serial K" << i << " --location " << 0x2000 + i << "\n";
        batch(root, devices.str());
        // The 40 to be thrown lie in front, in a grid over the right half of the main screen; the others are
        // strewn behind.
        const pid_t owners[] = {40101, 40102, 40103};
        std::vector<platform::NewWindow> windows;
        for (int i = 0; i < strewn; ++i)
            windows.push_back({owners[i % 3], "Page " + std::to_string(i), double((i * 37) % 1300),
                               double(30 + (i * 53) % 700), 300, 200});
        for (int i = 0; i < thrown; ++i) {
            const double x = 800 + (i % 8) * 88, y = 440 + (i / 8) * 90;
            windows.push_back({owners[i % 3], "Thrown " + std::to_string(i), x, y, 80, 60});
            grid.emplace_back(x, y);
        }
        auto added = platform::addWindows(windows);
        targets.assign(added.end() - thrown, added.end());
        platform::UserDefaults(app).set("windowManagementEnabled", platform::DefaultValue::boolean(true));

        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const auto start = platform::journalEnd();
        int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
        platform::SpawnRequest request;
        request.executable = std::filesystem::path(KIVO_BUNDLE_DIR) / "Contents" / "MacOS" / "kivo";
        request.stdinFd = request.stdoutFd = request.stderrFd = devNull;
        kivo = platform::spawnProcess(request);
        close(devNull);
        const bool ready = waitUntil(
            [&] {
                bool monitoring = false;
                for (const auto& activity : platform::backgroundActivities())
                    monitoring |= activity.pid == kivo &&
                                  activity.reason == "Monitor window shortcuts and Window Throw across desktop Spaces";
                if (!monitoring) return false;
                for (const auto& event : platform::readJournal(start, "app.settled"))
                    if (event.pid == kivo) return true;
                return false;
            },
            std::chrono::seconds(120));
        if (!ready) throw std::runtime_error("kivo did not settle on the loaded desk");
    }
    ~Desk() {
        kill(kivo, SIGKILL);
        waitpid(kivo, nullptr, 0);
    }

    // The thrown windows back in their grid, in front.
    void putBack() {
        for (std::size_t i = 0; i < targets.size(); ++i)
            platform::setWindowFields(targets[i], {{"x", grid[i].first}, {"y", grid[i].second}});
    }

    // Runs the lines, the last of which clicks the menu-bar item, and returns the seconds from that click to
    // the panel's first record after it; then closes the panel again.
    double clickAfter(const std::string& lines) {
        const auto since = platform::journalEnd();
        batch(root, lines + "menu-bar click " + app + "\n");
        std::optional<double> took;
        waitUntil(
            [&] {
                std::optional<double> clicked;
                for (const auto& event : platform::readJournal(since)) {
                    if (event.type == "menu-bar.clicked") clicked = event.time;
                    if (clicked && event.type == "ui.menuBarPanel") {
                        took = event.time - *clicked;
                        return true;
                    }
                }
                return false;
            },
            std::chrono::seconds(60));
        if (!took) throw std::runtime_error("the panel never opened");
        batch(root, "menu-bar click " + app + "\n");
        return *took;
    }

    // Each Throw: hold ⌃⌥ over a window, flick 100 points left in five moves, let go.
    std::string burst() const {
        std::ostringstream lines;
        for (auto [x, y] : grid) {
            const double heldX = x + 40, heldY = y + 30;
            lines << "input move " << at(heldX, heldY) << "\ninput flags 0xC0000\n";
            for (int step = 1; step <= 5; ++step) lines << "input move " << at(heldX - 20 * step, heldY) << "\n";
            lines << "input flags 0\n";
        }
        return lines.str();
    }

    // Until every Throw of the last burst has been released, so the next one starts from a quiet kivo.
    void waitForReleases(platform::JournalPosition since) const {
        waitUntil(
            [&] {
                int releases = 0;
                for (const auto& event : platform::readJournal(since, "log"))
                    if (event.pid == kivo && event.data.value("message", "").starts_with("Window Throw release:"))
                        ++releases;
                return releases >= thrown;
            },
            std::chrono::seconds(60));
    }

    std::filesystem::path root;
    std::vector<std::pair<double, double>> grid;
    std::vector<std::uint32_t> targets;
    pid_t kivo = 0;
};

void BM_PanelAnswersAClickAfterFortyThrows(benchmark::State& state) {
    static Desk desk;
    double idleTotal = 0, ratioTotal = 0;
    for (auto _ : state) {
        const double idle = desk.clickAfter("");
        desk.putBack();
        const auto since = platform::journalEnd();
        const double loaded = desk.clickAfter(desk.burst());
        desk.waitForReleases(since);
        state.SetIterationTime(loaded);
        idleTotal += idle;
        ratioTotal += loaded / std::max(idle, 1e-6);
    }
    state.counters["idle_s"] = benchmark::Counter(idleTotal, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = benchmark::Counter(ratioTotal, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PanelAnswersAClickAfterFortyThrows)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) { return kivo::bench::runBenchmarks(argc, argv); }
