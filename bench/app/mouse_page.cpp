// The visible Mouse page, made as the application makes it, while input-rate samples arrive (twice a
// second while the page shows): what one sample costs, and what it makes the page do. Target: a sample
// repaints the rate text and the rate chart only, with what lies under them ("otherRepaints" 0 per
// sample; it was 3 when every sample redrew every card). Run with --benchmark_repetitions=5
// --benchmark_report_aggregates_only.

#include "WidgetBenchSupport.h"

#include "common/VirtualTimeEnvironment.h"
#include "core/base/NotificationCenter.h"
#include "core/input/ShortcutRecordingFlag.h"
#include "core/process/HelperToolRunner.h"
#include "core/services/PermissionsModel.h"
#include "mouse/MouseController.h"
#include "mouse/MouseEnhancements.h"
#include "mouse/MouseInput.h"
#include "mouse/pages/InputRateChart.h"
#include "mouse/pages/MousePage.h"
#include "mouse/pages/PointerSensitivityPage.h"
#include "mouse/pages/SmoothScrollingPage.h"
#include "mouse/pages/TurboClickPage.h"
#include "platform/services/Bundle.h"
#include "platform/services/HotKeys.h"
#include "platform/services/UserDefaults.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QObject>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>

namespace {

using namespace kivo;

// Counts the paint events of every widget of the application, by widget.
class PaintCounter : public QObject {
  public:
    PaintCounter() { qApp->installEventFilter(this); }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    std::map<const QObject*, int> paints;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints[watched];
        return false;
    }
};

void BM_InputRateSampleOnTheVisibleMousePage(benchmark::State& state) {
    kivo::bench::benchMachine("kivo-bench-mouse-page");
    VirtualTimeEnvironment time;
    NotificationCenter notifications;
    ShortcutRecordingFlag recording{notifications};
    platform::HotKeyTarget hotKeys{time.main()};
    auto& defaults = platform::UserDefaults::standard();
    // Smooth scrolling on, as a user of the page has it.
    MouseEnhancements record;
    record.smoothScrollEnabled = true;
    saveMouseEnhancements(defaults, record, "location:9176:8210:USB:338690048");
    MouseController mouse(MouseControllerEnvironment{
        .main = time.main(),
        .background = time.background(),
        .serialQueue = [&time](const std::string& label) -> Scheduler& { return time.serial(label); },
        .tapThread = time.serial("taps"),
        .linkThread = time.serial("link"),
        .clock = time.clock(),
        .tools = defaultHelperToolRunner(),
        .defaults = defaults,
        .notifications = notifications,
        .recording = recording,
        .hotKeys = hotKeys,
        .input = platformMouseInput(),
        .profilesPath =
            std::filesystem::path(kivo::bench::benchMachine("kivo-bench-mouse-page")) / "mouse-profiles.json",
        .processID = 0,
        .playToggleSound = {},
        .chooseExportFile = {},
        .chooseImportFile = {},
        .accessibilityTrusted = {},
        .listenEventPreflight = {},
        .hidListenAccess = {},
    });
    time.main().post([&mouse] { mouse.startUp(); });
    time.runUntilIdle();
    platform::Bundle bundle{std::filesystem::path(kivo::bench::benchMachine("kivo-bench-mouse-page")) / "kivo.app"};
    PermissionsModel permissions{
        PermissionsEnvironment{time.main(), defaultHelperToolRunner(), defaults, bundle, notifications}};
    MouseSectionEnvironment sections{
        .mouse = mouse, .sounds = nullptr, .recorder = {.recording = recording, .beep = [] {}}};
    MousePage page(MousePageEnvironment{
        .mouse = mouse,
        .permissions = permissions,
        .main = time.main(),
        .sounds = nullptr,
        .openURL = {},
        .smoothScrolling = [&sections](QWidget* parent) { return makeSmoothScrollingSection(sections, parent); },
        .turboClick = [&sections](QWidget* parent) { return makeTurboClickSection(sections, parent); },
    });
    page.resize(720, 2400);
    page.show();
    time.runUntilIdle();
    QApplication::processEvents();

    auto* rateLabel = page.sensitivity()->rateLabel();
    auto* chart = page.sensitivity()->chart();
    PaintCounter counter;
    int sample = 0;
    for (auto _ : state) {
        mouse.recordInputRate(100 + (++sample % 50));
        QApplication::processEvents();
    }
    double rate = 0, other = 0;
    // The rate text and chart, and what lies under them: a child that is not opaque has its ancestors
    // paint the same small region first.
    auto underRate = [&](const QObject* widget) {
        for (const QObject* inside : {static_cast<const QObject*>(rateLabel), static_cast<const QObject*>(chart)})
            for (auto* at = inside; at; at = at->parent())
                if (at == widget) return true;
        return false;
    };
    for (const auto& [widget, count] : counter.paints) {
        if (underRate(widget))
            rate += count;
        else
            other += count;
    }
    const auto samples = static_cast<double>(state.iterations());
    state.counters["rateRepaints"] = rate / samples;
    state.counters["otherRepaints"] = other / samples;
}
BENCHMARK(BM_InputRateSampleOnTheVisibleMousePage);

} // namespace

int main(int argc, char** argv) { return kivo::bench::runWidgetBenchmarks(argc, argv); }
