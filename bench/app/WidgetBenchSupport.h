#pragma once

#include "BenchSupport.h"
#include "core/widgets/AppStyle.h"

#include <QApplication>

#include <cstdlib>

namespace kivo::bench {

// Runs the benchmarks that the command line names inside an offscreen application with the
// application's style, as the programs that measure widgets need.
inline int runWidgetBenchmarks(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    useApplicationStyle();
    return runBenchmarks(argc, argv);
}

} // namespace kivo::bench
