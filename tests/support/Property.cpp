#include "support/Property.h"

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

PropertyRun propertyRun(int defaultRuns, const std::string& id) {
    // FNV-1a of the property's name: the same on every run and every build, and a different seed for each
    // property.
    std::uint64_t fixed = 14695981039346656037ull;
    for (unsigned char byte : id) fixed = (fixed ^ byte) * 1099511628211ull;
    PropertyRun run;
    run.seed = environmentNumber("KIVO_PROPERTY_SEED").value_or(fixed);
    const auto runs = environmentNumber("KIVO_PROPERTY_RUNS");
    run.runs = runs && *runs > 0 ? static_cast<int>(*runs) : defaultRuns;
    return run;
}

} // namespace kivo::test
