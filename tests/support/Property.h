#pragma once

// Stateful property tests (rapidcheck) under GoogleTest with a bounded number of sequences and a seed of
// their own, so a test run draws the same sequences every time. `scripts/property` runs them longer with a
// fresh seed: KIVO_PROPERTY_RUNS sets how many sequences each property tries and KIVO_PROPERTY_SEED the seed
// (a fresh one, or one a failure printed). rapidcheck's own RC_PARAMS is not read: the seed and the count
// are given to it here.

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/state.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

namespace kivo::test {

struct PropertyRun {
    std::uint64_t seed = 0;
    int runs = 0;
};

// The seed and number of sequences for the property `id`: the environment's when set, else the property's
// fixed seed and `defaultRuns`.
PropertyRun propertyRun(int defaultRuns, const std::string& id);

template <typename Testable> void checkProperty(Testable&& testable, int defaultRuns, int maxSize = 100) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    rc::detail::TestMetadata metadata;
    metadata.id = std::string(info->test_suite_name()) + "/" + info->name();
    const PropertyRun run = propertyRun(defaultRuns, metadata.id);
    rc::detail::TestParams params;
    params.seed = run.seed;
    params.maxSuccess = run.runs;
    params.maxSize = maxSize;
    metadata.description = info->name();
    const auto result =
        rc::detail::checkProperty(rc::detail::toProperty(std::forward<Testable>(testable)), metadata, params);
    if (!result.template is<rc::detail::SuccessResult>()) {
        std::ostringstream message;
        rc::detail::printResultMessage(result, message);
        FAIL() << message.str() << "\nReplay with KIVO_PROPERTY_SEED=" << run.seed << " KIVO_PROPERTY_RUNS=" << run.runs
               << " (scripts/property)";
    }
}

} // namespace kivo::test
