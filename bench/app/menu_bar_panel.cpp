// The menu-bar panel on three displays while their levels move, as during a brightness animation: each
// step publishes a new level for one display (DisplayController::setBrightness) and whoever listens takes
// the change. Three cases of the same step:
//   what:0  the panel hidden, so it shows nothing (the step's own cost);
//   what:1  the panel shown, taking the change in place;
//   what:2  the panel hidden, and three plain sliders updated to new values instead.
// The panel's update is what:1 minus what:0, the plain sliders' what:2 minus what:0 (CPU time). Targets:
// the panel's update at most 0.2 ms and at most 2 times the plain sliders'.
// Run with --benchmark_repetitions=9 --benchmark_report_aggregates_only and read the medians.

#include "WidgetBenchSupport.h"

#include "common/VirtualTimeEnvironment.h"
#include "core/base/NotificationCenter.h"
#include "core/input/ShortcutRecordingFlag.h"
#include "core/process/CommandRunner.h"
#include "core/sounds/KIVOSounds.h"
#include "displays/DisplayController.h"
#include "keyboard/KeyboardAutomationController.h"
#include "platform/control/DisplayServerControl.h"
#include "platform/control/MachineControl.h"
#include "platform/services/BrightnessService.h"
#include "platform/services/HotKeys.h"
#include "platform/services/UserDefaults.h"
#include "ui/MenuBarPanel.h"
#include "ui/PanelDisplayBlock.h"
#include "windows/WindowManager.h"

#include <QApplication>
#include <QSlider>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace kivo;
// The default machine with a second external monitor beside the first.
const std::filesystem::path& useMachine() {
    return bench::benchMachine("kivo-bench-panel", [](const std::filesystem::path& root) {
        if (!platform::plugTwin(root, 2, true)) throw std::runtime_error("no second monitor");
    });
}

// Overlay helpers that start and take their lines without a process behind them.
class QuietChild final : public ChildProcess {
  public:
    pid_t pid() const override { return 1; }
    bool writeInput(std::string_view) override { return true; }
    void closeInput() override {}
    void terminate() override {}
    std::optional<int> exitStatus() const override { return std::nullopt; }
    std::string errorTail() const override { return {}; }
    void stopDelivering() override {}
};
class QuietChildren final : public ChildProcessLauncher {
  public:
    std::unique_ptr<ChildProcess> launch(const ChildProcessOptions&, ChildProcessHandlers, Scheduler&) override {
        return std::make_unique<QuietChild>();
    }
};
class SilentPlayers final : public SoundPlayers {
  public:
    std::unique_ptr<SoundPlayer> open(const std::filesystem::path&, SoundSlot) override { return nullptr; }
};

// Only the display tool is found, so the monitors' levels are software ones and nothing waits on DDC.
HelperToolRunner displayToolOnly() {
    return {[](const std::string& name) -> std::optional<std::filesystem::path> {
                if (name != DisplayController::displayToolName) return std::nullopt;
                return std::filesystem::path(KIVO_BUNDLE_RESOURCES_DIR) / name;
            },
            [](const std::string& path, const std::vector<std::string>& arguments, Seconds timeout) {
                return runCommandChecked(path, arguments, timeout);
            }};
}

struct Panel {
    Panel() {
        display = std::make_unique<DisplayController>(DisplayControllerEnvironment{
            .main = time.main(),
            .background = time.background(),
            .serialQueue = [this](const std::string& label) -> Scheduler& { return time.serial(label); },
            .clock = time.clock(),
            .tools = displayToolOnly(),
            .children = children,
            .defaults = defaults,
            .notifications = notifications,
            .system = system,
            .profilesPath = root / "display-profiles.json",
            .processID = getpid(),
            .eventTaps = {},
            .showBrightnessIndicator = {},
            .displayServices = [this]() -> const platform::BrightnessServiceEntryPoints& { return service; },
        });
        keyboard = std::make_unique<KeyboardAutomationController>(KeyboardAutomationEnvironment{
            time.main(), time.background(), time.serial(KeyboardAutomationController::selectionQueueLabel),
            displayToolOnly(), children, notifications, defaults});
        windows = std::make_unique<WindowManager>(WindowManagerEnvironment{.main = time.main(),
                                                                           .dockClicks = time.serial("dock"),
                                                                           .defaults = defaults,
                                                                           .notifications = notifications,
                                                                           .recording = recording,
                                                                           .hotKeys = hotKeys,
                                                                           .ownWindows = {}});
        Controllers controllers;
        controllers.display = display.get();
        controllers.keyboard = keyboard.get();
        controllers.windows = windows.get();
        panel = std::make_unique<MenuBarPanel>(
            controllers,
            MenuBarPanelEnvironment{.main = time.main(), .sounds = sounds, .openMainWindow = {}, .quit = {}});
        panel->show();
        for (int turn = 0; turn < 100 && (display->isWorking() || display->brightness().size() < 3); ++turn) {
            time.runUntilIdle();
            time.advance(Seconds(0.1));
        }
        if (panel->displayBlocks().size() != 3 || display->brightness().size() < 3)
            throw std::runtime_error("the panel does not show three displays with levels");
    }

    std::filesystem::path root = useMachine();
    VirtualTimeEnvironment time;
    QuietChildren children;
    platform::UserDefaults defaults{"com.kivokit.app"};
    NotificationCenter notifications;
    ShortcutRecordingFlag recording{notifications};
    platform::HotKeyTarget hotKeys{time.main()};
    PlatformDisplaySystem system;
    platform::BrightnessServiceEntryPoints service = platform::loadBrightnessService(root);
    KIVOSounds sounds{
        {.clock = time.clock(),
         .queue = time.serial(interfaceSoundsQueueLabel),
         .players = std::make_shared<SilentPlayers>(),
         .folder = {},
         .readDefault = [](const std::string&) -> std::optional<platform::DefaultValue> { return std::nullopt; }}};
    std::unique_ptr<DisplayController> display;
    std::unique_ptr<KeyboardAutomationController> keyboard;
    std::unique_ptr<WindowManager> windows;
    std::unique_ptr<MenuBarPanel> panel;
};

void BM_PanelUpdateDuringBrightnessAnimation(benchmark::State& state) {
    const auto what = state.range(0);
    // Shown before the panel: a window shown after a popup closes it.
    QWidget plain;
    auto* layout = new QVBoxLayout(&plain);
    std::vector<QSlider*> sliders;
    for (int i = 0; i < 3; ++i) sliders.push_back(new QSlider(Qt::Horizontal));
    for (auto* slider : sliders) {
        slider->setRange(0, 10000);
        layout->addWidget(slider);
    }
    plain.show();
    Panel panel;
    if (what != 1) panel.panel->hide();
    if (panel.panel->isVisible() != (what == 1)) throw std::runtime_error("the panel is not as asked");
    auto displays = panel.display->displays();
    std::int64_t step = 0;
    for (auto _ : state) {
        ++step;
        double level = 0.2 + 0.6 * static_cast<double>(step % 97) / 97;
        panel.display->setBrightness(displays[static_cast<std::size_t>(step % 3)], false, level);
        if (what == 2)
            for (std::size_t i = 0; i < sliders.size(); ++i) {
                QSignalBlocker blocker(sliders[i]);
                sliders[i]->setValue(static_cast<int>((level + 0.01 * static_cast<double>(i)) * 10000));
            }
        // The animation's frames are due later; what is due now runs between steps, untimed.
        if (step % 64 == 0) {
            state.PauseTiming();
            panel.time.runUntilIdle();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_PanelUpdateDuringBrightnessAnimation)
    ->ArgName("what")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(50000);

} // namespace

int main(int argc, char** argv) { return kivo::bench::runWidgetBenchmarks(argc, argv); }
