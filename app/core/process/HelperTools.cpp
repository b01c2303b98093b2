/*
 * Finds a helper tool as a file of that name in the main bundle's resources.
 */
#include "core/process/HelperTools.h"

#include "platform/services/Bundle.h"

namespace kivo {

std::optional<std::filesystem::path> locateHelperTool(const std::string& name) {
    if (name.empty()) return std::nullopt;
    auto path = platform::Bundle::main().resourcesPath() / name;
    std::error_code error;
    // A check that fails counts as absent instead of throwing.
    if (!std::filesystem::exists(path, error)) return std::nullopt;
    return path;
}

} // namespace kivo
