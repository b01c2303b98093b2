#include "support/Property.h"

#include <random>

namespace kivo::test {

namespace {

std::optional<std::uint64_t> environmentNumber(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return std::nullopt;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (end == nullptr || *end != '\0') return std::nullopt;
    return value;
}

} // namespace

PropertyRun propertyRun(int defaultRuns) {
    PropertyRun run;
    run.seed = environmentNumber("KIVO_PROPERTY_SEED").value_or(std::random_device{}());
    const auto runs = environmentNumber("KIVO_PROPERTY_RUNS");
    run.runs = runs && *runs > 0 ? static_cast<int>(*runs) : defaultRuns;
    return run;
}

} // namespace kivo::test
