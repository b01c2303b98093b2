// The depth-checked JSON parse that reads machine state and every other outside document.

#include "FuzzCheck.h"
#include "common/Json.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const bool deep = kivo::jsonNestingDepth(text) > kivo::maxJSONDepth;
    try {
        const auto value = kivo::parseJSON(text);
        // Accepted only within the limit and only what the library accepts; it survives a round trip.
        FUZZ_CHECK(!deep);
        FUZZ_CHECK(nlohmann::json::accept(text));
        const auto printed = value.dump();
        FUZZ_CHECK(kivo::jsonNestingDepth(printed) <= kivo::maxJSONDepth);
        FUZZ_CHECK(kivo::parseJSON(printed) == value);
    } catch (const kivo::JSONError& error) {
        // Refused for its depth exactly when it is too deep; otherwise only what the library refuses.
        const std::string message = error.what();
        FUZZ_CHECK(message.find('\n') == std::string::npos);
        FUZZ_CHECK(!message.empty() && message.rfind("[json.exception", 0) == std::string::npos);
        if (!deep) FUZZ_CHECK(!nlohmann::json::accept(text));
    }
    return 0;
}
