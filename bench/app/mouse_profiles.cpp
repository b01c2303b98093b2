// The mouse profile file on a default machine: one load (read, decode, version check, validation) and
// one save (validation, pretty-printed encoding, atomic write) of a document with a profile for each
// of twenty mice, as a user who has had that many leaves it.

#include "BenchSupport.h"

#include "mouse/MouseProfileStore.h"
#include "platform/control/MachineControl.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

const std::filesystem::path& profilesFile() {
    kivo::bench::benchMachine("kivo-bench-mouse");
    static const std::filesystem::path file = kivo::mouseProfilesFileURL();
    return file;
}

std::map<std::string, kivo::MouseProfile> twentyMice() {
    std::map<std::string, kivo::MouseProfile> profiles;
    for (int i = 0; i < 20; ++i) {
        kivo::MouseProfile profile;
        profile.defaultConfiguration.tuning.verticalScrollSpeed = 1.5;
        for (int b = 0; b < 4; ++b) {
            auto binding = kivo::ButtonBinding::make();
            binding.button = 3 + b;
            profile.defaultConfiguration.bindings.push_back(binding);
        }
        profiles["serial:1133:" + std::to_string(49000 + i) + ":SN" + std::to_string(i)] = profile;
    }
    return profiles;
}

void BM_SaveMouseProfiles(benchmark::State& state) {
    const auto& file = profilesFile();
    const auto profiles = twentyMice();
    for (auto _ : state) kivo::saveMouseProfiles(1, profiles, file);
}
BENCHMARK(BM_SaveMouseProfiles);

void BM_LoadMouseProfiles(benchmark::State& state) {
    const auto& file = profilesFile();
    kivo::saveMouseProfiles(1, twentyMice(), file);
    for (auto _ : state) {
        auto load = kivo::loadMouseProfiles(file);
        if (!load.writable) state.SkipWithError("the profile file did not load");
        benchmark::DoNotOptimize(load);
    }
}
BENCHMARK(BM_LoadMouseProfiles);

} // namespace

BENCHMARK_MAIN();
