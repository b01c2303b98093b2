// The main window with every page loaded: switching pages against a plain hide and show of the same two
// page widgets (target: at most 1.5 times, and at most 2 ms), and one glass-opacity slider step and one
// sound-volume slider step, each against the bare defaults write it causes (target: at most 1.5 times). Run with
// --benchmark_repetitions=10 --benchmark_report_aggregates_only; under load, read the "ratio" counters of the
// benchmarks that time both sides in each step.

#include "WidgetBenchSupport.h"

#include "common/VirtualTime.h"
#include "core/sounds/KIVOSounds.h"
#include "core/sounds/SoundPlayer.h"
#include "core/sounds/SoundSettings.h"
#include "core/widgets/PageBlocks.h"
#include "platform/control/MachineControl.h"
#include "platform/services/UserDefaults.h"
#include "ui/MainWindowRoot.h"
#include "ui/PageHost.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using kivo::Seconds;
using kivo::SidebarPage;
using kivo::platform::DefaultValue;
using kivo::platform::UserDefaults;

void useMachine() {
    kivo::bench::benchMachine("kivo-bench-window", [](const std::filesystem::path&) {
        UserDefaults::standard().set("theme", DefaultValue::string("liquidGlass"));
    });
}

// A feature page of the size the real ones have: a few groups of labelled switches and sliders, with a
// page-activity modifier.
QWidget* featurePage(const kivo::PageEnvironment& environment, QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* content = new QWidget();
    auto* layout = new QVBoxLayout(content);
    for (int group = 0; group < 4; ++group) {
        auto* rows = new QWidget();
        auto* rowsLayout = new QVBoxLayout(rows);
        for (int row = 0; row < 6; ++row) {
            QWidget* control = row % 2 ? static_cast<QWidget*>(new QSlider(Qt::Horizontal)) : new QCheckBox();
            rowsLayout->addWidget(new kivo::LabeledRow(QString("Setting %1").arg(row), control));
        }
        layout->addWidget(new kivo::GlassGroupBox(QString("Group %1").arg(group), rows));
    }
    auto* outer = new QVBoxLayout(page);
    outer->addWidget(kivo::pageLayout(content));
    kivo::pageActivity(
        page, environment.main, [] {}, [] {});
    return page;
}

// The sounds' queue, dropping the work: the decision to play is part of a switch, the playing is not.
class DiscardingQueue final : public kivo::Scheduler {
  public:
    void post(kivo::Task) override {}
    kivo::TaskHandle postAfter(Seconds, kivo::Task) override { return kivo::makeTaskHandle(); }
    const kivo::Clock& clock() const override { return clock_; }
    kivo::VirtualClock clock_;
};

// The main window on a virtual main queue, shown, with all twelve pages made and the navigation sound on.
struct Window {
    Window() {
        useMachine();
        for (const char* title : {"Displays", "Windows", "Mouse", "Keyboard", "Power"})
            registry.add(title, featurePage);
        root = std::make_unique<kivo::MainWindowRoot>(
            kivo::MainWindowEnvironment{.controllers = {}, .main = main, .sounds = &sounds, .pages = &registry});
        root->resize(760, 520);
        root->show();
        main.advance(Seconds(2));
        QCoreApplication::processEvents();
        if (root->pageHost()->loaded().size() != kivo::allSidebarPages.size())
            throw std::runtime_error("not every page was made");
    }
    kivo::VirtualScheduler main;
    DiscardingQueue soundQueue;
    kivo::KIVOSounds sounds{{
        .clock = soundQueue.clock_,
        .queue = soundQueue,
        .players = std::make_shared<kivo::MachineSoundPlayers>(),
        .folder = "/nowhere",
        .readDefault = kivo::applicationDefaultsReader(),
    }};
    kivo::PageRegistry registry;
    std::unique_ptr<kivo::MainWindowRoot> root;
};

// Selecting between two feature pages (the navigation sound's decision and the page-activity actions
// included); with repaint, through to the window's next paint. Switches come at a person's pace, past the
// sound's throttle, so each one plays.
void switchPages(benchmark::State& state, bool repaint) {
    Window window;
    bool mouse = false;
    for (auto _ : state) {
        window.soundQueue.clock_.advance(Seconds(0.2));
        mouse = !mouse;
        window.root->select(mouse ? SidebarPage::mouse : SidebarPage::keyboard);
        window.main.runUntilIdle();
        if (repaint) QCoreApplication::processEvents();
    }
}
void BM_SwitchPage(benchmark::State& state) { switchPages(state, false); }
void BM_SwitchPageAndRepaint(benchmark::State& state) { switchPages(state, true); }
BENCHMARK(BM_SwitchPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SwitchPageAndRepaint)->Unit(benchmark::kMicrosecond);

// The same two page containers hidden and shown by hand, one of them visible at a time as in a switch
// (the first page shown is hidden first, so it is not painted beneath them).
void hideShow(benchmark::State& state, bool repaint) {
    Window window;
    window.root->select(SidebarPage::keyboard);
    window.main.runUntilIdle();
    QCoreApplication::processEvents();
    auto* mouse = window.root->pageHost()->container(SidebarPage::mouse);
    auto* keyboard = window.root->pageHost()->container(SidebarPage::keyboard);
    if (!keyboard->isVisible() || mouse->isVisible() ||
        window.root->pageHost()->container(SidebarPage::displays)->isVisible())
        throw std::runtime_error("the keyboard page is not the only one shown");
    bool showMouse = false;
    for (auto _ : state) {
        showMouse = !showMouse;
        (showMouse ? keyboard : mouse)->hide();
        (showMouse ? mouse : keyboard)->show();
        if (repaint) QCoreApplication::processEvents();
    }
}
void BM_HideShowSamePages(benchmark::State& state) { hideShow(state, false); }
void BM_HideShowSamePagesAndRepaint(benchmark::State& state) { hideShow(state, true); }
BENCHMARK(BM_HideShowSamePages)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HideShowSamePagesAndRepaint)->Unit(benchmark::kMicrosecond);

// A switch and a plain hide and show of the same two containers in each step, so "ratio" compares them
// under the same load: a switch to the other page, then that page hidden and the previous one shown by
// hand, and back again (the window is as the switch left it; half of that pair is one hide and show).
void switchAgainstHideShow(benchmark::State& state, bool repaint) {
    Window window;
    auto* host = window.root->pageHost();
    bool mouse = false;
    std::chrono::steady_clock::duration switching{}, hidingShowing{};
    for (auto _ : state) {
        window.soundQueue.clock_.advance(Seconds(0.2));
        mouse = !mouse;
        auto* shown = host->container(mouse ? SidebarPage::mouse : SidebarPage::keyboard);
        auto* other = host->container(mouse ? SidebarPage::keyboard : SidebarPage::mouse);
        auto begin = std::chrono::steady_clock::now();
        window.root->select(mouse ? SidebarPage::mouse : SidebarPage::keyboard);
        window.main.runUntilIdle();
        if (repaint) QCoreApplication::processEvents();
        auto switched = std::chrono::steady_clock::now();
        for (auto [hidden, visible] : {std::pair{shown, other}, std::pair{other, shown}}) {
            hidden->hide();
            visible->show();
            if (repaint) QCoreApplication::processEvents();
        }
        auto end = std::chrono::steady_clock::now();
        switching += switched - begin;
        hidingShowing += end - switched;
    }
    state.counters["ratio"] = 2 * static_cast<double>(switching.count()) / static_cast<double>(hidingShowing.count());
}
void BM_SwitchAgainstHideShow(benchmark::State& state) { switchAgainstHideShow(state, false); }
void BM_SwitchAgainstHideShowAndRepaint(benchmark::State& state) { switchAgainstHideShow(state, true); }
BENCHMARK(BM_SwitchAgainstHideShow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SwitchAgainstHideShowAndRepaint)->Unit(benchmark::kMicrosecond);

// One step of the glass-opacity slider: the write, and the window taking the new value to every page.
// The write's own share is timed inside each step too, so "ratio" compares the two under the same disk
// and load (the write's fsync dominates and varies from run to run).
void BM_GlassOpacityStep(benchmark::State& state) {
    Window window;
    int step = 0;
    std::chrono::steady_clock::duration writing{}, total{};
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        UserDefaults::standard().set("glassOpacity", DefaultValue::real((++step % 100) / 100.0));
        auto written = std::chrono::steady_clock::now();
        window.main.runUntilIdle();
        auto end = std::chrono::steady_clock::now();
        writing += written - begin;
        total += end - begin;
    }
    state.counters["ratio"] = static_cast<double>(total.count()) / static_cast<double>(writing.count());
}
BENCHMARK(BM_GlassOpacityStep)->Unit(benchmark::kMicrosecond);

// The bare defaults write of the same step, with no window to tell.
void BM_GlassOpacityWriteOnly(benchmark::State& state) {
    useMachine();
    int step = 0;
    for (auto _ : state) UserDefaults::standard().set("glassOpacity", DefaultValue::real((++step % 100) / 100.0));
}
BENCHMARK(BM_GlassOpacityWriteOnly)->Unit(benchmark::kMicrosecond);

double stepVolume(int step) { return (step % 100) / 100.0; }

// One step of the sound-volume slider: the store (write, read back, the players' new volume handed to the
// sounds' queue) and the window taking the notice. The step cannot be split at its own write, so each step
// also times a bare write of the same key first (a value that differs from the stored one and from the
// step's), then lets the window take that notice untimed; "ratio" compares the slider step with that write
// under the same disk and load.
void BM_SoundVolumeStep(benchmark::State& state) {
    Window window;
    int step = 0;
    std::chrono::steady_clock::duration writing{}, stepping{};
    for (auto _ : state) {
        ++step;
        auto begin = std::chrono::steady_clock::now();
        UserDefaults::standard().set(kivo::soundVolumeKey, DefaultValue::real(stepVolume(step) + 0.005));
        auto written = std::chrono::steady_clock::now();
        window.main.runUntilIdle();
        auto moved = std::chrono::steady_clock::now();
        kivo::storeSoundVolume(stepVolume(step), window.sounds.bank());
        window.main.runUntilIdle();
        auto end = std::chrono::steady_clock::now();
        writing += written - begin;
        stepping += end - moved;
    }
    state.counters["ratio"] = static_cast<double>(stepping.count()) / static_cast<double>(writing.count());
}
BENCHMARK(BM_SoundVolumeStep)->Unit(benchmark::kMicrosecond);

// The bare defaults write of the same step, with no window to tell.
void BM_SoundVolumeWriteOnly(benchmark::State& state) {
    useMachine();
    int step = 0;
    for (auto _ : state) UserDefaults::standard().set(kivo::soundVolumeKey, DefaultValue::real(stepVolume(++step)));
}
BENCHMARK(BM_SoundVolumeWriteOnly)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) { return kivo::bench::runWidgetBenchmarks(argc, argv); }
