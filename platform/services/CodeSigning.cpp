/*
 * Finds a bundle's designated requirement file and reads its text; a missing, unreadable, empty or
 * whitespace-only file yields no requirement.
 */
#include "platform/services/CodeSigning.h"

#include "common/AtomicFile.h"
#include "common/Text.h"

namespace kivo::platform {

std::filesystem::path designatedRequirementFile(const Bundle& bundle) {
    return bundle.path() / "Contents" / "CodeSignature" / "requirement";
}

std::optional<std::string> designatedRequirement(const Bundle& bundle) {
    try {
        auto text = readFileIfExists(designatedRequirementFile(bundle));
        if (!text) return std::nullopt;
        auto requirement = trimmed(*text);
        if (requirement.empty()) return std::nullopt;
        return requirement;
    } catch (const FileError&) {
        return std::nullopt;
    }
}

} // namespace kivo::platform
