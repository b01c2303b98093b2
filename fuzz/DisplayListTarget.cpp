// The display list the display tool prints and the app decodes, and the brightness tool's controls
// report: both are read from another process's output.

#include "FuzzCheck.h"
#include "common/DisplayRecord.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto records = kivo::decodeDisplayList(text);
        // What decodes is what the tool would print for it.
        FUZZ_CHECK(kivo::decodeDisplayList(kivo::encodeDisplayList(records)) == records);
        for (const auto& record : records) {
            FUZZ_CHECK(!record.identityKey().empty());
            for (const auto& mode : record.modes) FUZZ_CHECK(!mode.label().empty());
        }
    } catch (const kivo::DisplayListError& error) {
        FUZZ_CHECK(std::string(error.what()).find('\n') == std::string::npos);
    }
    try {
        kivo::decodeDDCControlsReport(text);
    } catch (const kivo::DisplayListError& error) {
        FUZZ_CHECK(std::string(error.what()).find('\n') == std::string::npos);
    }
    return 0;
}
