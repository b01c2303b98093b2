#pragma once

#include "platform/services/Bundle.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kivo::platform {

// The code signature of a bundle as far as kivo reads it: its designated requirement as text, kept in
// "Contents/CodeSignature/requirement" (written by the build; a re-signed build has another text).
std::filesystem::path designatedRequirementFile(const Bundle& bundle);

// The requirement text with white space trimmed from both ends; nothing when the bundle has no signature
// or it cannot be read or is empty.
std::optional<std::string> designatedRequirement(const Bundle& bundle);

} // namespace kivo::platform
