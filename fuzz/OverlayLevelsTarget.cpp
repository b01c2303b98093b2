// The level lines the overlay tools read from the app, through the inbox that keeps only the newest
// waiting level, and the level arithmetic of both tools. Input: one byte that sets how the pipe splits
// the rest into reads and when the tool's loop gets to run, then the lines.

#include "ColorLevels.h"
#include "FuzzCheck.h"
#include "XDRHelper.h"
#include "common/LevelInbox.h"
#include "common/OverlayLevels.h"
#include "common/VirtualTime.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

namespace {

void checkArithmetic(double level) {
    namespace overlay = kivo::overlay;
    const double clamped = overlay::clampColorLevel(level);
    FUZZ_CHECK(clamped >= overlay::colorMinimumLevel && clamped <= overlay::colorMaximumLevel);
    kivo::platform::GammaTables baseline;
    baseline.red = baseline.green = baseline.blue = {0.0f, 0.25f, 0.5f, 1.0f};
    const auto tables = overlay::scaledTables(baseline, clamped);
    FUZZ_CHECK(overlay::tablesMatch(tables, tables));
    for (double headroom : {0.0, 1.0, 2.0, level}) {
        const double effective = overlay::xdrEffectiveLevel(level, headroom);
        FUZZ_CHECK(std::isfinite(effective) && effective >= overlay::xdrLowestLevel);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace overlay = kivo::overlay;
    if (size == 0) return 0;
    const std::size_t readSize = (data[0] & 0x0F) + 1;
    const bool loopKeepsUp = data[0] & 0x10;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    // The newest level of the whole input, line by line as the tools define a level line.
    std::optional<double> newest;
    std::size_t lines = 0;
    for (std::string_view rest = text; !rest.empty();) {
        const auto feed = rest.find('\n');
        const auto line = rest.substr(0, feed);
        rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
        overlay::parseDisplayArgument(line);
        if (auto level = overlay::parseLevel(line)) {
            FUZZ_CHECK(std::isfinite(*level));
            checkArithmetic(*level);
            newest = level;
            ++lines;
        }
    }

    kivo::VirtualScheduler loop;
    std::optional<double> applied;
    std::size_t applications = 0;
    int ends = 0;
    overlay::LevelInbox inbox(
        loop,
        [&](double level) {
            FUZZ_CHECK(ends == 0);
            applied = level;
            ++applications;
        },
        [&] { ++ends; });
    for (std::size_t at = 0; at < text.size(); at += readSize) {
        inbox.received(text.substr(at, readSize));
        if (loopKeepsUp) loop.runUntilIdle();
    }
    inbox.ended();
    loop.runUntilIdle();

    // The tool ends once, after applying the newest level, and never applies more levels than it read.
    FUZZ_CHECK(ends == 1);
    FUZZ_CHECK(applied == newest);
    FUZZ_CHECK(applications <= lines);
    if (!loopKeepsUp) FUZZ_CHECK(applications <= 1);
    return 0;
}
