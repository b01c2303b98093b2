// One frame of the shimmering About texts against drawing the same label without its shimmer: a frame
// draws the text it keeps and masks only the sweeping band, so it should cost about what the plain label
// costs (read the "ratio" counter, which times both in each step).

#include "WidgetBenchSupport.h"

#include "common/VirtualTime.h"
#include "core/widgets/SheenLabel.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <chrono>

namespace kivo {
namespace {

const QString text = QStringLiteral("Version 1.4 (27)");

struct Labels {
    VirtualScheduler main;
    SheenLabel sheen{text, 0.18, main, [] { return false; }};
    QLabel plain{text};
    QImage target{200, 24, QImage::Format_ARGB32_Premultiplied};
    Labels() {
        for (QLabel* label : {static_cast<QLabel*>(&sheen), &plain}) {
            label->resize(200, 24);
            label->show();
        }
    }
    void draw(QLabel& label) {
        target.fill(Qt::transparent);
        label.render(&target);
    }
};

void BM_SheenFrame(benchmark::State& state) {
    Labels labels;
    for (auto _ : state) {
        // The next frame: the band has moved on.
        labels.main.advance(Seconds(1.0 / 60));
        labels.draw(labels.sheen);
    }
}
BENCHMARK(BM_SheenFrame)->Unit(benchmark::kMicrosecond);

void BM_PlainLabel(benchmark::State& state) {
    Labels labels;
    for (auto _ : state) labels.draw(labels.plain);
}
BENCHMARK(BM_PlainLabel)->Unit(benchmark::kMicrosecond);

void BM_SheenFrameAgainstPlainLabel(benchmark::State& state) {
    Labels labels;
    std::chrono::steady_clock::duration sheen{}, plain{};
    for (auto _ : state) {
        labels.main.advance(Seconds(1.0 / 60));
        auto begin = std::chrono::steady_clock::now();
        labels.draw(labels.sheen);
        auto between = std::chrono::steady_clock::now();
        labels.draw(labels.plain);
        auto end = std::chrono::steady_clock::now();
        sheen += between - begin;
        plain += end - between;
    }
    state.counters["ratio"] = static_cast<double>(sheen.count()) / static_cast<double>(plain.count());
}
BENCHMARK(BM_SheenFrameAgainstPlainLabel)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace kivo

int main(int argc, char** argv) { return kivo::bench::runWidgetBenchmarks(argc, argv); }
