#pragma once

// Stateful property tests (rapidcheck) under GoogleTest with a bounded number of sequences.
// `scripts/property` runs them longer: KIVO_PROPERTY_RUNS sets how many sequences each property tries
// and KIVO_PROPERTY_SEED replays a seed that a failure printed.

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

// The seed and number of sequences for one property: the environment's when set, else a fresh seed
// and `defaultRuns`.
PropertyRun propertyRun(int defaultRuns);

template <typename Testable> void checkProperty(Testable&& testable, int defaultRuns, int maxSize = 100) {
    const PropertyRun run = propertyRun(defaultRuns);
    rc::detail::TestParams params;
    params.seed = run.seed;
    params.maxSuccess = run.runs;
    params.maxSize = maxSize;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    rc::detail::TestMetadata metadata;
    metadata.id = std::string(info->test_suite_name()) + "/" + info->name();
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
