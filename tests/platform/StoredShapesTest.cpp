// The table of stored kinds against the app's sources: every user-defaults key the app names has its kind
// declared, so a key added without one fails here rather than merging by how its value happens to look.
#include "platform/services/StoredMerge.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>

namespace kivo::platform {
namespace {

// Each key the app's sources name, with where: a constant named as a key ("...Key", "...DefaultsKey", or any
// constant of a namespace named "...Defaults"), or a text given straight to a read or write of a value.
std::map<std::string, std::string> keysTheAppNames() {
    static const std::regex constant(R"re(constexpr\s+const\s+char\s*\*\s*(\w+)\s*=\s*"([^"]+)")re");
    static const std::regex defaultsNamespace(R"re(namespace\s+\w*Defaults\s*\{([^}]*)\})re");
    static const std::regex literalUse(
        R"re(\.(?:set|remove|object|boolean|integer|number|string|data)\(\s*"([^"]+)")re");
    std::map<std::string, std::string> keys;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(std::filesystem::path(KIVO_SOURCE_DIR) / "app")) {
        const auto extension = entry.path().extension();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
        std::ifstream in(entry.path());
        const std::string text(std::istreambuf_iterator<char>(in), {});
        const auto where = entry.path().filename().string();
        for (std::sregex_iterator it(text.begin(), text.end(), constant), end; it != end; ++it)
            if ((*it)[1].str().ends_with("Key")) keys.emplace((*it)[2].str(), where);
        for (std::sregex_iterator it(text.begin(), text.end(), defaultsNamespace), end; it != end; ++it) {
            const auto block = (*it)[1].str();
            for (std::sregex_iterator inner(block.begin(), block.end(), constant); inner != end; ++inner)
                keys.emplace((*inner)[2].str(), where);
        }
        for (std::sregex_iterator it(text.begin(), text.end(), literalUse), end; it != end; ++it)
            keys.emplace((*it)[1].str(), where);
    }
    return keys;
}

TEST(StoredShapes, EveryKeyTheAppNamesHasItsKindDeclaredAndTheTableNamesNoOther) {
    const auto named = keysTheAppNames();
    // The scan finds keys of each way of naming them.
    for (const char* known : {"KIVODisabledExternalDisplays", "windowThrowSectors", "mouseAccelerationDisabled",
                              "selectedMouseDeviceID", "autohide"})
        EXPECT_TRUE(named.contains(known)) << known;
    for (const auto& [key, where] : named)
        EXPECT_TRUE(storedShapeOf("com.kivokit.app", key) || storedShapeOf("com.apple.dock", key))
            << "\"" << key << "\" (" << where << ") has no kind in the table of stored kinds";
    for (const auto& [domain, keys] : storedShapeKeys())
        for (const auto& key : keys)
            EXPECT_TRUE(named.contains(key)) << domain << " \"" << key << "\" is named nowhere in the app";
}

} // namespace
} // namespace kivo::platform
