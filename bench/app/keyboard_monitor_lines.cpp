// The keyboard monitor's output on its way to the controller: 10,000 report lines arriving in random
// chunks of 1 to 64 bytes, split into lines as bytes and each line decoded, against decoding the same
// lines handed over already split. The split-and-decode run should stay within 1.3 times the other.

#include "core/process/LineSplitter.h"
#include "keyboard/KeyboardAutomationController.h"
#include "keyboard/KeyboardModel.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

const std::vector<std::string>& reportLines() {
    static const std::vector<std::string> lines = [] {
        const char* kinds[] = {R"({"heartbeat":true})", R"({"connected":true})", R"({"connected":false})",
                               R"({"usedExternal":true})", R"({"usedExternal":false})"};
        std::mt19937 random(7);
        std::vector<std::string> list;
        for (int i = 0; i < 10000; ++i) list.emplace_back(kinds[random() % 5]);
        return list;
    }();
    return lines;
}

// The same output cut at random places into reads of 1 to 64 bytes.
const std::vector<std::string>& chunks() {
    static const std::vector<std::string> pieces = [] {
        std::string output;
        for (const auto& line : reportLines()) output += line + "\n";
        std::mt19937 random(11);
        std::vector<std::string> list;
        for (std::size_t at = 0; at < output.size();) {
            std::size_t length = 1 + random() % 64;
            list.push_back(output.substr(at, length));
            at += length;
        }
        return list;
    }();
    return pieces;
}

void decodePreSplit(benchmark::State& state) {
    const auto& lines = reportLines();
    for (auto _ : state) {
        int decoded = 0;
        for (const auto& line : lines) decoded += kivo::decodeMonitorStatus(line).has_value();
        benchmark::DoNotOptimize(decoded);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
}

void splitAndDecodeChunks(benchmark::State& state) {
    const auto& pieces = chunks();
    std::vector<std::string> lines;
    for (auto _ : state) {
        kivo::LineSplitter splitter(kivo::KeyboardAutomationController::maxMonitorLineLength,
                                    kivo::LineSplitter::Overlong::drop);
        int decoded = 0;
        for (const auto& piece : pieces) {
            lines.clear();
            splitter.feed(piece, lines);
            for (const auto& line : lines) decoded += kivo::decodeMonitorStatus(line).has_value();
        }
        benchmark::DoNotOptimize(decoded);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(reportLines().size()));
}

BENCHMARK(decodePreSplit)->Unit(benchmark::kMillisecond);
BENCHMARK(splitAndDecodeChunks)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
