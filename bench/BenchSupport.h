#pragma once

#include "platform/control/MachineControl.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kivo::bench {

// The machine of a benchmark program's whole run: the default machine in a fresh temporary folder named
// after the program ("<name>.XXXXXX"), made the process's machine and removed at exit. `prepare` adds
// what the program measures against before anything reads it. Made on the first call; later calls return
// the same folder.
inline const std::filesystem::path&
benchMachine(const std::string& name, const std::function<void(const std::filesystem::path&)>& prepare = {}) {
    struct Folder {
        std::filesystem::path path;
        ~Folder() {
            std::error_code ignored;
            if (!path.empty()) std::filesystem::remove_all(path, ignored);
        }
    };
    static const Folder folder{[&] {
        std::string pattern = (std::filesystem::temp_directory_path() / (name + ".XXXXXX")).string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        platform::resetMachine(pattern, false);
        setenv("KIVO_PLATFORM_ROOT", pattern.c_str(), 1);
        if (prepare) prepare(pattern);
        return std::filesystem::path(pattern);
    }()};
    return folder.path;
}

// Runs the benchmarks that the command line names, as every benchmark program's main does.
inline int runBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace kivo::bench
